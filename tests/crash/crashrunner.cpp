#include "crashrunner.h"

#include "check/datacheck.h"
#include "clientlink/wirerecords.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "goods/goodscatalog.h"
#include "goods/goodssales.h"
#include "operations/operationsports.h"
#include "shifts/login.h"
#include "shifts/rights.h"
#include "storage/cardroute_pg.h"
#include "storage/datamodules.h"
#include "storage/records.h"
#include "storage/sqlitedb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>

#include <unistd.h>

#include "../support/faketime.h"
#include "../support/loopback.h"
#include "../support/pgcluster.h"
#include "../support/preload.h"

namespace {

// The program under test is built with the sanitizers of this build. Under
// AddressSanitizer freed blocks wait in a quarantine (up to 256 MB) before
// they are reused, so its memory only says something with the quarantine off.
#if defined(LT_SANITIZED) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr double kTemporaryMoney = 10;
const QString kMemberPassword = QStringLiteral("pw");
const QString kTemporaryPassword = QStringLiteral("1234");
// The second desk: its connection password and operator.
const QString kDeskPassword = QStringLiteral("desk-link");
const QString kDeskOperator = QStringLiteral("desk2");
const QString kDeskOperatorPassword = QStringLiteral("desk2-pw");
constexpr int kArticles = 6;
constexpr int kStockPerRow = 3000;  // two stock-ins of each article

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
}

bool portOpen(quint16 port)
{
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, port);
    return probe.waitForConnected(200);
}

// The resident memory of a process, in KiB (0 when unknown).
qint64 rssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

// The resident memory of a process by kind (zeros when unknown).
CrashFigures::Memory memoryOf(qint64 pid)
{
    CrashFigures::Memory m;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return m;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const qint64 kb = line.mid(line.indexOf(':') + 1).trimmed().split(' ').value(0).toLongLong();
        if (line.startsWith("VmRSS:"))
            m.rssKb = kb;
        else if (line.startsWith("RssAnon:"))
            m.anonKb = kb;
        else if (line.startsWith("RssFile:") || line.startsWith("RssShmem:"))
            m.fileKb += kb;
    }
    // Which mappings hold it: a growth of "pages" may be code run for the
    // first time, a database's shared index or a data file read by a codec.
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    if (smaps.open(QIODevice::ReadOnly)) {
        QString mapping;
        for (const QByteArray &line : smaps.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() >= 5 && fields[0].contains('-') && !fields[0].endsWith(':')) {
                mapping = fields.size() >= 6 ? QString::fromUtf8(fields.mid(5).join(' ')) : QStringLiteral("[anon]");
            } else if (line.startsWith("Rss:")) {
                m.byMappingKb[mapping] += fields.value(1).toLongLong();
            }
        }
    }
    return m;
}

// True while the process has a backup file mapped (the check of a fresh
// copy reads it through a mapping that goes when the check ends).
bool checkingABackup(const CrashFigures::Memory &m)
{
    for (auto it = m.byMappingKb.cbegin(); it != m.byMappingKb.cend(); ++it)
        if (it.key().contains(QLatin1String(".bak")))
            return true;
    return false;
}

// The inodes of a process's open sockets.
QSet<QByteArray> socketInodes(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        // The link's own text ("socket:[inode]"), not a path made of it.
        char target[64] = {};
        if (::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1) <= 0)
            continue;
        const QByteArray t(target);
        if (t.startsWith("socket:[") && t.endsWith(']'))
            inodes.insert(t.mid(8, t.size() - 9));
    }
    return inodes;
}

// The connections a process holds open on its TCP port `port`.
int connectionsOn(qint64 pid, quint16 port)
{
    const QSet<QByteArray> inodes = socketInodes(pid);
    int n = 0;
    for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> w = lines[i].simplified().split(' ');
            // 01: established
            if (w.size() < 10 || w[3] != "01" || !inodes.contains(w[9]))
                continue;
            if (quint16(w[1].mid(w[1].lastIndexOf(':') + 1).toUInt(nullptr, 16)) == port)
                ++n;
        }
    }
    return n;
}

// The CPU time a process has used so far (user and system), in ms.
qint64 cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The fields after the command name, which may hold spaces.
    const QByteArray stat = f.readAll();
    const QList<QByteArray> w = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    if (w.size() < 13)
        return 0;
    return (w[11].toLongLong() + w[12].toLongLong()) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// The TCP ports a process listens on and the UDP ports it has bound, read
// from its open sockets: every port it opens, whatever the version.
void openPorts(qint64 pid, QList<quint16> *tcp, QList<quint16> *udp)
{
    const QSet<QByteArray> inodes = socketInodes(pid);
    const struct {
        const char *file;
        QByteArray state;  // 0A: listening; 07: a bound datagram socket
        QList<quint16> *out;
    } tables[] = {{"/proc/net/tcp", "0A", tcp}, {"/proc/net/tcp6", "0A", tcp}, {"/proc/net/udp", "07", udp},
                  {"/proc/net/udp6", "07", udp}};
    for (const auto &t : tables) {
        QFile f(QString::fromLatin1(t.file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> w = lines[i].simplified().split(' ');
            if (w.size() < 10 || w[3] != t.state || !inodes.contains(w[9]))
                continue;
            const quint16 port = quint16(w[1].mid(w[1].lastIndexOf(':') + 1).toUInt(nullptr, 16));
            if (port != 0 && !t.out->contains(port))
                t.out->append(port);
        }
    }
}

// What one simulated PC was last told by the server.
struct PcModel {
    QString card;         // the card of its running session, empty when idle
    QString statime;      // start of that session as the PC was told
    QString lastStart;    // start of the last session it was told of
    bool loginPending = false;
    bool deskPending = false;  // the second desk is opening or closing it
    // The PC asked to check out or to switch to an overnight package and was
    // not told yet how its session ended: the desk leaves it alone, or its
    // checkout could meet the session the PC ended.
    bool endAsked = false;
    QString deskAnsweredAt;    // when the desk's last operation on it ended (to the second)
    // What happened to it last, with the runner's time, for a failure's
    // message: what was sent, what came back, the kills in between.
    QStringList history;
    void note(const QString &what)
    {
        history << QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz ")) + what;
        if (history.size() > 14)
            history.removeFirst();
    }
};

// One operation of the second desk or the goods counter, and what became
// of it.
struct DeskOp {
    enum class Kind { TopUp, Open, Close, Move, Sale };
    // Done: answered as done; Refused: answered as refused; CutShort: cut
    // short by a kill, not judged yet; Absent: cut short and found not
    // there (it must never appear later).
    enum class State { Pending, Done, Refused, CutShort, Absent };
    Kind kind = Kind::TopUp;
    State state = State::Pending;
    QString a;          // card (top-up, move from), PC (open, close), bar code (sale)
    QString b;          // move: target card; close: card of the closed session
    QString start;      // close: start of the closed session
    double amount = 0;  // top-up, deposit; sale: order total
    int quantity = 0;   // sale
    QString order;      // sale: order number
    int round = 0;
    QDateTime sentAt, answeredAt;  // answered: or cut short
    bool wasCutShort = false;      // by a kill, whatever it was judged as later
    bool timesChecked = false;     // its records' times were read once done
};

} // namespace

struct CrashRunner::Impl {
    CrashOptions o;
    QTemporaryDir home;
    std::mt19937 rng;
    quint16 port = 0;
    std::unique_ptr<QProcess> service;
    std::unique_ptr<QProcess> sim;
    QByteArray simBuffer;
    std::map<QString, PcModel> pcs;
    QStringList members;
    QHash<QString, double> temporary;      // every temporary card issued, with its money
    int nextTemporary = 1;
    // Session ends a PC was told about: the usage record must exist.
    struct EndSeen {
        QString mi, card, statime;
        int round;
    };
    std::vector<EndSeen> endsSeen;
    CrashFigures f;
    CrashProgress progress;
    int round = 0;
    bool attacking = false;
    // The second desk (one ltcompanion at a time) and the goods counter.
    quint16 companionPort = 0, filesPort = 0;
    std::vector<DeskOp> deskOps;
    std::unique_ptr<QProcess> companion;
    int companionOp = -1;
    qint64 companionIdleUntil = 0;
    std::unique_ptr<QProcess> counter;
    QByteArray counterBuffer;
    int counterOp = -1;
    qint64 counterIdleUntil = 0;
    QElapsedTimer runClock;
    int deskSeq = 0;
    QStringList articles;                 // bar codes
    QHash<QString, qint64> stockAtStart;  // bar code → units
    QSet<QString> salesThere;             // orders of sales cut short and found there
    // Data-server mode: the private cluster and the runner's own route to
    // the card database (as this desk, so its reads see what the desk sees).
    std::unique_ptr<PgCluster> cluster;
    std::unique_ptr<PgCardRoute> server;
    QString launchedAt;        // when the program was last launched (to the second)
    bool stoppedCleanly = false;

    explicit Impl(CrashOptions options) : o(std::move(options)), rng(o.seed) { runClock.start(); }

    void log(const QString &line)
    {
        if (o.log)
            o.log(line);
    }
    void fail(const QString &what)
    {
        f.failures << QStringLiteral("round %1 (seed %2): %3").arg(round).arg(o.seed).arg(what);
        log(QStringLiteral("FAIL ") + f.failures.last());
    }
    // When the desk prepared the cards: before the program's first moment.
    QDateTime preparedAt() const { return o.preparedAt.isValid() ? o.preparedAt : QDateTime::currentDateTime(); }

    // ------------------------------------------------------- program clock
    // Under an accelerated wall clock, libfaketime starts each process's
    // clock at the moment its FAKETIME names, when the process starts, and
    // runs it `rate` times as fast. Every process that writes records (the
    // program, the goods counter) is started on the program's clock: at the
    // moment it shows when that process starts. The runner itself keeps
    // real time and reads the program's clock through programTime(). A
    // process's clock starts a little after the runner launches it (while
    // its libraries load; longer on a busy machine), so it runs behind
    // programTime() by a fixed amount, never ahead; the runner reads that
    // amount from the times each process tells (lagOf()).
    struct ProgramClock {
        bool faked = false;
        QDateTime start;     // the program's time at realStart
        double rate = 1;
        QDateTime realStart;
    } programClock;

    // Called right before the program is launched.
    bool startProgramClock()
    {
        programClock = {};
        if (o.fakeTime.isEmpty())
            return true;
        static const QRegularExpression format(
            QStringLiteral("^@(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d)(?: x(\\d+(?:\\.\\d+)?))?$"));
        const QRegularExpressionMatch m = format.match(o.fakeTime);
        const QDateTime start = QDateTime::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        if (!m.hasMatch() || !start.isValid()) {
            fail(QStringLiteral("cannot read the clock \"%1\" (\"@yyyy-MM-dd hh:mm:ss xRATE\")").arg(o.fakeTime));
            return false;
        }
        programClock.faked = true;
        programClock.start = start;
        programClock.rate = m.captured(2).isEmpty() ? 1.0 : m.captured(2).toDouble();
        programClock.realStart = QDateTime::currentDateTime();
        return true;
    }

    QDateTime programTime(const QDateTime &real) const
    {
        if (!programClock.faked)
            return real;
        return programClock.start.addMSecs(qint64(double(programClock.realStart.msecsTo(real)) * programClock.rate));
    }
    QDateTime programNow() const { return programTime(QDateTime::currentDateTime()); }

    // How far the clock of the process that wrote an operation's records
    // runs behind programTime() at most: as read from what it said of its
    // time (an upper bound: reading takes a moment too), or half a real
    // second of its start while nothing was read yet.
    qint64 lagOf(DeskOp::Kind kind) const
    {
        if (!programClock.faked)
            return 0;
        const qint64 read = kind == DeskOp::Kind::Sale ? f.counterClockLagMs : f.clockLagMinMs;
        return read >= 0 ? read : qint64(500 * programClock.rate);
    }
    // The most any process's clock may run behind programTime().
    qint64 clockSlackMs() const
    {
        return std::max({lagOf(DeskOp::Kind::Sale), lagOf(DeskOp::Kind::TopUp),
                         programClock.faked ? qint64(500 * programClock.rate) : 0});
    }

