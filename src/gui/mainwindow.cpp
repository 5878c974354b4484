/*
 * Runs the cashier's main window: it builds the header with its buttons and menus, the tabbed left
 * panel, the machine list, the command box and the status bar, and wires them to the Service it is
 * given. User actions come from one table that ties an action to a place and a handler; buttons,
 * menu entries and trigger() reach the handlers through it. Most handlers test a right or the
 * selection, then pass the work to DialogOperations, MachineControl or a modal dialog. Reports
 * travel back as signals from the service, its sweep and the client server into the message, log
 * and status widgets. Construction order matters, because loading settings and messages and
 * connecting the service write straight into widgets that must already exist.
 */
#include "gui/mainwindow.h"

#include "gui/goodspanel.h"
#include "gui/goodswindow.h"
#include "gui/backupdialog.h"
#include "gui/datacheckdialog.h"
#include "gui/dataserverdialog.h"
#include "gui/machinedetails.h"
#include "gui/cardprinting.h"
#include "gui/memberwindows.h"
#include "gui/memberimportdialogs.h"
#include "gui/ownerreview.h"
#include "gui/machineicons.h"
#include "gui/messagedialog.h"
#include "gui/processmanager.h"
#include "gui/remotescreenwindow.h"
#include "gui/quickcommandpanel.h"
#include "gui/recordviewer.h"
#include "gui/saledialog.h"
#include "gui/salesreport.h"
#include "gui/settingsdialog.h"
#include "gui/shiftdialogs.h"
#include "gui/unusedcardspage.h"
#include "service/frontend.h"
#include "service/service.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QStringDecoder>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// Saved as Ansi text with CRLF line ends, while the notes file below is UTF-16; readTextFile copes
// with both.
const QString kMessageFile = QStringLiteral("mo3.txt");
const QString kNotesFile = QStringLiteral("memon.txt");
constexpr int kMessageLimit = 503;
constexpr int kMessageKeep = 500;

// The message page keeps its newest entries on top and at most 503 lines:
// when an insert makes it longer, it is cut back to 500.
QString trimMessageLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    // An entry from AddToMessageLog with one-line texts is three lines, so a page of 500 grows to
    // 503 and is left alone; the next entry makes 506 and cuts it to 500. The gap saves a cut on
    // each insert.
    if (lines.size() > kMessageLimit)
        lines = lines.mid(0, kMessageKeep);
    return lines.join(QLatin1Char('\n'));
}

QString readTextFile(const QString &path)
{
    QFile f(path);
    // A file that is missing or can't be opened reads as empty text, so the caller's page simply
    // starts blank.
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = f.readAll();
    // A byte order mark for UTF-16, little or big endian, or for UTF-8 decides the encoding. The
    // first of them is what saveNotes writes.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF") || data.startsWith("\xEF\xBB\xBF")) {
        auto enc = QStringConverter::encodingForData(data);
        // UTF-8 is the fallback should Qt not name an encoding. The decoder drops the mark itself
        // by default, so it doesn't end up in the text.
        QStringDecoder dec(enc.value_or(QStringConverter::Utf8));
        return dec(data);
    }
    // Without a mark the bytes are taken as Ansi text, which is how saveMessages writes the
    // message page.
    return Ansi::toUnicode(data);
}

} // namespace

// ---------------------------------------------------------------- actions

// Where an action sits and what runs it. An action without a handler is a
// function not built yet: it gets no entry.
enum class ActionPlace { Bar, SystemMenu, RecordsMenu, GoodsMenu, MembersMenu, MachineMenu, ShutdownMenu, ClientMenu };

// One row of the action table. Rows are written as plain aggregates, so a row that leaves out the
// last value gets no separator.
struct MainWindow::ActionEntry {
    ConsoleAction action;
    ActionPlace place;
    // A null pointer is allowed: buildActions then skips the row, hasAction says no and trigger
    // refuses.
    void (MainWindow::*run)();
    // Read for menu rows alone; buildActions has finished with a bar row before it looks at this.
    bool separatorBefore = false;
};

// The table is built on the first call and stays unchanged, so the pointers entryFor returns
// remain valid. Row order is layout: it sets the order inside a bar or menu, and the first row of
// a place decides where its menu appears. The "关机" submenu, for instance, sits between restart and
// forced restart because its rows do. A button and a menu entry for the same job share a handler
// but need separate ConsoleAction values, since lookups go by action.
const std::vector<MainWindow::ActionEntry> &MainWindow::entries()
{
    using A = ConsoleAction;
    using P = ActionPlace;
    // In the order the entries appear.
    static const std::vector<ActionEntry> table = {
        {A::OpenButton, P::Bar, &MainWindow::openMachines},
        {A::CheckoutButton, P::Bar, &MainWindow::checkout},
        {A::ChangeMachineButton, P::Bar, &MainWindow::changeMachine},
        {A::AddMoneyButton, P::Bar, &MainWindow::addMoney},
        {A::MembersButton, P::Bar, &MainWindow::openMembers},
        {A::UsageRecordsButton, P::Bar, &MainWindow::openUsageRecords},
        {A::ShiftRecordsButton, P::Bar, &MainWindow::openShiftRecords},
        {A::HandoverButton, P::Bar, &MainWindow::handover},
        {A::SettingsButton, P::Bar, &MainWindow::openSettings},
        {A::TemporaryCardButton, P::Bar, &MainWindow::issueTemporaryCard},
        {A::ActivateMemberButton, P::Bar, &MainWindow::activateMember},
        {A::CounterSaleButton, P::Bar, &MainWindow::sellAtCounter},

        {A::Settings, P::SystemMenu, &MainWindow::openSettings},
        {A::ListColors, P::SystemMenu, &MainWindow::openColors},
        {A::OperatorAccounts, P::SystemMenu, &MainWindow::openOperatorAccounts},
        {A::OwnPassword, P::SystemMenu, &MainWindow::openOwnPassword},
        {A::Rates, P::SystemMenu, &MainWindow::openRates},
        {A::Backup, P::SystemMenu, &MainWindow::openBackup},
        {A::OldMembers, P::SystemMenu, &MainWindow::convertOldMembers},
        {A::MemberImport, P::SystemMenu, &MainWindow::importMembers},
        {A::DataCheck, P::SystemMenu, &MainWindow::openDataCheck},
        {A::DataServer, P::SystemMenu, &MainWindow::openDataServer},
        {A::Quit, P::SystemMenu, &MainWindow::quit, true},

        {A::ShiftRecords, P::RecordsMenu, &MainWindow::openShiftRecords},
        {A::HandoverRecords, P::RecordsMenu, &MainWindow::openHandoverRecords},
        {A::UsageRecords, P::RecordsMenu, &MainWindow::openUsageRecords},
        {A::OwnerReview, P::RecordsMenu, &MainWindow::openOwnerReview, true},

        {A::GoodsStock, P::GoodsMenu, &MainWindow::openGoodsStock},
        {A::GoodsSales, P::GoodsMenu, &MainWindow::openGoodsReport},
        {A::CounterSale, P::GoodsMenu, &MainWindow::sellAtCounter},

        {A::Members, P::MembersMenu, &MainWindow::openMembers},

        {A::OpenMachine, P::MachineMenu, &MainWindow::openMachines},
        {A::AddMoney, P::MachineMenu, &MainWindow::addMoney},
        {A::Checkout, P::MachineMenu, &MainWindow::checkout},
        {A::ChangeMachine, P::MachineMenu, &MainWindow::changeMachine},
        {A::SwitchToPackage, P::MachineMenu, &MainWindow::switchToPackage},
        {A::SellGoods, P::MachineMenu, &MainWindow::sellToMachine},
        {A::OpenMember, P::MachineMenu, &MainWindow::openMember, true},
        {A::Handover, P::MachineMenu, &MainWindow::handover},
        {A::SendMessage, P::MachineMenu, &MainWindow::sendMessageToSelected},
        {A::RestartMachine, P::MachineMenu, &MainWindow::restartMachine},
        {A::ShutdownSelected, P::ShutdownMenu, &MainWindow::shutdownSelected},
        {A::ShutdownIdle, P::ShutdownMenu, &MainWindow::shutdownIdle},
        {A::ShutdownAll, P::ShutdownMenu, &MainWindow::shutdownAll},
        {A::ForcedRestart, P::MachineMenu, &MainWindow::forcedRestart},
        {A::WakeMachine, P::MachineMenu, &MainWindow::wakeMachine},
        {A::ViewDesktop, P::MachineMenu, &MainWindow::openRemoteScreen, true},
        {A::Processes, P::MachineMenu, &MainWindow::openProcessManager},
        {A::UninstallClient, P::MachineMenu, &MainWindow::uninstallClient, true},
        {A::UpgradeClient, P::MachineMenu, &MainWindow::upgradeClient},
        {A::DeleteMachine, P::MachineMenu, &MainWindow::deleteMachine},
        {A::Properties, P::MachineMenu, &MainWindow::showProperties},

        {A::ClientMessage, P::ClientMenu, &MainWindow::sendMessage},
        {A::ClientRestart, P::ClientMenu, &MainWindow::clientRestart},
        {A::ClientShutdown, P::ClientMenu, &MainWindow::clientShutdown},
        {A::ClientForcedRestart, P::ClientMenu, &MainWindow::clientForcedRestart},
        {A::ClientWake, P::ClientMenu, &MainWindow::clientWake},
        {A::UnlockAll, P::ClientMenu, &MainWindow::toggleUnlockAll, true},
        {A::ClientDelete, P::ClientMenu, &MainWindow::clientDelete, true},
        {A::Placeholders, P::ClientMenu, &MainWindow::createPlaceholders},
        {A::ClientUpgrade, P::ClientMenu, &MainWindow::upgradeClient},
        {A::ClientScreen, P::ClientMenu, &MainWindow::openRemoteScreen, true},
        {A::ClientRemoteControl, P::ClientMenu, &MainWindow::openRemoteControl},
        {A::ClientProcesses, P::ClientMenu, &MainWindow::clientProcesses},
        // Members and printed cards.
        {A::AddMemberButton, P::Bar, &MainWindow::addMember},
        {A::LockScreenButton, P::Bar, &MainWindow::lockConsole},
        {A::PrintCards, P::MembersMenu, &MainWindow::openCardPrinting},
    };
    return table;
}

