// The companion console service inside the service: log-in rules, the
// snapshot, the pushes, and money commands that fail in the middle.
#include "../support/companiondesk.h"
#include "../support/loopback.h"
#include "../support/programfolderfixture.h"
#include "clientlink/companionserver.h"
#include "clientlink/companionwire.h"
#include "clientlink/fileservice.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "service/companionservice.h"
#include "service/lineservices.h"
#include "service/service.h"
#include "shifts/rights.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

namespace {

int g_argc = 1;
char g_arg0[] = "test_companionservice";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

using companiontest::Desk;
using companiontest::Header;
using companiontest::Item;
using companiontest::kLink;
using companiontest::req;
using companiontest::waitUntil;

struct CompanionServiceTest : ProgramFolderFixture {
    std::unique_ptr<Service> service;
    RecordingPrompter cashier;
    quint16 port = 0;

    CompanionServiceTest() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}
    void SetUp() override
    {
        qputenv("LT_VOICE_SINK", "null");
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        portsOnLoopback();
        Settings s;
        s.setString("netse", "cipass", KeyedTextCipher(kLink, s.secret("cipherkey"), 0));
        port = s.port("companion");
        // An ordinary cashier: the seeded rights.
        ASSERT_TRUE(data->cards().Savepass("desk2", "pw-desk2", 0, "-", CardData::kSeedRights, CardData::kSeedRights));
        addCard("1001", 50);
        addCard("1004", 5);
        service = std::make_unique<Service>(&clock);
        service->useDataModules(*data);
        service->setPrompter(&cashier);
        ASSERT_TRUE(service->start()) << service->errorText().toStdString();
        service->operatorSession().set("Admin", CardData::kFullRights);
        service->startNetwork();
        ASSERT_TRUE(service->lineServices() && service->lineServices()->companionService());
        mi = service->machines().text(0, 0);
    }
    void TearDown() override
    {
        service.reset();
        ProgramFolderFixture::TearDown();
    }
    void addCard(const QString &caho, double yufei)
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.MIMA = QStringLiteral("pw");
        c.yufei = yufei;
        c.catype = 1;
        ASSERT_TRUE(data->cards().AddADOchin(c));
    }
    std::unique_ptr<Desk> loggedInDesk()
    {
        auto d = std::make_unique<Desk>(port);
        const std::optional<Item> r = d->ask(req(23, {{"UseName", "desk2"}, {"PassWord", "pw-desk2"}, {"NetMacAdr", "00-AA"}}));
        EXPECT_TRUE(r && r->message && r->message->header.value("yesdenlu") == "1");
        return d;
    }
    QString mi;
};

TEST_F(CompanionServiceTest, LogInRules)
{
    Desk d(port);
    struct Case {
        QString name, password, adapter, text;
        bool ok;
    } cases[] = {
        {"Admin", "", "00-AA", "主收费机正在用这个用户名登录，次收费机不能登录！", false},
        {"desk2", "wrong-pw", "00-AA", "用户名或密码不对!", false},
        {"ghost", "x", "00-AA", "用户名或密码不对!", false},
        {"desk2", "pw-desk2", "00-AA", "登录成功", true},
        {"desk2", "pw-desk2", "00-AA", "登录成功", true},  // again from the same adapter
        {"desk2", "pw-desk2", "00-BB", "这个用户名已被登录了,不能重复登录!", false},
    };
    for (const Case &c : cases) {
        const std::optional<Item> r = d.ask(req(23, {{"UseName", c.name}, {"PassWord", c.password}, {"NetMacAdr", c.adapter}}));
        ASSERT_TRUE(r && r->message) << c.name.toStdString();
        EXPECT_EQ(r->message->header.value("mili"), "23");
        EXPECT_EQ(r->message->header.value("xing"), c.text) << c.name.toStdString();
        EXPECT_EQ(r->message->header.value("yesdenlu"), c.ok ? "1" : "0") << c.name.toStdString();
        EXPECT_TRUE(r->message->header.value("pass").isEmpty());
    }
    const auto &sessions = service->lineServices()->companionService()->sessions();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.begin()->operatorName, "desk2");
    EXPECT_EQ(sessions.begin()->loginTime, clock.now());
    EXPECT_FALSE(errorLog().contains("pw-desk2"));
    EXPECT_FALSE(errorLog().contains("wrong-pw"));

    // The operator checks of 5 and 20.
    std::optional<Item> r = d.ask(req(5, {{"UseName", "desk2"}, {"PassWord", "pw-desk2"}}));
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("xing"), "你的用户不是收费机正在登录的用户名，不能登录!");
    r = d.ask(req(5, {{"UseName", "Admin"}, {"PassWord", ""}}));
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("xing"), "登录成功");
    r = d.ask(req(20, {{"UseName", "desk2"}, {"PassWord", "bad"}}));
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("xing"), "密码不对!");
}

