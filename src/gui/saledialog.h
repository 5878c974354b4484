#pragma once
#include <QDialog>

#include "service/frontend.h"
#include "gui/goodsgrid.h"

class FooterGrid;
class Prompter;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TLlves;

// "卖商品": every stock row with its stock and price; a name or a bar code
// in "商品名称：" and a quantity. A bar-code scanner types the code and Enter,
// which picks at once.
class ArticlePicker : public QDialog {
    Q_OBJECT
public:
    explicit ArticlePicker(GoodsSales &sales, QWidget *parent = nullptr);

    PickRequest request() const;
    FooterGrid *grid() const { return m_grid; }
    QLineEdit *nameEdit() const { return m_name; }
    QSpinBox *quantityBox() const { return m_quantity; }
    QPushButton *okButton() const { return m_ok; }
    // A click on a row: its name into the box, its article's stock as the
    // quantity's maximum.
    void rowClicked(int row);

private:
    GoodsSales &m_sales;
    FooterGrid *m_grid;
    QLineEdit *m_name;
    QSpinBox *m_quantity;
    QPushButton *m_ok;
    std::optional<qint64> m_row;
};

// "出售商品": the lines of one order (at the counter, or of a machine's
// session) with the total in the yellow footer, "选择商品", "删除" and "确定".
// However it closes, the lines stay; a machine's surcharge is then settled.
class SaleDialog : public QDialog {
    Q_OBJECT
public:
    SaleDialog(GoodsSales &sales, SaleOrder &order, Prompter &prompter, QWidget *parent = nullptr);

    // The picker "选择商品" opens (tests answer it).
    void setDialogRunner(DialogRunner run) { m_run = std::move(run); }

    FooterGrid *grid() const { return m_grid; }
    QLabel *orderLabel() const { return m_orderLabel; }
    QLabel *moneyLabel() const { return m_money; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *button(const QString &caption) const;

    void choose();
    void removeSelected();
    void reload();

    // Settles the order once (a machine's surcharge); closing does it too.
    void settle();
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    GoodsSales &m_sales;
    SaleOrder &m_order;
    Prompter &m_prompter;
    DialogRunner m_run = ExecDialog;
    FooterGrid *m_grid;
    QLabel *m_orderLabel;
    QLabel *m_money;
    QLabel *m_status;
    QList<QPushButton *> m_buttons;
    bool m_noticeShown = false;
    bool m_finished = false;
};

// "该机要买商品": opens the order of the session's machine and runs the sale
// dialog. False when no dialog was shown.
bool RunMachineSale(GoodsSales &sales, TLlves *session, const QString &operatorName, Prompter &prompter,
                    QWidget *parent, const DialogRunner &run = ExecDialog);
// "出售商品": a counter sale.
bool RunCounterSale(GoodsSales &sales, const QString &operatorName, Prompter &prompter, QWidget *parent,
                    const DialogRunner &run = ExecDialog);
