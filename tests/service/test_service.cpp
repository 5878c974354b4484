// The service in the test process: one clock for everything it runs, the
// program folder's single instance, the requests of the local socket, and
// what its client link tells the cashier.
#include "../clientlink/testagent.h"
#include "../support/localmessages.h"
#include "../support/loopback.h"
#include "../support/programfolderfixture.h"
#include "common/settings.h"
#include "service/instance.h"
#include "service/service.h"
#include "shifts/login.h"
#include "shifts/rights.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>

namespace {

int g_argc = 1;
char g_arg0[] = "test_service";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

struct ServiceTest : ProgramFolderFixture {
    std::unique_ptr<Service> service;
    RecordingPrompter cashier;

    ServiceTest() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}
    void SetUp() override
    {
        qputenv("LT_VOICE_SINK", "null");
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        portsOnLoopback();
        service = std::make_unique<Service>(&clock);
        service->useDataModules(*data);
        service->setPrompter(&cashier);
        ASSERT_TRUE(service->start()) << service->errorText().toStdString();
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
};

} // namespace

// The tests give every port of a program folder its own loopback port. Drawn
// at random and none held, two of them once came out the same and the
// service found its own companion port taken; a draw never repeats.
TEST(LoopbackPorts, ThePortsOfOneTestAreAllDifferent)
{
    std::set<quint16> seen;
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(seen.insert(freeTcpPort()).second) << "draw " << i << " repeated a port";
}

TEST_F(ServiceTest, ABusyClientPortIsToldThroughTheConsolesPrompter)
{
    QTcpServer occupant;  // another program holds the client port
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    Settings().setString("tcpcom", "tcpcom", QString::number(occupant.serverPort()));
    service->startNetwork();
    EXPECT_TRUE(cashier.messages.contains(QString::number(occupant.serverPort())
                                          + QStringLiteral("端口被占用，需要重启动系统！")))
        << cashier.messages.join(QLatin1Char('|')).toStdString();
}

TEST_F(ServiceTest, OpeningAndBillingRunOnTheClockTheServiceWasGiven)
{
    const QString mi = service->machines().text(0, 0);
    OpeningValues v;
    v.deposit = 10;
    ASSERT_EQ(service->operations().opening().openMachines({mi}, v, cashier).opened, QStringList{mi});
    TLlves *s = service->machines().find(mi);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->statime, QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    // Ninety minutes later on the same clock the sweep has charged them.
    clock.advanceMinutes(90);
    service->sweep().runSweep();
    EXPECT_GT(s->xifei, 0);
    EXPECT_EQ(s->Ustimes, 90);
}

TEST_F(ServiceTest, TheStoredOperatorLogsInAndSignsTheRecords)
{
    AutoLoginSettings::write(QStringLiteral("ghost"), QString(), true);
    EXPECT_FALSE(service->loginWithStoredOperator().isEmpty());
    AutoLoginSettings::write(QStringLiteral("aaaa"), QString(), true);
    ASSERT_EQ(service->loginWithStoredOperator(), QString());
    EXPECT_EQ(service->operatorSession().name(), QStringLiteral("aaaa"));
    EXPECT_EQ(service->sweep().operatorName(), QStringLiteral("aaaa"));
    EXPECT_EQ(service->operations().operatorName(), QStringLiteral("aaaa"));
}

TEST_F(ServiceTest, LocalMessagesReachTheCoreThroughTheService)
{
    ASSERT_TRUE(service->listenLocal());
    addCard(QStringLiteral("1001"), 50);

    int closes = 0;
    QObject::connect(service.get(), &Service::closeRequested, [&] { ++closes; });
    ASSERT_TRUE(sendLocal(InstanceMessages::CloseInstance, {}));
    EXPECT_TRUE(waitFor([&] { return closes == 1; }));

    // 350 with a known card that has money: the card is disabled, and the
    // cashier is told through the service's prompter.
    ASSERT_TRUE(sendLocal(InstanceMessages::MemberSwipe, swipePayload(QStringLiteral("张三"), QStringLiteral("1001"))));
    EXPECT_TRUE(waitFor([&] { return count("select ICCaNo from FEICA where CAHO='1001'") == 1; }));
    EXPECT_TRUE(cashier.messages.contains(QStringLiteral("1001 禁用成功!这张卡不能登录上机了!")))
        << cashier.messages.join('|').toStdString();

    // An unknown card goes to the member creator with the name and number.
    QString created;
    service->setMemberCreator([&created](const QString &name, const QString &card, Prompter &) {
        created = name + QLatin1Char('/') + card;
    });
    ASSERT_TRUE(sendLocal(InstanceMessages::MemberSwipe, swipePayload(QStringLiteral("李四"), QStringLiteral("2002"))));
    EXPECT_TRUE(waitFor([&] { return !created.isEmpty(); }));
    EXPECT_EQ(created, QStringLiteral("李四/2002"));

    // 701: the companion request runs the core's operation; the record
    // comes back as 351 with the reply text.
    Settings().setString("secrets", "companioncheck", "Ck70701");
    QByteArray reply;
    ASSERT_TRUE(sendLocal(InstanceMessages::AddMember,
                          companionTopUp(QStringLiteral("1001"), 20, QStringLiteral("Ck70701")).toRecord(), &reply));
    ASSERT_EQ(reply.size(), CompanionRequest::kSize);
    EXPECT_EQ(CompanionRequest::parse(reply).reply, QStringLiteral("加入成功!"));
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where CAHO='1001'"), 70);
}

