#pragma once
#include "service/service.h"

#include <QPointer>
#include <QWidget>

// The console's answer to the questions and notices of the core
// operations: message boxes and input dialogs owned by the console window.
class ConsolePrompter : public Prompter {
public:
    explicit ConsolePrompter(QWidget *owner = nullptr) : m_owner(owner) {}
    void setOwner(QWidget *owner) { m_owner = owner; }
    void showMessage(const QString &text, const QString &caption = QStringLiteral("提示：")) override;
    bool askYesNo(const QString &text, const QString &caption = QStringLiteral("提示：")) override;
    std::optional<QString> askValue(const QString &prompt, const QString &caption,
                                    const QString &initial = QString()) override;

private:
    QPointer<QWidget> m_owner;
};
