// Prints: member log-in latency (p50/p99) at a paced 50 log-ins a second
// spread over two desks, each log-in being what a desk runs for it (the card
// look-up, then the log-in mark in a local transaction with its card
// operation); and the card look-up through the route against pgbench
// running the same prepared query in the same run.
//
// The server is a real one: commits synced to the disk (the tests' cluster
// skips that), reached over TCP on 127.0.0.1 like a desk reaches it, by
// the route and pgbench alike, both as the desks' user.
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"
#include "storage/dataserver.h"
#include "support/pgcluster.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

struct DeskRun {
    std::vector<double> ms;
    std::vector<double> lookupMs;  // the look-up part of each log-in
    int refused = 0;
};

double loadAverage()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

DataServerConfig deskConfig(const PgCluster &cluster, const QString &db)
{
    DataServerConfig c = cluster.config(db, QStringLiteral("desk"), QStringLiteral("deskpw"));
    c.host = QStringLiteral("127.0.0.1");
    return c;
}

// One desk: its own folder, databases and connection; `count` log-ins of
// its own cards, one every `periodMs`.
void runDesk(const PgCluster &cluster, DataModules &data, const QString &db, const QString &desk, int first,
             int count, int periodMs, DeskRun *out)
{
    DataServerConfig c = deskConfig(cluster, db);
    c.desk = desk;
    PgCardRoute route(c);
    data.cards().setRoute(&route);
    QElapsedTimer pace;
    pace.start();
    for (int i = 0; i < count; ++i) {
        while (pace.elapsed() < qint64(i) * periodMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QElapsedTimer t;
        t.start();
        Tfeica3 card;
        card.CAHO = QStringLiteral("M%1").arg(first + i);
        card.MIMA = QStringLiteral("pw");
        bool ok = data.cards().FindFeiCaho(card, 1);
        out->lookupMs.push_back(double(t.nsecsElapsed()) / 1e6);
        if (ok) {
            DbTransaction tx(data.db());
            ok = tx.ok() && data.cards().xiaoetdenlu(card) && tx.commit();
        }
        out->ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!ok)
            ++out->refused;
    }
    data.cards().setRoute(nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PgCluster cluster;
    cluster.setDurable(true);
    QString why;
    if (!cluster.start(&why)) {
        std::printf("bench_dataserver: skipped: %s\n", qPrintable(why));
        return 0;
    }
    QString error;
    if (!cluster.createCardDatabase(QStringLiteral("bench"), QStringLiteral("desk"), QStringLiteral("deskpw"), &error)) {
        std::printf("bench_dataserver: %s\n", qPrintable(error));
        return 1;
    }
    constexpr int kCards = 2000;
    {
        PgCardRoute admin(cluster.adminConfig(QStringLiteral("bench")));
        admin.run(QStringLiteral("insert into feica (caho,mima,yufei,catype) select 'M'||g, '%1', 100, 1 "
                                 "from generate_series(0,%2) g; analyze feica")
                      .arg(Md5Hex16(QStringLiteral("pw")))
                      .arg(kCards - 1));
    }

    std::printf("load average of the machine before: %.2f\n", loadAverage());
    // Log-ins: 50 a second over two desks (each one every 40 ms) for 10 s.
    constexpr int kPerDesk = 250;
    // Each desk has its own program folder and databases, opened here
    // (the program folder is process-wide), then used by its thread only.
    SystemClock clock;
    QTemporaryDir homeA, homeB;
    ProgramFolder::set(homeA.path());
    DataModules dataA(clock);
    ProgramFolder::set(homeB.path());
    DataModules dataB(clock);
    ProgramFolder::set(homeA.path());
    if (!dataA.open(&error) || !(ProgramFolder::set(homeB.path()), dataB.open(&error))) {
        std::printf("bench_dataserver: %s\n", qPrintable(error));
        return 1;
    }
    DeskRun a, b;
    std::thread ta(runDesk, std::cref(cluster), std::ref(dataA), QStringLiteral("bench"), QStringLiteral("A"), 0,
                   kPerDesk, 40, &a);
    std::thread tb(runDesk, std::cref(cluster), std::ref(dataB), QStringLiteral("bench"), QStringLiteral("B"),
                   kPerDesk, kPerDesk, 40, &b);
    ta.join();
    tb.join();
    std::vector<double> all = a.ms;
    all.insert(all.end(), b.ms.begin(), b.ms.end());
    std::vector<double> lookups = a.lookupMs;
    lookups.insert(lookups.end(), b.lookupMs.begin(), b.lookupMs.end());
    const double p99 = percentile(all, 0.99);
    std::printf("member log-in, 2 desks, 50/s: n=%zu p50=%.2f ms p99=%.2f ms max=%.2f ms refused=%d\n"
                "  of which the card look-up: p50=%.2f ms p99=%.2f ms\n",
                all.size(), percentile(all, 0.5), p99, percentile(all, 1.0), a.refused + b.refused,
                percentile(lookups, 0.5), percentile(lookups, 0.99));

    // Card look-ups through the route and by pgbench with the same prepared
    // query, in alternating rounds so that the machine's load weighs on
    // both alike; the fastest round of each counts.
    constexpr int kRounds = 6;
    constexpr int kLookups = 500;
    PgCardRoute desk(deskConfig(cluster, QStringLiteral("bench")));
    SqlResult rs;
    desk.query(QStringLiteral("select * from feica where caho=?1"), {QStringLiteral("M1")}, &rs);  // prepare
    const QString script = QDir::temp().filePath(QStringLiteral("lt_bench_lookup.sql"));
    {
        QFile f(script);
        f.open(QIODevice::WriteOnly);
        f.write("\\set n random(0, 1999)\nselect * from feica where caho = 'M' || :n;\n");
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("deskpw"));
    double routeMs = -1;
    double pgbenchMs = -1;
    QString pgbenchOut;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < kLookups; ++i)
            desk.query(QStringLiteral("select * from feica where caho=?1"),
                       {QStringLiteral("M%1").arg((round * kLookups + i) % kCards)}, &rs);
        const double r = double(t.nsecsElapsed()) / 1e6 / kLookups;
        if (routeMs < 0 || r < routeMs)
            routeMs = r;
        QProcess pgbench;
        pgbench.setProcessEnvironment(env);
        pgbench.setProcessChannelMode(QProcess::MergedChannels);
        pgbench.start(PgCluster::binDir() + QStringLiteral("/pgbench"),
                      {QStringLiteral("-n"), QStringLiteral("-M"), QStringLiteral("prepared"), QStringLiteral("-t"),
                       QString::number(kLookups), QStringLiteral("-f"), script, QStringLiteral("-h"),
                       QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(cluster.port()),
                       QStringLiteral("-U"), QStringLiteral("desk"), QStringLiteral("bench")});
        pgbench.waitForFinished(120000);
        pgbenchOut = QString::fromLocal8Bit(pgbench.readAll());
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("latency average = ([0-9.]+) ms")).match(pgbenchOut);
        if (m.hasMatch() && (pgbenchMs < 0 || m.captured(1).toDouble() < pgbenchMs))
            pgbenchMs = m.captured(1).toDouble();
    }
    QFile::remove(script);
    double ratio = 0;
    if (pgbenchMs > 0) {
        ratio = routeMs / pgbenchMs;
        std::printf("card look-up (fastest of %d rounds of %d): route %.3f ms, pgbench prepared %.3f ms, ratio %.2f\n",
                    kRounds, kLookups, routeMs, pgbenchMs, ratio);
    } else {
        std::printf("card look-up: route %.3f ms; pgbench gave no latency:\n%s\n", routeMs, qPrintable(pgbenchOut));
    }
    std::printf("load average of the machine after: %.2f\n", loadAverage());
    std::printf("target: member log-in p99 under 20 ms at 50 a second over two desks: %.2f ms: %s\n", p99,
                p99 < 20 && a.refused + b.refused == 0 ? "pass" : "FAIL");
    std::printf("target: card look-up within 2x pgbench's prepared query: %.2f: %s\n", ratio,
                ratio > 0 && ratio <= 2 ? "pass" : "FAIL");
    return 0;
}
