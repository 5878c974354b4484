#include "gui/mainwindow.h"

#include "billing/billingsweep.h"
#include "billing/breakdown.h"
#include "billing/llves.h"
#include "billing/machinelist.h"
#include "common/ansi.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "gui/machinedetails.h"
#include "gui/machineicons.h"
#include "gui/operations.h"
#include "gui/recordviewer.h"
#include "gui/settingsdialog.h"
#include "gui/shiftdialogs.h"
#include "shifts/handover.h"
#include "shifts/login.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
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

const QString kMessageFile = QStringLiteral("mo3.txt");
const QString kNotesFile = QStringLiteral("memon.txt");
constexpr int kMessageLimit = 503;
constexpr int kMessageKeep = 500;

// The message page keeps its newest entries on top and at most 503 lines:
// when an insert makes it longer, it is cut back to 500.
QString trimMessageLines(const QString &text)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.size() > kMessageLimit)
        lines = lines.mid(0, kMessageKeep);
    return lines.join(QLatin1Char('\n'));
}

QString readTextFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray data = f.readAll();
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF") || data.startsWith("\xEF\xBB\xBF")) {
        auto enc = QStringConverter::encodingForData(data);
        QStringDecoder dec(enc.value_or(QStringConverter::Utf8));
        return dec(data);
    }
    return Ansi::toUnicode(data);
}

} // namespace

MainWindow::MainWindow(const ConsoleContext &context, QWidget *parent) : QMainWindow(parent), m_ctx(context)
{
    setObjectName(QStringLiteral("TmainForm"));
    m_prompter.setOwner(this);
    if (m_ctx.operations) {
        m_ops = m_ctx.operations;
    } else {
        m_fallbackOperations = std::make_unique<ConsoleOperations>();
        m_ops = m_fallbackOperations.get();
    }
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
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);
    buildStatusBar();

    // Screen geometry: the whole available width, the work area's height.
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect work = screen->availableGeometry();
        setGeometry(work.x(), work.y(), work.width(), std::max(480, work.height() - 2));
    }
    m_leftTabs->setCurrentIndex(0);
    LoadSettings();
    m_header->setText(QStringLiteral("\n  操作员：") + (m_ctx.session ? m_ctx.session->name() : QString()));
    SetTitle();
    loadMessages();

    if (m_ctx.sweep) {
        connect(m_ctx.sweep, &BillingSweep::secondTicked, this, [this](int) { refreshStatus(); });
        connect(m_ctx.sweep, &BillingSweep::logLine, this, [this](const QString &line) {
            m_log->appendPlainText(line);
        });
        connect(m_ctx.sweep, &BillingSweep::messageLine, this, [this](const QString &line) {
            AddToMessageLog(QStringLiteral("提示"), QString(), line);
        });
        if (m_ctx.session)
            m_ctx.sweep->setOperatorName(m_ctx.session->name());
    } else {
        m_clockTimer.setInterval(1000);
        connect(&m_clockTimer, &QTimer::timeout, this, &MainWindow::refreshStatus);
    }
    m_deferredTimer.setInterval(1000);
    m_deferredTimer.setSingleShot(true);
    connect(&m_deferredTimer, &QTimer::timeout, this, [this] {
        try {
            if (m_ctx.onDeferredStart)
                m_ctx.onDeferredStart();
        } catch (const std::exception &e) {
            WriteErrorLog(QStringLiteral("mainForm.Timer1Timer:") + QString::fromUtf8(e.what()));
        }
    });
    refreshStatus();
}

void MainWindow::setOperations(ConsoleOperations *ops)
{
    if (ops) {
        m_ops = ops;
        return;
    }
    if (!m_fallbackOperations)
        m_fallbackOperations = std::make_unique<ConsoleOperations>();
    m_ops = m_fallbackOperations.get();
}

MainWindow::~MainWindow()
{
    SaveLayout();
}

// ---------------------------------------------------------------- building

