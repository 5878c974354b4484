#pragma once
#include "gui/consoleactions.h"
#include "gui/consoleprompter.h"
#include "gui/dialogoperations.h"
#include "gui/machinelistview.h"

#include <QDateTime>
#include <QHash>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <vector>
#include <memory>

class ConsoleKeyFilter;
class GoodsSidePanel;
class MachineControl;
class LockScreen;
class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QSplitter;
class QTabWidget;
class QToolButton;
class QuickCommandPanel;
class Service;
class UnusedCardsPage;

// The console window (TmainForm), a front end of the service: caption-less,
// dragged by any free area; the header with the tool buttons and menus;
// left panel with the pages "消息", "属性", "日志", "便笺", "未用临时卡"; the
// machine list; the quick command panel at the bottom; the status bar with
// the clock and the head counts. Every button and menu entry runs its
// handler through the cashier operations of the service.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(Service &service, const QString &version = QString(), QWidget *parent = nullptr);
    ~MainWindow() override;

    // The window caption and header label from NetbarName, the version and
    // the operator.
    void SetTitle();
    // Reads the console's settings (font size, colours, layout) and sets the title.
    void LoadSettings();
    // Writes LeftPanel and the column widths L0..L17 of the machine list.
    void SaveLayout();
    // Inserts an entry at the top of the message page and saves "mo3.txt".
    void AddToMessageLog(const QString &title, const QString &detail, const QString &text);
    // The operation log: operation name, detail, machine name.
    void AddOperationLog(const QString &operation, const QString &detail, const QString &mi);
    // The close-instance message: close without the exit question.
    void closeWithoutAsking();
    // A refused second copy: the console (or its lock) comes to the front,
    // restored when minimised, with the keyboard on the machine list.
    void bringToFront();

    // The rights test of every guarded console action.
    bool CheckRight(int right);
    // CheckRight, then the elevation dialog when it fails.
    bool CheckRightElevated(int right);

    // Selection handling of the machine list (a click on a row).
    void onMachineSelected(int sourceRow);
    // The hand-over from the console ("交班").
    bool runHandover();
    // Refreshes the status bar and the information label (the one-second tick).
    void refreshStatus();

    // --- the buttons and menu entries
    // Runs an action as its button or entry would; false when this console
    // has no such entry.
    bool trigger(ConsoleAction action);
    // Whether the console shows the action (a function not built yet has
    // no entry).
    bool hasAction(ConsoleAction action) const;
    QAction *action(ConsoleAction action) const;
    QToolButton *button(ConsoleAction action) const;
    bool actionEnabled(ConsoleAction action) const;

    // Accessors for tests and screenshots.
    MachineListView *listView() const { return m_list; }
    QLabel *detailsLabel() const { return m_details; }
    QLabel *headerLabel() const { return m_header; }
    QLabel *infoLabel() const { return m_info; }
    // "加钱情况：" of the billing row whose name was clicked (page "消息").
    QLabel *topUpLabel() const { return m_topUps; }
    QPlainTextEdit *messagePage() const { return m_messages; }
    QPlainTextEdit *logPage() const { return m_log; }
    QPlainTextEdit *notesPage() const { return m_notes; }
    QTabWidget *leftTabs() const { return m_leftTabs; }
    QLabel *statusPanel(int i) const { return m_status.value(i); }
    QMenu *machineMenu() const { return m_machineMenu; }
    QuickCommandPanel *commandPanel() const { return m_commandPanel; }
    UnusedCardsPage *unusedCardsPage() const { return m_unusedCards; }
    GoodsSidePanel *goodsPanel() const { return m_goodsPanel; }
    ConsoleKeyFilter *keyFilter() const { return m_keyFilter; }
    // The screen lock while it covers the screen.
    LockScreen *lockScreen() const;
    // The dialogs of the cashier operations (tests replace its runner).
    DialogOperations &dialogs() { return *m_dialogs; }
    ConsolePrompter &prompter() { return m_prompter; }
    // Answers the window's questions instead of message boxes (tests).
    void setPrompter(Prompter *p) { m_activePrompter = p; }
    Prompter &activePrompter() { return m_activePrompter ? *m_activePrompter : m_prompter; }
    bool listBuilt() const { return m_listBuilt; }

    // Notes page ("便笺"): saved to "memon.txt" in UTF-16.
    void saveNotes();
    void saveMessages();

Q_SIGNALS:
    // The first show: billing may start.
    void firstShown();
    // One second after the first show: the network may open.
    void deferredStart();

