// What a peer on the PCs' network may do: take over no other PC's session,
// guess no card password without limit, open and create only so much, and
// never end a connection's life under its own running handler.
#include "serverfixture.h"

#include "common/errorlog.h"
#include "common/filelimit.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <sys/resource.h>

namespace {

const QHostAddress kPcA(QStringLiteral("127.0.0.2"));
const QHostAddress kPcB(QStringLiteral("127.0.0.3"));
const QHostAddress kPcC(QStringLiteral("127.0.0.4"));

QString errorLogText()
{
    QFile f(ProgramFolder::resolve(QStringLiteral("errer.txt")));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t *>(bytes.constData()), bytes.size() / 2);
}

class LinkSecurity : public ServerFixture {
protected:
    void SetUp() override
    {
        ServerFixture::SetUp();
        addCard("1001", "pw1", 50);
        QObject::connect(server.get(), &ClientServer::messagePageLine, [this](const QString &t) { messagePage << t; });
        QObject::connect(server.get(), &ClientServer::logPageLine, [this](const QString &t) { logPage << t; });
    }
    // A PC of its own address, registered with a first hello.
    std::unique_ptr<Agent> pcAt(const QHostAddress &address, const QString &name, int state = 1)
    {
        auto a = std::make_unique<Agent>(name, port, address);
        EXPECT_TRUE(a->isConnected()) << "binding " << address.toString().toStdString();
        a->hello(state);
        EXPECT_TRUE(waitUntil([&] {
            TLlves *s = session(name);
            auto *conn = s ? qobject_cast<TclentWSocket *>(s->Socket.data()) : nullptr;
            return conn && conn->peerAddress() == address.toString();
        })) << name.toStdString();
        return a;
    }
    // Every record the agent got after `from`, as codes.
    static QList<quint16> codesSince(const Agent &a, size_t from)
    {
        QList<quint16> out;
        for (size_t i = from; i < a.received.size(); ++i)
            out << a.received[i].code;
        return out;
    }
    const ServerRecord *loginReply(Agent &a, const QString &card, const QString &password)
    {
        const size_t before = a.received.size();
        a.login(card, password);
        waitUntil([&] {
            return a.find(ServerCode::LoginRefused, before) || a.find(ServerCode::SessionStart, before);
        });
        if (const ServerRecord *r = a.find(ServerCode::LoginRefused, before))
            return r;
        return a.find(ServerCode::LoginAccepted, before);
    }
    QStringList messagePage;
    QStringList logPage;
};

} // namespace

// ------------------------------------------------- a PC is its name and address

// A member is logged in on A-01 (127.0.0.2). A stranger on 127.0.0.3 says
// hello as A-01: it gets no session record, cannot check the member out nor
// read the client settings, and is disconnected; the cashier is warned once
// however often it tries.
TEST_F(LinkSecurity, AHelloFromAnotherAddressCannotTakeOverAPc)
{
    auto pc = pcAt(kPcA, "A-01");
    pc->login("1001", "pw1");
    ASSERT_NE(pc->waitFor(ServerCode::SessionStart), nullptr);
    TLlves *s = session("A-01");
    QObject *own = s->Socket.data();
    QStringList refused;
    QObject::connect(server.get(), &ClientServer::helloRefused,
                     [&](const QString &mi, const QString &address) { refused << mi + "@" + address; });

    for (int attempt = 0; attempt < 2; ++attempt) {
        Agent stranger("A-01", port, kPcB);
        ASSERT_TRUE(stranger.isConnected());
        stranger.hello(0);
        stranger.send(stranger.record(ClientCode::Checkout));
        stranger.send(stranger.record(ClientCode::Settings));
        stranger.send(stranger.record(ClientCode::SessionData));
        EXPECT_TRUE(waitUntil([&] { return !stranger.isConnected(); })) << "the stranger is disconnected";
        settle(100);
        EXPECT_TRUE(stranger.received.empty()) << "first code " << (stranger.received.empty() ? 0 : stranger.received[0].code);
    }
    EXPECT_EQ(s->Socket.data(), own);
    EXPECT_EQ(s->address(), "127.0.0.2");
    EXPECT_TRUE(s->fupro) << "the member is still logged in";
    EXPECT_TRUE(card("1001").YesDenLu);
    SqlResult rows;
    ASSERT_TRUE(data->db().select("select ID from JILU", {}, &rows));
    EXPECT_EQ(rows.rowCount(), 0) << "no checkout";

    EXPECT_EQ(refused, (QStringList{"A-01@127.0.0.3", "A-01@127.0.0.3"}));
    const QString warning = "警告：A-01 号机已从 127.0.0.2 连接，来自 127.0.0.3 的同名登记被拒绝！";
    EXPECT_EQ(messagePage.count(warning), 1) << "one warning for a flood: " << messagePage.join('|').toStdString();
    EXPECT_TRUE(errorLogText().contains(warning));

    // The PC itself is served as before.
    const size_t before = pc->received.size();
    pc->send(pc->record(ClientCode::SessionData));
    EXPECT_NE(pc->waitFor(ServerCode::SessionData, before), nullptr);
}

