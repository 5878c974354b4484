// The console's commands to the customer PCs, driven through its real
// menus: the machine list's context menu, the title-bar menu "客户端" and the
// quick command box. PCs are test agents connected to the service's client
// listener on loopback, each from an address of its own.
#include "consolefixture.h"

#include "../clientlink/testagent.h"
#include "../support/loopback.h"
#include "gui/messagedialog.h"
#include "gui/processmanager.h"
#include "gui/quickcommandpanel.h"
#include "gui/remotescreenwindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

#include <deque>

namespace {

QStringList captions(const QMenu *menu)
{
    QStringList out;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            out << a->text();
    return out;
}

QMenu *submenu(const QMenu *menu, const QString &title)
{
    for (QAction *a : menu->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return nullptr;
}

// Shows a popup menu and saves what it looks like.
void saveMenuScreenshot(QMenu *menu, const QString &name)
{
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    menu->popup(QPoint(40, 40));
    QApplication::processEvents();
    EXPECT_TRUE(menu->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
    menu->hide();
}

struct MachineMenus : ConsoleFixture {
    quint16 port = 0;
    // Agents for the first two rows, from 127.0.0.2 and 127.0.0.3; the
    // other rows stay without a connection.
    std::deque<Agent> pcs;
    QString pc0, pc1, pc2;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ConsoleFixture::SetUp());
        portsOnLoopback();
        ASSERT_TRUE(service->clientServer()->StartListener(0));
        port = service->clientServer()->listeningPort();
        pc0 = list->session(0)->mi;
        pc1 = list->session(1)->mi;
        pc2 = list->session(2)->mi;
        int n = 2;
        for (const QString &mi : {pc0, pc1}) {
            pcs.emplace_back(mi, port, QHostAddress(QStringLiteral("127.0.0.%1").arg(n++)));
            pcs.back().hello();
        }
        ASSERT_TRUE(waitUntil([&] {
            return control().machineAddress(pc0) == "127.0.0.2" && control().machineAddress(pc1) == "127.0.0.3";
        }, 5000));
        settle(300);  // the replies to the hellos are in
        makeWindow();
    }
    void TearDown() override
    {
        pcs.clear();
        ConsoleFixture::TearDown();
    }
    MachineControl &control() { return service->machineControl(); }
    QMenu *clientMenu() const
    {
        for (QMenuBar *bar : window->findChildren<QMenuBar *>())
            for (QAction *a : bar->actions())
                if (a->menu() && a->text() == QStringLiteral("客户端"))
                    return a->menu();
        return nullptr;
    }
    // The codes agent `i` received since `from`, once traffic settled.
    QList<quint16> codesSince(int i, size_t from)
    {
        settle(200);
        QList<quint16> out;
        for (size_t k = from; k < pcs[i].received.size(); ++k)
            out << pcs[i].received[k].code;
        return out;
    }
    QString statusText() { return window->statusPanel(4)->text(); }
};

} // namespace

TEST_F(MachineMenus, TheMenusHoldTheCommandsToThePcs)
{
    QMenu *client = clientMenu();
    ASSERT_NE(client, nullptr) << "no menu 客户端 in the title bar";
    EXPECT_EQ(captions(client), (QStringList{"向客户端发送消息", "重启动", "关机", "暴力重启", "远程开机", "解锁所有电脑",
                                             "删除计算机", "虚似计算机", "升级客户端文件", "抓图", "远程控制", "进程管理"}));
    EXPECT_TRUE(window->action(ConsoleAction::UnlockAll)->isCheckable());
    EXPECT_FALSE(window->action(ConsoleAction::UnlockAll)->isChecked());

    QMenu *machine = window->machineMenu();
    const QStringList entries = captions(machine);
    for (const char *entry : {"发送消息", "重新启动", "关机", "暴力重启", "远程开机", "查看桌面", "进程管理", "卸载客户端",
                              "升级客户端文件", "删除电脑"})
        EXPECT_TRUE(entries.contains(QString::fromUtf8(entry))) << entry;
    QMenu *shutdown = submenu(machine, QStringLiteral("关机"));
    ASSERT_NE(shutdown, nullptr);
    EXPECT_EQ(captions(shutdown), (QStringList{"关闭选择的客户机", "关闭未计时的客户机", "全部关闭客户机"}));

    window->show();
    saveMenuScreenshot(client, QStringLiteral("console_client_menu"));
    selectRows({0});
    saveMenuScreenshot(machine, QStringLiteral("console_machine_menu"));
}