QWidget *MainWindow::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    header->setAutoFillBackground(true);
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
    connect(quit, &QToolButton::clicked, this, &QWidget::close);
    top->addWidget(minimize);
    top->addWidget(quit);
    v->addLayout(top);
    buildMenus(header);
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("buttons"));
    auto *bl = new QHBoxLayout(bar);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(4);
    addButton(bar, QStringLiteral("开通(F2)"), [this] { runOnSelected([this](const QString &mi) { return m_ops->openMachine(mi, activePrompter()); }); });
    addButton(bar, QStringLiteral("结账(F3)"), [this] { runOnSelected([this](const QString &mi) { return m_ops->checkout(mi, activePrompter()); }); });
    addButton(bar, QStringLiteral("换机 "), [this] {
        const QString from = selectedMachine();
        if (from.isEmpty())
            return;
        const auto to = activePrompter().askValue(QStringLiteral("换到哪台电脑："), QStringLiteral("换机"));
        if (to && !to->trimmed().isEmpty())
            m_ops->changeMachine(from, to->trimmed(), activePrompter());
    });
    addButton(bar, QStringLiteral("加钱(F8)"), [this] { runOnSelected([this](const QString &mi) { return m_ops->addMoney(mi, activePrompter()); }); });
    addButton(bar, QStringLiteral("会员管理"), [this] { guardedWindow(Rights::Members, QStringLiteral("会员管理"), true); });
    addButton(bar, QStringLiteral("上机记录"), [this] { openUsageRecords(); });
    addButton(bar, QStringLiteral("值班情况"), [this] { openShiftRecords(); });
    addButton(bar, QStringLiteral("交班"), [this] { runHandover(); });
    addButton(bar, QStringLiteral("系统设置"), [this] { openSettings(); });
    bl->addStretch();
    m_buttons.value(QStringLiteral("开通(F2)"))->setShortcut(QKeySequence(Qt::Key_F2));
    m_buttons.value(QStringLiteral("结账(F3)"))->setShortcut(QKeySequence(Qt::Key_F3));
    m_buttons.value(QStringLiteral("加钱(F8)"))->setShortcut(QKeySequence(Qt::Key_F8));
    v->addWidget(bar);
    return header;
}

void MainWindow::buildMenus(QWidget *header)
{
    auto *menuBar = new QMenuBar(header);
    menuBar->setNativeMenuBar(false);
    QMenu *system = menuBar->addMenu(QStringLiteral("系统"));
    addAction(system, QStringLiteral("系统设置"), [this] { openSettings(); });
    addAction(system, QStringLiteral("设置主界面字体颜色"), [this] { openColors(); });
    addAction(system, QStringLiteral("管理员设置"), [this] { openOperatorAccounts(); });
    addAction(system, QStringLiteral("管理员修改密码"), [this] { openOwnPassword(); });
    addAction(system, QStringLiteral("费率设置"), [this] { guardedWindow(Rights::Rates, QStringLiteral("费率设置")); });
    addAction(system, QStringLiteral("备份还原数据库"), [this] { guardedWindow(Rights::Backup, QStringLiteral("备份还原数据库")); });
    system->addSeparator();
    addAction(system, QStringLiteral("退出系统"), [this] { close(); });
    QMenu *records = menuBar->addMenu(QStringLiteral("记录"));
    addAction(records, QStringLiteral("本班上机记录"), [this] { openShiftRecords(); });
    addAction(records, QStringLiteral("交班记录"), [this] { openHandoverRecords(); });
    addAction(records, QStringLiteral("上机记录 "), [this] { openUsageRecords(); });
    QMenu *goods = menuBar->addMenu(QStringLiteral("商品"));
    addAction(goods, QStringLiteral("商品进货管理"), [this] { guardedWindow(Rights::GoodsStock, QStringLiteral("商品进货管理")); });
    addAction(goods, QStringLiteral("商品出售管理"), [this] { guardedWindow(Rights::GoodsSales, QStringLiteral("商品出售管理")); });
    QMenu *members = menuBar->addMenu(QStringLiteral("会员"));
    addAction(members, QStringLiteral("会员管理 "), [this] { guardedWindow(Rights::Members, QStringLiteral("会员管理"), true); });

    // The machine context menu.
    m_machineMenu = new QMenu(this);
    auto onMachine = [this](std::function<bool(const QString &)> op) {
        return [this, op] { runOnSelected(op); };
    };
    addAction(m_machineMenu, QStringLiteral("上机"), onMachine([this](const QString &mi) { return m_ops->openMachine(mi, activePrompter()); }));
    addAction(m_machineMenu, QStringLiteral("加钱"), onMachine([this](const QString &mi) { return m_ops->addMoney(mi, activePrompter()); }));
    addAction(m_machineMenu, QStringLiteral("结账"), onMachine([this](const QString &mi) { return m_ops->checkout(mi, activePrompter()); }));
    addAction(m_machineMenu, QStringLiteral("换机"), [this] { m_buttons.value(QStringLiteral("换机 "))->click(); });
    addAction(m_machineMenu, QStringLiteral("转包时(或通霄）"), onMachine([this](const QString &mi) { return m_ops->switchToPackage(mi, activePrompter()); }));
    addAction(m_machineMenu, QStringLiteral("该机要买商品"), onMachine([this](const QString &mi) { return m_ops->sellGoods(mi, activePrompter()); }));
    m_machineMenu->addSeparator();
    addAction(m_machineMenu, QStringLiteral("开通会员"), [this] { m_ops->openMember(activePrompter()); });
    addAction(m_machineMenu, QStringLiteral("交班"), [this] { runHandover(); });
    addAction(m_machineMenu, QStringLiteral("发送消息"), onMachine([this](const QString &mi) { return m_ops->sendMessage(mi, activePrompter()); }));
    m_machineMenu->addSeparator();
    addAction(m_machineMenu, QStringLiteral("卸载客户端"), [this] {
        if (CheckRight(Rights::UninstallClient))
            runOnSelected([this](const QString &mi) { return m_ops->uninstallClient(mi, activePrompter()); });
    });
    addAction(m_machineMenu, QStringLiteral("升级客户端文件"), [this] {
        if (CheckRight(Rights::UpgradeClient))
            runOnSelected([this](const QString &mi) { return m_ops->upgradeClient(mi, activePrompter()); });
    });
    addAction(m_machineMenu, QStringLiteral("删除电脑"), onMachine([this](const QString &mi) { return m_ops->deleteMachine(mi, activePrompter()); }));
    addAction(m_machineMenu, QStringLiteral("属性"), [this] { m_leftTabs->setCurrentIndex(1); });
    static_cast<QVBoxLayout *>(header->layout())->addWidget(menuBar);
}

