/*
 * Sends records to a running server as client PCs would and checks three results: the records that
 * come back, the session and icon in the machine list, and what the databases hold. Most tests
 * register a PC by a first hello, put its session or card into the state they need and send the
 * record under test. Where a reply is expected they wait for it; where nothing may happen they let
 * the event loop run for a while and then check that nothing changed.
 */
#include "serverfixture.h"

#include "clientlink/beacon.h"
#include "common/settings.h"

#include <QUdpSocket>
#include <random>

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// globals and not locals.
int g_argc = 1;
char g_arg0[] = "test_clientlink_server";
char *g_argv[] = {g_arg0, nullptr};
// Created during static initialisation, before any test runs, because the sockets and the waits
// need an application object for their events.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// Puts a session straight into the machine list, without a card 9001 in the database, a stored row
// or a new icon. The row shows the change after the next record or close. A package session
// differs in jifeitype, 4 in place of 2, and in usbaotimed.
void makeBilling(TLlves *s, bool package = false)
{
    s->fupro = true;
    s->CAHO = QStringLiteral("9001");
    s->catype = 1;
    s->jifeitype = package ? 4 : 2;
    s->usbaotimed = package;
}

} // namespace

// ------------------------------------------------------------------- hello

TEST_F(ServerFixture, FirstHelloRegistersThePc)
{
    auto a = registered("A-01");
    const int row = list->findRow("A-01");
    ASSERT_GE(row, 0);
    LlveData stored;
    // The name was unknown, so the hello has to create both the list row and the stored row.
    EXPECT_TRUE(data->main().LoadTLlve("A-01", &stored)) << "the stored session row is created";
    TLlves *s = session("A-01");
    EXPECT_EQ(icon("A-01"), 1);
    EXPECT_EQ(s->macAddress(), "00-11-22-33-44-55");
    EXPECT_EQ(s->address(), "127.0.0.1");
    EXPECT_EQ(s->clientVersion(), "2.0");
    EXPECT_EQ(s->selfTest(), 3);
    EXPECT_EQ(s->clientSystem(), "Linux");
    EXPECT_EQ(s->lastHeard(), clock.now());
    EXPECT_EQ(list->text(row, 15), "a");
    EXPECT_EQ(list->text(row, 16), "b");
    EXPECT_EQ(list->text(row, 17), "良好:2.0");
    EXPECT_EQ(s->qingyuName, "默认区域");

    // A later hello with an unparsable text keeps the client fields.
    a->hello(1, "x;y;3.0;notanumber;Z");
    settle();
    // The fourth field is not a number, so the readable version 3.0 is not taken over either. The
    // name is known by now, and no second row appears.
    EXPECT_EQ(s->clientVersion(), "2.0");
    EXPECT_EQ(list->count(), 1);
}

// The outcome depends on the reported state and on whether the server has a session for the PC.
// State 2 shows it: with a session it gives icon 2 and no reply, with a package session icon 4,
// and without a session icon 5 and reply 11.
TEST_F(ServerFixture, HelloStateCodesSetIconsAndReplies)
{
    struct Case {
        int state;
        bool billing;
        bool package;
        int icon;
        int reply;  // 0: none
    } cases[] = {
        {0, false, false, 1, 0},   {0, true, false, 5, 126},  {1, false, false, 1, 0},
        {1, true, false, 5, 126},  {2, true, false, 2, 0},    {2, true, true, 4, 0},
        {2, false, false, 5, 11},  {3, false, false, 5, 11},  {3, true, false, 3, 0},
        {4, true, false, 4, 0},    {6, true, false, 4, 0},    {7, true, false, 7, 0},
        {8, true, false, 8, 0},    {20, true, false, 20, 0},  {5, true, false, 5, 126},
        {1000, false, false, 13, 0}, {1000, true, false, 13, 0},
    };
    int i = 0;
    for (const Case &c : cases) {
        // A new PC for each case, S-01, S-02 and so on, keeps the icon and session of one case out
        // of the next.
        const QString mi = QStringLiteral("S-%1").arg(++i, 2, 10, QLatin1Char('0'));
        auto a = registered(mi);
        if (c.billing)
            makeBilling(session(mi), c.package);
        // Counted after registration, so that the search and the comparison below see just what
        // the tested hello brings.
        const size_t before = a->received.size();
        a->hello(c.state);
        // A missing reply cannot be waited for, so the loop runs for a fixed time in all cases.
        settle(100);
        EXPECT_EQ(icon(mi), c.icon) << "state " << c.state << " billing " << c.billing;
        if (c.reply) {
            ASSERT_NE(a->find(quint16(c.reply), before), nullptr) << "state " << c.state;
        } else {
            EXPECT_EQ(a->received.size(), before) << "state " << c.state << " sends nothing";
        }
    }
}

