#pragma once
#include <QWidget>

class CashierOperations;
class Prompter;
class QPushButton;
class QTableWidget;

// Which row buttons a clicked card enables: "删除" always, and of "激活"
// and "禁用" the one that changes the card's state (`ICCaNo` 0 is normal,
// 1 disabled; a lost or void card can only be activated again).
struct UnusedCardButtons {
    bool activate = false;
    bool disable = false;
    bool remove = false;
};
UnusedCardButtons UnusedCardButtonsFor(int ICCaNo);

// The tab "未用临时卡": the temporary cards not used yet, with "激活",
// "禁用", "删除" (asks first) and "刷新". The first three start disabled
// and are enabled by clicking a card (UnusedCardButtonsFor).
class UnusedCardsPage : public QWidget {
    Q_OBJECT
public:
    UnusedCardsPage(CashierOperations &ops, Prompter &prompter, QWidget *parent = nullptr);
    void refresh();
    QTableWidget *table() const { return m_table; }
    QPushButton *activateButton() const { return m_activate; }  // "激活"
    QPushButton *disableButton() const { return m_disable; }    // "禁用"
    QPushButton *deleteButton() const { return m_delete; }      // "删除"
    QPushButton *refreshButton() const { return m_refresh; }    // "刷新"
    QString currentCard() const;

protected:
    void showEvent(QShowEvent *e) override;

private:
    void setState(int state);
    void setRowButtons(bool enabled);
    void cardClicked(int row);

    CashierOperations &m_ops;
    Prompter &m_prompter;
    QTableWidget *m_table;
    QPushButton *m_activate;
    QPushButton *m_disable;
    QPushButton *m_delete;
    QPushButton *m_refresh;
};
