// The cashier's commands to the customer PCs, against a recording messenger,
// real database files and loopback sockets.
#include "../support/loopback.h"
#include "../support/programfolderfixture.h"

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "clientlink/upgradelist.h"
#include "common/helpers.h"
#include "common/inifile.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "operations/machinecontrol.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

// Tests the cashier's commands from MachineControl outwards. Records for the PCs end in a
// messenger that writes them down as text, and questions and refusals end in a recording prompter,
// so a test can compare exactly what was sent and asked. The machine list holds the sessions in
// memory while the database holds their stored rows, and commands that change both are checked on
// both sides. Wake-up packets and forced restarts travel over real loopback sockets, so those
// tests have to keep the event loop running until the result is in.
int g_argc = 1;
char g_arg0[] = "test_machinecontrol";
char *g_argv[] = {g_arg0, nullptr};
// Built during static initialisation so that it exists before a test uses sockets or events.
// QCoreApplication keeps using argc and argv for its whole life, which is why they are globals and
// not locals.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// A machine in offline makes a send return false and leaves no entry, so sent lists only what got
// through, in sending order. One list for the three kinds of record lets a test check their order
// against each other.
struct RecordingMessenger : ControlMessenger {
    QStringList sent;       // "mi:code" or "mi:code:text:flag" or "mi:code=value"
    QSet<QString> offline;  // machines without a connection
    QList<bool> unlockModes;

    bool sendCommand(const QString &mi, quint16 code) override
    {
        if (offline.contains(mi))
            return false;
        sent << QStringLiteral("%1:%2").arg(mi).arg(code);
        return true;
    }
    bool sendText(const QString &mi, quint16 code, const QString &text, qint32 flag) override
    {
        if (offline.contains(mi))
            return false;
        sent << QStringLiteral("%1:%2:%3:%4").arg(mi).arg(code).arg(text).arg(flag);
        return true;
    }
    bool sendValue(const QString &mi, quint16 code, qint32 value) override
    {
        if (offline.contains(mi))
            return false;
        sent << QStringLiteral("%1:%2=%3").arg(mi).arg(code).arg(value);
        return true;
    }
    // Takes no machine name: it is told the mode once per toggle, whichever PCs are connected.
    void setUnlockAll(bool on) override { unlockModes << on; }
};

// Socket signals are delivered only while events are processed, so a plain sleep would wait in
// vain. The condition is asked once more at the end, so a result that arrives in the last pass
// still counts.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

struct MachineControlTest : ProgramFolderFixture {
    std::unique_ptr<MachineList> list;
    std::unique_ptr<MachineControl> control;
    RecordingMessenger messenger;
    RecordingPrompter prompter;

    MachineControlTest() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    void SetUp() override
    {
        // Leaves SetUp if the base set-up failed, because the control below needs the open
        // database.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        list = std::make_unique<MachineList>(clock);
        control = std::make_unique<MachineControl>(*list, data->main(), messenger);
    }
    void TearDown() override
    {
        // The control refers to the list, so it has to go first.
        control.reset();
        list.reset();
        ProgramFolderFixture::TearDown();
    }

    // A PC with a stored row and a list row, idle.
    TLlves *addMachine(const QString &mi)
    {
        // Both rows are needed: commands work on the list, and deleting also looks for the stored
        // row. The session returned is the one in the list, so what a test changes through it is
        // seen by the control.
        EXPECT_GT(data->main().AddADOTILivecom(mi), 0);
        return list->session(list->addRow(mi));
    }
    void addMachines(const QStringList &names)
    {
        for (const QString &n : names)
            addMachine(n);
    }
    // Sets the session flag as well as the icon, as a billing PC has both. The delete test shows
    // that either one can be enough to block a command.
    void bill(const QString &mi)
    {
        TLlves *s = list->find(mi);
        s->fupro = true;
        list->setIcon(list->findRow(mi), MachineList::IconUnconfirmed);
    }
    qint64 storedRows(const QString &mi) { return count("select count(*) from TLlve where mi=?1", {mi}); }
};

} // namespace

TEST_F(MachineControlTest, MessageGoesToEveryCheckedConnectedPc)
{
    addMachines({"A-001", "A-002", "A-003"});
    messenger.offline << "A-002";
    const QStringList sent = control->sendMessage({"A-003", "A-001", "A-002"}, "请到前台", prompter);
    // The result follows the order of the names passed in, unlike the shutdown commands, which
    // answer in list order.
    EXPECT_EQ(sent, QStringList({"A-003", "A-001"})) << "a PC without a connection gets nothing";
    EXPECT_EQ(messenger.sent, QStringList({"A-003:299:请到前台:255", "A-001:299:请到前台:255"}));
    EXPECT_TRUE(prompter.messages.isEmpty());
}

TEST_F(MachineControlTest, MessageLengthIsCheckedPerPc)
{
    addMachines({"A-001", "A-002"});
    struct Case {
        int chars;
        int recordsSent;
        int refusals;
    };
    // An empty text is dropped without a word, 199 characters still go out, and 200 are refused.
    // The length is checked for each PC, so two names bring two prompts and no records.
    for (const Case c : {Case{0, 0, 0}, Case{1, 2, 0}, Case{199, 2, 0}, Case{200, 0, 2}}) {
        messenger.sent.clear();
        prompter.messages.clear();
        control->sendMessage({"A-001", "A-002"}, QString(c.chars, QChar(0x6D88)), prompter);
        EXPECT_EQ(messenger.sent.size(), c.recordsSent) << c.chars;
        EXPECT_EQ(prompter.messages.size(), c.refusals) << c.chars;
        for (const QString &m : prompter.messages)
            EXPECT_EQ(m, "最多只能发送90个汉字或190个字母！");
    }
}

TEST_F(MachineControlTest, RestartAndShutdownCodes)
{
    addMachines({"A-001", "A-002", "A-003", "A-004"});
    bill("A-003");
    EXPECT_TRUE(control->restart("A-002"));
    EXPECT_TRUE(control->shutdown("A-002"));
    // Code 12 restarts and code 13 shuts down.
    EXPECT_EQ(messenger.sent, QStringList({"A-002:12", "A-002:13"}));

    messenger.sent.clear();
    EXPECT_EQ(control->shutdownSelected({"a-003", "A-001"}), QStringList({"A-001", "A-003"}))
        << "list order, names in any case";
    EXPECT_EQ(control->shutdownSelectedIdle({"A-004", "A-003", "A-001"}), QStringList({"A-001", "A-004"}))
        << "the billing A-003 is left alone";
    messenger.offline << "A-002";
    EXPECT_EQ(control->shutdownAll(), QStringList({"A-001", "A-003", "A-004"}));
    // The record list was not cleared between the three shutdown calls, so it holds their records
    // one after another: two, two and three.
    EXPECT_EQ(messenger.sent, QStringList({"A-001:13", "A-003:13", "A-001:13", "A-004:13", "A-001:13", "A-003:13",
                                           "A-004:13"}));
}

TEST_F(MachineControlTest, UnlockAllTwiceSetsAndClearsTheBitOnEverySession)
{
    addMachines({"A-001", "A-002", "A-003"});
    // Other bits are set beforehand to show that the toggle touches 0x80 alone: 0x60 becomes 0xE0
    // and later 0x60 again.
    list->find("A-002")->setClientOptions(0x40 | 0x20);
    messenger.offline << "A-003";  // not connected: its bit changes all the same

    EXPECT_TRUE(control->toggleUnlockAll());
    EXPECT_TRUE(control->unlockAllMode());
    EXPECT_EQ(list->find("A-001")->clientOptions(), 0x80);
    EXPECT_EQ(list->find("A-002")->clientOptions(), 0x80 | 0x40 | 0x20);
    EXPECT_EQ(list->find("A-003")->clientOptions(), 0x80);
    // The PCs are sent 150 for on and 0 for off, not the option bits kept in the session. A-003 is
    // missing because it is offline.
    EXPECT_EQ(messenger.sent, QStringList({"A-001:147=150", "A-002:147=150"}));

    messenger.sent.clear();
    EXPECT_FALSE(control->toggleUnlockAll());
    EXPECT_FALSE(control->unlockAllMode());
    EXPECT_EQ(list->find("A-001")->clientOptions(), 0);
    EXPECT_EQ(list->find("A-002")->clientOptions(), 0x40 | 0x20) << "the other option bits stay";
    EXPECT_EQ(list->find("A-003")->clientOptions(), 0);
    EXPECT_EQ(messenger.sent, QStringList({"A-001:147=0", "A-002:147=0"}));
    EXPECT_EQ(messenger.unlockModes, QList<bool>({true, false})) << "the settings block follows the mode";
}