// A PC that reports state 0 while the server still bills it gets its session back. Amounts are
// rounded to two decimals on the way out, 1.234 to 1.23, as a number and as text, and the start
// time survives the conversion to a day count and back.
TEST_F(ServerFixture, ResumedSessionRecordCarriesRoundedFigures)
{
    auto a = registered("A-01");
    TLlves *s = session("A-01");
    makeBilling(s);
    s->xifei = 1.234;
    s->yufei = 50;
    s->statime = QDateTime(QDate(2026, 12, 14), QTime(9, 0));
    a->hello(0);
    const ServerRecord *r = a->waitFor(ServerCode::SessionStart);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->caho, "9001");
    EXPECT_DOUBLE_EQ(r->xifei, 1.23);
    EXPECT_DOUBLE_EQ(r->yufei, 50);
    EXPECT_EQ(r->text, "1.23");
    EXPECT_EQ(r->machineName, "A-01");
    EXPECT_EQ(r->serverMarker, "LTKALTKB");
    EXPECT_EQ(r->byte3, 1);
    EXPECT_EQ(FromDayCount(r->statime), s->statime);
}

// With state 2 and no away password, a billing PC gets no reply, as the table above shows. With a
// password set, the same hello changes jifeitype from 2 to 3 in the session and tells the PC.
TEST_F(ServerFixture, AwayPasswordTurnsBillingSessionIntoAwayState)
{
    auto a = registered("A-01");
    TLlves *s = session("A-01");
    makeBilling(s);
    s->useWajipass = QStringLiteral("abc");
    a->hello(2);
    const ServerRecord *r = a->waitFor(ServerCode::SessionChanged);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(s->jifeitype, 3);
    EXPECT_EQ(r->jifeitype, 3);
    EXPECT_EQ(r->useWajipass, "abc");
}

// Leaving administrator mode puts a text in column 1 and icon 6. The next hello with state 1 has
// to remove both, or the row would go on showing the old notice.
TEST_F(ServerFixture, StateOneAfterAdministratorModeClearsStartColumn)
{
    auto a = registered("A-01");
    a->send(a->record(ClientCode::AdminLeft));
    settle();
    EXPECT_EQ(icon("A-01"), 6);
    EXPECT_EQ(list->text(list->findRow("A-01"), 1), "管理员退出了");
    a->hello(1);
    settle();
    EXPECT_EQ(list->text(list->findRow("A-01"), 1), "-");
    EXPECT_EQ(icon("A-01"), 1);
}

// The row is added to the database after the list was made, so the list does not know it. A hello
// registers a PC if its name is new to the database too; here it is not, and no list row appears.
TEST_F(ServerFixture, StoredRowWithoutListRowIgnoresHello)
{
    ASSERT_GT(data->main().AddADOTILivecom("A-99"), 0);
    Agent a("A-99", port);
    a.hello();
    settle();
    EXPECT_EQ(list->findRow("A-99"), -1);
}

// ----------------------------------------------------- connections and close

// The old connection of a reconnected PC speaks for no machine any more:
// the server closes it, and its end does not touch the session.
TEST_F(ServerFixture, ReconnectReplacesSocketAndOldCloseKeepsIt)
{
    auto first = registered("A-01");
    QObject *oldConn = session("A-01")->Socket.data();
    // registered() would not do here: A-01 already has a socket, so its wait would end before the
    // server had seen the second hello. The test waits for the socket to change instead.
    Agent second("A-01", port);
    second.hello();
    waitUntil([&] { return session("A-01")->Socket.data() != oldConn; });
    QObject *newConn = session("A-01")->Socket.data();
    ASSERT_NE(newConn, oldConn);
    EXPECT_TRUE(waitUntil([&] { return first->socket().state() != QAbstractSocket::ConnectedState; }));
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    first->close();
    settle();
    // The end of the old connection must be compared with the session's present socket. Clearing
    // the socket by machine name alone would cut off the PC that has just come back.
    EXPECT_EQ(session("A-01")->Socket.data(), newConn);
    EXPECT_EQ(icon("A-01"), 1) << "closing the old connection leaves the row alone";
    // The session still reaches the PC through the new connection.
    EXPECT_TRUE(server->SendTextToMachine(session("A-01"), "hi", ServerCode::Message, 255));
    EXPECT_NE(second.waitFor(ServerCode::Message), nullptr);
}

// Closing drops the socket in all three cases, but the icon keeps what the cashier has to know: 5
// while a session is still billing, 6 after administrator mode was left, and 0 for an idle PC.
TEST_F(ServerFixture, CloseSetsIconByState)
{
    struct Case {
        const char *mi;
        bool billing;
        bool admin;
        int icon;
    } cases[] = {{"C-01", true, false, 5}, {"C-02", false, false, 0}, {"C-03", false, true, 6}};
    for (const Case &c : cases) {
        auto a = registered(c.mi);
        if (c.billing)
            makeBilling(session(c.mi));
        if (c.admin) {
            a->send(a->record(ClientCode::AdminLeft));
            // Icon 6 has to stand before the connection closes; the check below then shows that
            // closing does not replace it by 0.
            waitUntil([&] { return icon(c.mi) == 6; });
        }
        a->close();
        waitUntil([&] { return !session(c.mi)->Socket; });
        EXPECT_FALSE(session(c.mi)->Socket) << c.mi;
        EXPECT_EQ(icon(c.mi), c.icon) << c.mi;
    }
    EXPECT_EQ(server->connectionCount(), 0);
}

