// bench_crash [--kills N] [--seed S] [--faults P] [--pcs N] [--hostile N] [--hostile-seconds S] [--quiet]
// Kills ltservice --headless N times (default 1,000) while simulated PCs
// bill, checks the data after every kill and prints the figures. --faults
// gives the chance that one write of the program's database fails (half of
// them as a full disk, half as an I/O error). --hostile keeps N hostile
// connections (and datagrams) on every port the program opens for S seconds
// (default 60) before the last clean stop, while the PCs go on billing
// (--kills 0 --hostile 200: the hostile network alone). Exit status 1 when
// anything broke.
#include "crashrunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    CrashOptions o;
    o.kills = 1000;
    o.seed = 1;
    o.hostileMs = 60000;
    o.binDir = QCoreApplication::applicationDirPath();
    bool quiet = false;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args.at(i);
        const QString v = args.value(i + 1);
        if (a == QLatin1String("--kills")) {
            o.kills = v.toInt();
            ++i;
        } else if (a == QLatin1String("--seed")) {
            o.seed = v.toUInt();
            ++i;
        } else if (a == QLatin1String("--pcs")) {
            o.pcs = v.toInt();
            ++i;
        } else if (a == QLatin1String("--faults")) {
            o.diskFull = o.ioError = v.toDouble() / 2;
            ++i;
        } else if (a == QLatin1String("--hostile")) {
            o.hostile = v.toInt();
            ++i;
        } else if (a == QLatin1String("--hostile-seconds")) {
            o.hostileMs = v.toInt() * 1000;
            ++i;
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else {
            std::fprintf(stderr, "usage: bench_crash [--kills N] [--seed S] [--faults P] [--pcs N] [--hostile N] "
                                 "[--hostile-seconds S] [--quiet]\n");
            return 2;
        }
    }
    if (!quiet)
        o.log = [](const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); };
    QElapsedTimer t;
    t.start();
    CrashRunner runner(o);
    QString error;
    if (!runner.prepare(&error)) {
        std::fprintf(stderr, "bench_crash: %s\n", error.toUtf8().constData());
        return 2;
    }
    const CrashFigures f = runner.run();
    std::printf("crash test: seed %u, %d PCs, disk faults %g, hostile connections %d\n", o.seed, o.pcs,
                o.diskFull + o.ioError, o.hostile);
    for (const QString &line : CrashFigureLines(f))
        std::printf("%s\n", line.toUtf8().constData());
    std::printf("seconds                  %.1f\n", double(t.elapsed()) / 1000.0);
    for (const QString &line : f.failures)
        std::printf("FAILED: %s\n", line.toUtf8().constData());
    return f.failures.isEmpty() ? 0 : 1;
}
