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

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these three
// have static storage instead of being locals of some function.
int g_argc = 1;
char g_arg0[] = "test_companionservice";
char *g_argv[] = {g_arg0, nullptr};
// Created during static initialization, before any test body runs, because the sockets and the
// event loop need an application object. It uses the variables above, so it must stay below them.
// It is never deleted, which leaves no question of what is destroyed first at exit.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

using companiontest::Desk;
using companiontest::Header;
using companiontest::Item;
using companiontest::kLink;
using companiontest::req;
using companiontest::waitUntil;

// Each test gets its own running service with one operator to log in as (desk2, seeded rights) and
// two cards, 1001 holding 50 and 1004 holding 5. The clock starts at 2026-12-14 10:00 and tests
// move it themselves, so times can be compared for equality.
struct CompanionServiceTest : ProgramFolderFixture {
    std::unique_ptr<Service> service;
    // The service gets this object's address, so it must outlive the service. Members are
    // destroyed in reverse order, which would take cashier away first; the reset in TearDown is
    // what keeps the order right.
    RecordingPrompter cashier;
    quint16 port = 0;

    CompanionServiceTest() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}
    void SetUp() override
    {
        qputenv("LT_VOICE_SINK", "null");
        // A fatal failure inside the base SetUp only returns from that function. The wrapper stops
        // this one too, since the lines below already use data.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        // Comes before the port is read below and before the service opens its network, so that
        // the tests' desks and the service work from the same port setting.
        portsOnLoopback();
        Settings s;
        // kLink is stored enciphered with the cipherkey of the same settings. This has to be in
        // place before the service is created and starts answering desks.
        s.setString("netse", "cipass", KeyedTextCipher(kLink, s.secret("cipherkey"), 0));
        port = s.port("companion");
        // An ordinary cashier: the seeded rights.
        ASSERT_TRUE(data->cards().Savepass("desk2", "pw-desk2", 0, "-", CardData::kSeedRights, CardData::kSeedRights));
        // The balances differ, so a swapped or doubled transfer shows: a full move from 1001 to
        // 1004 must end at 0 and 55.
        addCard("1001", 50);
        addCard("1004", 5);
        // The order matters: data modules and prompter are handed over before start(), and the
        // operator is set before startNetwork() lets companions in. That Admin is the desk's own
        // operator is what LogInRules relies on for its first refusal.
        service = std::make_unique<Service>(&clock);
        service->useDataModules(*data);
        service->setPrompter(&cashier);
        ASSERT_TRUE(service->start()) << service->errorText().toStdString();
        service->operatorSession().set("Admin", CardData::kFullRights);
        service->startNetwork();
        ASSERT_TRUE(service->lineServices() && service->lineServices()->companionService());
        // The name of the PC in row 0. Tests use the name and row 0 side by side, for example when
        // they compare a pushed image with icon(0).
        mi = service->machines().text(0, 0);
    }
    void TearDown() override
    {
        // The service works on data and clock, which belong to the base fixture, so it has to be
        // gone before the base tears them down.
        service.reset();
        ProgramFolderFixture::TearDown();
    }
    // ASSERT_TRUE only leaves this helper, not SetUp, but googletest skips the test body after a
    // fatal failure in SetUp, so no test runs without its cards.
    void addCard(const QString &caho, double yufei)
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.MIMA = QStringLiteral("pw");
        c.yufei = yufei;
        c.catype = 1;
        ASSERT_TRUE(data->cards().AddADOchin(c));
    }
    // Logs in as desk2 from adapter 00-AA and hands over the open connection. It uses EXPECT
    // because ASSERT macros need a function returning void; after a failed log-in the desk is
    // still returned and the test goes on with the failure recorded.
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
    // All cases run over this one connection and in this order, since they build on each other.
    // The fourth creates the session, the fifth repeats it from the same adapter and is accepted,
    // and the sixth is refused only because 00-AA already holds the name.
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
        // Holds for refused and accepted log-ins alike: the reply does not hand a password back.
        EXPECT_TRUE(r->message->header.value("pass").isEmpty());
    }
    const auto &sessions = service->lineServices()->companionService()->sessions();
    // Two of the six attempts succeeded, yet there is one session: logging in again from the same
    // adapter does not add a second.
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.begin()->operatorName, "desk2");
    // Equality works because this test never advances the clock.
    EXPECT_EQ(sessions.begin()->loginTime, clock.now());
    // Neither the accepted password nor the mistyped one may end up in the log.
    EXPECT_FALSE(errorLog().contains("pw-desk2"));
    EXPECT_FALSE(errorLog().contains("wrong-pw"));

    // The operator checks of 5 and 20.
    std::optional<Item> r = d.ask(req(5, {{"UseName", "desk2"}, {"PassWord", "pw-desk2"}}));
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("xing"), "你的用户不是收费机正在登录的用户名，不能登录!");
    // Command 5 accepts just the operator logged in at the desk, the reverse of command 23: Admin
    // passes here and was refused above, while desk2 is turned down even with the right password.
    r = d.ask(req(5, {{"UseName", "Admin"}, {"PassWord", ""}}));
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("xing"), "登录成功");
    r = d.ask(req(20, {{"UseName", "desk2"}, {"PassWord", "bad"}}));
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("xing"), "密码不对!");
}

