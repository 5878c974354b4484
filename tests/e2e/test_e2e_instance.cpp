// The program folder's single instance and local socket, on the real
// program: a second ltservice --headless on the same folder is refused while
// one on another folder runs; the running copy answers the local messages.
#include "common/clock.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include "../support/localmessages.h"
#include "../support/loopback.h"

namespace {

int g_argc = 1;
char g_arg0[] = "test_e2e_instance";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

QString program()
{
    return qEnvironmentVariable("LT_BIN_DIR", QStringLiteral(LT_BINARY_DIR "/bin")) + QStringLiteral("/ltservice");
}

// A program folder whose ports are free loopback ports, with a member card
// and the automatic log-in of Admin (no password on a new database).
struct Folder {
    QTemporaryDir dir;
    QString path() const { return dir.path(); }

    void prepare()
    {
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        portsOnLoopback();
        Settings().setString("secrets", "companioncheck", "Ck70701");
        ManualClock clock;
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        Tfeica3 c;
        c.CAHO = QStringLiteral("1001");
        c.MIMA = QStringLiteral("pw");
        c.yufei = 50;
        c.catype = 1;
        ASSERT_TRUE(data.cards().AddADOchin(c));
        data.close();
    }

    // A value of the card database ("" when there is no row).
    QString cardValue(const QString &column) const
    {
        SqliteDb db;
        QString error;
        SqlResult rs;
        if (!db.open(dir.filePath("feidat/feica.fei"), &error, true))
            return QString();
        db.select(QStringLiteral("select %1 from FEICA where CAHO='1001'").arg(column), {}, &rs);
        return rs.isEmpty() ? QString() : rs.rows[0][0].toString();
    }
};

struct Running {
    QProcess process;
    QString stderrText;

    void start(const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LT_VOICE_SINK", "null");
        process.setProcessEnvironment(env);
        process.start(program(), {"--headless", "--home", home});
    }
    // Up when its log-in line is on stderr.
    bool waitReady()
    {
        return waitFor([this] {
            stderrText += QString::fromUtf8(process.readAllStandardError());
            return stderrText.contains(QStringLiteral("logged in")) || process.state() == QProcess::NotRunning;
        }, 20000) && process.state() == QProcess::Running;
    }
    ~Running()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(10000))
                process.kill();
        }
    }
};

} // namespace

TEST(E2eInstance, ASecondCopyOnTheSameFolderIsRefusedWhileAnotherFolderRuns)
{
    Folder first;
    ASSERT_NO_FATAL_FAILURE(first.prepare());
    Folder other;
    ASSERT_NO_FATAL_FAILURE(other.prepare());

    Running a;
    a.start(first.path());
    ASSERT_TRUE(a.waitReady()) << a.stderrText.toStdString();

    QProcess second;
    second.start(program(), {"--headless", "--home", first.path()});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 1);
    const QString err = QString::fromUtf8(second.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("已经运行了！不能重复运行。"))) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("logged in"))) << "the refused copy started nothing";

    // Another program folder is another café: it runs side by side.
    Running b;
    b.start(other.path());
    ASSERT_TRUE(b.waitReady()) << b.stderrText.toStdString();
    EXPECT_EQ(a.process.state(), QProcess::Running);

    // Once the first copy is gone, its folder is free again.
    a.process.terminate();
    ASSERT_TRUE(waitFor([&] { return a.process.state() == QProcess::NotRunning; }, 10000));
    Running again;
    again.start(first.path());
    EXPECT_TRUE(again.waitReady()) << again.stderrText.toStdString();
}

TEST(E2eInstance, TheHeadlessCopyAnswersTheLocalSocket)
{
    Folder f;
    ASSERT_NO_FATAL_FAILURE(f.prepare());
    Running r;
    r.start(f.path());
    ASSERT_TRUE(r.waitReady()) << r.stderrText.toStdString();
    ProgramFolder::set(f.path());  // the socket is named from the folder

    // 701: a companion adds money to a member card; the record comes back as 351.
    QByteArray reply;
    ASSERT_TRUE(sendLocal(InstanceMessages::AddMember,
                          companionTopUp(QStringLiteral("1001"), 20, QStringLiteral("Ck70701")).toRecord(), &reply));
    ASSERT_EQ(reply.size(), CompanionRequest::kSize);
    EXPECT_EQ(CompanionRequest::parse(reply).reply, QStringLiteral("加入成功!"));
    EXPECT_EQ(f.cardValue("yufei").toDouble(), 70);

    // 350: a card reader's swipe of a known card with money disables it.
    ASSERT_EQ(f.cardValue("ICCaNo"), QStringLiteral("0"));
    ASSERT_TRUE(sendLocal(InstanceMessages::MemberSwipe, swipePayload(QStringLiteral("张三"), QStringLiteral("1001"))));
    EXPECT_TRUE(waitFor([&] { return f.cardValue("ICCaNo") == QStringLiteral("1"); }, 5000));

    // 0x2600: the copy closes without asking, cleanly.
    ASSERT_TRUE(sendLocal(InstanceMessages::CloseInstance, {}));
    ASSERT_TRUE(waitFor([&] { return r.process.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(r.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(r.process.exitCode(), 0);
}

// 702: a companion program clears a card left marked as logged in (its
// package minutes and used amounts too); its money stays. A wrong check
// value or operator clears nothing.
TEST(E2eInstance, TheHeadlessCopyClearsACardForACompanion)
{
    Folder f;
    ASSERT_NO_FATAL_FAILURE(f.prepare());
    {
        SqliteDb db;
        QString error;
        ASSERT_TRUE(db.open(f.dir.filePath("feidat/feica.fei"), &error)) << error.toStdString();
        ASSERT_TRUE(db.execute("update FEICA set YesDenLu=1, baoUstime=90, tongkofei=1 where CAHO='1001'"));
    }
    Running r;
    r.start(f.path());
    ASSERT_TRUE(r.waitReady()) << r.stderrText.toStdString();
    ProgramFolder::set(f.path());

    auto clear = [](const QString &check, const QString &operatorName) {
        CompanionRequest q = companionTopUp(QStringLiteral("1001"), 0, check);
        q.mode = 0;
        q.operatorName = operatorName;
        QByteArray reply;
        if (!sendLocal(InstanceMessages::ClearCard, q.toRecord(), &reply) || reply.size() != CompanionRequest::kSize)
            return QStringLiteral("<no reply>");
        return CompanionRequest::parse(reply).reply;
    };
    EXPECT_EQ(clear(QStringLiteral("wrong"), QStringLiteral("Admin")), QStringLiteral("密码不对"));
    EXPECT_EQ(clear(QStringLiteral("Ck70701"), QStringLiteral("nobody")), QStringLiteral("用户名不对！操作失败！"));
    EXPECT_EQ(f.cardValue("YesDenLu"), QStringLiteral("1"));
    EXPECT_EQ(f.cardValue("baoUstime"), QStringLiteral("90"));

    EXPECT_EQ(clear(QStringLiteral("Ck70701"), QStringLiteral("Admin")), QStringLiteral("操作成功！"));
    EXPECT_EQ(f.cardValue("YesDenLu"), QStringLiteral("0"));
    EXPECT_EQ(f.cardValue("baoUstime"), QStringLiteral("0"));
    EXPECT_EQ(f.cardValue("tongkofei"), QStringLiteral("0"));
    EXPECT_EQ(f.cardValue("yufei").toDouble(), 50);
}
