// The short form of the crash test: ltservice --headless killed 20 times
// while PCs bill, then on a disk that fails now and then. After every kill
// the data holds and no yuan is lost or doubled (see crashrunner.h). The
// long form is bench/crash (1,000 kills).
#include "crashrunner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include "../support/pgcluster.h"

#include <cstdio>

#include "../support/faketime.h"

namespace {

int g_argc = 1;
char g_arg0[] = "test_crash";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

CrashOptions options(int kills)
{
    CrashOptions o;
    o.kills = kills;
    o.binDir = qEnvironmentVariable("LT_BIN_DIR", QStringLiteral(LT_BINARY_DIR "/bin"));
    // A fixed seed keeps a failure reproducible; LT_CRASH_SEED tries others.
    o.seed = qEnvironmentVariableIsSet("LT_CRASH_SEED") ? qEnvironmentVariable("LT_CRASH_SEED").toUInt() : 20261214;
    // Short rounds: the kills, not the time between them, are the test.
    o.minUpMs = 300;
    o.maxUpMs = 1200;
    o.log = [](const QString &line) { std::fprintf(stderr, "%s\n", line.toUtf8().constData()); };
    return o;
}

CrashFigures runCrashes(const CrashOptions &o)
{
    CrashRunner runner(o);
    QString error;
    EXPECT_TRUE(runner.prepare(&error)) << error.toStdString();
    const CrashFigures f = runner.run();
    for (const QString &line : CrashFigureLines(f))
        std::printf("%s\n", line.toUtf8().constData());
    return f;
}

// `kills` kills with the PCs, the second desk and the counter at work: the
// data held after every one, and money really moved.
void expectKillsLoseNoYuan(const CrashFigures &f, int kills)
{
    EXPECT_TRUE(f.failures.isEmpty()) << f.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(f.kills, kills);
    EXPECT_EQ(f.checksPassed, kills + 1);  // after each kill and after the clean stop
    EXPECT_GT(f.loginsAccepted, 0);
    EXPECT_GT(f.sessionEndsAcknowledged, 0);
    EXPECT_EQ(f.temporaryCardsLost + f.temporaryCardsDoubled, 0);
    EXPECT_NEAR(f.memberBalance, f.memberLedger, 0.005);
    // Money really moved through the second desk and the counter: a desk
    // that is refused every time proves nothing about its operations.
    EXPECT_GT(f.topUps.done, 0);
    EXPECT_GT(f.moves.done, 0);
    EXPECT_GT(f.sales.done, 0);
}

TEST(CrashTest, TwentyKillsLoseNoYuan)
{
    const CrashOptions o = options(20);
    if (!QFile::exists(o.binDir + QStringLiteral("/ltservice")))
        GTEST_SKIP() << "ltservice is not built";
    expectKillsLoseNoYuan(runCrashes(o), 20);
}

TEST(CrashTest, AFailingDiskLosesNoYuan)
{
    CrashOptions o = options(8);
    if (!QFile::exists(o.binDir + QStringLiteral("/liblt_faultvfs.so")))
        GTEST_SKIP() << "the failing-disk library is not built";
    o.diskFull = 0.004;
    o.ioError = 0.004;
    const CrashFigures f = runCrashes(o);
    EXPECT_TRUE(f.failures.isEmpty()) << f.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(f.faultsInjected, 0);
    EXPECT_NEAR(f.memberBalance, f.memberLedger, 0.005);
}

// The cards on a data server (a private PostgreSQL cluster): each kill may
// fall between the commit of the desk's records and the server's commit of
// the card change. After every kill the cards on the server, the local
// records and sessions still account for every yuan once, and the next
// start settles what the kill left half done without a person.
TEST(CrashTest, DataServerKillsLoseNoYuan)
{
    CrashOptions o = options(10);
    if (!QFile::exists(o.binDir + QStringLiteral("/ltservice")))
        GTEST_SKIP() << "ltservice is not built";
    if (PgCluster::binDir().isEmpty())
        GTEST_SKIP() << "PostgreSQL server programs (initdb, pg_ctl) not found; install postgresql";
    o.dataServer = true;
    expectKillsLoseNoYuan(runCrashes(o), 10);
}

// The network turns hostile while PCs bill: random bytes, half-records,
// slow drips, floods, impostors and well-formed nonsense on every port the
// program opens. The honest PCs keep their connections, sessions and
// replies; memory stays bounded; the data holds.
TEST(CrashTest, AHostileNetworkLeavesTheHonestPCsBilling)
{
    CrashOptions o = options(0);
    if (!QFile::exists(o.binDir + QStringLiteral("/ltservice")))
        GTEST_SKIP() << "ltservice is not built";
    o.hostile = 200;
    o.hostileMs = 8000;
    const CrashFigures f = runCrashes(o);
    EXPECT_TRUE(f.failures.isEmpty()) << f.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_GE(f.portsAttacked, 1);
    EXPECT_GE(f.hostileConnections, 200);
    EXPECT_GT(f.loginsAccepted, 0);
    EXPECT_EQ(f.honestDrops, 0);
    EXPECT_EQ(f.checksPassed, 1);
}

// A few hours of café life under an accelerated wall clock, with the
// second desk and the goods counter at work: what they were told was done
// is there, and every record carries the moment it was made on the
// program's clock, whichever process wrote it.
TEST(CrashTest, ASoakKeepsTheDeskAndTheCounterOnTheProgramsClock)
{
    CrashOptions o = options(0);
    o.fakeTimeLibrary = FakeTimeLibrary();
    if (!QFile::exists(o.binDir + QStringLiteral("/ltservice")) || o.fakeTimeLibrary.isEmpty())
        GTEST_SKIP() << "ltservice is not built or libfaketime is not installed";
    o.soakSeconds = 10;
    o.soakDays = 1;
    const QDateTime start(QDate::currentDate().addDays(-2), QTime(8, 0));
    o.fakeTime = QStringLiteral("@%1 x700").arg(start.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    o.preparedAt = start.addSecs(-3600);
    const CrashFigures f = runCrashes(o);
    EXPECT_TRUE(f.failures.isEmpty()) << f.failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(f.checksPassed, 1);
    EXPECT_GT(f.loginsAccepted, 0);
    EXPECT_GE(f.clockLagMinMs, 0);  // the clocks of the program and the counter were read
    EXPECT_GE(f.counterClockLagMs, 0);
    EXPECT_GT(f.topUps.done, 0);
    EXPECT_GT(f.openings.done, 0);
    EXPECT_GT(f.sales.done, 0);
    EXPECT_NEAR(f.memberBalance, f.memberLedger, 0.005);
}

} // namespace
