/*
 * Shows the core machine list as a sortable table whose rows can be dragged onto each other.
 * Signals of the core list reach the table model, the sort proxy orders its rows, and the view
 * displays the proxy. View rows and core rows therefore differ once the table is sorted: the view
 * maps indexes through the proxy before it returns or emits a row number. Colours and tooltips are
 * worked out from the session each time the model is asked. The view needs setMachineModel before
 * its row look-ups are of use.
 */
#include "gui/machinelistview.h"

#include "service/frontend.h"
#include "service/service.h"
#include "gui/machinedetails.h"
#include "gui/machineicons.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QStyle>

#include <cmath>

namespace {
// Marks drags that come from this list: mimeData writes the format, and the view's drag handlers
// turn away anything without it.
const char *kMime = "application/x-ltservice-machine-row";
const QString kSection = QStringLiteral("Listdhgirdcolor");
} // namespace

ListColors ListColors::load()
{
    // The owing colour is not read from the settings and keeps its default.
    Settings s;
    ListColors c;
    c.fontSize = s.integer(kSection, QStringLiteral("rdsize"));
    c.temporary = ColorFromWin(s.integer(kSection, QStringLiteral("rdco1")));
    c.member = ColorFromWin(s.integer(kSection, QStringLiteral("rdco2")));
    c.lowBalance = ColorFromWin(s.integer(kSection, QStringLiteral("rdco3")));
    c.package = ColorFromWin(s.integer(kSection, QStringLiteral("rdco4")));
    c.highlight = ColorFromWin(s.integer(kSection, QStringLiteral("rdco5")));
    c.parked = ColorFromWin(s.integer(kSection, QStringLiteral("rdco6")));
    c.warningLead = s.integer(QStringLiteral("netbak"), QStringLiteral("tisitime"));
    // A missing or absurd size would make the list unreadable, so anything outside 6 to 72 becomes
    // 12.
    if (c.fontSize < 6 || c.fontSize > 72)
        c.fontSize = 12;
    return c;
}

// The checks run from strongest to weakest claim on the row, and the later assignments overwrite
// the earlier ones. The model takes an invalid result as "use the view's own colours", for the
// text as well as the background.
QColor RowColor(const TLlves &s, const ListColors &colors)
{
    if (!s.fupro)
        return QColor();  // idle rows keep the list's colours
    if (s.isOwing())
        return colors.owing;  // before everything: money waits at the desk
    QColor c;
    // The package colour wins over the card type. A type other than 0 or 1 leaves the colour
    // invalid unless the balance check below sets one.
    if (s.usbaotimed)
        c = colors.package;
    else if (s.catype == 0)
        c = colors.temporary;
    else if (s.catype == 1)
        c = colors.member;
    // This replaces the colour chosen above, the package colour included. With a lead of 6, a
    // senrutime of 6 turns the row to the low balance colour, while 7 keeps what it had.
    if (s.Startyufei == 0)
        c = Qt::white;  // open-ended: no money can run out
    else if (s.senrutime <= colors.warningLead)
        c = colors.lowBalance;
    return c;
}

QStringList MachineColumnCaptions()
{
    // The position is the column number, so the order must match the widths below and the column
    // cases of widestText and lessThan. The last three are empty because those columns are hidden.
    return {QStringLiteral("计算机名"), QStringLiteral("开始时间"), QStringLiteral("已用时间"), QStringLiteral("用户帐号"),
            QStringLiteral("预付款"), QStringLiteral("已使用费"), QStringLiteral("附加费"), QStringLiteral("余额[余时分钟]"),
            QStringLiteral("计费类型"), QStringLiteral("区域"), QStringLiteral("计费标准"), QStringLiteral("姓名"),
            QStringLiteral("证件号码"), QStringLiteral("IP地址"), QStringLiteral("加钱情况"), QString(), QString(), QString()};
}

int DefaultColumnWidth(int column)
{
    static const int widths[] = {90, 110, 80, 70, 60, 60, 60, 110, 90, 90, 60, 60, 80, 70, 90, 1, 1, 1};
    return column >= 0 && column < 18 ? widths[column] : 60;
}