// The same PC connecting again (same address) takes over at its hello; the
// old connection, now speaking for no machine, is closed. Once a PC's
// connection is gone, a hello from a new address is the PC moved: taken.
TEST_F(LinkSecurity, TheSamePcReconnectsAndAGoneConnectionFreesTheName)
{
    auto first = pcAt(kPcA, "A-01");
    first->login("1001", "pw1");
    ASSERT_NE(first->waitFor(ServerCode::SessionStart), nullptr);

    Agent again("A-01", port, kPcA);
    again.hello(0);
    const ServerRecord *resumed = again.waitFor(ServerCode::SessionStart);
    ASSERT_NE(resumed, nullptr) << "the reconnected PC resumes its session";
    EXPECT_EQ(resumed->caho, "1001");
    EXPECT_TRUE(waitUntil([&] { return !first->isConnected(); })) << "the replaced connection is closed";
    EXPECT_TRUE(waitUntil([&] { return server->connectionCount() == 1; }));
    EXPECT_TRUE(messagePage.isEmpty()) << "a reconnect is no warning";

    again.close();
    ASSERT_TRUE(waitUntil([&] { return !session("A-01")->Socket; }));
    Agent moved("A-01", port, kPcB);
    moved.hello(0);
    ASSERT_NE(moved.waitFor(ServerCode::SessionStart), nullptr);
    EXPECT_EQ(session("A-01")->address(), "127.0.0.3");
    const size_t before = moved.received.size();
    moved.send(moved.record(ClientCode::SessionData));
    EXPECT_NE(moved.waitFor(ServerCode::SessionData, before), nullptr);
}

// ---------------------------------------------------------- wrong passwords

