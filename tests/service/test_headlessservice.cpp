// The service in the test process: what its client link tells the cashier
// reaches the prompter the console gives it.
#include "service/headlessservice.h"
#include "common/programfolder.h"
#include "common/prompter.h"
#include "common/settings.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTcpServer>
#include <QTemporaryDir>

#include "../support/loopback.h"

namespace {

int g_argc = 1;
char g_arg0[] = "test_service";
char *g_argv[] = {g_arg0, nullptr};
// Built during static initialisation, before a test body runs. QCoreApplication keeps references
// to the argument count and array, so both are globals that last as long as it does.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

} // namespace

TEST(HeadlessServiceTest, ABusyClientPortIsToldThroughTheConsolesPrompter)
{
    qputenv("LT_VOICE_SINK", "null");
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ProgramFolder::set(home.path());
    QTcpServer occupant;  // another program holds the client port
    // Port 0 lets the system pick a free port; the socket keeps it until the test ends.
    ASSERT_TRUE(occupant.listen(QHostAddress::AnyIPv4, 0));
    Settings s;
    s.setString("tcpcom", "tcpcom", QString::number(occupant.serverPort()));
    s.setString("net", "beaconaddr", "127.0.0.1");
    s.setString("net", "wakeaddr", "127.0.0.1");
    // Separate free ports here leave the client port as the one deliberate clash.
    for (const char *name : {"beacon", "companion", "files", "proclist", "screen", "forcedrestart"})
        s.setInteger("ports", name, freeTcpPort());

    // Declared before the service, so it is destroyed after the object that was given its address.
    RecordingPrompter cashier;
    HeadlessService service;
    service.setPrompter(&cashier);
    service.setDeferNetwork(true);
    ASSERT_TRUE(service.start()) << service.errorText().toStdString();
    service.startNetwork();
    // contains() compares whole entries, so the message must match exactly, port number first.
    EXPECT_TRUE(cashier.messages.contains(QString::number(occupant.serverPort())
                                          + QStringLiteral("端口被占用，需要重启动系统！")))
        << cashier.messages.join(QLatin1Char('|')).toStdString();
    service.stop();
}
