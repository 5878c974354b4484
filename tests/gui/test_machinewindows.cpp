// The machine-control windows on real widgets, offscreen: the message
// dialog, the remote screen with the simulator's screen service as the PC,
// and the process manager with a PC answering on loopback.
#include "../support/programfolderfixture.h"

#include "billing/machinelist.h"
#include "clientlink/proclist.h"
#include "common/prompter.h"
#include "gui/messagedialog.h"
#include "gui/processmanager.h"
#include "gui/remotescreenwindow.h"
#include "operations/machinecontrol.h"
#include "simscreen.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTcpSocket>
#include <QTest>
#include <QTreeWidget>

namespace {

// Creates the application on the first call and returns the same one afterwards. argc and argv are
// static because QApplication keeps referring to them, and the platform is set first because the
// constructor reads it.
QApplication &testApp()
{
    static int argc = 1;
    static char name[] = "test_machinewindows";
    static char *argv[] = {name, nullptr};
    static QApplication *app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Runs the event loop in slices of up to 20 ms until the condition holds or the time is up.
// Sockets and timers live in this thread, so plain sleeping would keep them from making progress.
// The last call to done() still accepts a condition met in the final slice.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

QString saveScreenshot(QWidget &w, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    w.show();
    // Lets the pending layout and paint events run, so that the picture shows the finished window.
    // The widget stays visible afterwards.
    QApplication::processEvents();
    const QString path = dir + QLatin1Char('/') + name + QStringLiteral(".png");
    EXPECT_TRUE(w.grab().save(path)) << path.toStdString();
    return path;
}

// Records what would go to the PCs; a hook lets a test play the PC.
struct RecordingMessenger : ControlMessenger {
    // One line per call, with a form for each kind: "A-01:45=0" is a value, "A-02:131:1:0" is a
    // text followed by its flag, and a bare command has just machine and code.
    QStringList sent;
    std::function<void(const QString &mi, quint16 code, const QString &text)> onRecord;
    void record(const QString &mi, quint16 code, const QString &text, const QString &line)
    {
        // Recorded before the hook runs, so the order in sent is kept even if the hook leads to
        // further calls.
        sent << line;
        if (onRecord)
            onRecord(mi, code, text);
    }
    bool sendCommand(const QString &mi, quint16 code) override
    {
        record(mi, code, QString(), QStringLiteral("%1:%2").arg(mi).arg(code));
        return true;
    }
    bool sendText(const QString &mi, quint16 code, const QString &text, qint32 flag) override
    {
        record(mi, code, text, QStringLiteral("%1:%2:%3:%4").arg(mi).arg(code).arg(text).arg(flag));
        return true;
    }
    bool sendValue(const QString &mi, quint16 code, qint32 value) override
    {
        // The hook gets an empty text for values and commands. The value itself can be read only
        // from the recorded line.
        record(mi, code, QString(), QStringLiteral("%1:%2=%3").arg(mi).arg(code).arg(value));
        return true;
    }
    void setUnlockAll(bool) override {}
};

// Three machines with a real MachineControl, whose messages end in the recording messenger instead
// of on the network.
struct MachineWindows : ProgramFolderFixture {
    std::unique_ptr<MachineList> list;
    std::unique_ptr<MachineControl> control;
    RecordingMessenger messenger;
    RecordingPrompter prompter;

    MachineWindows() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}
    void SetUp() override
    {
        testApp();
        // A fatal failure inside the called SetUp() would return from that function alone. The
        // macro ends this one too, before it uses data that was not set up.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        list = std::make_unique<MachineList>(clock);
        for (const char *mi : {"A-01", "A-02", "A-03"})
            list->session(list->addRow(QString::fromLatin1(mi)))->noteHello({}, {}, QStringLiteral("127.0.0.1"));
        control = std::make_unique<MachineControl>(*list, data->main(), messenger);
    }
    void TearDown() override
    {
        // The control was built on the list and the fixture's database, so it is released before
        // either of them.
        control.reset();
        list.reset();
        ProgramFolderFixture::TearDown();
    }
};

} // namespace

