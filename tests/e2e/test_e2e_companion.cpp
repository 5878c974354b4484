// The companion console service and the client file service of the real
// program: ltservice --headless in a temporary program folder, driven by
// ltcompanion, ltclient-sim and raw sockets on loopback.
#include "clientlink/companionwire.h"
#include "clientlink/fileservice.h"
#include "clientlink/upgradelist.h"
#include "common/clock.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "storage/datamodules.h"
#include "shifts/rights.h"
#include "storage/sqlitedb.h"
#include "testagent.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "../support/companiondesk.h"
#include "../support/loopback.h"

namespace {

// QCoreApplication keeps a reference to the argument count and uses the argument array as long as
// it lives, so both are globals and not locals of some function.
int g_argc = 1;
char g_arg0[] = "test_e2e_companion";
char *g_argv[] = {g_arg0, nullptr};
// Built during static initialisation, before any test runs, because the sockets and processes of
// the tests need an application object. It is never deleted and lives until the program ends.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// The environment variable wins over the folder fixed at build time. A variable that is set but
// empty counts as unset.
QString binDir()
{
    const QByteArray env = qgetenv("LT_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(LT_BINARY_DIR "/bin") : QString::fromLocal8Bit(env);
}

const QString kConnectionPassword = QStringLiteral("desk-link-7");
// How long a companion waits for an answer on one connection (checking a
// password takes its time on a busy machine).
constexpr int kAnswerMs = 30000;
// The seeded rights with three bits cleared. A test compares the stored value with exactly this
// number to show that a refused statement left the rights alone.
constexpr int kLimitedRights = CardData::kSeedRights & ~(Rights::Members | Rights::DeleteShift | Rights::Operators);

// The code stays -1 when the tool hung or crashed, so a test that expects 1 accepts an orderly
// refusal and not a crash.
struct ToolRun {
    int code = -1;
    QString out, err;
};

// Gives each test its own program folder, databases and running ltservice. SetUp fills the folder
// and then starts the service on it; the tests act through ltcompanion, raw sockets or simulated
// PCs, and check the outcome by reading the database files directly. What the service answers and
// what it stored are thus verified separately.
class Companion : public ::testing::Test {
protected:
    // All settings, cards, operators and the upgrade list are written before the service starts on
    // the same folder, so it finds them complete. The ASSERT checks stop the set-up at the first
    // failure, since a test on half a folder would mean nothing.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Must come before Settings and DataModules are used, so that they work on the temporary
        // folder that is passed to the service as --home.
        ProgramFolder::set(home.path());
        portsOnLoopback();
        Settings s;
        s.setBoolean("netse", "Autodenlu", true);
        // The settings hold the connection password in ciphered form, while the credentials file
        // given to ltcompanion carries it as plain text.
        s.setString("netse", "cipass", KeyedTextCipher(kConnectionPassword, s.secret("cipherkey"), 0));
        port = s.tcpPort();
        companionPort = s.port("companion");
        filesPort = s.port("files");

        ManualClock clock;
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        addCard(data, "1001", "pw1", 50);
        addCard(data, "1003", "pw3", 40);
        addCard(data, "1004", "pw4", 5);
        // Card 1003 is marked as stopped here; the test of refused moves relies on it for the
        // answer that the card is out of use.
        ASSERT_TRUE(data.db().execute("update FEICA set ICCaNo=1 where caho=?1", {QStringLiteral("1003")}));
        // An ordinary cashier (the seeded rights), and one who may not touch
        // member accounts, take money off a card nor edit operators.
        ASSERT_TRUE(data.cards().Savepass("desk2", "pw-desk2", 0, "-", CardData::kSeedRights, CardData::kSeedRights));
        const int limited = kLimitedRights;
        ASSERT_TRUE(data.cards().Savepass("desk3", "pw-desk3", 0, "-", limited, limited));
        ASSERT_TRUE(data.db().execute("insert into feiyangdenji (cfeiName) values ('普通会员')"));
        // The test's own connection is closed before the service opens the same database files.
        data.close();

        // The upgrade on offer: one file, two machines to upgrade.
        ASSERT_TRUE(QDir(home.path()).mkpath("updata"));
        QFile exe(home.filePath("updata/client.exe"));
        ASSERT_TRUE(exe.open(QIODevice::WriteOnly));
        exe.write(QByteArray(100000, 'c'));
        exe.close();
        // The returned 1 is the number of files on offer. Both machines stay pending until they
        // upgrade, so after A-01 has done so the list must still name A-02.
        ASSERT_EQ(UpgradeList::write({"A-01", "A-02"}), 1);

        // The default for companion(): operator desk2 with the full seeded rights, and pw1, the
        // password of card 1001. A test that needs another identity writes its own file.
        credentials = writeCredentials("good.txt", kConnectionPassword, "pw-desk2", "pw1");

        // The service's error output goes straight to that of the test run, where it can be read
        // beside a failed check.
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(binDir() + "/ltservice", {"--headless", "--home", home.path()});
        ASSERT_TRUE(service.waitForStarted(5000));
        // A started process is not yet a listening one. Each probe uses a new socket and waits up
        // to 200 ms, until the port accepts or 15 seconds have passed.
        ASSERT_TRUE(waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, companionPort);
            return probe.waitForConnected(200);
        }, 15000)) << "the companion service did not open";
    }

    // Asks the service to stop and gives it ten seconds before killing it. A process ended by a
    // signal counts as crashed, so the check passes only if ltservice handles the request and
    // exits by itself; a crash earlier in the test shows up here too.
    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            if (!service.waitForFinished(10000))
                service.kill();
        }
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << "ltservice crashed";
    }

    // Returns nothing because the ASSERT macros need a void function; helpers that return a value
    // use EXPECT instead.
    static void addCard(DataModules &data, const QString &caho, const QString &password, double yufei)
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.MIMA = password;
        c.yufei = yufei;
        c.catype = 1;
        ASSERT_TRUE(data.cards().AddADOchin(c));
    }

    // Writes the file read by ltcompanion and returns its path. Writing the same name again
    // replaces the content, which the loop over refused moves uses. The file is closed when the
    // function returns, so the tool started next sees all of it.
    QString writeCredentials(const QString &name, const QString &password, const QString &userPassword,
                             const QString &cardPassword, const QString &user = QStringLiteral("desk2"))
    {
        const QString path = home.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The user is the fourth argument although it stands on the second line. All four values
        // are put in at one pass, so a percent sign inside a password is not taken for a
        // placeholder.
        f.write(QStringLiteral("password=%1\nuser=%4\nuserpassword=%2\ncardpassword=%3\n")
                    .arg(password, userPassword, cardPassword, user)
                    .toUtf8());
        return path;
    }

    // The connection options come first and the command with its own options after them. They are
    // passed as a list without a shell, so spaces and quotes in SQL text need no escaping.
    QStringList companionArgs(const QStringList &args, const QString &creds) const
    {
        return QStringList{"--server", QStringLiteral("127.0.0.1:%1").arg(companionPort), "--credentials", creds} + args;
    }

    // Runs one command to its end, with the default credentials when none are given. Every call is
    // a new process with its own connection and login. The wait blocks for up to 20 seconds and
    // does not turn this program's event loop.
    ToolRun companion(const QStringList &args, const QString &creds = {})
    {
        QProcess p;
        p.start(binDir() + "/ltcompanion", companionArgs(args, creds.isEmpty() ? credentials : creds));
        ToolRun r;
        if (!p.waitForFinished(20000)) {
            // The killed process is waited for, so that it is gone before its QProcess object is
            // destroyed. The result keeps code -1 and empty texts.
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    // Opens the files anew for each call and so sees what the service has committed by then. The
    // main database is attached beside the card database, and SQLite looks up an unprefixed table
    // name in both, which lets the tests name any table directly.
    SqlResult query(const QString &sql, const QVariantList &params = {})
    {
        SqliteDb db;
        QString error;
        SqlResult result;
        EXPECT_TRUE(db.open(DataModules::cardFileName(), &error, true)) << error.toStdString();
        EXPECT_TRUE(db.attach(DataModules::mainFileName(), "fdn", &error)) << error.toStdString();
        EXPECT_TRUE(db.select(sql, params, &result, &error)) << error.toStdString();
        return result;
    }
    // A card that does not exist gives -1, which keeps it apart from a card emptied to 0.
    double balance(const QString &caho)
    {
        const SqlResult r = query("select yufei from FEICA where caho=?1", {caho});
        return r.isEmpty() ? -1 : r.rows[0][0].toDouble();
    }
    // The billing flag of a PC: 1 during a session, 0 without one, and -1 when the PC has no row.
    // A check for 0 therefore also shows that the PC is known.
    int billing(const QString &mi)
    {
        const SqlResult r = query("select fupro from TLlve where mi=?1", {mi});
        return r.isEmpty() ? -1 : r.rows[0][0].toInt();
    }

    // Connects a simulated PC and waits for its row in TLlve, since a command that names the PC
    // would otherwise race with its first hello. The caller keeps the returned object for as long
    // as the PC should stay connected.
    std::unique_ptr<Agent> pc(const QString &name)
    {
        auto a = std::make_unique<Agent>(name, port);
        a->hello(1);
        waitUntil([&] { return query("select mi from TLlve where mi=?1", {name}).rowCount() == 1; }, 10000);
        return a;
    }

    // One raw request on its own connection; the replies that came within `ms`.
    std::vector<CompanionWire::ReplyReader::Item> raw(const CompanionWire::Header &h, int ms = 1500)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, companionPort);
        EXPECT_TRUE(s.waitForConnected(3000));
        s.write(CompanionWire::encodeRequest(h));
        CompanionWire::ReplyReader reader;
        std::vector<CompanionWire::ReplyReader::Item> items;
        // The condition is never true, so the full time is always spent listening. That is how a
        // second, unwanted reply would be noticed; one read may also hold several replies, which
        // the inner loop takes out one by one.
        waitUntil([&] {
            reader.feed(s.readAll());
            while (auto item = reader.take())
                items.push_back(*item);
            return false;
        }, ms);
        return items;
    }
    // A request with the right connection password but no operator login. Tests add the fields of
    // the command to it, so a refusal cannot come from the connection password.
    static CompanionWire::Header request(int mili)
    {
        CompanionWire::Header h;
        h.set("mili", mili);
        h.set("cipass", KeyedTextCipher(kConnectionPassword, "90417", 0));
        return h;
    }

    // Declared before the service because members are destroyed in reverse order: the process
    // object goes first and the folder it works in is removed after it.
    QTemporaryDir home;
    quint16 port = 0, companionPort = 0, filesPort = 0;
    QString credentials;
    QProcess service;
};

