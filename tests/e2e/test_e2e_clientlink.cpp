// The client link of the real program: ltservice --headless in a temporary
// program folder, PCs speaking over loopback sockets and ltclient-sim.
#include "common/clock.h"
#include "common/filelimit.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"
#include "testagent.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <memory>
#include <sys/resource.h>

#include "../support/loopback.h"

namespace {

// QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so these are
// globals and not locals of a function.
int g_argc = 1;
char g_arg0[] = "test_e2e_clientlink";
char *g_argv[] = {g_arg0, nullptr};
// Created during static initialisation, before any test runs. It has to stay below the variables
// it is given, because globals of one file are initialised from top to bottom.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

QString binDir()
{
    const QByteArray env = qgetenv("LT_BIN_DIR");
    return env.isEmpty() ? QStringLiteral(LT_BINARY_DIR "/bin") : QString::fromLocal8Bit(env);
}


// Each test gets its own folder, ports and service process. SetUp writes settings and cards,
// starts the service and waits for its listener. Tests then act as PCs through Agent sockets and
// see the results in three places: the records received, the status file (iconOf) and the
// databases (query).
class E2e : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ProgramFolder::set(home.path());
        port = freeTcpPort();
        // Port 0 lets the system choose. The socket stays bound, so the service's beacons, sent to
        // this port, arrive at the test.
        ASSERT_TRUE(beaconReceiver.bind(QHostAddress::LocalHost, 0));
        Settings s;
        s.setString("tcpcom", "tcpcom", QString::number(port));
        s.setString("net", "beaconaddr", "127.0.0.1");
        s.setString("net", "wakeaddr", "127.0.0.1");
        s.setInteger("ports", "beacon", beaconReceiver.localPort());
        for (const char *name : {"companion", "files", "proclist", "screen", "forcedrestart"})
            s.setInteger("ports", name, freeTcpPort());
        s.setBoolean("netse", "Autodenlu", true);
        // Called last, so a derived fixture can override the values above, and before the service
        // starts.
        configure(s);

        // Cards are put in before the service starts.
        ManualClock clock;
        DataModules data(clock);
        QString error;
        ASSERT_TRUE(data.open(&error)) << error.toStdString();
        // One card for each outcome: 1001 can log in, 1002 has too little money with 0.3, and 1003
        // is disabled by the ICCaNo set below.
        addCard(data, "1001", "pw1", 50);
        addCard(data, "1002", "pw2", 0.3);
        addCard(data, "1003", "pw3", 40);
        ASSERT_TRUE(data.db().execute("update FEICA set ICCaNo=1 where caho=?1", {QStringLiteral("1003")}));
        data.close();

