/*
 * Shows the processes of one machine in a table and asks MachineControl to end or forbid them.
 * List requests go out through MachineControl and the answers come back separately, either as a
 * whole list from the listening server or as single forwarded lines. Both paths fill m_rows, and
 * rebuild() then recreates the tree from it. Tree order equals m_rows order, which is how a
 * selected item is traced back to its process, so sorting is done on m_rows and not by the tree.
 */
#include "gui/processmanager.h"

#include "service/frontend.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Icons by the program's file type: the PC's paths do not exist here.
QIcon iconFor(const QString &path)
{
    static QFileIconProvider provider;
    static QHash<QString, QIcon> bySuffix;
    // Backslashes become slashes so that the file name is split off first: in C:\app.v2\tool the
    // dot belongs to the folder, and the suffix is empty rather than v2\tool. Lower case lets EXE
    // and exe share one cache entry.
    const QString suffix = QFileInfo(QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'))).suffix().toLower();
    auto it = bySuffix.find(suffix);
    if (it == bySuffix.end()) {
        QIcon icon = suffix == QLatin1String("exe") ? provider.icon(QFileIconProvider::Computer)
                                                     : provider.icon(QFileIconProvider::File);
        it = bySuffix.insert(suffix, icon);
    }
    return it.value();
}

} // namespace

QColor ProcessManagerWindow::stripeColour()
{
    // The value is 0xF9F4F4, so the low byte gives red 0xF4, the middle one green 0xF4 and the top
    // one blue 0xF9.
    constexpr quint32 kConsoleColour = 16381172;  // blue, green, red from the top byte down
    return QColor(int(kConsoleColour & 0xff), int((kConsoleColour >> 8) & 0xff), int((kConsoleColour >> 16) & 0xff));
}

ProcessManagerWindow::ProcessManagerWindow(MachineControl &control, const QString &mi, Prompter &prompter,
                                           quint16 listPort, QWidget *parent)
    : QDialog(parent), m_control(control), m_mi(mi), m_prompter(prompter), m_port(listPort)
{
    setObjectName(QStringLiteral("CLENTPREES_WINDOWS"));
    setWindowTitle(QStringLiteral("客户端进程管理器"));
    resize(720, 460);
    auto *layout = new QVBoxLayout(this);
    m_list = new QTreeWidget;
    m_list->setObjectName(QStringLiteral("processes"));
    m_list->setColumnCount(3);
    m_list->setHeaderLabels({QStringLiteral("进程ID"), QStringLiteral("所以路径"), QStringLiteral("备注")});
    m_list->setRootIsDecorated(false);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setColumnWidth(0, 80);
    m_list->setColumnWidth(1, 460);
    m_list->header()->setSectionsClickable(true);
    m_list->header()->setSortIndicatorShown(true);
    layout->addWidget(m_list, 1);
    auto *bar = new QHBoxLayout;
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("count"));
    m_refresh = new QPushButton(QStringLiteral("刷新"));
    m_runList = new QPushButton(QStringLiteral("计时下运行的程序"));
    m_end = new QPushButton(QStringLiteral("结束进程"));
    m_forbid = new QPushButton(QStringLiteral("结束并禁止运行"));
    bar->addWidget(m_count, 1);
    for (QPushButton *b : {m_refresh, m_runList, m_end, m_forbid})
        bar->addWidget(b);
    layout->addLayout(bar);
    rebuild();

    connect(m_refresh, &QPushButton::clicked, this, &ProcessManagerWindow::refresh);
    connect(m_runList, &QPushButton::clicked, this, &ProcessManagerWindow::runList);
    connect(m_end, &QPushButton::clicked, this, &ProcessManagerWindow::endSelected);
    connect(m_forbid, &QPushButton::clicked, this, &ProcessManagerWindow::forbidSelected);
    connect(m_list->header(), &QHeaderView::sectionClicked, this, &ProcessManagerWindow::sortByColumn);
    connect(&m_server, &ProcListServer::listReceived, this,
            [this](const QString &, const QStringList &lines) { showLines(lines); });
    connect(&m_server, &ProcListServer::connectionRefused, this, [](const QString &peer, const QString &why) {
        WriteErrorLog(QStringLiteral("TclientpreeForm1.server:") + peer + QStringLiteral(": ") + why);
    });
    m_firstRefresh.setSingleShot(true);
    m_firstRefresh.setInterval(500);
    connect(&m_firstRefresh, &QTimer::timeout, this, &ProcessManagerWindow::refresh);
}