TEST_F(CompanionServiceTest, SnapshotHoldsSettingsTablesAndEveryMachine)
{
    Desk d(port);
    const std::optional<Item> r = d.ask(req(13));
    ASSERT_TRUE(r && r->message && !r->payloadBroken);
    EXPECT_EQ(r->message->header.value("mili"), "13");
    const QByteArray &b = r->message->payload;
    const QByteArray iniBytes = Settings::mainFileForPeers();
    qsizetype pos = 0;
    auto count = [&] {
        const qint32 n = qFromLittleEndian<qint32>(b.constData() + pos);
        pos += 4;
        return n;
    };
    ASSERT_EQ(count(), iniBytes.size());
    EXPECT_EQ(b.mid(pos, iniBytes.size()), iniBytes);
    pos += iniBytes.size();
    const BillingCache &cache = service->cache();
    ASSERT_EQ(count(), qint32(cache.FdinfeibaotimeList().size()));
    pos += qsizetype(cache.FdinfeibaotimeList().size()) * 240;
    ASSERT_EQ(count(), qint32(cache.FfeiyangdenjiList().size()));
    pos += qsizetype(cache.FfeiyangdenjiList().size()) * 128;
    ASSERT_EQ(count(), qint32(cache.FfeiAddfeiList().size()));
    pos += qsizetype(cache.FfeiAddfeiList().size()) * 144;
    const MachineList &list = service->machines();
    ASSERT_EQ(b.size() - pos, qsizetype(list.count()) * 1080);
    for (int row = 0; row < list.count(); ++row) {
        const auto m = CompanionWire::parseStateRecord(b.mid(pos + qsizetype(row) * 1080, 1080));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->mi, list.session(row)->mi);
        EXPECT_EQ(m->image, list.icon(row));
    }
}

// The settings another desk gets (alone and in the snapshot) are the
// stored file without the keys that unlock PCs, databases and money messages.
TEST_F(CompanionServiceTest, SettingsReachAnotherDeskWithoutTheSecrets)
{
    Settings s;
    s.setString("secrets", "dbpass", "db-Secret-77");
    s.setString("secrets", "companioncheck", "Ck-Secret-88");
    const QString clientPort = s.string("tcpcom", "tcpcom");
    auto utf16 = [](const QString &t) { return QByteArray(reinterpret_cast<const char *>(t.utf16()), t.size() * 2); };
    Desk d(port);
    for (int mili : {9, 13}) {
        SCOPED_TRACE(mili);
        const std::optional<Item> r = d.ask(req(mili));
        ASSERT_TRUE(r && r->message && !r->payloadBroken);
        const QByteArray &b = r->message->payload;
        for (const char *secret : {"db-Secret-77", "Ck-Secret-88", "secrets"}) {
            EXPECT_FALSE(b.contains(secret)) << secret;
            EXPECT_FALSE(b.contains(utf16(QString::fromLatin1(secret)))) << secret;
        }
        EXPECT_TRUE(b.contains(utf16(QStringLiteral("[tcpcom]"))) || b.contains("[tcpcom]"));
        EXPECT_FALSE(clientPort.isEmpty());
        EXPECT_TRUE(b.contains(utf16(clientPort)) || b.contains(clientPort.toUtf8()));
    }
}