namespace {

// The widest text of its kind a billing row shows in a column (digits are
// equally wide in the fonts we meet, so zeros stand for any figure).
QString widestText(int column)
{
    switch (column) {
    case 1: return QStringLiteral("0000-00-00 00:00:00");
    case 2: return QStringLiteral("000时00分");
    case 3: return QStringLiteral("0000000000");
    case 4:
    case 5:
    case 6: return QStringLiteral("0000.00");
    case 7: return QStringLiteral("0000.00  [00000]");
    case 10: return QStringLiteral("00.00元/小时");
    case 12: return QStringLiteral("000000000000000000");  // an 18-digit identity number
    case 13: return QStringLiteral("000.000.000.000");
    case 14: return QStringLiteral("+00+00+00+00");
    default: return QString();
    }
}

} // namespace

// Takes the largest of three widths: the designed one scaled to the font, the widest sample text,
// and the caption. Padding goes only to the two measured texts.
int FittedColumnWidth(int column, const QFontMetrics &fm, int padding)
{
    const int designed = DefaultColumnWidth(column);
    if (designed <= 1)
        return designed;  // the hidden hello columns
    // The designed widths fit a font whose Chinese character is 12 pixels wide.
    const double grow = std::max(1.0, fm.horizontalAdvance(QChar(0x4E2D)) / 12.0);
    // With a 16-pixel character the factor is 16 / 12, so 110 becomes 147. The lower limit of 1.0
    // keeps a small font from shrinking the column.
    int width = int(std::ceil(designed * grow));
    const QString text = widestText(column);
    if (!text.isEmpty())
        width = std::max(width, fm.horizontalAdvance(text) + padding);
    return std::max(width, fm.horizontalAdvance(MachineColumnCaptions().value(column)) + padding);
}

// ------------------------------------------------------------------ model

MachineTableModel::MachineTableModel(MachineList &list, QObject *parent) : QAbstractTableModel(parent), m_list(list)
{
    // Read once here; later changes to the settings reach the model only through setColors.
    m_colors = ListColors::load();
    // Adding or removing a row resets the whole model, which also drops the view's selection and
    // current index.
    connect(&list, &MachineList::rowAdded, this, [this](int) {
        beginResetModel();
        endResetModel();
    });
    connect(&list, &MachineList::rowRemoved, this, [this](int) {
        beginResetModel();
        endResetModel();
    });
    // The range check keeps a stale or negative row from producing an invalid index.
    connect(&list, &MachineList::rowChanged, this, [this](int row) {
        if (row >= 0 && row < rowCount())
            Q_EMIT dataChanged(index(row, 0), index(row, MachineList::kColumnCount - 1));
    });
}

int MachineTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : m_list.count();
}

int MachineTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : MachineList::kColumnCount;
}

QVariant MachineTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_list.count())
        return {};
    const int row = index.row();
    // May be null for a row without a session, so each use below tests it first.
    TLlves *s = m_list.session(row);
    switch (role) {
    case Qt::DisplayRole: return m_list.text(row, index.column());
    case Qt::DecorationRole:
        if (index.column() == 0)
            return MachineIcons::icon(m_list.icon(row));
        return {};
    case Qt::BackgroundRole: {
        if (!s)
            return {};
        const QColor c = RowColor(*s, m_colors);
        return c.isValid() ? QVariant(c) : QVariant();
    }
    // Coloured rows force black text, because the light text of a dark palette would be hard to
    // read on white or yellow.
    case Qt::ForegroundRole: {
        if (s && RowColor(*s, m_colors).isValid())
            return QColor(Qt::black);
        return {};
    }
    case Qt::ToolTipRole:
        return s ? MachineDetails::toolTip(*s) : QString();
    // Travels as a plain void pointer and must be cast back to TLlves, as lessThan does. It is
    // borrowed: the receiver must not delete it.
    case SessionRole: return QVariant::fromValue(static_cast<void *>(s));
    case IconRole: return m_list.icon(row);
    default: return {};
    }
}

QVariant MachineTableModel::headerData(int section, Qt::Orientation o, int role) const
{
    if (o == Qt::Horizontal && role == Qt::DisplayRole)
        return MachineColumnCaptions().value(section);
    return {};
}

Qt::ItemFlags MachineTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList MachineTableModel::mimeTypes() const
{
    return {QString::fromLatin1(kMime)};
}

// Carries one row number as decimal text, that of the first index, even when several rows are
// selected. The proxy maps indexes to this model before calling, so the number is a core list row.
// The caller takes ownership of the returned object.
QMimeData *MachineTableModel::mimeData(const QModelIndexList &indexes) const
{
    if (indexes.isEmpty())
        return nullptr;
    auto *m = new QMimeData;
    m->setData(QString::fromLatin1(kMime), QByteArray::number(indexes.first().row()));
    return m;
}