TEST_F(ServerFixture, OneConnectionSpeakingForTwoNamesReleasesBothOnClose)
{
    auto a = registered("D-01");
    // A hello in another name binds that PC to this connection as well. The server therefore has
    // to release every machine of a connection when it ends, not just the first.
    a->send(a->record(ClientCode::Hello, "a;b;1;1;x", 1, "D-02"));
    waitUntil([&] { return list->findRow("D-02") >= 0 && session("D-02")->Socket; });
    a->close();
    waitUntil([&] { return !session("D-01")->Socket && !session("D-02")->Socket; });
    EXPECT_FALSE(session("D-01")->Socket);
    EXPECT_FALSE(session("D-02")->Socket);
    EXPECT_EQ(icon("D-01"), 0);
    EXPECT_EQ(icon("D-02"), 0);
}

// -------------------------------------------------------------------- login

class LoginTest : public ServerFixture {
protected:
    void SetUp() override
    {
        // The base opens the databases, which addCard() needs.
        ServerFixture::SetUp();
        addCard("1001", "pw1", 50);
    }
};

// Follows a log-in through its three replies in order: received, accepted, session start.
// Afterwards the session in the list, the mark on the card and the stored row must agree, since
// the card must not be used twice and the session is kept in the database too.
TEST_F(LoginTest, MemberLoginIsAcceptedAndStartsBilling)
{
    auto a = registered("A-01");
    a->login("1001", "pw1");
    const ServerRecord *start = a->waitFor(ServerCode::SessionStart);
    ASSERT_NE(start, nullptr);
    ASSERT_GE(a->received.size(), 3u);
    EXPECT_EQ(a->received[0].code, ServerCode::LoginReceived);
    EXPECT_EQ(a->received[0].text, "1;DJSS_49");
    EXPECT_EQ(a->received[1].code, ServerCode::LoginAccepted);
    EXPECT_EQ(a->received[1].text, "1;1001;1;pw1;0;NODJSS_53;50;50;DJSS_51");
    EXPECT_EQ(start->caho, "1001");
    EXPECT_EQ(start->yufei, 0) << "the session start leaves yufei out";
    EXPECT_EQ(start->jifeitype, 2);
    EXPECT_EQ(start->catype, 1);

    TLlves *s = session("A-01");
    EXPECT_TRUE(s->fupro);
    EXPECT_FALSE(s->Locked);
    EXPECT_EQ(s->CAHO, "1001");
    EXPECT_EQ(s->yufei, 50);
    EXPECT_EQ(s->cfeiName, "会员卡");
    EXPECT_EQ(s->wanID, "Admin");
    EXPECT_EQ(s->statime, clock.now());
    EXPECT_EQ(s->UsefeiList().size(), 171);
    EXPECT_TRUE(card("1001").YesDenLu);
    LlveData stored;
    ASSERT_TRUE(data->main().LoadTLlve("A-01", &stored));
    EXPECT_EQ(stored.CAHO, "1001");
    EXPECT_TRUE(data->main().GetMiYesjifei("A-01"));
}

// One PC makes all the attempts in turn. A refusal therefore has to release the log-in lock: with
// Locked still set, the next attempt would get the acknowledgement and nothing more.
TEST_F(LoginTest, RefusalsCarryTheirTexts)
{
    addCard("1002", "pw2", 0.3);
    addCard("1003", "pw3", 40);
    // addCard() has no parameter for this column, so the card is blocked by a direct update.
    ASSERT_TRUE(data->db().execute("update FEICA set ICCaNo=1 where caho=?1", {QStringLiteral("1003")}));
    struct Case {
        const char *card;
        const char *password;
        QString text;
    } cases[] = {
        {"1001", "nope", "1;密码不对。登录失败;2;NODJSS_53"},
        {"1002", "pw2", "1;卡上余费不足。登录失败;3;NODJSS_53"},
        {"1003", "pw3", "1;这个卡已被禁用，请到网吧激活才能登录！！详情可到服务台查询！！;NODJSS_53"},
    };
    auto a = registered("A-01");
    for (const Case &c : cases) {
        const size_t before = a->received.size();
        a->login(c.card, c.password);
        const ServerRecord *r = a->waitFor(ServerCode::LoginRefused, before);
        ASSERT_NE(r, nullptr) << c.card;
        EXPECT_EQ(r->text, c.text) << c.card;
        EXPECT_EQ(a->received[before].code, ServerCode::LoginReceived);
        EXPECT_FALSE(session("A-01")->fupro);
        EXPECT_FALSE(session("A-01")->Locked);
    }
    EXPECT_FALSE(card("1003").YesDenLu);
}

// Two rules guard a card in use. The first looks for another PC billing it and names that PC in
// the refusal; the second goes by the mark on the card. A-10 meets the first, while A-010 gets
// past it and is stopped by the second, with a different text.
TEST_F(LoginTest, CardBillingElsewhereIsRefusedUnlessNameContainsIt)
{
    auto a01 = registered("A-01");
    auto a10 = registered("A-10");
    auto a010 = registered("A-010");
    a01->login("1001", "pw1");
    ASSERT_NE(a01->waitFor(ServerCode::SessionStart), nullptr);

    a10->login("1001", "pw1");
    const ServerRecord *r = a10->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "2;这个卡号已被A-01登录使用了;;0;YESNODJSS_53");

    // A-010 contains "A-01": that rule lets it pass; the logged-in mark stops it.
    a010->login("1001", "pw1");
    r = a010->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "该会员已登录并在使用中,不能重复登录上机的");
}