TEST_F(MachineWindows, MessageDialog)
{
    // "a-02" is written in lower case on purpose: the machine is found whatever the case, and its
    // check mark comes back as "A-02".
    MessageDialog d(*control, {"A-01", "A-02", "A-03"}, "a-02", prompter);
    EXPECT_EQ(d.windowTitle(), "发送消息：");
    EXPECT_EQ(d.checkedMachines(), QStringList({"A-02"})) << "the PC it was opened for";
    QTest::mouseClick(d.broadcastButton(), Qt::LeftButton);
    EXPECT_EQ(d.checkedMachines(), QStringList({"A-01", "A-02", "A-03"}));
    QTest::mouseClick(d.singleButton(), Qt::LeftButton);
    EXPECT_TRUE(d.checkedMachines().isEmpty());
    d.machineList()->item(0)->setCheckState(Qt::Checked);
    d.machineList()->item(2)->setCheckState(Qt::Checked);

    QTest::mouseClick(d.sendButton(), Qt::LeftButton);
    EXPECT_TRUE(messenger.sent.isEmpty()) << "an empty input sends nothing";

    d.input()->insertPlainText("10点下班");
    QTest::mouseClick(d.sendButton(), Qt::LeftButton);
    // Only the checked machines get the text, in list order, each with code 299 and flag 255.
    EXPECT_EQ(messenger.sent, QStringList({"A-01:299:10点下班:255", "A-03:299:10点下班:255"}));
    EXPECT_EQ(d.history()->toPlainText(), "10点下班");
    EXPECT_TRUE(d.input()->toPlainText().isEmpty());

    messenger.sent.clear();
    // 200 letters are over the limit of 190, and two machines are still checked from before, hence
    // two messages below.
    d.input()->setPlainText(QString(200, 'x'));
    QTest::mouseClick(d.sendButton(), Qt::LeftButton);
    EXPECT_TRUE(messenger.sent.isEmpty());
    EXPECT_EQ(prompter.messages, QStringList(2, "最多只能发送90个汉字或190个字母！")) << "refused once per checked PC";
    EXPECT_EQ(d.input()->toPlainText(), QString(200, 'x')) << "kept for the cashier to shorten";
    EXPECT_EQ(d.history()->toPlainText(), "10点下班") << "the history holds what was sent";
    d.input()->setPlainText("请保持安静");
    saveScreenshot(d, "message_dialog");
}