        statusFile = home.filePath("status.txt");
        // The service mirrors its machine list into this file, which is how the tests see icons
        // without a window.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("LT_STATUS_FILE", statusFile);
        service.setProcessEnvironment(env);
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (fileLimit > 0) {
            // The service starts with few descriptors, as under a small
            // default limit; it may raise them to the hard limit itself.
            const rlim_t hard = fileLimit;
            // The modifier runs in the child between fork and exec, so the limit applies to the
            // service and not to the test. With 400 the service starts at 200 soft and 400 hard.
            service.setChildProcessModifier([hard] {
                const rlimit r{hard / 2, hard};
                ::setrlimit(RLIMIT_NOFILE, &r);
            });
        }
        service.start(binDir() + "/ltservice", {"--headless", "--home", home.path()});
        ASSERT_TRUE(service.waitForStarted(5000));
        // waitForStarted only tells that the process exists. Connecting until it works shows that
        // the listener is open; each probe is dropped again without a hello.
        ASSERT_TRUE(waitUntil([&] {
            QTcpSocket probe;
            probe.connectToHost(QHostAddress::LocalHost, port);
            return probe.waitForConnected(200);
        }, 15000)) << "the client listener did not open";
    }

    // Runs after a failed test or SetUp too, so the service may not have been started at all. It
    // is asked to end first and killed after ten seconds.
    void TearDown() override
    {
        if (service.state() != QProcess::NotRunning) {
            service.terminate();
            if (!service.waitForFinished(10000))
                service.kill();
        }
        // A request to terminate must lead to an ordinary exit, so a crash during shutdown fails
        // the test even when its body passed.
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << "ltservice crashed";
    }

    // Settings of a test, written before the service starts.
    virtual void configure(Settings &) {}

    // An ASSERT in here ends this helper alone, but the failure is still recorded for the test.
    static void addCard(DataModules &data, const QString &caho, const QString &password, double yufei)
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.MIMA = password;
        c.yufei = yufei;
        c.catype = 1;
        ASSERT_TRUE(data.cards().AddADOchin(c));
    }

    // Connects a PC and says hello, then waits until the service lists it, so that the test's next
    // step meets a registered machine. The caller must keep the returned Agent for as long as the
    // PC should stay connected.
    std::unique_ptr<Agent> pc(const QString &name, int state = 1)
    {
        auto a = std::make_unique<Agent>(name, port);
        a->hello(state);
        waitUntil([&] { return iconOf(name) >= 0; }, 10000);
        return a;
    }

    // The icon of a machine from the status mirror, -1 when not listed.
    int iconOf(const QString &mi) const
    {
        QFile f(statusFile);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QList<QByteArray> parts = line.split('\t');
            // The whole first field is compared, so A-01 does not match a line for A-010. The
            // second field is the icon.
            if (parts.size() >= 2 && QString::fromUtf8(parts[0]) == mi)
                return parts[1].toInt();
        }
        return -1;
    }
    // Waits for the icon; with an agent, keeps sending its hellos as a real
    // agent does (a sweep turns an idle row's icon back to 0 until the next one).
    bool waitIcon(const QString &mi, int icon, Agent *agent = nullptr, int state = 1) const
    {
        // A hello goes out about every 300 ms while waiting, and the whole wait ends after ten
        // seconds.
        QElapsedTimer sinceHello;
        sinceHello.start();
        return waitUntil([&] {
            if (agent && sinceHello.elapsed() > 300) {
                agent->hello(state);
                sinceHello.restart();
            }
            return iconOf(mi) == icon;
        }, 10000);
    }
    // The machine's row number n as the login acknowledgement "n;DJSS_49" gives it.
    static QString rowNumber(const Agent &a)
    {
        // From "3;DJSS_49" this takes "3". The result is empty as long as no login has been
        // acknowledged.
        const ServerRecord *ack = a.find(ServerCode::LoginReceived);
        return ack ? ack->text.section(QLatin1Char(';'), 0, 0) : QString();
    }

    // Reads the card and main databases the service writes.
    SqlResult query(const QString &sql, const QVariantList &params = {})
    {
        // A new connection for each call, so a polling test sees what the service has committed
        // since the last one.
        SqliteDb db;
        QString error;
        SqlResult result;
        EXPECT_TRUE(db.open(DataModules::cardFileName(), &error, true)) << error.toStdString();
        // Attached so that one statement can reach both files. SQLite also searches attached
        // databases for a bare table name, so the tests need no "fdn." prefix. The checks are
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(db.attach(DataModules::mainFileName(), "fdn", &error)) << error.toStdString();
        EXPECT_TRUE(db.select(sql, params, &result, &error)) << error.toStdString();
        return result;
    }

    QString errorLog() const
    {
        QFile f(home.filePath("errer.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray b = f.readAll();
        // The log is UTF-16, two bytes for each unit, hence the size divided by two.
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(b.constData()), b.size() / 2);
    }

    // Declared first and so destroyed last: the folder is removed after the QProcess that worked
    // in it is gone.
    QTemporaryDir home;
    quint16 port = 0;
    QUdpSocket beaconReceiver;
    QString statusFile;
    QProcess service;
    rlim_t fileLimit = 0;  // a hard open-file limit for the service (0: inherited)
};

} // namespace

