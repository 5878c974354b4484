// Machine control with the real programs: ltservice --headless in its own
// program folder, ltclient-sim with its PC services on loopback, and the
// commands given through `ltservice --control` on the same folder.
#include "common/programfolder.h"
#include "common/settings.h"

#include "../support/loopback.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so both stay
// at namespace scope beside it. It is created before main runs, so an application object exists
// when the tests use processes and events.
int g_argc = 1;
char g_arg0[] = "test_e2e_machinecontrol";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

QString binDir()
{
    // An empty LT_BIN_DIR counts as unset and also falls back to the build tree.
    const QByteArray env = qgetenv("LT_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(LT_BINARY_DIR "/bin") : QString::fromLocal8Bit(env);
}

// Handles events between two checks, so signal handlers such as the one collecting simLines run
// while a test waits. The deadline is looked at only between calls of done, so a blocking
// condition can overrun ms. One last check after the loop still accepts a condition that has just
// come true.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

void stop(QProcess &p)
{
    if (p.state() == QProcess::NotRunning)
        return;
    // A normal end is asked for first. Only after ten seconds is the process killed, which
    // QProcess then reports as a crash exit. The final wait lets the killed process be collected
    // before its state is read.
    p.terminate();
    if (!p.waitForFinished(10000))
        p.kill();
    p.waitForFinished(2000);
}

class MachineControlE2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The folder is set before Settings is created, and the values are written before either
        // program starts.
        ProgramFolder::set(home.path());
        port = freeTcpPort();
        Settings s;
        s.setString("tcpcom", "tcpcom", QString::number(port));
        s.setString("net", "beaconaddr", "127.0.0.1");
        s.setString("net", "wakeaddr", "127.0.0.1");
        for (const char *name : {"beacon", "companion", "files", "proclist", "screen", "forcedrestart"})
            s.setInteger("ports", name, freeTcpPort());
        s.setBoolean("netse", "Autodenlu", true);

        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(binDir() + "/ltservice", {"--headless", "--home", home.path()});
        ASSERT_TRUE(service.waitForStarted(5000));
        // Each attempt uses a new socket, and an accepted connection is the proof that the
        // listener is open.
        ASSERT_TRUE(waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        }, 15000)) << "the client listener did not open";

        // One PC on an address of its own, with its services.
        sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // canReadLine leaves a half-received line in the buffer, and trimming drops the line end
        // so that simSaid can compare whole lines.
        QObject::connect(&sim, &QProcess::readyReadStandardOutput, [this] {
            while (sim.canReadLine())
                simLines << QString::fromUtf8(sim.readLine()).trimmed();
        });
        sim.start(binDir() + "/ltclient-sim", {"--home", home.path(), "--count", "1", "--bind", "127.0.0.2",
                                               "--pc-services", "--screen-size", "160x120", "--hello-interval", "300",
                                               "--duration", "120", "--stdin"});
        ASSERT_TRUE(sim.waitForStarted(5000));
        // The local socket opens right after the listener.
        ASSERT_TRUE(waitUntil([&] { return control("status").startsWith("OK status: machines "); }, 10000))
            << "the service answers no commands";
        EXPECT_EQ(lastExit, 0);
    }

    void TearDown() override
    {
        // A service the test has already stopped is left alone by stop, and its exit status is
        // still there to check.
        stop(sim);
        stop(service);
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << "ltservice crashed";
    }

    // `ltservice --control` on the same program folder: its reply line.
    QString control(const QString &command)
    {
        // Each command is a process of its own. After a timeout lastExit keeps the value of the
        // command before.
        QProcess p;
        p.start(binDir() + "/ltservice", {"--home", home.path(), "--control", command});
        if (!p.waitForFinished(10000))
            return QStringLiteral("TIMEOUT");
        lastExit = p.exitCode();
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    bool simSaid(const QString &line, int ms = 10000)
    {
        // Searches everything said since the start, so a line that was already printed earlier
        // satisfies the wait at once.
        return waitUntil([&] { return simLines.contains(line); }, ms);
    }

    // Declared before the processes, so it is destroyed after them and the folder outlives both
    // QProcess objects.
    QTemporaryDir home;
    quint16 port = 0;
    QProcess service;
    QProcess sim;
    QStringList simLines;
    int lastExit = -1;
};

} // namespace

TEST_F(MachineControlE2e, RestartUnlockAllAndTheForcedRestartSignal)
{
    // A restart reaches the PC once its hello registered it.
    ASSERT_TRUE(waitUntil([&] { return control("restart A-01") == "OK restart: A-01"; }, 15000))
        << simLines.join('\n').toStdString();
    EXPECT_TRUE(simSaid("ACT A-01 restart"));

    EXPECT_EQ(control("unlock-all"), "OK unlock-all: on");
    EXPECT_TRUE(simSaid("ACT A-01 unlock-all on"));
    // The PC's next settings carry the mode and its option bit.
    sim.write("settings A-01\n");
    // The filters narrow one after another, so a single line has to carry all three texts.
    EXPECT_TRUE(waitUntil([&] {
        return simLines.filter("code=188").filter("unlockAll=1").filter("options=0x80").size() == 1;
    }, 10000)) << simLines.join('\n').toStdString();
    // The command takes no on or off: the same words switch the mode back.
    EXPECT_EQ(control("unlock-all"), "OK unlock-all: off");
    EXPECT_TRUE(simSaid("ACT A-01 unlock-all off"));

    EXPECT_EQ(control("forced-restart A-01"), "OK forced-restart: A-01");
    EXPECT_TRUE(simSaid("ACT A-01 forced-restart"));
    EXPECT_TRUE(simSaid("ACT A-01 forced-restart signal")) << "the marker reached the PC's own address";

    // An unknown PC is still a valid command, answered with "-" and status 0. An unknown command
    // word gives ERROR and status 1.
    EXPECT_TRUE(control("restart NOPC").startsWith("OK restart: -"));
    EXPECT_EQ(lastExit, 0);
    EXPECT_TRUE(control("reboot A-01").startsWith("ERROR"));
    EXPECT_EQ(lastExit, 1);

    // Without a running copy there is nobody to answer.
    stop(service);
    EXPECT_EQ(control("status"), "");
    EXPECT_EQ(lastExit, 1);
}