TEST_F(LoginTest, LockedPcGetsOnlyTheAcknowledgement)
{
    auto a = registered("A-01");
    // Stands for a log-in that is still being worked on. The record that comes in meanwhile is
    // acknowledged, but must neither be carried out nor clear the lock.
    session("A-01")->Locked = true;
    a->login("1001", "pw1");
    a->waitFor(ServerCode::LoginReceived);
    settle();
    EXPECT_EQ(a->codes(), QList<quint16>{ServerCode::LoginReceived});
    EXPECT_TRUE(session("A-01")->Locked) << "the running login keeps its lock";
}

TEST_F(LoginTest, EmptyFieldsStopAfterTheAcknowledgement)
{
    auto a = registered("A-01");
    // The password field is empty here, and in the next record it lacks its closing semicolon.
    // Both count as no password: the log-in ends without a refusal and must not leave the PC
    // locked.
    a->send(a->record(ClientCode::Login, "1001;;0;"));
    a->send(a->record(ClientCode::Login, "1001;pw1"));  // password not ';'-terminated
    settle();
    EXPECT_EQ(a->codes(), (QList<quint16>{ServerCode::LoginReceived, ServerCode::LoginReceived}));
    EXPECT_FALSE(session("A-01")->Locked);
}

// The password is right and the card is free, so the running session is the one reason to refuse.
// Neither that session nor card 1001 may change.
TEST_F(LoginTest, BillingPcIsNotLoggedInOver)
{
    auto a = registered("A-01");
    TLlves *s = session("A-01");
    makeBilling(s);
    s->yufei = 20;
    a->login("1001", "pw1");
    const ServerRecord *r = a->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "1;这台电脑正在计费，不能登录！!;0;YESNODJSS_53");
    EXPECT_EQ(s->CAHO, "9001") << "the running session is kept";
    EXPECT_FALSE(card("1001").YesDenLu);
}

TEST_F(LoginTest, CashierLogsAMemberInOnAConnectedPc)
{
    auto a = registered("A-01");
    // The spaces around the number and password are removed before the card is looked up. The call
    // returns the outcome directly, while the PC still gets its records over the socket.
    EXPECT_TRUE(server->LoginFromConsole("A-01", " 1001 ", " pw1 "));
    const ServerRecord *start = a->waitFor(ServerCode::SessionStart);
    ASSERT_NE(start, nullptr) << "the PC gets the same replies as for its own log-in";
    EXPECT_NE(a->find(ServerCode::LoginAccepted), nullptr);
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_EQ(session("A-01")->CAHO, "1001");
    EXPECT_TRUE(card("1001").YesDenLu);
}

TEST_F(LoginTest, CashierLogInRefusals)
{
    auto a = registered("A-01");
    EXPECT_FALSE(server->LoginFromConsole("Z-99", "1001", "pw1")) << "no such machine";
    // A wrong password is reported twice: as false to the cashier and as a refusal to the PC.
    EXPECT_FALSE(server->LoginFromConsole("A-01", "1001", "wrong"));
    ASSERT_NE(a->waitFor(ServerCode::LoginRefused), nullptr);
    EXPECT_FALSE(session("A-01")->fupro);
    EXPECT_FALSE(card("1001").YesDenLu);
}

TEST_F(LoginTest, LoginThatCannotBeStoredIsRefusedAndLeavesTheCardFree)
{
    auto a = registered("A-01");
    // Dropped after registration, because the first hello writes a row to this table too. The card
    // can still be checked, but storing the session fails.
    ASSERT_TRUE(data->db().execute("drop table fdn.TLlve"));
    a->login("1001", "pw1");
    const ServerRecord *r = a->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "1;主机在验证卡号和密码时出错了，请和管理员联系！ ;0;NODJSS_53");
    // Acceptance may be sent only once the session is stored. Sent earlier, it would open a PC
    // that the server does not bill.
    EXPECT_EQ(a->find(ServerCode::LoginAccepted), nullptr);
    EXPECT_EQ(a->find(ServerCode::SessionStart), nullptr);
    EXPECT_FALSE(session("A-01")->fupro);
    EXPECT_FALSE(session("A-01")->Locked);
    EXPECT_EQ(session("A-01")->CAHO, "-");
    EXPECT_FALSE(card("1001").YesDenLu) << "the card mark is rolled back with the session row";
}