TEST_F(E2e, FirstHelloRegistersThePcAndTheBeaconAnnouncesTheServer)
{
    auto a = pc("A-01");
    // The row alone is not enough: the PC must also be shown as connected, with icon 1.
    EXPECT_TRUE(waitIcon("A-01", 1, a.get()));
    const SqlResult rows = query("select mi from TLlve where mi=?1", {QStringLiteral("A-01")});
    EXPECT_EQ(rows.rowCount(), 1);

    // The beacon is sent on the service's own schedule, so up to seven seconds are allowed for one
    // to arrive.
    ASSERT_TRUE(waitUntil([&] { return beaconReceiver.hasPendingDatagrams(); }, 7000));
    QByteArray datagram(int(beaconReceiver.pendingDatagramSize()), '\0');
    beaconReceiver.readDatagram(datagram.data(), datagram.size());
    // The datagram must hold an IP address as plain text. QHostAddress is null when the text
    // cannot be parsed as one.
    EXPECT_FALSE(QHostAddress(QString::fromLatin1(datagram)).isNull()) << datagram.constData();
}

// Three refusals and then a success on one connection. A refusal must not close the link or hinder
// the next attempt.
TEST_F(E2e, MemberLoginAndRefusals)
{
    auto a = pc("A-01");
    a->login("1001", "nope");
    const ServerRecord *r = a->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    // Refusals and acknowledgements start with the machine's row number, which the service
    // chooses, so the expected texts are built from the value it sent.
    const QString n = rowNumber(*a);
    ASSERT_FALSE(n.isEmpty());
    EXPECT_EQ(r->text, n + ";密码不对。登录失败;2;NODJSS_53");

    // Marks where the next answers begin. Without it the search would find the refusal from the
    // attempt before.
    size_t from = a->received.size();
    a->login("1002", "pw2");
    r = a->waitFor(ServerCode::LoginRefused, from);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, n + ";卡上余费不足。登录失败;3;NODJSS_53");

    from = a->received.size();
    a->login("1003", "pw3");
    r = a->waitFor(ServerCode::LoginRefused, from);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, n + ";这个卡已被禁用，请到网吧激活才能登录！！详情可到服务台查询！！;NODJSS_53");

    from = a->received.size();
    a->login("1001", "pw1");
    // Waiting for the session start first lets the records before it be checked without more
    // waiting: the acknowledgement must be the first new one, and the acceptance must have arrived
    // by now.
    ASSERT_NE(a->waitFor(ServerCode::SessionStart, from), nullptr);
    EXPECT_EQ(a->received[from].code, ServerCode::LoginReceived);
    EXPECT_EQ(a->received[from].text, n + ";DJSS_49");
    ASSERT_NE(a->find(ServerCode::LoginAccepted, from), nullptr);
    // With row number 3 the text is "3;1001;3;pw1;0;NODJSS_53;50;50;DJSS_51"; the two 50s match
    // the card's balance.
    EXPECT_EQ(a->find(ServerCode::LoginAccepted, from)->text,
              n + ";1001;" + n + ";pw1;0;NODJSS_53;50;50;DJSS_51");
    EXPECT_EQ(a->find(ServerCode::SessionStart, from)->caho, "1001");

    // The login must also be saved: the card is marked and the machine's row holds the card
    // number.
    const SqlResult card = query("select YesDenLu from FEICA where caho='1001'");
    ASSERT_EQ(card.rowCount(), 1);
    EXPECT_EQ(card.integer(0, "YesDenLu"), 1);
    const SqlResult session = query("select caho from TLlve where mi='A-01'");
    ASSERT_EQ(session.rowCount(), 1);
    EXPECT_EQ(session.text(0, "caho"), "1001");
}

// The name A-010 contains A-01 and A-10 does not. Both logins are refused while A-01 bills the
// card, but the text naming A-01 goes to A-10 and not to A-010.
TEST_F(E2e, CardBillingOnA01IsRefusedFromA10ButNotByNameContaining)
{
    auto a01 = pc("A-01");
    auto a10 = pc("A-10");
    auto a010 = pc("A-010");
    a01->login("1001", "pw1");
    ASSERT_NE(a01->waitFor(ServerCode::SessionStart), nullptr);
    a10->login("1001", "pw1");
    const ServerRecord *r = a10->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, rowNumber(*a10) + ";这个卡号已被A-01登录使用了;;0;YESNODJSS_53");
    a010->login("1001", "pw1");
    r = a010->waitFor(ServerCode::LoginRefused);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->text.contains("这个卡号已被")) << r->text.toStdString();
}

