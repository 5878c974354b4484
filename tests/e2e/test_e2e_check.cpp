// ltservice --check and --check --repair on real program folders: the exit
// status, the report's lines, and that a plain check leaves both files
// exactly as they were.
#include "common/clock.h"
#include "common/programfolder.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Used both to start the program and, in SetUp, to find out whether it was built.
QString program()
{
    return qEnvironmentVariable("LT_BIN_DIR", QStringLiteral(LT_BINARY_DIR "/bin")) + QStringLiteral("/ltservice");
}

// A code of -1 means that the run gave no exit status: it did not start, ran out of time or
// crashed.
struct CheckRun {
    int code = -1;
    QStringList lines;
};

// Runs the program to its end and collects its report. A run longer than 60 seconds is killed and
// comes back with code -1 and no lines, which fails the tests' expectations on the code.
CheckRun check(const QString &home, bool repair = false)
{
    QStringList args{QStringLiteral("--home"), home, QStringLiteral("--check")};
    if (repair)
        args << QStringLiteral("--repair");
    QProcess p;
    p.start(program(), args);
    CheckRun r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // QProcess gives a meaningful exit code only after a normal exit, so a crash is turned into -1
    // here.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // Empty parts are dropped because the final line break would otherwise leave an empty last
    // entry, and the tests read the closing verdict with lines.last().
    r.lines = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return r;
}

// Comparing digests from before and after a run shows a change to any byte of the file. An empty
// result means that it could not be opened.
QByteArray digest(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Each test gets its own empty folder. prepare() fills it through the storage classes in this
// process, and check() then runs the real program on it.
struct CheckCommand : ::testing::Test {
    QTemporaryDir home;
    ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(9, 0))};

    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running.
        if (!QFile::exists(program()))
            GTEST_SKIP() << "ltservice is not built";
        ProgramFolder::set(home.path());
    }

    // Creates both files and runs `sql` on them, then closes them.
    void prepare(const QStringList &sql = {})
    {
        // A failed ASSERT in here leaves just this helper, so the tests call it inside
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        for (const QString &s : sql)
            ASSERT_TRUE(data.db().exec(s)) << s.toStdString();
        // Closed before any digest is taken or the program started, so this process no longer
        // holds the files open.
        data.close();
    }
    QString mainFile() const { return home.filePath(QStringLiteral("feidat/feica.fdn")); }
    QString cardFile() const { return home.filePath(QStringLiteral("feidat/feica.fei")); }
};

TEST_F(CheckCommand, AFreshFolderPassesAndIsLeftUntouched)
{
    ASSERT_NO_FATAL_FAILURE(prepare());
    // Taken after prepare() has closed the files, so a later difference comes from the check
    // itself.
    const QByteArray mainBefore = digest(mainFile()), cardBefore = digest(cardFile());
    const CheckRun r = check(home.path());
    EXPECT_EQ(r.code, 0) << r.lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_FALSE(r.lines.isEmpty());
    EXPECT_EQ(r.lines.last(), QStringLiteral("数据检查完成：全部正常。"));
    EXPECT_EQ(digest(mainFile()), mainBefore);
    EXPECT_EQ(digest(cardFile()), cardBefore);
}

// The card is marked as logged in (YesDenLu 1) but no session was put in for it. The plain check
// must report that and change nothing; the mark is then still there for the repair to release.
TEST_F(CheckCommand, AnOrphanedMarkFailsTheCheckAndTheRepairReleasesIt)
{
    ASSERT_NO_FATAL_FAILURE(prepare({QStringLiteral("insert into FEICA (CAHO,catype,yufei,YesDenLu) values "
                                                    "('M9',1,20,1)")}));
    const QByteArray mainBefore = digest(mainFile()), cardBefore = digest(cardFile());
    CheckRun r = check(home.path());
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.lines.contains(QStringLiteral("卡号 M9 标记为已登录，但没有电脑在用这张卡计费")))
        << r.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.lines.last(), QStringLiteral("数据检查完成：发现 1 处问题。"));
    EXPECT_EQ(digest(mainFile()), mainBefore);
    EXPECT_EQ(digest(cardFile()), cardBefore);

    r = check(home.path(), true);
    EXPECT_EQ(r.code, 0) << r.lines.join(QLatin1Char('\n')).toStdString();
    // indexOf gives -1 for a missing line. With plan at 0 or more, done > plan proves both that
    // the second line is there and that the release was announced before it was done.
    const qsizetype plan = r.lines.indexOf(QStringLiteral("将释放以下 1 张卡的登录标记：M9"));
    const qsizetype done = r.lines.indexOf(QStringLiteral("已释放 1 张卡的登录标记：M9"));
    EXPECT_GE(plan, 0);
    EXPECT_GT(done, plan);
    EXPECT_EQ(r.lines.last(), QStringLiteral("数据检查完成：全部正常。"));
    // A new run reads the files again, which shows that the repair was saved and not just
    // reported.
    EXPECT_EQ(check(home.path()).code, 0);
}

// A stock count of -1 is a problem the repair does not handle, so the exit status stays 1 even
// with --repair.
TEST_F(CheckCommand, RepairLeavesOtherProblemsReported)
{
    ASSERT_NO_FATAL_FAILURE(prepare({QStringLiteral("insert into Sainbin (cName,cinputsu) values ('可乐',-1)")}));
    const CheckRun r = check(home.path(), true);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.lines.contains(QStringLiteral("没有可以修复的问题：--repair 只释放无人计费的会员卡登录标记。")))
        << r.lines.join(QLatin1Char('\n')).toStdString();
}

TEST_F(CheckCommand, MissingOrDamagedFilesFailTheCheck)
{
    // prepare() has not run yet, so the folder has no databases.
    CheckRun r = check(home.path());
    EXPECT_EQ(r.code, 1);
    ASSERT_FALSE(r.lines.isEmpty());
    EXPECT_TRUE(r.lines.first().startsWith(QStringLiteral("找不到数据库文件"))) << r.lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFile::exists(mainFile()));  // nothing was created

    // Enough usage records to fill many pages, then one page overwritten.
    QStringList sql;
    // arg(i) fills both places marked %1: i = 7 gives machine A-7 and card T7. The 60 filler
    // characters make the rows long enough for the file to grow past ten pages.
    for (int i = 0; i < 400; ++i)
        sql << QStringLiteral("insert into JILU (mi,caho,catype,dates,timedu,xiji,bazu) values ('A-%1','T%1',0,"
                              "'2026-12-14 09:00:00','2026-12-14 10:00:00',3,'%2')")
                   .arg(i)
                   .arg(QString(60, QLatin1Char('x')));
    ASSERT_NO_FATAL_FAILURE(prepare(sql));
    QFile f(mainFile());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Counts in pages of 4096 bytes. In a file of 20 pages the write starts at 17 * 4096 + 100 =
    // 69732 and covers bytes 100 to 2099 of that page, so the damage stays inside one page near
    // the end and the file header is left whole.
    const qint64 pages = f.size() / 4096;
    ASSERT_GT(pages, 10);
    ASSERT_TRUE(f.seek((pages - 3) * 4096 + 100));
    f.write(QByteArray(2000, '\x5a'));
    f.close();
    r = check(home.path());
    EXPECT_EQ(r.code, 1);
    // The lines are joined because the file name may stand anywhere in the report; what matters is
    // that the damaged file is named.
    EXPECT_TRUE(r.lines.join(QLatin1Char('\n')).contains(QStringLiteral("feidat/feica.fdn")))
        << r.lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace
