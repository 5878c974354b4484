#pragma once
#include <QLineEdit>
#include <QString>

class QBoxLayout;
class QDialog;
class QLabel;
class QPushButton;

// Small helpers shared by the dialogs: the key filters of the money fields
// and the money text.
namespace Fields {

enum class Keys {
    Money,          // digits, "." and backspace
    SignedMoney,    // digits, "-", "." and backspace
    Digits,         // digits and backspace
    None,           // no key is accepted (read-only amount)
};

// Restricts what can be typed into `edit`. The filters only govern typing;
// a value set by the program is kept as it is.
void restrictKeys(QLineEdit *edit, Keys keys);
// A line edit with a filter and a start text.
QLineEdit *moneyEdit(const QString &text, Keys keys = Keys::Money, QWidget *parent = nullptr);

// A decimal amount as typed ("" reads as 0); false when it is not a number.
bool parseAmount(const QString &text, double *value);

// A label with a colour (the dialogs colour amounts blue or red).
void setTextColor(QWidget *w, const QColor &c);

// The "确定"/"取消" row at the foot of a dialog: OK is the default button,
// Cancel rejects. Returns OK so the dialog can connect and enable it.
QPushButton *addOkCancelRow(QBoxLayout *layout, QDialog *dialog);

} // namespace Fields
