#pragma once
#include "service/service.h"

#include <QDialog>

class OperatorSession;
class Prompter;
class QComboBox;
class QLineEdit;
class QTableWidget;
class QWidget;

// The three record viewers: "上机记录" (usage records), "本班会员加钱及临时卡
// 结账记录：" (the open shift's money records) and "收银员交班情况" (hand-overs).
// A grid, a footer with "小计" and the column sums, the filter buttons, the
// search, delete and the spreadsheet export.
class RecordViewerDialog : public QDialog {
    Q_OBJECT
public:
    RecordViewerDialog(RecordView view, ShiftStore &store, OperatorSession &session, Prompter &prompter,
                       QWidget *parent = nullptr);

    // Runs a query and fills grid and footer; false when it failed.
    bool runQuery(const RecordFilter &filter);
    // "查找": column by its title, value as typed.
    bool search(const QString &columnTitle, const QString &value);
    // "删除": the selected row, after the view's rights test.
    bool deleteSelected();
    // "导出XLS": writes the grid and footer to `path` (".xls" appended when needed).
    bool exportTo(const QString &path);
    void selectRecord(int row);
    void toggleGoodsPanel();

    QTableWidget *grid() const { return m_grid; }
    QTableWidget *footer() const { return m_footer; }
    QStringList titles() const { return m_titles; }
    int rowCount() const;
    QWidget *goodsPanel() const { return m_goods; }

private:
    void fill();
    void syncFooterWidths();

    RecordView m_view;
    ShiftStore &m_store;
    OperatorSession &m_session;
    Prompter &m_prompter;
    QStringList m_titles;
    QList<int> m_sumColumns;
    RecordTable m_table;
    QTableWidget *m_grid;
    QTableWidget *m_footer;
    QComboBox *m_searchColumn = nullptr;
    QLineEdit *m_searchText = nullptr;
    QWidget *m_goods = nullptr;
    QTableWidget *m_goodsFooter = nullptr;
};