TEST_F(E2e, CheckoutAtThePcWritesUsageRecordAndDebitsCard)
{
    auto a = pc("A-01");
    a->login("1001", "pw1");
    ASSERT_NE(a->waitFor(ServerCode::SessionStart), nullptr);
    a->send(a->record(ClientCode::Checkout));
    // The usage record is awaited because the checkout is handled in another process after send()
    // has returned.
    ASSERT_TRUE(waitUntil([&] { return query("select ID from JILU").rowCount() == 1; }, 10000));
    const SqlResult usage = query("select caho, mi, xiji from JILU");
    EXPECT_EQ(usage.text(0, "caho"), "1001");
    EXPECT_EQ(usage.text(0, "mi"), "A-01");
    const SqlResult card = query("select yufei, YesDenLu from FEICA where caho='1001'");
    // The debit is compared with the charge in the usage record and not with a fixed price: a
    // charge of 3 must leave 47.
    EXPECT_NEAR(card.number(0, "yufei"), 50 - usage.number(0, "xiji"), 0.001);
    EXPECT_EQ(card.integer(0, "YesDenLu"), 0);
    // Polled, since the machine's row may be freed a little later than the usage record appears. A
    // "-" stands for no card.
    EXPECT_TRUE(waitUntil([&] { return query("select caho from TLlve where mi='A-01'").text(0, "caho") == "-"; }));
}

// What the icon becomes on a closed connection depends on the state of the PC: 0 when idle, 6 kept
// in administrator mode, 5 while billing. A connection that was already replaced changes nothing.
TEST_F(E2e, ReconnectAndCloseIcons)
{
    auto first = pc("A-01");
    auto second = std::make_unique<Agent>("A-01", port);
    second->hello(1);
    // A condition that is never true makes waitUntil a plain pause, here to let the service take
    // the second connection before the first one closes.
    waitUntil([&] { return false; }, 300);
    first->close();
    waitUntil([&] { return false; }, 300);
    EXPECT_EQ(iconOf("A-01"), 1) << "closing the replaced connection leaves the PC connected";
    // An answer on the second socket shows that closing the first did not unregister the PC.
    second->send(second->record(ClientCode::SessionData));
    EXPECT_NE(second->waitFor(ServerCode::SessionData), nullptr) << "the new connection is the PC's";

    second->close();
    EXPECT_TRUE(waitIcon("A-01", 0)) << "idle PC closed";

    auto admin = pc("A-02");
    admin->send(admin->record(ClientCode::AdminLeft));
    ASSERT_TRUE(waitIcon("A-02", 6));
    admin->close();
    waitUntil([&] { return false; }, 300);
    EXPECT_EQ(iconOf("A-02"), 6) << "administrator mode is kept";

    auto billing = pc("A-03");
    // Logs in so that the PC is billing when its connection drops.
    billing->login("1001", "pw1");
    ASSERT_NE(billing->waitFor(ServerCode::SessionStart), nullptr);
    billing->close();
    EXPECT_TRUE(waitIcon("A-03", 5)) << "billing PC closed";
}

TEST_F(E2e, RecordForAnotherPcOnThisConnectionDoesNothing)
{
    auto a01 = pc("A-01");
    auto a02 = pc("A-02");
    // A valid login and an administrator notice, both sent by A-01 but carrying the name A-02.
    a01->send(a01->record(ClientCode::Login, MakeLoginText("1001", "pw1"), 0, "A-02"));
    a01->send(a01->record(ClientCode::AdminLeft, {}, 0, "A-02"));
    // There is no answer to wait for, so half a second is given for a wrong one to arrive before
    // the checks.
    waitUntil([&] { return false; }, 500);
    EXPECT_TRUE(a01->received.empty());
    EXPECT_TRUE(a02->received.empty());
    EXPECT_EQ(iconOf("A-02"), 1);
    EXPECT_EQ(query("select YesDenLu from FEICA where caho='1001'").integer(0, "YesDenLu"), 0);
}

