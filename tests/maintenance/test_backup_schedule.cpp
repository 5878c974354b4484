#include "backupfixture.h"

#include "common/ansi.h"
#include "maintenance/backuprestore.h"
#include "maintenance/backupschedule.h"

#include <QFile>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int g_argc = 1;
char g_arg0[] = "test_backup_schedule";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// The automatic backup into <temp>/store/datbak/.
struct Schedule : BackupFixture {
    std::unique_ptr<AutoBackup> autoBackup;
    QStringList logLines;
    QStringList problems;
    int finishedRuns = 0;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(BackupFixture::SetUp());
        Settings().setString(QStringLiteral("SaJicajing"), QStringLiteral("sdirbak"), path("store"));
        autoBackup = std::make_unique<AutoBackup>(db(), clock);
        QObject::connect(autoBackup.get(), &AutoBackup::logLine, [this](const QString &t) { logLines << t; });
        QObject::connect(autoBackup.get(), &AutoBackup::problem, [this](const QString &t) { problems << t; });
        QObject::connect(autoBackup.get(), &AutoBackup::finished, [this](bool, const QString &) { ++finishedRuns; });
    }
    void TearDown() override
    {
        autoBackup.reset();
        BackupFixture::TearDown();
    }
    QString folder() { return path("store/datbak/"); }
    // One tick, waiting for the backup it starts (if any).
    void tickAndWait()
    {
        const int before = finishedRuns;
        autoBackup->tick();
        if (autoBackup->isBusy()) {
            ASSERT_TRUE(waitFor([&] { return finishedRuns > before; }));
        }
    }
    QStringList backups()
    {
        QStringList names = QDir(folder()).entryList({QStringLiteral("*.bak")}, QDir::Files, QDir::Name);
        return names;
    }
    QStringList listed()
    {
        QStringList out;
        for (const QString &p : readBackupList(folder()))
            out << QFileInfo(p).fileName();
        return out;
    }
};

TEST_F(Schedule, OneBackupPerHourOfTheClock)
{
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    EXPECT_EQ(backups(), (QStringList{"20261214_10.bak", "20261214_10.fdn.bak"}));
    EXPECT_EQ(listed(), QStringList{"20261214_10.bak"});
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].contains(QRegularExpression(QStringLiteral("^备份时间：\\d+ 秒 \\d+ 毫秒$"))))
        << logLines[0].toStdString();
    EXPECT_EQ(dumpFile(folder() + "20261214_10.bak"), dump(db()));
    EXPECT_EQ(dumpFile(folder() + "20261214_10.fdn.bak"), dump(db(), QStringLiteral("fdn")));

    // A second tick in the same hour makes nothing.
    clock.advanceSecs(10);
    autoBackup->tick();
    EXPECT_FALSE(autoBackup->isBusy());
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(10, 59, 59)));
    autoBackup->tick();
    EXPECT_FALSE(autoBackup->isBusy());
    EXPECT_EQ(finishedRuns, 1);

    // The first tick of the next hour makes the next.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 0, 9)));
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    EXPECT_EQ(backups(), (QStringList{"20261214_10.bak", "20261214_10.fdn.bak", "20261214_11.bak", "20261214_11.fdn.bak"}));
    EXPECT_EQ(listed(), (QStringList{"20261214_10.bak", "20261214_11.bak"}));
    EXPECT_TRUE(problems.isEmpty());
}

// While the cards are on a data server the local files are still backed up
// every hour, and the log line says the cards are not in the backup and
// where they are; the error log tells it once (a desk without a console),
// not every hour.
TEST_F(Schedule, WithTheCardsOnADataServerTheBackupSaysItHoldsNoCards)
{
    QString server = QStringLiteral("desk@10.0.0.5:5432/ltcards");
    autoBackup->setCardDataServer([&] { return server; });
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    EXPECT_EQ(backups(), (QStringList{"20261214_10.bak", "20261214_10.fdn.bak"}));
    EXPECT_EQ(dumpFile(folder() + "20261214_10.fdn.bak"), dump(db(), QStringLiteral("fdn")));
    ASSERT_EQ(logLines.size(), 1);
    EXPECT_TRUE(logLines[0].startsWith(QStringLiteral("备份时间："))) << logLines[0].toStdString();
    EXPECT_TRUE(logLines[0].contains(QStringLiteral("只有本机的数据；") + cardsOnServerBackupNote(server))) << logLines[0].toStdString();
    EXPECT_TRUE(logLines[0].contains(QStringLiteral("会员卡数据在数据库服务器 desk@10.0.0.5:5432/ltcards 上，不在本机的备份里")))
        << logLines[0].toStdString();

    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 0, 9)));
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    ASSERT_EQ(logLines.size(), 2);
    EXPECT_TRUE(logLines[1].contains(server)) << logLines[1].toStdString();
    EXPECT_EQ(errorLog().count(QStringLiteral("the card data is on the data server desk@10.0.0.5:5432/ltcards")), 1);

    // Back on the local cards: the plain line.
    server.clear();
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(12, 0, 9)));
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    ASSERT_EQ(logLines.size(), 3);
    EXPECT_TRUE(logLines[2].contains(QRegularExpression(QStringLiteral("^备份时间：\\d+ 秒 \\d+ 毫秒$")))) << logLines[2].toStdString();
    EXPECT_TRUE(problems.isEmpty());
}

