/*
 * Shows the unused temporary cards in a table and lets the cashier activate, disable or delete the
 * chosen one. refresh() rebuilds the table from the service and stores each card's state code in
 * its first cell; cardClicked() reads that code to decide which buttons are enabled. The button
 * handlers find their card through currentCard(), call the service and then refresh, so the table
 * shows what the service holds and not what the page assumes.
 */
#include "gui/unusedcardspage.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "service/service.h"

UnusedCardButtons UnusedCardButtonsFor(int ICCaNo)
{
    UnusedCardButtons b;
    b.remove = true;
    // State 0 gives disable and remove; any other value, such as 1 or 2, gives activate and
    // remove.
    if (ICCaNo == 0)
        b.disable = true;
    else
        b.activate = true;
    return b;
}

UnusedCardsPage::UnusedCardsPage(CashierOperations &ops, Prompter &prompter, QWidget *parent)
    : QWidget(parent), m_ops(ops), m_prompter(prompter)
{
    setObjectName(QStringLiteral("UnusedCardsPage"));
    auto *layout = new QVBoxLayout(this);
    m_table = new QTableWidget(0, 3);
    m_table->setHorizontalHeaderLabels({QStringLiteral("卡号"), QStringLiteral("金额"), QStringLiteral("是否激活")});
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(m_table, 1);
    auto *buttons = new QHBoxLayout;
    m_activate = new QPushButton(QStringLiteral("激活"));
    m_disable = new QPushButton(QStringLiteral("禁用"));
    m_delete = new QPushButton(QStringLiteral("删除"));
    m_refresh = new QPushButton(QStringLiteral("刷新"));
    for (QPushButton *b : {m_activate, m_disable, m_delete, m_refresh})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    setRowButtons(false);

    connect(m_table, &QTableWidget::cellClicked, this, [this](int row, int) { cardClicked(row); });
    // 0 and 1 are the same state codes that UnusedCardButtonsFor() reads back after the refresh.
    connect(m_activate, &QPushButton::clicked, this, [this] { setState(0); });
    connect(m_disable, &QPushButton::clicked, this, [this] { setState(1); });
    connect(m_delete, &QPushButton::clicked, this, [this] {
        // Copied out before the refresh, which destroys the table's items.
        const QString card = currentCard();
        if (card.isEmpty())
            return;
        m_ops.cards().deleteTemporaryCard(card, m_prompter);
        refresh();
        m_delete->setEnabled(false);
    });
    connect(m_refresh, &QPushButton::clicked, this, &UnusedCardsPage::refresh);
}

void UnusedCardsPage::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Reloads each time the page is shown, so changes made elsewhere appear without pressing the
    // refresh button.
    refresh();
}

void UnusedCardsPage::setRowButtons(bool enabled)
{
    m_activate->setEnabled(enabled);
    m_disable->setEnabled(enabled);
    m_delete->setEnabled(enabled);
}

void UnusedCardsPage::cardClicked(int row)
{
    const QTableWidgetItem *item = m_table->item(row, 0);
    if (!item) {
        setRowButtons(false);
        return;
    }
    const UnusedCardButtons b = UnusedCardButtonsFor(item->data(Qt::UserRole).toInt());
    m_activate->setEnabled(b.activate);
    m_disable->setEnabled(b.disable);
    m_delete->setEnabled(b.remove);
}

QString UnusedCardsPage::currentCard() const
{
    const int r = m_table->currentRow();
    // Without a current row the result is empty, which the handlers take as nothing to do.
    if (r < 0 || !m_table->item(r, 0))
        return QString();
    return m_table->item(r, 0)->text();
}

void UnusedCardsPage::setState(int state)
{
    const QString card = currentCard();
    if (card.isEmpty())
        return;
    // Remembered first, because rebuilding the table loses the current row.
    const int row = m_table->currentRow();
    m_ops.cards().setTemporaryCardState(card, state);
    refresh();
    // The row is found again by position, not by card number, so this relies on the list keeping
    // its order. If the list shrank from 3 rows to 2 and row 2 was current, 2 < 2 is false and no
    // row is selected.
    if (row < m_table->rowCount()) {
        m_table->selectRow(row);
        cardClicked(row);  // the buttons follow the card's new state
    }
}

void UnusedCardsPage::refresh()
{
    const std::vector<UnusedTemporaryCard> cards = m_ops.cards().unusedTemporaryCards();
    // Dropping all rows also deletes their items, which the table owns, so no item pointer may be
    // kept across a refresh.
    m_table->setRowCount(0);
    for (const UnusedTemporaryCard &c : cards) {
        const int r = m_table->rowCount();
        m_table->insertRow(r);
        auto *card = new QTableWidgetItem(c.caho);
        // The numeric state travels with the card number cell; the third column holds display text
        // only and is not read back.
        card->setData(Qt::UserRole, c.ICCaNo);
        m_table->setItem(r, 0, card);
        m_table->setItem(r, 1, new QTableWidgetItem(MoneyText2(c.yufei)));
        m_table->setItem(r, 2, new QTableWidgetItem(c.stateText));
    }
}