// Which PCs each restart and shutdown entry reaches: the selected one, the
// selected ones, the selected idle ones, all; a PC without a connection
// gets nothing, and the status bar says where the command went.
TEST_F(MachineMenus, RestartAndShutdownEntriesReachTheirPcs)
{
    bill(1, 0, 20, 4, 100);  // pc1 is billing
    struct Case {
        const char *what;
        std::vector<int> selected;
        ConsoleAction entry;
        QList<quint16> pc0Codes, pc1Codes;
        QString status;
    };
    using A = ConsoleAction;
    const QList<quint16> none;
    const QList<quint16> restart{ServerCode::Restart}, shutdown{ServerCode::Shutdown};
    const std::vector<Case> cases = {
        {"restart the selected PC", {0}, A::RestartMachine, restart, none, "重新启动：" + pc0},
        {"restart, title-bar menu", {1}, A::ClientRestart, none, restart, "重启动：" + pc1},
        {"shut down, title-bar menu", {0}, A::ClientShutdown, shutdown, none, "关机：" + pc0},
        {"shut down the selected PCs", {2, 0, 1}, A::ShutdownSelected, shutdown, shutdown,
         "关闭选择的客户机：" + pc0 + " " + pc1},
        {"shut down the selected idle PCs", {0, 1}, A::ShutdownIdle, shutdown, none, "关闭未计时的客户机：" + pc0},
        {"shut down all PCs", {2}, A::ShutdownAll, shutdown, shutdown, "全部关闭客户机：" + pc0 + " " + pc1},
        {"restart a PC without a connection", {2}, A::RestartMachine, none, none, "重新启动：没有已连接的电脑收到"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // As selectRows: the first row is the current one ("the PC").
        MachineListView *view = window->listView();
        view->clearSelection();
        for (size_t k = 0; k < c.selected.size(); ++k) {
            const QModelIndex i = view->model()->index(view->viewRow(c.selected[k]), 0);
            if (k == 0)
                view->selectionModel()->setCurrentIndex(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
            else
                view->selectionModel()->select(i, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        const size_t from0 = pcs[0].received.size(), from1 = pcs[1].received.size();
        window->action(c.entry)->trigger();
        EXPECT_EQ(codesSince(0, from0), c.pc0Codes);
        EXPECT_EQ(codesSince(1, from1), c.pc1Codes);
        EXPECT_EQ(statusText(), c.status);
    }
    EXPECT_TRUE(prompter.messages.isEmpty()) << prompter.messages.join('|').toStdString();
}

TEST_F(MachineMenus, WithoutASelectionTheListEntriesDoNothingAndTheTitleBarAsksForAPc)
{
    window->listView()->clearSelection();
    window->listView()->setCurrentIndex(QModelIndex());
    const size_t from0 = pcs[0].received.size();
    for (ConsoleAction a : {ConsoleAction::RestartMachine, ConsoleAction::ShutdownSelected, ConsoleAction::ForcedRestart,
                            ConsoleAction::Processes})
        window->action(a)->trigger();
    EXPECT_TRUE(prompter.messages.isEmpty());
    window->action(ConsoleAction::ClientRestart)->trigger();
    EXPECT_EQ(prompter.messages, QStringList{"请先选择一台电脑！"});
    EXPECT_TRUE(codesSince(0, from0).isEmpty());
    EXPECT_TRUE(dialogTitles.isEmpty());
}

// The checkable entry switches the mode: every session's option bit, code
// 147 with 150 then 0 to the connected PCs; the check mark follows the mode
// also when a command line switched it.
TEST_F(MachineMenus, UnlockAllIsACheckableEntryThatFollowsTheMode)
{
    QAction *unlock = window->action(ConsoleAction::UnlockAll);
    const size_t from = pcs[0].received.size();
    unlock->trigger();
    EXPECT_TRUE(unlock->isChecked());
    EXPECT_TRUE(control().unlockAllMode());
    for (int row = 0; row < list->count(); ++row)
        EXPECT_TRUE(list->session(row)->clientOptions() & MachineControl::kUnlockBit) << row;
    ASSERT_NE(pcs[0].waitFor(ServerCode::UnlockAll, from, 3000), nullptr);
    EXPECT_EQ(pcs[0].find(ServerCode::UnlockAll, from)->catype, 150);

    const size_t again = pcs[1].received.size();
    unlock->trigger();
    EXPECT_FALSE(unlock->isChecked());
    for (int row = 0; row < list->count(); ++row)
        EXPECT_FALSE(list->session(row)->clientOptions() & MachineControl::kUnlockBit) << row;
    ASSERT_NE(pcs[1].waitFor(ServerCode::UnlockAll, again, 3000), nullptr);
    EXPECT_EQ(pcs[1].find(ServerCode::UnlockAll, again)->catype, 0);

    // The same mode from the quick command box.
    window->commandPanel()->activate();
    window->commandPanel()->box()->setEditText(QStringLiteral("unlock-all"));
    window->commandPanel()->runCommand();
    EXPECT_EQ(window->commandPanel()->lastResult().reply, QStringLiteral("OK unlock-all: on"));
    EXPECT_TRUE(unlock->isChecked());
}

// "暴力重启": code 14 on the connection, then the marker on the PC's own
// address and the forced-restart port.
TEST_F(MachineMenus, ForcedRestartSignalsThePcOnItsOwnAddress)
{
    const quint16 signalPort = Settings().port("forcedrestart");
    QTcpServer pcSignal;
    ASSERT_TRUE(pcSignal.listen(QHostAddress(QStringLiteral("127.0.0.2")), signalPort));
    QByteArray marker;
    QObject::connect(&pcSignal, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = pcSignal.nextPendingConnection();
        QObject::connect(s, &QTcpSocket::readyRead, [&marker, s] { marker += s->readAll(); });
    });
    selectRows({0});
    const size_t from = pcs[0].received.size();
    window->action(ConsoleAction::ForcedRestart)->trigger();
    EXPECT_NE(pcs[0].waitFor(ServerCode::ForcedRestart, from, 3000), nullptr);
    ASSERT_TRUE(waitUntil([&] { return marker.size() >= 13; }, 5000));
    EXPECT_EQ(marker, Settings().restartMarker() + QByteArray(1, '\0'));
}

// "远程开机" sends the packet for the adapter address the PC's hello gave,
// to the wake-up target of the settings; a malformed address is refused
// with its message.
TEST_F(MachineMenus, WakeUpSendsThePacketForThePcsAdapter)
{
    const quint16 wakePort = freeTcpPort();
    Settings().setInteger("ports", "wake", wakePort);
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, wakePort));

    selectRows({0});
    window->action(ConsoleAction::WakeMachine)->trigger();
    ASSERT_TRUE(waitUntil([&] { return receiver.hasPendingDatagrams(); }, 3000));
    QByteArray packet(int(receiver.pendingDatagramSize()), '\0');
    receiver.readDatagram(packet.data(), packet.size());
    ASSERT_EQ(packet.size(), 102);
    EXPECT_EQ(packet.left(6), QByteArray(6, '\xFF'));
    EXPECT_EQ(packet.mid(6, 6), QByteArray::fromHex("001122334455"));
    EXPECT_EQ(packet.mid(96, 6), QByteArray::fromHex("001122334455"));
    EXPECT_EQ(statusText(), "远程开机：" + pc0);

    list->session(2)->noteHello(QStringLiteral("00:11:22:33:44:55"), {});
    selectRows({2});
    window->action(ConsoleAction::ClientWake)->trigger();
    EXPECT_EQ(prompter.messages, QStringList{"\r\n网卡地址错误.不能打开该电脑。"});
    settle(100);
    EXPECT_FALSE(receiver.hasPendingDatagrams());
}

// "虚似计算机" adds the next free numbers; "删除电脑" removes only a PC that
// is neither connected nor billing, stored row first.
TEST_F(MachineMenus, PlaceholderAndDeleteEntriesChangeTheList)
{
    const int before = list->count();
    prompter.valueAnswer = QString::number(before + 2);
    window->action(ConsoleAction::Placeholders)->trigger();
    ASSERT_EQ(list->count(), before + 2);
    EXPECT_EQ(window->listView()->model()->rowCount(), before + 2);
    const QString added = list->session(before + 1)->mi;
    EXPECT_EQ(added, QStringLiteral("A-%1").arg(before + 2, 3, 10, QLatin1Char('0')));
    EXPECT_EQ(count("select count(*) from TLlve where mi=?", {added}), 1);
    EXPECT_TRUE(window->messagePage()->toPlainText().contains(added));

    selectRows({before + 1});
    window->action(ConsoleAction::DeleteMachine)->trigger();
    EXPECT_EQ(list->findRow(added), -1);
    EXPECT_EQ(window->listView()->model()->rowCount(), before + 1);
    EXPECT_EQ(count("select count(*) from TLlve where mi=?", {added}), 0);

    // A connected PC stays.
    selectRows({0});
    window->action(ConsoleAction::ClientDelete)->trigger();
    EXPECT_NE(list->findRow(pc0), -1);
    EXPECT_EQ(count("select count(*) from TLlve where mi=?", {pc0}), 1);

    prompter.valueAnswer = QStringLiteral("zehn");
    window->action(ConsoleAction::Placeholders)->trigger();
    EXPECT_EQ(prompter.messages.last(), QStringLiteral("虚拟失败！"));
}

// "升级客户端文件" needs its right; with it the list names every PC and the
// connected idle PCs are offered the files by the billing sweep.
TEST_F(MachineMenus, UpgradeEntryNeedsItsRightAndTheSweepOffersTheFiles)
{
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("updata")));
    QFile file(dir.path() + QStringLiteral("/updata/client.dll"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("new client");
    file.close();
    const QString listFile = dir.path() + QStringLiteral("/updata/udatanew.txt");

    session().set(QStringLiteral("Cashier"), Rights::Full & ~Rights::UpgradeClient);
    window->action(ConsoleAction::UpgradeClient)->trigger();
    EXPECT_FALSE(QFile::exists(listFile));
    EXPECT_EQ(prompter.messages.size(), 1);

    session().set(QStringLiteral("Admin"), Rights::Full);
    window->action(ConsoleAction::ClientUpgrade)->trigger();
    ASSERT_TRUE(QFile::exists(listFile));
    EXPECT_TRUE(control().upgradePending());
    bill(1, 0, 20, 4, 100);
    const size_t from0 = pcs[0].received.size(), from1 = pcs[1].received.size();
    sweep->runSweep();
    const ServerRecord *offer = pcs[0].waitFor(ServerCode::Upgrade, from0, 3000);
    ASSERT_NE(offer, nullptr);
    EXPECT_EQ(offer->text, QStringLiteral("-"));
    EXPECT_FALSE(codesSince(1, from1).contains(ServerCode::Upgrade)) << "a billing PC is not disturbed";
}

// "发送消息" opens the dialog with the selected PC checked; what it sends
// arrives as code 299.
TEST_F(MachineMenus, MessageEntryOpensTheDialogForTheSelectedPc)
{
    selectRows({1});
    QStringList checked;
    answer = [&](QDialog &d) {
        auto &dialog = dynamic_cast<MessageDialog &>(d);
        checked = dialog.checkedMachines();
        dialog.input()->setPlainText(QStringLiteral("请到前台"));
        dialog.send();
        return true;
    };
    const size_t from = pcs[1].received.size();
    window->action(ConsoleAction::SendMessage)->trigger();
    EXPECT_EQ(dialogTitles, QStringList{"发送消息："});
    EXPECT_EQ(checked, QStringList{pc1});
    const ServerRecord *message = pcs[1].waitFor(ServerCode::Message, from, 3000);
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->text, QStringLiteral("请到前台"));
}