    // A process launched now keeps the program's clock.
    void onProgramClock(QProcessEnvironment &env) const
    {
        if (!programClock.faked)
            return;
        // Days pass in minutes on the wall clock, while timers keep real
        // time: each billing turn sees the minutes of café life that passed
        // since the last one, as after a busy moment. libfaketime shortens
        // every sleep and poll by the same rate, SQLite's waits for a lock
        // among them (2 s become 3 ms at 700x): where the program and the
        // counter meet on a lock, one of them is turned down far more often
        // than at a real desk, and its operation is refused whole.
        PreloadLibrary(env, o.fakeTimeLibrary);
        env.insert(QStringLiteral("FAKETIME"), QStringLiteral("@%1 x%2")
                                                   .arg(programNow().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")))
                                                   .arg(programClock.rate));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    }

    // A start of a session the program announced (`at`, on its clock, cut
    // to the second) was read now: the program's clock must not run ahead
    // of programTime(); the least it lagged is how far it runs behind.
    void programSaid(const QString &at)
    {
        const QDateTime said = ParseDateTimeText(at);
        if (!programClock.faked || !said.isValid())
            return;
        const QDateTime now = programNow();
        // Its time is cut to the second.
        const qint64 lag = said.msecsTo(now);
        if (lag < -1000)
            fail(QStringLiteral("the program's clock shows %1 while it should show %2 at the latest").arg(at, DateTimeText(now)));
        f.clockLagMinMs = f.clockLagMinMs < 0 ? std::max<qint64>(0, lag) : std::min(f.clockLagMinMs, std::max<qint64>(0, lag));
        f.clockLagMaxMs = std::max(f.clockLagMaxMs, lag);
    }

    // The goods counter said, as it started, what its clock showed.
    void counterSaid(const QString &at)
    {
        const QDateTime said = QDateTime::fromString(at, QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        if (!programClock.faked || !said.isValid())
            return;
        const QDateTime now = programNow();
        f.counterClockLagMs = said.msecsTo(now);
        if (f.counterClockLagMs < -1000)
            fail(QStringLiteral("the goods counter's clock shows %1 while it should show %2 at the latest")
                     .arg(at, now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))));
        f.counterClockLagMs = std::max<qint64>(0, f.counterClockLagMs);
    }

    // The times written in the records of a desk operation answered as done
    // lie between the moment it was sent and the moment it was answered, on
    // the program's clock: every process wrote them on one clock.
    void verifyOpTimes(SqliteDb &db, DeskOp &op)
    {
        if (op.state != DeskOp::State::Done || op.timesChecked || !op.sentAt.isValid() || !op.answeredAt.isValid())
            return;
        QString sql;
        QVariantList values;
        switch (op.kind) {
        case DeskOp::Kind::TopUp:
            sql = QStringLiteral("select min(dates) as a, max(dates) as b from fdn.AddfeiJILU where caho=?1 and "
                                 "jitype=?2 and mi<>'转卡' and abs(xiji-?3)<0.005");
            values = {op.a, int(kPayTopUp), op.amount};
            break;
        case DeskOp::Kind::Close:
            sql = QStringLiteral("select min(timedu) as a, max(timedu) as b from fdn.JILU where trim(mi)=?1 and caho=?2 "
                                 "and dates=?3");
            values = {op.a, op.b, op.start};
            break;
        case DeskOp::Kind::Sale:
            if (op.order.isEmpty())
                return;
            sql = QStringLiteral("select min(t) as a, max(t) as b from (select cinputdate as t from fdn.ListSainbin "
                                 "where DanHo=?1 union all select dates from fdn.AddfeiJILU where DanHo=?1 and "
                                 "jitype=?2)");
            values = {op.order, int(kPayGoods)};
            break;
        case DeskOp::Kind::Open:   // judged by its time already
        case DeskOp::Kind::Move:   // several between two cards are told apart by number only
            return;
        }
        op.timesChecked = true;
        SqlResult rs;
        db.select(sql, values, &rs);
        const QString first = rs.text(0, QStringLiteral("a"));
        const QString last = rs.text(0, QStringLiteral("b"));
        if (first.isEmpty())
            return;  // not there: judged as such already
        // A checkout cut short by a kill may find its session ended by
        // another hand before it arrived: the PC's own checkout, whose answer
        // the kill kept from the PC, or the billing sweep. Its record was
        // then written before the desk asked; never after the kill.
        const bool othersMayHaveEnded = op.kind == DeskOp::Kind::Close && op.wasCutShort;
        const QString from = othersMayHaveEnded ? QString()
                                                : DateTimeText(programTime(op.sentAt).addMSecs(-lagOf(op.kind)));
        const QString to = DateTimeText(programTime(op.answeredAt));
        if (first < from || last > to)
            fail(QStringLiteral("%1 wrote its records at %2 to %3, not %4 on the program's clock%5")
                     .arg(describe(op), first, last,
                          from.isEmpty() ? QStringLiteral("before %1").arg(to)
                                         : QStringLiteral("between %1 and %2").arg(from, to),
                          op.kind == DeskOp::Kind::Close ? pcStory(db, op.a) : QString()));
    }

    // A PC's last events as the runner saw them and its last usage records,
    // for the message of a failure that concerns it.
    QString pcStory(SqliteDb &db, const QString &mi)
    {
        QString story = QStringLiteral("\n  what %1 saw last:").arg(mi);
        for (const QString &line : pcs[mi].history)
            story += QStringLiteral("\n    ") + line;
        SqlResult rs;
        db.select(QStringLiteral("select caho, dates, timedu, xiji from fdn.JILU where trim(mi)=?1 order by rowid desc "
                                 "limit 6"),
                  {mi}, &rs);
        story += QStringLiteral("\n  its last usage records (newest first):");
        for (int row = 0; row < rs.rowCount(); ++row)
            story += QStringLiteral("\n    %1 from %2 to %3, %4 yuan")
                         .arg(rs.text(row, QStringLiteral("caho")), rs.text(row, QStringLiteral("dates")),
                              rs.text(row, QStringLiteral("timedu")), rs.text(row, QStringLiteral("xiji")));
        return story;
    }