TEST_F(ServiceTest, WithoutAMemberCreatorASwipeThatCannotToggleIsOnlyReported)
{
    service->memberSwipe(QStringLiteral("-"), QStringLiteral("7777\r"), cashier);
    EXPECT_EQ(cashier.messages, QStringList{QStringLiteral("没有这张卡号！")});
    EXPECT_EQ(count("select count(*) from FEICA where CAHO='7777'"), 0);
    // A card without money is neither toggled nor created again.
    addCard(QStringLiteral("1002"), 0.2);
    service->memberSwipe(QStringLiteral("-"), QStringLiteral("1002"), cashier);
    EXPECT_EQ(cashier.messages.value(1), QStringLiteral("加入失败！可能卡号已经有了！"));
    EXPECT_EQ(count("select ICCaNo from FEICA where CAHO='1002'"), 0);
}

// A command line from another program on this PC runs the machine command
// as the operator at the desk; what the command would tell the cashier
// follows the reply. The billing sweep's pass over an idle connected PC
// offers it the pending client files.
TEST_F(ServiceTest, MachineCommandsArriveOnTheLocalSocketAndTheSweepOffersTheUpgrade)
{
    ASSERT_TRUE(service->listenLocal());
    service->operatorSession().set(QStringLiteral("Admin"), Rights::Full);
    service->startNetwork();
    const quint16 port = service->clientServer()->listeningPort();
    ASSERT_NE(port, 0);
    MachineList &machines = service->machines();
    const QString pc = machines.session(0)->mi;
    Agent agent(pc, port, QHostAddress(QStringLiteral("127.0.0.2")));
    agent.hello();
    ASSERT_TRUE(waitFor([&] { return service->machineControl().machineAddress(pc) == "127.0.0.2"; }, 5000));

    auto command = [](const QString &line) {
        QByteArray reply;
        EXPECT_TRUE(sendLocal(InstanceMessages::MachineCommand, line.toUtf8(), &reply)) << line.toStdString();
        return QString::fromUtf8(reply);
    };
    EXPECT_EQ(command(QStringLiteral("status")),
              QStringLiteral("OK status: machines %1, unlock-all off, upgrade none").arg(machines.count()));
    EXPECT_EQ(command(QStringLiteral("restart ") + pc), QStringLiteral("OK restart: ") + pc);
    ASSERT_NE(agent.waitFor(ServerCode::Restart, 0, 5000), nullptr);

    // The wake-up of a PC whose adapter address has the wrong form: the
    // message the console would show comes back with the reply.
    machines.session(1)->noteHello(QStringLiteral("00:1A:2B:3C:4D:5E"), {});
    const QStringList wake = command(QStringLiteral("wake ") + machines.session(1)->mi).split('\n');
    ASSERT_EQ(wake.size(), 2) << wake.join('|').toStdString();
    EXPECT_EQ(wake[0], QStringLiteral("OK wake: -"));
    EXPECT_EQ(wake[1], QStringLiteral("网卡地址错误.不能打开该电脑。"));
    EXPECT_TRUE(cashier.messages.isEmpty()) << "nobody at the desk was asked";
    EXPECT_TRUE(command(QStringLiteral("reboot ") + pc).startsWith(QStringLiteral("ERROR unknown command")));

    // An upgrade list with one file: the sweep offers code 500 to the idle
    // connected PC, and only to PCs still on the list.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("updata")));
    QFile file(dir.path() + QStringLiteral("/updata/client.dll"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new client");
    file.close();
    EXPECT_EQ(command(QStringLiteral("upgrade")), QStringLiteral("OK upgrade: 1 files"));
    const size_t before = agent.received.size();
    service->sweep().runSweep();
    const ServerRecord *offer = agent.waitFor(ServerCode::Upgrade, before, 5000);
    ASSERT_NE(offer, nullptr) << "the sweep's pass offered no upgrade";
    EXPECT_EQ(offer->text, QStringLiteral("-"));

    // Taken off the list (as the file service does when the PC is done):
    // the next pass offers nothing.
    QFile list(dir.path() + QStringLiteral("/updata/udatanew.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly | QIODevice::Truncate));
    list.write("OTHER-PC\r\n");
    list.close();
    const size_t after = agent.received.size();
    service->sweep().runSweep();
    settle(300);
    EXPECT_EQ(agent.find(ServerCode::Upgrade, after), nullptr);
}