// Linear search that stops at the first match and gives null when the action has no row. Each
// action should have one row: a second one would be ignored here, yet would replace the first
// widget in the maps buildActions fills.
const MainWindow::ActionEntry *MainWindow::entryFor(ConsoleAction action)
{
    for (const ActionEntry &s : entries())
        if (s.action == action)
            return &s;
    return nullptr;
}

bool MainWindow::hasAction(ConsoleAction action) const
{
    const ActionEntry *s = entryFor(action);
    return s && s->run;
}

// Runs the handler directly, without looking at whether the button or menu entry is enabled. The
// result says that a handler was called, not that its operation went through.
bool MainWindow::trigger(ConsoleAction action)
{
    const ActionEntry *s = entryFor(action);
    if (!s || !s->run)
        return false;
    (this->*(s->run))();
    return true;
}

// Null for an action that sits on the bar or has no entry, so callers test the result. The lookup
// uses find so that asking adds nothing to the map.
QAction *MainWindow::action(ConsoleAction action) const
{
    const auto it = m_actions.find(action);
    return it == m_actions.end() ? nullptr : it->second;
}

// The counterpart of action() for the bar; it is null for menu entries.
QToolButton *MainWindow::button(ConsoleAction action) const
{
    const auto it = m_buttons.find(action);
    return it == m_buttons.end() ? nullptr : it->second;
}

// An action has either a menu entry or a button, never both, because its row names one place. With
// neither it counts as disabled.
bool MainWindow::actionEnabled(ConsoleAction a) const
{
    if (QAction *act = action(a))
        return act->isEnabled();
    if (QToolButton *b = button(a))
        return b->isEnabled();
    return false;
}

// ---------------------------------------------------------------- building

MainWindow::MainWindow(Service &service, const QString &version, QWidget *parent)
    : QMainWindow(parent), m_service(service), m_version(version),
      m_forwardPrompter([this]() -> Prompter & { return activePrompter(); })
{
    setObjectName(QStringLiteral("TmainForm"));
    m_prompter.setOwner(this);
    // Most handlers hand their work to this object, so it has to exist before a button, a shortcut
    // or a service signal can reach them.
    m_dialogs = std::make_unique<DialogOperations>(service.operations(), service.data(), service.cache(),
                                                   service.machines());
    m_dialogs->setParentWidget(this);
    m_dialogs->setAnnouncer(service.billingAnnouncer());
    // m_list is created further down, in buildListArea. The lambda reads it when called, so the
    // selection must not be asked for before the window is built. Column 0 of the machine list
    // holds the machine's name.
    m_dialogs->setSelectionSource([this] {
        QStringList names;
        for (int row : m_list->selectedSourceRows())
            if (row >= 0 && row < m_service.machines().count())
                names << m_service.machines().text(row, 0);
        return names;
    });
    // Operations done through the dialogs end up on the same message page as those the service
    // reports.
    m_dialogs->setOperationLog([this](const QString &op, const QString &detail, const QString &mi) {
        AddOperationLog(op, detail, mi);
    });
    // Caption-less: the window is dragged by any free area.
    setWindowFlag(Qt::FramelessWindowHint);

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(2, 2, 2, 0);
    layout->setSpacing(2);
    layout->addWidget(buildHeader());
    m_splitter = new QSplitter(Qt::Horizontal, central);
    m_splitter->addWidget(buildLeftPanel());
    m_splitter->addWidget(buildListArea());
    // The list pane takes the extra width when the window grows; the left panel keeps its own.
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);
    // Has to follow buildListArea, because the key filter takes m_list as its home widget, and has
    // to come before the next line, which places the panel it creates.
    buildCommandLine();
    layout->addWidget(m_commandPanel);
    buildStatusBar();

    // Screen geometry: the whole available width, the work area's height.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        // Two pixels short of the work area, but at least 480 high: a work area of 1040 gives
        // 1038, one of 400 gives 480.
        setGeometry(work.x(), work.y(), work.width(), std::max(480, work.height() - 2));
    }
    m_leftTabs->setCurrentIndex(0);
    // Needs the geometry set above, since the list pane's width is worked out from width(), and
    // needs the list and its model to receive fonts and colours.
    LoadSettings();
    SetTitle();
    // Must come before connectService. The first new entry writes the whole page back to the file,
    // so an entry arriving on a page not yet loaded would wipe the saved messages.
    loadMessages();
    // Comes last of the building steps because its slots write to the log, the message page and
    // the status labels without testing them for null.
    connectService();

    // Only set up here; the first showEvent starts it, so deferredStart is sent once, about a
    // second after the window appears.
    m_deferredTimer.setInterval(1000);
    m_deferredTimer.setSingleShot(true);
    connect(&m_deferredTimer, &QTimer::timeout, this, [this] {
        // Exceptions must not escape into Qt's event loop, so one thrown by a receiver of
        // deferredStart is logged and the program goes on.
        try {
            Q_EMIT deferredStart();
        } catch (const std::exception &e) {
            WriteErrorLog(QStringLiteral("mainForm.Timer1Timer:") + QString::fromUtf8(e.what()));
        }
    });
    // Fills the clock and the sweep's texts now instead of leaving them blank until the first
    // tick.
    refreshStatus();
}

MainWindow::~MainWindow()
{
    // The key filter watches the whole application; it goes with the window.
    if (m_keyFilter)
        qApp->removeEventFilter(m_keyFilter);
    // Cuts the service's own signals before the window's members are destroyed, as their slots use
    // those members.
    m_service.disconnect(this);
    // The creator installed by connectService holds a pointer to this window, so the service,
    // which lives on, must not keep it.
    m_service.setMemberCreator({});
    // Child widgets are deleted by the base class after this body, so the panel and column widths
    // can still be read here.
    SaveLayout();
}