TEST_F(MachineWindows, RemoteScreenShowsTheSimulatedPicture)
{
    SimScreenServer::Options o;
    o.width = 320;
    o.height = 240;
    o.fastIntervalMs = 50;
    SimScreenServer pc(o);
    // Port 0 lets the system choose a free port, which the window is then given through pc.port().
    ASSERT_TRUE(pc.listen(QHostAddress::LocalHost, 0));
    // Links the two halves: the window asks for pictures through the messenger, and this passes
    // the request on to the simulated PC. Code 131 with "1" starts the capture and any other text
    // stops it.
    messenger.onRecord = [&pc](const QString &, quint16 code, const QString &text) {
        if (code == 131)
            pc.setCapture(text == "1");
    };
    QStringList events;
    pc.onEvent = [&events](const QString &e) { events << e; };

    RemoteScreenWindow w(*control, {"A-01", "A-02", "A-03"}, "A-02", pc.port());
    w.show();
    EXPECT_EQ(w.windowTitle(), "抓图:");
    EXPECT_EQ(w.machineBox()->currentText(), "A-02");
    EXPECT_FALSE(w.connectedIndicator());

    QTest::mouseClick(w.grabButton(), Qt::LeftButton);
    EXPECT_EQ(messenger.sent.value(0), "A-02:131:1:0");
    // Waits for the second frame, so the picture has been updated at least once and not just drawn
    // for the first time.
    ASSERT_TRUE(waitFor([&] { return w.connectedIndicator() && w.client().decoder().framesDecoded() >= 2; }));
    EXPECT_EQ(w.status(), "已连接. . . .");
    EXPECT_FALSE(w.grabButton()->isEnabled());
    EXPECT_FALSE(w.fastButton()->isEnabled());
    EXPECT_TRUE(events.contains("quality 3"));
    const QImage shown = w.view()->image();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    // The gradient's bottom-right corner: full red, full green, blue 0x60.
    EXPECT_EQ(shown.pixel(319, 239), 0xffffff63u) << "16-bit tiles keep five bits a colour";
    // The frame counter's squares are black or white.
    const QRgb square = shown.pixel(10, 10);
    // The counter differs from run to run, so either colour is right. Anything in between would
    // mean a badly decoded tile.
    EXPECT_TRUE(square == 0xff000000u || square == 0xffffffffu) << std::hex << square;

    // Control: mouse and keys reach the PC.
    w.controlBox()->setChecked(true);
    QTest::mouseClick(w.view(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QTest::keyClick(w.view(), Qt::Key_A);
    // The key release is the last event sent, so once it has arrived the earlier mouse and key
    // events can be checked without waiting. 65 is the code of the A key.
    ASSERT_TRUE(waitFor([&] { return events.contains("key-up 65"); }));
    EXPECT_TRUE(events.contains("left-down 30 40"));
    EXPECT_TRUE(events.contains("left-up 30 40"));
    EXPECT_TRUE(events.contains("key-down 65"));
    saveScreenshot(w, "remote_screen");

    messenger.sent.clear();
    QTest::mouseClick(w.exitButton(), Qt::LeftButton);
    // Leaving the window tells the PC to stop capturing: the same code as the start, now with "0".
    EXPECT_EQ(messenger.sent, QStringList({"A-02:131:0:0"}));
    EXPECT_FALSE(w.isVisible());
}

TEST_F(MachineWindows, RemoteScreenWithoutAnAnsweringPc)
{
    RemoteScreenWindow w(*control, {"A-01"}, "", 1);  // nothing listens on port 1
    w.show();
    QTest::mouseClick(w.grabButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.status() == "连接断开了. . . ."; }));
    EXPECT_FALSE(w.connectedIndicator());
    EXPECT_TRUE(w.grabButton()->isEnabled()) << "the cashier may try again";
}

namespace {

// The PC's answer to code 45: its list on the process-list port.
struct AnsweringPc {
    quint16 port = 0;
    QStringList lines;
    // Keeps each socket alive after answer() returns, because the connection is made later by the
    // event loop.
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    void answer()
    {
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = s.get();
        // Writes once the connection is up: first a line with the number of entries, then one line
        // per process.
        QObject::connect(raw, &QTcpSocket::connected, [this, raw] {
            raw->write(ProcListSession::encodeLine(QStringLiteral("SENDNOPRESS:%1").arg(lines.size())));
            for (const QString &l : lines)
                raw->write(ProcListSession::encodeLine(l));
        });
        raw->connectToHost(QHostAddress::LocalHost, port);
        // Moving the pointer does not move the socket, so the raw pointer held by the handler
        // stays valid.
        sockets.push_back(std::move(s));
    }
};

} // namespace