TEST_F(MachineControlTest, DeleteOnlyAnIdleUnconnectedPc)
{
    struct Case {
        int icon;
        bool deleted;
    };
    // Of these icons only 0 lets the PC go. After a refusal both the list row and the stored row
    // must still be there, and after a deletion neither.
    for (const Case c : {Case{0, true}, Case{1, false}, Case{2, false}, Case{5, false}, Case{6, false}}) {
        const QString mi = QStringLiteral("D-%1").arg(c.icon);
        addMachine(mi);
        list->setIcon(list->findRow(mi), c.icon);
        EXPECT_EQ(control->deleteMachine(mi), c.deleted) << c.icon;
        EXPECT_EQ(list->findRow(mi) >= 0, !c.deleted) << c.icon;
        EXPECT_EQ(storedRows(mi), c.deleted ? 0 : 1) << c.icon;
    }
    addMachine("BILL");
    // Set directly and not through bill(), so the icon stays idle and the flag alone has to stop
    // the deletion.
    list->find("BILL")->fupro = true;
    EXPECT_FALSE(control->deleteMachine("BILL")) << "a billing session keeps its row whatever its icon";
    EXPECT_EQ(storedRows("BILL"), 1);

    addMachine("FAILS");
    // Makes the stored delete fail. If the list row were removed first, the list and the database
    // would now disagree.
    db().injectFault("delete from TLlve");
    EXPECT_FALSE(control->deleteMachine("FAILS"));
    EXPECT_GE(list->findRow("FAILS"), 0) << "the row goes only after its stored row";
    EXPECT_EQ(storedRows("FAILS"), 1);
}

TEST_F(MachineControlTest, PlaceholdersSkipStoredNames)
{
    ASSERT_GT(data->main().AddADOTILivecom("A-002"), 0);  // stored, not in the list
    prompter.valueAnswer = "3";
    int changed = 0;
    QObject::connect(control.get(), &MachineControl::machinesChanged, [&] { ++changed; });
    // The answer is the highest number to reach, not the number of PCs to add: 3 covers A-001 to
    // A-003, and the stored A-002 is passed over without a replacement.
    EXPECT_EQ(control->createPlaceholders(prompter), QStringList({"A-001", "A-003"}));
    EXPECT_EQ(prompter.messages, QStringList({"请输入虚拟计算机台数："}));
    // One signal for the whole run, not one for each new PC.
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(list->count(), 2);
    EXPECT_EQ(list->findRow("A-002"), -1);
    for (const QString mi : {"A-001", "A-003"}) {
        const TLlves *s = list->find(mi);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->qingyuName, "默认区域");
        EXPECT_EQ(s->ShowsanNa, "-");
        EXPECT_EQ(list->icon(list->findRow(mi)), 0);
        // The default area has to be in the stored row too, not only in the session.
        EXPECT_EQ(text("select qingyuName from TLlve where mi=?1", {mi}), "默认区域");
    }

    // Again: the names in the list are skipped too.
    prompter.messages.clear();
    prompter.valueAnswer = "4";
    // Of A-001 to A-004 two are in the list and A-002 is stored, which leaves one name.
    EXPECT_EQ(control->createPlaceholders(prompter), QStringList({"A-004"}));
}

