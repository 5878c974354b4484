#pragma once
#include <QDialog>

#include "gui/goodsgrid.h"

class FooterGrid;
class GoodsSales;
class Prompter;
class QPushButton;
class QTimer;

// "商品出售情况：": every sale line, newest first, fetched a page at a time
// as the grid scrolls; the yellow footer shows "小计" and "￥" with the sum of
// all lines, added up a slice at a time so the first page shows at once.
// "删除" deletes the selected line (its stock is not returned).
class SalesReportWindow : public QDialog {
    Q_OBJECT
public:
    SalesReportWindow(GoodsSales &sales, Prompter &prompter, QWidget *parent = nullptr);

    FooterGrid *grid() const { return m_grid; }
    QPushButton *deleteButton() const { return m_delete; }
    bool totalReady() const { return m_sliceFrom >= m_lastId; }
    // Adds the next slice to the footer total (the timer calls it).
    void addSlice();
    void reload();
    void deleteSelected();

    static constexpr int kPageSize = 200;
    static constexpr qint64 kSliceLines = 50000;

private:
    GoodsSales &m_sales;
    Prompter &m_prompter;
    FooterGrid *m_grid;
    QPushButton *m_delete;
    QTimer *m_slices;
    qint64 m_oldestShown = 0;
    qint64 m_lastId = 0;
    qint64 m_sliceFrom = 0;
    double m_total = 0;
};