TEST_F(CompanionServiceTest, SnapshotHoldsSettingsTablesAndEveryMachine)
{
    // The payload is read front to back with one cursor: the settings file behind its length,
    // three tables each behind a record count, then one state record per PC with no count in
    // front.
    Desk d(port);
    const std::optional<Item> r = d.ask(req(13));
    ASSERT_TRUE(r && r->message && !r->payloadBroken);
    EXPECT_EQ(r->message->header.value("mili"), "13");
    const QByteArray &b = r->message->payload;
    const QByteArray iniBytes = Settings::mainFileForPeers();
    qsizetype pos = 0;
    // Reads a 4-byte little-endian number and moves the cursor past it, so each call below also
    // advances pos; the ASSERT macros evaluate their arguments once. Within this test the name
    // hides the fixture's count(), which runs a query.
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
    // The records themselves are skipped by their fixed size. A wrong size would make the next
    // count come from the middle of a record. With a settings file of 100 bytes and 2 records
    // here, pos becomes 4 + 100 + 4 + 480 = 588.
    pos += qsizetype(cache.FdinfeibaotimeList().size()) * 240;
    ASSERT_EQ(count(), qint32(cache.FfeiyangdenjiList().size()));
    pos += qsizetype(cache.FfeiyangdenjiList().size()) * 128;
    ASSERT_EQ(count(), qint32(cache.FfeiAddfeiList().size()));
    pos += qsizetype(cache.FfeiAddfeiList().size()) * 144;
    const MachineList &list = service->machines();
    // No count precedes the machine records, so their number follows from the bytes left: they
    // must be exactly 1080 for each PC. The records come in the order of the list's rows.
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
    // Distinctive values, so that finding one in the payload can only mean that the stored key was
    // sent.
    Settings s;
    s.setString("secrets", "dbpass", "db-Secret-77");
    s.setString("secrets", "companioncheck", "Ck-Secret-88");
    const QString clientPort = s.string("tcpcom", "tcpcom");
    // The bytes of a text as UTF-16 in this machine's byte order. The checks below look for each
    // text both this way and as 8-bit text, so they do not depend on the encoding the settings
    // file is sent in.
    auto utf16 = [](const QString &t) { return QByteArray(reinterpret_cast<const char *>(t.utf16()), t.size() * 2); };
    Desk d(port);
    for (int mili : {9, 13}) {
        SCOPED_TRACE(mili);
        const std::optional<Item> r = d.ask(req(mili));
        ASSERT_TRUE(r && r->message && !r->payloadBroken);
        const QByteArray &b = r->message->payload;
        // The last entry is the section's own name: not even the heading may reach another desk.
        for (const char *secret : {"db-Secret-77", "Ck-Secret-88", "secrets"}) {
            EXPECT_FALSE(b.contains(secret)) << secret;
            EXPECT_FALSE(b.contains(utf16(QString::fromLatin1(secret)))) << secret;
        }
        // The counterpart of the checks above. An empty or wholly stripped file would pass those,
        // so an ordinary section and its value must still arrive.
        EXPECT_TRUE(b.contains(utf16(QStringLiteral("[tcpcom]"))) || b.contains("[tcpcom]"));
        // Searching for an empty text always succeeds, so the next check says something only if
        // the port is set.
        EXPECT_FALSE(clientPort.isEmpty());
        EXPECT_TRUE(b.contains(utf16(clientPort)) || b.contains(clientPort.toUtf8()));
    }
}