// What the service and its objects report shows on the window's pages.
void MainWindow::connectService()
{
    BillingSweep &sweep = m_service.sweep();
    // The sweep's tick drives the status bar; the window has no clock timer of its own.
    connect(&sweep, &BillingSweep::secondTicked, this, [this](int) { refreshStatus(); });
    connect(&sweep, &BillingSweep::logLine, this, [this](const QString &line) { m_log->appendPlainText(line); });
    // Sweep messages become full entries on the message page, with the fixed title "提示" and no
    // detail, and are therefore saved to the file as well.
    connect(&sweep, &BillingSweep::messageLine, this, [this](const QString &line) {
        AddToMessageLog(QStringLiteral("提示"), QString(), line);
    });
    connect(&m_service, &Service::operationLogged, this, &MainWindow::AddOperationLog);
    connect(&m_service, &Service::showRequested, this, &MainWindow::bringToFront);
    connect(&m_service, &Service::logLine, this, [this](const QString &line) { m_log->appendPlainText(line); });
    // Panel 4 is shared by the service's status lines, the client server's last event and
    // reportSent; the newest text replaces the previous one.
    connect(&m_service, &Service::statusLine, this, [this](const QString &text) { m_status.value(4)->setText(text); });
    // There may be no client server, in which case the window simply gets no client lines.
    if (ClientServer *server = m_service.clientServer()) {
        connect(server, &ClientServer::logPageLine, this, [this](const QString &line) { m_log->appendPlainText(line); });
        // These lines are added at the bottom as they are, unlike entries from AddToMessageLog,
        // which go on top with a time and are saved at once.
        connect(server, &ClientServer::messagePageLine, this,
                [this](const QString &line) { m_messages->appendPlainText(line); });
        connect(server, &ClientServer::lastEvent, this, [this](const QString &text) { m_status.value(4)->setText(text); });
        // The record names panels from one.
        connect(server, &ClientServer::statusPanel, this, [this](int panel, const QString &text) {
            // Panel 5 in the record is label 4 here. A number outside the bar, such as 0, finds no
            // label and is ignored.
            if (QLabel *l = m_status.value(panel - 1))
                l->setText(text);
        });
    }
    // A card reader's unknown card opens the "加入会员:" dialog here.
    m_service.setMemberCreator([this](const QString &name, const QString &card, Prompter &prompter) {
        createMemberFromReader(name, card, prompter);
    });
    m_service.operatorChanged();
}

QWidget *MainWindow::buildHeader()
{
    // Created without a parent; adding it to the constructor's layout hands it to the central
    // widget, which then owns it.
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setAutoFillBackground(true);
    // The rules match by object name, so they rely on the name "header" set above and reach the
    // labels, buttons and menu bar inside it.
    header->setStyleSheet(QStringLiteral(
        "#header { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2f6db5, stop:1 #1d4f91); }"
        "#header QLabel { color: white; }"
        "#header QToolButton { color: white; background: transparent; border: 1px solid transparent;"
        " padding: 3px 8px; font-weight: bold; }"
        "#header QToolButton:hover:enabled { border: 1px solid #9cc3ef; background: #3d7fc9; }"
        "#header QToolButton:disabled { color: #8fa9c9; }"
        "#header QMenuBar { background: transparent; color: white; }"
        "#header QMenuBar::item:selected { background: #3d7fc9; }"));
    auto *v = new QVBoxLayout(header);
    v->setContentsMargins(6, 2, 6, 4);
    v->setSpacing(2);
    auto *top = new QHBoxLayout;
    m_header = new QLabel;
    m_header->setObjectName(QStringLiteral("headerLabel"));
    QFont f = m_header->font();
    f.setPointSize(f.pointSize() + 3);
    f.setBold(true);
    m_header->setFont(f);
    top->addWidget(m_header, 1);
    auto *minimize = new QToolButton;
    minimize->setText(QStringLiteral("最小化"));
    connect(minimize, &QToolButton::clicked, this, &QWidget::showMinimized);
    auto *quit = new QToolButton;
    quit->setText(QStringLiteral("退出"));
    // Goes through close(), so the question in closeEvent is asked here too.
    connect(quit, &QToolButton::clicked, this, &QWidget::close);
    top->addWidget(minimize);
    top->addWidget(quit);
    v->addLayout(top);
    auto *menuBar = new QMenuBar(header);
    // Keeps the menu inside the header on platforms that would otherwise move it to a menu bar of
    // the system.
    menuBar->setNativeMenuBar(false);
    v->addWidget(menuBar);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("buttons"));
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(4);
    // A pop-up for the machine list, not part of the menu bar. It has to exist before
    // buildActions, which fills it.
    m_machineMenu = new QMenu(this);
    buildActions(bar, menuBar);
    // Added after the buttons, so it takes up the rest of the row and keeps them packed to the
    // left.
    bl->addStretch();
    v->addWidget(bar);
    return header;
}

// The buttons and menus from the action table: each entry runs its handler.
void MainWindow::buildActions(QWidget *bar, QMenuBar *menuBar)
{
    // Seeded with the machine menu, so that menuOf finds it there and doesn't add a menu of that
    // kind to the menu bar.
    std::map<ActionPlace, QMenu *> menus{{ActionPlace::MachineMenu, m_machineMenu}};
    // Finds the menu of a place or creates it at its first row, which is what ties menu order to
    // table order.
    auto menuOf = [&](ActionPlace place) {
        auto it = menus.find(place);
        if (it != menus.end())
            return it->second;
        if (place == ActionPlace::ShutdownMenu) {
            // The machine menu's "关机" entries sit in a submenu of their own.
            QMenu *m = m_machineMenu->addMenu(QStringLiteral("关机"));
            menus[place] = m;
            return m;
        }
        // A menu shows only when it has an entry.
        const QString title = place == ActionPlace::SystemMenu    ? QStringLiteral("系统")
                              : place == ActionPlace::RecordsMenu ? QStringLiteral("记录")
                              : place == ActionPlace::GoodsMenu   ? QStringLiteral("商品")
                              : place == ActionPlace::ClientMenu  ? QStringLiteral("客户端")
                                                                  : QStringLiteral("会员");
        // With the present rows the menus come out as 系统, 记录, 商品, 会员 and 客户端. The title "会员" is
        // the fall-through of the choice above, so a new place needs a branch of its own there.
        QMenu *m = menuBar->addMenu(title);
        menus[place] = m;
        return m;
    };
    for (const ActionEntry &s : entries()) {
        if (!s.run)
            continue;
        const QString caption = ConsoleActionCaption(s.action);
        // Copied so that the lambdas below capture the member pointer itself, not the loop's
        // reference.
        const auto run = s.run;
        if (s.place == ActionPlace::Bar) {
            auto *b = new QToolButton(bar);
            b->setText(caption);
            b->setToolButtonStyle(Qt::ToolButtonTextOnly);
            // The lambda also swallows the checked flag that clicked carries, as handlers take no
            // arguments.
            connect(b, &QToolButton::clicked, this, [this, run] { (this->*run)(); });
            bar->layout()->addWidget(b);
            // Kept by action so that setSelectionActions and the shortcuts below can find the
            // button again.
            m_buttons[s.action] = b;
            continue;
        }
        QMenu *menu = menuOf(s.place);
        // A separator is appended like an entry, so it must be added before the action it is to
        // precede.
        if (s.separatorBefore)
            menu->addSeparator();
        QAction *a = menu->addAction(caption);
        connect(a, &QAction::triggered, this, [this, run] { (this->*run)(); });
        m_actions[s.action] = a;
    }
    // The check mark of "解锁所有电脑" is the mode, whoever switched it.
    if (QAction *unlock = action(ConsoleAction::UnlockAll)) {
        unlock->setCheckable(true);
        unlock->setChecked(m_service.machineControl().unlockAllMode());
        // Setting the mark from code sends toggled but not triggered, so a mode switched elsewhere
        // updates the entry without running toggleUnlockAll again.
        connect(&m_service.machineControl(), &MachineControl::unlockAllChanged, unlock, &QAction::setChecked);
    }
    // The shortcuts belong to the buttons, so a key does nothing while its button is disabled.
    // These rows must stay in the table as bar entries, because the result of button() is used
    // without a null test.
    button(ConsoleAction::OpenButton)->setShortcut(QKeySequence(Qt::Key_F2));
    button(ConsoleAction::CheckoutButton)->setShortcut(QKeySequence(Qt::Key_F3));
    button(ConsoleAction::AddMoneyButton)->setShortcut(QKeySequence(Qt::Key_F8));
}