QWidget *MainWindow::buildLeftPanel()
{
    m_leftTabs = new QTabWidget;
    m_leftTabs->setObjectName(QStringLiteral("leftPanel"));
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
    m_messages = memo();
    m_messages->setObjectName(QStringLiteral("messagePage"));
    mv->addWidget(m_messages, 1);
    auto *mb = new QHBoxLayout;
    auto *saveMsg = new QPushButton(QStringLiteral("保存"));
    auto *clearMsg = new QPushButton(QStringLiteral("清除"));
    connect(saveMsg, &QPushButton::clicked, this, &MainWindow::saveMessages);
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
    m_notes->setPlainText(readTextFile(ProgramFolder::resolve(kNotesFile)));
    nv->addWidget(m_notes, 1);
    auto *nb = new QHBoxLayout;
    auto *saveNotesButton = new QPushButton(QStringLiteral("保存"));
    auto *clearNotes = new QPushButton(QStringLiteral("清除"));
    auto *stamp = new QPushButton(QStringLiteral("插入时间"));
    connect(saveNotesButton, &QPushButton::clicked, this, &MainWindow::saveNotes);
    connect(clearNotes, &QPushButton::clicked, m_notes, &QPlainTextEdit::clear);
    connect(stamp, &QPushButton::clicked, this, [this] {
        m_notes->appendPlainText(QStringLiteral("[") + DateTimeText(m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime()) +
                                 QStringLiteral("]"));
    });
    nb->addWidget(saveNotesButton);
    nb->addWidget(clearNotes);
    nb->addWidget(stamp);
    nv->addLayout(nb);
    m_leftTabs->addTab(notesPage, QStringLiteral("便笺"));
    return m_leftTabs;
}

