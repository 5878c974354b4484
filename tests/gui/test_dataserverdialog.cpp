// The data-server dialog against a private PostgreSQL cluster: the
// "测试连接" button tells the cashier what failed.
#include "gui/dataserverdialog.h"
#include "storage/dataserver.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include "../support/loopback.h"
#include "../support/pgcluster.h"

namespace {

// Creates the application on the first call and returns the same one afterwards. argc and argv are
// static because QApplication keeps referring to them as long as it lives.
QApplication &app()
{
    static int argc = 1;
    static char name[] = "test_dataserverdialog";
    static char *argv[] = {name, nullptr};
    static QApplication *a = [] {
        // Must be set before the constructor, which picks the platform plugin; offscreen needs no
        // display.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *a;
}

void screenshot(QWidget &w, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w.show();
    QApplication::processEvents();
    w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

TEST(DataServerDialog, TestConnectionSaysWhatFailed)
{
    app();
    PgCluster cluster;
    QString why;
    // The result is only kept here: the unreachable-server half needs no cluster, so it runs
    // before the start is required further down.
    const bool running = cluster.start(&why);
    DataServerConfig c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = freeTcpPort();  // nobody listens
    c.database = QStringLiteral("cards");
    c.user = QStringLiteral("desk");
    c.password = QStringLiteral("secret-pw");
    c.sslmode = QStringLiteral("disable");
    c.connectTimeoutSeconds = 2;
    DataServerDialog d(c, true);
    EXPECT_EQ(d.windowTitle(), QStringLiteral("修改数据库服务器："));
    EXPECT_EQ(d.passwordEdit()->echoMode(), QLineEdit::Password) << "the password is never shown";
    // click() calls the handler directly and the label is read straight after, so the result must
    // be there when the handler returns.
    d.testButton()->click();
    EXPECT_TRUE(d.resultLabel()->text().contains(QStringLiteral("连接不上"))) << d.resultLabel()->text().toStdString();
    // The failure text must not repeat the password.
    EXPECT_FALSE(d.resultLabel()->text().contains(QStringLiteral("secret-pw")));
    screenshot(d, QStringLiteral("dataserver-unreachable"));
    LT_REQUIRE_STARTED_PG_CLUSTER(running, why);

    QString error;
    ASSERT_TRUE(cluster.createCardDatabase(QStringLiteral("cards"), QStringLiteral("desk"), QStringLiteral("right"),
                                           &error))
        << error.toStdString();
    d.addressEdit()->setText(cluster.socketDir());
    // The password "x" is replaced in the field before either click, so the outcomes below depend
    // on the typed text: "wrong" gets a message naming the password, "right" connects.
    const DataServerConfig socket = cluster.config(QStringLiteral("cards"), QStringLiteral("desk"), QStringLiteral("x"));
    DataServerDialog onCluster(socket, true);
    onCluster.passwordEdit()->setText(QStringLiteral("wrong"));
    onCluster.testButton()->click();
    EXPECT_TRUE(onCluster.resultLabel()->text().contains(QStringLiteral("密码")))
        << onCluster.resultLabel()->text().toStdString();
    onCluster.passwordEdit()->setText(QStringLiteral("right"));
    onCluster.testButton()->click();
    EXPECT_TRUE(onCluster.resultLabel()->text().contains(QStringLiteral("连接成功")))
        << onCluster.resultLabel()->text().toStdString();
    screenshot(onCluster, QStringLiteral("dataserver-ok"));
    // config() reflects the edited field: "x" went in, "right" comes out.
    EXPECT_EQ(onCluster.config().password, QStringLiteral("right"));
    EXPECT_TRUE(onCluster.remote());
}

} // namespace
