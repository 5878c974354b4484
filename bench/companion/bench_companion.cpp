// The companion console service with a large café: 2,000 PCs in the list.
// Prints the snapshot's build time and size, the server's cost of one push
// to 20 companions, and the delay from a session change to its arrival at
// every companion while 50 PCs a second log in and 50 log out.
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

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

quint16 freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int option(const char *name, int def)
{
    const QStringList a = QCoreApplication::arguments();
    const qsizetype i = a.indexOf(QLatin1String(name));
    return i >= 0 && i + 1 < a.size() ? a[i + 1].toInt() : def;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

struct Watcher {
    QTcpSocket socket;
    CompanionWire::ReplyReader reader;
    int pushes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qputenv("LT_VOICE_SINK", "null");
    const int pcs = option("--pcs", 2000);
    const int companions = option("--companions", 20);
    const int seconds = option("--seconds", 10);
    const int rate = option("--rate", 50);

    QTemporaryDir dir;
    ProgramFolder::set(dir.path());
    Settings s;
    s.setString("tcpcom", "tcpcom", QString::number(freePort()));
    for (const char *name : {"companion", "files", "proclist", "beacon", "screen", "forcedrestart"})
        s.setInteger("ports", name, freePort());
    s.setString("net", "beaconaddr", "127.0.0.1");
    s.setString("net", "wakeaddr", "127.0.0.1");
    s.setString("netse", "cipass", KeyedTextCipher("bench", s.secret("cipherkey"), 0));
    const quint16 port = s.port("companion");

    SystemClock clock;
    DataModules data(clock);
    QString error;
    if (!data.open(&error)) {
        std::fprintf(stderr, "open: %s\n", qPrintable(error));
        return 1;
    }
    {
        DbTransaction tx(data.db());
        for (int i = 1; i <= pcs; ++i)
            data.main().AddADOTILivecom(QStringLiteral("PC-%1").arg(i, 4, 10, QLatin1Char('0')));
        tx.commit();
    }
    Service service(&clock);
    service.useDataModules(data);
    if (!service.start()) {
        std::fprintf(stderr, "start: %s\n", qPrintable(service.errorText()));
        return 1;
    }
    service.operatorSession().set(QStringLiteral("Admin"), CardData::kFullRights);
    service.startNetwork();
    CompanionService *cs = service.lineServices()->companionService();
    if (!cs) {
        std::fprintf(stderr, "the companion port did not open\n");
        return 1;
    }
    MachineList &list = service.machines();
    std::printf("machines in the list: %d\n", list.count());

    // --- the snapshot (13)
    QElapsedTimer t;
    const int builds = 20;
    QByteArray payload, wire;
    t.start();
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

    // --- companions
    std::vector<std::unique_ptr<Watcher>> watchers;
    QHash<QString, qint64> changedAt;  // machine -> ns of its last change
    std::vector<double> delaysMs;
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < companions; ++i) {
        auto w = std::make_unique<Watcher>();
        Watcher *raw = w.get();
        QObject::connect(&w->socket, &QTcpSocket::readyRead, [raw, &changedAt, &delaysMs, &wall] {
            raw->reader.feed(raw->socket.readAll());
            while (auto item = raw->reader.take()) {
                if (!item->message || item->message->header.value(QStringLiteral("mili")) != QLatin1String("19"))
                    continue;
                ++raw->pushes;
                const auto m = CompanionWire::parseStateRecord(item->message->payload);
                if (m && changedAt.contains(m->mi))
                    delaysMs.push_back(double(wall.nsecsElapsed() - changedAt.value(m->mi)) / 1e6);
            }
        });
        w->socket.connectToHost(QHostAddress::LocalHost, port);
        w->socket.waitForConnected(3000);
        CompanionWire::Header a;
        a.set(QStringLiteral("mili"), 2);  // any request with the password: this companion gets pushes
        a.set(QStringLiteral("cipass"), KeyedTextCipher(QStringLiteral("bench"), s.secret("cipherkey"), 0));
        w->socket.write(CompanionWire::encodeRequest(a, "x"));
        watchers.push_back(std::move(w));
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("companions connected: %d\n", service.lineServices()->companionService()->server()->connectionCount());

    // --- the server's cost of one push to every companion
    const int pushes = 1000;
    const double cpu0 = cpuSeconds();
    t.restart();
    for (int i = 0; i < pushes; ++i)
        list.announceSessionChange(list.session(i % list.count()));
    const double pushUs = double(t.nsecsElapsed()) / 1e3 / pushes;
    const double pushCpuUs = (cpuSeconds() - cpu0) * 1e6 / pushes;
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::printf("one push to %d companions: %.1f us wall, %.1f us CPU on the server's thread\n", companions, pushUs,
                pushCpuUs);
    std::printf("  at %d log-ins and %d log-outs a second: %.2f %% of a core for the pushes\n", rate, rate,
                pushCpuUs * 2 * rate / 1e4);

    // --- 50 log-ins and 50 log-outs a second, delays measured at the companions
    delaysMs.clear();
    std::vector<int> open;
    int next = 0, opened = 0, closed = 0, failures = 0;
    QTimer tick;
    SilentPrompter quiet;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // One of each per tick, `rate` ticks a second.
        const int row = next++ % list.count();
        TLlves *s = list.session(row);
        if (!s->fupro) {
            OpeningValues v;
            v.deposit = 10;
            changedAt.insert(s->mi, wall.nsecsElapsed());
            if (service.operations().opening().openMachines({s->mi}, v, quiet).opened.isEmpty())
                ++failures;
            else
                ++opened, open.push_back(row);
        }
        if (open.size() > 20) {
            TLlves *o = list.session(open.front());
            open.erase(open.begin());
            changedAt.insert(o->mi, wall.nsecsElapsed());
            if (service.operations().checkout().checkoutMachines({o->mi}, quiet).checkedOut.isEmpty())
                ++failures;
            else
                ++closed;
        }
    });
    const double loadCpu0 = cpuSeconds();
    QElapsedTimer loadWall;
    loadWall.start();
    tick.start(1000 / rate);
    while (loadWall.elapsed() < seconds * 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    tick.stop();
    while (loadWall.elapsed() < seconds * 1000 + 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const double loadCpu = (cpuSeconds() - loadCpu0) / (double(loadWall.elapsed()) / 1000.0) * 100;
    std::printf("load: %d opened, %d closed in %d s (%d failed); delays at the companions (%zu): p50 %.2f ms, "
                "p99 %.2f ms, max %.2f ms\n",
                opened, closed, seconds, failures, delaysMs.size(), percentile(delaysMs, 0.5),
                percentile(delaysMs, 0.99), percentile(delaysMs, 1.0));
    std::printf("  the whole process (operations, database, pushes and the %d companions' reading) used %.1f %% of a core\n",
                companions, loadCpu);
    service.stop();
    return 0;
}