// Five wrong passwords for one card (from two PCs) and the card is refused
// for ten minutes, even with the right password and from a third PC; after
// that it logs in. The cashier's log-in is not limited.
TEST_F(LinkSecurity, WrongPasswordsAreLimitedPerCard)
{
    auto a = pcAt(kPcA, "A-01");
    auto b = pcAt(kPcB, "A-02");
    auto c = pcAt(kPcC, "A-03");
    for (int i = 0; i < 5; ++i) {
        Agent &from = i % 2 ? *b : *a;
        const ServerRecord *r = loginReply(from, "1001", QStringLiteral("bad%1").arg(i));
        ASSERT_NE(r, nullptr) << i;
        EXPECT_TRUE(r->text.contains("密码不对。登录失败")) << r->text.toStdString();
    }
    const ServerRecord *r = loginReply(*c, "1001", "pw1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, ServerCode::LoginRefused);
    EXPECT_EQ(r->text, "3;密码错误次数太多，请10分钟后再试！;2;NODJSS_53");
    EXPECT_FALSE(session("A-03")->fupro);
    EXPECT_EQ(messagePage.filter("卡号 1001 的密码错误次数太多").size(), 1);

    clock.advanceMinutes(9);
    r = loginReply(*c, "1001", "pw1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "3;密码错误次数太多，请1分钟后再试！;2;NODJSS_53");

    EXPECT_TRUE(server->LoginFromConsole("A-01", "1001", "pw1")) << "the cashier is trusted";
    ASSERT_TRUE(waitUntil([&] { return session("A-01")->fupro; }));
    ASSERT_TRUE(sweep->autoLogoff(session("A-01")));

    clock.advanceMinutes(1);
    r = loginReply(*c, "1001", "pw1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, ServerCode::LoginAccepted);
}

// One PC trying many cards is stopped after five misses, whatever the card
// and whatever machine name it gives itself; other PCs are not.
TEST_F(LinkSecurity, WrongPasswordsAreLimitedPerPc)
{
    addCard("1002", "pw2", 40);
    auto a = pcAt(kPcA, "A-01");
    const char *guesses[][2] = {{"1002", "x1"}, {"1003", "x2"}, {"1002", "x3"}, {"9999", "x4"}, {"1001", "x5"}};
    for (const auto &g : guesses)
        ASSERT_NE(loginReply(*a, g[0], g[1]), nullptr);
    const ServerRecord *r = loginReply(*a, "1002", "pw2");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "1;密码错误次数太多，请10分钟后再试！;2;NODJSS_53");

    // A new name from the same address is the same PC.
    a->send(a->record(ClientCode::Hello, "a;b;1;1;x", 1, "A-09"));
    ASSERT_TRUE(waitUntil([&] { return list->findRow("A-09") >= 0; }));
    const size_t before = a->received.size();
    a->send(a->record(ClientCode::Login, MakeLoginText("1002", "pw2"), 0, "A-09"));
    r = a->waitFor(ServerCode::LoginRefused, before);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->text.contains("密码错误次数太多")) << r->text.toStdString();

    auto b = pcAt(kPcB, "A-02");
    r = loginReply(*b, "1002", "pw2");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, ServerCode::LoginAccepted) << "another PC logs in";
}

// The password change answers right or wrong for the old password: the
// same limits apply. A new password is 3 to 12 characters (a 170-character
// one once made the log-in reply too long for a record).
TEST_F(LinkSecurity, PasswordChangeIsLimitedAndTheNewPasswordBounded)
{
    auto a = pcAt(kPcA, "A-01");
    struct Case {
        QString text;
        QString reply;
    } cases[] = {
        {"1;1001;pw1;ab;", "新密码小于三位或大于12位，修改失败！"},
        {"1;1001;pw1;1234567890123;", "新密码小于三位或大于12位，修改失败！"},
        {"1;1001;pw1;" + QString(170, 'p') + ";", "新密码小于三位或大于12位，修改失败！"},
        {"1;1001;bad1;newpw;", "旧密码不对，修改失败"},
        {"1;1001;bad2;newpw;", "旧密码不对，修改失败"},
        {"1;1001;bad3;newpw;", "旧密码不对，修改失败"},
        {"1;1001;bad4;newpw;", "旧密码不对，修改失败"},
        {"1;1001;bad5;newpw;", "旧密码不对，修改失败"},
        {"1;1001;pw1;newpw;", "密码错误次数太多，请10分钟后再试！"},
    };
    for (const Case &c : cases) {
        const size_t before = a->received.size();
        a->send(a->record(ClientCode::ChangePassword, c.text));
        const ServerRecord *r = a->waitFor(ServerCode::PasswordResult, before);
        ASSERT_NE(r, nullptr) << c.text.left(40).toStdString();
        EXPECT_EQ(r->text, c.reply) << c.text.left(40).toStdString();
    }
    Tfeica3 check;
    check.CAHO = "1001";
    check.MIMA = "pw1";
    EXPECT_TRUE(data->cards().FindFeiCaho(check, 1)) << "the password is unchanged";

    clock.advanceMinutes(10);
    const size_t before = a->received.size();
    a->send(a->record(ClientCode::ChangePassword, "1;1001;pw1; newpw ;"));
    const ServerRecord *r = a->waitFor(ServerCode::PasswordResult, before);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "密码修改成功");
    check.MIMA = "newpw";
    EXPECT_TRUE(data->cards().FindFeiCaho(check, 1)) << "kept trimmed, as the log-in will type it";
}

