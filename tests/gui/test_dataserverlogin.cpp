// The data server in the console: the start-up log-in that cannot reach it
// offers the data-server dialog, a saved dialog routes the cards there,
// a card operation that finds the server gone says so, and the system
// menu's entry edits the settings. Against a private PostgreSQL cluster
// where one is needed.
#include "consolefixture.h"
#include "gui/dataserverdialog.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "../support/loopback.h"
#include "../support/pgcluster.h"

namespace {

const QString kEndText = QStringLiteral("不能连接数据库服务器，可有网络不或数据库服务器没有打开！");

void screenshot(QWidget &w, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

struct NamesLoginUi : LoginUi {
    QStringList names;
    std::optional<LoginAnswer> askLogin(const QStringList &n, const QString &) override
    {
        names = n;
        return LoginAnswer{QStringLiteral("Admin"), QString(), false};
    }
};

struct NoHandoverUi : HandoverUi {
    std::optional<HandoverInput> askHandover(const ShiftSummary &, const std::vector<OperatorRow> &) override
    {
        return std::nullopt;
    }
};

// Stored data-server settings that lead nowhere: a loopback port nobody
// listens on.
void storeUnreachableServer()
{
    DataServerConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = freeTcpPort();
    c.database = QStringLiteral("cards");
    c.user = QStringLiteral("desk");
    c.password = QStringLiteral("old-secret");
    c.sslmode = QStringLiteral("disable");
    c.save();
    Settings s;
    s.setInteger(QStringLiteral("SaJicajing"), QStringLiteral("netsrconnsec"), 2);
    s.setBoolean(QStringLiteral("netse"), QStringLiteral("netprin"), true);
}

struct DataServerConsole : ConsoleFixture {};

// Three tries, the dialog between them; saving it unchanged leads to the
// next try, and after the third the start ends with the message.
TEST_F(DataServerConsole, ThreeFailedTriesEndTheStart)
{
    storeUnreachableServer();
    int dialogs = 0;
    QStringList reasons;
    std::function<void(QWidget *)> answer = [&](QWidget *w) {
        auto *d = dynamic_cast<DataServerDialog *>(w);
        ASSERT_NE(d, nullptr);
        ++dialogs;
        reasons << d->resultLabel()->text();
        EXPECT_TRUE(d->remoteBox()->isChecked()) << "ticked from netse/netprin";
        EXPECT_EQ(d->passwordEdit()->echoMode(), QLineEdit::Password);
        if (dialogs == 1)
            screenshot(*d, QStringLiteral("dataserver-login-unreachable"));
        if (dialogs < 3)
            onNextModal(answer);
        d->accept();
    };
    onNextModal(answer);
    NamesLoginUi login;
    NoHandoverUi handover;
    ConsoleDataServerUi ui(*service);
    OperatorSession fresh;
    EXPECT_FALSE(denglu(*shifts, fresh, login, handover, prompter, clock, &ui));
    EXPECT_EQ(dialogs, kDataServerAttempts - 1);
    for (const QString &r : reasons)
        EXPECT_TRUE(r.contains(QStringLiteral("连接不上数据库服务器"))) << r.toStdString();
    EXPECT_TRUE(prompter.messages.contains(kEndText));
    EXPECT_TRUE(login.names.isEmpty()) << "no log-in dialog without the operators";
    EXPECT_EQ(service->dataServerLink(), nullptr);
    EXPECT_FALSE(service->data().cards().route().isRemote()) << "never the local cards' operators instead";
    EXPECT_TRUE(errorLog().contains(QStringLiteral("DataModule2.connedDataesGetPass:")));
    EXPECT_FALSE(errorLog().contains(QStringLiteral("old-secret"))) << "the password is never logged";
}

// The cashier corrects the address and password in the dialog: they are
// stored (the password enciphered), the cards are routed to the server
// and the log-in lists the server's operators.
TEST_F(DataServerConsole, TheDialogLeadsToTheServerAndItsCardsAndAGoneServerIsTold)
{
    PgCluster cluster;
    QString why;
    const bool running = cluster.start(&why);
    LT_REQUIRE_STARTED_PG_CLUSTER(running, why);
    QString error;
    ASSERT_TRUE(cluster.createCardDatabase(QStringLiteral("cards"), QStringLiteral("desk"), QStringLiteral("right'pw"),
                                           &error))
        << error.toStdString();
    {
        PgCardRoute admin(cluster.adminConfig(QStringLiteral("cards")));
        ASSERT_TRUE(admin.execute(QStringLiteral("insert into pass (name,mima,jiexian,cljiexian,jianxian) "
                                                 "values ('远程值班','-',5,5,0),('Admin','-',33554431,33554431,0)")));
        ASSERT_TRUE(admin.execute(QStringLiteral("insert into feica (caho,mima,catype,yufei,yaofei) "
                                                 "values ('V1','x',1,20,0)")));
    }
    storeUnreachableServer();

    onNextModal([&](QWidget *w) {
        auto *d = dynamic_cast<DataServerDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), QStringLiteral("修改数据库服务器："));
        d->addressEdit()->setText(cluster.socketDir());
        d->portBox()->setValue(cluster.port());
        d->passwordEdit()->setText(QStringLiteral("right'pw"));
        screenshot(*d, QStringLiteral("dataserver-login-corrected"));
        d->accept();
    });
    NamesLoginUi login;
    NoHandoverUi handover;
    ConsoleDataServerUi ui(*service);
    OperatorSession fresh;
    ASSERT_TRUE(denglu(*shifts, fresh, login, handover, prompter, clock, &ui));

