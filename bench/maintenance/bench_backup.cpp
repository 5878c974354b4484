// Backup figures: the hourly backup's copy of a card database holding
// 1,000,000 cards, next to "sqlite3 .backup" of the same file in the same
// run, while the event loop keeps a 5 ms timer and a billing-like writer
// (a card update every 100 ms) running. Targets: within 1.5x the shell's
// time; the event loop never blocked more than 50 ms.
//
// The timer's lateness counts what held the loop's thread: the copy's
// steps and the writer's commits (which a backup may make wait for the
// disk). On a machine shared with other work the
// thread also waits for a processor; that wait is read from the kernel
// (/proc/thread-self/schedstat) and shown apart.
//
// The copy's own turns of the event loop are shown apart ("slice"), the
// first run's included.
//
// Usage: bench_backup [--data DIR] [--cards N] [--runs N]
// The cards are generated once into DIR (default: bench-data/backup next to
// the build's bin folder) and reused by later runs. The file is synced to
// the disk before the first run: the generation writes without syncs, and
// the writer's first commit would otherwise wait for the whole generated
// file to reach the disk (hundreds of ms that belong to the generation, not
// to a backup; the service's own commits keep its files synced).
#include "common/clock.h"
#include "common/programfolder.h"
#include "maintenance/backupcopy.h"
#include "storage/datamodules.h"

#include "../benchdata.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool generate(SqliteDb &db, qint64 cards)
{
    std::printf("generating %lld cards (once)...\n", static_cast<long long>(cards));
    std::fflush(stdout);
    QElapsedTimer t;
    t.start();
    db.exec(QStringLiteral("PRAGMA main.cache_size=-400000"));
    db.exec(QStringLiteral("PRAGMA main.synchronous=OFF"));
    QString error;
    const bool ok = db.execute(QStringLiteral(
        "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c WHERE i<?1) "
        "INSERT INTO main.FEICA (CAHO,jingban,MIMA,catype,yufei,yaofei,cisu,ExitDenluTime,cName,ZHENHAO,cfeiName,bazu) "
        "SELECT printf('%08d',i), 'Admin', lower(hex(randomblob(8))), 1+(i%2), (i%500)/2.0, (i%7)/2.0, i%40, "
        "'2026-03-01 12:00:00', '会员'||(i%1000), printf('4401%014d',i), '普通会员', '-' FROM c"),
        {cards}, &error);
    if (!ok) {
        std::fprintf(stderr, "generation failed: %s\n", qPrintable(error));
        return false;
    }
    db.exec(QStringLiteral("PRAGMA main.synchronous=NORMAL"));
    std::printf("generated in %.1f s\n", double(t.elapsed()) / 1000);
    return true;
}

// Writes what is left of `path` in memory to the disk; its time in ms, or
// -1 when the file cannot be synced.
double syncToDisk(const QString &path)
{
    QElapsedTimer t;
    t.start();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return -1;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok ? double(t.nsecsElapsed()) / 1e6 : -1;
}

double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// How long this thread has waited for a processor while ready to run, ms
// (0 where the kernel does not say).
double runQueueWaitMs()
{
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().simplified().split(' ');
    return fields.size() >= 2 ? fields[1].toDouble() / 1e6 : 0;
}

// A clock for the copy's turns of the event loop, ns: it stands still
// while the thread waits for a processor (as the gap leaves those waits out).
qint64 heldClockNs()
{
    static QElapsedTimer wall;
    if (!wall.isValid())
        wall.start();
    return wall.nsecsElapsed() - qint64(runQueueWaitMs() * 1e6);
}

double loadAverage()
{
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    return load[0];
}

double shellBackupMs(const QString &source, const QString &target, double *cpu)
{
    const double c0 = cpuMs(RUSAGE_CHILDREN);
    QFile::remove(target);
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {source, QStringLiteral(".backup '%1'").arg(target)});
    if (!p.waitForStarted() || !p.waitForFinished(-1) || p.exitCode() != 0)
        return -1;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    *cpu = cpuMs(RUSAGE_CHILDREN) - c0;
    QFile::remove(target);
    return ms;
}