TEST_F(MachineControlTest, PlaceholderAnswersThatFail)
{
    struct Case {
        std::optional<QString> answer;
        bool failure;
    };
    // Cancelling, zero and a negative number end without a failure text. Text that is no number,
    // an empty answer and 1000 report the failure, so there is an upper bound as well. None of
    // them may leave a row behind, as the two counts after the loop check.
    for (const Case &c : {Case{std::nullopt, false}, Case{QString("ten"), true}, Case{QString(""), true},
                          Case{QString("1000"), true}, Case{QString("0"), false}, Case{QString("-2"), false}}) {
        prompter.messages.clear();
        prompter.valueAnswer = c.answer;
        EXPECT_TRUE(control->createPlaceholders(prompter).isEmpty());
        EXPECT_EQ(prompter.messages.contains("虚拟失败！"), c.failure) << c.answer.value_or("<cancel>").toStdString();
    }
    EXPECT_EQ(list->count(), 0);
    EXPECT_EQ(count("select count(*) from TLlve"), 0);
}

TEST_F(MachineControlTest, PlaceholdersStopAtTheMachineLimit)
{
    // Set after the control was built, so the limit has to be read when the placeholders are made.
    // PC-1 counts towards it: 3 - 1 leaves room for two.
    Settings().setInteger("clientlink", "maxmachines", 3);
    addMachine("PC-1");
    prompter.valueAnswer = "5";
    EXPECT_EQ(control->createPlaceholders(prompter), QStringList({"A-001", "A-002"}));
    // The failure text appears although two PCs were made, and those two are kept.
    EXPECT_TRUE(prompter.messages.contains("虚拟失败！"));
    EXPECT_EQ(list->count(), 3);
}

TEST_F(MachineControlTest, PlaceholderRegistrationFailureStops)
{
    addMachine("A-001");
    // Injected only after addMachine, which stores a row itself and would run into the fault.
    // A-001 is skipped as taken, so the first insert tried is the one that fails.
    db().injectFault("INSERT INTO TLlve");  // A-002 cannot be stored
    prompter.valueAnswer = "3";
    EXPECT_TRUE(control->createPlaceholders(prompter).isEmpty());
    EXPECT_TRUE(prompter.messages.contains("虚拟失败！"));
    EXPECT_EQ(list->findRow("A-003"), -1) << "the run stops at the failure";
}

TEST_F(MachineControlTest, WakeUpPacketBytes)
{
    addMachines({"A-001", "A-002", "A-003"});
    // Three addresses for three outcomes: a valid one, one of full length with the wrong
    // separators, and one too short to be treated as an address at all.
    list->find("A-001")->noteHello("00-1A-2B-3C-4D-5E", {});
    list->find("A-002")->noteHello("00:1A:2B:3C:4D:5E", {});
    list->find("A-003")->noteHello("00-1A", {});
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    // Points the packet at the test's own socket instead of the network.
    control->setWakeTarget(QHostAddress::LocalHost, receiver.localPort());

    EXPECT_TRUE(control->wake("A-001", prompter));
    ASSERT_TRUE(waitFor([&] { return receiver.hasPendingDatagrams(); }));
    QByteArray packet(int(receiver.pendingDatagramSize()), '\0');
    receiver.readDatagram(packet.data(), packet.size());
    ASSERT_EQ(packet.size(), 102);
    EXPECT_EQ(packet.left(6), QByteArray(6, char(0xFF)));
    EXPECT_EQ(packet.mid(6, 6), QByteArray::fromHex("001A2B3C4D5E"));
    EXPECT_EQ(packet.right(6), QByteArray::fromHex("001A2B3C4D5E"));
    EXPECT_TRUE(prompter.messages.isEmpty());

    EXPECT_FALSE(control->wake("A-002", prompter));
    EXPECT_EQ(prompter.messages, QStringList({"\r\n网卡地址错误.不能打开该电脑。"}));
    prompter.messages.clear();
    EXPECT_FALSE(control->wake("A-003", prompter)) << "five characters or fewer: nothing happens";
    EXPECT_TRUE(prompter.messages.isEmpty());
    // Gives a packet sent by mistake the chance to show up before the socket is checked for being
    // empty.
    QCoreApplication::processEvents();
    EXPECT_FALSE(receiver.hasPendingDatagrams());
}