TEST_F(Companion, TheConnectionPasswordGuardsEveryRequest)
{
    const ToolRun wrong = companion({"machines"}, writeCredentials("wrong.txt", "guess", "pw-desk2", "pw1"));
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains("连接主收费机密码不对")) << wrong.err.toStdString();

    // Without any password, with or without an adapter address.
    for (bool adapter : {false, true}) {
        CompanionWire::Header h;
        h.set("mili", 13);
        if (adapter)
            h.set("NetMacadr", "00-11");
        const auto items = raw(h);
        ASSERT_EQ(items.size(), 1u);
        ASSERT_TRUE(items[0].message);
        // The refusal is numbered 23 although the request was 13, so a client cannot match it by
        // the number it sent.
        EXPECT_EQ(items[0].message->header.value("mili"), "23");
        EXPECT_EQ(items[0].message->header.value("error"), "连接主收费机密码不对");
        // The refusal carries the error text alone and no data from the databases.
        EXPECT_TRUE(items[0].message->payload.isEmpty());
    }
    // A wrong operator password is refused as well, and nothing opens.
    auto a = pc("A-01");
    const ToolRun badLogin = companion({"open", "A-01", "--prepaid", "10"}, writeCredentials("badop.txt", kConnectionPassword, "nope", "pw1"));
    EXPECT_EQ(badLogin.code, 1);
    EXPECT_TRUE(badLogin.err.contains("用户名或密码不对!")) << badLogin.err.toStdString();
    // The PC has a row since pc() returned, so 0 here means that it is known and no session was
    // opened.
    EXPECT_EQ(billing("A-01"), 0);
}

