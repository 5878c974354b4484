// The service in the test process: one clock for everything it runs, the
// program folder's single instance, the requests of the local socket, and
// what its client link tells the cashier.
#include "../support/localmessages.h"
#include "../support/loopback.h"
#include "../support/programfolderfixture.h"
#include "common/settings.h"
#include "service/instance.h"
#include "service/service.h"
#include "shifts/login.h"

#include <QCoreApplication>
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