TEST_F(MachineControlTest, ForcedRestartSendsCodeFourteenThenTheMarker)
{
    // The third argument is the network address the forced restart connects to.
    addMachine("A-001")->noteHello({}, {}, "127.0.0.1");
    QTcpServer pc;
    ASSERT_TRUE(pc.listen(QHostAddress::LocalHost, 0));
    ControlChannels ch;
    // The server picked a free port, so the control has to be told which one before the restart.
    ch.forcedRestartPort = pc.serverPort();
    ch.restartMarker = "LTRESTART001";
    control->setChannels(ch);
    QByteArray received;
    QObject::connect(&pc, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = pc.nextPendingConnection();
        // The data may arrive in several pieces, so it is collected. The socket belongs to the
        // server and goes away with it.
        QObject::connect(s, &QTcpSocket::readyRead, [&received, s] { received += s->readAll(); });
    });
    std::vector<std::pair<QString, bool>> finished;
    QObject::connect(control.get(), &MachineControl::signalFinished,
                     [&](const QString &mi, bool delivered) { finished.emplace_back(mi, delivered); });

    // True means that the attempt was started. Whether the marker reached the PC is told later by
    // signalFinished.
    EXPECT_TRUE(control->forcedRestart("A-001"));
    EXPECT_EQ(messenger.sent, QStringList({"A-001:14"})) << "the record goes first";
    // Waits for the bytes and for the signal, since either may come first.
    ASSERT_TRUE(waitFor([&] { return received.size() >= 13 && finished.size() == 1; }));
    // The text has 12 characters, and the length of 13 takes in its closing zero byte, which is
    // sent as well.
    EXPECT_EQ(received, QByteArray("LTRESTART001", 13));
    EXPECT_EQ(finished.at(0).first, "A-001");
    EXPECT_TRUE(finished.at(0).second);
}

TEST_F(MachineControlTest, ForcedRestartToAnUnreachablePcGivesUpQuietly)
{
    TLlves *closedPort = addMachine("A-001");
    closedPort->noteHello({}, {}, "127.0.0.1");
    addMachine("A-002");  // no address known
    ControlChannels ch;
    // A port that was free a moment ago makes the connection fail, while A-002 fails for want of
    // an address. Both have to end in signalFinished.
    ch.forcedRestartPort = freeTcpPort();  // nobody listens
    ch.restartMarker = "LTRESTART001";
    control->setChannels(ch);
    std::vector<std::pair<QString, bool>> finished;
    QObject::connect(control.get(), &MachineControl::signalFinished,
                     [&](const QString &mi, bool delivered) { finished.emplace_back(mi, delivered); });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(control->forcedRestart("A-001"));
    EXPECT_TRUE(control->forcedRestart("A-002"));
    // The limit here is above the 2000 ms checked next, so giving up after two to three seconds
    // shows as a time failure and not as a missing signal.
    ASSERT_TRUE(waitFor([&] { return finished.size() == 2; }, 3000));
    EXPECT_LT(t.elapsed(), 2000) << "the wait is about a second at most";
    for (const auto &f : finished)
        EXPECT_FALSE(f.second) << f.first.toStdString();
    EXPECT_TRUE(prompter.messages.isEmpty());
    // The record with code 14 goes out in both cases, as it does not depend on the direct
    // connection.
    EXPECT_EQ(messenger.sent, QStringList({"A-001:14", "A-002:14"}));
}