// Two logins that arrive in one piece of data share one commit: when that
// commit fails, both PCs are refused, both cards stay free and nothing of
// either login is stored; the next logins go through.
TEST_F(LoginTest, LoginsArrivingTogetherCommitTogether)
{
    addCard("1002", "pw2", 40);
    auto a = registered("G-01");
    // Both PCs speak through one connection, because two records can be joined in a single piece
    // of data only on the same socket.
    a->send(a->record(ClientCode::Hello, "a;b;1;1;x", 1, "G-02"));
    ASSERT_TRUE(waitUntil([&] { return list->findRow("G-02") >= 0 && session("G-02")->Socket; }));
    const auto bothLogins = [&] {
        a->sendRaw(a->record(ClientCode::Login, MakeLoginText("1001", "pw1"), 0, "G-01").encode()
                   + a->record(ClientCode::Login, MakeLoginText("1002", "pw2"), 0, "G-02").encode());
    };

    // Set after both PCs are registered, since their first hellos write to the database as well.
    // The fault hits the commit the two log-ins share.
    data->db().injectFault("COMMIT");
    bothLogins();
    // Waits for both refusals: one failed commit has to be answered to each PC that was waiting
    // for it.
    ASSERT_TRUE(waitUntil([&] {
        int refused = 0;
        for (const auto &r : a->received)
            refused += r.code == ServerCode::LoginRefused ? 1 : 0;
        return refused == 2;
    }));
    EXPECT_EQ(a->find(ServerCode::LoginAccepted), nullptr);
    for (const char *mi : {"G-01", "G-02"}) {
        EXPECT_FALSE(session(mi)->fupro) << mi;
        EXPECT_FALSE(session(mi)->Locked) << mi;
        EXPECT_FALSE(data->main().GetMiYesjifei(mi)) << mi;
    }
    EXPECT_FALSE(card("1001").YesDenLu);
    EXPECT_FALSE(card("1002").YesDenLu);
    EXPECT_FALSE(data->db().inTransaction());

    const size_t before = a->received.size();
    // The same two records again, now without a fault. They succeed only if the failed round left
    // neither a lock, a card mark nor an open transaction behind.
    bothLogins();
    ASSERT_TRUE(waitUntil([&] { return session("G-01")->fupro && session("G-02")->fupro; }));
    EXPECT_NE(a->waitFor(ServerCode::LoginAccepted, before), nullptr);
    EXPECT_TRUE(card("1001").YesDenLu);
    EXPECT_TRUE(card("1002").YesDenLu);
    EXPECT_TRUE(data->main().GetMiYesjifei("G-02"));
    EXPECT_FALSE(data->db().inTransaction()) << "the round's commit is not left open";
}

// A login waiting for the round's commit, then a password change of another
// PC in the same data: the change's write has the login commit first, and
// both end as they would one after the other.
TEST_F(LoginTest, ALoginAndAPasswordChangeInOneRoundBothComplete)
{
    addCard("1002", "pw2", 40);
    auto a = registered("H-01");
    a->send(a->record(ClientCode::Hello, "a;b;1;1;x", 1, "H-02"));
    ASSERT_TRUE(waitUntil([&] { return list->findRow("H-02") >= 0 && session("H-02")->Socket; }));
    // The log-in of H-01 comes first and is still uncommitted when the password change of H-02 is
    // handled. The change must neither be lost with that transaction nor leave it open.
    a->sendRaw(a->record(ClientCode::Login, MakeLoginText("1001", "pw1"), 0, "H-01").encode()
               + a->record(ClientCode::ChangePassword, "2;1002;pw2;newpw2;", 0, "H-02").encode());
    const ServerRecord *changed = a->waitFor(ServerCode::PasswordResult);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->text, "密码修改成功");
    ASSERT_NE(a->waitFor(ServerCode::SessionStart), nullptr);
    EXPECT_TRUE(session("H-01")->fupro);
    EXPECT_FALSE(session("H-01")->Locked);
    EXPECT_TRUE(card("1001").YesDenLu);
    EXPECT_TRUE(data->main().GetMiYesjifei("H-01"));
    // The card is looked up with the new password, which shows that the change reached the
    // database and not just the reply.
    Tfeica3 check;
    check.CAHO = "1002";
    check.MIMA = "newpw2";
    EXPECT_TRUE(data->cards().FindFeiCaho(check, 1));
    EXPECT_FALSE(data->db().inTransaction());
}

TEST_F(LoginTest, CheckoutAtThePcWritesUsageAndDebitsCard)
{
    auto a = registered("A-01");
    a->login("1001", "pw1");
    ASSERT_NE(a->waitFor(ServerCode::SessionStart), nullptr);
    clock.advanceMinutes(30);
    TLlves *s = session("A-01");
    // Works out the charge for the 30 minutes directly, without waiting for a sweep. The clock
    // moves only when told to, so the checkout comes to the same amount.
    s->startjifei();
    // Copied now, because the checkout puts the session back to idle.
    const double charged = s->xifei;
    ASSERT_GT(charged, 0);
    QStringList lastEvent;
    QObject::connect(server.get(), &ClientServer::lastEvent, [&](const QString &t) { lastEvent << t; });
    a->send(a->record(ClientCode::Checkout));
    waitUntil([&] { return !s->fupro; });
    EXPECT_FALSE(s->fupro);
    EXPECT_EQ(s->CAHO, "-");
    const Tfeica3 c = card("1001");
    // The charge has to appear twice with the same amount: taken off the balance of 50 here, and
    // as xiji in the usage record below.
    EXPECT_NEAR(c.yufei, 50 - charged, 0.001);
    EXPECT_FALSE(c.YesDenLu);
    SqlResult rows;
    ASSERT_TRUE(data->db().select("select caho, xiji from JILU", {}, &rows));
    ASSERT_EQ(rows.rowCount(), 1);
    EXPECT_EQ(rows.text(0, "caho"), "1001");
    EXPECT_NEAR(rows.number(0, "xiji"), charged, 0.001);
    ASSERT_EQ(lastEvent.count(), 1);
    EXPECT_EQ(lastEvent.at(0), "A-01 顾客自己下机结账了!!");

    // A second checkout of the now idle PC writes nothing more.
    a->send(a->record(ClientCode::Checkout));
    // The session is already idle, so a repeated checkout must not bill the card again or add a
    // second usage record.
    settle();
    ASSERT_TRUE(data->db().select("select caho from JILU", {}, &rows));
    EXPECT_EQ(rows.rowCount(), 1);
}