TEST_F(Companion, WithoutALogInNothingChanges)
{
    auto a = pc("A-01");
    // One entry for each request that would change something. The fields are filled in as for a
    // real command, for example the true password pw1 of card 1001 in request 15, so that the
    // missing login is what stops them.
    struct Case {
        int mili;
        QList<QPair<QString, QString>> keys;
    } cases[] = {
        {1, {{"SQL", "update FEICA set yufei=999"}, {"remili", "7"}}},
        {6, {{"cuUseName", "desk2"}, {"barname", "x"}}},
        {10, {{"caho", "3001"}, {"mima", "p"}, {"yufei", "10"}}},
        {11, {{"mi", "A-01"}, {"yufei", "10"}}},
        {12, {{"mi", "A-01"}}},
        {14, {{"caho", "1001"}, {"addfei", "10"}}},
        {15, {{"caho", "1001"}, {"newcaho", "1004"}, {"mima", "pw1"}}},
        {21, {{"inv", "A-01"}, {"ouv", "A-02"}}},
        {22, {{"SQL", "update FEICA set yufei=999"}}},
        {24, {{"SQL", "delete from FEICA"}}},
    };
    for (const Case &c : cases) {
        CompanionWire::Header h = request(c.mili);
        for (const auto &k : c.keys)
            h.set(k.first, k.second);
        // Each request uses a connection of its own, so none can profit from the state of another.
        // With ten cases of 800 ms the loop takes about eight seconds.
        const auto items = raw(h, 800);
        ASSERT_EQ(items.size(), 1u) << c.mili;
        ASSERT_TRUE(items[0].message) << c.mili;
        EXPECT_EQ(items[0].message->header.value("error"), "请先登录次收费机！") << c.mili;
    }
    // An error answer alone does not prove that nothing was done, so the balances, the new card,
    // the session and the money records are checked as well.
    EXPECT_EQ(balance("1001"), 50);
    EXPECT_EQ(balance("1004"), 5);
    EXPECT_EQ(query("select caho from FEICA where caho='3001'").rowCount(), 0);
    EXPECT_EQ(billing("A-01"), 0);
    EXPECT_EQ(query("select ID from AddfeiJILU").rowCount(), 0);
}

