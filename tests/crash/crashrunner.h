#pragma once
// Kills the real `ltservice --headless` at random moments while simulated
// PCs log in (members and temporary cards), check out and ask for the
// overnight package, and a second desk (ltcompanion) tops cards up, opens
// and closes PCs and moves money between cards, while a goods counter sells
// on the same program folder; restarts it each time and proves after every
// kill that no yuan was lost or booked twice:
//   - `ltservice --check` passes (card marks, member ledgers, usage and
//     payment records, order numbers, stock);
//   - every temporary card's money is in exactly one place: on its card,
//     in a billing session, or in the records of its ended session;
//   - every session a PC was told had ended has its usage record;
//   - every desk operation the desk was told was done is there (payment
//     record, balance, session, usage record, sale lines and stock); one cut
//     short by the kill (no answer) is there wholly or not at all; one that
//     was refused is not there; none is there twice;
//   - the program starts again by itself, and the PCs reconnect.
// Optionally the disk fails under it (a preloaded SQLite file system that
// makes writes run out of space or fail now and then), and before the last
// clean stop the network turns hostile: connections of random bytes,
// half-records, slow drips, floods and impostors on every port the program
// listens on, while the honest PCs keep billing; they must keep their
// sessions and their replies, and the program's memory must stay bounded.
//
// In data-server mode the cards (members, temporary cards, operators) live
// on a private PostgreSQL cluster the runner starts, as a desk of a café
// that shares its cards; the program then keeps only its sessions, records
// and goods in its own files, and everything above is checked with the
// cards as the server holds them.
//
// A soak runs the program once, without kills, through days of café life
// under an accelerated wall clock (libfaketime; the goods counter keeps the
// program's clock), then checks the data the same way, and that every
// record carries a time of those days and of the moment it was made, and
// reports the program's memory and the records of each day.
//
// Used by the short CTest form and the long benchmark form.
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct CrashOptions {
    int kills = 20;
    quint32 seed = 1;
    int pcs = 8;
    int members = 10;
    int minUpMs = 400;       // time the program runs before it is killed
    int maxUpMs = 2000;
    double diskFull = 0;     // chance that one write finds the disk full
    double ioError = 0;      // chance that one write, sync or truncation fails
    int hostile = 0;         // hostile connections kept up at once (0: none)
    int hostileMs = 10000;   // how long the hostile network lasts
    qint64 maxRssGrowthKb = 64 * 1024;  // allowed growth of the program's memory under it
    QString binDir;          // ltservice, ltclient-sim, liblt_faultvfs.so
    int startTimeoutMs = 20000;
    // Soak (kills is then ignored): seconds of real time the program runs,
    // its wall clock `FAKETIME` ("@2026-12-07 08:00:00 x700") with its
    // timers in real time, customer actions per turn, and temporary cards
    // issued per PC before it starts.
    int soakSeconds = 0;
    int soakDays = 1;      // the days those seconds stand for (memory is read once a day)
    QString fakeTime;
    QString fakeTimeLibrary;
    int actsPerTurn = 1;
    int temporaryPerPc = 2;
    bool desk = true;      // the second desk and the goods counter act too
    QDateTime preparedAt;  // when the desk issued the cards (default: now)
    std::function<void(const QString &)> log;  // progress lines (may be empty)
    // The cards on a private PostgreSQL cluster (see above) instead of the
    // local card file. prepare() fails when the cluster cannot start.
    bool dataServer = false;
};

struct CrashFigures;
// Called with the figures so far after every `progressEvery` kills.
struct CrashProgress {
    int every = 0;
    std::function<void(const CrashFigures &)> report;
};