void MachineTableModel::setColors(const ListColors &c)
{
    m_colors = c;
    // Without rows the bottom index would be row -1, hence the check.
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

// ------------------------------------------------------------------- sort

namespace {

double numberOf(const QString &text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    return ok ? v : 0.0;  // "-" and empty count as 0
}

} // namespace

// Defines the first-click order; a second click turns the whole result round, so empty texts then
// come first.
bool MachineSortProxy::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    const int c = left.column();
    const QString a = sourceModel()->data(left, Qt::DisplayRole).toString();
    const QString b = sourceModel()->data(right, Qt::DisplayRole).toString();
    // Greater-than puts the larger amount first: "12.50" comes before "3.00", which a text
    // comparison would also do, but "100.00" comes before "20.00" only as numbers.
    if (c == 5 || c == 6)
        return numberOf(a) > numberOf(b);  // the larger amount first
    if (c == 7) {
        // Remaining money: (yufei, or 100 when nothing was prepaid) - xifei.
        auto money = [this](const QModelIndex &i) {
            auto *s = static_cast<TLlves *>(sourceModel()->data(i, MachineTableModel::SessionRole).value<void *>());
            if (!s || !s->fupro)
                return 1e18;  // idle rows after billing ones
            // With yufei 50 and xifei 45 the result is 5, which sorts ahead of a session with
            // nothing prepaid and xifei 30, counted as 100 - 30 = 70.
            return (s->yufei == 0 ? 100.0 : s->yufei) - s->xifei;
        };
        return money(left) < money(right);
    }
    // Reached only when exactly one text is empty. Two filled texts compare character by
    // character, so "PC10" comes before "PC2".
    if (a.isEmpty() != b.isEmpty())
        return !a.isEmpty();  // an empty text sorts after a non-empty one
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

// ------------------------------------------------------------------- view

MachineListView::MachineListView(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("ListView1"));
    m_proxy = new MachineSortProxy(this);
    // Figures of running sessions change constantly; with dynamic sorting on, rows would move
    // under the mouse at each update.
    m_proxy->setDynamicSortFilter(false);
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Copy, because after a move Qt's item view tries to remove the dragged rows from the model.
    setDefaultDropAction(Qt::CopyAction);
    verticalHeader()->hide();
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    setIconSize(QSize(24, 24));
    setWordWrap(false);
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &MachineListView::sortByColumn);
    // A child of the viewport, so its geometry shares the coordinates that rowViewportPosition
    // returns.
    m_breakdown = new QComboBox(viewport());
    m_breakdown->setObjectName(QStringLiteral("FCcomboBox"));
    m_breakdown->hide();
}

void MachineListView::setMachineModel(MachineTableModel *model)
{
    m_model = model;
    m_proxy->setSourceModel(model);
    // Must come before the widths are set: the header has no sections to size until a model is
    // attached.
    setModel(m_proxy);
    for (int c = 0; c < model->columnCount(); ++c)
        setColumnWidth(c, fittedColumnWidth(c));
    // The last three columns carry what a PC's hello reported for the
    // program's own use; at their designed 1-pixel width they still showed
    // as slivers with clipped letters, so they are kept but never shown.
    for (int c = 15; c < 18 && c < model->columnCount(); ++c)
        setColumnHidden(c, true);
}

void MachineListView::sortByColumn(int column)
{
    // The blocker is optional, and calling an empty std::function would throw.
    if (m_busy && m_busy())
        return;  // a sweep is walking the rows
    // Clicking one column repeatedly gives ascending, descending, ascending: the descending pass
    // resets the memory to -1, so the third click counts as a first one.
    if (column != m_lastSorted) {
        m_proxy->sort(column, Qt::AscendingOrder);
        m_lastSorted = column;
    } else {
        m_proxy->sort(column, Qt::DescendingOrder);
        m_lastSorted = -1;
    }
}

int MachineListView::sourceRow(int viewRow) const
{
    const QModelIndex i = m_proxy->index(viewRow, 0);
    return i.isValid() ? m_proxy->mapToSource(i).row() : -1;
}

int MachineListView::viewRow(int sourceRow) const
{
    // The model is null until setMachineModel. A row out of range maps to an invalid index, whose
    // row is -1 too.
    if (!m_model)
        return -1;
    return m_proxy->mapFromSource(m_model->index(sourceRow, 0)).row();
}