TEST_F(MachineWindows, ProcessManager)
{
    AnsweringPc pc;
    // Each line is an identifier, a comma and the path. The identifiers are out of order, so that
    // sorting has something to do.
    pc.lines = {"4,C:\\Windows\\System32\\smss.exe", "1204,C:\\Program Files\\ltclient\\Dezuzivo.exe",
                "88,D:\\网络游戏\\英雄联盟\\League of Legends.exe", "312,C:\\Windows\\explorer.exe"};
    ProcListServer probe;
    ASSERT_TRUE(probe.listen(0, QHostAddress::LocalHost));
    pc.port = probe.port();
    probe.stop();
    messenger.onRecord = [&pc](const QString &, quint16 code, const QString &) {
        if (code == 45)
            pc.answer();
    };
    ProcessManagerWindow w(*control, "A-01", prompter, pc.port);
    EXPECT_EQ(w.windowTitle(), "客户端进程管理器");
    EXPECT_EQ(w.objectName(), "CLENTPREES_WINDOWS");
    w.show();
    // The window has to listen before it asks for the list, because the PC answers by connecting
    // to it.
    EXPECT_TRUE(w.serverListening());
    ASSERT_TRUE(waitFor([&] { return w.rows().size() == 4; })) << "the list is asked for half a second after showing";
    EXPECT_EQ(messenger.sent.value(0), "A-01:45=0");
    EXPECT_EQ(w.countLabel()->text(), "共有:4个进程");
    QTreeWidget *t = w.list();
    EXPECT_EQ(t->headerItem()->text(0), "进程ID");
    EXPECT_EQ(t->headerItem()->text(1), "所以路径");
    EXPECT_EQ(t->headerItem()->text(2), "备注");
    EXPECT_EQ(t->topLevelItem(1)->text(1), "C:\\Program Files\\ltclient\\Dezuzivo.exe");
    EXPECT_EQ(t->topLevelItem(1)->background(0).color(), ProcessManagerWindow::stripeColour()) << "odd rows are striped";
    EXPECT_EQ(ProcessManagerWindow::stripeColour(), QColor(0xF4, 0xF4, 0xF9));
    EXPECT_FALSE(t->topLevelItem(1)->icon(0).isNull());

    auto ids = [t] {
        QStringList out;
        for (int i = 0; i < t->topLevelItemCount(); ++i)
            out << t->topLevelItem(i)->text(0);
        return out;
    };
    w.sortByColumn(0);
    // Compared as text, "1204" would come first and "88" last.
    EXPECT_EQ(ids(), QStringList({"4", "88", "312", "1204"})) << "identifiers compare as numbers";
    w.sortByColumn(0);
    EXPECT_EQ(ids(), QStringList({"1204", "312", "88", "4"}));
    w.sortByColumn(0);
    EXPECT_EQ(ids(), QStringList({"4", "88", "312", "1204"})) << "the third click sorts ascending again";
    saveScreenshot(w, "process_manager");

    // Forbidding the agent itself is refused.
    messenger.sent.clear();
    prompter.yesAnswer = true;
    // After the third sort the order is 4, 88, 312, 1204, so row 3 is the agent's own process.
    t->setCurrentItem(t->topLevelItem(3));
    QTest::mouseClick(w.forbidButton(), Qt::LeftButton);
    // The refusal is the second message. The one before it was answered with yes, so even a
    // confirmed request sends nothing and leaves the four rows.
    EXPECT_EQ(prompter.messages.value(1), "杀客户端进程?想免费上机？");
    EXPECT_TRUE(messenger.sent.isEmpty());
    EXPECT_EQ(w.rows().size(), 4u);

    // Ending another process: code 44, then the list again.
    t->setCurrentItem(t->topLevelItem(1));
    QTest::mouseClick(w.endButton(), Qt::LeftButton);
    // The current order puts 88 in row 1. The identifier travels inside the text as "EXID=88".
    EXPECT_EQ(messenger.sent.value(0), "A-01:44:EXID=88:0");
    EXPECT_EQ(messenger.sent.value(1), "A-01:45=0");

    // Single lines forwarded from client records, for this PC only.
    ASSERT_TRUE(waitFor([&] { return w.rows().size() == 4; }));
    // The part before the semicolon names the machine. This line is for A-02 and is ignored, so
    // just the next one brings the count from four to five.
    w.addForwardedLine("A-02;77,C:\\other.exe");
    w.addForwardedLine("A-01;77,C:\\mine.exe");
    EXPECT_EQ(w.rows().size(), 5u);
    EXPECT_EQ(w.countLabel()->text(), "共有:5个进程");
}
