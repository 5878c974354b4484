// The companion console service with a large café: 2,000 PCs in the list.
// Prints the snapshot's build time and size, the server's cost of one push
// to 20 companions, and, while 50 PCs a second log in and 50 log out, the
// delay from each change to its arrival at every companion and the
// server's added CPU.
//
// The companions run in a child process (this program with --watch), so
// their reading costs neither the server's CPU figure nor its event loop;
// both processes stamp times with the same monotonic clock.
//
//   bench_companion [--pcs N] [--companions N] [--seconds S] [--rate N]
#include "billing/machinelist.h"
#include "clientlink/companionserver.h"
#include "clientlink/companionwire.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "service/companionservice.h"
#include "service/lineservices.h"
#include "service/service.h"
#include "storage/datamodules.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <limits>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs the service in a temporary program folder and measures how fast a session change reaches
// connected companions and what that costs. main puts the same load on it twice, first alone and
// then with a child copy of this program holding the connections, and reports the CPU difference.
// The child sends back pairs of machine and arrival time, which main matches with its own times
// for when the change was asked for and stored. Service, load timer and measurements share one
// event loop, so waiting is mostly done by processing events instead of sleeping.
const QString kLinkPassword = QStringLiteral("bench");

// A steady clock does not jump when the wall time is adjusted, so differences between two stamps
// stay meaningful.
qint64 monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Port 0 lets the system choose. The listener closes on return, which releases the port for the
// service to bind.
quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// User plus system time of all threads of this process. The running child is not included, which
// keeps the companions' work out of the server's figure.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The default also applies when the name is the last argument and has no value. A value that is
// not a number gives 0.
int option(const char *name, int def)
{
    const QStringList a = QCoreApplication::arguments();
    const qsizetype i = a.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < a.size() ? a[i + 1].toInt() : def;
}