TEST_F(MachineControlTest, UpgradeListFilesAndOffer)
{
    addMachines({"A-001", "A-002", "A-003"});
    QDir home(dir.path());
    ASSERT_TRUE(home.mkpath("updata/sub"));
    // The ASSERT inside leaves only this lambda, not the test, so after a failed open the test
    // still goes on to the checks below.
    auto put = [&](const QString &name) {
        QFile f(home.filePath("updata/" + name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    };
    put("client.exe");
    put("skin.dat");
    put("UDataNew.bak");  // the list's own files are never offered
    put("sub/deep.dll");

    // Two of the four files count: the list's own file is left out, and so is the one in the
    // subfolder.
    EXPECT_EQ(control->writeUpgradeList(), 2);
    EXPECT_TRUE(control->upgradePending());
    // The PCs are taken from the machine list at the moment of writing.
    EXPECT_EQ(UpgradeList::pendingMachines().value(), QStringList({"A-001", "A-002", "A-003"}));
    TMyIniFile ini(UpgradeList::iniFile());
    EXPECT_EQ(ini.keys("UpdaeFile"), QStringList({"client.exe", "skin.dat"}));
    const QString modified = DateTimeText(QFileInfo(home.filePath("updata/client.exe")).lastModified());
    // The value is the modification time of the file between two semicolons, with nothing in front
    // of the first.
    EXPECT_EQ(ini.readString("UpdaeFile", "client.exe", ""), ";" + modified + ";");

    EXPECT_TRUE(control->offerUpgrade("A-002"));
    EXPECT_EQ(messenger.sent, QStringList({"A-002:500:-:0"}));
    EXPECT_FALSE(control->offerUpgrade("ZZ")) << "a PC not on the list";

    // The file service takes PCs off as they report.
    EXPECT_TRUE(UpgradeList::markDone("A-002"));
    // The result tells whether the name was still on the list, so the second call is false.
    EXPECT_FALSE(UpgradeList::markDone("A-002"));
    messenger.sent.clear();
    // Being in the machine list is not enough. A PC that has reported is no longer offered the
    // upgrade, while A-001 still is.
    EXPECT_FALSE(control->offerUpgrade("A-002"));
    EXPECT_TRUE(control->offerUpgrade("A-001"));
    EXPECT_TRUE(UpgradeList::markDone("A-001"));
    EXPECT_TRUE(UpgradeList::markDone("A-003"));
    EXPECT_FALSE(control->offerUpgrade("A-003"));
    EXPECT_FALSE(control->upgradePending()) << "an empty list ends the upgrade";
    EXPECT_EQ(messenger.sent, QStringList({"A-001:500:-:0"}));
}

TEST_F(MachineControlTest, UpgradeListMissingOrWithoutFiles)
{
    addMachines({"A-001"});
    // Nothing to offer: the ini is recreated empty, the flag stays as it was.
    EXPECT_EQ(control->writeUpgradeList(), 0);
    EXPECT_FALSE(control->upgradePending());
    EXPECT_TRUE(QFile::exists(UpgradeList::iniFile()));
    EXPECT_TRUE(UpgradeList::offeredFiles().empty());

    // QFile creates no folders, so updata has to exist by now, after the first writeUpgradeList.
    QFile f(QDir(dir.path()).filePath("updata/client.exe"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The file is empty and still counts, as its content plays no part.
    EXPECT_EQ(control->writeUpgradeList(), 1);
    ASSERT_TRUE(f.remove());
    EXPECT_EQ(control->writeUpgradeList(), 0);
    EXPECT_TRUE(control->upgradePending()) << "an empty folder leaves the flag as it was";
    EXPECT_TRUE(UpgradeList::offeredFiles().empty());

    // The flag is still on from the run with one file, so the next offer is what finds the list
    // missing and turns it off.
    ASSERT_TRUE(QFile::remove(UpgradeList::listFile()));
    EXPECT_FALSE(control->offerUpgrade("A-001"));
    EXPECT_FALSE(control->upgradePending()) << "a missing list ends the upgrade";
    EXPECT_TRUE(messenger.sent.isEmpty());
}

TEST_F(MachineControlTest, MarkDoneRemovesOnlyTheFirstOccurrence)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath("updata"));
    QFile f(UpgradeList::listFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("A-001\r\nA-002\r\nA-001\r\n");  // an older list in plain bytes
    f.close();
    // The spaces around the name are ignored. Of the two A-001 entries the first goes, which
    // leaves A-002 in front of the second.
    EXPECT_TRUE(UpgradeList::markDone(" A-001 "));
    EXPECT_EQ(UpgradeList::pendingMachines().value(), QStringList({"A-002", "A-001"}));
}

TEST_F(MachineControlTest, UpgradeAndUninstallNeedTheirRights)
{
    addMachines({"A-001"});
    OperatorSession op;
    // Every right but the two tested, so no other right can stand in for them.
    op.set("aaaa", Rights::Full & ~Rights::UpgradeClient & ~Rights::UninstallClient);
    // -2 means refused for want of the right, which callers must tell apart from 0, an upgrade
    // without files.
    EXPECT_EQ(control->upgradeClientFiles(op, prompter), -2);
    EXPECT_FALSE(MachineControl::uninstallClient(op, prompter));
    EXPECT_EQ(prompter.messages, QStringList({"您没有这个权限！禁止操作！", "您没有这个权限！禁止操作！"}));
    EXPECT_FALSE(QFile::exists(UpgradeList::listFile()));

    prompter.messages.clear();
    // The two rights alone are enough.
    op.set("Admin", Rights::UpgradeClient | Rights::UninstallClient);
    // There are no files, hence 0, but the list of PCs is written all the same, while the refused
    // call above left none.
    EXPECT_EQ(control->upgradeClientFiles(op, prompter), 0);
    EXPECT_TRUE(QFile::exists(UpgradeList::listFile()));
    EXPECT_TRUE(MachineControl::uninstallClient(op, prompter));
    EXPECT_TRUE(prompter.messages.isEmpty());
    EXPECT_TRUE(messenger.sent.isEmpty()) << "uninstalling sends nothing";
}

TEST_F(MachineControlTest, ProcessCommands)
{
    addMachine("A-001")->noteHello({}, {}, "127.0.0.2");
    EXPECT_EQ(control->machineAddress("a-001"), "127.0.0.2");
    EXPECT_TRUE(control->screenService("A-001", true));
    EXPECT_TRUE(control->screenService("A-001", false));
    EXPECT_TRUE(control->requestProcessList("A-001"));
    EXPECT_TRUE(control->requestRunList("A-001"));
    // The screen service takes its switch as the text 1 or 0, and the two list requests are plain
    // values of 0.
    EXPECT_EQ(messenger.sent, QStringList({"A-001:131:1:0", "A-001:131:0:0", "A-001:45=0", "A-001:47=0"}));

    messenger.sent.clear();
    // The question is recorded as a message, and after a no nothing may be sent.
    prompter.yesAnswer = false;
    EXPECT_FALSE(control->endProcess("A-001", "1234", prompter));
    EXPECT_EQ(prompter.messages, QStringList({"杀客户端进程可能产生严重后果，要杀吗？"}));
    EXPECT_TRUE(messenger.sent.isEmpty());

    prompter.yesAnswer = true;
    EXPECT_TRUE(control->endProcess("A-001", " 1234 ", prompter));
    // The spaces around the process number are cut off before it goes into the record.
    EXPECT_EQ(messenger.sent, QStringList({"A-001:44:EXID=1234:0", "A-001:45=0"})) << "then the list is refreshed";

    messenger.sent.clear();
    prompter.messages.clear();
    // yesAnswer is still true, so the operator agreed to the question, and this program is refused
    // all the same with a second message.
    EXPECT_FALSE(control->forbidProcess("A-001", "88", "C:\\Program Files\\lt\\DEZUZIVO.EXE", prompter));
    ASSERT_EQ(prompter.messages.size(), 2);
    EXPECT_TRUE(prompter.messages[0].startsWith("杀客户端进程并禁止运行"));
    EXPECT_EQ(prompter.messages[1], "杀客户端进程?想免费上机？");
    EXPECT_TRUE(messenger.sent.isEmpty());

    EXPECT_TRUE(control->forbidProcess("A-001", "99", "C:\\Games\\game.exe", prompter));
    // Code 46 takes the place of 44 here, and the process list is asked for again afterwards just
    // as with endProcess.
    EXPECT_EQ(messenger.sent, QStringList({"A-001:46:EXID=99:0", "A-001:45=0"}));
    messenger.sent.clear();
    EXPECT_FALSE(control->endProcess("A-001", "", prompter)) << "no process selected";
    EXPECT_TRUE(messenger.sent.isEmpty());
}

TEST_F(MachineControlTest, CommandLines)
{
    addMachines({"A-01", "A-02", "A-03"});
    bill("A-03");
    list->find("A-01")->noteHello("00:11", {});  // too short to wake: nothing happens
    OperatorSession op;
    op.set("Admin", Rights::Full);
    // The reply is compared as a whole, so it fixes the wording as well as the names. In it names
    // appear as typed (a-02), unknown ones such as Z-99 are left out, and a single "-" stands for
    // none.
    struct Case {
        const char *line;
        const char *reply;
        QStringList records;
    };
    // The order of the cases matters because they share one control. The status line reports the
    // unlock mode switched on just before it, and delete comes last since it takes A-01 off the
    // list. A-03 is billing, so shutdown-idle and delete pass it over, while shutdown-all does
    // not. In a message the first word is the PC and the rest the text, spaces included; "--"
    // allows several names before the text.
    const std::vector<Case> cases = {
        {"restart A-01 a-02 Z-99", "OK restart: A-01 a-02", {"A-01:12", "A-02:12"}},
        {"SHUTDOWN A-02", "OK shutdown: A-02", {"A-02:13"}},
        {"shutdown-idle", "OK shutdown-idle: A-01 A-02", {"A-01:13", "A-02:13"}},
        {"shutdown-all", "OK shutdown-all: A-01 A-02 A-03", {"A-01:13", "A-02:13", "A-03:13"}},
        {"unlock-all", "OK unlock-all: on", {"A-01:147=150", "A-02:147=150", "A-03:147=150"}},
        {"status", "OK status: machines 3, unlock-all on, upgrade none", {}},
        {"message A-02 请 到前台", "OK message: A-02", {"A-02:299:请 到前台:255"}},
        {"message A-01 A-02 -- 关机了", "OK message: A-01 A-02", {"A-01:299:关机了:255", "A-02:299:关机了:255"}},
        {"message A-01", "ERROR message needs a text", {}},
        {"wake A-01", "OK wake: -", {}},
        {"restart", "ERROR restart needs machine names", {}},
        {"upgrade", "OK upgrade: 0 files", {}},
        {"reboot A-01", "ERROR unknown command \"reboot\" (restart, shutdown, shutdown-all, shutdown-idle, "
                        "forced-restart, wake, unlock-all, message, delete, upgrade, status)", {}},
        {"delete A-01 A-03", "OK delete: A-01", {}},
    };
    for (const Case &c : cases) {
        // Cleared for each line, so the records compared belong to that command alone.
        messenger.sent.clear();
        EXPECT_EQ(RunMachineCommand(*control, c.line, op, prompter), c.reply) << c.line;
        EXPECT_EQ(messenger.sent, c.records) << c.line;
    }
    EXPECT_EQ(list->findRow("A-01"), -1);
    // No command line above may raise a prompt: refusals such as the billing A-03 or the short
    // address show only in the reply.
    EXPECT_TRUE(prompter.messages.isEmpty());
    op.set("aaaa", 0);
    // The missing right comes back as an error reply, where a run without files answers OK with a
    // count of 0.
    EXPECT_EQ(RunMachineCommand(*control, "upgrade", op, prompter), "ERROR upgrade: the operator lacks the right");
}
