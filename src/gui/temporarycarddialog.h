#pragma once
#include <QDialog>

#include "service/service.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

// "开临时卡：": a temporary card that the customer uses to log in at any
// machine. The option "需要激活才能登录上机" is remembered in the code
// settings file (memyes/yesdenglusan) on every change.
class TemporaryCardDialog : public QDialog {
    Q_OBJECT
public:
    explicit TemporaryCardDialog(const TemporaryCardDialogData &data, QWidget *parent = nullptr);
    TemporaryCardValues values() const;

    QLineEdit *cardEdit() const { return m_card; }
    QLineEdit *passwordEdit() const { return m_password; }
    QLineEdit *amountEdit() const { return m_amount; }
    QLineEdit *nameEdit() const { return m_name; }
    QComboBox *documentTypeBox() const { return m_docType; }
    QLineEdit *documentEdit() const { return m_document; }
    QCheckBox *printBox() const { return m_print; }
    QCheckBox *activationBox() const { return m_activation; }
    QPushButton *okButton() const { return m_ok; }

private:
    QLineEdit *m_card;
    QLineEdit *m_password;
    QLineEdit *m_amount;
    QLineEdit *m_name;
    QComboBox *m_docType;
    QLineEdit *m_document;
    QCheckBox *m_print;
    QCheckBox *m_activation;
    QPushButton *m_ok;
};
