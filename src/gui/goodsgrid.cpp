/*
 * Supplies a flat text table model and a grid widget that keeps a one-row footer table aligned
 * beneath it. Rows enter the model either all at once through setRows or page by page through
 * fetchMore, which the view calls while canFetchMore says so. FooterGrid watches the view's
 * header, viewport and scroll bar and copies widths and scroll position to the footer, never the
 * other way round. Row ids, not row numbers, carry a selection across a reload, and 0 stands for
 * no row.
 */
#include "gui/goodsgrid.h"

#include <QDialog>
#include <QEvent>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

int ExecDialog(QDialog &dialog)
{
    return dialog.exec();
}

TextTableModel::TextTableModel(const QStringList &headers, QObject *parent)
    : QAbstractTableModel(parent), m_headers(headers)
{
}

// Replaces all rows in a model reset, which also clears the selection of attached views; callers
// that want to keep it must select the id again.
void TextTableModel::setRows(std::vector<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void TextTableModel::setFetcher(Fetcher fetcher)
{
    m_fetcher = std::move(fetcher);
    // m_more is true only while a fetcher is set, so fetchMore never calls an empty function.
    m_more = bool(m_fetcher);
}

void TextTableModel::restart()
{
    setRows({});
    // An earlier run may have ended with an empty page, so fetching is switched on again before
    // the first page is requested. The fetcher gets no position argument and has to track its own
    // page.
    m_more = bool(m_fetcher);
    fetchMore(QModelIndex());
}

qint64 TextTableModel::idAt(int row) const
{
    return row >= 0 && row < int(m_rows.size()) ? m_rows[size_t(row)].id : 0;
}

QString TextTableModel::cell(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()))
        return {};
    // value() yields an empty string when a row has fewer cells than the table has columns.
    return m_rows[size_t(row)].cells.value(column);
}

// Searches from the top and returns the first match, or -1 if the id is not among the rows loaded
// so far.
int TextTableModel::rowOf(qint64 id) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == id)
            return int(i);
    return -1;
}

int TextTableModel::rowCount(const QModelIndex &parent) const
{
    // Qt asks for the children of cells too; a flat table must answer 0 for every valid parent.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int TextTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_headers.size());
}

QVariant TextTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return cell(index.row(), index.column());
    if (role == Qt::TextAlignmentRole && m_numeric.contains(index.column()))
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant TextTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return m_headers.value(section);
    return {};
}

bool TextTableModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_more;
}

void TextTableModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || !m_more)
        return;
    std::vector<Row> page = m_fetcher();
    // Must return before beginInsertRows, because an empty page would give a last row before the
    // first.
    if (page.empty()) {
        m_more = false;
        return;
    }
    // The last row is inclusive: with 50 rows loaded and a page of 20, the range is 50 to 69.
    beginInsertRows(QModelIndex(), int(m_rows.size()), int(m_rows.size() + page.size()) - 1);
    for (Row &r : page)
        m_rows.push_back(std::move(r));
    endInsertRows();
}

FooterGrid::FooterGrid(TextTableModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_view = new QTableView;
    m_view->setModel(model);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    m_view->verticalHeader()->hide();
    m_view->horizontalHeader()->setHighlightSections(false);
    layout->addWidget(m_view, 1);
    // The footer's column count is fixed here from the model's headers.
    m_footer = new QTableWidget(1, model->columnCount());
    m_footer->horizontalHeader()->hide();
    m_footer->verticalHeader()->hide();
    m_footer->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_footer->setSelectionMode(QAbstractItemView::NoSelection);
    m_footer->setFocusPolicy(Qt::NoFocus);
    m_footer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_footer->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_footer->verticalHeader()->setDefaultSectionSize(m_view->verticalHeader()->defaultSectionSize());
    // One row plus the frame at top and bottom, so exactly the single row fits.
    m_footer->setFixedHeight(m_footer->verticalHeader()->defaultSectionSize() + 2 * m_footer->frameWidth());
    // Every column gets an item, which setFooterColor relies on when it dereferences them
    // unchecked.
    for (int c = 0; c < model->columnCount(); ++c)
        m_footer->setItem(0, c, new QTableWidgetItem);
    layout->addWidget(m_footer);
    connect(m_view->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { syncWidths(); });
    connect(m_view->horizontalHeader(), &QHeaderView::geometriesChanged, this, [this] { syncWidths(); });
    m_view->viewport()->installEventFilter(this);
    // The footer's own scroll bar is hidden but still moves its contents when its value is set.
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, m_footer->horizontalScrollBar(),
            &QScrollBar::setValue);
    syncWidths();
}

bool FooterGrid::eventFilter(QObject *watched, QEvent *event)
{
    // A stretched column changes its width with the view's.
    if (watched == m_view->viewport() && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        syncWidths();
    return QWidget::eventFilter(watched, event);
}

void FooterGrid::setColumnWidths(int stretch, const QList<int> &widths)
{
    QHeaderView *h = m_view->horizontalHeader();
    // w advances only for columns that do not stretch: stretch 0 with widths {45, 70} gives column
    // 1 45 pixels and column 2 70. Columns beyond the list get 90, and a stretch of -1 leaves
    // every column with a fixed start width.
    for (int c = 0, w = 0; c < m_model->columnCount(); ++c) {
        if (c == stretch) {
            h->setSectionResizeMode(c, QHeaderView::Stretch);
            continue;
        }
        h->setSectionResizeMode(c, QHeaderView::Interactive);
        h->resizeSection(c, widths.value(w++, 90));
    }
    syncWidths();
}

void FooterGrid::syncWidths()
{
    for (int c = 0; c < m_footer->columnCount(); ++c)
        m_footer->setColumnWidth(c, m_view->columnWidth(c));
}

void FooterGrid::setFooterText(int column, const QString &text)
{
    if (QTableWidgetItem *i = m_footer->item(0, column)) {
        i->setText(text);
        // Alignment is applied along with the text, so numeric columns must be set on the model
        // before the footer is filled.
        if (m_model->isNumeric(column))
            i->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
}

QString FooterGrid::footerText(int column) const
{
    QTableWidgetItem *i = m_footer->item(0, column);
    return i ? i->text() : QString();
}

void FooterGrid::setFooterColor(const QColor &colour)
{
    for (int c = 0; c < m_footer->columnCount(); ++c)
        m_footer->item(0, c)->setBackground(colour);
}

qint64 FooterGrid::selectedId() const
{
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : m_model->idAt(rows.first().row());
}

// Leaves the current selection alone when the id is not loaded.
void FooterGrid::selectId(qint64 id)
{
    const int row = m_model->rowOf(id);
    if (row >= 0)
        m_view->selectRow(row);
}