TEST_F(Companion, OpenMachinesAndCloseAnHourlySession)
{
    auto a = pc("A-01");
    auto b = pc("A-02");
    const ToolRun open = companion({"open", "A-01", "--prepaid", "20", "--name", "李四"});
    EXPECT_EQ(open.code, 0) << open.err.toStdString();
    EXPECT_EQ(billing("A-01"), 1);
    EXPECT_TRUE(a->waitFor(ServerCode::SessionStart)) << "the PC was not told";

    // Each billing sweep marks the idle PCs off and their next hello marks
    // them idle again; the first sweep runs as the service starts, and under
    // load it may pass A-02 after its hello. Like a PC that keeps saying
    // hello, A-02 says it again before the list is read (and once more,
    // should a sweep come in between).
    ToolRun list;
    for (int attempt = 0; attempt < 3; ++attempt) {
        b->hello(1);
        list = companion({"machines"});
        if (list.out.contains(QRegularExpression("\nA-02\tidle\t")))
            break;
    }
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
    EXPECT_TRUE(list.out.startsWith("PC\tstate\tcard\tarea\tstart\tminutes\tcharge\n")) << list.out.toStdString();
    // The state may carry a question mark, so both forms match. The third column is the card: a
    // session opened for a PC without a member card bears the name of the PC, here A-01.
    EXPECT_TRUE(list.out.contains(QRegularExpression("\nA-01\tbilling\\??\tA-01\t"))) << list.out.toStdString();
    EXPECT_TRUE(list.out.contains(QRegularExpression("\nA-02\tidle\t-\t"))) << list.out.toStdString();

    // A machine that is billing cannot be opened again; an unknown one not at all.
    EXPECT_EQ(companion({"open", "A-01", "--prepaid", "5"}).code, 1);
    EXPECT_EQ(companion({"open", "Z-99", "--prepaid", "5"}).code, 1);
    EXPECT_EQ(companion({"open", "A-02", "--prepaid", "abc"}).code, 1);
    // None of the refused commands may leave a session behind, not even the one that names a real
    // idle PC with an amount that is no number.
    EXPECT_EQ(billing("A-02"), 0);

    const ToolRun close = companion({"close", "A-01", "--charged", "1.5"});
    EXPECT_EQ(close.code, 0) << close.err.toStdString();
    EXPECT_EQ(billing("A-01"), 0);
    // The money record holds the 1.5 charged at closing and not the 20 prepaid, together with the
    // operator who closed the session.
    const SqlResult pay = query("select xiji, bazu, zibanwanli, jitype from AddfeiJILU where mi='A-01'");
    ASSERT_EQ(pay.rowCount(), 1);
    EXPECT_DOUBLE_EQ(pay.rows[0][0].toDouble(), 1.5);
    EXPECT_EQ(pay.rows[0][1].toString(), "手机结账");
    EXPECT_EQ(pay.rows[0][2].toString(), "desk2");
    EXPECT_EQ(pay.rows[0][3].toInt(), 0);
    EXPECT_EQ(query("select ID from JILU where mi='A-01'").rowCount(), 1);

    // The session is gone after the first close, so a second one is refused and cannot write
    // another payment.
    const ToolRun again = companion({"close", "A-01"});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("NONO_NONO")) << again.err.toStdString();
}

TEST_F(Companion, CardMoneyTopUpMoveAndDetails)
{
    // 50 on the card plus 10 makes 60, and the 10 is also entered in the money records as type 2.
    // The two bad commands after it must leave the 60 alone.
    const ToolRun topup = companion({"topup", "1001", "10"});
    EXPECT_EQ(topup.code, 0) << topup.err.toStdString();
    EXPECT_DOUBLE_EQ(balance("1001"), 60);
    EXPECT_EQ(query("select ID from AddfeiJILU where caho='1001' and jitype=2 and xiji=10").rowCount(), 1);
    EXPECT_EQ(companion({"topup", "1001", "ten"}).code, 1);
    EXPECT_EQ(companion({"topup", "9999", "10"}).code, 1);
    EXPECT_DOUBLE_EQ(balance("1001"), 60);

    // Refused moves leave both cards as they were.
    struct Refusal {
        QString to, cardPassword, why;
    } refusals[] = {
        {"1003", "pw1", "卡已停用，操作失败！"},
        {"7777", "pw1", "新卡号不存在，操作失败！"},
        {"1004", "wrong", "密码不对，操作失败！"},
    };
    for (const Refusal &r : refusals) {
        const ToolRun run = companion({"move", "1001", r.to}, writeCredentials("move.txt", kConnectionPassword, "pw-desk2", r.cardPassword));
        EXPECT_EQ(run.code, 1) << r.to.toStdString();
        EXPECT_TRUE(run.err.contains(r.why)) << run.err.toStdString();
    }
    EXPECT_DOUBLE_EQ(balance("1001"), 60);
    EXPECT_DOUBLE_EQ(balance("1004"), 5);

    // The whole balance moves: 60 from 1001 joins the 5 on 1004 and makes 65, leaving 0 behind.
    const ToolRun move = companion({"move", "1001", "1004"});
    EXPECT_EQ(move.code, 0) << move.err.toStdString();
    EXPECT_DOUBLE_EQ(balance("1001"), 0);
    EXPECT_DOUBLE_EQ(balance("1004"), 65);
    // Both ledgers hold: the records of the move sum to nothing.
    const SqlResult sum = query("select sum(xiji + yaofei) from AddfeiJILU where mi='转卡'");
    EXPECT_NEAR(sum.rows[0][0].toDouble(), 0, 0.001);

    const ToolRun details = companion({"card", "1004"});
    EXPECT_EQ(details.code, 0) << details.err.toStdString();
    EXPECT_TRUE(details.out.startsWith("该卡详细情况：\n")) << details.out.toStdString();
    EXPECT_TRUE(details.out.contains("余额：65.00")) << details.out.toStdString();
    EXPECT_EQ(companion({"card", "nope"}).code, 1);
}