QWidget *MainWindow::buildListArea()
{
    m_listTabs = new QTabWidget;
    m_list = new MachineListView;
    if (m_ctx.machines) {
        m_model = new MachineTableModel(*m_ctx.machines, this);
        m_list->setMachineModel(m_model);
    }
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_listTabs->addTab(m_list, QStringLiteral("全部电脑"));
    m_listTabs->addTab(new QTableWidget(0, 1), QStringLiteral("普通上机"));
    m_listTabs->addTab(new QTableWidget(0, 1), QStringLiteral("会员上机"));
    m_listTabs->tabBar()->hide();
    m_listTabs->setCurrentIndex(0);
    m_list->setSortBlocker([this] { return m_ctx.sweep && m_ctx.sweep->sweepRunning(); });

    connect(m_list, &QAbstractItemView::clicked, this, [this](const QModelIndex &i) {
        onMachineSelected(m_list->proxy()->mapToSource(i).row());
    });
    connect(m_list, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &i) {
        onDoubleClick(m_list->proxy()->mapToSource(i).row());
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex i = m_list->indexAt(pos);
        if (i.isValid())
            onMachineSelected(m_list->proxy()->mapToSource(i).row());
        m_machineMenu->popup(m_list->viewport()->mapToGlobal(pos));
    });
    connect(m_list, &MachineListView::nameCellClicked, this, [this](int row) {
        m_machineMenu->popup(QCursor::pos());
        if (m_ctx.machines) {
            if (TLlves *s = m_ctx.machines->session(row); s && s->fupro)
                AddToMessageLog(QStringLiteral("加钱情况："), QString(), s->bazu);
        }
    });
    connect(m_list, &MachineListView::machineDropped, this, &MainWindow::onDrop);
    return m_listTabs;
}

void MainWindow::buildStatusBar()
{
    for (int i = 0; i <= 6; ++i) {
        auto *l = new QLabel;
        l->setMinimumWidth(i == 0 ? 160 : 90);
        l->setFrameShape(QFrame::StyledPanel);
        m_status.insert(i, l);
        statusBar()->addWidget(l, i == 4 ? 1 : 0);
    }
    m_status.value(0)->setText(QStringLiteral("网吧计费服务端"));
}

QAction *MainWindow::addAction(QMenu *menu, const QString &caption, std::function<void()> run)
{
    QAction *a = menu->addAction(caption.trimmed());
    a->setObjectName(caption);
    connect(a, &QAction::triggered, this, std::move(run));
    m_actions.insert(caption, a);
    return a;
}

QToolButton *MainWindow::addButton(QWidget *bar, const QString &caption, std::function<void()> run)
{
    auto *b = new QToolButton(bar);
    b->setText(caption.trimmed());
    b->setObjectName(caption);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    connect(b, &QToolButton::clicked, this, std::move(run));
    bar->layout()->addWidget(b);
    m_buttons.insert(caption, b);
    return b;
}

// ----------------------------------------------------------- title, settings

void MainWindow::SetTitle()
{
    Settings s;
    const QString name = s.string(QStringLiteral("netse"), QStringLiteral("NetbarName"));
    const QString caption = name.isEmpty() ? QStringLiteral("2016vedaz2016-") + m_ctx.version
                                           : name + QStringLiteral("2016-") + m_ctx.version;
    setWindowTitle(caption);
    m_header->setText(caption + QStringLiteral("--用户：") + (m_ctx.session ? m_ctx.session->name() : QString()));
}

void MainWindow::LoadSettings()
{
    Settings s;
    const ListColors colors = ListColors::load();
    m_list->applyFontSize(colors.fontSize);
    if (m_model)
        m_model->setColors(colors);
    const QString section = QStringLiteral("mainwin");
    const int left = s.integer(section, QStringLiteral("LeftPanel"), 249);
    m_splitter->setSizes({left, std::max(400, width() - left)});
    for (int c = 0; c < 18; ++c)
        m_list->setColumnWidth(c, s.integer(section, QStringLiteral("L%1").arg(c), DefaultColumnWidth(c)));
    SetTitle();
}

void MainWindow::SaveLayout()
{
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
    if (QFile::exists(path))
        m_messages->setPlainText(readTextFile(path));
}

void MainWindow::AddToMessageLog(const QString &title, const QString &detail, const QString &text)
{
    const QTime now = m_ctx.clock ? m_ctx.clock->now().time() : QTime::currentTime();
    const QString entry = QStringLiteral("\n") + PadForDisplay(title, 28) + detail + QStringLiteral("\n[") +
                          TimeText(now) + QStringLiteral("]  ") + text;
    const QString current = m_messages->toPlainText();
    m_messages->setPlainText(trimMessageLines(current.isEmpty() ? entry : entry + QStringLiteral("\n") + current));
    saveMessages();
    m_messages->moveCursor(QTextCursor::Start);
}

void MainWindow::AddOperationLog(const QString &operation, const QString &detail, const QString &mi)
{
    AddToMessageLog(operation, detail, mi);
}

