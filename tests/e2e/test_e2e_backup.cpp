// End-to-end: the real ltservice --headless makes its hourly backups, at
// an accelerated clock (libfaketime: ten seconds pass in one).
#include "../support/faketime.h"
#include "../support/loopback.h"
#include "../support/qstringprint.h"

#include "common/clock.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "maintenance/backupcopy.h"
#include "maintenance/backupschedule.h"
#include "storage/datamodules.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

namespace {

// LT_BIN_DIR overrides the directory compiled in as LT_BINARY_DIR; an unset and an empty variable
// both fall back to it.
QString binDir()
{
    const QByteArray env = qgetenv("LT_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(LT_BINARY_DIR "/bin") : QString::fromLocal8Bit(env);
}

// Polls every 50 ms without running an event loop. The result comes from one last call of done(),
// so a condition that turns true just at the limit still counts. done() is called again after it
// first succeeds, so it must be repeatable.
template <typename F>
bool waitFor(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QThread::msleep(50);
    return done();
}

TEST(HeadlessBackup, OneBackupPerHourWhileTheServiceRuns)
{
    const QString faketime = FakeTimeLibrary();
    if (faketime.isEmpty())
        GTEST_SKIP() << "libfaketime is not installed";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // Set before Settings and DataModules are made, since neither is given a path here. The
    // service gets the same folder through --home.
    ProgramFolder::set(home.path());
    {
        Settings s;
        s.setString("tcpcom", "tcpcom", QString::number(freeTcpPort()));
        s.setString("net", "beaconaddr", "127.0.0.1");
        s.setString("net", "wakeaddr", "127.0.0.1");
        for (const char *name : {"beacon", "companion", "files", "proclist", "screen", "forcedrestart"})
            s.setInteger("ports", name, freeTcpPort());
        // The root for the backups; the test looks for them in datbak/ below it.
        s.setString("SaJicajing", "sdirbak", home.filePath("store"));
        ManualClock clock;
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        // The doubled quote is SQL escaping, so the stored name is O'Neil. Both card backups must
        // give back this name and the 12.5.
        ASSERT_TRUE(data.db().execute("insert into FEICA (CAHO,MIMA,yufei,cName) values ('8001','x',12.5,'O''Neil')"));
        data.close();
    }
    const QString folder = home.filePath("store/datbak/");
    QProcess service;
    // A failed ASSERT returns from the test at once. This guard then still ends the service, and
    // because it is declared after the QProcess it is destroyed before it.
    struct Stop {
        QProcess &p;
        ~Stop()
        {
            if (p.state() != QProcess::NotRunning) {
                p.kill();
                p.waitForFinished(5000);
            }
        }
    } stop{service};
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set in the child's environment, so the service alone runs on the fast clock. The limits
    // given to waitFor stay in real time.
    env.insert("LD_PRELOAD", faketime);
    // Twelve real seconds before the hour turns: a slow start (a loaded
    // machine, a sanitizer build) still makes the tenth hour's backup first.
    env.insert("FAKETIME", "@2026-12-14 10:58:00 x10");
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service.start(binDir() + "/ltservice", {"--headless", "--home", home.path()});
    ASSERT_TRUE(service.waitForStarted(5000));

    // Named by the faked date and hour: the service starts at 10:58 and passes 11:00 after 120
    // faked seconds, which is 12 real ones.
    const QString first = cardBackupName(folder, "20261214_10");
    const QString second = cardBackupName(folder, "20261214_11");
    EXPECT_TRUE(waitFor([&] { return readBackupList(folder).size() >= 1; }, 30000)) << "no backup in the tenth hour";
    EXPECT_TRUE(waitFor([&] { return readBackupList(folder).size() >= 2; }, 60000)) << "no backup in the eleventh hour";
    // More ticks in the eleventh hour make nothing new.
    QThread::msleep(2500);
    // The pause above lasts about 25 seconds on the service's clock. It must still be running
    // here, so that the exit code below is that of a requested stop.
    ASSERT_EQ(service.state(), QProcess::Running);
    service.terminate();
    ASSERT_TRUE(service.waitForFinished(15000));
    EXPECT_EQ(service.exitCode(), 0);

    // The list is compared whole and in order, so a third entry from a later tick would fail here.
    EXPECT_EQ(readBackupList(folder), (QStringList{QDir::cleanPath(first), QDir::cleanPath(second)}));
    QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
    // Two files for each hour plus feibak.txt. An exact list also catches temporary files left
    // behind.
    EXPECT_EQ(files, (QStringList{"20261214_10.bak", "20261214_10.fdn.bak", "20261214_11.bak", "20261214_11.fdn.bak",
                                  "feibak.txt"}));
    for (const QString &f : {first, second}) {
        QString why;
        EXPECT_TRUE(checkDatabaseFile(f, cardDatabaseTables(), &why, mainDatabaseTables())) << why.toStdString();
        SqliteDb copy;
        // Opened read-only, so looking at a backup cannot change it.
        ASSERT_TRUE(copy.openReadOnly(f, &why));
        SqlResult rs;
        ASSERT_TRUE(copy.select("select cName, yufei from FEICA where CAHO='8001'", {}, &rs));
        ASSERT_EQ(rs.rowCount(), 1);
        EXPECT_EQ(rs.text(0, "cName"), QStringLiteral("O'Neil"));
        EXPECT_DOUBLE_EQ(rs.number(0, "yufei"), 12.5);
    }
    QString why;
    EXPECT_TRUE(checkDatabaseFile(mainBackupName(folder, "20261214_11"), mainDatabaseTables(), &why))
        << why.toStdString();
}

} // namespace
