#pragma once
#include <QDialog>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

// A dialog of a few labelled text fields with OK and Cancel: "激活会员卡：",
// "开通会员：", "多台同时加钱：", "添加区域：" and the like.
class FieldsDialog : public QDialog {
    Q_OBJECT
public:
    struct Field {
        QString label;
        QString text;
        enum Kind { Text, Password, Money, SignedMoney, Digits } kind = Text;
    };
    FieldsDialog(const QString &title, const std::vector<Field> &fields, const QString &okText = QStringLiteral("确定"),
                 QWidget *parent = nullptr);
    QString text(int i) const;
    QLineEdit *edit(int i) const { return m_edits.at(size_t(i)); }
    QPushButton *okButton() const { return m_ok; }

private:
    std::vector<QLineEdit *> m_edits;
    QPushButton *m_ok;
};