// With baksu = 10 the eleventh backup removes the oldest listed one; any
// other ".bak" file of the folder goes at the next backup; other files and
// anything outside the folder stay, whatever the list says.
TEST_F(Schedule, RetentionKeepsTheListedBackups)
{
    QDir().mkpath(folder());
    const QString outside = path("precious.txt");
    QFile(outside).open(QIODevice::WriteOnly);
    for (const char *name : {"stray.bak", "stray.fdn.bak", "notes.txt"})
        QFile(folder() + QLatin1String(name)).open(QIODevice::WriteOnly);
    {
        QFile list(backupListName(folder()));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(Ansi::fromUnicode(outside + QStringLiteral("\r\n")));
    }
    for (int h = 0; h < 11; ++h) {
        clock.set(QDateTime(QDate(2026, 12, 15), QTime(h, 0, 5)));
        ASSERT_NO_FATAL_FAILURE(tickAndWait());
    }
    QStringList expected;
    QStringList files{"notes.txt"};
    for (int h = 1; h < 11; ++h) {
        const QString stamp = QStringLiteral("20261215_%1").arg(h, 2, 10, QLatin1Char('0'));
        expected << stamp + ".bak";
        files << stamp + ".bak" << stamp + ".fdn.bak";
    }
    EXPECT_EQ(listed(), expected);
    files.sort();
    QStringList present = QDir(folder()).entryList(QDir::Files, QDir::Name);
    present.removeAll(QStringLiteral("feibak.txt"));
    EXPECT_EQ(present, files);
    EXPECT_TRUE(QFile::exists(outside));

    // A smaller baksu applies at the next backup.
    Settings().setInteger(QStringLiteral("SaJicajing"), QStringLiteral("baksu"), 3);
    clock.set(QDateTime(QDate(2026, 12, 15), QTime(11, 0, 5)));
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    EXPECT_EQ(listed(), (QStringList{"20261215_09.bak", "20261215_10.bak", "20261215_11.bak"}));
    EXPECT_EQ(backups().size(), 6);
}

// Removing an old backup gives a large file back to the disk, and the list
// is synced: both follow the copy on the worker thread, so they are done
// while the event loop is held by something else and answers nothing.
TEST_F(Schedule, OldBackupsAreRemovedOffTheEventLoop)
{
    Settings().setInteger(QStringLiteral("SaJicajing"), QStringLiteral("baksu"), 1);
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    const QStringList old{folder() + "20261214_10.bak", folder() + "20261214_10.fdn.bak"};
    ASSERT_TRUE(QFile::exists(old[0]) && QFile::exists(old[1]));

    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 0, 5)));
    autoBackup->tick();
    ASSERT_TRUE(autoBackup->isBusy());
    bool removedWhileHeld = false;
    QObject::connect(autoBackup->job(), &BackupJob::copied, [&] {
        // The event loop is held here until the old files are gone (or
        // long enough to tell that nothing but the loop would remove them).
        QElapsedTimer held;
        held.start();
        while (!removedWhileHeld && held.elapsed() < 20000) {
            removedWhileHeld = !QFile::exists(old[0]) && !QFile::exists(old[1]);
            QThread::msleep(2);
        }
    });
    ASSERT_TRUE(waitFor([&] { return finishedRuns == 2; }, 60000));
    EXPECT_TRUE(removedWhileHeld);
    EXPECT_EQ(listed(), QStringList{"20261214_11.bak"});
    EXPECT_EQ(backups(), (QStringList{"20261214_11.bak", "20261214_11.fdn.bak"}));
    EXPECT_TRUE(problems.isEmpty());
}