TEST_F(LoginTest, RecordForAnotherPcOnThisConnectionDoesNothing)
{
    auto a01 = registered("A-01");
    auto a02 = registered("A-02");
    // Both records come over the connection of A-01 but name A-02. No hello has bound A-02 to this
    // connection, so they are dropped without a reply to either PC. AdminLeft would show itself by
    // icon 6 if it were carried out.
    a01->send(a01->record(ClientCode::Login, MakeLoginText("1001", "pw1"), 0, "A-02"));
    a01->send(a01->record(ClientCode::AdminLeft, {}, 0, "A-02"));
    settle();
    EXPECT_TRUE(a01->received.empty());
    EXPECT_TRUE(a02->received.empty());
    EXPECT_FALSE(session("A-02")->fupro);
    EXPECT_EQ(icon("A-02"), 1);
    EXPECT_FALSE(card("1001").YesDenLu);

    // A connection that never sent a hello cannot act for a PC either.
    Agent stranger("A-01", port);
    // The name belongs to a registered PC and the password is right, but this connection has not
    // said hello, so the record has no effect.
    stranger.login("1001", "pw1");
    settle();
    EXPECT_TRUE(stranger.received.empty());
    EXPECT_FALSE(session("A-01")->fupro);
}

// The old password's length is tested before the card is looked at: 2 and 13 characters are
// refused with a code of their own. "bad" has 3, passes that test and fails on the comparison,
// which is answered with the result code. The last case succeeds and leaves "newpass" as the
// password.
TEST_F(LoginTest, PasswordChange)
{
    auto a = registered("A-01");
    struct Case {
        const char *text;
        quint16 code;
        const char *reply;
    } cases[] = {
        {"1;1001;pw;new;", ServerCode::PasswordRefused, "1;DJSS_58"},          // 2 characters
        {"1;1001;1234567890123;new;", ServerCode::PasswordRefused, "1;DJSS_58"}, // 13 characters
        {"1;1001;bad;new;", ServerCode::PasswordResult, "旧密码不对，修改失败"},
        {"1;1001;pw1;newpass;", ServerCode::PasswordResult, "密码修改成功"},
    };
    for (const Case &c : cases) {
        const size_t before = a->received.size();
        a->send(a->record(ClientCode::ChangePassword, QString::fromUtf8(c.text)));
        const ServerRecord *r = a->waitFor(c.code, before);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(r->text, QString::fromUtf8(c.reply)) << c.text;
    }
    Tfeica3 check;
    check.CAHO = "1001";
    check.MIMA = "newpass";
    EXPECT_TRUE(data->cards().FindFeiCaho(check, 1));
    // A non-numeric n ends the request silently.
    const size_t before = a->received.size();
    // The old password is right by now, so the non-numeric first field is what stops the request.
    a->send(a->record(ClientCode::ChangePassword, "x;1001;newpass;other;"));
    settle();
    EXPECT_EQ(a->received.size(), before);
}

// ----------------------------------------------------------- other requests

TEST_F(ServerFixture, SessionDataAwayPasswordAndWarningAck)
{
    auto a = registered("A-01");
    TLlves *s = session("A-01");
    makeBilling(s);
    s->yufei = 20;
    s->xifei = 3.456;
    s->senrutime = 95;
    // The PC asks for the figures of its session: senrutime comes back as word276, and 3.456 is
    // rounded to 3.46 as a number and as text.
    a->send(a->record(ClientCode::SessionData));
    const ServerRecord *r = a->waitFor(ServerCode::SessionData);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->word276, 95);
    EXPECT_DOUBLE_EQ(r->xifei, 3.46);
    EXPECT_DOUBLE_EQ(r->yufei, 20);
    EXPECT_EQ(r->text, "3.46");

    // The new away password is sent back to the PC and also written to the stored row, so it is
    // not held in memory alone.
    a->send(a->record(ClientCode::AwayPassword, "secret"));
    r = a->waitFor(ServerCode::SessionChanged);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->useWajipass, "secret");
    LlveData stored;
    ASSERT_TRUE(data->main().LoadTLlve("A-01", &stored));
    EXPECT_EQ(stored.useWajipass, "secret");

    EXPECT_FALSE(s->disi);
    a->send(a->record(ClientCode::WarningAck));
    waitUntil([&] { return s->disi; });
    EXPECT_TRUE(s->disi);
}

