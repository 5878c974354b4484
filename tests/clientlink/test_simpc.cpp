// The simulated PC of ltclient-sim against the real server object: it must
// react to the server's records the way a client agent does.
#include "serverfixture.h"
#include "simpc.h"

namespace {

// Returns before the connection is up. The hello leaves from the connected handler once the event
// loop runs, so callers wait for the session to appear on the server.
std::unique_ptr<SimPc> simPc(const QString &name, quint16 port, bool ack)
{
    SimPc::Options o;
    o.name = name;
    o.mac = QStringLiteral("02-00-00-00-00-01");
    o.state = 1;
    o.helloText = QStringLiteral("sim;ltclient-sim;1.0;3;Linux");
    o.ackWarnings = ack;
    auto pc = std::make_unique<SimPc>(o);
    QObject::connect(pc.get(), &SimPc::connected, pc.get(), [](SimPc *p) { p->sendHello(); });
    pc->connectTo(QStringLiteral("127.0.0.1"), port);
    return pc;
}

} // namespace

class SimPcTest : public ServerFixture {};

TEST_F(SimPcTest, SessionStartAndLockFollowTheServer)
{
    addCard("1001", "pw1", 50);
    auto pc = simPc("S-01", port, false);
    ASSERT_TRUE(waitUntil([&] { return session("S-01") && session("S-01")->Socket; }));
    // Recording starts after the session has a socket, so codes holds only what follows the login.
    std::vector<quint16> codes;
    QObject::connect(pc.get(), &SimPc::received, [&](SimPc *, const ServerRecord &r) { codes.push_back(r.code); });
    pc->login("1001", "pw1");
    ASSERT_TRUE(waitUntil([&] { return pc->sessionDisplayed(); }));
    EXPECT_EQ(pc->state(), 2) << "a PC showing its session reports billing";
    EXPECT_EQ(codes, (std::vector<quint16>{ServerCode::LoginReceived, ServerCode::LoginAccepted, ServerCode::SessionStart}));

    // The server ends the session and the PC hears "no session" at its next hello.
    sweep->autoLogoff(session("S-01"));
    // Any value but 1 will do here: the 1 expected below must then come from the PC's handling of
    // the answer.
    pc->setState(3);
    pc->sendHello();
    ASSERT_TRUE(waitUntil([&] { return !pc->sessionDisplayed(); }));
    EXPECT_EQ(pc->state(), 1);
}

TEST_F(SimPcTest, WarningIsAcknowledgedOnlyWhenAsked)
{
    // The two PCs differ only in name and in the acknowledge option.
    auto quiet = simPc("S-01", port, false);
    auto acking = simPc("S-02", port, true);
    ASSERT_TRUE(waitUntil([&] {
        return session("S-01") && session("S-01")->Socket && session("S-02") && session("S-02")->Socket;
    }));
    server->sendToMachine("S-01", ServerCode::LowBalanceWarning, "您的时间差不多到了，如果继续请到吧台充值",
                          quint32(kMessageColour));
    server->sendToMachine("S-02", ServerCode::LowBalanceWarning, "您的时间差不多到了，如果继续请到吧台充值",
                          quint32(kMessageColour));
    EXPECT_TRUE(waitUntil([&] { return session("S-02")->disi; }));
    // An acknowledgement that must not come cannot be waited for, so the quiet PC gets some time
    // in which it could send one.
    settle();
    EXPECT_FALSE(session("S-01")->disi);
    // The warning did arrive, so the missing acknowledgement is the PC's choice and not a lost
    // record.
    EXPECT_EQ(quiet->recordsReceived(), 1u);
}
