// Prints the cost of the shared routines that run often: error-log lines
// (while the file grows and once it holds its 501 lines), settings reads and
// writes, money formatting and the card password digest.
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Times shared helpers by calling each in a counted loop and printing the average in microseconds.
// The loop index is passed to the body, so a call can work on a different value each time. The
// measurements in main share one temporary program folder and build on each other's files, so
// their order matters.
template <typename F>
void measure(const char *what, int count, F &&body)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        body(i);
    const double us = double(timer.nsecsElapsed()) / 1000.0 / count;
    std::printf("%-40s %8d calls  %10.2f us/call\n", what, count, us);
}

} // namespace

int main()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Set before the first log line or setting is written, so the files land in the temporary
    // folder.
    ProgramFolder::set(dir.path());

    const QString line = QStringLiteral("DataModule1.UpdateTLlve database is locked (machine A-017)");
    measure("WriteErrorLog, file growing to 500", 500, [&](int) { WriteErrorLog(line); });
    // Relies on the 500 lines the previous measurement has just written.
    measure("WriteErrorLog, file at 501 lines", 500, [&](int) { WriteErrorLog(line); });

    Settings settings;
    measure("Settings::integer (missing file)", 2000, [&](int) { (void)settings.integer(QStringLiteral("netbak"), QStringLiteral("tisitime")); });
    // These writes come after the missing-file measurement on purpose: they create the small file
    // that the next one reads.
    for (const char *key : {"chongqi", "Yesrezo", "NetbarName", "Autodenlu", "yesRen", "adioCheck"})
        settings.setString(QStringLiteral("netse"), QString::fromLatin1(key), QStringLiteral("1"));
    measure("Settings::integer (small file)", 2000, [&](int) { (void)settings.integer(QStringLiteral("netbak"), QStringLiteral("tisitime")); });
    measure("Settings::setInteger", 50, [&](int i) { settings.setInteger(QStringLiteral("netbak"), QStringLiteral("tisitime"), i); });

    // Collects a value from each formatting call and is printed at the end, so the compiler cannot
    // drop the calls as unused.
    double sink = 0;
    measure("RoundCents", 200000, [&](int i) { sink += RoundCents(i * 0.005); });
    measure("MoneyText", 200000, [&](int i) { sink += MoneyText(i * 0.37).size(); });
    measure("Md5Hex16 (Chinese)", 100000, [&](int i) { sink += Md5Hex16(QStringLiteral("密码%1").arg(i)).size(); });
    std::printf("(checksum %.2f)\n", sink);
    return 0;
}
