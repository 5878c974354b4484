// Machine control end to end inside one process: the real client server
// and machine control on one side, the simulator's PC with its services on
// the other, over loopback sockets.
#include "serverfixture.h"
#include "simpc.h"
#include "simservices.h"

#include "clientlink/proclist.h"
#include "clientlink/screenclient.h"
#include "clientlink/upgradelist.h"
#include "operations/machinecontrol.h"
#include "operations/machinecontrollink.h"
#include "../support/loopback.h"

#include <QDir>
#include <QFile>

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both have
// static storage and are defined before g_app. The application exists before the first test runs,
// because sockets and queued signals need it.
int g_argc = 1;
char g_arg0[] = "test_pcservices";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

} // namespace

// Each test drives MachineControl and then looks at two logs: acts holds the lines the PC's
// services report, records holds the raw server records the PC received. Both fill only while
// events are processed, so a result is awaited before it is checked.
class PcServicesTest : public ServerFixture {
protected:
    // The base class comes first because link and control are built on its server, list and data.
    // The PC connects last, once every handler and port is in place, so that not even its first
    // record is missed.
    void SetUp() override
    {
        ServerFixture::SetUp();
        link = std::make_unique<ClientServerControl>(*server, *list);
        control = std::make_unique<MachineControl>(*list, data->main(), *link);
        // Port 0 lets the system choose a free port. It is read back for the PC's options below,
        // so listening has to come first.
        ASSERT_TRUE(listServer.listen(0, QHostAddress::LocalHost));

        SimPc::Options o;
        o.name = QStringLiteral("S-01");
        o.mac = QStringLiteral("02-00-00-00-00-01");
        o.state = 1;
        o.helloText = QStringLiteral("sim;ltclient-sim;1.0;3;Linux");
        pc = std::make_unique<SimPc>(o);
        QObject::connect(pc.get(), &SimPc::connected, pc.get(), [](SimPc *p) { p->sendHello(); });
        QObject::connect(pc.get(), &SimPc::received, [this](SimPc *, const ServerRecord &r) { records.push_back(r); });

        SimPcServices::Options so;
        so.proclistPort = listServer.port();
        so.screenPort = freeTcpPort();
        so.restartPort = freeTcpPort();
        // The marker and the port have to be the same here and in the ControlChannels below, since
        // one side sends the restart signal and the other waits for it.
        so.restartMarker = "LTRESTART001";
        so.screen.width = 200;
        so.screen.height = 120;
        screenPort = so.screenPort;
        services = std::make_unique<SimPcServices>(pc.get(), so);
        services->report = [this](const QString &line) { acts << line; };
        services->start();

        ControlChannels ch;
        ch.forcedRestartPort = so.restartPort;
        ch.restartMarker = "LTRESTART001";
        control->setChannels(ch);

        pc->connectTo(QStringLiteral("127.0.0.1"), port);
        // A TCP connection alone is not enough: the tests address the PC by name, so SetUp waits
        // until the session of S-01 has its socket.
        ASSERT_TRUE(waitUntil([&] { return session("S-01") && session("S-01")->Socket; }));
        ASSERT_EQ(session("S-01")->address(), "127.0.0.1");
    }
    // Users go before what they use: services hold a raw pointer to pc, control works through
    // link, and link refers to the server and list of the base class.
    void TearDown() override
    {
        services.reset();
        pc.reset();
        control.reset();
        link.reset();
        ServerFixture::TearDown();
    }
    // Waits up to five seconds for the exact line. A line logged earlier counts too, so a test
    // that expects the same line a second time, or its absence, must clear acts first.
    bool acted(const QString &line) { return waitUntil([&] { return acts.contains(line); }, 5000); }

    std::unique_ptr<ClientServerControl> link;
    std::unique_ptr<MachineControl> control;
    ProcListServer listServer;
    std::unique_ptr<SimPc> pc;
    std::unique_ptr<SimPcServices> services;
    quint16 screenPort = 0;
    QStringList acts;
    std::vector<ServerRecord> records;
};

TEST_F(PcServicesTest, CommandsReachThePc)
{
    EXPECT_TRUE(control->restart("S-01"));
    EXPECT_TRUE(acted("ACT S-01 restart"));
    // The lower-case name finds the same machine. The act still reads S-01 because the PC reports
    // under its own name.
    EXPECT_TRUE(control->shutdown("s-01"));
    EXPECT_TRUE(acted("ACT S-01 shutdown"));
    EXPECT_EQ(control->sendMessage({"S-01"}, "请到前台", prompter), QStringList({"S-01"}));
    EXPECT_TRUE(acted("ACT S-01 message \"请到前台\""));
    const ServerRecord &message = records.back();
    EXPECT_EQ(message.code, ServerCode::Message);
    EXPECT_EQ(message.word276, 255);
    EXPECT_EQ(message.Ustimes, 0xFF0000);

    EXPECT_FALSE(control->restart("NOPC")) << "no such machine";
    EXPECT_FALSE(control->restart("Z-9"));
}