// A cashier who may not do something at the desk may not do it from the
// second desk either; the owner grants the right from another desk and the
// next command has it.
TEST_F(Companion, RightsOfTheOperatorAtEveryCommand)
{
    const QString desk3 = writeCredentials("desk3.txt", kConnectionPassword, "pw-desk3", "pw1", "desk3");
    // SetUp does not create this account; it is there in a fresh program folder and logs in with
    // an empty password.
    const QString owner = writeCredentials("owner.txt", kConnectionPassword, "", "pw1", "老板账号");
    const QString noRight = QStringLiteral("您没有这个权限！禁止操作！");

    ToolRun r = companion({"move", "1001", "1004"}, desk3);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(noRight)) << r.err.toStdString();
    // The double dash ends the options, so that -5 is read as an amount and not as an unknown
    // option.
    r = companion({"topup", "--", "1001", "-5"}, desk3);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("没有加负数的会员费权限.")) << r.err.toStdString();
    // Giving itself the rights by a statement is refused as well.
    r = companion({"sql", "update PASS set jiexian=33554431 where NAME='desk3'"}, desk3);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(noRight)) << r.err.toStdString();
    EXPECT_DOUBLE_EQ(balance("1001"), 50);
    EXPECT_DOUBLE_EQ(balance("1004"), 5);
    EXPECT_EQ(query("select count(*) from AddfeiJILU").rows[0][0].toInt(), 0);
    // Compared with the exact starting value, so a partly applied change of rights would be
    // noticed too.
    EXPECT_EQ(query("select jiexian from PASS where NAME='desk3'").rows[0][0].toInt(), kLimitedRights);
    // What the desk allows every cashier still runs.
    r = companion({"topup", "1001", "10"}, desk3);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();

    r = companion({"sql", QStringLiteral("update PASS set jiexian=%1 where NAME='desk3'").arg(CardData::kSeedRights)}, owner);
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The same credentials and command as at the start of the test, now accepted; only the stored
    // rights differ. With the top-up before it, 50 + 10 + 5 gives the 65 checked below.
    r = companion({"move", "1001", "1004"}, desk3);
    EXPECT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_DOUBLE_EQ(balance("1001"), 0);
    EXPECT_DOUBLE_EQ(balance("1004"), 65);
}

TEST_F(Companion, AMoveIsRefusedWhileTheCardBills)
{
    auto a = pc("A-03");
    a->login("1001", "pw1");
    // The card counts as in use only once its session has begun. Without this wait the move could
    // reach the service first and succeed.
    ASSERT_TRUE(a->waitFor(ServerCode::SessionStart));
    const ToolRun move = companion({"move", "1001", "1004"});
    EXPECT_EQ(move.code, 1);
    EXPECT_TRUE(move.err.contains("卡正在上机")) << move.err.toStdString();
    EXPECT_DOUBLE_EQ(balance("1004"), 5);
}

TEST_F(Companion, AddMember)
{
    const ToolRun add = companion({"add-member", "2001", "--money", "30", "--name", "王五"});
    EXPECT_EQ(add.code, 0) << add.err.toStdString();
    const SqlResult row = query("select catype, yufei, yaofei, cName from FEICA where caho='2001'");
    ASSERT_EQ(row.rowCount(), 1);
    EXPECT_EQ(row.rows[0][0].toInt(), 2);
    // The money paid plus the class's bonus for it, as at the console.
    EXPECT_DOUBLE_EQ(row.rows[0][1].toDouble(), 30 + row.rows[0][2].toDouble());
    EXPECT_EQ(row.rows[0][3].toString(), "王五");
    // The money record shows the 30 actually paid, without the bonus.
    EXPECT_EQ(query("select ID from AddfeiJILU where caho='2001' and jitype=1 and xiji=30").rowCount(), 1);
    const ToolRun twice = companion({"add-member", "2001", "--money", "30"});
    EXPECT_EQ(twice.code, 1);
    EXPECT_TRUE(twice.err.contains("卡号已经有了，加入失败！！")) << twice.err.toStdString();
    const ToolRun noPassword = companion({"add-member", "2002"}, writeCredentials("np.txt", kConnectionPassword, "pw-desk2", ""));
    EXPECT_EQ(noPassword.code, 1);
    EXPECT_TRUE(noPassword.err.contains("密码不能空")) << noPassword.err.toStdString();
}

