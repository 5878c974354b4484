#pragma once
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// Questions and notices of a cashier operation. The console answers with
// dialogs and message boxes; tests script the answers; headless services
// and companion requests use a non-interactive implementation.
class Prompter {
public:
    virtual ~Prompter() = default;
    // A message box with one OK button. The usual caption is "提示：".
    virtual void showMessage(const QString &text, const QString &caption = QStringLiteral("提示：")) = 0;
    // Yes/No question; true for Yes.
    virtual bool askYesNo(const QString &text, const QString &caption = QStringLiteral("提示：")) = 0;
    // Asks for a value; nullopt when cancelled.
    virtual std::optional<QString> askValue(const QString &prompt, const QString &caption,
                                            const QString &initial = QString()) = 0;
};

// Answers every question with a fixed reply and records the messages, for
// headless use and for tests.
class RecordingPrompter : public Prompter {
public:
    bool yesAnswer = true;
    std::optional<QString> valueAnswer;
    QStringList messages;  // every text shown or asked, in order
    void showMessage(const QString &text, const QString &) override { messages << text; }
    bool askYesNo(const QString &text, const QString &) override { messages << text; return yesAnswer; }
    std::optional<QString> askValue(const QString &prompt, const QString &, const QString &) override
    {
        messages << prompt;
        return valueAnswer;
    }
};

// Passes every question on to whoever answers now (the console window's
// prompter, a test's, or a fallback), for objects built once that outlive
// a change of the one answering.
class ForwardingPrompter final : public Prompter {
public:
    explicit ForwardingPrompter(std::function<Prompter &()> target) : m_target(std::move(target)) {}
    void showMessage(const QString &text, const QString &caption = QStringLiteral("提示：")) override
    {
        m_target().showMessage(text, caption);
    }
    bool askYesNo(const QString &text, const QString &caption = QStringLiteral("提示：")) override
    {
        return m_target().askYesNo(text, caption);
    }
    std::optional<QString> askValue(const QString &prompt, const QString &caption,
                                    const QString &initial = QString()) override
    {
        return m_target().askValue(prompt, caption, initial);
    }

private:
    std::function<Prompter &()> m_target;
};
