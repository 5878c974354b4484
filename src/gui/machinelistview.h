#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QComboBox>
#include <QFontMetrics>
#include <QSortFilterProxyModel>
#include <QTableView>

#include <functional>

class MachineList;
class TLlves;

// The row colours and font size of the machine list (section Listdhgirdcolor).
struct ListColors {
    int fontSize = 12;
    QColor temporary = Qt::white;  // rdco1
    QColor member = Qt::white;     // rdco2
    QColor lowBalance = Qt::red;   // rdco3
    QColor package = Qt::yellow;   // rdco4
    QColor highlight;              // rdco5 (stored, not drawn)
    QColor parked = Qt::cyan;      // rdco6 (stored, not drawn)
    // A customer left at the PC owing money: the cashier must collect.
    QColor owing = QColor(255, 128, 0);
    int warningLead = 6;           // netbak/tisitime
    static ListColors load();
};

// The colour of a row, or an invalid colour for the list's default (idle rows).
QColor RowColor(const TLlves &s, const ListColors &colors);

// The default column widths and captions of the machine list.
QStringList MachineColumnCaptions();
int DefaultColumnWidth(int column);
// The width a column needs in the list font `fm`: the designed width grown
// with the font, and never less than the widest text a billing row puts
// there (or the caption). The designed widths were drawn for a small font;
// at the list's default size they cut dates and balances off.
int FittedColumnWidth(int column, const QFontMetrics &fm, int padding);

// A table model over the core machine list. Display texts, icons, colours
// and tooltips come from the list's rows; the model adds nothing.
class MachineTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int SessionRole = Qt::UserRole + 1;
    static constexpr int IconRole = Qt::UserRole + 2;

    explicit MachineTableModel(MachineList &list, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;

    void setColors(const ListColors &c);
    MachineList &list() const { return m_list; }

private:
    MachineList &m_list;
    ListColors m_colors;
};

// The sort rules of the list: column 0 by machine name, columns 5 and 6 as
// numbers with the larger first ("-" and empty are 0), column 7 by the
// remaining money (smaller first), the rest as text ignoring case with
// empty texts last.
class MachineSortProxy : public QSortFilterProxyModel {
    Q_OBJECT
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

protected:
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;
};

// The list view "全部电脑": grid lines, whole-row selection, several rows
// selectable, rows dragged onto other rows (change machine), header clicks
// sort (first click by the rules, second click reversed, then again).
class MachineListView : public QTableView {
    Q_OBJECT
public:
    explicit MachineListView(QWidget *parent = nullptr);
    void setMachineModel(MachineTableModel *model);
    MachineTableModel *machineModel() const { return m_model; }
    MachineSortProxy *proxy() const { return m_proxy; }

    // Header click: sort or reverse. Refused while `busy` returns true.
    void sortByColumn(int column);
    void setSortBlocker(std::function<bool()> busy) { m_busy = std::move(busy); }
    // Row of the core list shown at view row `viewRow`, -1 when none.
    int sourceRow(int viewRow) const;
    int viewRow(int sourceRow) const;
    // Selected rows of the core list, in view order.
    QList<int> selectedSourceRows() const;
    int currentSourceRow() const;
    void applyFontSize(int size);
    // FittedColumnWidth for the view's current font and style.
    int fittedColumnWidth(int column) const;

    // The hourly breakdown drop-down over column 10 of the selected row.
    QComboBox *breakdown() const { return m_breakdown; }
    void showBreakdown(int sourceRow, const QString &text, const QStringList &items);
    void hideBreakdown() { m_breakdown->hide(); }

Q_SIGNALS:
    void machineDropped(int fromSourceRow, int toSourceRow);
    void emptySpaceClicked();
    void nameCellClicked(int sourceRow);

protected:
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dragMoveEvent(QDragMoveEvent *e) override;
    void dropEvent(QDropEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;

private:
    MachineTableModel *m_model = nullptr;
    MachineSortProxy *m_proxy;
    QComboBox *m_breakdown;
    int m_lastSorted = -1;
    std::function<bool()> m_busy;
};