TEST_F(Companion, StatementsRunButCannotLeaveTheDatabases)
{
    const ToolRun select = companion({"sql", "select caho, yufei from FEICA where caho='1001'"});
    EXPECT_EQ(select.code, 0) << select.err.toStdString();
    EXPECT_TRUE(select.out.contains("CAHO\tyufei\n1001\t50\n")) << select.out.toStdString();

    const QString outside = home.filePath("stolen.db");
    for (const QString &sql : {QStringLiteral("attach database '%1' as x").arg(outside), QStringLiteral("pragma writable_schema=1"),
                               QStringLiteral("select load_extension('/lib/x.so')"), QStringLiteral("begin"),
                               QStringLiteral("create trigger t after update on FEICA begin delete from FEICA; end"),
                               QStringLiteral("update FEICA set yufei=0; delete from FEICA"),
                               QStringLiteral("select * from nosuchtable")}) {
        const ToolRun r = companion({"sql", sql});
        EXPECT_EQ(r.code, 1) << sql.toStdString();
    }
    EXPECT_FALSE(QFile::exists(outside));
    // In the pair of statements the first one alone would have set every balance to 0, so 50 shows
    // that neither of the two ran.
    EXPECT_DOUBLE_EQ(balance("1001"), 50);
    // The service still works after every refusal.
    const ToolRun after = companion({"topup", "1004", "1"});
    EXPECT_EQ(after.code, 0) << after.err.toStdString();
}

TEST_F(Companion, EveryChangeReachesTwoWatchingCompanions)
{
    auto a = pc("A-02");
    QProcess w1, w2;
    for (QProcess *w : {&w1, &w2}) {
        // A watcher ends by itself after two changes, which match the login and the checkout
        // below; the duration keeps it from waiting forever.
        w->start(binDir() + "/ltcompanion", companionArgs({"watch", "--count", "2", "--duration", "30"}, credentials));
        ASSERT_TRUE(w->waitForStarted(5000));
    }
    QString out1, out2;
    // Both watchers must have announced themselves before the PC logs in, or the first change
    // could pass before they listen. Reading empties the pipe, so the text is collected for the
    // checks at the end.
    ASSERT_TRUE(waitUntil([&] {
        out1 += QString::fromUtf8(w1.readAllStandardOutput());
        out2 += QString::fromUtf8(w2.readAllStandardOutput());
        return out1.contains("watching") && out2.contains("watching");
    }, 10000));
    a->login("1001", "pw1");
    // The session must have started before the checkout is sent, so that the watchers see two
    // separate changes in a known order.
    ASSERT_TRUE(a->waitFor(ServerCode::SessionStart));
    a->send(a->record(ClientCode::Checkout));
    for (QProcess *w : {&w1, &w2})
        ASSERT_TRUE(w->waitForFinished(20000));
    out1 += QString::fromUtf8(w1.readAllStandardOutput());
    out2 += QString::fromUtf8(w2.readAllStandardOutput());
    for (const QString &out : {out1, out2}) {
        const QStringList lines = out.trimmed().split('\n');
        // The announcement and two changes: first the PC with card 1001, then the same PC without
        // a card.
        ASSERT_EQ(lines.size(), 3) << out.toStdString();
        EXPECT_TRUE(lines[1].startsWith("A-02\t") && lines[1].contains("\t1001\t")) << out.toStdString();
        EXPECT_TRUE(lines[2].startsWith("A-02\t") && lines[2].contains("\t-\t")) << out.toStdString();
    }
    EXPECT_EQ(w1.exitCode(), 0);
    EXPECT_EQ(w2.exitCode(), 0);
}

// The operator checks (5: the console's own operator, 20: any operator)
// and the settings file (9) of the running program; no password reaches
// its error log.
TEST_F(Companion, OperatorChecksAndTheSettingsFile)
{
    // Request 5 accepts only the operator logged in at the console, so desk2 is turned away there
    // with its correct password and accepted by request 20. An unknown user gets the same text as
    // a wrong password.
    struct Case {
        int mili;
        QString user, password, text;
        bool ok;
    } cases[] = {
        {5, "Admin", "", "登录成功", true},
        {5, "Admin", "guess-5", "密码不对!", false},
        {5, "desk2", "pw-desk2", "你的用户不是收费机正在登录的用户名，不能登录!", false},
        {20, "desk2", "pw-desk2", "登录成功", true},
        {20, "desk2", "guess-20", "密码不对!", false},
        {20, "ghost", "", "密码不对!", false},
    };
    // One connection, one answer per request: a stray second answer would
    // be taken for the next request's.
    companiontest::Desk desk(companionPort);
    desk.link = kConnectionPassword;
    ASSERT_EQ(desk.socket.state(), QAbstractSocket::ConnectedState);
    for (const Case &c : cases) {
        SCOPED_TRACE((QString::number(c.mili) + " " + c.user + "/" + c.password).toStdString());
        CompanionWire::Header h = request(c.mili);
        h.set("UseName", c.user);
        h.set("PassWord", c.password);
        const auto item = desk.ask(h, kAnswerMs);
        ASSERT_TRUE(item && item->message);
        const CompanionWire::Header &r = item->message->header;
        EXPECT_EQ(r.value("mili"), QString::number(c.mili));
        EXPECT_EQ(r.value("xing"), c.text);
        EXPECT_EQ(r.value("yesdenlu"), c.ok ? "1" : "0");
        if (c.mili == 5) {
            EXPECT_EQ(r.value("UseName"), c.user);
            // The payload repeats the text as UTF-16 without a terminator, two bytes for each
            // unit: the four characters of a successful login give 8 bytes.
            EXPECT_EQ(item->message->payload,
                      QByteArray(reinterpret_cast<const char *>(c.text.utf16()), c.text.size() * 2));
        }
    }

    // Plants a recognisable secret in the settings while the service runs. Comparing the answer
    // with mainFileForPeers would not be enough, since that function could itself let the secret
    // through, so the bytes are searched for it in UTF-8 and in UTF-16.
    Settings().setString("secrets", "companioncheck", "Ck-e2e-55");
    const auto item = desk.ask(request(9), kAnswerMs);
    ASSERT_TRUE(item && item->message && !item->payloadBroken);
    EXPECT_EQ(item->message->header.value("mili"), "9");
    const QByteArray &file = item->message->payload;
    EXPECT_EQ(file, Settings::mainFileForPeers());
    EXPECT_FALSE(file.isEmpty());
    const QString secret = QStringLiteral("Ck-e2e-55");
    EXPECT_FALSE(file.contains(secret.toUtf8()));
    EXPECT_FALSE(file.contains(QByteArray(reinterpret_cast<const char *>(secret.utf16()), secret.size() * 2)));

    QFile log(home.filePath("errer.txt"));
    // A log that cannot be opened, for example because nothing was logged, counts as empty.
    const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
    for (const char *password : {"guess-5", "guess-20", "pw-desk2"})
        EXPECT_FALSE(logged.contains(password)) << password;
}

