#pragma once
#include <QDialog>

#include "service/service.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// "下机结账：": the figures of the session, the goods bought on the machine,
// and the two amounts the cashier confirms: "实收费用：" (fixed when
// setting yesRen is on) and "找零：" (red when negative).
class CheckoutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CheckoutDialog(const CheckoutDialogData &data, QWidget *parent = nullptr);

    // The amounts as typed; nullopt when one is not a number.
    std::optional<CheckoutDecision> decision() const;

    QLineEdit *chargedEdit() const { return m_charged; }
    QLineEdit *changeEdit() const { return m_change; }
    QTableWidget *goodsGrid() const { return m_goods; }
    QPushButton *okButton() const { return m_ok; }
    QPushButton *cancelButton() const { return m_cancel; }
    // The colour the change is shown in.
    QColor changeColor() const;

private:
    void colourChange();

    QLineEdit *m_charged;
    QLineEdit *m_change;
    QTableWidget *m_goods;
    QPushButton *m_ok;
    QPushButton *m_cancel;
};

// Shows the dialog modally; the hook CashierOperations::setCheckoutDialog uses.
std::optional<CheckoutDecision> RunCheckoutDialog(const CheckoutDialogData &data, QWidget *parent);