TEST_F(CompanionServiceTest, ConsoleChangesArePushedToCompanionsThatGaveThePassword)
{
    Desk watcher(port);
    ASSERT_TRUE(watcher.ask(req(13)));  // authenticated by a first request
    Desk stranger(port);
    stranger.send(req(13), false);
    ASSERT_TRUE(waitUntil([&] { return !stranger.items.empty(); }));
    OpeningValues v;
    v.deposit = 10;
    ASSERT_EQ(service->operations().opening().openMachines({mi}, v, cashier).opened, QStringList{mi});
    ASSERT_TRUE(waitUntil([&] { return watcher.pushesFor(mi) == 1; }));
    const auto state = CompanionWire::parseStateRecord(watcher.items.back().message->payload);
    EXPECT_TRUE(state->billing);
    EXPECT_EQ(state->image, service->machines().icon(0));
    SilentPrompter quiet;
    ASSERT_EQ(service->operations().checkout().checkoutMachines({mi}, quiet).checkedOut, QStringList{mi});
    ASSERT_TRUE(waitUntil([&] { return watcher.pushesFor(mi) == 2; }));
    EXPECT_FALSE(CompanionWire::parseStateRecord(watcher.items.back().message->payload)->billing);
    EXPECT_EQ(stranger.pushesFor(mi), 0);
}

TEST_F(CompanionServiceTest, AFailedTransferLeavesBothCards)
{
    auto d = loggedInDesk();
    const Header move = req(15, {{"caho", "1001"}, {"newcaho", "1004"}, {"mima", "pw"}});
    // The first card, the second card, the record: each failing write
    // leaves everything as it was.
    for (const char *fault : {"yufei=yufei-", "yufei=yufei+", "AddfeiJILU"}) {
        SCOPED_TRACE(fault);
        data->db().injectFault(fault);
        const std::optional<Item> r = d->ask(move);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->line, CashierOperations::moneyFailureText());
        data->db().clearFaults();
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 50);
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1004'"), 5);
        EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    }
    const std::optional<Item> ok = d->ask(move);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->line, "充值成功！");
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 0);
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1004'"), 55);
}