TEST_F(CompanionServiceTest, ConsoleChangesArePushedToCompanionsThatGaveThePassword)
{
    Desk watcher(port);
    ASSERT_TRUE(watcher.ask(req(13)));  // authenticated by a first request
    Desk stranger(port);
    // Sent without the password. Waiting for whatever comes back makes sure the service has dealt
    // with this connection before the first push goes out.
    stranger.send(req(13), false);
    ASSERT_TRUE(waitUntil([&] { return !stranger.items.empty(); }));
    OpeningValues v;
    v.deposit = 10;
    // Opened through the service's own operations, as at the console, and not by a companion's
    // command: the push must not depend on who made the change.
    ASSERT_EQ(service->operations().opening().openMachines({mi}, v, cashier).opened, QStringList{mi});
    ASSERT_TRUE(waitUntil([&] { return watcher.pushesFor(mi) == 1; }));
    // The push just waited for is the newest item the watcher holds, so back() is the state after
    // opening; the same holds after the checkout below.
    const auto state = CompanionWire::parseStateRecord(watcher.items.back().message->payload);
    EXPECT_TRUE(state->billing);
    EXPECT_EQ(state->image, service->machines().icon(0));
    SilentPrompter quiet;
    ASSERT_EQ(service->operations().checkout().checkoutMachines({mi}, quiet).checkedOut, QStringList{mi});
    ASSERT_TRUE(waitUntil([&] { return watcher.pushesFor(mi) == 2; }));
    EXPECT_FALSE(CompanionWire::parseStateRecord(watcher.items.back().message->payload)->billing);
    // Checked last, when the watcher already has both pushes. Earlier, a count of 0 could merely
    // mean that nothing had been sent yet.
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
        // The fault hits statements containing the given text. The later in the transfer it
        // strikes, the more earlier writes have to be undone: with AddfeiJILU both balances may
        // already have been changed.
        data->db().injectFault(fault);
        const std::optional<Item> r = d->ask(move);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->line, CashierOperations::moneyFailureText());
        // Cleared before the checks, because the count below names AddfeiJILU itself and would run
        // into the third fault.
        data->db().clearFaults();
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 50);
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1004'"), 5);
        EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    }
    // The same request on the same connection now goes through, so the failed attempts left
    // nothing behind that blocks the cards: 50 + 5 = 55 on the second one.
    const std::optional<Item> ok = d->ask(move);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->line, "充值成功！");
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 0);
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1004'"), 55);
}

