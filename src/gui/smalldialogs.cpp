/*
 * Builds a form dialog from a list of field descriptions, one line edit per field, and gives the
 * entered texts back by position.
 */
#include "gui/smalldialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/fields.h"

FieldsDialog::FieldsDialog(const QString &title, const std::vector<Field> &fields, const QString &okText,
                           QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    for (const Field &f : fields) {
        auto *e = new QLineEdit(f.text);
        // The kind decides what the box accepts or shows; plain text needs no setup.
        switch (f.kind) {
        case Field::Password: e->setEchoMode(QLineEdit::Password); break;
        case Field::Money: Fields::restrictKeys(e, Fields::Keys::Money); break;
        case Field::SignedMoney: Fields::restrictKeys(e, Fields::Keys::SignedMoney); break;
        case Field::Digits: Fields::restrictKeys(e, Fields::Keys::Digits); break;
        case Field::Text: break;
        }
        form->addRow(f.label, e);
        // Edits are stored in the order of `fields`, so index 0 in text() is the first description
        // passed in. Reordering the list means changing the callers' indexes.
        m_edits.push_back(e);
    }
    layout->addLayout(form);
    auto *buttons = new QDialogButtonBox;
    m_ok = buttons->addButton(okText, QDialogButtonBox::AcceptRole);
    m_ok->setDefault(true);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString FieldsDialog::text(int i) const
{
    // at() throws std::out_of_range for a bad index; -1 becomes a huge size_t and is caught the
    // same way.
    return m_edits.at(size_t(i))->text();
}