// Picks the nearest element of a sorted copy. With 100 values and p = 0.99 the index is int(0.99 *
// 99 + 0.5) = 98, the 99th smallest; p = 1.0 gives the maximum. No values give 0.
double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// The first three fields are the averages over 1, 5 and 15 minutes. Where the file cannot be
// opened, the result is "?".
QString loadAverage()
{
    QFile f(QStringLiteral("/proc/loadavg"));
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Keeps the event loop turning while it waits; a plain sleep would stop the service, which sends
// its pushes from this same thread.
void wait(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// ------------------------------------------------------------ the companions

struct Watcher {
    QTcpSocket socket;
    // Kept per connection, because a reply can arrive split over several reads.
    CompanionWire::ReplyReader reader;
    // Set on the first accepted password, so a repeated answer is not counted twice.
    bool ready = false;
};

// Child process: `companions` connections that give the password (so they
// receive pushes) and stamp every push's arrival. "ready" when all are in;
// on "stop" (stdin) prints one "mi<TAB>ns" line per arrival.
int watch(quint16 port, int companions)
{
    // Held by pointer so that a Watcher stays at its address when the vector grows; the lambdas
    // below keep raw pointers to them.
    std::vector<std::unique_ptr<Watcher>> watchers;
    std::vector<std::pair<QString, qint64>> arrivals;
    // Room for 1,048,576 arrivals up front, so that the vector does not reallocate in the middle
    // of the measurement.
    arrivals.reserve(1 << 20);
    const QString cipass = KeyedTextCipher(kLinkPassword, QStringLiteral("90417"), 0);
    int ready = 0;
    for (int i = 0; i < companions; ++i) {
        auto w = std::make_unique<Watcher>();
        Watcher *raw = w.get();
        QObject::connect(&w->socket, &QTcpSocket::readyRead, [raw, &arrivals, &ready] {
            raw->reader.feed(raw->socket.readAll());
            // Taken once per read and before decoding, so the parsing time does not count as push
            // delay. Messages that came in one read share the stamp.
            const qint64 now = monotonicNs();
            while (auto item = raw->reader.take()) {
                if (!item->message)
                    continue;
                const QString mili = item->message->header.value(QStringLiteral("mili"));
                if (mili == QLatin1String("3") && !raw->ready) {
                    raw->ready = true;
                    ++ready;
                } else if (mili == QLatin1String("19")) {
                    if (const auto m = CompanionWire::parseStateRecord(item->message->payload))
                        arrivals.emplace_back(m->mi, now);
                }
            }
        });
        w->socket.connectToHost(QHostAddress::LocalHost, port);
        // Leaving here ends the child without a "ready" line; the parent sees it stop and gives
        // up.
        if (!w->socket.waitForConnected(3000))
            return 1;
        // Turns off the collecting of small packets in TCP, which could otherwise delay what this
        // side sends.
        w->socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        CompanionWire::Header a;
        a.set(QStringLiteral("mili"), 2);  // answered with 3: the password was right
        a.set(QStringLiteral("cipass"), cipass);
        w->socket.write(CompanionWire::encodeRequest(a, "x"));
        watchers.push_back(std::move(w));
    }
    QElapsedTimer t;
    t.start();
    // After 10 seconds the child goes on with the connections it has; the printed count then shows
    // how many were accepted.
    while (ready < companions && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::printf("ready %d\n", ready);
    // Standard output is a pipe here and therefore buffered; without the flush the parent would
    // wait in vain for this line.
    std::fflush(stdout);
    bool stop = false;
    QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&in, &QSocketNotifier::activated, [&stop] {
        char buffer[64];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);  // "stop", or the end of the input
        Q_UNUSED(n);
        // Set whatever read returned, so the child also ends when the parent exits and its end of
        // the pipe closes.
        stop = true;
    });
    while (!stop)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    // Printed only after the stop, so that writing the lines does not disturb the arrivals being
    // stamped.
    for (const auto &a : arrivals)
        std::printf("%s\t%lld\n", qPrintable(a.first), static_cast<long long>(a.second));
    std::printf("end\n");
    return 0;
}

// ---------------------------------------------------------------- the load

int g_commits = 0;  // of the database connection, counted by its commit hook

// The result of one runLoad call. The counts, commits and times cover the timed part only, not the
// closing of leftover sessions after it. cpuPercent is relative to one core and can exceed 100
// with several threads.
struct LoadFigures {
    int opened = 0, closed = 0, failures = 0, commits = 0;
    double seconds = 0, cpuPercent = 0;
    // machine -> times (ns) the change was asked for, and stored (announced)
    QHash<QString, std::vector<qint64>> asked;
};

// `rate` ticks a second, each logging one PC in and, once 20 are in, the
// longest-running one out: 2 * rate session changes a second.
LoadFigures runLoad(Service &service, int rate, int seconds, int &next)
{
    MachineList &list = service.machines();
    LoadFigures f;
    std::vector<int> open;
    SilentPrompter quiet;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The caller owns next, so the second run continues with the machine after the last one
        // used instead of starting over; the modulo wraps at the end of the list.
        const int row = next++ % list.count();
        TLlves *s = list.session(row);
        // A machine that already has a session is skipped, but the tick can still log another one
        // out.
        if (!s->fupro) {
            OpeningValues v;
            v.deposit = 10;
            // Stamped before the call, so the delay counted from here includes the operation
            // itself.
            f.asked[s->mi].push_back(monotonicNs());
            if (service.operations().opening().openMachines({s->mi}, v, quiet).opened.isEmpty())
                ++f.failures;
            else
                ++f.opened, open.push_back(row);
        }
        // The rows form a queue with the oldest in front. The 21st log-in triggers the first
        // log-out, and from then on a tick does one of each: 500 ticks without a failure give 500
        // log-ins and 480 log-outs.
        if (open.size() > 20) {
            TLlves *o = list.session(open.front());
            open.erase(open.begin());
            f.asked[o->mi].push_back(monotonicNs());
            if (service.operations().checkout().checkoutMachines({o->mi}, quiet).checkedOut.isEmpty())
                ++f.failures;
            else
                ++f.closed;
        }
    });
    const double cpu0 = cpuSeconds();
    const int commits0 = g_commits;
    QElapsedTimer wall;
    wall.start();
    // Whole milliseconds: a rate of 50 gives 20 ms, a rate of 30 gives 33 ms and so slightly more
    // than 30 ticks a second.
    tick.start(1000 / rate);
    while (wall.elapsed() < qint64(seconds) * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
    // The actual duration, which can run past the requested seconds by the last round of events.
    // The CPU share below divides by it.
    f.seconds = double(wall.nsecsElapsed()) / 1e9;
    f.cpuPercent = (cpuSeconds() - cpu0) / f.seconds * 100;
    f.commits = g_commits - commits0;
    // Everything that is still open ends, so the next run starts alike.
    for (int row : open)
        service.operations().checkout().checkoutMachines({list.session(row)->mi}, quiet);
    return f;
}