// "查看桌面" and "远程控制" open the screen window on the selected PC;
// "取图" asks the PC to start its screen service.
TEST_F(MachineMenus, ScreenEntriesOpenTheWindowOnTheSelectedPc)
{
    selectRows({1});
    QString machine;
    bool controlChecked = true;
    size_t from = pcs[1].received.size();
    answer = [&](QDialog &d) {
        auto &w = dynamic_cast<RemoteScreenWindow &>(d);
        machine = w.machineBox()->currentText();
        controlChecked = w.controlBox()->isChecked();
        w.grab();
        return false;
    };
    window->action(ConsoleAction::ViewDesktop)->trigger();
    EXPECT_EQ(machine, pc1);
    EXPECT_FALSE(controlChecked);
    const ServerRecord *start = pcs[1].waitFor(ServerCode::ScreenCapture, from, 3000);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text, QStringLiteral("1"));

    answer = [&](QDialog &d) {
        auto &w = dynamic_cast<RemoteScreenWindow &>(d);
        machine = w.machineBox()->currentText();
        controlChecked = w.controlBox()->isChecked();
        return false;
    };
    window->action(ConsoleAction::ClientRemoteControl)->trigger();
    EXPECT_EQ(machine, pc1);
    EXPECT_TRUE(controlChecked) << "远程控制 opens with 屏幕控制 on";
    EXPECT_EQ(dialogTitles.size(), 2);
}