TEST_F(CompanionServiceTest, AFailedCloseLeavesTheSessionBilling)
{
    auto d = loggedInDesk();
    std::optional<Item> r = d->ask(req(11, {{"mi", mi}, {"yufei", "20"}, {"cfeiName", "临时卡"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "OKOK_Goodbye!");
    ASSERT_TRUE(service->machines().find(mi)->fupro);
    clock.advanceMinutes(30);
    data->db().injectFault("AddfeiJILU");
    r = d->ask(req(12, {{"mi", mi}, {"xiji", "2"}, {"sifei", "18"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "NONO_NONO");
    data->db().clearFaults();
    EXPECT_TRUE(service->machines().find(mi)->fupro);
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    EXPECT_EQ(count("select fupro from TLlve where mi='" + mi + "'"), 1);

    r = d->ask(req(12, {{"mi", mi}, {"xiji", "2"}, {"sifei", "18"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "YESOK");
    EXPECT_FALSE(service->machines().find(mi)->fupro);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 2);
    EXPECT_EQ(text("select bazu from AddfeiJILU"), "手机结账");
}

TEST_F(CompanionServiceTest, StatementsWithAreasAndTheBossAccount)
{
    auto d = loggedInDesk();
    const qint32 areas = qint32(service->cache().FqingyuName().size());
    for (const QString &user : {QStringLiteral("desk2"), QStringLiteral("老板账号")}) {
        const std::optional<Item> r =
            d->ask(req(1, {{"SQL", "select caho from FEICA where caho='1001'&select count(*) as n from TLlve"},
                           {"remili", "20"}, {"result", "31"}, {"TabIndex", "2"}, {"UseName", user}}));
        ASSERT_TRUE(r && r->message && !r->payloadBroken);
        EXPECT_EQ(r->message->header.value("mili"), "31");
        EXPECT_EQ(r->message->header.value("TabIndex"), "2");
        const QByteArray &b = r->message->payload;
        qsizetype pos = 0;
        const auto first = CompanionWire::readResultSet(b, pos);
        const auto second = CompanionWire::readResultSet(b, pos);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->rows, QList<QStringList>{QStringList{"1001"}});
        if (user == QStringLiteral("老板账号")) {
            EXPECT_EQ(pos, b.size());
        } else {
            ASSERT_EQ(b.size() - pos, 4 + qsizetype(areas) * 68);
            EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + pos), areas);
        }
    }
}

// The text a person would read in a reply: the refusal or failure, the
// result text, or which reply came.
QString replyText(const std::optional<Item> &r)
{
    if (!r)
        return QStringLiteral("<no reply>");
    if (!r->message)
        return r->line;
    const Header &h = r->message->header;
    if (h.has("error"))
        return h.value("error");
    if (h.has("xing"))
        return h.value("xing");
    return "mili=" + h.value("mili");
}

// A companion may do what its operator may do at the desk, by the rights
// stored at the moment of each command: the owner changes them while the
// companion stays logged in.
TEST_F(CompanionServiceTest, EachCommandNeedsTheDesksRightForIt)
{
    ASSERT_TRUE(data->db().execute("insert into JILU (mi, caho, xiji) values ('A-01', '1001', 3)"));
    auto setRights = [&](int rights) {
        ASSERT_TRUE(data->cards().routedExecute("update PASS set jiexian=?1 where NAME='desk2'", {rights}));
    };
    auto balances = [&] {
        return QString::number(number("select yufei from FEICA where caho='1001'")) + "/"
               + QString::number(number("select yufei from FEICA where caho='1004'"));
    };
    const QString noRight = Rights::refusalText();
    struct Case {
        const char *what;
        Header request;
        int right;  // 0: the desk guards nothing
        QString refusal, allowed;
        std::function<QString()> state;  // what a refusal must leave alone
    } cases[] = {
        {"open", req(11, {{"mi", mi}, {"yufei", "20"}, {"cfeiName", "临时卡"}}), 0, "", "OKOK_Goodbye!",
         [&] { return QString::number(count("select fupro from TLlve where mi=?1", {mi})); }},
        {"checkout", req(12, {{"mi", mi}, {"xiji", "2"}, {"sifei", "18"}}), 0, "", "YESOK",
         [&] { return QString::number(count("select fupro from TLlve where mi=?1", {mi})); }},
        {"top-up", req(14, {{"mi", "-"}, {"caho", "1001"}, {"addfei", "10"}}), 0, "", "充值成功！", balances},
        {"new member", req(10, {{"caho", "3001"}, {"mima", "x"}, {"yufei", "10"}}), 0, "", "加入成功!",
         [&] { return QString::number(count("select count(*) from FEICA")); }},
        {"negative top-up", req(14, {{"mi", "-"}, {"caho", "1001"}, {"addfei", "-5"}}), Rights::DeleteShift,
         "没有加负数的会员费权限.", "充值成功！", balances},
        {"card move", req(15, {{"caho", "1001"}, {"newcaho", "1004"}, {"mima", "pw"}}), Rights::Members, noRight,
         "充值成功！", balances},
        {"deleting usage records", req(22, {{"SQL", "delete from JILU"}}), Rights::DeleteUsage, noRight, "mili=22",
         [&] { return QString::number(count("select count(*) from JILU")); }},
        {"reading usage records", req(24, {{"SQL", "select mi, xiji from JILU"}}), Rights::UsageRecords, noRight,
         "mili=24", [] { return QString(); }},
        {"reading the shift's payments", req(22, {{"SQL", "select caho, xiji from AddfeiJILU"}}), Rights::ShiftRecords,
         noRight, "mili=22", [] { return QString(); }},
        {"raising its own rights", req(22, {{"SQL", "update PASS set jiexian=33554431 where NAME='desk2'"}}),
         Rights::Operators, noRight, "mili=22", [&] { return text("select jiexian from PASS where NAME='desk2'"); }},
        {"reading operator passwords", req(1, {{"SQL", "select NAME, MIMA from PASS"}, {"remili", "7"}}),
         Rights::Operators, noRight, "mili=7", [] { return QString(); }},
        {"changing a card by statement", req(1, {{"SQL", "update FEICA set yufei=999 where caho='1004'"}, {"remili", "7"}}),
         Rights::Members, noRight, "mili=7", balances},
        {"adding an area", req(22, {{"SQL", "insert into qingyuSetName (qingyuName) values ('Z区')"}}), Rights::Rates,
         noRight, "mili=22", [&] { return QString::number(count("select count(*) from qingyuSetName")); }},
        {"adding goods", req(24, {{"SQL", "insert into sandan (ZanMuName) values ('x')"}}), Rights::GoodsStock, noRight,
         "mili=24", [&] { return QString::number(count("select count(*) from sandan")); }},
        {"reading operator names", req(22, {{"SQL", "select NAME from PASS"}}), 0, "", "mili=22", [] { return QString(); }},
    };
    auto d = loggedInDesk();
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.right != 0) {
            // Every right but this one: refused with the desk's text, nothing written.
            setRights(Rights::Full & ~c.right);
            const QString before = c.state();
            EXPECT_EQ(replyText(d->ask(c.request)), c.refusal);
            EXPECT_EQ(c.state(), before);
        }
        // Only this right (none at all where the desk asks for none).
        setRights(c.right);
        const QString before = c.state();
        EXPECT_EQ(replyText(d->ask(c.request)), c.allowed);
        if (c.request.value("mili") != "22" && c.request.value("mili") != "24" && c.request.value("mili") != "1") {
            EXPECT_NE(c.state(), before);
        }
    }
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    // No refusal reached the error log as a failing statement.
    EXPECT_FALSE(errorLog().contains("Androidnet.SQL")) << errorLog().toStdString();
}

TEST_F(CompanionServiceTest, ADeletedOperatorsCompanionIsLoggedOut)
{
    auto d = loggedInDesk();
    ASSERT_EQ(service->lineServices()->companionService()->sessions().size(), 1);
    ASSERT_TRUE(data->cards().routedExecute("delete from PASS where NAME='desk2'", {}));
    const std::optional<Item> r = d->ask(req(14, {{"mi", "-"}, {"caho", "1001"}, {"addfei", "10"}}));
    EXPECT_EQ(replyText(r), CompanionService::loginRequiredText());
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 50);
    EXPECT_TRUE(service->lineServices()->companionService()->sessions().isEmpty());
}

TEST_F(CompanionServiceTest, ABusyCompanionPortIsToldAndTheFileServiceRuns)
{
    service.reset();
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    Settings().setInteger("ports", "companion", occupant.serverPort());
    cashier.messages.clear();
    service = std::make_unique<Service>(&clock);
    service->useDataModules(*data);
    service->setPrompter(&cashier);
    ASSERT_TRUE(service->start());
    service->startNetwork();
    EXPECT_TRUE(cashier.messages.contains("8903端口被占用，需要重启动系统！")) << cashier.messages.join('|').toStdString();
    EXPECT_EQ(service->lineServices()->companionService(), nullptr);
    ASSERT_NE(service->lineServices()->fileService(), nullptr);
    EXPECT_TRUE(service->lineServices()->fileService()->isListening());
}

} // namespace