// Part of the reply comes from the settings and part from the server's present state: two
// registered PCs give the count of 2, and the unlock flag and operator name are added. The
// picture's path is cut to the file name, since a folder on the server means nothing at the PC.
TEST_F(ServerFixture, ClientSettingsCompletedPerMachine)
{
    Settings st;
    st.setBoolean("clientset", "FNoNeted", true);
    st.setString("clientset", "clientJpg", "C:\\pics\\bg.jpg");
    st.setString("clientset", "souscrtime", "15");
    auto a = registered("A-01");
    auto b = registered("A-02");
    server->setUnlockAll(true);
    a->send(a->record(ClientCode::Settings));
    const ServerRecord *r = a->waitFor(ServerCode::Settings);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->settings.has_value());
    EXPECT_EQ(r->settings->machineCount, 2);
    EXPECT_TRUE(r->settings->unlockAll);
    EXPECT_EQ(r->settings->itbaoyao, 0x40);
    EXPECT_EQ(r->settings->souscrtime, 15);
    EXPECT_EQ(r->settings->clientJpg, "bg.jpg");
    EXPECT_EQ(r->settings->clientUseName, "Admin");
    EXPECT_EQ(session("A-01")->clientOptions(), 0x40);
}

TEST_F(ServerFixture, CallForStaffReachesMessagePageAndVoice)
{
    auto a = registered("B-07");
    QStringList lines, voice;
    QObject::connect(server.get(), &ClientServer::messagePageLine, [&](const QString &t) { lines << t; });
    QObject::connect(server.get(), &ClientServer::callForStaff, [&](const QString &t) { voice << t; });
    a->send(a->record(ClientCode::CallStaff, "B-07;请送一瓶水;"));
    waitUntil([&] { return voice.count() > 0; });
    // One call makes four lines: time, PC, text without its closing semicolon, and a divider. The
    // voice gets just the part of the name after the hyphen, "07" for B-07.
    ASSERT_EQ(lines.count(), 4);
    EXPECT_EQ(lines.at(0), "[2026-12-14 10:20:00]");
    EXPECT_EQ(lines.at(1), "B-07号机信息：");
    EXPECT_EQ(lines.at(2), "请送一瓶水");
    EXPECT_EQ(lines.at(3), "--------------------");
    ASSERT_EQ(voice.count(), 1);
    EXPECT_EQ(voice.at(0), "07");
}

// A record handler whose listener opens a dialog runs a nested event loop;
// a record arriving meanwhile on the same connection waits for the first to
// finish: each is handled once, in order.
TEST_F(ServerFixture, ARecordArrivingDuringANestedLoopWaitsItsTurn)
{
    auto a = registered("B-08");
    QStringList calls;
    bool secondSent = false;
    QObject::connect(server.get(), &ClientServer::callForStaff, [&](const QString &) {
        // Keeps the listener from sending again when the second call arrives; without this the
        // calls would never end.
        if (secondSent)
            return;
        secondSent = true;
        a->send(a->record(ClientCode::CallStaff, "B-08;second;"));
        settle(200);  // the cashier reads a message box meanwhile
    });
    QObject::connect(server.get(), &ClientServer::messagePageLine, [&](const QString &t) {
        // A call also brings lines for time, PC and divider; just the two texts are kept, to
        // compare their order.
        if (t == "first" || t == "second")
            calls << t;
    });
    a->send(a->record(ClientCode::CallStaff, "B-08;first;"));
    ASSERT_TRUE(waitUntil([&] { return calls.size() >= 2; }));
    // Runs a little longer, so that a record handled twice would show up as a third entry.
    settle(100);
    EXPECT_EQ(calls, (QStringList{"first", "second"}));
}

// ------------------------------------------------------------------ senders

TEST_F(ServerFixture, TextLimitAndMissingConnection)
{
    auto a = registered("A-01");
    TLlves *s = session("A-01");
    // The limit lies between 199 and 200 characters: 200 are refused with a message to the cashier
    // and nothing is sent, while 199 arrive uncut.
    EXPECT_FALSE(server->SendTextToMachine(s, QString(200, 'x'), ServerCode::Message, 255));
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_EQ(prompter.messages.first(), "最多只能发送90个汉字或190个字母！");
    EXPECT_TRUE(server->SendTextToMachine(s, QString(199, 'x'), ServerCode::Message, 255));
    const ServerRecord *r = a->waitFor(ServerCode::Message);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text.size(), 199);
    EXPECT_EQ(r->word276, 255);
    EXPECT_EQ(r->Ustimes, 0xFF0000);

    server->sendToMachine("A-01", ServerCode::Restart, QString());
    r = a->waitFor(ServerCode::Restart);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->Ustimes, 0xFF0000);

    a->close();
    waitUntil([&] { return !s->Socket; });
    // With no socket left, sending reports failure by its result. The same goes for a missing
    // machine, so callers can pass the result of a search that found nothing.
    EXPECT_FALSE(server->SendTextToMachine(s, "hi", ServerCode::Message));
    EXPECT_FALSE(server->SendToMachine(nullptr, ServerRecord{}));
}

