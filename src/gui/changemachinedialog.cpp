/*
 * Asks which idle machine a session should move to, with two lists filled from the caller's data.
 * The caller reads the choice through target() once the dialog is accepted.
 */
#include "gui/changemachinedialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QVBoxLayout>

ChangeMachineDialog::ChangeMachineDialog(const QStringList &billing, const QStringList &idle, const QString &selected,
                                         QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ChangeMachineDialog"));
    setWindowTitle(QStringLiteral("换机："));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_source = new QComboBox;
    if (billing.isEmpty()) {
        // An ordinary entry, so the source box returns this text just as it would a machine name.
        m_source->addItem(QStringLiteral("没有计费电脑"));
    } else {
        m_source->addItems(billing);
        // A name that is not billing gives -1, and the box stays on its first entry.
        const int i = billing.indexOf(selected);
        if (i >= 0)
            m_source->setCurrentIndex(i);
    }
    form->addRow(QStringLiteral("将该电脑："), m_source);
    m_target = new QComboBox;
    m_target->addItems(idle);
    form->addRow(QStringLiteral("换到："), m_target);
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(QStringLiteral("确定(&Y)"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消(&N)"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString ChangeMachineDialog::target() const
{
    // Empty when there are no idle machines, because the box then has no entry.
    return m_target->currentText().trimmed();
}
