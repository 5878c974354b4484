#pragma once
#include <QDialog>

class MachineControl;
class Prompter;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

// "发送消息：": a text to the checked PCs. Every machine of the list is
// offered, unchecked except the one the dialog was opened for; "广播"
// checks all, "单台" unchecks all, "发送" sends the input to the checked
// PCs, adds it to the history and clears the input (a text too long for
// the PCs is refused and stays in the input).
class MessageDialog : public QDialog {
    Q_OBJECT
public:
    MessageDialog(MachineControl &control, const QStringList &machines, const QString &checked, Prompter &prompter,
                  QWidget *parent = nullptr);

    QStringList checkedMachines() const;
    // "发送"; returns the machines the text went to.
    QStringList send();

    QListWidget *machineList() const { return m_machines; }
    QPlainTextEdit *history() const { return m_history; }
    QPlainTextEdit *input() const { return m_input; }
    QPushButton *broadcastButton() const { return m_all; }
    QPushButton *singleButton() const { return m_none; }
    QPushButton *sendButton() const { return m_send; }

private:
    void checkAll(bool on);

    MachineControl &m_control;
    Prompter &m_prompter;
    QListWidget *m_machines;
    QPlainTextEdit *m_history;
    QPlainTextEdit *m_input;
    QPushButton *m_all;
    QPushButton *m_none;
    QPushButton *m_send;
};