QWidget *MainWindow::buildLeftPanel()
{
    // Tab order is relied on by number: index 0, the messages, is opened at start and for top-ups,
    // and index 1, the properties, by showProperties. New tabs belong after these two.
    m_leftTabs = new QTabWidget;
    m_leftTabs->setObjectName(QStringLiteral("leftPanel"));
    // Wrapping is off so that a line of text stays one line on screen and the padded titles keep
    // their columns.
    auto memo = [] {
        auto *e = new QPlainTextEdit;
        e->setLineWrapMode(QPlainTextEdit::NoWrap);
        return e;
    };
    // 消息
    auto *messagePage = new QWidget;
    auto *mv = new QVBoxLayout(messagePage);
    m_info = new QLabel;
    m_info->setObjectName(QStringLiteral("infoLabel"));
    m_info->setStyleSheet(QStringLiteral("QLabel { background: #f3f7fc; border: 1px solid #c9d6e8; color: #1d4f91; }"));
    QFont inf = m_info->font();
    inf.setPointSize(inf.pointSize() + 1);
    m_info->setFont(inf);
    mv->addWidget(m_info);
    m_topUps = new QLabel;
    m_topUps->setObjectName(QStringLiteral("topUpsLabel"));
    m_topUps->setWordWrap(true);
    // Stays out of the layout until a click on the name cell of a billing machine fills it.
    m_topUps->hide();
    mv->addWidget(m_topUps);
    m_messages = memo();
    m_messages->setObjectName(QStringLiteral("messagePage"));
    mv->addWidget(m_messages, 1);
    auto *mb = new QHBoxLayout;
    auto *saveMsg = new QPushButton(QStringLiteral("保存"));
    auto *clearMsg = new QPushButton(QStringLiteral("清除"));
    connect(saveMsg, &QPushButton::clicked, this, &MainWindow::saveMessages);
    // Empties the page alone; the file keeps its old text until the save button or the next entry
    // writes the page again.
    connect(clearMsg, &QPushButton::clicked, m_messages, &QPlainTextEdit::clear);
    mb->addWidget(saveMsg);
    mb->addWidget(clearMsg);
    mv->addLayout(mb);
    m_leftTabs->addTab(messagePage, QStringLiteral("消息"));
    // 属性
    auto *propertyPage = new QWidget;
    auto *pv = new QVBoxLayout(propertyPage);
    auto *ph = new QHBoxLayout;
    m_propertyIcon = new QLabel;
    m_propertyName = new QLabel;
    QFont nf = m_propertyName->font();
    nf.setPointSize(nf.pointSize() + 10);
    nf.setBold(true);
    m_propertyName->setFont(nf);
    m_propertyName->setStyleSheet(QStringLiteral("color: blue;"));
    ph->addWidget(m_propertyIcon);
    ph->addWidget(m_propertyName, 1);
    pv->addLayout(ph);
    m_details = new QLabel;
    m_details->setObjectName(QStringLiteral("detailsLabel"));
    m_details->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_details->setWordWrap(true);
    pv->addWidget(m_details, 1);
    m_leftTabs->addTab(propertyPage, QStringLiteral("属性"));
    // 日志
    auto *logPage = new QWidget;
    auto *lv = new QVBoxLayout(logPage);
    // Held in memory for the current run: the window neither loads this page from a file nor saves
    // it to one.
    m_log = memo();
    lv->addWidget(m_log, 1);
    auto *clearLog = new QPushButton(QStringLiteral("清除"));
    connect(clearLog, &QPushButton::clicked, m_log, &QPlainTextEdit::clear);
    lv->addWidget(clearLog);
    m_leftTabs->addTab(logPage, QStringLiteral("日志"));
    // 便笺
    auto *notesPage = new QWidget;
    auto *nv = new QVBoxLayout(notesPage);
    m_notes = memo();
    // Read once while the panel is built. Later edits reach the file through the save button, not
    // when the window closes.
    m_notes->setPlainText(readTextFile(ProgramFolder::resolve(kNotesFile)));
    nv->addWidget(m_notes, 1);
    auto *nb = new QHBoxLayout;
    auto *saveNotesButton = new QPushButton(QStringLiteral("保存"));
    auto *clearNotes = new QPushButton(QStringLiteral("清除"));
    auto *stamp = new QPushButton(QStringLiteral("插入时间"));
    connect(saveNotesButton, &QPushButton::clicked, this, &MainWindow::saveNotes);
    connect(clearNotes, &QPushButton::clicked, m_notes, &QPlainTextEdit::clear);
    connect(stamp, &QPushButton::clicked, this, [this] {
        // Goes on a line of its own at the end of the notes, wherever the cursor is.
        m_notes->appendPlainText(QStringLiteral("[") + DateTimeText(m_service.clock().now()) + QStringLiteral("]"));
    });
    nb->addWidget(saveNotesButton);
    nb->addWidget(clearNotes);
    nb->addWidget(stamp);
    nv->addLayout(nb);
    m_leftTabs->addTab(notesPage, QStringLiteral("便笺"));
    // 未用临时卡
    m_unusedCards = new UnusedCardsPage(m_service.operations(), m_forwardPrompter);
    m_leftTabs->addTab(m_unusedCards, QStringLiteral("未用临时卡"));
    // 商品: the selected machine's order, and a sale to it.
    m_goodsPanel = new GoodsSidePanel(m_service.goodsSales());
    // The panel names the machine itself and then follows the same path as the machine menu's
    // sale, ending in a refresh of the panel.
    connect(m_goodsPanel, &GoodsSidePanel::sellRequested, this, &MainWindow::sellGoodsTo);
    m_leftTabs->addTab(m_goodsPanel, QStringLiteral("商品"));
    return m_leftTabs;
}

QWidget *MainWindow::buildListArea()
{
    // The machine list is the page the user works with: the two tables beside it are created
    // empty, and the tab bar that would lead to them is hidden.
    m_listTabs = new QTabWidget;
    m_list = new MachineListView;
    m_model = new MachineTableModel(m_service.machines(), this);
    m_list->setMachineModel(m_model);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listTabs->addTab(m_list, QStringLiteral("全部电脑"));
    m_listTabs->addTab(new QTableWidget(0, 1), QStringLiteral("普通上机"));
    m_listTabs->addTab(new QTableWidget(0, 1), QStringLiteral("会员上机"));
    m_listTabs->tabBar()->hide();
    m_listTabs->setCurrentIndex(0);
    // Tells the list whether a billing sweep is under way, so that rows need not be re-sorted in
    // the middle of one.
    m_list->setSortBlocker([this] { return m_service.sweep().sweepRunning(); });

    // The view's rows are those of the sorting proxy, while the handlers expect rows of the
    // MachineList. If the machine in source row 7 is sorted to the top, the view says 0 and the
    // mapping gives back 7; without it the handler would act on another machine.
    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &i) {
        onMachineSelected(m_list->proxy()->mapToSource(i).row());
    });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
        onDoubleClick(m_list->proxy()->mapToSource(i).row());
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // Right-clicking empty space finds no row; the menu still opens then, and works on
        // whatever selection there is.
        const QModelIndex i = m_list->indexAt(pos);
        if (i.isValid())
            onMachineSelected(m_list->proxy()->mapToSource(i).row());
        // Shown with popup(), which returns at once, so events go on being handled while the menu
        // is open.
        m_machineMenu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    connect(m_list, &MachineListView::nameCellClicked, this, [this](int row) {
        m_machineMenu->popup(QCursor::pos());
        // A look at the session's top-ups, not an event: nothing is logged.
        if (TLlves *s = m_service.machines().session(row); s && s->fupro) {
            // Reached for a row with a running session alone; a click on an idle machine's name
            // leaves the label as it was.
            m_topUps->setText(QStringLiteral("加钱情况：") + s->bazu);
            m_topUps->show();
            m_leftTabs->setCurrentIndex(0);
        }
    });
    connect(m_list, &MachineListView::machineDropped, this, &MainWindow::onDrop);
    return m_listTabs;
}

void MainWindow::buildStatusBar()
{
    // Panel 0 holds a fixed caption, 1 to 3 the sweep's texts, 4 the latest event, 5 the time and
    // 6 the second counter. Panel 4 takes the spare width because its texts vary most in length.
    for (int i = 0; i <= 6; ++i) {
        auto *l = new QLabel;
        l->setMinimumWidth(i == 0 ? 160 : 90);
        l->setFrameShape(QFrame::StyledPanel);
        m_status.insert(i, l);
        statusBar()->addWidget(l, i == 4 ? 1 : 0);
    }
    m_status.value(0)->setText(QStringLiteral("网吧计费服务端"));
}

// The quick command box at the bottom and the key filter that opens it,
// recognises card readers and leaves F2, F3 and F8 to the buttons'
// shortcuts.
void MainWindow::buildCommandLine()
{
    // "/a" selects the card's machine before its checkout asks anything.
    m_commandPanel = new QuickCommandPanel([this](const QString &text) {
        // The prompter is fetched when a command is run, so its questions belong to the window
        // that is active then.
        return m_service.runQuickCommand(text, activePrompter(), [this](const QString &mi) { selectMachine(mi); });
    });
    // The filter keeps a reference to the service's clock, so the service has to outlive it; the
    // destructor removes the filter first.
    const Clock &clock = m_service.clock();
    m_keyFilter = new ConsoleKeyFilter(this, m_commandPanel, [&clock] { return clock.tickMs(); }, this);
    m_keyFilter->setCardSwipe(
        [this](const QString &card) { m_service.memberSwipe(QStringLiteral("-"), card, activePrompter()); });
    m_keyFilter->setHomeWidget(m_list);
    // Installed on the application, not on this window, so it also sees keys typed while a dialog
    // or another window has the focus.
    qApp->installEventFilter(m_keyFilter);
}