    // Every record of the soak was written in the week it stands for: none
    // before the desk prepared the cards, none after the program's now; and
    // the program's clock was the one the runner judged by.
    void verifyRecordsInTheWeek(SqliteDb &db)
    {
        if (!programClock.faked)
            return;
        // A process whose clock did not start with it (a FAKETIME of
        // another moment) lags by far more than a start takes.
        const qint64 farBehindMs = qint64(5000 * programClock.rate);
        if (f.clockLagMinMs > farBehindMs || f.counterClockLagMs > farBehindMs)
            fail(QStringLiteral("the clocks ran %1 ms (the program) and %2 ms (the goods counter) behind the runner's; "
                                "a start takes far less")
                     .arg(f.clockLagMinMs)
                     .arg(f.counterClockLagMs));
        const QString from = DateTimeText(preparedAt());
        const QString to = DateTimeText(programNow());
        const struct {
            const char *table, *column;
        } records[] = {{"JILU", "dates"}, {"JILU", "timedu"}, {"AddfeiJILU", "dates"}, {"ListSainbin", "cinputdate"},
                       {"Sainbin", "cinputdate"}, {"TLlve", "statime"}};
        for (const auto &r : records) {
            const QString column = QString::fromLatin1(r.column);
            SqlResult rs;
            db.select(QStringLiteral("select count(*) as n, min(%1) as a, max(%1) as b from fdn.%2 where %1 is not null "
                                     "and %1<>'' and (%1<?1 or %1>?2)")
                          .arg(column, QString::fromLatin1(r.table)),
                      {from, to}, &rs);
            if (rs.integer(0, QStringLiteral("n")) > 0)
                fail(QStringLiteral("%1 records of %2 carry a %3 outside the week, from %4 to %5 (it ran from %6 to %7)")
                         .arg(rs.integer(0, QStringLiteral("n")))
                         .arg(QString::fromLatin1(r.table), column, rs.text(0, QStringLiteral("a")),
                              rs.text(0, QStringLiteral("b")), from, to));
        }
    }
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    QString pcName(int i) const { return QStringLiteral("A-%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

    bool prepare(QString *error)
    {
        if (!home.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        ProgramFolder::set(home.path());
        // LT_CRASH_KEEP keeps the program folder to look into afterwards.
        if (qEnvironmentVariableIsSet("LT_CRASH_KEEP")) {
            home.setAutoRemove(false);
            log(QStringLiteral("program folder kept: %1").arg(home.path()));
        }
        port = freeTcpPort();
        {
            Settings s;
            s.setString(QStringLiteral("tcpcom"), QStringLiteral("tcpcom"), QString::number(port));
            s.setString(QStringLiteral("net"), QStringLiteral("beaconaddr"), QStringLiteral("127.0.0.1"));
            s.setString(QStringLiteral("net"), QStringLiteral("wakeaddr"), QStringLiteral("127.0.0.1"));
            for (const char *name : {"beacon", "companion", "files", "proclist", "screen", "forcedrestart"})
                s.setInteger(QStringLiteral("ports"), QString::fromLatin1(name), freeTcpPort());
            s.setString(QStringLiteral("netse"), QStringLiteral("cipass"),
                        KeyedTextCipher(kDeskPassword, s.secret("cipherkey"), 0));
            companionPort = quint16(s.port("companion"));
            filesPort = quint16(s.port("files"));
        }
        {
            // Never on a command line: the desk reads them from this file.
            QFile c(credentialsFile());
            if (!c.open(QIODevice::WriteOnly)) {
                *error = QStringLiteral("cannot write %1").arg(c.fileName());
                return false;
            }
            c.write(QStringLiteral("password=%1\nuser=%2\nuserpassword=%3\ncardpassword=%4\n")
                        .arg(kDeskPassword, kDeskOperator, kDeskOperatorPassword, kMemberPassword)
                        .toUtf8());
        }
        AutoLoginSettings::write(QStringLiteral("Admin"), QString(), true);
        ManualClock clock(preparedAt());
        DataModules data(clock);
        if (!data.open(error))
            return false;
        for (int i = 0; i < o.members; ++i) {
            const QString card = QStringLiteral("M%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            Tfeica3 c;
            c.CAHO = card;
            c.MIMA = kMemberPassword;
            c.catype = 1;
            c.yufei = 200 + 10 * i;
            c.yaofei = 10;
            TAddfeiJILU r;
            r.caho = card;
            r.mi = QStringLiteral("加会员");
            r.xiji = c.yufei - c.yaofei;
            r.yaofei = c.yaofei;
            r.jitype = kPayNewMember;
            r.bazu = QStringLiteral("加会员");
            if (!data.cards().AddADOchin(c) || !data.main().Save_AddfeiJILU(r, QStringLiteral("Admin"))) {
                *error = QStringLiteral("cannot add member %1").arg(card);
                return false;
            }
            members << card;
        }
        // Card moves need the members right; top-ups, openings and
        // checkouts need none.
        if (!data.cards().Savepass(kDeskOperator, kDeskOperatorPassword, 0, QStringLiteral("-"), 0, Rights::Members)) {
            *error = QStringLiteral("cannot add the second desk's operator");
            return false;
        }
        if (!stockGoods(data, clock, error))
            return false;
        data.close();
        for (int i = 0; i < o.pcs; ++i)
            pcs[pcName(i)] = PcModel{};
        if (o.dataServer && !useDataServer(error))
            return false;
        return issueTemporaryCards(error);
    }

    // ------------------------------------------------------- data server

    // The café moves its cards up to a data server the way an owner does:
    // a card database made ready on a private cluster, the desk's settings
    // pointed at it, and `ltservice --move-cards-to-data-server`.
    bool useDataServer(QString *error)
    {
        cluster = std::make_unique<PgCluster>();
        if (!cluster->start(error))
            return false;
        const QString deskUser = QStringLiteral("crashdesk");
        const QString deskPassword = QStringLiteral("crash'desk\"pw");
        if (!cluster->createCardDatabase(QStringLiteral("ltcards"), deskUser, deskPassword, error))
            return false;
        DataServerConfig c = cluster->config(QStringLiteral("ltcards"), deskUser, deskPassword);
        c.desk = QStringLiteral("crash-desk");
        // A kill leaves a connection behind until the server notices: the
        // limits leave a slow machine (sanitizers) room.
        c.statementTimeoutMs = kSanitized ? 10000 : 5000;
        c.connectTimeoutSeconds = 5;
        c.save();
        {
            Settings s;
            s.setString(QStringLiteral("SaJicajing"), QStringLiteral("netsrdesk"), c.desk);
            s.setInteger(QStringLiteral("SaJicajing"), QStringLiteral("netsrstmtms"), c.statementTimeoutMs);
            s.setInteger(QStringLiteral("SaJicajing"), QStringLiteral("netsrconnsec"), c.connectTimeoutSeconds);
            s.setBoolean(QStringLiteral("netse"), QStringLiteral("netprin"), true);
        }
        QProcess move;
        move.start(o.binDir + QStringLiteral("/ltservice"),
                   {QStringLiteral("--home"), home.path(), QStringLiteral("--move-cards-to-data-server")});
        if (!move.waitForFinished(60000) || move.exitStatus() != QProcess::NormalExit || move.exitCode() != 0) {
            *error = QStringLiteral("the cards did not move to the data server: %1")
                         .arg(QString::fromUtf8(move.readAllStandardOutput() + move.readAllStandardError()));
            return false;
        }
        server = std::make_unique<PgCardRoute>(c);
        SqlResult rs;
        if (!selectCards(QStringLiteral("select count(*) as n from FEICA where catype>0"), {}, &rs, error))
            return false;
        if (rs.integer(0, QStringLiteral("n")) != members.size()) {
            *error = QStringLiteral("%1 member cards on the data server after the move, not %2")
                         .arg(rs.integer(0, QStringLiteral("n")))
                         .arg(members.size());
            return false;
        }
        f.dataServer = true;
        log(QStringLiteral("cards on the data server %1").arg(c.describe()));
        return true;
    }

    // Everything the runner reads of the card table goes through here, the
    // same text in both modes: the card file (unqualified, the card table is
    // the connection's own), or the data server's cards as the program's
    // next start leaves them (a kill may cut a card operation off between
    // the desk's commit and the server's; the start applies it from the
    // desk's journal), copied into the read's own transaction.
    bool selectCards(const QString &sql, const QVariantList &params, SqlResult *rs, QString *error)
    {
        SqliteDb db;
        if (!OpenForCheck(db, error))
            return false;
        DbTransaction read(db);
        int replayed = 0;
        if (server && !CopyServerCardsAsSettled(db, *server, &replayed, error)) {
            *error = QStringLiteral("the data server: %1").arg(*error);
            return false;
        }
        return db.select(sql, params, rs, error);
    }

    // The card operations a kill left in the local journal, and whether the
    // server committed them. One the server lacks must be younger than the
    // program's last launch (its start applies the older ones before it
    // opens its ports), and none is left after a clean stop.
    void countUnsettled(SqliteDb &db)
    {
        if (!server)
            return;
        SqlResult journal;
        if (!db.select(QStringLiteral("select opid, min(created) as c from fdn.ltcardjournal group by opid"), {}, &journal))
            return;  // no card operation yet
        for (int i = 0; i < journal.rowCount(); ++i) {
            const QString opid = journal.text(i, QStringLiteral("opid"));
            SqlResult rs;
            if (!server->query(QStringLiteral("select count(*) as n from ltcardops where opid=?1"), {opid}, &rs)) {
                fail(QStringLiteral("the data server: %1").arg(server->lastError()));
                return;
            }
            ++f.cardOpsUnsettled;
            if (rs.integer(0, QStringLiteral("n")) > 0) {
                ++f.cardOpsUnsettledApplied;
                continue;
            }
            const QString created = journal.text(i, QStringLiteral("c"));
            if (stoppedCleanly || created < launchedAt)
                fail(QStringLiteral("card operation %1 of %2 is still not on the data server after %3")
                         .arg(opid, created,
                              stoppedCleanly ? QStringLiteral("a clean stop")
                                             : QStringLiteral("the start at %1").arg(launchedAt)));
        }
    }

    QString credentialsFile() const { return home.filePath(QStringLiteral("desk.txt")); }

    // A few articles, each in two stock rows, for the goods counter.
    bool stockGoods(DataModules &data, const Clock &clock, QString *error)
    {
        GoodsCatalog catalog(data.db(), clock);
        SilentPrompter prompter;
        const std::optional<QString> category = catalog.addCategoryNamed(QStringLiteral("FCS"), QStringLiteral("饮料"), prompter);
        for (int i = 0; category && i < kArticles; ++i) {
            const QString barcode = QStringLiteral("6900000000%1").arg(i + 1, 3, 10, QLatin1Char('0'));
            for (int row = 0; row < 2; ++row) {
                ArticleInput in;
                in.category = *category;
                in.name = QStringLiteral("饮料%1").arg(i + 1);
                in.barcode = barcode;
                in.quantity = QString::number(kStockPerRow);
                in.purchasePrice = QStringLiteral("1.5");
                in.retailPrice = QString::number(2.5 + i);
                in.unit = QStringLiteral("瓶");
                if (!catalog.stockIn(in, QStringLiteral("Admin"), prompter).ok) {
                    *error = QStringLiteral("cannot stock %1: %2").arg(in.name, prompter.messages.join(QLatin1Char(' ')));
                    return false;
                }
            }
            articles << barcode;
            stockAtStart.insert(barcode, 2 * kStockPerRow);
        }
        if (!category) {
            *error = QStringLiteral("cannot add a goods category: %1").arg(prompter.messages.join(QLatin1Char(' ')));
            return false;
        }
        f.goodsArticles = int(articles.size());
        return true;
    }

    // The desk issues temporary cards while the program is down (as a
    // second desk would): always enough unused ones for every PC.
    bool issueTemporaryCards(QString *error)
    {
        SqlResult rs;
        if (!selectCards(QStringLiteral("select count(*) as n from FEICA where catype=0"), {}, &rs, error))
            return false;
        ManualClock clock(preparedAt());
        DataModules data(clock);
        if (!data.open(error))
            return false;
        if (server)
            data.cards().setRoute(server.get());
        for (qint64 n = rs.integer(0, QStringLiteral("n")); n < qint64(o.pcs) * o.temporaryPerPc; ++n) {
            const QString card = QStringLiteral("T%1").arg(nextTemporary++, 5, 10, QLatin1Char('0'));
            Tfeica3 c;
            c.CAHO = card;
            c.MIMA = kTemporaryPassword;
            c.catype = 0;
            c.yufei = kTemporaryMoney;
            c.cfeiName = QStringLiteral("临时卡");
            if (!data.cards().AddADOchin(c)) {
                *error = QStringLiteral("cannot issue temporary card %1: %2").arg(card, data.cards().route().lastError());
                data.cards().setRoute(nullptr);
                return false;
            }
            temporary.insert(card, kTemporaryMoney);
        }
        data.cards().setRoute(nullptr);
        data.close();
        return true;
    }

    QProcessEnvironment serviceEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LT_VOICE_SINK"), QStringLiteral("null"));
        if (kSanitized) {
            const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       asan + (asan.isEmpty() ? "" : ":") + QStringLiteral("quarantine_size_mb=0"));
        }
        onProgramClock(env);
        if (o.diskFull > 0 || o.ioError > 0) {
            PreloadLibrary(env, o.binDir + QStringLiteral("/liblt_faultvfs.so"));
            env.insert(QStringLiteral("LT_FAULT_VFS"), QStringLiteral("full=%1,ioerr=%2,seed=%3")
                                                          .arg(o.diskFull)
                                                          .arg(o.ioError)
                                                          .arg(o.seed * 1000 + quint32(round)));
            env.insert(QStringLiteral("LT_FAULT_VFS_REPORT"), home.filePath(QStringLiteral("faults.txt")));
        }
        return env;
    }

    // Starts the program and waits for its client port. Under a failing
    // disk a start may fail the way it would on a real machine; it is tried
    // again as a service manager would, a few times.
    bool startService()
    {
        const int attempts = (o.diskFull > 0 || o.ioError > 0) ? 5 : 1;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            service = std::make_unique<QProcess>();
            if (!startProgramClock())
                return false;
            launchedAt = DateTimeText(programNow());
            service->setProcessEnvironment(serviceEnvironment());
            service->setProcessChannelMode(QProcess::SeparateChannels);
            QElapsedTimer t;
            t.start();
            // LT_CRASH_WRAPPER runs the program under a tool (a heap
            // profiler), e.g. "heaptrack -o /tmp/lt": its words come first.
            QStringList command = qEnvironmentVariable("LT_CRASH_WRAPPER").split(QLatin1Char(' '), Qt::SkipEmptyParts);
            command << o.binDir + QStringLiteral("/ltservice") << QStringLiteral("--headless") << QStringLiteral("--home")
                    << home.path();
            service->start(command.takeFirst(), command);
            if (!service->waitForStarted(5000)) {
                fail(QStringLiteral("ltservice does not start: %1").arg(service->errorString()));
                return false;
            }
            ++f.starts;
            // The desk's port opens after the PCs' port.
            auto listening = [this] { return portOpen(port) && (!o.desk || portOpen(companionPort)); };
            // A heap profiler's start takes its time.
            const int startTimeoutMs = qEnvironmentVariableIsSet("LT_CRASH_WRAPPER") ? std::max(o.startTimeoutMs, 180000)
                                                                                     : o.startTimeoutMs;
            while (t.elapsed() < startTimeoutMs && service->state() == QProcess::Running && !listening())
                pump(20);
            if (service->state() == QProcess::Running && listening()) {
                f.startMs.push_back(t.elapsed());
                return true;
            }
            const QString err = QString::fromUtf8(service->readAllStandardError()).right(600);
            if (service->state() == QProcess::Running) {
                service->kill();
                service->waitForFinished(5000);
                fail(QStringLiteral("the client port did not open within %1 ms: %2").arg(startTimeoutMs).arg(err));
                return false;
            }
            if (attempt == attempts) {
                fail(QStringLiteral("ltservice did not start again (exit %1): %2").arg(service->exitCode()).arg(err));
                return false;
            }
            log(QStringLiteral("start %1 failed under the failing disk, again: %2").arg(attempt).arg(err.trimmed()));
        }
        return false;
    }

    void killService()
    {
        if (!service)
            return;
        service->kill();  // SIGKILL
        // The desk and the counter go down with it (a power cut at the desk).
        if (counter) {
            counter->disconnect();
            counter->kill();
            counter->waitForFinished(5000);
            counter.reset();
            counterBuffer.clear();
        }
        if (counterOp >= 0)
            cutShort(counterOp);
        counterOp = -1;
        if (companion) {
            companion->disconnect();
            companion->kill();
            companion->waitForFinished(5000);
            companion.reset();
        }
        if (companionOp >= 0)
            cutShort(companionOp);
        companionOp = -1;
        service->waitForFinished(10000);
        ++f.kills;
        // A log-in the program died before answering gets no answer ever:
        // the customer tries again once the PC is back, as at a real desk.
        // Left pending, such PCs would stay out of the run for good.
        for (auto &[mi, pc] : pcs) {
            pc.loginPending = false;
            pc.endAsked = false;
            pc.note(QStringLiteral("program killed"));
        }
    }

    bool startSim()
    {
        if (sim && sim->state() == QProcess::Running)
            return true;
        sim = std::make_unique<QProcess>();
        sim->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(sim.get(), &QProcess::readyReadStandardOutput, [this] { readSim(); });
        sim->start(o.binDir + QStringLiteral("/ltclient-sim"),
                   {QStringLiteral("--home"), home.path(), QStringLiteral("-n"), QString::number(o.pcs),
                    QStringLiteral("--bind"), QStringLiteral("127.0.0.2"), QStringLiteral("--stdin"),
                    QStringLiteral("--reconnect"), QStringLiteral("150"), QStringLiteral("--hello-interval"),
                    QStringLiteral("1000"), QStringLiteral("--ack-warnings")});
        if (!sim->waitForStarted(5000)) {
            fail(QStringLiteral("ltclient-sim does not start"));
            return false;
        }
        return true;
    }

    void stopSim()
    {
        if (!sim)
            return;
        sim->write("quit\n");
        if (!sim->waitForFinished(3000)) {
            sim->kill();
            sim->waitForFinished(3000);
        }
        sim.reset();
    }

    void simDo(const QString &line) { sim->write((line + QLatin1Char('\n')).toUtf8()); }

    static QString field(const QString &line, const QString &key)
    {
        const QString tag = QLatin1Char(' ') + key + QLatin1Char('=');
        const qsizetype at = line.indexOf(tag);
        if (at < 0)
            return {};
        const qsizetype start = at + tag.size();
        // Only statime carries a blank ("yyyy-MM-dd hh:mm:ss").
        const qsizetype len = key == QLatin1String("statime") ? 19 : line.indexOf(QLatin1Char(' '), start) - start;
        return len < 0 ? line.mid(start) : line.mid(start, len);
    }

    void readSim()
    {
        simBuffer += sim->readAllStandardOutput();
        qsizetype nl;
        while ((nl = simBuffer.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(simBuffer.left(nl));
            simBuffer.remove(0, nl + 1);
            onSimLine(line);
        }
    }

    void onSimLine(const QString &line)
    {
        if (attacking && line.startsWith(QLatin1String("CLOSED ")))
            ++f.honestDrops;
        if (!line.startsWith(QLatin1String("RECV ")))
            return;
        const QStringList w = line.split(QLatin1Char(' '));
        const QString mi = w.value(1);
        auto it = pcs.find(mi);
        if (it == pcs.end())
            return;
        PcModel &pc = it->second;
        const int code = field(line, QStringLiteral("code")).toInt();
        if (code == 126 || code == 132 || code == 123 || code == 11 || code == 53)
            pc.note(QStringLiteral("got %1 %2 %3")
                        .arg(code)
                        .arg(field(line, QStringLiteral("caho")), field(line, QStringLiteral("statime"))));
        if (code == 126 || code == 132 || code == 123) {
            const QString card = field(line, QStringLiteral("caho"));
            const QString statime = field(line, QStringLiteral("statime"));
            if (code == 126 && pc.loginPending) {
                ++f.loginsAccepted;
                programSaid(statime);
            }
            pc.loginPending = false;
            if (!card.isEmpty() && card != QLatin1String("-")) {
                if (pc.statime != statime)
                    pc.endAsked = false;  // a new session
                pc.card = card;
                pc.statime = statime;
                pc.lastStart = statime;
            }
        } else if (code == 11) {
            // The server tells a PC it has no session: a session it knew
            // of has ended for good.
            if (!pc.card.isEmpty()) {
                endsSeen.push_back({mi, pc.card, pc.statime, round});
                ++f.sessionEndsAcknowledged;
            }
            pc.card.clear();
            pc.statime.clear();
            pc.loginPending = false;
            pc.endAsked = false;
        } else if (code == 53) {
            pc.loginPending = false;
        }
    }

    QStringList cardsInUse() const
    {
        QStringList used;
        for (const auto &[mi, pc] : pcs)
            if (!pc.card.isEmpty())
                used << pc.card;
        return used;
    }

    // ---------------------------------------------------------------- desk

    CrashFigures::Desk &deskFigures(DeskOp::Kind kind)
    {
        switch (kind) {
        case DeskOp::Kind::TopUp: return f.topUps;
        case DeskOp::Kind::Open: return f.openings;
        case DeskOp::Kind::Close: return f.closings;
        case DeskOp::Kind::Move: return f.moves;
        case DeskOp::Kind::Sale: break;
        }
        return f.sales;
    }

    void settle(int index, DeskOp::State state)
    {
        DeskOp &op = deskOps[size_t(index)];
        op.state = state;
        op.answeredAt = QDateTime::currentDateTime();
        CrashFigures::Desk &fig = deskFigures(op.kind);
        if (state == DeskOp::State::Done)
            ++fig.done;
        else if (state == DeskOp::State::Refused)
            ++fig.refused;
        else if (state == DeskOp::State::CutShort)
            ++fig.cutShort;
        op.wasCutShort = state == DeskOp::State::CutShort;
        if (op.kind == DeskOp::Kind::Open || op.kind == DeskOp::Kind::Close) {
            pcs[op.a].note(QStringLiteral("desk answered %1").arg(int(state)));
            pcs[op.a].deskPending = false;
            pcs[op.a].deskAnsweredAt = DateTimeText(programTime(op.answeredAt));
        }
    }

    void cutShort(int index) { settle(index, DeskOp::State::CutShort); }

    QString describe(const DeskOp &op) const
    {
        switch (op.kind) {
        case DeskOp::Kind::TopUp:
            return QStringLiteral("the top-up of %1 yuan to card %2 (round %3)").arg(MoneyText2(op.amount), op.a).arg(op.round);
        case DeskOp::Kind::Open:
            return QStringLiteral("the desk's opening of %1 with %2 yuan (round %3)").arg(op.a, MoneyText2(op.amount)).arg(op.round);
        case DeskOp::Kind::Close:
            return QStringLiteral("the desk's checkout of %1 (card %2 from %3, round %4)").arg(op.a, op.b, op.start).arg(op.round);
        case DeskOp::Kind::Move:
            return QStringLiteral("the move of card %1 to card %2 (round %3)").arg(op.a, op.b).arg(op.round);
        case DeskOp::Kind::Sale:
            return QStringLiteral("the sale of %1 × %2 (order %3, round %4)").arg(op.quantity).arg(op.a, op.order).arg(op.round);
        }
        return {};
    }

    // A member card no PC bills and no desk operation touches.
    QString idleMember()
    {
        const QStringList used = cardsInUse();
        for (int tries = 0; tries < 10; ++tries) {
            const QString card = members.at(uniform(0, int(members.size()) - 1));
            if (!used.contains(card))
                return card;
        }
        return {};
    }

    // The second desk's next operation through ltcompanion: top-ups,
    // openings and checkouts of PCs, card moves. Amounts carry a serial in
    // their cents so that each operation is recognised in the records.
    // A random operation, or one of `kind` when given.
    void startCompanionOp(std::optional<DeskOp::Kind> kind = std::nullopt)
    {
        DeskOp op;
        op.round = round;
        const int seq = ++deskSeq;
        QStringList args;
        int roll = uniform(0, 9);
        if (kind == DeskOp::Kind::TopUp)
            roll = 0;
        else if (kind == DeskOp::Kind::Move)
            roll = 9;
        else if (kind == DeskOp::Kind::Open)
            roll = 4;
        if (roll < 4) {
            op.kind = DeskOp::Kind::TopUp;
            op.a = members.at(uniform(0, int(members.size()) - 1));
            op.amount = RoundCents(1 + 0.01 * (seq % 100000));
            args = {QStringLiteral("topup"), op.a, QString::number(op.amount, 'f', 2)};
        } else if (roll < 6) {
            op.kind = DeskOp::Kind::Open;
            // The earliest the program's clock may show now.
            const QString now = DateTimeText(programNow().addMSecs(-clockSlackMs()));
            for (int tries = 0; tries < 10 && op.a.isEmpty(); ++tries) {
                const QString mi = pcName(uniform(0, o.pcs - 1));
                const PcModel &pc = pcs[mi];
                // An opening is known by its PC and the seconds it took: two
                // of them on one PC never share a second.
                if (pc.card.isEmpty() && !pc.loginPending && !pc.deskPending && now > pc.lastStart
                    && now > pc.deskAnsweredAt)
                    op.a = mi;
            }
            op.amount = RoundCents(5 + 0.01 * (seq % 100000));
            args = {QStringLiteral("open"), op.a, QStringLiteral("--prepaid"), QString::number(op.amount, 'f', 2)};
        } else if (roll < 7) {
            op.kind = DeskOp::Kind::Close;
            for (int tries = 0; tries < 10 && op.a.isEmpty(); ++tries) {
                const QString mi = pcName(uniform(0, o.pcs - 1));
                const PcModel &pc = pcs[mi];
                if (!pc.card.isEmpty() && !pc.deskPending && !pc.endAsked) {
                    op.a = mi;
                    op.b = pc.card;
                    op.start = pc.statime;
                }
            }
            args = {QStringLiteral("close"), op.a};
        } else {
            op.kind = DeskOp::Kind::Move;
            op.a = idleMember();
            op.b = idleMember();
            if (op.a == op.b)
                op.a.clear();
            args = {QStringLiteral("move"), op.a, op.b};
        }
        if (op.a.isEmpty())
            return;  // nobody fits now; the desk tries again at the next turn
        if (op.kind == DeskOp::Kind::Open || op.kind == DeskOp::Kind::Close) {
            pcs[op.a].deskPending = true;
            pcs[op.a].note(QStringLiteral("desk %1 sent").arg(args.join(QLatin1Char(' '))));
        }
        ++deskFigures(op.kind).sent;
        op.sentAt = QDateTime::currentDateTime();
        deskOps.push_back(op);
        companionOp = int(deskOps.size()) - 1;
        companion = std::make_unique<QProcess>();
        companion->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(companion.get(), &QProcess::finished, companion.get(),
                         [this](int code, QProcess::ExitStatus status) { companionFinished(code, status); });
        companion->start(o.binDir + QStringLiteral("/ltcompanion"),
                         QStringList{QStringLiteral("--server"), QStringLiteral("127.0.0.1:%1").arg(companionPort),
                                     QStringLiteral("--credentials"), credentialsFile(), QStringLiteral("--timeout"),
                                     QStringLiteral("20000")}
                             + args);
    }

    void companionFinished(int code, QProcess::ExitStatus status)
    {
        const int index = companionOp;
        companionOp = -1;
        const QString said = QString::fromUtf8(companion->readAllStandardError()).trimmed();
        companion.release()->deleteLater();
        companionIdleUntil = runClock.elapsed() + uniform(20, 200);
        if (index < 0)
            return;
        const qint64 tookMs = deskOps[size_t(index)].sentAt.msecsTo(QDateTime::currentDateTime());
        ++f.deskAnswers;
        f.deskAnswerTotalMs += tookMs;
        f.deskAnswerMaxMs = std::max(f.deskAnswerMaxMs, tookMs);
        if (attacking) {
            ++f.deskUnderAttack;
            f.deskUnderAttackMaxMs =
                std::max(f.deskUnderAttackMaxMs, deskOps[size_t(index)].sentAt.msecsTo(QDateTime::currentDateTime()));
        }
        if (status == QProcess::NormalExit && code == 0) {
            settle(index, DeskOp::State::Done);
        } else if (status == QProcess::NormalExit && code == 1) {
            settle(index, DeskOp::State::Refused);
        } else {
            // No answer while the program ran: judged like one cut short.
            ++f.desksWithoutAnswer;
            settle(index, DeskOp::State::CutShort);
            if (attacking)
                fail(QStringLiteral("the second desk got no answer under the hostile network for %1: %2")
                         .arg(describe(deskOps[size_t(index)]), said));
        }
    }

    bool startCounter()
    {
        if (!o.desk)
            return true;
        counter = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        onProgramClock(env);
        counter->setProcessEnvironment(env);
        counter->setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(counter.get(), &QProcess::readyReadStandardOutput, counter.get(), [this] { readCounter(); });
        // It ends only when told to or with the program (then this is no
        // longer connected).
        QObject::connect(counter.get(), &QProcess::finished, counter.get(), [this](int code, QProcess::ExitStatus) {
            fail(QStringLiteral("the goods counter ended by itself (exit %1): %2")
                     .arg(code)
                     .arg(QString::fromUtf8(counter->readAllStandardError()).right(600)));
        });
        counter->start(o.binDir + QStringLiteral("/crashcounter"), {QStringLiteral("--home"), home.path()});
        if (!counter->waitForStarted(5000)) {
            fail(QStringLiteral("crashcounter does not start"));
            return false;
        }
        return true;
    }

    void readCounter()
    {
        counterBuffer += counter->readAllStandardOutput();
        qsizetype nl;
        while ((nl = counterBuffer.indexOf('\n')) >= 0) {
            const QStringList w = QString::fromUtf8(counterBuffer.left(nl)).split(QLatin1Char(' '));
            counterBuffer.remove(0, nl + 1);
            if (w.value(0) == QLatin1String("CLOCK")) {
                counterSaid(w.mid(1).join(QLatin1Char(' ')));
                continue;
            }
            const int index = counterOp;
            counterOp = -1;
            counterIdleUntil = runClock.elapsed() + uniform(150, 600);
            if (index < 0)
                continue;
            DeskOp &op = deskOps[size_t(index)];
            if (w.value(0) == QLatin1String("SOLD") && w.value(2).toInt() == op.quantity) {
                op.order = w.value(1);
                op.amount = w.value(3).toDouble();
                settle(index, DeskOp::State::Done);
            } else if (w.value(0) == QLatin1String("REFUSED")) {
                settle(index, DeskOp::State::Refused);
            } else {
                fail(QStringLiteral("the goods counter answered \"%1\" to %2").arg(w.join(QLatin1Char(' ')), describe(op)));
                settle(index, DeskOp::State::CutShort);
            }
        }
    }

    void startSale()
    {
        DeskOp op;
        op.kind = DeskOp::Kind::Sale;
        op.round = round;
        op.a = articles.at(uniform(0, int(articles.size()) - 1));
        op.quantity = uniform(1, 3);
        op.sentAt = QDateTime::currentDateTime();
        ++f.sales.sent;
        deskOps.push_back(op);
        counterOp = int(deskOps.size()) - 1;
        counter->write(QStringLiteral("sell %1 %2\n").arg(op.a).arg(op.quantity).toUtf8());
    }

    void deskAct()
    {
        if (!o.desk)
            return;
        const qint64 now = runClock.elapsed();
        if (!companion && now >= companionIdleUntil)
            startCompanionOp();
        if (counter && counterOp < 0 && now >= counterIdleUntil)
            startSale();
    }

    // Before a clean stop: the operations under way get their answers.
    void finishDesk()
    {
        QElapsedTimer t;
        t.start();
        while ((companion || counterOp >= 0) && t.elapsed() < 15000)
            pump(20);
        if (companion || counterOp >= 0)
            fail(QStringLiteral("the second desk or the goods counter got no answer before the stop"));
        // A slow start (sanitizers, a busy machine) can leave every top-up,
        // card move or opening of the run cut short by its kill (or a short
        // run without one); with the program running calmly now, the desk
        // does each at least once.
        for (DeskOp::Kind kind : {DeskOp::Kind::TopUp, DeskOp::Kind::Move, DeskOp::Kind::Open}) {
            for (int tries = 0; tries < 5 && !companion && deskFigures(kind).done == 0; ++tries) {
                startCompanionOp(kind);
                t.restart();
                while (companion && t.elapsed() < 25000)
                    pump(20);
            }
        }
        if (counter) {
            counter->disconnect();
            counter->write("quit\n");
            if (!counter->waitForFinished(5000))
                counter->kill();
            counter->waitForFinished(5000);
            counter.reset();
            counterBuffer.clear();
        }
    }

    // One random thing a customer does at a PC.
    void act(QStringList &unusedTemporary)
    {
        const QString mi = pcName(uniform(0, o.pcs - 1));
        PcModel &pc = pcs[mi];
        if (pc.deskPending)
            return;
        if (pc.card.isEmpty()) {
            if (pc.loginPending)
                return;
            // A usage record names its session by PC, card and start second
            // only, so two sessions of one card started on one PC within the
            // same second look like one session settled twice. Customers are
            // slower than that; the test waits for the next second too.
            if (DateTimeText(programNow().addMSecs(-clockSlackMs())) <= pc.lastStart)
                return;
            const QStringList used = cardsInUse();
            QString card;
            QString password;
            if (uniform(0, 2) == 0 && !unusedTemporary.isEmpty()) {
                // A temporary card is handed out once.
                card = unusedTemporary.takeAt(uniform(0, int(unusedTemporary.size()) - 1));
                password = kTemporaryPassword;
            } else {
                card = members.at(uniform(0, int(members.size()) - 1));
                password = kMemberPassword;
            }
            if (used.contains(card))
                return;
            pc.loginPending = true;
            simDo(QStringLiteral("login %1 %2 %3").arg(mi, card, password));
            pc.note(QStringLiteral("log-in of %1 sent").arg(card));
            ++f.loginsSent;
            return;
        }
        const int roll = uniform(0, 9);
        if (roll < 6) {
            pc.endAsked = true;
            simDo(QStringLiteral("checkout %1").arg(mi));
            pc.note(QStringLiteral("checkout sent"));
            ++f.checkoutsSent;
        } else if (roll == 6) {
            pc.endAsked = true;  // an overnight package ends the session and starts another
            simDo(QStringLiteral("overnight %1").arg(mi));
            pc.note(QStringLiteral("overnight sent"));
            ++f.overnightSent;
        } else if (roll == 7) {
            simDo(QStringLiteral("session %1").arg(mi));
        }
    }

    // One connection of the hostile network and what it keeps doing.
    enum class Hostility { RandomBytes, HalfRecord, SlowDrip, Flood, Impostor, WrongRecords, Count };
    struct Attacker {
        std::unique_ptr<QTcpSocket> socket;
        Hostility kind;
        quint16 port;
        QHostAddress from;
        qint64 redialAt = 0;  // ms on the attack clock; 0: connected or dialling
    };

    QByteArray randomBytes(int n)
    {
        QByteArray b(n, Qt::Uninitialized);
        for (char &c : b)
            c = char(uniform(0, 255));
        return b;
    }

    QByteArray record(const QString &name, quint16 code, const QString &text)
    {
        ClientRecord r;
        r.name = name;
        r.code = code;
        r.text = text;
        r.mac = QStringLiteral("66-66-66-66-66-66");
        const AgentMarkers markers;
        r.markerA = markers.a;
        r.markerB = markers.b;
        return r.encode();
    }

    // Companion requests gone wrong: counts that lie, headers without
    // their end, wrong passwords, unknown commands, payloads that are not
    // zlib.
    QByteArray companionNonsense()
    {
        auto utf16 = [](const QString &text) {
            return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        };
        QByteArray header = utf16(QStringLiteral("mili=%1\r\ncipass=%2\r\nSQL=select * from FEICA\r\n")
                                      .arg(uniform(-3, 40))
                                      .arg(QString::fromLatin1(randomBytes(8).toHex())));
        switch (uniform(0, 3)) {
        case 0: // a count larger than what follows
            return QByteArray::number(uniform(2058, 20000000)) + "\n" + header;
        case 1: // a header of the right size without its end
            header.resize(2058, 'x');
            return QByteArray::number(2058 + 40) + "\n" + header + randomBytes(40);
        case 2: // a count line that never ends
            return QByteArray(uniform(100, 3000), '7');
        default: // a well-framed request with a wrong password and junk
            header.resize(2058, '\0');
            const QByteArray payload = randomBytes(uniform(0, 300));
            return QByteArray::number(2058 + payload.size()) + "\n" + header + payload;
        }
    }

    // File-service lines that ask for what is not served, or never end.
    QByteArray fileServiceNonsense()
    {
        static const char *const lines[] = {"GETFILE ../../feidat/feica.fei", "GETFILE /etc/passwd",
                                            "GETPLUGINFILE ../desk.txt", "UPDATEFILEOK A-99", "CLIENT_GETNOSU",
                                            "CLIENT_FAIJI A-01 A-02", "GETGUIGAOFILENEW", "OKOK_QUIT?", "NOSUCHCOMMAND"};
        QString text = QString::fromLatin1(lines[uniform(0, int(std::size(lines)) - 1)]);
        if (uniform(0, 4) == 0)
            text += QString(uniform(1000, 20000), QLatin1Char('x'));  // a line without its end
        else
            text += QStringLiteral("\r\n");
        return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }

    void dial(Attacker &a)
    {
        a.socket = std::make_unique<QTcpSocket>();
        a.socket->bind(a.from);
        a.redialAt = 0;
        ++f.hostileConnections;
        QTcpSocket *sock = a.socket.get();
        QObject::connect(sock, &QTcpSocket::connected, sock, [this, &a] { send(a, true); });
        a.socket->connectToHost(QHostAddress::LocalHost, a.port);
    }

    void send(Attacker &a, bool first)
    {
        QTcpSocket *sock = a.socket.get();
        if (!sock || sock->state() != QAbstractSocket::ConnectedState)
            return;
        QByteArray out;
        switch (a.kind) {
        case Hostility::RandomBytes:
            out = randomBytes(first ? 16384 : uniform(1, 2048));
            break;
        case Hostility::HalfRecord:
            // Half of a genuine hello, then silence: the server must not
            // wait on it for ever, nor for it.
            if (first)
                out = record(QStringLiteral("X-%1").arg(a.from.toIPv4Address() & 0xff), 16, QString())
                          .left(ClientRecord::kSize / 2);
            break;
        case Hostility::SlowDrip:
            out = randomBytes(1);
            break;
        case Hostility::Flood:
            if (sock->bytesToWrite() < 1024 * 1024)
                out = randomBytes(256 * 1024);
            break;
        case Hostility::Impostor:
            // An honest PC's name from another address.
            out = record(pcName(uniform(0, o.pcs - 1)), 16, QString());
            break;
        case Hostility::WrongRecords:
            // What looks like the port's own protocol, with nonsense in it.
            if (a.port == companionPort)
                out = companionNonsense();
            else if (a.port == filesPort)
                out = fileServiceNonsense();
            else
                out = record(QStringLiteral("Y-%1").arg(a.from.toIPv4Address() & 0xff), quint16(uniform(0, 400)),
                             QString::fromLatin1(randomBytes(uniform(0, 200)).toBase64()));
            break;
        case Hostility::Count:
            break;
        }
        if (!out.isEmpty()) {
            sock->write(out);
            f.hostileBytes += out.size();
        }
    }

    // The hostile network for o.hostileMs while the honest PCs go on
    // billing; then the honest PCs must still have their sessions and the
    // program's memory must be bounded.
    void attack(QStringList &unusedTemporary)
    {
        const qint64 pid = service->processId();
        QList<quint16> tcp, udp;
        openPorts(pid, &tcp, &udp);
        f.portsAttacked = int(tcp.size() + udp.size());
        if (tcp.isEmpty()) {
            fail(QStringLiteral("the program listens on no TCP port"));
            return;
        }
        for (quint16 p : {port, companionPort, filesPort})
            if (!tcp.contains(p))
                fail(QStringLiteral("the program does not listen on port %1, so it cannot be attacked there").arg(p));
        for (const auto &[mi, pc] : pcs)
            if (!pc.card.isEmpty())
                ++f.honestSessions;
        f.rssStartKb = f.rssPeakKb = rssKb(pid);
        log(QStringLiteral("hostile network: %1 connections on TCP ports %2, datagrams to %3 UDP ports; %4 PCs billing; "
                           "RSS %5 KiB")
                .arg(o.hostile)
                .arg(QString::number(tcp.size()))
                .arg(udp.size())
                .arg(f.honestSessions)
                .arg(f.rssStartKb));

        // Each from an address of its own (as many hostile PCs would be),
        // the last tenth from one address.
        std::vector<Attacker> attackers(size_t(o.hostile));
        for (int i = 0; i < o.hostile; ++i) {
            Attacker &a = attackers[size_t(i)];
            a.kind = Hostility(i % int(Hostility::Count));
            a.port = tcp.at(i % tcp.size());
            a.from = i >= o.hostile * 9 / 10 ? QHostAddress(QStringLiteral("127.0.3.1"))
                                             : QHostAddress(quint32(0x7f000000u | (2u << 16) | quint32(i / 250) << 8
                                                                    | quint32(i % 250 + 1)));
            dial(a);
        }
        QUdpSocket datagrams;
        QElapsedTimer clock;
        clock.start();
        QTimer tick;
        tick.setInterval(100);
        QObject::connect(&tick, &QTimer::timeout, &tick, [&] {
            for (Attacker &a : attackers) {
                if (a.socket && a.socket->state() == QAbstractSocket::UnconnectedState && a.redialAt == 0)
                    a.redialAt = clock.elapsed() + 200;  // closed by the server: come back
                if (a.redialAt != 0 && clock.elapsed() >= a.redialAt)
                    dial(a);
                else
                    send(a, false);
            }
            for (quint16 port : udp)
                for (int k = 0; k < 10; ++k) {
                    const QByteArray d = randomBytes(uniform(0, 1400));
                    datagrams.writeDatagram(d, QHostAddress::LocalHost, port);
                    f.hostileBytes += d.size();
                }
            f.rssPeakKb = std::max(f.rssPeakKb, rssKb(pid));
        });
        attacking = true;
        tick.start();
        busy(o.hostileMs, unusedTemporary);
        tick.stop();
        for (Attacker &a : attackers)
            if (a.socket)
                a.socket->abort();
        attackers.clear();
        pump(1500);  // the honest PCs' last replies, the program lets go of what it held
        attacking = false;
        if (service->state() != QProcess::Running) {
            fail(QStringLiteral("ltservice ended under the hostile network: %1")
                     .arg(QString::fromUtf8(service->readAllStandardError()).right(600)));
            return;
        }
        f.rssEndKb = rssKb(pid);
        f.rssPeakKb = std::max(f.rssPeakKb, f.rssEndKb);
        log(QStringLiteral("hostile network over: %1 connections, %2 bytes; RSS %3 KiB (peak %4 KiB); honest drops %5")
                .arg(f.hostileConnections)
                .arg(f.hostileBytes)
                .arg(f.rssEndKb)
                .arg(f.rssPeakKb)
                .arg(f.honestDrops));
        if (f.honestDrops > 0)
            fail(QStringLiteral("%1 honest PC connections were closed under the hostile network").arg(f.honestDrops));
        if (f.rssEndKb - f.rssStartKb > o.maxRssGrowthKb)
            fail(QStringLiteral("the program's memory grew from %1 KiB to %2 KiB under the hostile network")
                     .arg(f.rssStartKb)
                     .arg(f.rssEndKb));
    }

    // Every PC whose session the server confirmed has that session in the
    // data, and after its checkout was told it ended.
    void checkOutEveryone(bool mustEnd)
    {
        QStringList billing;
        for (const auto &[mi, pc] : pcs)
            if (!pc.card.isEmpty())
                billing << mi;
        for (int i = 0; i < o.pcs; ++i)
            simDo(QStringLiteral("checkout %1").arg(pcName(i)));
        QElapsedTimer t;
        t.start();
        auto anyBilling = [this, &billing] {
            for (const QString &mi : billing)
                if (!pcs[mi].card.isEmpty())
                    return true;
            return false;
        };
        while (t.elapsed() < 5000 && anyBilling())
            pump(50);
        pump(300);
        if (mustEnd)
            for (const QString &mi : billing)
                if (!pcs[mi].card.isEmpty())
                    fail(QStringLiteral("%1 checked out after the hostile network but was not told its session of "
                                        "card %2 ended")
                             .arg(mi, pcs[mi].card));
    }

    QStringList unusedTemporaryCards()
    {
        QString error;
        SqlResult rs;
        if (!selectCards(QStringLiteral("select CAHO as c from FEICA where catype=0 order by CAHO"), {}, &rs, &error))
            return {};
        QStringList cards;
        for (int i = 0; i < rs.rowCount(); ++i)
            cards << rs.text(i, QStringLiteral("c"));
        return cards;
    }

    void busy(int ms, QStringList &unusedTemporary)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && service->state() == QProcess::Running) {
            act(unusedTemporary);
            deskAct();
            pump(uniform(20, 90));
        }
    }