// The latest time in `times` not after `t` (-1 when none).
qint64 latestBefore(const std::vector<qint64> &times, qint64 t)
{
    // Looks at all entries, so the order of the times does not matter: of 10, 40 and 70 with t =
    // 50 the answer is 40.
    qint64 best = -1;
    for (qint64 x : times)
        if (x <= t && x > best)
            best = x;
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("LT_VOICE_SINK", "null");
    const int companions = option("--companions", 20);
    // A nonzero port turns this process into the child, before any folder, database or service is
    // set up. The companion count is read first because both roles need it.
    if (const int port = option("--watch", 0))
        return watch(quint16(port), companions);
    const int pcs = option("--pcs", 2000);
    const int seconds = option("--seconds", 10);
    const int rate = option("--rate", 50);
#ifdef NDEBUG
    const char *buildType = "Release";
#else
    const char *buildType = "Debug";
#endif
    // Read before the benchmark adds load of its own.
    const QString loadAtStart = loadAverage();

    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    Settings s;
    s.setString("tcpcom", "tcpcom", QString::number(freePort()));
    // A free port for each service keeps the run from colliding with another instance on the same
    // computer.
    for (const char *name : {"companion", "files", "proclist", "beacon", "screen", "forcedrestart"})
        s.setInteger("ports", name, freePort());
    // Both addresses are the loopback address, so what is sent to them does not leave the
    // computer.
    s.setString("net", "beaconaddr", "127.0.0.1");
    s.setString("net", "wakeaddr", "127.0.0.1");
    s.setString("netse", "cipass", KeyedTextCipher(kLinkPassword, s.secret("cipherkey"), 0));
    const quint16 port = s.port("companion");

    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(error));
        return 1;
    }
    {
        // The PCs are stored before the service starts, as it builds its machine list from these
        // rows. One transaction saves a commit per PC.
        DbTransaction tx(data.db());
        for (int i = 1; i <= pcs; ++i)
            data.main().AddADOTILivecom(QStringLiteral("PC-%1").arg(i, 4, 10, QLatin1Char('0')));
        tx.commit();
    }
    // The comma expression counts and then returns 0; any other value would make SQLite turn the
    // commit into a rollback. Installed after the PCs are stored, so their commit is not counted.
    sqlite3_commit_hook(data.db().handle(), [](void *) { return ++g_commits, 0; }, nullptr);
    Service service(&clock);
    service.useDataModules(data);
    if (!service.start()) {
        std::fprintf(stderr, "start: %s\n", qPrintable(service.errorText()));
        return 1;
    }
    service.operatorSession().set(QStringLiteral("Admin"), CardData::kFullRights);
    MachineList &list = service.machines();
    // Stamped before the companion service (connected later) sends the push.
    bool stamping = false;
    QHash<QString, std::vector<qint64>> stored;
    QObject::connect(&list, &MachineList::sessionChanged, &list, [&](TLlves *t) {
        // The flag restricts the stamps to the run with companions; the baseline run and the later
        // push measurement leave no entries.
        if (stamping && t)
            stored[t->mi].push_back(monotonicNs());
    }, Qt::DirectConnection);
    service.startNetwork();
    CompanionService *cs = service.lineServices()->companionService();
    if (!cs) {
        std::fprintf(stderr, "the companion port did not open\n");
        return 1;
    }
    std::printf("machines in the list: %d (%s build)\n", list.count(), buildType);

    // --- the snapshot (13)
    QElapsedTimer t;
    const int builds = 20;
    QByteArray payload, wire;
    t.start();
    // Building the same snapshot 20 times averages out short disturbances. The last payload is
    // then compressed once below.
    for (int i = 0; i < builds; ++i)
        payload = cs->snapshotPayload();
    const double buildMs = double(t.nsecsElapsed()) / 1e6 / builds;
    CompanionWire::Header h;
    h.set(QStringLiteral("mili"), 13);
    t.restart();
    wire = CompanionWire::encodeReply(h, payload);
    const double compressMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("snapshot (13): build %.2f ms, payload %lld bytes, compressed reply %lld bytes (compression %.2f ms)\n",
                buildMs, qlonglong(payload.size()), qlonglong(wire.size()), compressMs);

    // --- the load without any companion: what the operations cost alone
    int next = 0;
    // The baseline: its CPU share is later subtracted from that of the run with companions.
    const LoadFigures alone = runLoad(service, rate, seconds, next);

    // --- the companions, in their own process
    QProcess child;
    // Error messages of the child appear directly on this program's error output, while its
    // standard output stays readable here.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {"--watch", QString::number(port), "--companions", QString::number(companions)});
    // The server answers the companions from this loop: keep it running.
    QElapsedTimer started;
    started.start();
    // Ends with the first full line, the child's exit or 20 seconds, which is longer than the 10
    // seconds the child itself waits for its passwords to be accepted.
    while (child.state() != QProcess::NotRunning && !child.canReadLine() && started.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!child.canReadLine()) {
        std::fprintf(stderr, "the companions did not start\n");
        return 1;
    }
    const QByteArray readyLine = child.readLine().trimmed();
    wait(200);
    const int connected = cs->server()->connectionCount();


    // --- the same load with the companions watching
    stamping = true;
    // Stamping stays on while runLoad closes the leftover sessions, so more changes can be stored
    // than the run counts as opened and closed.
    const LoadFigures watched = runLoad(service, rate, seconds, next);
    stamping = false;
    // Gives the last pushes of the load time to arrive before microStart draws the line between
    // them and the measurement below.
    wait(1000);
    // --- the server's cost of one push to every companion
    const qint64 microStart = monotonicNs();
    const int pushes = 1000;
    const double cpu0 = cpuSeconds();
    t.restart();
    // Announces sessions that have not changed, so the time is that of the notification and its
    // pushes without any billing or database work.
    for (int i = 0; i < pushes; ++i)
        list.announceSessionChange(list.session(i % list.count()));
    const double pushUs = double(t.nsecsElapsed()) / 1e3 / pushes;
    const double pushCpuUs = (cpuSeconds() - cpu0) * 1e6 / pushes;
    // Lets the remaining pushes go out before the child is told to stop.
    wait(1500);
    child.write("stop\n");
    child.closeWriteChannel();
    QByteArray out;
    QElapsedTimer collect;
    collect.start();
    // The child's list comes in pieces. Reading stops at the closing "end" line, after about 30
    // seconds, or when the child has exited and nothing more arrives.
    while (!out.endsWith("end\n") && collect.elapsed() < 30000) {
        if (child.waitForReadyRead(1000))
            out += child.readAll();
        else if (child.state() == QProcess::NotRunning)
            break;
    }
    out += child.readAll();
    child.waitForFinished(5000);

    // Each arrival against the change it shows: the latest asked for (and
    // stored) before it arrived.
    std::vector<double> fromAsked, fromStored;
    qint64 arrivals = 0;
    // The first change asked for in the watched run. If there was none, the maximum remains and
    // all arrivals are skipped.
    const qint64 loadStart = [&] {
        qint64 first = std::numeric_limits<qint64>::max();
        for (const auto &v : watched.asked)
            for (qint64 x : v)
                first = std::min(first, x);
        return first;
    }();
    for (const QByteArray &line : out.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        // Skips the "end" line and the empty piece after the last line break, neither of which has
        // a tab.
        if (tab <= 0)
            continue;
        const QString mi = QString::fromUtf8(line.left(tab));
        const qint64 at = line.mid(tab + 1).toLongLong();
        if (at < loadStart || at >= microStart)
            continue;  // a push of the cost measurement
        ++arrivals;
        // The same machine can log in and out more than once, so an arrival belongs to the latest
        // change before it: asked for at 100 ms and 400 ms, an arrival at 430 ms counts as 30 ms.
        const qint64 asked = latestBefore(watched.asked.value(mi), at);
        const qint64 when = latestBefore(stored.value(mi), at);
        // A result of -1 means no earlier change is known; such an arrival adds no delay value but
        // is still counted as received.
        if (asked >= 0)
            fromAsked.push_back(double(at - asked) / 1e6);
        if (when >= 0)
            fromStored.push_back(double(at - when) / 1e6);
    }
    const int changes = watched.opened + watched.closed;
    const double changesPerSecond = double(changes) / watched.seconds;
    qint64 storedCount = 0;
    for (const auto &v : stored)
        storedCount += qint64(v.size());

    std::printf("\n== companion pushes under load ==\n");
    std::printf("build: %s; machine load average at start %s, at end %s (2 cores, shared)\n", buildType,
                qPrintable(loadAtStart), qPrintable(loadAverage()));
    std::printf("PCs: %d; companions connected: %d (%s)\n", list.count(), connected, readyLine.constData());
    std::printf("session changes asked: %d log-ins + %d log-outs a second for %d s\n", rate, rate, seconds);
    std::printf("changes/s achieved: %.1f with companions (%d in, %d out, %d failed); %.1f without\n",
                changesPerSecond, watched.opened, watched.closed, watched.failures,
                double(alone.opened + alone.closed) / alone.seconds);
    // Without a single change the division is skipped and 0 is printed.
    std::printf("database commits per session change: %.2f (each one synchronous on disk)\n",
                changes ? double(watched.commits) / changes : 0.0);
    // Every stored change should reach each companion once, so 1,000 stored changes and 20
    // companions make 20,000 expected arrivals.
    std::printf("pushes received: %lld of %lld (%lld stored changes x %d companions)\n", qlonglong(arrivals),
                qlonglong(storedCount * companions), qlonglong(storedCount), companions);
    std::printf("push delay, change stored -> companion:   p50 %.2f ms  p99 %.2f ms  max %.2f ms  (target p99 < 50 ms)\n",
                percentile(fromStored, 0.5), percentile(fromStored, 0.99), percentile(fromStored, 1.0));
    std::printf("push delay, change asked -> companion:    p50 %.2f ms  p99 %.2f ms  max %.2f ms  (includes the operation)\n",
                percentile(fromAsked, 0.5), percentile(fromAsked, 0.99), percentile(fromAsked, 1.0));
    // The added share is the difference of the two runs, so the cost of the log-ins and log-outs
    // themselves cancels out as far as both runs did the same work.
    std::printf("server CPU: %.2f %% of a core without companions, %.2f %% with %d -> added %.2f %% (target < 5 %%)\n",
                alone.cpuPercent, watched.cpuPercent, companions, watched.cpuPercent - alone.cpuPercent);
    // Microseconds per push times changes per second, divided by 10,000, is a percentage of one
    // core: 300 us at 100 changes a second is 30,000 us per second, or 3 %.
    std::printf("one push to %d companions: %.1f us wall, %.1f us CPU -> %.2f %% of a core at %d changes/s\n",
                companions, pushUs, pushCpuUs, pushCpuUs * 2 * rate / 1e4, 2 * rate);
    std::printf("==\n");
    service.stop();
    return 0;
}