void MainWindow::saveMessages()
{
    QFile f(ProgramFolder::resolve(kMessageFile));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(Ansi::fromUnicode(m_messages->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"))));
}

void MainWindow::saveNotes()
{
    QFile f(ProgramFolder::resolve(kNotesFile));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    QByteArray data("\xFF\xFE", 2);
    const QString text = m_notes->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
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
    m_startTime = m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime();
    if (!m_firstShowDone) {
        m_firstShowDone = true;
        if (m_ctx.onFirstShow)
            m_ctx.onFirstShow();
        SetTitle();
        m_deferredTimer.start();
        m_listBuilt = true;
    }
    if (!m_ctx.sweep)
        m_clockTimer.start();
}

void MainWindow::closeWithoutAsking()
{
    m_closeWithoutAsking = true;
    close();
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    if (m_closeWithoutAsking ||
        activePrompter().askYesNo(QStringLiteral("真的要退出吗？退出会影响计费的。"))) {
        e->accept();
        return;
    }
    e->ignore();
}

void MainWindow::mousePressEvent(QMouseEvent *e)
{
    // A press on any free area (not taken by a child) starts moving the window.
    if (e->button() == Qt::LeftButton) {
        if (windowHandle() && windowHandle()->startSystemMove()) {
            e->accept();
            return;
        }
        m_dragging = true;
        m_dragOffset = e->globalPosition().toPoint() - frameGeometry().topLeft();
        e->accept();
        return;
    }
    QMainWindow::mousePressEvent(e);
}

void MainWindow::mouseMoveEvent(QMouseEvent *e)
{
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
    const QDateTime now = m_ctx.clock ? m_ctx.clock->now() : QDateTime::currentDateTime();
    m_status.value(5)->setText(TimeText(now.time()));
    if (m_ctx.sweep) {
        m_status.value(6)->setText(QString::number(m_ctx.sweep->secondCounter()));
        const QStringList st = m_ctx.sweep->statusTexts();
        for (int i = 0; i < 3 && i < st.size(); ++i)
            m_status.value(i + 1)->setText(st[i]);
        m_info->setText(m_ctx.sweep->infoText());
    } else {
        const QString op = m_ctx.session ? m_ctx.session->name() : QString();
        m_status.value(1)->setText(QStringLiteral("在线人数:0"));
        m_status.value(2)->setText(QStringLiteral("会员人数:0"));
        m_status.value(3)->setText(QStringLiteral("临时人数:0"));
        m_info->setText(QStringLiteral("\n  操作员：") + op + QStringLiteral("\n\n  在线人数：0\n\n  会员人数：0\n\n  临时人数：0\n\n"));
    }
}

// -------------------------------------------------------------- selection

bool MainWindow::actionEnabled(const QString &caption) const
{
    if (QAction *a = m_actions.value(caption))
        return a->isEnabled();
    if (QToolButton *b = m_buttons.value(caption))
        return b->isEnabled();
    return false;
}

void MainWindow::setSelectionActions(int icon, int jifeitype)
{
    const QSet<QString> on = MachineDetails::enabledActions(icon, jifeitype);
    for (const QString &caption : MachineDetails::selectionActions()) {
        const bool enabled = on.contains(caption);
        if (QAction *a = m_actions.value(caption))
            a->setEnabled(enabled);
        if (QToolButton *b = m_buttons.value(caption))
            b->setEnabled(enabled);
    }
}

void MainWindow::onMachineSelected(int sourceRow)
{
    if (!m_ctx.machines || sourceRow < 0 || sourceRow >= m_ctx.machines->count())
        return;
    try {
        // Always the selection of the all-machines list.
        TLlves *s = m_ctx.machines->session(sourceRow);
        const int icon = m_ctx.machines->icon(sourceRow);
        if (!s)
            return;
        m_propertyIcon->setPixmap(MachineIcons::pixmap(icon, 48));
        m_propertyName->setText(s->mi);
        if (s->fupro && s->jifeitype == 2) {
            m_list->showBreakdown(sourceRow, HourlyBreakdownCaption(*s), HourlyBreakdown(*s));
        } else {
            m_list->hideBreakdown();
        }
        setSelectionActions(icon, s->jifeitype);
        // An idle row leaves the details of the previous billing row.
        if (s->fupro)
            m_details->setText(QStringLiteral("\n\n") + MachineDetails::detailsText(*s, icon));
    } catch (const std::exception &e) {
        WriteErrorLog(QStringLiteral("mainForm.ListView1Click:") + QString::fromUtf8(e.what()));
    }
}

QString MainWindow::machineAt(int sourceRow) const
{
    if (!m_ctx.machines || sourceRow < 0 || sourceRow >= m_ctx.machines->count())
        return QString();
    return m_ctx.machines->text(sourceRow, 0);
}

QString MainWindow::selectedMachine() const
{
    return machineAt(m_list->currentSourceRow());
}

void MainWindow::runOnSelected(const std::function<bool(const QString &)> &op)
{
    const QString mi = selectedMachine();
    if (mi.isEmpty()) {
        activePrompter().showMessage(QStringLiteral("请先选择一台电脑！"));
        return;
    }
    op(mi);
}

void MainWindow::onDoubleClick(int sourceRow)
{
    if (!m_ctx.machines || sourceRow < 0)
        return;
    const QString mi = machineAt(sourceRow);
    const int icon = m_ctx.machines->icon(sourceRow);
    if (icon == 0 || icon == 1)
        m_ops->openMachine(mi, activePrompter());
    else if (icon == 2 || icon == 4 || icon == 5)
        m_ops->checkout(mi, activePrompter());
}

void MainWindow::onDrop(int fromRow, int toRow)
{
    const QString from = machineAt(fromRow);
    const QString to = machineAt(toRow);
    if (!from.isEmpty() && !to.isEmpty())
        m_ops->changeMachine(from, to, activePrompter());
}

// ---------------------------------------------------------------- rights

bool MainWindow::CheckRight(int right)
{
    return m_ctx.session && m_ctx.session->CheckRight(right, activePrompter());
}

bool MainWindow::CheckRightElevated(int right)
{
    if (CheckRight(right))
        return true;
    return m_ctx.shifts && RunElevation(*m_ctx.shifts, right, activePrompter(), this);
}

void MainWindow::guardedWindow(int right, const QString &caption, bool elevated)
{
    if (elevated ? CheckRightElevated(right) : CheckRight(right))
        m_ops->openWindow(caption, activePrompter());
}

void MainWindow::openSettings()
{
    if (!CheckRightElevated(Rights::SetSystem))
        return;
    SettingsDialog d(this);
    if (d.exec() == QDialog::Accepted) {
        LoadSettings();
        if (m_ctx.onSettingsChanged)
            m_ctx.onSettingsChanged();
    }
}

void MainWindow::openColors()
{
    ListColorDialog d(this);
    if (d.exec() == QDialog::Accepted)
        LoadSettings();
}

void MainWindow::openOperatorAccounts()
{
    if (!m_ctx.shifts || !CheckRightElevated(Rights::Operators))
        return;
    OperatorAccountsDialog d(*m_ctx.shifts, activePrompter(), this);
    d.exec();
}

void MainWindow::openOwnPassword()
{
    if (!m_ctx.shifts || !m_ctx.session)
        return;
    ChangePasswordDialog d(*m_ctx.shifts, activePrompter(), m_ctx.session->name(), this);
    d.exec();
}

void MainWindow::openUsageRecords()
{
    if (!m_ctx.shifts || !CheckRight(Rights::UsageRecords))
        return;
    RecordViewerDialog d(RecordView::Usage, *m_ctx.shifts, *m_ctx.session, activePrompter(), this);
    d.exec();
}

void MainWindow::openShiftRecords()
{
    if (!m_ctx.shifts || !CheckRight(Rights::ShiftRecords))
        return;
    RecordViewerDialog d(RecordView::OpenShift, *m_ctx.shifts, *m_ctx.session, activePrompter(), this);
    d.exec();
}

void MainWindow::openHandoverRecords()
{
    if (!m_ctx.shifts || !m_ctx.session)
        return;
    RecordViewerDialog d(RecordView::Handovers, *m_ctx.shifts, *m_ctx.session, activePrompter(), this);
    d.exec();
}

bool MainWindow::runHandover()
{
    if (!m_ctx.shifts || !m_ctx.session || !m_ctx.clock)
        return false;
    if (AutoLoginSettings::read().enabled) {
        activePrompter().showMessage(QStringLiteral("自动登录不用交班!"), QStringLiteral("提示:"));
        return false;
    }
    DialogHandoverUi ui(*m_ctx.shifts, activePrompter(), this);
    if (!Jiaoban(*m_ctx.shifts, *m_ctx.session, ui, activePrompter(), *m_ctx.clock))
        return false;
    if (m_ctx.sweep)
        m_ctx.sweep->setOperatorName(m_ctx.session->name());
    SetTitle();
    refreshStatus();
    return true;
}