    // Everything that must hold after a kill, read while the program is down.
    void verify()
    {
        QProcess check;
        check.start(o.binDir + QStringLiteral("/ltservice"),
                    {QStringLiteral("--home"), home.path(), QStringLiteral("--check")});
        if (!check.waitForFinished(60000) || check.exitStatus() != QProcess::NormalExit || check.exitCode() != 0)
            fail(QStringLiteral("ltservice --check: %1")
                     .arg(QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError())));
        else
            ++f.checksPassed;

        SqliteDb db;
        QString error;
        if (!OpenForCheck(db, &error)) {
            fail(error);
            return;
        }
        countUnsettled(db);
        verifyTemporaryCards(db);
        verifyEndsSeen(db);
        verifyDesk(db);
        verifyRecordsInTheWeek(db);
    }

    static qint64 count(SqliteDb &db, const QString &sql, const QVariantList &values)
    {
        SqlResult rs;
        db.select(sql, values, &rs);
        return rs.integer(0, QStringLiteral("n"));
    }

    // An operation found `n` times in the data: done ones once, refused ones
    // and ones found absent before never, ones cut short once or never
    // (and from then on always that way).
    void judge(DeskOp &op, qint64 n)
    {
        if (n > 1) {
            fail(QStringLiteral("%1 is there %2 times").arg(describe(op)).arg(n));
            return;
        }
        switch (op.state) {
        case DeskOp::State::Done:
            if (n != 1)
                fail(QStringLiteral("%1 was answered as done but is not there").arg(describe(op)));
            break;
        case DeskOp::State::Refused:
            if (n != 0)
                fail(QStringLiteral("%1 was refused but is there").arg(describe(op)));
            break;
        case DeskOp::State::Absent:
            if (n != 0)
                fail(QStringLiteral("%1 was cut short and not there after the kill, but is there now").arg(describe(op)));
            break;
        case DeskOp::State::CutShort:
            op.state = n == 1 ? DeskOp::State::Done : DeskOp::State::Absent;
            deskFigures(op.kind).cutShortThere += n;
            break;
        case DeskOp::State::Pending:
            break;
        }
    }

    // What the second desk and the goods counter did is in the data as they
    // were told, wholly or not at all, never twice.
    void verifyDesk(SqliteDb &db)
    {
        QMap<QPair<QString, QString>, std::vector<DeskOp *>> moves;
        for (DeskOp &op : deskOps) {
            switch (op.kind) {
            case DeskOp::Kind::TopUp:
                // The money on the card agrees with its records (--check);
                // the record is this operation's by its amount.
                judge(op, count(db, QStringLiteral("select count(*) as n from fdn.AddfeiJILU where caho=?1 and jitype=?2 "
                                                   "and mi<>'转卡' and abs(xiji-?3)<0.005"),
                                {op.a, int(kPayTopUp), op.amount}));
                break;
            case DeskOp::Kind::Open:
                // A session on the PC's own card number, started while the
                // desk waited, with the deposit (and any bonus on it): in
                // the session while it bills, then in the usage record of its
                // end.
                judge(op, count(db, QStringLiteral("select (select count(*) from fdn.TLlve where trim(mi)=?1 and CAHO=?1 "
                                                   "and catype=0 and fupro<>0 and statime between ?2 and ?3 and "
                                                   "yufei>=?4-0.005) + (select count(*) from fdn.JILU where trim(mi)=?1 "
                                                   "and caho=?1 and catype=0 and dates between ?2 and ?3 and "
                                                   "rufei>=?4-0.005) as n"),
                                {op.a, DateTimeText(programTime(op.sentAt).addMSecs(-lagOf(op.kind))),
                                 DateTimeText(programTime(op.answeredAt)), op.amount}));
                break;
            case DeskOp::Kind::Close: {
                // The session ended once or still bills; never both, never
                // neither; ended when the desk was told so.
                const qint64 ended = count(db, QStringLiteral("select count(*) as n from fdn.JILU where trim(mi)=?1 and "
                                                              "caho=?2 and dates=?3"),
                                           {op.a, op.b, op.start});
                const qint64 billing = count(db, QStringLiteral("select count(*) as n from fdn.TLlve where trim(mi)=?1 "
                                                                "and CAHO=?2 and statime=?3 and fupro<>0"),
                                             {op.a, op.b, op.start});
                if (ended + billing != 1)
                    fail(QStringLiteral("%1: the session has %2 usage records and bills %3 times%4")
                             .arg(describe(op))
                             .arg(ended)
                             .arg(billing)
                             .arg(pcStory(db, op.a)));
                else if (op.state == DeskOp::State::Done && ended != 1)
                    fail(QStringLiteral("%1 was answered as done but the session still bills%2")
                             .arg(describe(op), pcStory(db, op.a)));
                if (op.state == DeskOp::State::CutShort) {
                    op.state = ended == 1 ? DeskOp::State::Done : DeskOp::State::Absent;
                    f.closings.cutShortThere += ended;
                }
                break;
            }
            case DeskOp::Kind::Move:
                moves[{op.a, op.b}].push_back(&op);
                break;
            case DeskOp::Kind::Sale:
                break;
            }
        }
        verifyMoves(db, moves);
        verifySales(db);
        for (DeskOp &op : deskOps)
            verifyOpTimes(db, op);
    }

    // A move writes a record on each card; several moves between the same
    // two cards are told apart by their number only.
    void verifyMoves(SqliteDb &db, const QMap<QPair<QString, QString>, std::vector<DeskOp *>> &moves)
    {
        for (auto it = moves.cbegin(); it != moves.cend(); ++it) {
            const QString &from = it.key().first;
            const QString &to = it.key().second;
            SqlResult rs;
            db.select(QStringLiteral("select (select count(*) from fdn.AddfeiJILU where caho=?1 and mi='转卡' and "
                                     "bazu='转出到'||?2) as outs, (select count(*) from fdn.AddfeiJILU where caho=?2 and "
                                     "mi='转卡' and bazu='从'||?1||'转入') as ins, (select total(xiji+yaofei) from "
                                     "fdn.AddfeiJILU where mi='转卡' and ((caho=?1 and bazu='转出到'||?2) or (caho=?2 and "
                                     "bazu='从'||?1||'转入'))) as net"),
                      {from, to}, &rs);
            const qint64 outs = rs.integer(0, QStringLiteral("outs"));
            const qint64 ins = rs.integer(0, QStringLiteral("ins"));
            if (outs != ins || std::fabs(rs.number(0, QStringLiteral("net"))) >= 0.005)
                fail(QStringLiteral("moves from card %1 to card %2 are half there: %3 records out, %4 in, %5 yuan "
                                    "made or lost")
                         .arg(from, to)
                         .arg(outs)
                         .arg(ins)
                         .arg(rs.number(0, QStringLiteral("net"))));
            qint64 done = 0;
            std::vector<DeskOp *> open;
            for (DeskOp *op : it.value()) {
                if (op->state == DeskOp::State::Done)
                    ++done;
                else if (op->state == DeskOp::State::CutShort)
                    open.push_back(op);
            }
            const qint64 extra = outs - done;
            if (extra < 0 || extra > qint64(open.size())) {
                fail(QStringLiteral("moves from card %1 to card %2: %3 answered as done, %4 cut short, %5 there")
                         .arg(from, to)
                         .arg(done)
                         .arg(open.size())
                         .arg(outs));
                continue;
            }
            for (size_t i = 0; i < open.size(); ++i) {
                open[i]->state = qint64(i) < extra ? DeskOp::State::Done : DeskOp::State::Absent;
                f.moves.cutShortThere += qint64(i) < extra ? 1 : 0;
            }
        }
    }

    // Every counter sale is its lines, the stock they took and one money
    // record equal to them; none is there that nobody made.
    void verifySales(SqliteDb &db)
    {
        SqlResult orders;
        db.select(QStringLiteral("select o.DanHo as d, (select total(cinputsu) from fdn.ListSainbin where DanHo=o.DanHo) "
                                 "as q, (select min(barcode) from fdn.ListSainbin where DanHo=o.DanHo) as b, (select total(danjian*cinputsu) from fdn.ListSainbin where DanHo=o.DanHo) as t, "
                                 "(select count(*) from fdn.AddfeiJILU where DanHo=o.DanHo and jitype=?1 and caho=?2) as r, "
                                 "(select total(fufei) from fdn.AddfeiJILU where DanHo=o.DanHo and jitype=?1 and caho=?2) "
                                 "as m from (select DanHo from fdn.ListSainbin union select DanHo from fdn.AddfeiJILU "
                                 "where jitype=?1) o"),
                  {int(kPayGoods), kCounterSaleCard}, &orders);
        QHash<QString, int> row;
        for (int i = 0; i < orders.rowCount(); ++i) {
            const QString d = orders.text(i, QStringLiteral("d"));
            row.insert(d, i);
            if (orders.integer(i, QStringLiteral("r")) != 1
                || std::fabs(orders.number(i, QStringLiteral("t")) - orders.number(i, QStringLiteral("m"))) >= 0.005)
                fail(QStringLiteral("order %1 is half there: lines worth %2 yuan, %3 money records worth %4 yuan")
                         .arg(d)
                         .arg(orders.number(i, QStringLiteral("t")))
                         .arg(orders.integer(i, QStringLiteral("r")))
                         .arg(orders.number(i, QStringLiteral("m"))));
        }
        QSet<QString> known = salesThere;
        std::vector<DeskOp *> open;
        for (DeskOp &op : deskOps) {
            if (op.kind != DeskOp::Kind::Sale)
                continue;
            if (op.state == DeskOp::State::CutShort)
                open.push_back(&op);
            if (op.state != DeskOp::State::Done || op.order.isEmpty())
                continue;
            known.insert(op.order);
            const int i = row.value(op.order, -1);
            if (i < 0 || qint64(orders.number(i, QStringLiteral("q"))) != op.quantity
                || std::fabs(orders.number(i, QStringLiteral("t")) - op.amount) >= 0.005)
                fail(QStringLiteral("%1 was answered as done for %2 yuan but its lines are not there as sold")
                         .arg(describe(op), MoneyText2(op.amount)));
        }
        // An order nobody was told of is a sale cut short by the kill, of
        // that article and quantity, found there.
        for (auto it = row.cbegin(); it != row.cend(); ++it) {
            if (known.contains(it.key()))
                continue;
            const int i = it.value();
            const auto match = std::find_if(open.begin(), open.end(), [&](const DeskOp *op) {
                return op->a == orders.text(i, QStringLiteral("b"))
                       && op->quantity == qint64(orders.number(i, QStringLiteral("q")));
            });
            if (match == open.end()) {
                fail(QStringLiteral("order %1 is there (%2 × %3) but no sale cut short was of it")
                         .arg(it.key())
                         .arg(orders.number(i, QStringLiteral("q")))
                         .arg(orders.text(i, QStringLiteral("b"))));
                continue;
            }
            DeskOp *op = *match;
            open.erase(match);
            op->state = DeskOp::State::Done;
            op->order = it.key();
            op->amount = orders.number(i, QStringLiteral("t"));
            salesThere.insert(op->order);
            ++f.sales.cutShortThere;
        }
        for (DeskOp *op : open)
            op->state = DeskOp::State::Absent;
        // No stock taken without its sale line, no line without its stock.
        for (const QString &barcode : std::as_const(articles)) {
            SqlResult rs;
            db.select(QStringLiteral("select (select total(cinputsu) from fdn.Sainbin where barcode=?1) as left, (select "
                                     "total(cinputsu) from fdn.ListSainbin where barcode=?1) as sold"),
                      {barcode}, &rs);
            const qint64 left = qint64(rs.number(0, QStringLiteral("left")));
            const qint64 sold = qint64(rs.number(0, QStringLiteral("sold")));
            if (left + sold != stockAtStart.value(barcode))
                fail(QStringLiteral("article %1: %2 in stock and %3 sold, but %4 were stocked")
                         .arg(barcode)
                         .arg(left)
                         .arg(sold)
                         .arg(stockAtStart.value(barcode)));
        }
    }

    // A temporary card's money is on the card, in its running session, or
    // in the usage record of its ended session: in exactly one place, and
    // all of it.
    void verifyTemporaryCards(SqliteDb &db)
    {
        SqlResult cards, sessions, ends;
        QString error;
        if (!selectCards(QStringLiteral("select CAHO as c, yufei as m from FEICA where catype=0"), {}, &cards, &error)) {
            fail(error);
            return;
        }
        db.select(QStringLiteral("select CAHO as c, yufei as m from fdn.TLlve where fupro<>0 and catype=0"), {},
                  &sessions);
        db.select(QStringLiteral("select caho as c, rufei as m from fdn.JILU where catype=0"), {}, &ends);
        QHash<QString, QList<double>> places;
        for (const SqlResult *rs : {&cards, &sessions, &ends})
            for (int i = 0; i < rs->rowCount(); ++i)
                places[rs->text(i, QStringLiteral("c"))] << rs->number(i, QStringLiteral("m"));
        for (auto it = temporary.cbegin(); it != temporary.cend(); ++it) {
            const QList<double> where = places.value(it.key());
            if (where.isEmpty()) {
                ++f.temporaryCardsLost;
                fail(QStringLiteral("temporary card %1 (%2 yuan) is nowhere: its money is lost").arg(it.key()).arg(it.value()));
            } else if (where.size() > 1) {
                ++f.temporaryCardsDoubled;
                fail(QStringLiteral("temporary card %1 is in %2 places").arg(it.key()).arg(where.size()));
            } else if (std::fabs(where.first() - it.value()) >= 0.005) {
                fail(QStringLiteral("temporary card %1 carries %2 yuan instead of %3")
                         .arg(it.key())
                         .arg(where.first())
                         .arg(it.value()));
            }
        }
    }

    void verifyEndsSeen(SqliteDb &db)
    {
        f.sessionsOwing = 0;
        for (const EndSeen &e : endsSeen) {
            // A session whose money ran out stays, owing, for the cashier to
            // settle, while its PC is told it has none: it has no usage
            // record yet, but it must still be there.
            SqlResult rs;
            db.select(QStringLiteral("select (select count(*) from fdn.JILU where trim(mi)=?1 and caho=?2 and "
                                     "dates=?3) as n, (select count(*) from fdn.TLlve where trim(mi)=?1 and "
                                     "CAHO=?2 and statime=?3 and fupro<>0) as owing"),
                      {e.mi, e.card, e.statime}, &rs);
            const qint64 owing = rs.integer(0, QStringLiteral("owing"));
            f.sessionsOwing += int(owing);
            if (rs.integer(0, QStringLiteral("n")) + owing == 1)
                continue;
            // What there is of that card on that PC, to tell a missing
            // record from one written under another start.
            SqlResult near;
            db.select(QStringLiteral("select group_concat('dates=' || dates || ' timedu=' || timedu || ' xiji=' || xiji, "
                                     "'; ') as r from fdn.JILU where trim(mi)=?1 and caho=?2"),
                      {e.mi, e.card}, &near);
            fail(QStringLiteral("%1 was told in round %2 that the session of card %3 from %4 had ended, but "
                                "%5 usage records of it exist (records of that card there: %6)")
                     .arg(e.mi)
                     .arg(e.round)
                     .arg(e.card, e.statime)
                     .arg(rs.integer(0, QStringLiteral("n")))
                     .arg(near.text(0, QStringLiteral("r"))));
        }
    }

    void finalFigures()
    {
        SqliteDb db;
        QString error;
        if (!OpenForCheck(db, &error))
            return;
        SqlResult rs;
        db.select(QStringLiteral("select (select count(*) from fdn.JILU) as u, (select count(*) from fdn.AddfeiJILU "
                                 "where jitype in (0,2)) as p"),
                  {}, &rs);
        f.usageRecords = rs.integer(0, QStringLiteral("u"));
        f.paymentRecords = rs.integer(0, QStringLiteral("p"));
        // The member cards and their money, where the program keeps them;
        // the money paid in for them, by the records.
        SqlResult memberCards;
        if (!selectCards(QStringLiteral("select CAHO as c, yufei as m from FEICA where catype>0"), {}, &memberCards,
                         &error))
            return;
        QSet<QString> memberSet;
        f.memberBalance = 0;
        for (int i = 0; i < memberCards.rowCount(); ++i) {
            memberSet.insert(memberCards.text(i, QStringLiteral("c")));
            f.memberBalance += memberCards.number(i, QStringLiteral("m"));
        }
        rs = {};
        db.select(QStringLiteral("select caho as c, total(xiji+yaofei) as inflow from fdn.AddfeiJILU where jitype in "
                                 "(1,2,5) group by caho"),
                  {}, &rs);
        double inflow = 0;
        for (int i = 0; i < rs.rowCount(); ++i)
            if (memberSet.contains(rs.text(i, QStringLiteral("c"))))
                inflow += rs.number(i, QStringLiteral("inflow"));
        rs = {};
        db.select(QStringLiteral("select total(xiji) as used from fdn.JILU where catype>0"), {}, &rs);
        f.memberLedger = RoundCents(inflow - rs.number(0, QStringLiteral("used")));
        f.temporaryCards = int(temporary.size());
        rs = {};
        db.select(QStringLiteral("select total(cinputsu) as n from fdn.ListSainbin"), {}, &rs);
        f.goodsSold = qint64(rs.number(0, QStringLiteral("n")));
        QFile faults(home.filePath(QStringLiteral("faults.txt")));
        if (faults.open(QIODevice::ReadOnly))
            f.faultsInjected = int(faults.readAll().count('\n'));
    }

    qint64 servicePid() const { return service ? service->processId() : 0; }

    // Many PCs do something at each turn, as in a busy café.
    void busySoak(int ms, QStringList &unusedTemporary)
    {
        const qint64 day = std::max<qint64>(1, ms / std::max(1, o.soakDays));
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && service->state() == QProcess::Running) {
            for (int i = 0; i < o.actsPerTurn; ++i)
                act(unusedTemporary);
            deskAct();
            pump(uniform(20, 90));
            const qint64 rss = rssKb(servicePid());
            f.rssPeakKb = std::max(f.rssPeakKb, rss);
            // The desk's log-in checks its operator's password with a
            // memory-hard hash (64 MiB while it runs, freed after it), so
            // the memory of a day is read while no desk is connected: what
            // the program keeps, not what one log-in borrows for a moment.
            // Nor while an automatic backup is checking its copy: the check
            // maps the copy's file for as long as it reads it.
            if (!companion && t.elapsed() >= day * (f.rssByDayKb.size() + 1)) {
                const CrashFigures::Memory now = memoryOf(servicePid());
                if (!checkingABackup(now)) {
                    f.rssByDayKb << now.rssKb;
                    if (f.rssByDayKb.size() == 1)
                        f.memoryWarm = now;
                }
            }
        }
        QElapsedTimer last;
        last.start();
        while (companion && last.elapsed() < 30000)
            pump(20);
        while (checkingABackup(memoryOf(servicePid())) && last.elapsed() < 90000)
            pump(200);
        if (f.rssByDayKb.size() < o.soakDays && !companion) {
            f.rssByDayKb << rssKb(servicePid());
            if (f.rssByDayKb.size() == 1)
                f.memoryWarm = memoryOf(servicePid());
        }
    }

    void soakFigures()
    {
        SqliteDb db;
        QString error;
        if (!OpenForCheck(db, &error))
            return;
        SqlResult rs;
        db.select(QStringLiteral("select substr(timedu,1,10) as day, count(*) as n from fdn.JILU group by day "
                                 "order by day"),
                  {}, &rs);
        for (int i = 0; i < rs.rowCount(); ++i)
            f.usageRecordsPerDay.append({rs.text(i, QStringLiteral("day")), rs.integer(i, QStringLiteral("n"))});
        rs = {};
        db.select(QStringLiteral("select max(timedu) as t from fdn.JILU"), {}, &rs);
        f.lastRecordAt = rs.text(0, QStringLiteral("t"));
    }

    // One long run without kills; the memory is read once the PCs are in
    // and again before the last check-outs.
    CrashFigures soak()
    {
        round = 1;
        if (o.fakeTimeLibrary.isEmpty())
            o.fakeTimeLibrary = FakeTimeLibrary();
        if (o.fakeTimeLibrary.isEmpty()) {
            fail(QStringLiteral("libfaketime is not installed"));
            return f;
        }
        QString error;
        if (!issueTemporaryCards(&error)) {
            fail(error);
            return f;
        }
        QStringList unused = unusedTemporaryCards();
        if (startService() && startSim() && startCounter()) {
            pump(3000);
            f.memoryLaunch = memoryOf(servicePid());
            // The café opens once every PC holds its connection and has
            // greeted the program (a hello a second): the memory then,
            // which serves them, is where the soak starts. What grows from
            // there is what days of customers add.
            QElapsedTimer connecting;
            connecting.start();
            while (service->state() == QProcess::Running
                   && (f.pcsConnected = connectionsOn(servicePid(), port)) < o.pcs && connecting.elapsed() < 60000)
                pump(200);
            if (f.pcsConnected < o.pcs)
                fail(QStringLiteral("only %1 of the %2 PCs connected within 60 s").arg(f.pcsConnected).arg(o.pcs));
            pump(3000);
            f.memoryStart = memoryOf(servicePid());
            f.rssStartKb = f.memoryStart.rssKb;
            f.rssPeakKb = std::max(f.memoryLaunch.rssKb, f.rssStartKb);
            const qint64 cpuAtStart = cpuMs(servicePid());
            busySoak(o.soakSeconds * 1000, unused);
            f.memoryEnd = memoryOf(servicePid());
            f.rssEndKb = f.memoryEnd.rssKb;
            f.soakCpuMs = cpuMs(servicePid()) - cpuAtStart;
            if (service->state() != QProcess::Running)
                fail(QStringLiteral("ltservice stopped during the soak (exit %1): %2")
                         .arg(service->exitCode())
                         .arg(QString::fromUtf8(service->readAllStandardError()).right(600)));
            if (o.desk)
                finishDesk();
            checkOutEveryone(false);
            service->terminate();
            if (!service->waitForFinished(30000) || service->exitStatus() != QProcess::NormalExit
                || service->exitCode() != 0)
                fail(QStringLiteral("ltservice did not stop cleanly on SIGTERM"));
            verify();
        }
        stopSim();
        finalFigures();
        soakFigures();
        return f;
    }

    CrashFigures run()
    {
        if (o.soakSeconds > 0)
            return soak();
        for (round = 1; round <= o.kills; ++round) {
            QString error;
            if (!issueTemporaryCards(&error)) {
                fail(error);
                break;
            }
            QStringList unused = unusedTemporaryCards();
            if (!startService() || !startSim() || !startCounter())
                break;
            busy(uniform(o.minUpMs, o.maxUpMs), unused);
            killService();
            pump(30);
            verify();
            log(QStringLiteral("round %1: killed; %2 failures so far").arg(round).arg(f.failures.size()));
            if (progress.every > 0 && progress.report && round % progress.every == 0) {
                finalFigures();
                progress.report(f);
            }
        }
        // Once more, to the end: the PCs come back, every customer checks
        // out, the program stops cleanly and the data holds.
        QString error;
        if (f.failures.isEmpty() && o.hostile > 0 && !issueTemporaryCards(&error))
            fail(error);
        QStringList unused = o.hostile > 0 ? unusedTemporaryCards() : QStringList();
        if (f.failures.isEmpty() && startService() && startSim() && startCounter()) {
            pump(1500);
            if (o.hostile > 0) {
                busy(o.minUpMs, unused);  // some PCs billing before it starts
                attack(unused);
            }
            finishDesk();
            checkOutEveryone(o.hostile > 0);
            service->terminate();
            if (!service->waitForFinished(15000) || service->exitStatus() != QProcess::NormalExit
                || service->exitCode() != 0)
                fail(QStringLiteral("ltservice did not stop cleanly on SIGTERM"));
            stoppedCleanly = true;
            verify();
        }
        stopSim();
        finalFigures();
        return f;
    }
};