TEST_F(E2e, GarbageDoesNotStopTheService)
{
    auto a = pc("A-01");
    QByteArray junk(20000, '\0');
    // A fixed pattern, so a failure can be repeated. Because 7919 is odd, the low byte runs
    // through all 256 values before it repeats: 0x00, 0xEF, 0xDE and so on.
    for (int i = 0; i < junk.size(); ++i)
        junk[i] = char((i * 7919) & 0xFF);
    a->sendRaw(junk);
    // The start of a real hello, broken off after 100 bytes and followed directly by a whole
    // record. The answer awaited below shows that the service found the start of that record
    // again.
    a->sendRaw(a->record(ClientCode::Hello).encode().left(100));
    a->send(a->record(ClientCode::SessionData));
    ASSERT_NE(a->waitFor(ServerCode::SessionData), nullptr);
    EXPECT_EQ(service.state(), QProcess::Running);
}

TEST_F(E2e, SimulatorLogsInAndChecksOut)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    // Two simulated PCs run the actions in the given order: A-02 logs in and checks out, then A-01
    // asks for the settings. Each expect names a PC, a record code and a limit in milliseconds.
    sim.start(binDir() + "/ltclient-sim",
              {"--home", home.path(), "--server", QStringLiteral("127.0.0.1:%1").arg(port), "--count", "2",
               "--do", "login A-02 1001 pw1", "--do", "expect A-02 126 5000", "--do", "checkout A-02",
               "--do", "wait 500", "--do", "settings 1", "--do", "expect A-01 188 3000"});
    ASSERT_TRUE(sim.waitForFinished(20000));
    const QString out = QString::fromUtf8(sim.readAll());
    EXPECT_EQ(sim.exitCode(), 0) << out.toStdString();
    // The \1 demands the same row number in both places, whatever number the service gave out.
    EXPECT_TRUE(out.contains(QRegularExpression(R"(RECV A-02 code=51 to=A-02 text="(\d+);1001;\1;pw1;0;NODJSS_53;50;50;DJSS_51")")))
        << out.toStdString();
    EXPECT_TRUE(out.contains("RECV A-01 code=188")) << out.toStdString();
    EXPECT_TRUE(waitUntil([&] { return query("select ID from JILU").rowCount() == 1; }, 10000)) << out.toStdString();
}