// Stops the server while the rows and widgets used by its signal handlers still exist.
ProcessManagerWindow::~ProcessManagerWindow() { m_server.stop(); }

void ProcessManagerWindow::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    // Showing the window again must not start listening a second time or repeat the automatic
    // refresh.
    if (m_started)
        return;
    m_started = true;
    // The peer is set before the port opens, so no connection can arrive while the expected
    // address is still unset.
    m_server.setExpectedPeer(m_control.machineAddress(m_mi));
    if (!m_server.listen(m_port))
        WriteErrorLog(QStringLiteral("TclientpreeForm1.listen:") + QString::number(m_port));
    m_firstRefresh.start();
}

void ProcessManagerWindow::clearList()
{
    m_rows.clear();
    rebuild();
}

void ProcessManagerWindow::refresh()
{
    // The old rows go first because forwarded lines are appended; otherwise they would mix with
    // the previous list.
    clearList();
    m_control.requestProcessList(m_mi);
}

void ProcessManagerWindow::runList()
{
    clearList();
    m_control.requestRunList(m_mi);
}

// Item index and row index match because rebuild() adds items in m_rows order. The pointer is
// valid until m_rows next changes; with no current item it is null.
const ProcessEntry *ProcessManagerWindow::selected() const
{
    const QTreeWidgetItem *item = m_list->currentItem();
    if (!item)
        return nullptr;
    const int i = m_list->indexOfTopLevelItem(const_cast<QTreeWidgetItem *>(item));
    return i >= 0 && i < int(m_rows.size()) ? &m_rows[size_t(i)] : nullptr;
}

void ProcessManagerWindow::endSelected()
{
    const ProcessEntry *e = selected();
    if (!e)
        return;
    if (m_control.endProcess(m_mi, e->id, m_prompter))
        clearList();
}

void ProcessManagerWindow::forbidSelected()
{
    const ProcessEntry *e = selected();
    if (!e)
        return;
    // A copy, since clearing or refilling m_rows during the call would leave the pointer dangling.
    const ProcessEntry chosen = *e;
    if (m_control.forbidProcess(m_mi, chosen.id, chosen.path, m_prompter))
        clearList();
}

void ProcessManagerWindow::showLines(const QStringList &lines)
{
    m_rows.clear();
    for (const QString &l : lines)
        m_rows.push_back(ParseProcessLine(l));
    // A new list takes over the sort chosen for the last one; a negative column means that none is
    // active.
    if (m_sort.column() >= 0)
        SortProcesses(m_rows, m_sort.column(), m_sort.ascending());
    rebuild();
}

void ProcessManagerWindow::addForwardedLine(const QString &line)
{
    const std::optional<ForwardedProcessLine> f = ParseForwardedProcessLine(line);
    // Blanks around the machine name in the line and its letter case do not matter, so " pc01 "
    // matches PC01.
    if (!f || f->machine.trimmed().compare(m_mi, Qt::CaseInsensitive) != 0)
        return;
    if (int(m_rows.size()) >= ProcListSession::kMaxLines)
        return;
    m_rows.push_back(f->entry);
    rebuild();
}

void ProcessManagerWindow::sortByColumn(int column)
{
    // click() updates m_sort, which showLines() reads later, and returns the direction to use now.
    const bool ascending = m_sort.click(column);
    SortProcesses(m_rows, column, ascending);
    m_list->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    rebuild();
}

void ProcessManagerWindow::rebuild()
{
    m_list->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(qsizetype(m_rows.size()));
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const ProcessEntry &e = m_rows[i];
        auto *item = new QTreeWidgetItem({e.id, e.path, e.remark});
        item->setIcon(0, iconFor(e.path));
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Striping goes by position, counted from 0, so it stays regular after a sort: the second
        // and fourth rows are coloured.
        if (i % 2 == 1)
            for (int c = 0; c < 3; ++c)
                item->setBackground(c, stripeColour());
        items << item;
    }
    m_list->addTopLevelItems(items);
    m_count->setText(QStringLiteral("共有:%1个进程").arg(m_rows.size()));
}