// "进程管理" opens the process manager for the selected PC: its requests go
// to that PC, and the single lines the PC sends as client records show.
TEST_F(MachineMenus, ProcessEntryOpensTheManagerForTheSelectedPc)
{
    selectRows({0});
    const size_t from = pcs[0].received.size();
    std::vector<ProcessEntry> rows;
    bool listening = false;
    answer = [&](QDialog &d) {
        auto &w = dynamic_cast<ProcessManagerWindow &>(d);
        w.show();  // as exec() would: the list port opens when the window shows
        listening = w.serverListening();
        w.refresh();
        pcs[0].send(pcs[0].record(ClientCode::ProcessLine, QStringLiteral("C:/games/game.exe"), 4242));
        // Another PC's line is not this window's.
        pcs[1].send(pcs[1].record(ClientCode::ProcessLine, QStringLiteral("C:/other.exe"), 77));
        waitUntil([&] { return !w.rows().empty(); }, 3000);
        settle(200);
        rows = w.rows();
        w.hide();
        return false;
    };
    window->action(ConsoleAction::Processes)->trigger();
    EXPECT_TRUE(listening);
    EXPECT_NE(pcs[0].waitFor(ServerCode::ResendProcessList, from, 3000), nullptr);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, QStringLiteral("4242"));
    EXPECT_EQ(rows[0].path, QStringLiteral("C:/games/game.exe"));
}