// ----------------------------------------------------------- title, settings

void MainWindow::SetTitle()
{
    // Read afresh on each call, so a name changed in the settings dialog shows at once. With the
    // name "ABC" and version 1.2 the title is "ABC2016-1.2"; the header label adds the operator,
    // which is why this must be called again after a handover.
    Settings s;
    const QString name = s.string(QStringLiteral("netse"), QStringLiteral("NetbarName"));
    const QString caption = name.isEmpty() ? QStringLiteral("2016vedaz2016-") + m_version
                                           : name + QStringLiteral("2016-") + m_version;
    setWindowTitle(caption);
    m_header->setText(caption + QStringLiteral("--用户：") + m_service.operatorSession().name());
}

void MainWindow::LoadSettings()
{
    Settings s;
    const ListColors colors = ListColors::load();
    // Comes before the column widths below, whose fallback is worked out from the list's font.
    m_list->applyFontSize(colors.fontSize);
    m_model->setColors(colors);
    const QString section = QStringLiteral("mainwin");
    const int left = s.integer(section, QStringLiteral("LeftPanel"), 249);
    // With no stored value, a window 1920 wide splits into 249 and 1671. The list is asked for at
    // least 400, however narrow the window.
    m_splitter->setSizes({left, std::max(400, width() - left)});
    // A layout the cashier saved wins; otherwise the columns fit the list font.
    for (int c = 0; c < 18; ++c)
        m_list->setColumnWidth(c, s.integer(section, QStringLiteral("L%1").arg(c), m_list->fittedColumnWidth(c)));
    SetTitle();
}

void MainWindow::SaveLayout()
{
    // Uses the same section and keys as LoadSettings, L0 to L17 for the columns; change both
    // together. Once this has run, stored widths exist for all of them, so the fitted widths no
    // longer apply, even after a change of font size.
    Settings s;
    const QString section = QStringLiteral("mainwin");
    s.setInteger(section, QStringLiteral("LeftPanel"), m_leftTabs->width());
    for (int c = 0; c < 18; ++c)
        s.setInteger(section, QStringLiteral("L%1").arg(c), m_list->columnWidth(c));
}

// --------------------------------------------------------------- messages

void MainWindow::loadMessages()
{
    const QString path = ProgramFolder::resolve(kMessageFile);
    // On the first run there is no file yet, and the page stays empty.
    if (QFile::exists(path))
        m_messages->setPlainText(readTextFile(path));
}

void MainWindow::AddToMessageLog(const QString &title, const QString &detail, const QString &text)
{
    const QTime now = m_service.clock().now().time();
    // An entry is an empty line, a line with the title padded to 28 and the detail, and a line
    // with the time in brackets and the text. trimMessageLines counts on this shape for its
    // limits.
    const QString entry = QStringLiteral("\n") + PadForDisplay(title, 28) + detail + QStringLiteral("\n[") +
                          TimeText(now) + QStringLiteral("]  ") + text;
    // A plain text edit can only append cheaply at the end, so the page is put together anew to
    // get the latest entry on top.
    const QString current = m_messages->toPlainText();
    m_messages->setPlainText(trimMessageLines(current.isEmpty() ? entry : entry + QStringLiteral("\n") + current));
    // The whole page is written with each entry, so the file is up to date even if the program
    // ends without closing the window.
    saveMessages();
    // Brings the view back to the newest entry after the text was replaced.
    m_messages->moveCursor(QTextCursor::Start);
}

// Slot for the service's and the dialogs' operation reports, also called by handlers here. The
// operation becomes the title, and the machine name becomes the text after the time.
void MainWindow::AddOperationLog(const QString &operation, const QString &detail, const QString &mi)
{
    AddToMessageLog(operation, detail, mi);
}