struct CrashFigures {
    int kills = 0;
    int starts = 0;
    std::vector<qint64> startMs;     // from launch to the client port open
    int checksPassed = 0;
    QStringList failures;            // what broke, with the round; empty when all held
    qint64 loginsSent = 0;
    qint64 loginsAccepted = 0;
    qint64 checkoutsSent = 0;
    qint64 sessionEndsAcknowledged = 0;
    qint64 overnightSent = 0;
    int sessionsOwing = 0;           // told ended, still billing as owing money
    // The second desk and the goods counter: operations sent, answered as
    // done, refused, and cut short by a kill (found there afterwards / not).
    struct Desk {
        qint64 sent = 0, done = 0, refused = 0, cutShort = 0, cutShortThere = 0;
    };
    Desk topUps, openings, closings, moves, sales;
    int desksWithoutAnswer = 0;      // no answer while the program ran (hostile network)
    int deskAnswers = 0;             // ltcompanion runs that ended while the program ran
    qint64 deskAnswerTotalMs = 0, deskAnswerMaxMs = 0;  // from its launch to its end
    int deskUnderAttack = 0;         // desk operations answered under the hostile network
    qint64 deskUnderAttackMaxMs = 0; // the longest of them, ltcompanion's start included
    int goodsArticles = 0;
    qint64 goodsSold = 0;            // units, by the sale lines at the end
    qint64 usageRecords = 0;
    qint64 paymentRecords = 0;
    int temporaryCards = 0;
    int temporaryCardsLost = 0;
    int temporaryCardsDoubled = 0;
    int faultsInjected = 0;
    double memberBalance = 0;        // sum of member balances at the end
    double memberLedger = 0;         // what the records say it must be
    // Data-server mode: card operations a kill left in the program's local
    // journal (the next start settles them), and how many of those the
    // server had committed before the kill.
    bool dataServer = false;
    int cardOpsUnsettled = 0;
    int cardOpsUnsettledApplied = 0;
    // The hostile network.
    int portsAttacked = 0;           // TCP and UDP ports the program listened on
    qint64 hostileConnections = 0;   // connections opened (again after each refusal)
    qint64 hostileBytes = 0;         // bytes and datagram bytes sent
    int honestDrops = 0;             // honest PCs' connections closed meanwhile
    int honestSessions = 0;          // sessions billing when it started
    qint64 rssStartKb = 0, rssPeakKb = 0, rssEndKb = 0;
    // The soak: usage records by the day their session ended, and the last
    // moment the program's clock showed.
    QList<QPair<QString, qint64>> usageRecordsPerDay;
    QList<qint64> rssByDayKb;        // the program's memory at the end of each day
    // The program's resident memory split by kind, 3 s after its launch
    // (the PCs still connecting), at the start of the soak (every PC
    // connected), at the end of its first day and at its end: anonymous
    // pages (heap, stacks: sessions, buffers, the SQLite page caches) and
    // pages of the program's and libraries' files (code run so far).
    struct Memory {
        qint64 rssKb = 0, anonKb = 0, fileKb = 0;
        QHash<QString, qint64> byMappingKb;  // resident KiB per mapped file ("[anon]" for the unnamed)
    };
    Memory memoryLaunch, memoryStart, memoryWarm, memoryEnd;
    int pcsConnected = 0;            // the program's PC connections at the start of the soak
    qint64 soakCpuMs = 0;            // CPU the program used from the start of the soak to its end
    // How far the program's clock ran behind the one the runner judges by,
    // read from the session starts it announced (-1: not measured).
    qint64 clockLagMinMs = -1, clockLagMaxMs = 0;
    qint64 counterClockLagMs = -1;   // the goods counter's, read as it started
    QString lastRecordAt;
};

class CrashRunner {
public:
    explicit CrashRunner(CrashOptions options);
    ~CrashRunner();
    CrashRunner(const CrashRunner &) = delete;
    CrashRunner &operator=(const CrashRunner &) = delete;

    // Prepares the program folder (settings, operator, members, cards);
    // false with *error when it cannot.
    bool prepare(QString *error);
    CrashFigures run();
    void setProgress(CrashProgress progress);
    QString home() const;

private:
    struct Impl;
    Impl *d;
};

// The figures as the benchmark prints them.
QStringList CrashFigureLines(const CrashFigures &f);
