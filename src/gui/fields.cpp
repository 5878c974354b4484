/*
 * Builds and filters the line edits that hold amounts, reads their text back as numbers, and
 * supplies the button row for dialogs. The character filter and parseAmount are independent:
 * "1.2.3" passes the Money pattern, yet parseAmount refuses it, so callers must check its result.
 */
#include "gui/fields.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include <cmath>

namespace Fields {

void restrictKeys(QLineEdit *edit, Keys keys)
{
    QString pattern;
    switch (keys) {
    case Keys::Money: pattern = QStringLiteral("[0-9.]*"); break;
    case Keys::SignedMoney: pattern = QStringLiteral("[-0-9.]*"); break;
    case Keys::Digits: pattern = QStringLiteral("[0-9]*"); break;
    case Keys::None:
        edit->setReadOnly(true);
        edit->setValidator(nullptr);
        return;
    }
    // Undoes an earlier Keys::None, so one edit can be switched between filters.
    edit->setReadOnly(false);
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(pattern), edit));
}

QLineEdit *moneyEdit(const QString &text, Keys keys, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    restrictKeys(e, keys);
    e->setText(text);
    return e;
}

bool parseAmount(const QString &text, double *value)
{
    const QString t = text.trimmed();
    if (t.isEmpty()) {
        *value = 0;
        return true;
    }
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

void setTextColor(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    // Labels draw with WindowText and line edits with Text, so both roles are set.
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    w->setPalette(p);
}

QPushButton *addOkCancelRow(QBoxLayout *layout, QDialog *dialog)
{
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *ok = new QPushButton(QStringLiteral("确定"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("取消"));
    // Keeps Enter on OK even when Cancel has the focus.
    cancel->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return ok;
}

} // namespace Fields