// Text lines (2), the operator's mark with the stored sessions (6), and
// the change of machine (21) of the running program, on one logged-in
// connection: the session moves with its money to the idle PC.
TEST_F(Companion, TextMarkAndChangeOfMachine)
{
    auto a = pc("A-01");
    auto b = pc("A-02");
    ASSERT_EQ(companion({"open", "A-01", "--prepaid", "20"}).code, 0);
    // Card, money and start time before the move. The same columns are read again from the other
    // PC afterwards and must be equal.
    const SqlResult opened = query("select CAHO, yufei, yaofeis, statime from TLlve where mi='A-01'");
    ASSERT_EQ(opened.rowCount(), 1);

    companiontest::Desk desk(companionPort);
    desk.link = kConnectionPassword;
    ASSERT_EQ(desk.socket.state(), QAbstractSocket::ConnectedState);
    CompanionWire::Header login = request(23);
    login.set("UseName", "desk3");
    login.set("PassWord", "pw-desk3");
    login.set("NetMacAdr", "00-E2");
    std::optional<CompanionWire::ReplyReader::Item> r = desk.ask(login, kAnswerMs);
    ASSERT_TRUE(r && r->message);
    ASSERT_EQ(r->message->header.value("yesdenlu"), "1");

    {
        // The desk takes the mark off meanwhile (the operator's shift ended there).
        SqliteDb db;
        QString error;
        ASSERT_TRUE(db.open(DataModules::cardFileName(), &error, true)) << error.toStdString();
        // With the mark cleared after the login, finding it set later proves that request 6 set it
        // and not the login.
        ASSERT_TRUE(db.execute("update PASS set Yesdenlued=0 where NAME='desk3'"));
    }

    r = desk.ask(request(2), kAnswerMs, QByteArray("hello\r\n"));
    ASSERT_TRUE(r && r->message);
    // A text line sent as request 2 is answered under number 3.
    EXPECT_EQ(r->message->header.value("mili"), "3");

    CompanionWire::Header mark = request(6);
    mark.set("cuUseName", "desk3");
    mark.set("barname", "e2e-bar");
    r = desk.ask(mark, kAnswerMs);
    ASSERT_TRUE(r && r->message && !r->payloadBroken);
    EXPECT_EQ(r->message->header.value("mili"), "6");
    qsizetype pos = 0;
    // The position starts at the beginning of the payload, where the result set with the sessions
    // is expected.
    const auto sessions = CompanionWire::readResultSet(r->message->payload, pos);
    ASSERT_TRUE(sessions);
    // Columns are found by name because their order is not assumed; a missing one gives -1, which
    // the next check catches before the rows are indexed.
    const int miColumn = int(sessions->columns.indexOf("mi"));
    const int fuproColumn = int(sessions->columns.indexOf("fupro"));
    ASSERT_TRUE(miColumn >= 0 && fuproColumn >= 0);
    QStringList billingNow;
    for (const QStringList &row : sessions->rows)
        if (row[fuproColumn] == "1")
            billingNow << row[miColumn].trimmed();
    EXPECT_EQ(billingNow, QStringList{"A-01"});
    const SqlResult marked = query("select Yesdenlued, barname from PASS where NAME='desk3'");
    ASSERT_EQ(marked.rowCount(), 1);
    EXPECT_EQ(marked.rows[0][0].toInt(), 1);
    EXPECT_EQ(marked.rows[0][1].toString(), "e2e-bar");

    CompanionWire::Header move = request(21);
    move.set("inv", "A-01");
    move.set("ouv", "A-02");
    // No reply is awaited here. The move is judged by the databases, and the wait wants the
    // session on A-02 and off A-01 at the same time.
    desk.send(move, false);
    ASSERT_TRUE(waitUntil([&] { return billing("A-02") == 1 && billing("A-01") == 0; }, 10000));
    const SqlResult moved = query("select CAHO, yufei, yaofeis, statime from TLlve where mi='A-02'");
    ASSERT_EQ(moved.rowCount(), 1);
    EXPECT_EQ(moved.rows[0], opened.rows[0]);
    const ToolRun list = companion({"machines"});
    // The PC is now A-02 but the card column still reads A-01, because the session keeps the card
    // name it was opened with.
    EXPECT_TRUE(list.out.contains(QRegularExpression("\nA-02\tbilling\\??\tA-01\t"))) << list.out.toStdString();
    // No session left on A-01; its PC shows as idle or, when its simulated
    // client is not connected at that moment (a busy machine), as off.
    EXPECT_TRUE(list.out.contains(QRegularExpression("\nA-01\t(idle|off)\t-\t"))) << list.out.toStdString();

    // The customer checks out on the PC the session moved to, once.
    const ToolRun close = companion({"close", "A-02", "--charged", "2"});
    EXPECT_EQ(close.code, 0) << close.err.toStdString();
    // Exactly one usage record in the whole table: the move itself writes none, and the checkout
    // books the session under the PC where it ended, with the money it held when opened.
    const SqlResult usage = query("select mi, rufei from JILU");
    ASSERT_EQ(usage.rowCount(), 1);
    EXPECT_EQ(usage.rows[0][0].toString(), "A-02");
    EXPECT_DOUBLE_EQ(usage.rows[0][1].toDouble(), opened.rows[0][1].toDouble());
    EXPECT_EQ(query("select ID from AddfeiJILU where mi='A-02' and xiji=2").rowCount(), 1);
}

