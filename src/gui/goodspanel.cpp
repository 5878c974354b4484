/*
 * Shows the goods ordered for one session and offers a button to sell more to it. The panel keeps
 * only a guarded pointer to the session; refresh rebuilds rows, total, title and button state from
 * the session and the sales service each time. It runs on construction and when the session
 * changes, so other changes to an order need a call from outside.
 */
#include "gui/goodspanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "gui/goodsgrid.h"

GoodsSidePanel::GoodsSidePanel(GoodsSales &sales, QWidget *parent) : QWidget(parent), m_sales(sales)
{
    setObjectName(QStringLiteral("GoodsSidePanel"));
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("goodsTitle"));
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    auto *model = new TextTableModel({QStringLiteral("商品名称"), QStringLiteral("数量"), QStringLiteral("总金额")},
                                     this);
    model->setNumericColumns({1, 2});
    m_grid = new FooterGrid(model);
    m_grid->setFooterColor(Qt::yellow);
    m_grid->setFooterText(0, QStringLiteral("小计"));
    m_grid->setColumnWidths(0, {45, 70});
    layout->addWidget(m_grid, 1);
    m_sell = new QPushButton(QStringLiteral("该机要买商品"));
    layout->addWidget(m_sell);
    connect(m_sell, &QPushButton::clicked, this, [this] {
        // The QPointer turns null when the session object is destroyed, possibly after the last
        // refresh, so it is checked again at the click.
        if (m_session)
            Q_EMIT sellRequested(m_session->mi);
    });
    refresh();
}

void GoodsSidePanel::setSession(TLlves *session)
{
    m_session = session;
    refresh();
}

void GoodsSidePanel::refresh()
{
    std::vector<TextTableModel::Row> rows;
    double total = 0;
    TLlves *s = m_session.data();
    // Without billing no lines are read, so the grid is emptied, the total is zero and selling is
    // disabled.
    const bool billing = s && s->fupro;
    if (billing) {
        for (const SaleLine &l : m_sales.orderLines(s->DanHo.trimmed())) {
            rows.push_back({l.id, {l.cName, QString::number(l.cinputsu), MoneyText2(l.saofei)}});
            total += l.saofei;
        }
    }
    m_grid->model()->setRows(std::move(rows));
    m_grid->setFooterText(2, QStringLiteral("￥") + MoneyText2(total));
    if (!s)
        m_title->setText(QStringLiteral("请选择电脑"));
    else if (!billing)
        m_title->setText(s->mi + QStringLiteral("：没有在计费"));
    else
        m_title->setText(s->mi + QStringLiteral("：") + (s->DanHo.trimmed().size() > 1 ? s->DanHo.trimmed()
                                                                                        : QStringLiteral("还没有买商品")));
    m_sell->setEnabled(billing);
}