// A folder that cannot take backups gives the message at every tick; the
// error log gets it once.
TEST_F(Schedule, UnusableFolderGivesTheMessage)
{
    QFile(path("afile")).open(QIODevice::WriteOnly);
    struct Case {
        const char *what;
        QString folder;
    };
    std::vector<Case> cases = {
        {"a file", path("afile")},
        {"a Windows drive", QStringLiteral("D:\\bak")},
        {"a network path", QStringLiteral("\\\\server\\share")},
        {"a folder that cannot be created", QStringLiteral("/proc/no-such-folder")},
    };
    if (QFileInfo(QStringLiteral("/sys/kernel")).isDir())
        cases.push_back({"a read-only file system", QStringLiteral("/sys/kernel")});
    if (geteuid() != 0) {
        QDir().mkpath(path("locked/datbak"));
        QFile::setPermissions(path("locked/datbak"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        cases.push_back({"a read-only folder", path("locked")});
    }
    for (const Case &c : cases) {
        problems.clear();
        Settings().setString(QStringLiteral("SaJicajing"), QStringLiteral("sdirbak"), c.folder);
        const QString before = errorLog();
        autoBackup->tick();
        autoBackup->tick();
        EXPECT_FALSE(autoBackup->isBusy()) << c.what;
        ASSERT_EQ(problems.size(), 2) << c.what;
        EXPECT_EQ(problems[0], QStringLiteral("备份路径") + c.folder + QStringLiteral("不能写文件，请在设置系统中设置一下备份路径！"))
            << c.what;
        EXPECT_EQ(errorLog().count(QStringLiteral("AutoBackup:")) - before.count(QStringLiteral("AutoBackup:")), 1) << c.what;
    }
    EXPECT_TRUE(QFileInfo(path("afile")).isFile());
    EXPECT_EQ(finishedRuns, 0);
}

// A backup process killed in the middle of its copy leaves a ".part" file
// that is never a backup: not listed, not named ".bak", and removed by the
// next run, which makes a whole backup.
TEST_F(Schedule, KilledBackupLeavesNoHalfFile)
{
    {
        DbTransaction tx(db());
        for (int i = 0; i < 4000; ++i)
            ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei,bazu) values (?1,'x',1,?2)"),
                                     {QStringLiteral("K%1").arg(i), QString(300, QLatin1Char('k'))}));
        ASSERT_TRUE(tx.commit());
    }
    QDir().mkpath(folder());
    const QString target = cardBackupName(folder(), QStringLiteral("20261214_10"));
    int steps[2];
    ASSERT_EQ(pipe(steps), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A slow copy, one page at a time, telling the parent of every step.
        ::close(steps[0]);
        SqliteDb source;
        QString error;
        if (!source.open(data->cardFileName(), &error, true))
            _exit(2);
        OnlineCopy copy(source, QStringLiteral("main"), backupPartName(target));
        if (!copy.begin(&error))
            _exit(3);
        for (;;) {
            if (copy.step(1, &error) == OnlineCopy::Step::Done)
                _exit(4);  // should have been killed long before
            if (::write(steps[1], "s", 1) != 1)
                _exit(5);
            usleep(5000);
        }
    }
    ::close(steps[1]);
    // Kill it in the middle of its copy: after twenty of its hundreds of steps.
    char buffer[20];
    size_t got = 0;
    while (got < sizeof buffer) {
        const ssize_t n = ::read(steps[0], buffer + got, sizeof buffer - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::kill(child, SIGKILL);
    ::close(steps[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, sizeof buffer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended on its own: " << WEXITSTATUS(status);

    EXPECT_TRUE(QFile::exists(backupPartName(target)));
    EXPECT_TRUE(backups().isEmpty());
    EXPECT_TRUE(listed().isEmpty());

    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    EXPECT_FALSE(QFile::exists(backupPartName(target)));
    EXPECT_EQ(listed(), QStringList{"20261214_10.bak"});
    EXPECT_EQ(dumpFile(target), dump(db()));
}

// A failed run reports the documented message and waits a minute before
// the next attempt.
TEST_F(Schedule, FailedRunIsReportedAndRetriedLater)
{
    QDir().mkpath(folder());
    // The copy's temporary name is taken by a folder: the copy cannot start.
    const QString target = cardBackupName(folder(), QStringLiteral("20261214_10"));
    QDir().mkpath(backupPartName(target) + QStringLiteral("/blocker"));
    autoBackup->tick();
    ASSERT_TRUE(waitFor([&] { return finishedRuns == 1; }));
    ASSERT_EQ(problems.size(), 1);
    EXPECT_EQ(problems[0], QStringLiteral("备份文件出错:20261214_10请在设置系统中检查备份目录是否正确！或者") + target
                               + QStringLiteral("盘没有空间了！！或者根本就没有") + target + QStringLiteral("盘?"));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(listed().isEmpty());
    clock.advanceSecs(10);
    autoBackup->tick();
    EXPECT_FALSE(autoBackup->isBusy());
    EXPECT_EQ(finishedRuns, 1);
    QDir(backupPartName(target)).removeRecursively();
    clock.advanceSecs(60);
    ASSERT_NO_FATAL_FAILURE(tickAndWait());
    EXPECT_EQ(listed(), QStringList{"20261214_10.bak"});
}

} // namespace