// A machine command typed into the quick command box runs as on the menus;
// the box is emptied when it went through and keeps a refused line.
TEST_F(MachineMenus, MachineCommandsInTheQuickCommandBox)
{
    QuickCommandPanel *panel = window->commandPanel();
    panel->activate();
    const size_t from = pcs[0].received.size();
    panel->box()->setEditText(QStringLiteral("restart ") + pc0);
    panel->runCommand();
    EXPECT_EQ(panel->lastResult().outcome, QuickCommandOutcome::MachineCommand);
    EXPECT_EQ(panel->lastResult().reply, QStringLiteral("OK restart: ") + pc0);
    EXPECT_EQ(panel->box()->currentText(), QString());
    EXPECT_EQ(statusText(), QStringLiteral("OK restart: ") + pc0);
    EXPECT_EQ(codesSince(0, from), QList<quint16>{ServerCode::Restart});

    panel->box()->setEditText(QStringLiteral("shutdown"));
    panel->runCommand();
    EXPECT_EQ(panel->lastResult().reply, QStringLiteral("ERROR shutdown needs machine names"));
    EXPECT_EQ(panel->box()->currentText(), QStringLiteral("shutdown"));

    // The card commands are still the box's own.
    panel->box()->setEditText(pc0 + QStringLiteral(" /r"));
    panel->runCommand();
    EXPECT_EQ(panel->lastResult().outcome, QuickCommandOutcome::Restart);
}