TEST_F(Companion, GarbageOnThePortDropsOnlyThatConnection)
{
    QTcpSocket bad;
    bad.connectToHost(QHostAddress::LocalHost, companionPort);
    ASSERT_TRUE(bad.waitForConnected(3000));
    // The first line of a request must be a number. The service is expected to close the
    // connection at once instead of waiting for more.
    bad.write(CompanionWire::line("not a number"));
    EXPECT_TRUE(waitUntil([&] { return bad.state() == QAbstractSocket::UnconnectedState; }, 5000));

    QTcpSocket big;
    big.connectToHost(QHostAddress::LocalHost, companionPort);
    ASSERT_TRUE(big.waitForConnected(3000));
    // A number far beyond 32 bits. The connection must be dropped rather than the service waiting
    // for that much data.
    big.write(CompanionWire::line("999999999999"));
    EXPECT_TRUE(waitUntil([&] { return big.state() == QAbstractSocket::UnconnectedState; }, 5000));

    // A request that never completes holds nobody else up.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, companionPort);
    ASSERT_TRUE(slow.waitForConnected(3000));
    // Announces 5000 bytes and supplies 100. The socket stays open while the next command runs,
    // which must still be answered.
    slow.write(CompanionWire::line("5000") + QByteArray(100, 'x'));
    const ToolRun list = companion({"machines"});
    EXPECT_EQ(list.code, 0) << list.err.toStdString();
}

TEST_F(Companion, FileServiceRefusesEscapesAndTheSimulatorUpgrades)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, filesPort);
    ASSERT_TRUE(s.waitForConnected(3000));
    QByteArray got;
    // A path through the parent folder, an absolute path, and the parent folder again through the
    // plugin request. All three go over one connection, so the service must also keep serving
    // after a refusal.
    for (const char *request : {"GETFILE:../lterv.ini;", "GETFILE:/etc/passwd;", "GETPLUGINFILE:../feidat/feica.fei;"}) {
        got.clear();
        s.write(FileServiceSession::line(request));
        EXPECT_TRUE(waitUntil([&] {
            got += s.readAll();
            // Carriage return and line feed as two-byte characters end a line. The length 4 has to
            // be given because the text contains zero bytes, at the first of which a plain C
            // string would stop.
            return got.endsWith(QByteArray("\r\0\n\0", 4));
        }, 5000)) << request;
        EXPECT_EQ(got, FileServiceSession::line("NOFILE:")) << request;
    }

    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    // One simulated PC carries out the two steps in the order given, the upgrade and then a wait
    // of three seconds, and the program must then end by itself.
    sim.start(binDir() + "/ltclient-sim", {"--home", home.path(), "--server", QStringLiteral("127.0.0.1:%1").arg(port),
                                           "--count", "1", "--do", "upgrade A-01", "--do", "wait 3000"});
    ASSERT_TRUE(sim.waitForFinished(20000));
    const QString out = QString::fromUtf8(sim.readAll());
    EXPECT_TRUE(out.contains("ACT A-01 files upgrade done (1 files)")) << out.toStdString();
    // If the list cannot be read, the question mark takes its place and the comparison fails. A-01
    // is off the list after its upgrade, while A-02, which did nothing, is still on it.
    EXPECT_EQ(UpgradeList::pendingMachines().value_or(QStringList{"?"}), QStringList{"A-02"});
}

} // namespace