// One card update committed as billing commits it; its time in ms.
double billingWrite(DataModules &data, int n, bool *ok)
{
    QElapsedTimer w;
    w.start();
    DbTransaction tx(data.db());
    data.db().execute(QStringLiteral("update FEICA set yufei=yufei-0.5,cisu=cisu+1 where CAHO=?1"),
                      {QStringLiteral("%1").arg(1 + (n * 7919) % 1000000, 8, 10, QLatin1Char('0'))});
    *ok = tx.commit();
    return double(w.nsecsElapsed()) / 1e6;
}

struct Run {
    double totalMs = 0;
    double copyMs = 0;       // until the last page was copied
    double longestSlice = 0; // the copy's longest turn of the event loop, waits for a processor left out
    double longestGapMs = 0; // the longest the 5 ms timer waited past its time, less the waits for a processor
    double longestRawGapMs = 0; // the same, the waits for a processor (other programs' load) included
    double longestWriteMs = 0; // the writer's longest commit (a billing write's own cost)
    int writes = 0;
    double cpuMs = 0;        // processor time of the whole process (all threads)
    bool ok = false;
};

Run ourBackup(DataModules &data, const QString &target, bool withWriter)
{
    Run run;
    QFile::remove(target);
    BackupJob job(data.db(), {{QStringLiteral("main"), target, cardDatabaseTables()}});
    job.setSliceClock(heldClockNs);
    QElapsedTimer total;
    QElapsedTimer last;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // The writer's commits count: they run on the loop, and a backup that
    // makes them wait for the disk blocks the loop through them.
    double queued = 0;   // the thread's waits for a processor until the probe's last run
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double late = double(last.nsecsElapsed()) / 1e6 - 5;
        const double q = runQueueWaitMs();
        run.longestRawGapMs = std::max(run.longestRawGapMs, late);
        run.longestGapMs = std::max(run.longestGapMs, late - (q - queued));
        queued = q;
        last.restart();
    });
    QTimer writer;
    int n = 0;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        bool ok = false;
        const double ms = billingWrite(data, n++, &ok);
        if (ok)
            ++run.writes;
        run.longestWriteMs = std::max(run.longestWriteMs, ms);
    });
    QEventLoop loop;
    QObject::connect(&job, &BackupJob::finished, [&](bool ok, const QString &error) {
        run.ok = ok;
        if (!ok)
            std::fprintf(stderr, "backup failed: %s\n", qPrintable(error));
        loop.quit();
    });
    const double c0 = cpuMs(RUSAGE_SELF);
    total.start();
    last.start();
    queued = runQueueWaitMs();
    probe.start(5);
    if (withWriter)
        writer.start(100);
    job.start();
    loop.exec();
    run.totalMs = double(total.nsecsElapsed()) / 1e6;
    run.cpuMs = cpuMs(RUSAGE_SELF) - c0;
    run.longestSlice = job.longestSliceMs();
    run.copyMs = double(job.copiedAtMs());
    return run;
}