TEST_F(ServerFixture, PortInUseIsReported)
{
    ClientServer second(*list, *data, cache, clock, prompter);
    // The fixture's own server holds this port, so the second one cannot listen. Both use the same
    // prompter, which is why the message can be read here.
    EXPECT_FALSE(second.StartListener(port));
    ASSERT_FALSE(prompter.messages.isEmpty());
    EXPECT_EQ(prompter.messages.last(), QString::number(port) + "端口被占用，需要重启动系统！");
}

// ----------------------------------------------------------------- bad input

TEST_F(ServerFixture, BadInputIsDroppedAndTheConnectionKeepsWorking)
{
    auto a = registered("A-01");
    // A fixed seed gives the same junk on each run, so a failure can be repeated.
    std::mt19937 rng(1);
    QByteArray junk(5000, '\0');
    for (char &c : junk)
        c = char(rng());
    a->sendRaw(junk);
    // Cuts a record short. The server must not take the start of the next record for the missing
    // rest and stay out of step from then on.
    a->sendRaw(a->record(ClientCode::Hello).encode().left(300));  // short record

    // AdminLeft is used for the records that must be dropped because carrying it out is easy to
    // see: the icon would turn to 6.
    ClientRecord wrongMarkers = a->record(ClientCode::AdminLeft);
    wrongMarkers.markerA = "XXXX";
    wrongMarkers.markerB = "YYYY";
    a->send(wrongMarkers);
    ClientRecord flagged = a->record(ClientCode::AdminLeft);
    flagged.flag = 1;
    a->send(flagged);
    // Fills the text field with 228 characters, leaving no room for a terminating zero, so reading
    // has to stop at the end of the field.
    ClientRecord noNul = a->record(ClientCode::CallStaff, QString(228, QChar(u'呼')));
    noNul.name = "A-01";
    a->send(noNul);
    a->send(a->record(4242, "unknown code"));
    a->send(a->record(ClientCode::SessionData, {}, 0, "NOPE-1"));
    settle(300);
    EXPECT_NE(icon("A-01"), 6) << "wrong markers or the flag byte must not act";
    // NOPE-1 asked for session data without a hello, and that must not register it.
    EXPECT_EQ(list->count(), 1);

    // The stream is back in step: the next record is handled.
    a->send(a->record(ClientCode::AdminLeft));
    waitUntil([&] { return icon("A-01") == 6; });
    EXPECT_EQ(icon("A-01"), 6);
    auto *conn = qobject_cast<TclentWSocket *>(session("A-01")->Socket.data());
    ASSERT_NE(conn, nullptr);
    // However much junk came in, the bytes waiting to be put together stay within the
    // reassembler's own limit.
    EXPECT_LE(conn->reassembler.buffered(), conn->reassembler.maxBuffered());
}

TEST_F(ServerFixture, ManyPcsRegisterAndCloseCleanly)
{
    std::vector<std::unique_ptr<Agent>> agents;
    // First registrations write a stored row each; keep the count modest.
    // Each PC has its own address, as on a café's network.
    for (int i = 1; i <= 30; ++i) {
        agents.push_back(std::make_unique<Agent>(QStringLiteral("M-%1").arg(i, 3, 10, QLatin1Char('0')), port,
                                                 QHostAddress(QHostAddress(QHostAddress::LocalHost).toIPv4Address() + quint32(i))));
        agents.back()->hello();
    }
    waitUntil([&] { return list->count() == 30; }, 30000);
    EXPECT_EQ(list->count(), 30);
    EXPECT_EQ(server->connectionCount(), 30);
    // Destroying the agents ends their connections together. None of the PCs is billing, so each
    // row has to fall back to icon 0.
    agents.clear();
    waitUntil([&] { return server->connectionCount() == 0; }, 10000);
    EXPECT_EQ(server->connectionCount(), 0);
    for (int row = 0; row < list->count(); ++row)
        EXPECT_EQ(list->icon(row), 0);
}

// -------------------------------------------------------------------- beacon

TEST(UdpBeaconTest, SendsTheAddressTextToTheTarget)
{
    QUdpSocket receiver;
    // Bound before anything is sent, since a datagram to a port nobody listens on is lost. Port 0
    // takes any free port, which the beacon is then given as its target.
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    UdpBeacon beacon;
    beacon.setTarget(QHostAddress::LocalHost, receiver.localPort());
    beacon.sendOnce();
    ASSERT_TRUE(waitUntil([&] { return receiver.hasPendingDatagrams(); }));
    // The buffer gets the exact size of the waiting datagram, so a trailing zero byte sent along
    // with the text would be found by the last check.
    QByteArray datagram(int(receiver.pendingDatagramSize()), '\0');
    receiver.readDatagram(datagram.data(), datagram.size());
    EXPECT_EQ(datagram, UdpBeacon::localIPv4().toLatin1());
    EXPECT_FALSE(QHostAddress(QString::fromLatin1(datagram)).isNull());
    EXPECT_FALSE(datagram.contains('\0'));
}