// No record of a PC may open a dialog on the console: over-long texts in a
// log-in are refused, and a reply too long to send only reaches the log.
TEST_F(LinkSecurity, NoPcRecordOpensADialogOnTheConsole)
{
    // A card whose password was set long before the bound existed.
    addCard("1005", QString(170, 'p'), 30);
    auto a = pcAt(kPcA, "A-01");
    const ServerRecord *r = loginReply(*a, "1005", QString(170, 'p'));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "1;密码不对。登录失败;2;NODJSS_53");
    r = loginReply(*a, QString(60, '7'), "pw1");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, "1;该卡或会员已被删除。登录失败;4;NODJSS_53");
    EXPECT_FALSE(session("A-01")->fupro);

    // A reply that cannot be sent while a record is handled.
    QObject::connect(server.get(), &ClientServer::callForStaff,
                     [&] { server->SendTextToMachine(session("A-01"), QString(200, 'x'), ServerCode::Message, 255); });
    a->send(a->record(ClientCode::CallStaff, "A-01;help;"));
    ASSERT_TRUE(waitUntil([&] { return !logPage.filter("最多只能发送90个汉字或190个字母！").isEmpty(); }));
    EXPECT_TRUE(prompter.messages.isEmpty()) << prompter.messages.join('|').toStdString();
    EXPECT_FALSE(errorLogText().contains(QString(170, 'p'))) << "no password in the log";
}

// ------------------------------------------------------- what a peer may open

TEST_F(LinkSecurity, NewMachinesBeyondTheLimitAreRefused)
{
    ClientLinkLimits limits = server->limits();
    limits.maxMachines = 2;
    server->setLimits(limits);
    auto a = pcAt(kPcA, "N-01");
    auto b = pcAt(kPcB, "N-02");
    Agent third("N-03", port, kPcC);
    third.hello();
    EXPECT_TRUE(waitUntil([&] { return !third.isConnected(); })) << "refused and disconnected";
    EXPECT_EQ(list->findRow("N-03"), -1);
    LlveData stored;
    EXPECT_FALSE(data->main().LoadTLlve("N-03", &stored)) << "no stored row either";
    EXPECT_EQ(logPage.filter("机器数已达上限（2台），拒绝新机器 N-03 的登记（来自 127.0.0.4）").size(), 1);
    EXPECT_TRUE(errorLogText().contains("拒绝新机器 N-03"));

    // Known machines still come and go.
    b.reset();
    ASSERT_TRUE(waitUntil([&] { return !session("N-02")->Socket; }));
    auto again = pcAt(kPcC, "N-02");
    EXPECT_EQ(list->count(), 2);
}

TEST_F(LinkSecurity, ConnectionsPerAddressAndInTotalAreCapped)
{
    ClientLinkLimits limits = server->limits();
    limits.maxPerAddress = 2;
    limits.maxConnections = 3;
    server->setLimits(limits);
    struct Case {
        QHostAddress from;
        bool kept;
    } cases[] = {{kPcA, true}, {kPcA, true}, {kPcA, false}, {kPcB, true}, {kPcC, false}};
    std::vector<std::unique_ptr<Agent>> open;
    for (const Case &c : cases) {
        auto agent = std::make_unique<Agent>("X", port, c.from);
        settle(100);
        EXPECT_EQ(agent->isConnected(), c.kept) << c.from.toString().toStdString() << " #" << open.size();
        open.push_back(std::move(agent));
    }
    EXPECT_EQ(server->connectionCount(), 3);
    EXPECT_EQ(logPage.filter("来自 127.0.0.2 的连接已达上限（2个）").size(), 1);
    EXPECT_EQ(logPage.filter("客户端连接数已达上限（3个），拒绝来自 127.0.0.4 的连接").size(), 1);

    open[0].reset();
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 2; }));
    auto later = pcAt(kPcC, "A-05");
    EXPECT_TRUE(later->isConnected()) << "room again after a close";
}

// The cap on connections stays below the open-file limit, whatever the
// setting says, so the databases keep descriptors for their journals.
TEST_F(LinkSecurity, TheConnectionCapStaysBelowTheOpenFileLimit)
{
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max < 700)
        GTEST_SKIP() << "hard open-file limit below 700";
    EXPECT_EQ(server->connectionCapacity(), std::min<long>(4000, OpenFileLimit() - 128));
    rlimit low = saved;
    low.rlim_cur = 600;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(server->connectionCapacity(), 600 - 128);
    EXPECT_EQ(RaiseOpenFileLimit(), long(saved.rlim_max == RLIM_INFINITY ? OpenFileLimit() : saved.rlim_max));
    EXPECT_GT(OpenFileLimit(), 600);
    setrlimit(RLIMIT_NOFILE, &saved);
}

