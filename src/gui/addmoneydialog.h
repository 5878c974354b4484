#pragma once
#include <QDialog>

#include "service/service.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// "为会员增加会费：" (object name "ADDFEI_window", which card reader programs
// look for): a card number with a search list of matching cards, the
// amount and the bonus, and the holder's name and document number.
class AddMoneyDialog : public QDialog {
    Q_OBJECT
public:
    // `plan` ties the dialog to a billing session when it names one;
    // `boundTemporary` says that session runs on a temporary card.
    AddMoneyDialog(CashierOperations &ops, const AddMoneyPlan &plan, bool boundTemporary, QWidget *parent = nullptr);

    static QString placeholder() { return QStringLiteral("输入卡号"); }

    // A card number sent by another program: into the card field, focused.
    void setCardNumber(const QString &card);

    QString cardText() const;
    QString amountText() const;
    QString bonusText() const;
    bool boundToSession() const { return m_bound; }

    QLineEdit *cardEdit() const { return m_card; }
    QLineEdit *amountEdit() const { return m_amount; }
    QLineEdit *bonusEdit() const { return m_bonus; }
    QListWidget *searchList() const { return m_list; }
    QLabel *nameLabel() const { return m_nameLabel; }
    QLabel *documentLabel() const { return m_docLabel; }
    QPushButton *okButton() const { return m_ok; }

    // The field events as the cashier causes them (also used by tests).
    void cardLeft();
    void amountLeft();
    void pickFromList(int row);

protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void showEvent(QShowEvent *e) override;

private:
    void cardEdited(const QString &text);

    CashierOperations &m_ops;
    AddMoneyPlan m_plan;
    bool m_bound = false;
    bool m_boundTemporary = false;
    bool m_settingText = false;
    QString m_rememberedClass;

    QLineEdit *m_card;
    QListWidget *m_list;
    QLineEdit *m_amount;
    QLineEdit *m_bonus;
    QLabel *m_nameLabel;
    QLabel *m_docLabel;
    QPushButton *m_ok;
};
