#include "crashrunner.h"

#include "check/datacheck.h"
#include "clientlink/wirerecords.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "shifts/login.h"
#include "storage/datamodules.h"
#include "storage/records.h"
#include "storage/sqlitedb.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

#include <unistd.h>

#include "../support/faketime.h"
#include "../support/loopback.h"

namespace {

constexpr double kTemporaryMoney = 10;
const QString kMemberPassword = QStringLiteral("pw");
const QString kTemporaryPassword = QStringLiteral("1234");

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

// The TCP ports a process listens on and the UDP ports it has bound, read
// from its open sockets: every port it opens, whatever the version.
void openPorts(qint64 pid, QList<quint16> *tcp, QList<quint16> *udp)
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
    int round = 0;
    bool attacking = false;

    explicit Impl(CrashOptions options) : o(std::move(options)), rng(o.seed) {}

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
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    QString pcName(int i) const { return QStringLiteral("A-%1").arg(i + 1, 2, 10, QLatin1Char('0')); }

    bool prepare(QString *error)
    {
        if (!home.isValid()) {
            *error = QStringLiteral("no temporary folder");
            return false;
        }
        ProgramFolder::set(home.path());
        port = freeTcpPort();
        {
            Settings s;
            s.setString(QStringLiteral("tcpcom"), QStringLiteral("tcpcom"), QString::number(port));
            s.setString(QStringLiteral("net"), QStringLiteral("beaconaddr"), QStringLiteral("127.0.0.1"));
            s.setString(QStringLiteral("net"), QStringLiteral("wakeaddr"), QStringLiteral("127.0.0.1"));
            for (const char *name : {"beacon", "companion", "files", "proclist", "screen", "forcedrestart"})
                s.setInteger(QStringLiteral("ports"), QString::fromLatin1(name), freeTcpPort());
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
        data.close();
        for (int i = 0; i < o.pcs; ++i)
            pcs[pcName(i)] = PcModel{};
        return issueTemporaryCards(error);
    }

    // The desk issues temporary cards while the program is down (as a
    // second desk would): always enough unused ones for every PC.
    bool issueTemporaryCards(QString *error)
    {
        ManualClock clock(preparedAt());
        DataModules data(clock);
        if (!data.open(error))
            return false;
        SqlResult rs;
        data.db().select(QStringLiteral("select count(*) as n from FEICA where catype=0"), {}, &rs);
        for (qint64 n = rs.integer(0, QStringLiteral("n")); n < qint64(o.pcs) * o.temporaryPerPc; ++n) {
            const QString card = QStringLiteral("T%1").arg(nextTemporary++, 5, 10, QLatin1Char('0'));
            Tfeica3 c;
            c.CAHO = card;
            c.MIMA = kTemporaryPassword;
            c.catype = 0;
            c.yufei = kTemporaryMoney;
            c.cfeiName = QStringLiteral("临时卡");
            if (!data.cards().AddADOchin(c)) {
                *error = QStringLiteral("cannot issue temporary card %1").arg(card);
                return false;
            }
            temporary.insert(card, kTemporaryMoney);
        }
        data.close();
        return true;
    }

    QProcessEnvironment serviceEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LT_VOICE_SINK"), QStringLiteral("null"));
        if (!o.fakeTime.isEmpty()) {
            // Days pass in minutes on the wall clock, while timers keep real
            // time: each billing turn sees the minutes of café life that
            // passed since the last one, as after a busy moment.
            env.insert(QStringLiteral("LD_PRELOAD"), o.fakeTimeLibrary);
            env.insert(QStringLiteral("FAKETIME"), o.fakeTime);
            env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        }
        if (o.diskFull > 0 || o.ioError > 0) {
            env.insert(QStringLiteral("LD_PRELOAD"), o.binDir + QStringLiteral("/liblt_faultvfs.so"));
            env.insert(QStringLiteral("LT_FAULT_VFS"), QStringLiteral("full=%1,ioerr=%2,seed=%3")
                                                          .arg(o.diskFull)
                                                          .arg(o.ioError)
                                                          .arg(o.seed * 1000 + quint32(round)));
            env.insert(QStringLiteral("LT_FAULT_VFS_REPORT"), home.filePath(QStringLiteral("faults.txt")));
            // A sanitizer build wants its runtime first; the preloaded file
            // system is plain C and needs none.
            const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
            env.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + QStringLiteral("verify_asan_link_order=0"));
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
            service->setProcessEnvironment(serviceEnvironment());
            service->setProcessChannelMode(QProcess::SeparateChannels);
            QElapsedTimer t;
            t.start();
            service->start(o.binDir + QStringLiteral("/ltservice"),
                           {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
            if (!service->waitForStarted(5000)) {
                fail(QStringLiteral("ltservice does not start: %1").arg(service->errorString()));
                return false;
            }
            ++f.starts;
            while (t.elapsed() < o.startTimeoutMs && service->state() == QProcess::Running && !portOpen(port))
                pump(20);
            if (service->state() == QProcess::Running && portOpen(port)) {
                f.startMs.push_back(t.elapsed());
                return true;
            }
            const QString err = QString::fromUtf8(service->readAllStandardError()).right(600);
            if (service->state() == QProcess::Running) {
                service->kill();
                service->waitForFinished(5000);
                fail(QStringLiteral("the client port did not open within %1 ms: %2").arg(o.startTimeoutMs).arg(err));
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
        service->waitForFinished(10000);
        ++f.kills;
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
        if (code == 126 || code == 132 || code == 123) {
            const QString card = field(line, QStringLiteral("caho"));
            const QString statime = field(line, QStringLiteral("statime"));
            if (code == 126 && pc.loginPending)
                ++f.loginsAccepted;
            pc.loginPending = false;
            if (!card.isEmpty() && card != QLatin1String("-")) {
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

    // One random thing a customer does at a PC.
    void act(QStringList &unusedTemporary)
    {
        const QString mi = pcName(uniform(0, o.pcs - 1));
        PcModel &pc = pcs[mi];
        if (pc.card.isEmpty()) {
            if (pc.loginPending)
                return;
            // A usage record names its session by PC, card and start second
            // only, so two sessions of one card started on one PC within the
            // same second look like one session settled twice. Customers are
            // slower than that; the test waits for the next second too.
            if (DateTimeText(QDateTime::currentDateTime()) <= pc.lastStart)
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
            ++f.loginsSent;
            return;
        }
        const int roll = uniform(0, 9);
        if (roll < 6) {
            simDo(QStringLiteral("checkout %1").arg(mi));
            ++f.checkoutsSent;
        } else if (roll == 6) {
            simDo(QStringLiteral("overnight %1").arg(mi));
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
            // Well-formed records of any code with random text.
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
        SqliteDb db;
        QString error;
        if (!OpenForCheck(db, &error))
            return {};
        SqlResult rs;
        db.select(QStringLiteral("select CAHO from main.FEICA where catype=0 order by CAHO"), {}, &rs);
        QStringList cards;
        for (int i = 0; i < rs.rowCount(); ++i)
            cards << rs.text(i, QStringLiteral("CAHO"));
        return cards;
    }

    void busy(int ms, QStringList &unusedTemporary)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && service->state() == QProcess::Running) {
            act(unusedTemporary);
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
        verifyTemporaryCards(db);
        verifyEndsSeen(db);
    }

    // A temporary card's money is on the card, in its running session, or
    // in the usage record of its ended session: in exactly one place, and
    // all of it.
    void verifyTemporaryCards(SqliteDb &db)
    {
        SqlResult cards, sessions, ends;
        db.select(QStringLiteral("select CAHO as c, yufei as m from main.FEICA where catype=0"), {}, &cards);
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
                                 "where jitype in (0,2)) as p, (select total(yufei) from main.FEICA where catype>0) "
                                 "as b"),
                  {}, &rs);
        f.usageRecords = rs.integer(0, QStringLiteral("u"));
        f.paymentRecords = rs.integer(0, QStringLiteral("p"));
        f.memberBalance = rs.number(0, QStringLiteral("b"));
        rs = {};
        db.select(QStringLiteral("select total(xiji+yaofei) as inflow from fdn.AddfeiJILU where jitype in (1,2,5) and "
                                 "caho in (select CAHO from main.FEICA where catype>0)"),
                  {}, &rs);
        const double inflow = rs.number(0, QStringLiteral("inflow"));
        rs = {};
        db.select(QStringLiteral("select total(xiji) as used from fdn.JILU where catype>0"), {}, &rs);
        f.memberLedger = RoundCents(inflow - rs.number(0, QStringLiteral("used")));
        f.temporaryCards = int(temporary.size());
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
            pump(uniform(20, 90));
            const qint64 rss = rssKb(servicePid());
            f.rssPeakKb = std::max(f.rssPeakKb, rss);
            if (t.elapsed() >= day * (f.rssByDayKb.size() + 1))
                f.rssByDayKb << rss;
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
        if (startService() && startSim()) {
            pump(3000);
            f.rssStartKb = f.rssPeakKb = rssKb(servicePid());
            busySoak(o.soakSeconds * 1000, unused);
            f.rssEndKb = rssKb(servicePid());
            if (service->state() != QProcess::Running)
                fail(QStringLiteral("ltservice stopped during the soak (exit %1): %2")
                         .arg(service->exitCode())
                         .arg(QString::fromUtf8(service->readAllStandardError()).right(600)));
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
            if (!startService() || !startSim())
                break;
            busy(uniform(o.minUpMs, o.maxUpMs), unused);
            killService();
            pump(30);
            verify();
            log(QStringLiteral("round %1: killed; %2 failures so far").arg(round).arg(f.failures.size()));
        }
        // Once more, to the end: the PCs come back, every customer checks
        // out, the program stops cleanly and the data holds.
        QString error;
        if (f.failures.isEmpty() && o.hostile > 0 && !issueTemporaryCards(&error))
            fail(error);
        QStringList unused = o.hostile > 0 ? unusedTemporaryCards() : QStringList();
        if (f.failures.isEmpty() && startService() && startSim()) {
            pump(1500);
            if (o.hostile > 0) {
                busy(o.minUpMs, unused);  // some PCs billing before it starts
                attack(unused);
            }
            checkOutEveryone(o.hostile > 0);
            service->terminate();
            if (!service->waitForFinished(15000) || service->exitStatus() != QProcess::NormalExit
                || service->exitCode() != 0)
                fail(QStringLiteral("ltservice did not stop cleanly on SIGTERM"));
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
        QStringLiteral("broken invariants        %1").arg(f.failures.size()),
    };
    if (!f.usageRecordsPerDay.isEmpty() || f.rssStartKb > 0) {
        const double growth = f.rssStartKb > 0 ? 100.0 * double(f.rssEndKb - f.rssStartKb) / double(f.rssStartKb) : 0;
        if (f.portsAttacked == 0)
            lines << QStringLiteral("program memory (RSS)     start %1 KiB, peak %2 KiB, end %3 KiB (growth %4%)")
                         .arg(f.rssStartKb)
                         .arg(f.rssPeakKb)
                         .arg(f.rssEndKb)
                         .arg(growth, 0, 'f', 1);
        if (!f.rssByDayKb.isEmpty()) {
            QStringList days;
            for (qint64 kb : f.rssByDayKb)
                days << QString::number(kb);
            lines << QStringLiteral("memory at each day's end %1 KiB").arg(days.join(QStringLiteral(", ")));
            if (f.rssByDayKb.size() > 1)
                lines << QStringLiteral("memory growth after day 1 %1% (the first day warms the caches)")
                             .arg(100.0 * double(f.rssByDayKb.last() - f.rssByDayKb.first())
                                      / double(f.rssByDayKb.first()),
                                  0, 'f', 1);
        }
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
              << QStringLiteral("program memory (RSS)     start %1 KiB, peak %2 KiB, end %3 KiB")
                     .arg(f.rssStartKb)
                     .arg(f.rssPeakKb)
                     .arg(f.rssEndKb);
    return lines;
}