// A connection that never sends a valid hello is closed after the time-out
// (times from the injected clock); one that did is left alone.
TEST_F(LinkSecurity, AConnectionWithoutAValidHelloIsClosedAfterTheTimeout)
{
    ClientLinkLimits limits = server->limits();
    limits.helloTimeoutSecs = 30;
    server->setLimits(limits);
    auto pc = pcAt(kPcA, "A-01");
    Agent silent("A-02", port, kPcB);
    Agent talker("A-01", port, kPcC);  // records, but never a hello
    talker.login("1001", "pw1");
    talker.send(talker.record(ClientCode::SessionData));
    ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 3; }));
    clock.advanceSecs(29);
    settle(1500);
    EXPECT_TRUE(silent.isConnected()) << "not yet";
    clock.advanceSecs(1);
    EXPECT_TRUE(waitUntil([&] { return !silent.isConnected() && !talker.isConnected(); }, 5000));
    EXPECT_TRUE(pc->isConnected()) << "the PC with a hello stays";
    clock.advanceSecs(600);
    settle(1500);
    EXPECT_TRUE(pc->isConnected());
    EXPECT_EQ(server->connectionCount(), 1);
}

// -------------------------------------------- a connection's end during its handler

// A handler of a connection's record runs a nested event loop (a dialog);
// meanwhile the connection ends: the peer closes it, or the same PC connects
// again and the server closes it. The records behind it in the same data are
// dropped, and the connection is freed only after its handler returns (an
// AddressSanitizer build proves no memory is used after it is freed).
TEST_F(LinkSecurity, AConnectionEndingDuringItsOwnHandlersNestedLoopIsFreedAfterwards)
{
    for (const bool reconnect : {false, true}) {
        const QString mi = reconnect ? "B-02" : "B-01";
        auto a = pcAt(kPcA, mi);
        std::unique_ptr<Agent> again;
        QStringList calls;
        const QMetaObject::Connection hook =
            QObject::connect(server.get(), &ClientServer::callForStaff, [&](const QString &number) {
                calls << number;
                if (calls.size() > 1)
                    return;
                QEventLoop dialog;  // processes deferred deletions, as a dialog does
                QTimer::singleShot(0, [&] {
                    if (reconnect) {
                        again = std::make_unique<Agent>(mi, port, kPcA);
                        again->hello();
                    } else {
                        a->close();
                    }
                });
                QTimer poll;
                QObject::connect(&poll, &QTimer::timeout, [&] {
                    if (server->connectionCount() == (reconnect ? 1 : 0) && !session(mi)->Socket.isNull() == reconnect)
                        dialog.quit();
                });
                poll.start(5);
                QTimer::singleShot(5000, &dialog, &QEventLoop::quit);
                dialog.exec();
                settle(50);
            });
        // Two records in one piece of data: the second waits behind the first.
        a->sendRaw(a->record(ClientCode::CallStaff, mi + ";first;").encode()
                   + a->record(ClientCode::CallStaff, mi + ";second;").encode());
        ASSERT_TRUE(waitUntil([&] { return !calls.isEmpty(); }));
        settle(200);
        QObject::disconnect(hook);
        EXPECT_EQ(calls.size(), 1) << "the record behind the ended connection's is dropped";
        EXPECT_EQ(server->connectionCount(), reconnect ? 1 : 0);
        if (reconnect) {
            EXPECT_EQ(qobject_cast<TclentWSocket *>(session(mi)->Socket.data())->peerAddress(), "127.0.0.2");
            again->send(again->record(ClientCode::SessionData));
            EXPECT_NE(again->waitFor(ServerCode::SessionData), nullptr);
        } else {
            EXPECT_TRUE(session(mi)->Socket.isNull());
        }
        again.reset();
        a.reset();
        ASSERT_TRUE(waitUntil([&] { return server->connectionCount() == 0; }));
    }
}