CrashRunner::CrashRunner(CrashOptions options) : d(new Impl(std::move(options))) {}

CrashRunner::~CrashRunner()
{
    if (d->service && d->service->state() != QProcess::NotRunning) {
        d->service->kill();
        d->service->waitForFinished(5000);
    }
    d->stopSim();
    delete d;
}

bool CrashRunner::prepare(QString *error) { return d->prepare(error); }

CrashFigures CrashRunner::run() { return d->run(); }

void CrashRunner::setProgress(CrashProgress progress) { d->progress = std::move(progress); }

QString CrashRunner::home() const { return d->home.path(); }

QStringList CrashFigureLines(const CrashFigures &f)
{
    std::vector<qint64> ms = f.startMs;
    std::sort(ms.begin(), ms.end());
    auto pct = [&ms](double p) { return ms.empty() ? 0 : ms[size_t(p * double(ms.size() - 1))]; };
    QStringList lines = {
        QStringLiteral("kills                    %1").arg(f.kills),
        QStringLiteral("starts                   %1 (start to open port: p50 %2 ms, p90 %3 ms, max %4 ms)")
            .arg(f.starts)
            .arg(pct(0.5))
            .arg(pct(0.9))
            .arg(ms.empty() ? 0 : ms.back()),
        QStringLiteral("checks passed            %1").arg(f.checksPassed),
        QStringLiteral("log-ins sent / accepted  %1 / %2").arg(f.loginsSent).arg(f.loginsAccepted),
        QStringLiteral("check-outs sent          %1 (session ends the PCs were told of: %2)")
            .arg(f.checkoutsSent)
            .arg(f.sessionEndsAcknowledged),
        QStringLiteral("overnight requests       %1").arg(f.overnightSent),
        QStringLiteral("sessions left owing      %1 (money ran out; the cashier settles them)").arg(f.sessionsOwing),
        QStringLiteral("usage / payment records  %1 / %2").arg(f.usageRecords).arg(f.paymentRecords),
        QStringLiteral("temporary cards          %1 (lost %2, doubled %3)")
            .arg(f.temporaryCards)
            .arg(f.temporaryCardsLost)
            .arg(f.temporaryCardsDoubled),
        QStringLiteral("member balances          %1 yuan, by the records %2 yuan")
            .arg(MoneyText2(f.memberBalance), MoneyText2(f.memberLedger)),
        QStringLiteral("disk faults injected     %1").arg(f.faultsInjected),
    };
    const auto desk = [](const char *what, const CrashFigures::Desk &d) {
        return QStringLiteral("%1 %2 sent, %3 done, %4 refused, %5 cut short (%6 of them there)")
            .arg(QString::fromLatin1(what).leftJustified(24))
            .arg(d.sent)
            .arg(d.done)
            .arg(d.refused)
            .arg(d.cutShort)
            .arg(d.cutShortThere);
    };
    lines << desk("desk top-ups", f.topUps) << desk("desk openings", f.openings) << desk("desk checkouts", f.closings)
          << desk("desk card moves", f.moves) << desk("counter sales", f.sales)
          << QStringLiteral("desk answers             %1, in %2 ms on average, the longest in %3 ms (ltcompanion's "
                            "start included)")
                 .arg(f.deskAnswers)
                 .arg(f.deskAnswers > 0 ? f.deskAnswerTotalMs / f.deskAnswers : 0)
                 .arg(f.deskAnswerMaxMs)
          << QStringLiteral("goods sold                %1 units of %2 articles; desk without answer %3")
                 .arg(f.goodsSold)
                 .arg(f.goodsArticles)
                 .arg(f.desksWithoutAnswer);
    if (f.dataServer)
        lines << QStringLiteral("card operations left     %1 in the journal after the kills: %2 committed on the data "
                                "server, %3 cut off before its commit (the next start applied them)")
                     .arg(f.cardOpsUnsettled)
                     .arg(f.cardOpsUnsettledApplied)
                     .arg(f.cardOpsUnsettled - f.cardOpsUnsettledApplied);
    lines << QStringLiteral("broken invariants        %1").arg(f.failures.size());
    if (!f.usageRecordsPerDay.isEmpty() || f.rssStartKb > 0) {
        const auto percent = [](qint64 from, qint64 to) {
            return QString::number(from > 0 ? 100.0 * double(to - from) / double(from) : 0.0, 'f', 1);
        };
        if (f.portsAttacked == 0)
            lines << QStringLiteral("program memory (RSS)     start %1 KiB (%2 PCs connected), peak %3 KiB, end %4 KiB "
                                    "(growth %5%)")
                         .arg(f.rssStartKb)
                         .arg(f.pcsConnected)
                         .arg(f.rssPeakKb)
                         .arg(f.rssEndKb)
                         .arg(percent(f.rssStartKb, f.rssEndKb));
        if (f.memoryLaunch.rssKb > 0)
            lines << QStringLiteral("memory at launch         %1 KiB, 3 s after the start while the PCs connect (growth "
                                    "from there to the end %2%)")
                         .arg(f.memoryLaunch.rssKb)
                         .arg(percent(f.memoryLaunch.rssKb, f.rssEndKb));
        if (!f.rssByDayKb.isEmpty()) {
            QStringList days;
            for (qint64 kb : f.rssByDayKb)
                days << QString::number(kb);
            lines << QStringLiteral("memory at each day's end %1 KiB").arg(days.join(QStringLiteral(", ")));
            if (f.rssByDayKb.size() > 1)
                lines << QStringLiteral("memory growth after day 1 %1%")
                             .arg(percent(f.rssByDayKb.first(), f.rssByDayKb.last()));
        }
        const auto memory = [](const char *when, const CrashFigures::Memory &m) {
            return QStringLiteral("memory %1 RSS %2 KiB = heap and data %3 KiB + program and library pages %4 KiB")
                .arg(QString::fromLatin1(when).leftJustified(17))
                .arg(m.rssKb)
                .arg(m.anonKb)
                .arg(m.fileKb);
        };
        const auto grown = [&percent](const CrashFigures::Memory &from, const CrashFigures::Memory &to) {
            return QStringLiteral("%1% (heap and data %2 KiB, pages %3 KiB)")
                .arg(percent(from.rssKb, to.rssKb))
                .arg(to.anonKb - from.anonKb, 0, 10, QLatin1Char('+'))
                .arg(to.fileKb - from.fileKb);
        };
        // The mappings whose resident size changed most, largest first.
        const auto grownMappings = [](const CrashFigures::Memory &from, const CrashFigures::Memory &to) {
            QList<std::pair<qint64, QString>> changes;
            QSet<QString> names;
            for (auto it = from.byMappingKb.cbegin(); it != from.byMappingKb.cend(); ++it)
                names << it.key();
            for (auto it = to.byMappingKb.cbegin(); it != to.byMappingKb.cend(); ++it)
                names << it.key();
            for (const QString &name : names) {
                const qint64 d = to.byMappingKb.value(name) - from.byMappingKb.value(name);
                if (d != 0)
                    changes << std::pair{d, name};
            }
            std::sort(changes.begin(), changes.end(),
                      [](const auto &a, const auto &b) { return std::abs(a.first) > std::abs(b.first); });
            QStringList parts;
            for (qsizetype i = 0; i < changes.size() && i < 5; ++i)
                parts << QStringLiteral("%1 %2 KiB").arg(QFileInfo(changes[i].second).fileName().isEmpty()
                                                             ? changes[i].second
                                                             : QFileInfo(changes[i].second).fileName())
                             .arg(changes[i].first, 0, 10, QLatin1Char('+'));
            return parts.isEmpty() ? QStringLiteral("(unknown)") : parts.join(QStringLiteral(", "));
        };
        if (f.memoryLaunch.rssKb > 0 && f.memoryStart.rssKb > 0 && f.memoryWarm.rssKb > 0 && f.memoryEnd.rssKb > 0) {
            lines << memory("at launch", f.memoryLaunch) << memory("at the start", f.memoryStart)
                  << memory("after day 1", f.memoryWarm) << memory("at the end", f.memoryEnd)
                  << QStringLiteral("growth as the PCs connect %1").arg(grown(f.memoryLaunch, f.memoryStart))
                  << QStringLiteral("growth in day 1           %1").arg(grown(f.memoryStart, f.memoryWarm))
                  << QStringLiteral("growth after day 1        %1").arg(grown(f.memoryWarm, f.memoryEnd))
                  << QStringLiteral("grown most in day 1       %1").arg(grownMappings(f.memoryStart, f.memoryWarm))
                  << QStringLiteral("grown most after day 1    %1").arg(grownMappings(f.memoryWarm, f.memoryEnd))
                  // As measured (heaptrack, and sqlite3_memory_used() read
                  // from the running program); each fills once and then
                  // keeps its size.
                  << QStringLiteral("warm-up fills             as the PCs connect, per PC its machine row (about "
                                    "2.1 KiB) and receive buffer (1.2 KiB), and the code pages of the paths first "
                                    "run (about 1.6 MiB, the text codec's among them); then the SQLite page caches, "
                                    "up to their fixed 512 KiB per file");
        }
        if (f.clockLagMinMs >= 0)
            lines << QStringLiteral("program clock            %1 to %2 s behind the runner's reading of it when it "
                                    "announced a log-in (cut to the second)%3")
                         .arg(double(f.clockLagMinMs) / 1000.0, 0, 'f', 1)
                         .arg(double(f.clockLagMaxMs) / 1000.0, 0, 'f', 1)
                         .arg(f.counterClockLagMs < 0 ? QString()
                                                      : QStringLiteral("; the goods counter's %1 s behind")
                                                            .arg(double(f.counterClockLagMs) / 1000.0, 0, 'f', 1));
        if (f.soakCpuMs > 0)
            lines << QStringLiteral("program CPU time         %1 s from the start to the end (user and system)")
                         .arg(double(f.soakCpuMs) / 1000.0, 0, 'f', 1);
        for (const auto &[day, n] : f.usageRecordsPerDay)
            lines << QStringLiteral("usage records on %1  %2").arg(day).arg(n);
        if (!f.lastRecordAt.isEmpty())
            lines << QStringLiteral("last usage record at     %1").arg(f.lastRecordAt);
    }
    if (f.portsAttacked > 0)
        lines << QStringLiteral("hostile network          %1 ports, %2 connections, %3 KiB sent; honest sessions %4, "
                                "honest connections closed %5")
                     .arg(f.portsAttacked)
                     .arg(f.hostileConnections)
                     .arg(f.hostileBytes / 1024)
                     .arg(f.honestSessions)
                     .arg(f.honestDrops)
              << QStringLiteral("desk under the network   %1 operations answered, the longest in %2 ms")
                     .arg(f.deskUnderAttack)
                     .arg(f.deskUnderAttackMaxMs)
              << QStringLiteral("program memory (RSS)     start %1 KiB, peak %2 KiB, end %3 KiB")
                     .arg(f.rssStartKb)
                     .arg(f.rssPeakKb)
                     .arg(f.rssEndKb);
    return lines;
}