// The writer of ourBackup alone for `ms`: its longest commit without a
// backup running, to tell the backup's effect from the disk's own.
double writerAloneLongestMs(DataModules &data, int ms)
{
    double longest = 0;
    int n = 0;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        bool ok = false;
        longest = std::max(longest, billingWrite(data, n++, &ok));
    });
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    writer.start(100);
    loop.exec();
    return longest;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchOptions options = parseBenchOptions("backup", "cards", 1000000, 3);
    const qint64 cards = options.count;
    const int runs = options.runs;
    const QString dataDir = options.dataDir;
    ManualClock clock(QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    setAppClock(&clock);
    DataModules data(clock);
    if (!openBenchData(data, dataDir))
        return 1;
    SqlResult rs;
    data.db().select(QStringLiteral("select count(*) from FEICA"), {}, &rs);
    if (rs.rows[0][0].toLongLong() < cards) {
        data.db().exec(QStringLiteral("delete from main.FEICA"));
        if (!generate(data.db(), cards))
            return 1;
    }
    const QString source = DataModules::cardFileName();
    std::printf("card database: %lld cards, %.1f MB\n", static_cast<long long>(cards),
                double(QFileInfo(source).size()) / 1e6);
    const double synced = syncToDisk(source);
    if (synced < 0) {
        std::fprintf(stderr, "%s: cannot be synced\n", qPrintable(source));
        return 1;
    }
    std::printf("synced to the disk before the runs in %.0f ms\n\n", synced);
    const QString target = QDir(dataDir).absoluteFilePath(QStringLiteral("bench.bak"));
    std::printf("load average of the machine before: %.2f\n\n", loadAverage());
    std::printf("%-4s %10s %10s %10s %7s %10s %10s | %10s %10s %8s %8s %7s %10s %10s\n", "run", "shell(ms)",
                "ours(ms)", "copy(ms)", "ratio", "shell cpu", "ours cpu", "busy(ms)", "slice(ms)", "gap(ms)",
                "raw gap", "writes", "write(ms)", "alone(ms)");
    double bestShell = -1;
    double bestOurs = -1;
    double worstGap = 0;
    double worstSlice = 0;
    bool allOk = true;
    for (int i = 0; i < runs; ++i) {
        double shellCpu = 0;
        const double shell = shellBackupMs(source, target, &shellCpu);
        const Run quiet = ourBackup(data, target, false);
        const Run busy = ourBackup(data, target, true);
        const double alone = writerAloneLongestMs(data, int(busy.totalMs));
        const double ratio = shell > 0 ? quiet.totalMs / shell : 0;
        const double gap = std::max(quiet.longestGapMs, busy.longestGapMs);
        const double rawGap = std::max(quiet.longestRawGapMs, busy.longestRawGapMs);
        allOk = allOk && quiet.ok && busy.ok && shell > 0;
        if (shell > 0 && (bestShell < 0 || shell < bestShell))
            bestShell = shell;
        if (quiet.ok && (bestOurs < 0 || quiet.totalMs < bestOurs))
            bestOurs = quiet.totalMs;
        worstGap = std::max(worstGap, gap);
        worstSlice = std::max({worstSlice, quiet.longestSlice, busy.longestSlice});
        std::printf("%-4d %10.0f %10.0f %10.0f %7.2f %10.0f %10.0f | %10.0f %10.1f %8.1f %8.1f %7d %10.1f %10.1f\n",
                    i + 1, shell, quiet.totalMs, quiet.copyMs, ratio, shellCpu, quiet.cpuMs, busy.totalMs,
                    std::max(quiet.longestSlice, busy.longestSlice), gap, rawGap, busy.writes,
                    busy.longestWriteMs, alone);
    }
    QFile::remove(target);
    std::printf("\nshell = sqlite3 .backup; ours = copy on the event loop + sync and quick check (at once) + rename,\n"
                "copy = when its last page was copied; ratio = ours / shell.\n"
                "busy = the same backup while a writer commits a card update every 100 ms (writes, write = its\n"
                "longest commit; alone = its longest commit with no backup running, as long as busy);\n"
                "slice = the copy's longest turn of the event loop in either run, the thread's waits for a\n"
                "processor left out; gap = the longest a 5 ms timer waited\n"
                "beyond its time in either run (the writer's commits included), the thread's waits for a\n"
                "processor left out; raw gap = the same with those waits.\n");
    const double bestRatio = bestShell > 0 && bestOurs > 0 ? bestOurs / bestShell : 0;
    std::printf("\nload average of the machine after: %.2f\n", loadAverage());
    std::printf("target: within 1.5x sqlite3 .backup (fastest of each): %.0f / %.0f ms = %.2f: %s\n", bestOurs,
                bestShell, bestRatio, allOk && bestRatio > 0 && bestRatio <= 1.5 ? "pass" : "FAIL");
    std::printf("target: no turn of the copy on the event loop over 50 ms, the first run's included: longest %.1f "
                "ms: %s\n",
                worstSlice, allOk && worstSlice <= 50 ? "pass" : "FAIL");
    std::printf("target: event loop never blocked more than 50 ms: longest %.1f ms: %s\n", worstGap,
                allOk && worstGap <= 50 ? "pass" : "FAIL");
    return 0;
}