TEST_F(E2e, SimulatorTakesTheLastStdinActionWithoutALineBreak)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(binDir() + "/ltclient-sim", {"--home", home.path(), "--server", QStringLiteral("127.0.0.1:%1").arg(port),
                                           "--count", "2", "--stdin", "--duration", "4"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    sim.write("wait 300\nsettings 2");  // no line break after the last action
    // The end of input must finish the last action, since no line break does. If it were dropped,
    // A-02 would not get its settings.
    sim.closeWriteChannel();
    ASSERT_TRUE(sim.waitForFinished(20000));
    const QString out = QString::fromUtf8(sim.readAll());
    EXPECT_TRUE(out.contains("RECV A-02 code=188")) << out.toStdString();
}

// A member logs in on A-01, a simulated PC on 127.0.0.2. A stranger on
// 127.0.0.3 saying hello as A-01 gets nothing (no card number, no balance, no
// checkout, no client settings) and the refusal is logged; once the real PC
// is gone, the name is free again.
TEST_F(E2e, AStrangerOnAnotherAddressCannotTakeOverAPc)
{
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    sim.start(binDir() + "/ltclient-sim", {"--home", home.path(), "--server", QStringLiteral("127.0.0.1:%1").arg(port),
                                           "--count", "1", "--bind", "127.0.0.2", "--stdin", "--duration", "60"});
    ASSERT_TRUE(sim.waitForStarted(5000));
    sim.write("login A-01 1001 pw1\nexpect A-01 126 5000\n");
    // The simulator is still running, so the login is seen through the card's mark in the database
    // and not through finished output.
    ASSERT_TRUE(waitUntil([&] { return query("select YesDenLu from FEICA where caho='1001'").integer(0, "YesDenLu") == 1; }))
        << sim.readAll().toStdString();
    EXPECT_EQ(query("select IPadd from TLlve where mi='A-01'").text(0, "IPadd").trimmed(), "127.0.0.2")
        << "the simulated PC's hello carries its own address";

    Agent stranger("A-01", port, QHostAddress(QStringLiteral("127.0.0.3")));
    ASSERT_TRUE(stranger.isConnected());
    // The hello is followed at once by two requests, so they are already on their way when the
    // service refuses the name. None of the three may be answered.
    stranger.hello(0);
    stranger.send(stranger.record(ClientCode::Settings));
    stranger.send(stranger.record(ClientCode::Checkout));
    // The service has to close the stranger's connection itself; the test does not.
    EXPECT_TRUE(waitUntil([&] { return !stranger.isConnected(); }));
    waitUntil([&] { return false; }, 500);
    EXPECT_TRUE(stranger.received.empty());
    // No usage record and a card still marked mean that the member's session went on untouched.
    EXPECT_EQ(query("select ID from JILU").rowCount(), 0) << "no checkout by the stranger";
    EXPECT_EQ(query("select YesDenLu from FEICA where caho='1001'").integer(0, "YesDenLu"), 1);
    EXPECT_TRUE(errorLog().contains("警告：A-01 号机已从 127.0.0.2 连接，来自 127.0.0.3 的同名登记被拒绝！"))
        << errorLog().toStdString();

    // Ends the real PC and with it the connection that held the name A-01.
    sim.write("quit\n");
    sim.closeWriteChannel();
    ASSERT_TRUE(sim.waitForFinished(10000));
    const QString out = QString::fromUtf8(sim.readAll());
    EXPECT_TRUE(out.contains("RECV A-01 code=126")) << out.toStdString();

    Agent moved("A-01", port, QHostAddress(QStringLiteral("127.0.0.3")));
    // The hello is repeated because the service may still hold the old connection for a moment.
    // Each round gives it up to 300 ms to answer.
    ASSERT_TRUE(waitUntil([&] {
        moved.hello(0);
        waitUntil([&] { return !moved.received.empty(); }, 300);
        return moved.find(ServerCode::SessionStart) != nullptr;
    })) << "the PC's old connection is gone: the new address is taken";
    // No login was sent from the new address. The session start for 1001 shows that the member's
    // running session goes on there.
    EXPECT_EQ(moved.find(ServerCode::SessionStart)->caho, "1001");
}

// The service starts with a small open-file limit (soft 200, hard 400). It
// raises it to the hard limit, and however many idle connections strangers
// open, the databases keep their files: the member's checkout is booked;
// the idle connections are closed after the hello time-out and a new PC
// then connects.
class E2eFewFiles : public E2e {
protected:
    void SetUp() override
    {
        // Must be set before E2e::SetUp, which reads it when it starts the service.
        fileLimit = 400;
        RaiseOpenFileLimit();  // room for the test's own sockets
        E2e::SetUp();
    }
    void configure(Settings &s) override { s.setInteger("clientlink", "hellotimeout", 2); }
};

TEST_F(E2eFewFiles, IdleConnectionsLeaveTheDatabasesTheirFiles)
{
    // Both columns must read 400. The service was started with a soft limit of 200, so the first
    // one shows that it raised the limit itself.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(service.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QString table = QString::fromLatin1(limits.readAll());
    EXPECT_TRUE(table.contains(QRegularExpression(R"(Max open files\s+400\s+400)"))) << table.toStdString();

    // The member logs in before the flood, so the later checkout uses a connection that already
    // exists.
    Agent a("A-01", port, QHostAddress(QStringLiteral("127.0.0.2")));
    a.hello();
    a.login("1001", "pw1");
    ASSERT_NE(a.waitFor(ServerCode::SessionStart), nullptr);

    // 600 idle connections from 100 addresses (six each).
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 600; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        s->bind(QHostAddress(QHostAddress(QStringLiteral("127.0.1.1")).toIPv4Address() + quint32(i / 6)));
        s->connectToHost(QHostAddress::LocalHost, port);
        idle.push_back(std::move(s));
    }
    // The connects above do not block, so the service is given time to take in as many as it will.
    waitUntil([&] { return false; }, 500);

    a.send(a.record(ClientCode::Checkout));
    ASSERT_TRUE(waitUntil([&] { return query("select ID from JILU").rowCount() == 1; }, 10000))
        << "the checkout found its files";
    EXPECT_EQ(query("select YesDenLu from FEICA where caho='1001'").integer(0, "YesDenLu"), 0);
    // The cap of 272 connections leaves 128 of the 400 descriptors for databases, logs and other
    // files. The 600 attempts must therefore reach the cap, and the log must say so.
    EXPECT_TRUE(errorLog().contains("客户端连接数已达上限（272个）")) << errorLog().toStdString();

    // None of these sockets said hello, so each must be dropped by the time-out set in configure()
    // or not have been let in.
    EXPECT_TRUE(waitUntil([&] {
        return std::none_of(idle.begin(), idle.end(),
                            [](const auto &s) { return s->state() == QAbstractSocket::ConnectedState; });
    }, 15000)) << "idle connections are closed";
    // Needs a free place among the connections, and a card that the checkout above has released
    // for a new login.
    Agent b("A-02", port, QHostAddress(QStringLiteral("127.0.0.3")));
    b.login("1001", "pw1");  // a record without a hello does nothing
    b.hello();
    b.login("1001", "pw1");
    EXPECT_NE(b.waitFor(ServerCode::SessionStart), nullptr);
    EXPECT_EQ(service.state(), QProcess::Running);
}

