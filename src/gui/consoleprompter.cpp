/*
 * Puts notices and questions on screen as modal Qt boxes, which open without a parent once the
 * window behind m_owner is gone.
 */
#include "gui/consoleprompter.h"

#include <QInputDialog>
#include <QMessageBox>

void ConsolePrompter::showMessage(const QString &text, const QString &caption)
{
    QMessageBox::information(m_owner, caption, text);
}

bool ConsolePrompter::askYesNo(const QString &text, const QString &caption)
{
    // No is the default button, so a stray Return does not confirm.
    return QMessageBox::question(m_owner, caption, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

std::optional<QString> ConsolePrompter::askValue(const QString &prompt, const QString &caption, const QString &initial)
{
    bool ok = false;
    const QString v = QInputDialog::getText(m_owner, caption, prompt, QLineEdit::Normal, initial, &ok);
    // Cancel gives nullopt, whereas OK on an empty field gives an empty string.
    if (!ok)
        return std::nullopt;
    return v;
}
