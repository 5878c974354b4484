#pragma once
#include <QDialog>

class QComboBox;
class QPushButton;

// "换机：": "将该电脑：" lists the billing machines (preset to the selected
// one, "没有计费电脑" when none bills) and "换到：" the idle machines. The
// source of the move is always the machine selected in the list.
class ChangeMachineDialog : public QDialog {
    Q_OBJECT
public:
    ChangeMachineDialog(const QStringList &billing, const QStringList &idle, const QString &selected,
                        QWidget *parent = nullptr);
    QString target() const;
    QComboBox *sourceBox() const { return m_source; }
    QComboBox *targetBox() const { return m_target; }
    QPushButton *okButton() const { return m_ok; }

private:
    QComboBox *m_source;
    QComboBox *m_target;
    QPushButton *m_ok;
};
