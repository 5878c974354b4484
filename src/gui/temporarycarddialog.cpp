/*
 * Builds the form for opening a temporary card from prepared data and returns what was entered as
 * one TemporaryCardValues. The constructor fills the widgets, the user edits them, and values()
 * reads them back. Nothing is checked or saved here except the activation option, which goes to
 * the settings as soon as it is toggled.
 */
#include "gui/temporarycarddialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "service/frontend.h"
#include "gui/fields.h"

TemporaryCardDialog::TemporaryCardDialog(const TemporaryCardDialogData &data, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TemporaryCardDialog"));
    setWindowTitle(QStringLiteral("开临时卡："));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_card = new QLineEdit(data.cardNumber);
    form->addRow(QStringLiteral("临时卡号："), m_card);
    m_password = new QLineEdit(data.password);
    form->addRow(QStringLiteral("密码："), m_password);
    m_amount = Fields::moneyEdit(data.amount);
    form->addRow(QStringLiteral("金额："), m_amount);
    m_name = new QLineEdit;
    form->addRow(QStringLiteral("姓名："), m_name);
    m_docType = new QComboBox;
    m_docType->addItems(data.documentTypes);
    const int id = data.documentTypes.indexOf(QStringLiteral("身份证"));
    // indexOf gives -1 when the type is not in the list, and the first entry is taken instead.
    // With an empty list there is nothing to select and the current index stays -1.
    m_docType->setCurrentIndex(id < 0 ? 0 : id);
    form->addRow(QStringLiteral("证件类型："), m_docType);
    m_document = new QLineEdit;
    form->addRow(QStringLiteral("证件号码："), m_document);
    layout->addLayout(form);
    m_print = new QCheckBox(QStringLiteral("打印小票"));
    layout->addWidget(m_print);
    m_activation = new QCheckBox(QStringLiteral("需要激活才能登录上机"));
    // Set before the connection below is made, so showing the stored value does not write it back.
    m_activation->setChecked(data.needsActivation);
    // Written at once and not on OK, so the choice is kept even if the dialog is then cancelled.
    connect(m_activation, &QCheckBox::toggled, this, [](bool on) {
        Settings().setBoolean(QStringLiteral("memyes"), QStringLiteral("yesdenglusan"), on, Settings::File::Code);
    });
    layout->addWidget(m_activation);
    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    m_ok->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

TemporaryCardValues TemporaryCardDialog::values() const
{
    TemporaryCardValues v;
    v.cardNumber = m_card->text().trimmed();
    v.password = m_password->text().trimmed();
    // Passed on as typed, neither trimmed nor converted, so the receiver has to parse it.
    v.amountText = m_amount->text();
    v.name = m_name->text().trimmed();
    // The position in data.documentTypes, not the type's text, so its meaning depends on the order
    // of that list; -1 if the list was empty.
    v.zhentype = m_docType->currentIndex();
    v.zhenhao = m_document->text().trimmed();
    v.needsActivation = m_activation->isChecked();
    v.printTicket = m_print->isChecked();
    return v;
}
