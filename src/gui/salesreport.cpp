/*
 * Shows sale lines in a scrolling grid and adds up their sum in the background. The grid's model
 * pulls rows through a fetcher that pages back from the newest line by id, while a timer adds the
 * footer sum forwards by id. Both walks keep their position in members, which reload() resets
 * together; it runs when the window is built and after a deletion.
 */
#include "gui/salesreport.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "service/frontend.h"

SalesReportWindow::SalesReportWindow(GoodsSales &sales, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_sales(sales), m_prompter(prompter)
{
    setObjectName(QStringLiteral("SalesReportWindow"));
    setWindowTitle(QStringLiteral("商品出售情况："));
    setWindowFlag(Qt::WindowMaximizeButtonHint);
    auto *layout = new QVBoxLayout(this);
    auto *model = new TextTableModel({QStringLiteral("商品名称"), QStringLiteral("单位"), QStringLiteral("零售单价"),
                                      QStringLiteral("数量"), QStringLiteral("总金额"), QStringLiteral("售出时间"),
                                      QStringLiteral("售货员")},
                                     this);
    model->setNumericColumns({2, 3, 4});
    m_grid = new FooterGrid(model);
    m_grid->setFooterColor(Qt::yellow);
    m_grid->setFooterText(0, QStringLiteral("小计"));
    m_grid->setColumnWidths(0, {50, 70, 50, 90, 140, 80});
    layout->addWidget(m_grid, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_delete = new QPushButton(QStringLiteral("删除"));
    m_delete->setAutoDefault(false);
    auto *quit = new QPushButton(QStringLiteral("退出"));
    quit->setAutoDefault(false);
    buttons->addWidget(m_delete);
    buttons->addWidget(quit);
    layout->addLayout(buttons);
    connect(m_delete, &QPushButton::clicked, this, &SalesReportWindow::deleteSelected);
    connect(quit, &QPushButton::clicked, this, &QDialog::close);
    connect(m_grid->view()->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { m_delete->setEnabled(m_grid->selectedId() != 0); });
    // With interval 0 the timer fires once waiting events are handled, so the window keeps
    // responding between slices.
    m_slices = new QTimer(this);
    m_slices->setInterval(0);
    connect(m_slices, &QTimer::timeout, this, &SalesReportWindow::addSlice);
    // m_oldestShown is the paging cursor: 0 asks for the first page, then the id of the last row
    // handed over marks where the next page continues.
    model->setFetcher([this] {
        std::vector<TextTableModel::Row> rows;
        for (const SaleLine &l : m_sales.reportPage(m_oldestShown, kPageSize)) {
            rows.push_back({l.id,
                            {l.cName, l.danwei, MoneyText2(l.danjian), QString::number(l.cinputsu),
                             MoneyText2(l.saofei), DateTimeText(l.cinputdate), l.zibanwanli}});
            m_oldestShown = l.id;
        }
        return rows;
    });
    reload();
    resize(760, 480);
}

void SalesReportWindow::reload()
{
    // The cursor goes back to 0 before restart(), or the next fetch would continue from the old
    // page.
    m_oldestShown = 0;
    m_grid->model()->restart();
    m_delete->setEnabled(false);
    // The end of the sum is fixed here, so lines with a higher id stay out of it until the next
    // reload().
    m_lastId = m_sales.lastLineId();
    m_sliceFrom = 0;
    m_total = 0;
    m_grid->setFooterText(4, QStringLiteral("…"));
    // With a last id of 0 the sum is complete at once (0 >= 0), and the footer is filled without
    // the timer.
    if (totalReady())
        addSlice();
    else
        m_slices->start();
}

void SalesReportWindow::addSlice()
{
    if (m_sliceFrom < m_lastId) {
        // With a last id of 120000 the slices end at 50000, 100000 and 120000.
        const qint64 to = std::min(m_lastId, m_sliceFrom + kSliceLines);
        m_total += m_sales.reportTotalBetween(m_sliceFrom, to);
        m_sliceFrom = to;
    }
    if (totalReady()) {
        m_slices->stop();
        m_grid->setFooterText(4, QStringLiteral("￥") + MoneyText2(m_total));
    }
}

void SalesReportWindow::deleteSelected()
{
    const qint64 id = m_grid->selectedId();
    if (id && m_sales.deleteReportLine(id, m_prompter))
        reload();
}