protected:
    void showEvent(QShowEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    struct ActionEntry;
    static const std::vector<ActionEntry> &entries();
    static const ActionEntry *entryFor(ConsoleAction action);

    QWidget *buildHeader();
    QWidget *buildLeftPanel();
    QWidget *buildListArea();
    void buildActions(QWidget *bar, QMenuBar *menuBar);
    void buildStatusBar();
    void buildCommandLine();
    void connectService();
    void setSelectionActions(int icon, int jifeitype);
    QString selectedMachine() const;
    QString machineAt(int sourceRow) const;
    void runOnSelected(ConsoleAction action, const std::function<bool(const QString &)> &op);
    void onDoubleClick(int sourceRow);
    void onDrop(int fromRow, int toRow);
    void selectMachine(const QString &mi);
    void loadMessages();

    // The handlers of the actions.
    void openMachines();
    void checkout();
    void addMoney();
    void changeMachine();
    void switchToPackage();
    void issueTemporaryCard();
    void activateMember();
    void openMember();
    void handover();
    void openSettings();
    void openColors();
    void openOperatorAccounts();
    void openOwnPassword();
    void openRates();
    void openDataCheck();
    void openDataServer();
    void openUsageRecords();
    void openShiftRecords();
    void openHandoverRecords();
    void openOwnerReview();
    void openBackup();
    void convertOldMembers();
    void importMembers();
    void uninstallClient();
    void showProperties();
    void quit();
    // Goods: "商品进货管理", "商品出售管理", "出售商品", "该机要买商品".
    void openGoodsStock();
    void openGoodsReport();
    void sellAtCounter();
    void sellToMachine();
    void sellGoodsTo(const QString &mi);
    // Commands to the PCs: the machine menu's entries, the menu "客户端".
    void onSelectedPc(bool tellWhenNone, const std::function<void(const QString &)> &command);
    QStringList selectedMachines() const;
    void reportSent(ConsoleAction action, const QStringList &machines);
    void commandToPc(ConsoleAction action, bool tellWhenNone, bool (MachineControl::*command)(const QString &));
    void wakePc(ConsoleAction action, bool tellWhenNone);
    void deletePc(ConsoleAction action, bool tellWhenNone);
    void sendMessage();
    void sendMessageToSelected();
    void restartMachine();
    void shutdownSelected();
    void shutdownIdle();
    void shutdownAll();
    void forcedRestart();
    void wakeMachine();
    void deleteMachine();
    void upgradeClient();
    void openRemoteScreen();
    void openRemoteControl();
    void showRemoteScreen(bool control);
    void openProcessManager();
    void clientProcesses();
    void showProcessManager(const QString &mi);
    void clientRestart();
    void clientShutdown();
    void clientForcedRestart();
    void clientWake();
    void clientDelete();
    void toggleUnlockAll();
    void createPlaceholders();
    // Members and printed cards: "添加会员", "会员管理", "锁定屏幕",
    // "打印上机卡", and the "加入会员:" dialog for a card reader's new card.
    void addMember();
    void openMembers();
    void lockConsole();
    void openCardPrinting();
    void createMemberFromReader(const QString &name, const QString &card, Prompter &prompter);

    Service &m_service;
    QString m_version;
    ConsolePrompter m_prompter;
    Prompter *m_activePrompter = nullptr;
    // Routes the questions of the parts built once (the unused-cards page)
    // to whoever answers now.
    ForwardingPrompter m_forwardPrompter;
    std::unique_ptr<DialogOperations> m_dialogs;

    QLabel *m_header = nullptr;
    QTabWidget *m_leftTabs = nullptr;
    QTabWidget *m_listTabs = nullptr;
    QSplitter *m_splitter = nullptr;
    MachineListView *m_list = nullptr;
    MachineTableModel *m_model = nullptr;
    QLabel *m_info = nullptr;
    QLabel *m_topUps = nullptr;
    QLabel *m_propertyIcon = nullptr;
    QLabel *m_propertyName = nullptr;
    QLabel *m_details = nullptr;
    QPlainTextEdit *m_messages = nullptr;
    QPlainTextEdit *m_log = nullptr;
    QPlainTextEdit *m_notes = nullptr;
    UnusedCardsPage *m_unusedCards = nullptr;
    GoodsSidePanel *m_goodsPanel = nullptr;
    QuickCommandPanel *m_commandPanel = nullptr;
    ConsoleKeyFilter *m_keyFilter = nullptr;
    QPointer<QWidget> m_lockScreen;  // a LockScreen
    QMenu *m_machineMenu = nullptr;
    std::map<ConsoleAction, QAction *> m_actions;
    std::map<ConsoleAction, QToolButton *> m_buttons;
    QHash<int, QLabel *> m_status;
    QTimer m_deferredTimer;
    QDateTime m_startTime;
    bool m_firstShowDone = false;
    bool m_listBuilt = false;
    bool m_closeWithoutAsking = false;
    QPoint m_dragOffset;
    bool m_dragging = false;
};