void MainWindow::saveMessages()
{
    QFile f(ProgramFolder::resolve(kMessageFile));
    // The editor uses bare line feeds, so they are turned into CRLF for the file. If the file
    // can't be opened, the messages stay on the page and the next entry tries again.
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(Ansi::fromUnicode(m_messages->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
}

void MainWindow::saveNotes()
{
    QFile f(ProgramFolder::resolve(kNotesFile));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    // The little-endian mark comes first so that readTextFile recognises the encoding. The length
    // is given explicitly so that just these two bytes are taken.
    QByteArray data("\xFF\xFE", 2);
    const QString text = m_notes->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    // Writes each UTF-16 unit low byte first, whatever the machine's own byte order: 消, U+6D88,
    // becomes 88 6D. Characters beyond the basic plane are two units in the string and come out as
    // a correct pair.
    for (QChar c : text) {
        data.append(char(c.unicode() & 0xFF));
        data.append(char(c.unicode() >> 8));
    }
    f.write(data);
}

// ------------------------------------------------------------ life cycle

void MainWindow::showEvent(QShowEvent *e)
{
    QMainWindow::showEvent(e);
    // Set on each show event, so coming back from hidden or minimized moves it forward too.
    m_startTime = m_service.clock().now();
    // Show events repeat during the window's life, so the start-up steps are guarded to run once.
    if (!m_firstShowDone) {
        m_firstShowDone = true;
        Q_EMIT firstShown();
        // Repeated after firstShown, whose receivers have run by now, so that the header names the
        // operator on duty at this point.
        SetTitle();
        // Begins the one-second delay to deferredStart, which leaves the window time to paint.
        m_deferredTimer.start();
        m_listBuilt = true;
    }
}

void MainWindow::bringToFront()
{
    // Clears the minimized bit alone, so a maximized window comes back maximized.
    if (windowState() & Qt::WindowMinimized)
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    // A locked console shows its lock, never the list behind it.
    QWidget *front = m_lockScreen ? m_lockScreen.data() : this;
    front->raise();
    front->activateWindow();
    // Focus goes back to the list only when no lock is up; otherwise it would be taken from the
    // password box.
    if (front == this)
        m_keyFilter->returnHome();
}

void MainWindow::closeWithoutAsking()
{
    // The flag has to be set before close(), because closeEvent runs inside that call.
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    // The flag is tested first, so the question isn't put when the program itself closes the
    // window. The header button, the menu entry and the system's own close command all arrive here
    // and do ask.
    if (m_closeWithoutAsking ||
        activePrompter().askYesNo(QStringLiteral("真的要退出吗？退出会影响计费的。"))) {
        e->accept();
        return;
    }
    // Refusing the event keeps the window open and billing running.
    e->ignore();
}

void MainWindow::mousePressEvent(QMouseEvent *e)
{
    // A press on any free area (not taken by a child) starts moving the window.
    if (e->button() == Qt::LeftButton) {
        // Leaves the move to the window system where it can do that. The call returns false where
        // it isn't supported, and then the drag is done by hand in mouseMoveEvent.
        if (windowHandle() && windowHandle()->startSystemMove()) {
            e->accept();
            return;
        }
        m_dragging = true;
        // The grip point relative to the window's corner: pressing at (300,120) with the window at
        // (200,100) keeps (100,20), so moving the pointer to (350,130) puts the window at
        // (250,110).
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QMainWindow::mousePressEvent(e);
}

void MainWindow::mouseMoveEvent(QMouseEvent *e)
{
    // The button is tested as well as the flag, so a release that went to another window doesn't
    // leave this one stuck to the pointer.
    if (m_dragging && (e->buttons() & Qt::LeftButton)) {
        move(e->globalPosition().toPoint() - m_dragOffset);
        e->accept();
        return;
    }
    QMainWindow::mouseMoveEvent(e);
}

void MainWindow::mouseReleaseEvent(QMouseEvent *e)
{
    m_dragging = false;
    QMainWindow::mouseReleaseEvent(e);
}

// ----------------------------------------------------------------- status

void MainWindow::refreshStatus()
{
    // Runs on each tick of the sweep and also after a handover or a restored backup, when waiting
    // for the tick would show old values.
    const BillingSweep &sweep = m_service.sweep();
    m_status.value(5)->setText(TimeText(m_service.clock().now().time()));
    m_status.value(6)->setText(QString::number(sweep.secondCounter()));
    const QStringList st = sweep.statusTexts();
    // The sweep's texts 0 to 2 go to panels 1 to 3. A shorter list leaves the remaining panels as
    // they are.
    for (int i = 0; i < 3 && i < st.size(); ++i)
        m_status.value(i + 1)->setText(st[i]);
    m_info->setText(sweep.infoText());
}

// -------------------------------------------------------------- selection

void MainWindow::setSelectionActions(int icon, int jifeitype)
{
    const std::set<ConsoleAction> on = MachineDetails::enabledActions(icon, jifeitype);
    // Goes through the selection-dependent actions alone, so entries such as the settings are
    // never switched off here. An action that isn't in the set for this icon and billing type is
    // disabled.
    for (ConsoleAction a : MachineDetails::selectionActions()) {
        const bool enabled = on.count(a) > 0;
        if (QAction *act = action(a))
            act->setEnabled(enabled);
        if (QToolButton *b = button(a))
            b->setEnabled(enabled);
    }
}

// Takes a row of the MachineList, not of the sorted view, and brings the property page, breakdown,
// buttons and goods panel in line with it. It is called on clicks and by selectMachine; a row out
// of range or without a session changes nothing.
void MainWindow::onMachineSelected(int sourceRow)
{
    MachineList &machines = m_service.machines();
    if (sourceRow < 0 || sourceRow >= machines.count())
        return;
    // It runs from Qt signals, so an exception is logged here and kept away from the event loop.
    try {
        // Always the selection of the all-machines list.
        TLlves *s = machines.session(sourceRow);
        const int icon = machines.icon(sourceRow);
        if (!s)
            return;
        m_propertyIcon->setPixmap(MachineIcons::pixmap(icon, 48));
        m_propertyName->setText(s->mi);
        // The breakdown is for a running session with jifeitype 2; any other row hides the one a
        // previous click may have left.
        if (s->fupro && s->jifeitype == 2) {
            m_list->showBreakdown(sourceRow, HourlyBreakdownCaption(*s), HourlyBreakdown(*s));
        } else {
            m_list->hideBreakdown();
        }
        // Must follow each change of row, as the buttons otherwise still reflect the machine
        // selected before.
        setSelectionActions(icon, s->jifeitype);
        m_goodsPanel->setSession(s);
        // An idle row leaves the details of the previous billing row.
        if (s->fupro)
            m_details->setText(QStringLiteral("\n\n") + MachineDetails::detailsText(*s, icon));
    } catch (const std::exception &e) {
        WriteErrorLog(QStringLiteral("mainForm.ListView1Click:") + QString::fromUtf8(e.what()));
    }
}

QString MainWindow::machineAt(int sourceRow) const
{
    const MachineList &machines = m_service.machines();
    // A bad row gives an empty name, which callers treat as no machine.
    if (sourceRow < 0 || sourceRow >= machines.count())
        return QString();
    return machines.text(sourceRow, 0);
}

// The first selected row as the list shows it, not the row with the
// keyboard focus: after a Ctrl+click that row may not be highlighted at all.
QString MainWindow::selectedMachine() const
{
    const QStringList names = selectedMachines();
    return names.isEmpty() ? QString() : names.first();
}

// The quick command's "/a" selects the row of the card's machine.
void MainWindow::selectMachine(const QString &mi)
{
    const int row = m_service.machines().findRow(mi);
    // An unknown machine leaves the current selection untouched.
    if (row < 0)
        return;
    // The row found belongs to the MachineList, and the view needs its own row after sorting.
    const int view = m_list->viewRow(row);
    m_list->clearSelection();
    m_list->selectRow(view);
    // Selecting from code doesn't send clicked, so the property page and the buttons are brought
    // up to date by hand.
    onMachineSelected(row);
}

// The operation gets the first selected machine and takes the others from
// the selection in the order shown; without a selection it runs untied
// (and says what is missing) or does nothing, by action.
void MainWindow::runOnSelected(ConsoleAction action, const std::function<bool(const QString &)> &op)
{
    const QString mi = selectedMachine();
    if (mi.isEmpty() && !MachineDetails::runsWithoutSelection(action))
        return;
    // The result isn't used; the operation itself tells the cashier about a failure.
    op(mi);
}

void MainWindow::onDoubleClick(int sourceRow)
{
    if (sourceRow < 0)
        return;
    const QString mi = machineAt(sourceRow);
    // Acts on the row under the pointer, whatever else is selected. Icons 0 and 1 lead to opening
    // the machine, 2, 4 and 5 to its checkout; any other icon, 3 for example, does nothing.
    const int icon = m_service.machines().icon(sourceRow);
    if (icon == 0 || icon == 1)
        m_dialogs->openMachine(mi, activePrompter());
    else if (icon == 2 || icon == 4 || icon == 5)
        m_dialogs->checkout(mi, activePrompter());
}

void MainWindow::onDrop(int fromRow, int toRow)
{
    // Rows are turned into names at once, because the operation works by name. A drop where there
    // is no machine gives an empty name and is ignored.
    const QString from = machineAt(fromRow);
    const QString to = machineAt(toRow);
    if (!from.isEmpty() && !to.isEmpty())
        m_dialogs->changeMachine(from, to, activePrompter());
}

// ---------------------------------------------------------------- rights

bool MainWindow::CheckRight(int right)
{
    return m_service.operatorSession().CheckRight(right, activePrompter());
}

bool MainWindow::CheckRightElevated(int right)
{
    // The operator's own right is enough; only when it is missing does RunElevation get to decide.
    // Handlers that call CheckRight directly offer no such second chance.
    if (CheckRight(right))
        return true;
    return RunElevation(m_service.shifts(), right, activePrompter(), this);
}

// --------------------------------------------------------------- handlers

void MainWindow::openMachines()
{
    // The button and the menu entry both arrive here, and the menu's action is passed for either,
    // so the rule for running without a selection is the same.
    runOnSelected(ConsoleAction::OpenMachine, [this](const QString &mi) { return m_dialogs->openMachine(mi, activePrompter()); });
}

void MainWindow::checkout()
{
    runOnSelected(ConsoleAction::Checkout, [this](const QString &mi) { return m_dialogs->checkout(mi, activePrompter()); });
}

void MainWindow::addMoney()
{
    runOnSelected(ConsoleAction::AddMoney, [this](const QString &mi) { return m_dialogs->addMoney(mi, activePrompter()); });
}

void MainWindow::changeMachine()
{
    // Ignores the selection: the dialog asks for the machines, whereas onDrop already knows both.
    m_dialogs->changeMachineDialog(activePrompter());
}

void MainWindow::switchToPackage()
{
    runOnSelected(ConsoleAction::SwitchToPackage, [this](const QString &mi) { return m_dialogs->switchToPackage(mi, activePrompter()); });
}

void MainWindow::issueTemporaryCard()
{
    // The page of unused cards is read again only if a card was really issued; a cancelled dialog
    // changes nothing in it.
    if (m_dialogs->issueTemporaryCard(activePrompter()))
        m_unusedCards->refresh();
}

void MainWindow::activateMember()
{
    if (m_dialogs->activateMember(activePrompter()))
        m_unusedCards->refresh();
}

void MainWindow::openMember()
{
    m_dialogs->openMember(activePrompter());
}

void MainWindow::handover()
{
    // Drops the result, because the action table takes handlers that return nothing; code that
    // needs the outcome calls runHandover.
    runHandover();
}

bool MainWindow::runHandover()
{
    // With automatic login on, a handover is refused with a message and reported as not done.
    if (AutoLoginSettings::read().enabled) {
        activePrompter().showMessage(QStringLiteral("自动登录不用交班!"), QStringLiteral("提示:"));
        return false;
    }
    DialogHandoverUi ui(m_service.shifts(), activePrompter(), this);
    // False means the handover didn't complete, and nothing in the window is changed.
    if (!Jiaoban(m_service.shifts(), m_service.operatorSession(), ui, activePrompter(), m_service.clock()))
        return false;
    // The service is told first, then the title and the status bar are redrawn for the new
    // operator.
    m_service.operatorChanged();
    SetTitle();
    refreshStatus();
    return true;
}

void MainWindow::openSettings()
{
    if (!CheckRightElevated(Rights::SetSystem))
        return;
    SettingsDialog d(this);
    // Applied at once: LoadSettings reads fonts, colours, the stored widths and the name for the
    // title again.
    if (d.exec() == QDialog::Accepted)
        LoadSettings();
}

void MainWindow::openColors()
{
    ListColorDialog d(this);
    if (d.exec() == QDialog::Accepted)
        LoadSettings();
}

void MainWindow::openOperatorAccounts()
{
    if (!CheckRightElevated(Rights::Operators))
        return;
    OperatorAccountsDialog d(m_service.shifts(), activePrompter(), this);
    d.exec();
}

void MainWindow::openOwnPassword()
{
    // The dialog is tied to the operator on duty by name, so no right is tested.
    ChangePasswordDialog d(m_service.shifts(), activePrompter(), m_service.operatorSession().name(), this);
    d.exec();
}

void MainWindow::openRates()
{
    if (CheckRight(Rights::Rates))
        m_dialogs->openRateDialog(activePrompter());
}

// Read only: shows what `ltservice --check` prints, on the open databases.
void MainWindow::openDataCheck()
{
    // The dialog is given the check as a function, so it decides itself when to run it.
    DataCheckDialog d([this] { return m_service.checkData(); }, this);
    d.exec();
}

// Where the shared card data lives: a system setting. The desk keeps the
// cards it runs on until it starts again, so no session changes its card
// data under it.
void MainWindow::openDataServer()
{
    if (!CheckRightElevated(Rights::SetSystem))
        return;
    if (EditDataServerSettings(this))
        activePrompter().showMessage(QStringLiteral("数据库服务器的设置已保存，重新启动后生效。"),
                                     QStringLiteral("提示："));
}

void MainWindow::openUsageRecords()
{
    if (!CheckRight(Rights::UsageRecords))
        return;
    // One viewer serves the usage, shift and handover records; the RecordView value picks which it
    // shows.
    RecordViewerDialog d(RecordView::Usage, m_service.shifts(), m_service.operatorSession(), activePrompter(), this);
    d.exec();
}

void MainWindow::openShiftRecords()
{
    if (!CheckRight(Rights::ShiftRecords))
        return;
    RecordViewerDialog d(RecordView::OpenShift, m_service.shifts(), m_service.operatorSession(), activePrompter(),
                         this);
    d.exec();
}

void MainWindow::openHandoverRecords()
{
    RecordViewerDialog d(RecordView::Handovers, m_service.shifts(), m_service.operatorSession(), activePrompter(),
                         this);
    d.exec();
}

// Guarded by the owner account's password, not by an operator right.
void MainWindow::openOwnerReview()
{
    if (!askOwnerPassword(m_service.data().cards(), activePrompter(), this))
        return;
    ReviewWindow w(m_service.data().db(), m_service.data().cards(), m_service.clock(), activePrompter(), this);
    w.exec();
}

void MainWindow::openBackup()
{
    if (!CheckRight(Rights::Backup))
        return;
    BackupDialog d(m_service.data(), m_service.clock(), activePrompter(), this);
    // A restore replaces the data under the running window, so the status is redrawn straight
    // away. The connection ends with the dialog, which lives on the stack.
    connect(&d, &BackupDialog::restored, this, [this] { refreshStatus(); });
    d.exec();
}

// Both add member cards with money on them: the member right, as for any
// new member card.
void MainWindow::convertOldMembers()
{
    if (!CheckRightElevated(Rights::Members))
        return;
    OldCardsDialog d(m_service.data().cards(), m_service.operatorSession().name(), activePrompter(), this);
    d.exec();
}

void MainWindow::importMembers()
{
    if (!CheckRightElevated(Rights::Members))
        return;
    MemberImportDialog d(m_service.data().cards(), m_service.operatorSession().name(), activePrompter(), this);
    d.exec();
}

// The entry performs the rights test and nothing else.
void MainWindow::uninstallClient()
{
    CheckRight(Rights::UninstallClient);
}

void MainWindow::openGoodsStock()
{
    if (!CheckRight(Rights::GoodsStock))
        return;
    GoodsWindow w(m_service.goodsCatalog(), m_service.operations().operatorName(), activePrompter(), this);
    // Dialogs opened from inside the goods window go through the same runner as the window itself,
    // so both are handled by DialogOperations::run.
    const auto run = [this](QDialog &d) { return m_dialogs->run(d); };
    w.setDialogRunner(run);
    run(w);
}

void MainWindow::openGoodsReport()
{
    if (!CheckRight(Rights::GoodsSales))
        return;
    SalesReportWindow w(m_service.goodsSales(), activePrompter(), this);
    m_dialogs->run(w);
    // Done after the report closes, so that the side panel shows the sales as they stand then.
    m_goodsPanel->refresh();
}

void MainWindow::sellAtCounter()
{
    // No session is involved, so unlike sellGoodsTo it leaves the panel with the selected
    // machine's order alone.
    RunCounterSale(m_service.goodsSales(), m_service.operations().operatorName(), activePrompter(), this,
                   [this](QDialog &d) { return m_dialogs->run(d); });
}

void MainWindow::sellToMachine()
{
    sellGoodsTo(selectedMachine());
}

void MainWindow::sellGoodsTo(const QString &mi)
{
    // Null stands for both no selection and a name that isn't in the list; RunMachineSale is
    // called in either case and has to deal with it.
    TLlves *s = mi.isEmpty() ? nullptr : m_service.machines().find(mi);
    RunMachineSale(m_service.goodsSales(), s, m_service.operations().operatorName(), activePrompter(), this,
                   [this](QDialog &d) { return m_dialogs->run(d); });
    m_goodsPanel->refresh();
}

// ----------------------------------------------------- commands to the PCs

// The machine menu's entries act on the selected PC and do nothing without
// one; the same entries of the menu "客户端" say that a PC must be chosen.
void MainWindow::onSelectedPc(bool tellWhenNone, const std::function<void(const QString &)> &command)
{
    const QString mi = selectedMachine();
    if (mi.isEmpty()) {
        if (tellWhenNone)
            activePrompter().showMessage(QStringLiteral("请先选择一台电脑！"));
        return;
    }
    command(mi);
}

QStringList MainWindow::selectedMachines() const
{
    QStringList names;
    // Gives the names in the order of the selected rows; selectedMachine takes the first of them
    // as the main one.
    for (int row : m_list->selectedSourceRows())
        if (const QString mi = machineAt(row); !mi.isEmpty())
            names << mi;
    return names;
}

// The status bar says where a command went: a PC without a connection gets
// nothing, and the cashier should see that.
void MainWindow::reportSent(ConsoleAction action, const QStringList &machines)
{
    // Two PCs reached read as "A01 A02" after the action's caption; an empty list turns into the
    // text that no connected PC got the command.
    const QString where = machines.isEmpty() ? QStringLiteral("没有已连接的电脑收到") : machines.join(QLatin1Char(' '));
    m_status.value(4)->setText(ConsoleActionCaption(action) + QStringLiteral("：") + where);
}

// The list menu's entry needs a selected PC; the title bar's opens the
// dialog with none checked.
void MainWindow::sendMessageToSelected()
{
    if (!selectedMachine().isEmpty())
        sendMessage();
}

void MainWindow::sendMessage()
{
    MachineControl &control = m_service.machineControl();
    // The selected machine is passed separately from the full list; it may be empty, and then the
    // dialog starts with none checked.
    MessageDialog d(control, control.machineNames(), selectedMachine(), activePrompter(), this);
    m_dialogs->run(d);
}

void MainWindow::restartMachine()
{
    commandToPc(ConsoleAction::RestartMachine, false, &MachineControl::restart);
}

void MainWindow::shutdownSelected()
{
    // Without this, an empty selection would be reported as a command no PC received.
    if (selectedMachine().isEmpty())
        return;
    // The call returns the machines the command reached, which may be fewer than those selected,
    // and that list is what gets reported.
    reportSent(ConsoleAction::ShutdownSelected, m_service.machineControl().shutdownSelected(selectedMachines()));
}

void MainWindow::shutdownIdle()
{
    if (selectedMachine().isEmpty())
        return;
    // The selection only limits the candidates; MachineControl picks the idle ones among them.
    reportSent(ConsoleAction::ShutdownIdle, m_service.machineControl().shutdownSelectedIdle(selectedMachines()));
}

void MainWindow::shutdownAll()
{
    reportSent(ConsoleAction::ShutdownAll, m_service.machineControl().shutdownAll());
}

// The forced restart's signal goes out whether or not the PC is connected.
void MainWindow::forcedRestart()
{
    commandToPc(ConsoleAction::ForcedRestart, false, &MachineControl::forcedRestart);
}

void MainWindow::wakeMachine()
{
    wakePc(ConsoleAction::WakeMachine, false);
}

void MainWindow::deleteMachine()
{
    deletePc(ConsoleAction::DeleteMachine, false);
}

// Shared by restart, shutdown and forced restart of both menus: the member pointer chooses the
// command and tellWhenNone the behaviour without a selection. Capturing by reference is fine here
// because onSelectedPc calls the lambda before it returns.
void MainWindow::commandToPc(ConsoleAction action, bool tellWhenNone, bool (MachineControl::*command)(const QString &))
{
    onSelectedPc(tellWhenNone, [&](const QString &mi) {
        const bool sent = (m_service.machineControl().*command)(mi);
        reportSent(action, sent ? QStringList{mi} : QStringList{});
    });
}

void MainWindow::wakePc(ConsoleAction action, bool tellWhenNone)
{
    onSelectedPc(tellWhenNone, [&](const QString &mi) {
        // A wake that returns false leaves the status bar unchanged, unlike commandToPc, which
        // reports a failed send as well.
        if (m_service.machineControl().wake(mi, activePrompter()))
            reportSent(action, {mi});
    });
}

void MainWindow::deletePc(ConsoleAction action, bool tellWhenNone)
{
    onSelectedPc(tellWhenNone, [&](const QString &mi) {
        // Logged only when the machine was really deleted, under the caption of the menu entry
        // that was used.
        if (m_service.machineControl().deleteMachine(mi))
            AddOperationLog(ConsoleActionCaption(action), QString(), mi);
    });
}

void MainWindow::upgradeClient()
{
    const int files = m_service.machineControl().upgradeClientFiles(m_service.operatorSession(), activePrompter());
    // A negative count means the upgrade didn't take place and isn't logged; a count of 0 still
    // is.
    if (files >= 0)
        AddOperationLog(ConsoleActionCaption(ConsoleAction::UpgradeClient),
                        QStringLiteral("%1 个文件").arg(files), QString());
}

void MainWindow::openRemoteScreen()
{
    showRemoteScreen(false);
}

void MainWindow::openRemoteControl()
{
    showRemoteScreen(true);
}

// "远程控制" opens the same window with "屏幕控制" already checked.
void MainWindow::showRemoteScreen(bool control)
{
    MachineControl &mc = m_service.machineControl();
    const QStringList machines = mc.machineNames();
    // With no machines there is nothing to show, so no window opens.
    if (machines.isEmpty())
        return;
    RemoteScreenWindow w(mc, machines, selectedMachine(), Settings().port("screen"), this);
    // Set before the window runs, so it opens in the mode the menu entry asked for and the cashier
    // can still change it.
    w.controlBox()->setChecked(control);
    m_dialogs->run(w);
}

void MainWindow::openProcessManager()
{
    // Differs from clientProcesses only in staying silent when no machine is selected.
    onSelectedPc(false, [this](const QString &mi) { showProcessManager(mi); });
}

void MainWindow::clientProcesses()
{
    onSelectedPc(true, [this](const QString &mi) { showProcessManager(mi); });
}

void MainWindow::showProcessManager(const QString &mi)
{
    ProcessManagerWindow w(m_service.machineControl(), mi, activePrompter(), Settings().port("proclist"), this);
    // Single lines the PC sends as client records while the window is open.
    if (ClientServer *server = m_service.clientServer())
        connect(server, &ClientServer::processLine, &w, &ProcessManagerWindow::addForwardedLine);
    // Returns when the window is closed; the window is then destroyed, and that also ends the
    // connection for forwarded lines.
    m_dialogs->run(w);
}

void MainWindow::clientRestart()
{
    commandToPc(ConsoleAction::ClientRestart, true, &MachineControl::restart);
}

void MainWindow::clientShutdown()
{
    commandToPc(ConsoleAction::ClientShutdown, true, &MachineControl::shutdown);
}

void MainWindow::clientForcedRestart()
{
    commandToPc(ConsoleAction::ClientForcedRestart, true, &MachineControl::forcedRestart);
}

void MainWindow::clientWake()
{
    wakePc(ConsoleAction::ClientWake, true);
}

void MainWindow::clientDelete()
{
    deletePc(ConsoleAction::ClientDelete, true);
}

void MainWindow::toggleUnlockAll()
{
    m_service.machineControl().toggleUnlockAll();
    // A checkable entry flips its own mark when triggered; the mode decides.
    if (QAction *a = action(ConsoleAction::UnlockAll))
        a->setChecked(m_service.machineControl().unlockAllMode());
}

void MainWindow::createPlaceholders()
{
    const QStringList created = m_service.machineControl().createPlaceholders(activePrompter());
    // An empty list means no placeholder was created, so there is nothing to log.
    if (!created.isEmpty())
        AddOperationLog(ConsoleActionCaption(ConsoleAction::Placeholders), created.join(QLatin1Char(' ')), QString());
}

void MainWindow::showProperties()
{
    // Index 1 is the property page, the second tab added in buildLeftPanel. It shows the machine
    // last selected.
    m_leftTabs->setCurrentIndex(1);
}

void MainWindow::quit()
{
    close();
}

// ------------------------------------------------- members and printed cards

// No right guards it: creating a member writes its payment record like any
// top-up at the desk.
void MainWindow::addMember()
{
    MemberOperations &members = m_service.members();
    // No value means the dialog can't be offered, and the handler stops there.
    const std::optional<MemberDialogData> d = members.newMemberDialog(activePrompter());
    if (!d)
        return;
    MemberDialog dialog(members, *d, activePrompter(), this);
    // The dialog collects the form and createMember stores it, so cancelling leaves no trace of
    // the member.
    if (m_dialogs->run(dialog) == QDialog::Accepted)
        members.createMember(dialog.form(), MemberOrigin::Console, activePrompter());
}

void MainWindow::openMembers()
{
    if (!CheckRightElevated(Rights::Members))
        return;
    MemberManagementWindow w(m_service.members(), activePrompter(), this);
    const auto run = [this](QDialog &d) { return m_dialogs->run(d); };
    w.setDialogRunner(run);
    run(w);
}

// The lock covers the screen until the operator on duty (or another one)
// types a password; a second press only brings it back to the front.
void MainWindow::lockConsole()
{
    if (m_lockScreen) {
        m_lockScreen->raise();
        m_lockScreen->activateWindow();
        return;
    }
    auto *lock = new LockScreen(m_service.members(), m_service.operatorSession().name(), activePrompter(), this);
    m_lockScreen = lock;
    // The lock deletes itself when closed. m_lockScreen must read as null from then on, since
    // lockConsole and bringToFront use it to tell whether the console is locked.
    lock->setAttribute(Qt::WA_DeleteOnClose);
    // Blocks input to the application's other windows. The lock is shown rather than executed, so
    // this handler returns and billing events go on behind it.
    lock->setWindowModality(Qt::ApplicationModal);
    lock->showFullScreen();
    // Set after showing, so the operator can type the password without clicking first.
    lock->passwordEdit()->setFocus();
}

LockScreen *MainWindow::lockScreen() const
{
    // The stored pointer has a more general type; the cast holds because lockConsole, which sets
    // it, puts a LockScreen there. It gives null while the console isn't locked.
    return static_cast<LockScreen *>(m_lockScreen.data());
}

void MainWindow::openCardPrinting()
{
    Service &service = m_service;
    // The operator's name is passed as a function, so the window gets the current one each time it
    // asks.
    CardPrintWindow w(service.printedCards(), [&service] { return service.operatorSession().name(); },
                      activePrompter(), this);
    const auto run = [this](QDialog &d) { return m_dialogs->run(d); };
    w.setDialogRunner(run);
    run(w);
}

// The card reader's new card: unless a member dialog is open already, the
// dialog "加入会员:" with the card fixed and the reader's default password.
void MainWindow::createMemberFromReader(const QString &name, const QString &card, Prompter &prompter)
{
    // The reader can deliver a card at any moment, even while a member form is being filled in.
    // Such a card is dropped here so that no second form opens on top.
    if (MemberDialog::openCount() > 0)
        return;
    MemberOperations &members = m_service.members();
    // Takes the card before the name, the reverse of this method's own parameters.
    const std::optional<MemberDialogData> d = members.readerMemberDialog(card, name, prompter);
    if (!d)
        return;
    MemberDialog dialog(members, *d, prompter, this);
    // Uses the prompter that came with the card rather than the active one, and marks the member
    // as created from the reader, where addMember marks it as created at the console.
    if (m_dialogs->run(dialog) == QDialog::Accepted)
        members.createMember(dialog.form(), MemberOrigin::CardReader, prompter);
}
