#pragma once
#include <QAbstractTableModel>
#include <QColor>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

class QDialog;
class QTableView;
class QTableWidget;

// Shows a dialog and returns its result; tests replace it so that no modal
// loop blocks them.
using DialogRunner = std::function<int(QDialog &)>;
int ExecDialog(QDialog &dialog);

// A read-only table of texts with an id per row. Rows can be appended page by
// page: when a fetcher is set, the view asks for more as the cashier scrolls.
class TextTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        qint64 id = 0;
        QStringList cells;
    };
    // Returns the next page; an empty page ends the fetching.
    using Fetcher = std::function<std::vector<Row>()>;

    explicit TextTableModel(const QStringList &headers, QObject *parent = nullptr);
    void setRows(std::vector<Row> rows);
    void setFetcher(Fetcher fetcher);
    // Drops every row and fetches again from the first page.
    void restart();
    // Columns whose texts are right-aligned (amounts, counts).
    void setNumericColumns(const QList<int> &columns) { m_numeric = columns; }
    bool isNumeric(int column) const { return m_numeric.contains(column); }

    qint64 idAt(int row) const;
    QString cell(int row, int column) const;
    int rowOf(qint64 id) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

private:
    QStringList m_headers;
    std::vector<Row> m_rows;
    Fetcher m_fetcher;
    bool m_more = false;
    QList<int> m_numeric;
};

// A grid with a one-row footer under it ("小计" and sums) whose columns
// follow the grid's column widths and scrolling.
class FooterGrid : public QWidget {
    Q_OBJECT
public:
    explicit FooterGrid(TextTableModel *model, QWidget *parent = nullptr);
    QTableView *view() const { return m_view; }
    QTableWidget *footer() const { return m_footer; }
    TextTableModel *model() const { return m_model; }
    void setFooterText(int column, const QString &text);
    QString footerText(int column) const;
    void setFooterColor(const QColor &colour);
    // The id of the selected row, 0 when none.
    qint64 selectedId() const;
    void selectId(qint64 id);
    // Column `stretch` takes the room left; the others get `widths` (pixels).
    void setColumnWidths(int stretch, const QList<int> &widths);
    void syncWidths();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:

    TextTableModel *m_model;
    QTableView *m_view;
    QTableWidget *m_footer;
};
