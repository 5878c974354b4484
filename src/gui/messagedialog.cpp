/*
 * Builds a window that sends one text to a chosen set of machines and keeps a record of the texts
 * sent. The check boxes of the list are the only store of the selection: the two bulk buttons
 * rewrite them, and send() reads them back through checkedMachines() at the moment of sending. The
 * control and the prompter are held by reference, so both must outlive the dialog.
 */
#include "gui/messagedialog.h"

#include "service/frontend.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

MessageDialog::MessageDialog(MachineControl &control, const QStringList &machines, const QString &checked,
                             Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_control(control), m_prompter(prompter)
{
    setObjectName(QStringLiteral("TfaMessageForm1"));
    setWindowTitle(QStringLiteral("发送消息："));
    resize(560, 380);
    auto *layout = new QHBoxLayout(this);

    m_machines = new QListWidget;
    m_machines->setObjectName(QStringLiteral("machines"));
    m_machines->setMaximumWidth(160);
    for (const QString &mi : machines) {
        auto *item = new QListWidgetItem(mi, m_machines);
        // Leaving out the editable flag keeps the item text fixed, which matters because
        // checkedMachines() returns that text as the machine's identity.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        // Case is ignored, so "pc01" checks an entry "PC01", and the entry's own spelling is what
        // gets sent. A name that matches no entry leaves the whole list unchecked.
        item->setCheckState(mi.compare(checked, Qt::CaseInsensitive) == 0 ? Qt::Checked : Qt::Unchecked);
        if (item->checkState() == Qt::Checked)
            m_machines->scrollToItem(item);
    }
    layout->addWidget(m_machines);

    auto *right = new QVBoxLayout;
    m_history = new QPlainTextEdit;
    m_history->setObjectName(QStringLiteral("history"));
    m_history->setReadOnly(true);
    right->addWidget(m_history, 3);
    m_input = new QPlainTextEdit;
    m_input->setObjectName(QStringLiteral("input"));
    right->addWidget(m_input, 2);
    auto *buttons = new QHBoxLayout;
    m_all = new QPushButton(QStringLiteral("广播"));
    m_none = new QPushButton(QStringLiteral("单台"));
    m_send = new QPushButton(QStringLiteral("发送"));
    m_send->setDefault(true);
    buttons->addWidget(m_all);
    buttons->addWidget(m_none);
    buttons->addStretch();
    buttons->addWidget(m_send);
    right->addLayout(buttons);
    layout->addLayout(right, 1);

    connect(m_all, &QPushButton::clicked, this, [this] { checkAll(true); });
    connect(m_none, &QPushButton::clicked, this, [this] { checkAll(false); });
    connect(m_send, &QPushButton::clicked, this, [this] { send(); });
    m_input->setFocus();
}

void MessageDialog::checkAll(bool on)
{
    for (int i = 0; i < m_machines->count(); ++i)
        m_machines->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// Names come out in list order, and the result is empty when nothing is checked.
QStringList MessageDialog::checkedMachines() const
{
    QStringList out;
    for (int i = 0; i < m_machines->count(); ++i)
        if (m_machines->item(i)->checkState() == Qt::Checked)
            out << m_machines->item(i)->text();
    return out;
}

QStringList MessageDialog::send()
{
    const QString text = m_input->toPlainText();
    // Only a truly empty input stops here, before the control is called; a text of spaces alone
    // goes on.
    if (text.isEmpty())
        return {};
    const QStringList sent = m_control.sendMessage(checkedMachines(), text, m_prompter);
    // A text too long for any PC stays in the input to be shortened, and out
    // of the history of what was sent.
    if (text.size() > MachineControl::kMaxTextChars)
        return sent;
    m_history->appendPlainText(text);
    m_input->clear();
    return sent;
}
