// bench_crash [--kills N] [--seed S] [--faults P] [--pcs N] [--hostile N] [--hostile-seconds S] [--data-server]
//             [--quiet]
// Kills ltservice --headless N times (default 1,000) while simulated PCs
// bill, checks the data after every kill and prints the figures. --faults
// gives the chance that one write of the program's database fails (half of
// them as a full disk, half as an I/O error). --hostile keeps N hostile
// connections (and datagrams) on every port the program opens for S seconds
// (default 60) before the last clean stop, while the PCs go on billing
// (--kills 0 --hostile 200: the hostile network alone). --soak D runs the
// program once, without kills, through D days of café life (default 500
// PCs, with the second desk and the goods counter at work unless
// --no-desk) with its wall clock --rate times as fast (default 700: a week in
// about 15 minutes), then checks the data and prints the memory and the
// records of each day. Its memory figures start once every PC is connected
// (the figure 3 s after the launch, with the PCs still connecting, is
// printed beside them). --data-server keeps the cards on a private
// PostgreSQL cluster it starts (the server programs must be installed).
// Exit status 1 when anything broke.
#include "crashrunner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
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
    int soakDays = 0;
    int rate = 700;
    bool pcsGiven = false;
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
            pcsGiven = true;
            ++i;
        } else if (a == QLatin1String("--soak")) {
            soakDays = v.toInt();
            ++i;
        } else if (a == QLatin1String("--rate")) {
            rate = v.toInt();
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
        } else if (a == QLatin1String("--data-server")) {
            o.dataServer = true;
        } else if (a == QLatin1String("--no-desk")) {
            o.desk = false;
        } else if (a == QLatin1String("--quiet")) {
            quiet = true;
        } else {
            std::fprintf(stderr, "usage: bench_crash [--kills N] [--seed S] [--faults P] [--pcs N] [--hostile N] "
                                 "[--hostile-seconds S] [--soak DAYS [--rate X] [--no-desk]] [--data-server] "
                                 "[--quiet]\n");
            return 2;
        }
    }
    if (soakDays > 0) {
        if (rate < 1) {
            std::fprintf(stderr, "bench_crash: --rate must be at least 1\n");
            return 2;
        }
        if (!pcsGiven)
            o.pcs = 500;
        o.members = o.pcs * 4 / 5;
        o.actsPerTurn = std::max(1, o.pcs / 100);
        o.temporaryPerPc = 2 * soakDays;
        o.soakSeconds = int(qint64(soakDays) * 86400 / rate);
        o.soakDays = soakDays;
        // The café's week ends before today, so no record lies in the future.
        const QDateTime start(QDate::currentDate().addDays(-soakDays - 1), QTime(8, 0));
        o.fakeTime = QStringLiteral("@%1 x%2").arg(start.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))).arg(rate);
        o.preparedAt = start.addSecs(-3600);
    }
    if (!quiet)
        o.log = [](const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); };
    QElapsedTimer t;
    t.start();
    CrashRunner runner(o);
    // A long run shows where it stands every 100 kills.
    runner.setProgress({100, [&t](const CrashFigures &f) {
                            std::printf("after %d kills (%.0f s):\n", f.kills, double(t.elapsed()) / 1000.0);
                            for (const QString &line : CrashFigureLines(f))
                                std::printf("  %s\n", line.toUtf8().constData());
                            std::fflush(stdout);
                        }});
    QString error;
    if (!runner.prepare(&error)) {
        std::fprintf(stderr, "bench_crash: %s\n", error.toUtf8().constData());
        return 2;
    }
    const CrashFigures f = runner.run();
    if (soakDays > 0)
        std::printf("soak: seed %u, %d PCs, %d members, %d days at %dx (%d s), clock %s\n", o.seed, o.pcs, o.members,
                    soakDays, rate, o.soakSeconds, o.fakeTime.toUtf8().constData());
    else
        std::printf("crash test: seed %u, %d PCs, disk faults %g, hostile connections %d, cards %s\n", o.seed, o.pcs,
                    o.diskFull + o.ioError, o.hostile, o.dataServer ? "on the data server" : "in the card file");
    for (const QString &line : CrashFigureLines(f))
        std::printf("%s\n", line.toUtf8().constData());
    std::printf("seconds                  %.1f\n", double(t.elapsed()) / 1000.0);
    for (const QString &line : f.failures)
        std::printf("FAILED: %s\n", line.toUtf8().constData());
    return f.failures.isEmpty() ? 0 : 1;
}