TEST_F(PcServicesTest, UnlockAllReachesThePcAndItsSettings)
{
    // The return value is the new state: true after the first toggle, false after the second.
    EXPECT_TRUE(control->toggleUnlockAll());
    EXPECT_TRUE(acted("ACT S-01 unlock-all on"));
    EXPECT_EQ(records.back().catype, 150);
    // Emptied so that the wait below ends on the reply to this request and not on the unlock
    // record already stored.
    records.clear();
    pc->sendRequest(ClientCode::Settings);
    ASSERT_TRUE(waitUntil([&] { return !records.empty(); }));
    ASSERT_TRUE(records.back().settings);
    EXPECT_TRUE(records.back().settings->unlockAll) << "offset 31 of the settings block";
    // The flag is bit 0x80 of itbaoyao. Masking leaves the other bits of that byte out of the
    // check.
    EXPECT_EQ(records.back().settings->itbaoyao & 0x80, 0x80);

    EXPECT_FALSE(control->toggleUnlockAll());
    EXPECT_TRUE(acted("ACT S-01 unlock-all off"));
    records.clear();
    pc->sendRequest(ClientCode::Settings);
    ASSERT_TRUE(waitUntil([&] { return !records.empty(); }));
    EXPECT_FALSE(records.back().settings->unlockAll);
    EXPECT_EQ(records.back().settings->itbaoyao & 0x80, 0);
}

TEST_F(PcServicesTest, ForcedRestartRecordThenSignal)
{
    bool delivered = false;
    QObject::connect(control.get(), &MachineControl::signalFinished, [&](const QString &, bool d) { delivered = d; });
    EXPECT_TRUE(control->forcedRestart("S-01"));
    EXPECT_TRUE(acted("ACT S-01 forced-restart signal"));
    EXPECT_TRUE(delivered);
    const qsizetype record = acts.indexOf("ACT S-01 forced-restart");
    // indexOf gives -1 for a missing line, and -1 would pass the comparison below. It compares
    // whole entries, so the shorter text does not match the signal line.
    ASSERT_GE(record, 0);
    EXPECT_LT(record, acts.indexOf("ACT S-01 forced-restart signal")) << "code 14 comes before the signal";
}

TEST_F(PcServicesTest, UpgradeOffer)
{
    ASSERT_TRUE(QDir(home.path()).mkpath("updata"));
    QFile f(home.filePath("updata/client.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // An empty file is enough to give the upgrade list its one entry.
    f.close();
    EXPECT_EQ(control->writeUpgradeList(), 1);
    // The billing sweep's housekeeping offers it to the idle PCs.
    sweep->setIdleMachineHook([this](const QString &mi) { control->offerUpgrade(mi); });
    sweep->runSweep();
    EXPECT_TRUE(acted("ACT S-01 upgrade offered"));
    EXPECT_EQ(records.back().code, ServerCode::Upgrade);
    EXPECT_EQ(records.back().text, "-");
    ASSERT_TRUE(UpgradeList::markDone("S-01"));
    acts.clear();
    sweep->runSweep();
    // An offer that must not come gives no condition to wait for, so pending traffic is given time
    // to arrive before the check.
    settle();
    // No second offer (the agent's fetch of the first one may still report).
    EXPECT_FALSE(acts.contains("ACT S-01 upgrade offered"));
    EXPECT_FALSE(control->upgradePending());
}

TEST_F(PcServicesTest, ProcessListAndEndingAProcess)
{
    QStringList received;
    QString from;
    QObject::connect(&listServer, &ProcListServer::listReceived, [&](const QString &peer, const QStringList &lines) {
        from = peer;
        received = lines;
    });
    // Set before the request, because the PC answers over a new connection that is checked against
    // this address.
    listServer.setExpectedPeer(control->machineAddress("S-01"));
    EXPECT_TRUE(control->requestProcessList("S-01"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(from, "127.0.0.1");
    EXPECT_EQ(int(received.size()), int(services->processes().size()));
    EXPECT_TRUE(acted(QStringLiteral("ACT S-01 process list sent (%1)").arg(received.size())));

    // The test relies on the simulator listing the game fifth. The id is taken from the received
    // line and not written out here.
    const ProcessEntry game = ParseProcessLine(received.at(4));
    EXPECT_TRUE(game.path.endsWith("League of Legends.exe"));
    // Ending a process asks the prompter first, and this is the yes it will get.
    prompter.yesAnswer = true;
    received.clear();
    EXPECT_TRUE(control->endProcess("S-01", game.id, prompter));
    EXPECT_TRUE(acted("ACT S-01 end process " + game.id + " " + game.path));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); })) << "the list comes again";
    // processes() is read again after the kill, so both sides are one shorter than in the first
    // list.
    EXPECT_EQ(int(received.size()), int(services->processes().size()));
    EXPECT_FALSE(received.join('|').contains("League of Legends"));

    received.clear();
    EXPECT_TRUE(control->requestRunList("S-01"));
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_FALSE(received.join('|').contains("C:\\Windows")) << "programs run during the session only";
}

TEST_F(PcServicesTest, ScreenOnlyWhileTheServiceIsOn)
{
    ScreenClient viewer;
    int frames = 0;
    QObject::connect(&viewer, &ScreenClient::frameDrawn, [&] { ++frames; });
    EXPECT_TRUE(control->screenService("S-01", true));
    EXPECT_TRUE(acted("ACT S-01 screen on"));
    viewer.open(control->machineAddress("S-01"), screenPort, ScreenQuality::High);
    // Two frames show that the picture keeps being updated after the first one. Its size is the
    // 200 by 120 given in SetUp.
    ASSERT_TRUE(waitUntil([&] { return frames >= 2; }));
    EXPECT_EQ(viewer.picture().width(), 200);
    EXPECT_EQ(viewer.picture().height(), 120);
    EXPECT_TRUE(acts.contains("ACT S-01 screen quality 5"));

    bool closed = false;
    QObject::connect(&viewer, &ScreenClient::disconnected, [&] { closed = true; });
    EXPECT_TRUE(control->screenService("S-01", false));
    EXPECT_TRUE(waitUntil([&] { return closed; })) << "the PC stops serving its screen";
}
