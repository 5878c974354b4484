/*
 * Lets the cashier enter a card number, an amount and a bonus, then leaves the reading of the
 * three texts to the caller. Typing a card searches for matches, and leaving the card field loads
 * the holder's labels and the card class. Leaving the amount derives the bonus from that class, so
 * the card lookup has to come before the amount step. A dialog opened for a billing session starts
 * with its card filled in and stays bound until another number is entered.
 */
#include "gui/addmoneydialog.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "gui/fields.h"

AddMoneyDialog::AddMoneyDialog(CashierOperations &ops, const AddMoneyPlan &plan, bool boundTemporary, QWidget *parent)
    : QDialog(parent), m_ops(ops), m_plan(plan), m_bound(!plan.boundMachine.isEmpty()),
      m_boundTemporary(m_bound && boundTemporary)
{
    setObjectName(QStringLiteral("ADDFEI_window"));
    setWindowTitle(QStringLiteral("为会员增加会费："));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_card = new QLineEdit(m_bound ? plan.cardNumber : placeholder());
    // The placeholder is real text in the field, so the event filter has to remove it on focus in
    // and restore it on focus out.
    m_card->installEventFilter(this);
    form->addRow(QStringLiteral("会员账号："), m_card);
    m_list = new QListWidget;
    m_list->setMaximumHeight(120);
    m_list->hide();
    m_list->installEventFilter(this);
    form->addRow(QString(), m_list);
    m_amount = Fields::moneyEdit(QStringLiteral("0"), Fields::Keys::SignedMoney);
    m_amount->installEventFilter(this);
    form->addRow(QStringLiteral("输入要增加的金额："), m_amount);
    m_bonus = Fields::moneyEdit(QStringLiteral("0"), Fields::Keys::SignedMoney);
    form->addRow(QStringLiteral("优惠："), m_bonus);
    layout->addLayout(form);
    m_nameLabel = new QLabel;
    m_docLabel = new QLabel;
    layout->addWidget(m_nameLabel);
    layout->addWidget(m_docLabel);
    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // OK keeps the bonus as it stands: the cashier may have typed one by hand.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_card, &QLineEdit::textEdited, this, [this](const QString &t) {
        // Typing a card number detaches the dialog from the session.
        m_bound = false;
        m_boundTemporary = false;
        cardEdited(t);
    });
    // Return in the amount leaves it for OK: the bonus follows the amount first.
    connect(m_amount, &QLineEdit::returnPressed, this, [this] {
        amountLeft();
        m_ok->click();
    });
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *i) { pickFromList(m_list->row(i)); });
    // A preset card has seen no focus-out yet, so its labels and class are loaded here, once the
    // label widgets exist.
    if (m_bound)
        cardLeft();
}

void AddMoneyDialog::showEvent(QShowEvent *e)
{
    QDialog::showEvent(e);
    if (m_bound) {
        // The card is already known, so typing starts in the amount, and the first digit replaces
        // the selected "0".
        m_amount->setFocus();
        m_amount->selectAll();
    }
}

QString AddMoneyDialog::cardText() const
{
    const QString t = m_card->text().trimmed();
    return t == placeholder() ? QString() : t;
}

QString AddMoneyDialog::amountText() const { return m_amount->text(); }
QString AddMoneyDialog::bonusText() const { return m_bonus->text(); }

// setText does not emit textEdited, so the unbinding and the search that typing would trigger are
// done by hand. The flags must be cleared first because cardEdited searches nothing while the
// dialog is bound.
void AddMoneyDialog::setCardNumber(const QString &card)
{
    m_bound = false;
    m_boundTemporary = false;
    m_card->setText(card.trimmed());
    m_card->setFocus();
    cardEdited(m_card->text());
}

void AddMoneyDialog::cardEdited(const QString &text)
{
    if (m_bound || text.trimmed().isEmpty() || text == placeholder()) {
        m_list->hide();
        return;
    }
    const QStringList found = m_ops.money().searchCards(text.trimmed());
    m_list->clear();
    m_list->addItems(found);
    m_list->setVisible(!found.isEmpty());
}

void AddMoneyDialog::pickFromList(int row)
{
    // currentRow is -1 when the list has no current item.
    if (row < 0 || row >= m_list->count())
        return;
    m_card->setText(m_list->item(row)->text());
    m_list->hide();
    m_card->setFocus();
}

void AddMoneyDialog::cardLeft()
{
    // For a temporary card there is no lookup: the labels stay empty and the class comes from the
    // plan.
    if (m_boundTemporary)
        return;
    const QString card = cardText();
    if (card.isEmpty())
        return;
    const CardIdentity id = m_ops.money().cardIdentity(card);
    if (id.found)
        m_rememberedClass = id.cardClass;
    m_nameLabel->setText(id.nameLabel);
    m_docLabel->setText(id.documentLabel);
}

void AddMoneyDialog::amountLeft()
{
    double amount = 0;
    // Text that does not parse leaves the bonus untouched.
    if (!Fields::parseAmount(m_amount->text(), &amount))
        return;
    // The remembered class is still empty for a temporary session, since cardLeft returns early
    // there. Once another card number is typed the flag is false, and the class found by cardLeft
    // applies.
    const QString cls = m_boundTemporary ? m_plan.cardClass : m_rememberedClass;
    m_bonus->setText(MoneyText(m_ops.money().bonusFor(cls, amount)));
}

bool AddMoneyDialog::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_card) {
        if (e->type() == QEvent::FocusIn && m_card->text().trimmed() == placeholder()) {
            m_card->clear();
        } else if (e->type() == QEvent::FocusOut) {
            if (m_card->text().trimmed().isEmpty()) {
                m_card->setText(placeholder());
            } else if (!m_list->hasFocus()) {
                // Moving into the match list does not count as leaving the card; picking a row
                // returns the focus here, and the lookup runs when it leaves again.
                cardLeft();
            }
        } else if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(e)->key() == Qt::Key_Down
                   && m_list->isVisible()) {
            m_list->setFocus();
            m_list->setCurrentRow(0);
            return true;
        } else if (e->type() == QEvent::KeyPress && (static_cast<QKeyEvent *>(e)->key() == Qt::Key_Return
                                                     || static_cast<QKeyEvent *>(e)->key() == Qt::Key_Enter)) {
            // Return in the card field moves on to the amount; it does not confirm.
            m_amount->setFocus();
            m_amount->selectAll();
            // Consuming the key keeps it from QDialog, which would click the default button.
            return true;
        }
    } else if (o == m_amount && e->type() == QEvent::FocusOut) {
        amountLeft();
    } else if (o == m_list && e->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(e)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            pickFromList(m_list->currentRow());
            return true;
        }
    }
    // Focus events also go on to the widgets, which still need them for their own handling.
    return QDialog::eventFilter(o, e);
}