    ASSERT_NE(service->dataServerLink(), nullptr);
    EXPECT_TRUE(service->data().cards().route().isRemote());
    // The server's operators, with the owner's account added as at every
    // start; none of the local-only ones.
    EXPECT_TRUE(login.names.contains(QStringLiteral("远程值班")));
    EXPECT_TRUE(login.names.contains(QStringLiteral("Admin")));
    EXPECT_TRUE(login.names.contains(QStringLiteral("老板账号")));
    EXPECT_FALSE(login.names.contains(QStringLiteral("aaaa")));
    Settings s;
    EXPECT_EQ(s.string(QStringLiteral("SaJicajing"), QStringLiteral("netsrIPadd")), cluster.socketDir());
    EXPECT_EQ(s.integer(QStringLiteral("SaJicajing"), QStringLiteral("netsrport")), cluster.port());
    EXPECT_TRUE(s.boolean(QStringLiteral("netse"), QStringLiteral("netprin")));
    EXPECT_NE(s.string(QStringLiteral("SaJicajing"), QStringLiteral("netDatapass")), QStringLiteral("right'pw"));
    EXPECT_EQ(DataServerConfig::fromSettings().password, QStringLiteral("right'pw"));

    // The server goes away: a top-up is refused, nothing is booked, and
    // the cashier is told why once the operation has ended.
    const qint64 payments = count(QStringLiteral("select count(*) from AddfeiJILU"));
    cluster.stop();
    prompter.messages.clear();
    EXPECT_FALSE(service->operations().money().Addfeigong(QStringLiteral("V1"), 0, 50, prompter));
    EXPECT_FALSE(prompter.messages.contains(QStringLiteral("连接数据库服务器失败！"))) << "not inside the operation";
    QCoreApplication::processEvents();
    EXPECT_EQ(prompter.messages.count(QStringLiteral("连接数据库服务器失败！")), 1) << prompter.messages.join(u'|').toStdString();
    EXPECT_EQ(count(QStringLiteral("select count(*) from AddfeiJILU")), payments);

    // Back again: the same top-up is booked once.
    ASSERT_TRUE(cluster.startServer());
    prompter.messages.clear();
    EXPECT_TRUE(service->operations().money().Addfeigong(QStringLiteral("V1"), 0, 50, prompter))
        << prompter.messages.join(u'|').toStdString();
    QCoreApplication::processEvents();
    EXPECT_FALSE(prompter.messages.contains(QStringLiteral("连接数据库服务器失败！")));
    EXPECT_EQ(count(QStringLiteral("select count(*) from AddfeiJILU")), payments + 1);
    PgCardRoute admin(cluster.adminConfig(QStringLiteral("cards")));
    SqlResult rs;
    ASSERT_TRUE(admin.query(QStringLiteral("select yufei from feica where caho='V1'"), {}, &rs));
    ASSERT_FALSE(rs.isEmpty());
    EXPECT_DOUBLE_EQ(rs.number(0, QStringLiteral("yufei")), 70.0);
}

// "修改数据库服务器" in the system menu: a system setting (the elevation
// dialog for an operator without the right); saved values wait for the
// next start, so the cards this desk runs on do not change under it.
TEST_F(DataServerConsole, TheSystemMenuEntryEditsTheSettingsForTheNextStart)
{
    makeWindow();
    ASSERT_NE(window->action(ConsoleAction::DataServer), nullptr);
    EXPECT_EQ(window->action(ConsoleAction::DataServer)->text(), QStringLiteral("修改数据库服务器"));

    const QString before = DataServerConfig::fromSettings().host;
    session().set(QStringLiteral("aaaa"), 0);
    QString asked;
    onNextModal([&](QWidget *w) {
        asked = w->windowTitle();
        static_cast<QDialog *>(w)->reject();
    });
    window->trigger(ConsoleAction::DataServer);
    EXPECT_NE(asked, QStringLiteral("修改数据库服务器：")) << "the right is checked first";
    EXPECT_EQ(DataServerConfig::fromSettings().host, before);

    session().set(QStringLiteral("Admin"), Rights::Full);
    prompter.messages.clear();
    onNextModal([&](QWidget *w) {
        auto *d = dynamic_cast<DataServerDialog *>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_FALSE(d->remoteBox()->isChecked()) << "netse/netprin is off";
        d->addressEdit()->setText(QStringLiteral("10.20.30.40"));
        d->userEdit()->setText(QStringLiteral("desk2"));
        d->passwordEdit()->setText(QStringLiteral("pw2"));
        d->remoteBox()->setChecked(true);
        screenshot(*d, QStringLiteral("dataserver-menu"));
        d->accept();
    });
    window->trigger(ConsoleAction::DataServer);
    EXPECT_TRUE(prompter.messages.contains(QStringLiteral("数据库服务器的设置已保存，重新启动后生效。")));
    const DataServerConfig c = DataServerConfig::fromSettings();
    EXPECT_EQ(c.host, QStringLiteral("10.20.30.40"));
    EXPECT_EQ(c.user, QStringLiteral("desk2"));
    EXPECT_EQ(c.password, QStringLiteral("pw2"));
    EXPECT_TRUE(Settings().boolean(QStringLiteral("netse"), QStringLiteral("netprin")));
    EXPECT_FALSE(service->data().cards().route().isRemote()) << "not before the next start";
    EXPECT_EQ(service->dataServerLink(), nullptr);
}

} // namespace