// The simulator against a bare listener of the test: the hellos carry the
// chosen MAC, counted up from PC to PC.
TEST(SimulatorHello, ChosenMacCountsUpFromPcToPc)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    // One reassembler for each connection, since every stream is cut into records by itself.
    // Holding them by pointer keeps the address used in the handler below valid when the vector
    // grows.
    std::vector<std::unique_ptr<RecordReassembler>> streams;
    QStringList macs;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QTcpSocket *s = server.nextPendingConnection()) {
            streams.push_back(std::make_unique<RecordReassembler>(MakeClientRecordReassembler(AgentMarkers{})));
            RecordReassembler *re = streams.back().get();
            QObject::connect(s, &QTcpSocket::readyRead, [&, s, re] {
                const QByteArray d = s->readAll();
                // TCP keeps no record borders: a read may hold part of a record or several. The
                // inner function is called with the bytes of a complete record.
                re->feed(d.constData(), d.size(), [&](const char *bytes) {
                    const ClientRecord rec = ClientRecord::decode(bytes);
                    const QString entry = rec.name + QLatin1Char('=') + rec.mac;
                    // Hellos are repeated, so each pair of name and MAC is kept once. Two entries
                    // then mean two different pairs.
                    if (rec.code == ClientCode::Hello && !macs.contains(entry))
                        macs << entry;
                });
            });
        }
    });
    QProcess sim;
    sim.setProcessChannelMode(QProcess::MergedChannels);
    // The simulator gets the same markers as the reassembler above; with others its records would
    // not be recognised.
    sim.start(binDir() + "/ltclient-sim", {"--server", QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                                           "--marker-a", AgentMarkers{}.a, "--marker-b", AgentMarkers{}.b,
                                           "--count", "2", "--mac", "00-1a-2b-3c-4d-ff", "--duration", "2", "-q"});
    ASSERT_TRUE(waitUntil([&] { return macs.size() >= 2; }, 10000)) << macs.join(' ').toStdString();
    // The order in which the two PCs connect is not fixed, so the list is sorted before it is
    // compared.
    macs.sort();
    // Counting up from FF carries into the next byte: 4D-FF becomes 4E-00. The MAC given in small
    // letters is sent in capitals.
    EXPECT_EQ(macs, (QStringList{"A-01=00-1A-2B-3C-4D-FF", "A-02=00-1A-2B-3C-4E-00"}));
    sim.waitForFinished(10000);

    QProcess bad;
    bad.setProcessChannelMode(QProcess::MergedChannels);
    // Three groups where a MAC has six. The short duration lets the program end soon even if it
    // accepted the value, and the exit code then tells the two cases apart.
    bad.start(binDir() + "/ltclient-sim", {"--server", QStringLiteral("127.0.0.1:%1").arg(server.serverPort()),
                                           "--mac", "00-1A-2B", "--duration", "1"});
    ASSERT_TRUE(bad.waitForFinished(10000));
    EXPECT_NE(bad.exitCode(), 0) << "a malformed MAC is refused";
}