QList<int> MachineListView::selectedSourceRows() const
{
    QList<int> rows;
    // There is no selection model before a model is attached.
    if (!selectionModel())
        return rows;
    QModelIndexList sel = selectionModel()->selectedRows();
    // Qt does not promise selectedRows in row order. Sorting has to happen while the indexes are
    // still view rows, since the mapping below loses that order.
    std::sort(sel.begin(), sel.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    for (const QModelIndex &i : sel)
        rows << m_proxy->mapToSource(i).row();
    return rows;
}

int MachineListView::currentSourceRow() const
{
    const QModelIndex i = currentIndex();
    return i.isValid() ? m_proxy->mapToSource(i).row() : -1;
}

void MachineListView::applyFontSize(int size)
{
    QFont f = font();
    f.setPointSize(size);
    setFont(f);
    // The minimum of 26 leaves room for the 24-pixel icons; a font 30 pixels high gives rows of
    // 38.
    verticalHeader()->setDefaultSectionSize(std::max(26, QFontMetrics(f).height() + 8));
}

int MachineListView::fittedColumnWidth(int column) const
{
    // The cell's text margins on both sides, and room for the sort arrow.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return FittedColumnWidth(column, fontMetrics(), 2 * margin + 16);
}

void MachineListView::showBreakdown(int sourceRow, const QString &text, const QStringList &items)
{
    const int vr = viewRow(sourceRow);
    // Also hides a drop-down still open for another row, which would otherwise show figures that
    // no longer belong to the request.
    if (vr < 0) {
        hideBreakdown();
        return;
    }
    m_breakdown->clear();
    m_breakdown->addItems(items);
    // Has to precede the next two calls: a combo box that is not editable has no line edit, and
    // lineEdit() would return null.
    m_breakdown->setEditable(true);
    m_breakdown->setEditText(text);
    // Shows the start of a long text rather than its end.
    m_breakdown->lineEdit()->setCursorPosition(0);
    int left = 0;
    for (int c = 0; c < 10; ++c)
        left += columnWidth(c);
    // The left edge of column 10 in viewport coordinates: at the designed widths columns 0 to 9
    // add up to 820, so a list scrolled by 200 pixels puts the box at 620.
    left -= horizontalOffset();
    m_breakdown->setGeometry(left, rowViewportPosition(vr), columnWidth(10), rowHeight(vr));
    m_breakdown->show();
    m_breakdown->raise();
}

void MachineListView::dragEnterEvent(QDragEnterEvent *e)
{
    // Entering only checks the format and that something is selected; whether there is a row under
    // the pointer is tested on each move.
    if (e->mimeData()->hasFormat(QString::fromLatin1(kMime)) && selectionModel() && selectionModel()->hasSelection())
        e->acceptProposedAction();
    else
        e->ignore();
}

void MachineListView::dragMoveEvent(QDragMoveEvent *e)
{
    // Over the empty area below the rows the drag is refused, since there is no target machine.
    if (e->mimeData()->hasFormat(QString::fromLatin1(kMime)) && indexAt(e->position().toPoint()).isValid())
        e->acceptProposedAction();
    else
        e->ignore();
}

void MachineListView::dropEvent(QDropEvent *e)
{
    const QModelIndex target = indexAt(e->position().toPoint());
    bool ok = false;
    // Already a core list row, so only the target below needs mapping. Missing or malformed data
    // leaves ok false and the drop is ignored.
    const int from = e->mimeData()->data(QString::fromLatin1(kMime)).toInt(&ok);
    if (!target.isValid() || !ok) {
        e->ignore();
        return;
    }
    const int to = m_proxy->mapToSource(target).row();
    e->setDropAction(Qt::CopyAction);  // the rows stay where they are
    e->accept();
    // Nothing is changed here: the receiver of the signal acts on the two core rows. Dropping a
    // row on itself is accepted but emits nothing.
    if (from != to)
        Q_EMIT machineDropped(from, to);
}

void MachineListView::mousePressEvent(QMouseEvent *e)
{
    const QModelIndex i = indexAt(e->position().toPoint());
    if (!i.isValid()) {
        hideBreakdown();
        Q_EMIT emptySpaceClicked();
    }
    // Must be read before the base class handles the press, because that call changes the
    // selection and a first click would look like a second one. nameCellClicked thus needs a left
    // press on the name of a row that was selected beforehand.
    const bool wasSelected = i.isValid() && selectionModel() && selectionModel()->isRowSelected(i.row(), QModelIndex());
    QTableView::mousePressEvent(e);
    if (wasSelected && i.column() == 0 && e->button() == Qt::LeftButton)
        Q_EMIT nameCellClicked(m_proxy->mapToSource(i).row());
}