TEST_F(CompanionServiceTest, AFailedCloseLeavesTheSessionBilling)
{
    auto d = loggedInDesk();
    // Opens the PC with 20. The checkout below splits that into xiji 2 and sifei 18, and the 2 is
    // what the payment record must show.
    std::optional<Item> r = d->ask(req(11, {{"mi", mi}, {"yufei", "20"}, {"cfeiName", "临时卡"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "OKOK_Goodbye!");
    ASSERT_TRUE(service->machines().find(mi)->fupro);
    clock.advanceMinutes(30);
    // Strikes the payment record only. The usage record in JILU is another table and must be
    // absent as well, whichever of the two is written first.
    data->db().injectFault("AddfeiJILU");
    r = d->ask(req(12, {{"mi", mi}, {"xiji", "2"}, {"sifei", "18"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "NONO_NONO");
    data->db().clearFaults();
    // The session is checked in memory here and in TLlve below. If the two differed, the desk
    // would show something else after its next start than before it.
    EXPECT_TRUE(service->machines().find(mi)->fupro);
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    // count() returns the first value of the result as a number; here that is the fupro flag
    // itself, not a number of rows.
    EXPECT_EQ(count("select fupro from TLlve where mi='" + mi + "'"), 1);

    // Repeating the refused checkout shows that the session was left whole and not half closed.
    r = d->ask(req(12, {{"mi", mi}, {"xiji", "2"}, {"sifei", "18"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "YESOK");
    EXPECT_FALSE(service->machines().find(mi)->fupro);
    // Needs no where clause: opening the PC wrote no payment record, as the count of 0 above
    // shows, so this row is the only one.
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 2);
    EXPECT_EQ(text("select bazu from AddfeiJILU"), "手机结账");
}

TEST_F(CompanionServiceTest, StatementsWithAreasAndTheBossAccount)
{
    auto d = loggedInDesk();
    // Both rounds use the connection logged in as desk2. Only UseName in the request changes, and
    // it alone decides whether the area table follows the results.
    const qint32 areas = qint32(service->cache().FqingyuName().size());
    for (const QString &user : {QStringLiteral("desk2"), QStringLiteral("老板账号")}) {
        const std::optional<Item> r =
            d->ask(req(1, {{"SQL", "select caho from FEICA where caho='1001'&select count(*) as n from TLlve"},
                           {"remili", "20"}, {"result", "31"}, {"TabIndex", "2"}, {"UseName", user}}));
        ASSERT_TRUE(r && r->message && !r->payloadBroken);
        // With remili 20 the reply carries the number given in result, and TabIndex comes back
        // unchanged, so the companion can tell which of its pages asked.
        EXPECT_EQ(r->message->header.value("mili"), "31");
        EXPECT_EQ(r->message->header.value("TabIndex"), "2");
        const QByteArray &b = r->message->payload;
        // readResultSet moves pos past the set it read. The two calls are separate statements
        // because the sets lie in the order of the statements, which "&" separates in the request.
        qsizetype pos = 0;
        const auto first = CompanionWire::readResultSet(b, pos);
        const auto second = CompanionWire::readResultSet(b, pos);
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->rows, QList<QStringList>{QStringList{"1001"}});
        if (user == QStringLiteral("老板账号")) {
            EXPECT_EQ(pos, b.size());
        } else {
            // The area table is a 4-byte count and 68 bytes for each area; with 2 areas that makes
            // 4 + 136 = 140 bytes after the second result.
            ASSERT_EQ(b.size() - pos, 4 + qsizetype(areas) * 68);
            EXPECT_EQ(qFromLittleEndian<qint32>(b.constData() + pos), areas);
        }
    }
}

// The text a person would read in a reply: the refusal or failure, the
// result text, or which reply came.
QString replyText(const std::optional<Item> &r)
{
    // The order of the checks matters. A bare text line has no header to look into, and error is
    // taken before xing so that a refusal is never hidden behind another text. A reply with
    // neither is named by its command, such as "mili=22".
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
    // Gives the delete case a row to remove, so that its refusal can be told from its success.
    ASSERT_TRUE(data->db().execute("insert into JILU (mi, caho, xiji) values ('A-01', '1001', 3)"));
    auto setRights = [&](int rights) {
        ASSERT_TRUE(data->cards().routedExecute("update PASS set jiexian=?1 where NAME='desk2'", {rights}));
    };
    // Both balances in one text, "50/5" at the start, so that a change to either card shows in a
    // single comparison.
    auto balances = [&] {
        return QString::number(number("select yufei from FEICA where caho='1001'")) + "/"
               + QString::number(number("select yufei from FEICA where caho='1004'"));
    };
    const QString noRight = Rights::refusalText();
    // The cases share one database and run in order, so opening has to come before checkout. The
    // balances run on as well: the top-up makes 60/5, the negative one 55/5, the card move 0/60,
    // and the changing statement 0/999.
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
        // Cases with right 0 have no refusal to test and go straight to the second round, where
        // they must work for an operator with no rights at all.
        if (c.right != 0) {
            // Every right but this one: refused with the desk's text, nothing written.
            setRights(Rights::Full & ~c.right);
            // Read after the rights are set, not before: in the case "raising its own rights" the
            // state is the very column that setRights writes.
            const QString before = c.state();
            EXPECT_EQ(replyText(d->ask(c.request)), c.refusal);
            EXPECT_EQ(c.state(), before);
        }
        // Only this right (none at all where the desk asks for none).
        setRights(c.right);
        const QString before = c.state();
        EXPECT_EQ(replyText(d->ask(c.request)), c.allowed);
        // Statements are left out because some of them only read and report an empty state. The
        // remaining commands must really have changed something, since a success text alone would
        // not show it.
        if (c.request.value("mili") != "22" && c.request.value("mili") != "24" && c.request.value("mili") != "1") {
            EXPECT_NE(c.state(), before);
        }
    }
    // Covers the deletion, which the check above leaves out. No case after it writes usage
    // records, so the table stays empty.
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    // No refusal reached the error log as a failing statement.
    EXPECT_FALSE(errorLog().contains("Androidnet.SQL")) << errorLog().toStdString();
}

// A top-up from another desk gives at most the bonus the bonus table gives
// for the card's class and the amount (as a companion program on this
// computer may), never a negative one, and less than 5000 yuan at a time;
// taking money off needs its right.
TEST_F(CompanionServiceTest, ATopUpsBonusIsBoundByTheBonusTable)
{
    // The bonus depends on the card's class, so card 1001 gets the class that the two table rows
    // below are for.
    ASSERT_TRUE(data->db().execute("update FEICA set cfeiName='普通会员' where caho='1001'"));
    // An amount gets the bonus of the highest row it reaches: 20 reaches none and may have 0, 30
    // may have 3, and 50 as well as 4999 may have 8.
    service->cache().setBonuses({{"普通会员", 30, 3, "-"}, {"普通会员", 50, 8, "-"}});
    auto setRights = [&](int rights) {
        ASSERT_TRUE(data->cards().routedExecute("update PASS set jiexian=?1 where NAME='desk2'", {rights}));
    };
    const QString noNegative = QStringLiteral("没有加负数的会员费权限.");
    // Refused rows leave the balance alone and the accepted ones add up, so the order of the rows
    // counts: 50 + 50 + 8 = 108, + 30 + 2 = 140, + 10 = 150, - 5 = 145, + 4999 + 8 = 5152. An
    // empty bonus counts as none, and 5000 is the first amount refused as too large.
    struct Case {
        QString amount, bonus;
        int rights;
        QString reply;
        double balance;  // of card 1001 afterwards (50 before)
    } cases[] = {
        {"50", "100000", CardData::kSeedRights, "优惠金额不对，这次充值最多优惠8元！", 50},
        {"50", "-500", CardData::kSeedRights, "优惠金额不对，这次充值最多优惠8元！", 50},
        {"20", "1", CardData::kSeedRights, "优惠金额不对，这次充值最多优惠0元！", 50},
        {"5000", "0", CardData::kSeedRights, "增加大于5000元？不会吧，我是小管家，管不了这么多钱!", 50},
        {"100000", "", CardData::kSeedRights, "增加大于5000元？不会吧，我是小管家，管不了这么多钱!", 50},
        {"-5", "0", CardData::kSeedRights & ~Rights::DeleteShift, noNegative, 50},
        {"-5", "1", CardData::kSeedRights, "优惠金额不对，这次充值最多优惠0元！", 50},
        {"10", "abc", CardData::kSeedRights, "输入的金额不对！", 50},
        {"0", "0", CardData::kSeedRights, "输入的金额不对！", 50},
        {"50", "8", CardData::kSeedRights, "充值成功！", 108},  // what the table gives
        {"30", "2", CardData::kSeedRights, "充值成功！", 140},  // less is allowed
        {"10", "", CardData::kSeedRights, "充值成功！", 150},
        {"-5", "0", CardData::kSeedRights, "充值成功！", 145},
        {"4999", "8", CardData::kSeedRights, "充值成功！", 5152},
    };
    auto d = loggedInDesk();
    int payments = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE((c.amount + " " + c.bonus).toStdString());
        setRights(c.rights);
        const std::optional<Item> r = d->ask(req(14, {{"mi", "-"}, {"caho", "1001"}, {"addfei", c.amount}, {"yaofeis", c.bonus}}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->line, c.reply);
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), c.balance);
        // Each accepted row adds exactly one payment record, the withdrawal of 5 included, and a
        // refused one adds none.
        if (c.reply == QStringLiteral("充值成功！"))
            ++payments;
        EXPECT_EQ(count("select count(*) from AddfeiJILU"), payments);
    }
    // The bonus is also kept as a sum of its own: 8 + 2 + 8 from the accepted rows that gave one.
    EXPECT_DOUBLE_EQ(number("select yaofei from FEICA where caho='1001'"), 18);

    // A top-up that cannot be stored leaves the card and the records alone.
    for (const char *fault : {"AddfeiJILU", "update FEICA"}) {
        SCOPED_TRACE(fault);
        // The request itself is valid, 30 with the 3 the table gives, so only the fault can stop
        // it. One fault hits the record and the other the card; whichever fails, the other may not
        // stay.
        data->db().injectFault(fault);
        const std::optional<Item> r = d->ask(req(14, {{"mi", "-"}, {"caho", "1001"}, {"addfei", "30"}, {"yaofeis", "3"}}));
        // Cleared before the first check that can leave the test, and before the count below reads
        // AddfeiJILU.
        data->db().clearFaults();
        ASSERT_TRUE(r);
        EXPECT_NE(r->line, "充值成功！");
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 5152);
        EXPECT_EQ(count("select count(*) from AddfeiJILU"), payments);
    }
}

// Command 2 carries text lines: answered with command 3 when there are any,
// not at all otherwise.
TEST_F(CompanionServiceTest, TextLinesAreAcknowledged)
{
    Desk d(port);
    const QByteArray lines = QStringLiteral("二楼\r\n空调坏了\r\n").toUtf8();
    std::optional<Item> r = d.ask(req(2), 5000, lines);
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("mili"), "3");
    EXPECT_TRUE(r->message->payload.isEmpty());
    // Nothing to acknowledge: the next answer is the one to the next request.
    const size_t from = d.items.size();
    d.send(req(2));
    d.send(req(20, {{"UseName", "desk2"}, {"PassWord", "pw-desk2"}}));
    r = d.reply(from);
    ASSERT_TRUE(r && r->message);
    EXPECT_EQ(r->message->header.value("mili"), "20");
    EXPECT_EQ(r->message->header.value("xing"), "登录成功");
}

// Command 6 marks the companion's own operator as logged in (with the time
// and the bar's name) and sends the stored sessions of every PC.
TEST_F(CompanionServiceTest, MarkingTheOperatorSendsTheStoredSessions)
{
    // The request below names desk3, so it has to exist: only then does its unset mark show that
    // the name in the request was passed over.
    ASSERT_TRUE(data->cards().Savepass("desk3", "pw-desk3", 0, "-", CardData::kSeedRights, CardData::kSeedRights));
    OpeningValues v;
    v.deposit = 10;
    // One PC is billing and the others are idle, so the rows sent back must differ in fupro.
    ASSERT_EQ(service->operations().opening().openMachines({mi}, v, cashier).opened, QStringList{mi});
    auto d = loggedInDesk();
    // The mark is taken off meanwhile (the operator's shift ended at a desk).
    ASSERT_TRUE(data->cards().routedExecute("update PASS set Yesdenlued=0 where NAME in ('desk2', 'desk3')", {}));
    // Moves the time away from that of the log-in, so that startdates can match only if command 6
    // wrote it.
    clock.advanceMinutes(5);
    // The name in the request is not the operator's: only its own is marked.
    const std::optional<Item> r = d->ask(req(6, {{"cuUseName", "desk3"}, {"barname", "二楼"}}));
    ASSERT_TRUE(r && r->message && !r->payloadBroken);
    EXPECT_EQ(r->message->header.value("mili"), "6");
    EXPECT_EQ(count("select Yesdenlued from PASS where NAME='desk2'"), 1);
    EXPECT_EQ(text("select startdates from PASS where NAME='desk2'"), DateTimeText(clock.now()));
    EXPECT_EQ(text("select barname from PASS where NAME='desk2'"), "二楼");
    EXPECT_EQ(count("select Yesdenlued from PASS where NAME='desk3'"), 0);

    qsizetype pos = 0;
    const auto sessions = CompanionWire::readResultSet(r->message->payload, pos);
    ASSERT_TRUE(sessions);
    // The payload is this one result set and nothing after it.
    EXPECT_EQ(pos, r->message->payload.size());
    // The columns are found by name, so their order is free. indexOf gives -1 for a missing one,
    // which is checked before any row is read with these numbers.
    const int miColumn = int(sessions->columns.indexOf("mi"));
    const int fuproColumn = int(sessions->columns.indexOf("fupro"));
    const int yufeiColumn = int(sessions->columns.indexOf("yufei"));
    ASSERT_TRUE(miColumn >= 0 && fuproColumn >= 0 && yufeiColumn >= 0) << sessions->columns.join(',').toStdString();
    // Idle PCs have a row too, so the number of rows is that of all machines and not of the open
    // sessions.
    ASSERT_EQ(sessions->rows.size(), service->machines().count());
    for (const QStringList &row : sessions->rows) {
        SCOPED_TRACE(row[miColumn].toStdString());
        ASSERT_GE(service->machines().findRow(row[miColumn].trimmed()), 0);
        EXPECT_EQ(row[fuproColumn], row[miColumn].trimmed() == mi ? "1" : "0");
        if (row[miColumn].trimmed() == mi) {
            EXPECT_DOUBLE_EQ(row[yufeiColumn].toDouble(), service->machines().find(mi)->yufei);
            EXPECT_GE(row[yufeiColumn].toDouble(), 10);
        }
    }
}

// Command 21 is the desk's change of machine: the session, its money and
// its start move to the idle PC, the first PC is left idle, both are
// stored and both reach the companions; the checkout later books the
// session once, on the PC it ended on.
TEST_F(CompanionServiceTest, AChangeOfMachineMovesTheSessionAndItsMoney)
{
    // A reference to the live list, so each find() below sees the current state. The PC names are
    // copied: a is the source, b the idle target, c a busy PC, and row 3 a second idle one, hence
    // the four rows required.
    MachineList &list = service->machines();
    ASSERT_GE(list.count(), 4);
    const QString a = list.session(0)->mi, b = list.session(1)->mi, c = list.session(2)->mi;
    auto d = loggedInDesk();
    std::optional<Item> r = d->ask(req(11, {{"mi", a}, {"yufei", "20"}, {"cfeiName", "临时卡"}, {"szName", "李四"}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->line, "OKOK_Goodbye!");
    ASSERT_TRUE(list.find(a)->fupro);
    // Busy on c as well, for the refusals below.
    OpeningValues v;
    v.deposit = 5;
    ASSERT_EQ(service->operations().opening().openMachines({c}, v, cashier).opened, QStringList{c});
    const double onC = list.find(c)->yufei;
    // Puts time between the opening and the move. A move that began the session anew would show in
    // statime.
    clock.advanceMinutes(40);
    const double opened = list.find(a)->yufei;
    ASSERT_TRUE(service->operations().money().Addfeigong(list.find(a)->CAHO, 0, 10, cashier));
    // A copy and not a reference, because the move empties this row and the values are needed for
    // comparison afterwards.
    const LlveData before = *list.find(a);
    ASSERT_DOUBLE_EQ(before.yufei, opened + 10);

    // A move refused leaves every PC as it was.
    struct Refused {
        const char *why;
        QString from, to;
    } refusals[] = {
        {"target billing", a, c},
        {"source idle", b, list.session(3)->mi},
        {"same PC", a, a},
        {"unknown PC", a, "Z-99"},
        {"row out of range", "0", "99"},
    };
    for (const Refused &x : refusals) {
        SCOPED_TRACE(x.why);
        // Sent without waiting for an answer: command 21 is judged by its effect on the list, and
        // the request after it shows when it has been handled.
        d->send(req(21, {{"inv", x.from}, {"ouv", x.to}}));
        ASSERT_TRUE(d->ask(req(9), 15000));  // answered after the 21 was handled
        EXPECT_TRUE(list.find(a)->fupro);
        EXPECT_FALSE(list.find(b)->fupro);
        EXPECT_EQ(list.find(c)->yufei, onC);
    }

    // Opening and the added 10 may already have caused pushes, so the counts are taken just before
    // the move. Each PC must then get exactly one more.
    const int pushesA = d->pushesFor(a), pushesB = d->pushesFor(b);
    d->send(req(21, {{"inv", a}, {"ouv", b}}));
    ASSERT_TRUE(waitUntil([&] { return d->pushesFor(b) == pushesB + 1 && d->pushesFor(a) == pushesA + 1; }));
    const TLlves &moved = *list.find(b);
    EXPECT_TRUE(moved.fupro);
    EXPECT_EQ(moved.CAHO, before.CAHO);
    EXPECT_EQ(moved.cName, before.cName);
    EXPECT_EQ(moved.statime, before.statime);
    EXPECT_DOUBLE_EQ(moved.yufei, before.yufei);
    EXPECT_DOUBLE_EQ(moved.yaofeis, before.yaofeis);
    EXPECT_DOUBLE_EQ(moved.xifei, before.xifei);
    EXPECT_EQ(moved.bazu, before.bazu);
    EXPECT_FALSE(list.find(a)->fupro);
    // The stored rows must agree with the list in memory: the session with its card and money on
    // b, and a idle.
    EXPECT_EQ(count("select fupro from TLlve where mi=?1", {b}), 1);
    EXPECT_EQ(text("select CAHO from TLlve where mi=?1", {b}), before.CAHO);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi=?1", {b}), before.yufei);
    EXPECT_EQ(count("select fupro from TLlve where mi=?1", {a}), 0);
    // What the companions were told last about each PC.
    auto lastState = [&](const QString &machine) {
        // Goes through everything received and keeps the newest state of the given PC. Pushes
        // carry mili 19; other replies and records that cannot be parsed are passed over.
        std::optional<CompanionWire::MachineState> last;
        for (const Item &i : d->items)
            if (i.message && i.message->header.value("mili") == "19")
                if (const auto state = CompanionWire::parseStateRecord(i.message->payload); state && state->mi == machine)
                    last = state;
        return last;
    };
    ASSERT_TRUE(lastState(a) && lastState(b));
    EXPECT_FALSE(lastState(a)->billing);
    EXPECT_TRUE(lastState(b)->billing);

    // By row numbers, as the list shows them: back to the first PC.
    d->send(req(21, {{"inv", QString::number(list.findRow(b))}, {"ouv", QString::number(list.findRow(a))}}));
    // Waits for both halves, so that the checks below do not run while only one of the PCs has
    // changed.
    ASSERT_TRUE(waitUntil([&] { return list.find(a)->fupro && !list.find(b)->fupro; }));
    EXPECT_EQ(list.find(a)->CAHO, before.CAHO);
    EXPECT_DOUBLE_EQ(list.find(a)->yufei, before.yufei);

    // The checkout books the session once, with all its money.
    r = d->ask(req(12, {{"mi", a}, {"xiji", "4"}, {"sifei", "1"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->line, "YESOK");
    // One usage record although the session was moved twice: a move books nothing itself.
    EXPECT_EQ(count("select count(*) from JILU"), 1);
    EXPECT_EQ(text("select mi from JILU"), a);
    // The whole sum paid in, including the 10 added before the first move.
    EXPECT_DOUBLE_EQ(number("select rufei from JILU"), before.yufei);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where mi=?1", {a}), 1);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where mi=?1", {b}), 0);
}

TEST_F(CompanionServiceTest, ADeletedOperatorsCompanionIsLoggedOut)
{
    auto d = loggedInDesk();
    ASSERT_EQ(service->lineServices()->companionService()->sessions().size(), 1);
    // The connection stays open and nobody logs out, so the service has to notice at the next
    // command that the operator is gone.
    ASSERT_TRUE(data->cards().routedExecute("delete from PASS where NAME='desk2'", {}));
    const std::optional<Item> r = d->ask(req(14, {{"mi", "-"}, {"caho", "1001"}, {"addfei", "10"}}));
    EXPECT_EQ(replyText(r), CompanionService::loginRequiredText());
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where caho='1001'"), 50);
    // The refused command also removed the session; it was still counted above.
    EXPECT_TRUE(service->lineServices()->companionService()->sessions().isEmpty());
}

TEST_F(CompanionServiceTest, ABusyCompanionPortIsToldAndTheFileServiceRuns)
{
    // The service from SetUp has already opened its network, so it is taken down before another is
    // built with a different port.
    service.reset();
    QTcpServer occupant;
    // Port 0 lets the system pick a free port. The settings then point at that port, which stays
    // taken for as long as occupant lives.
    ASSERT_TRUE(occupant.listen(QHostAddress::Any, 0));
    Settings().setInteger("ports", "companion", occupant.serverPort());
    // Drops what the first service may have told the cashier, so that the message looked for below
    // comes from this start.
    cashier.messages.clear();
    service = std::make_unique<Service>(&clock);
    service->useDataModules(*data);
    service->setPrompter(&cashier);
    ASSERT_TRUE(service->start());
    service->startNetwork();
    EXPECT_TRUE(cashier.messages.contains("8903端口被占用，需要重启动系统！")) << cashier.messages.join('|').toStdString();
    // Only the companion part is absent. The line services exist all the same, and the file
    // service listens on its own port.
    EXPECT_EQ(service->lineServices()->companionService(), nullptr);
    ASSERT_NE(service->lineServices()->fileService(), nullptr);
    EXPECT_TRUE(service->lineServices()->fileService()->isListening());
}

} // namespace
