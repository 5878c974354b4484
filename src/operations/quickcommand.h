#pragma once
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>
#include <utility>
#include <vector>

class CashierOperations;
class Prompter;

// The console's one-line command box ("快捷命令输入:"): an argument (card
// number or machine name), a "/" and a command word. Commands top up or
// debit a card, check a card out, restart or shut down PCs, or toggle a
// member card, without dialogs.

// The drop-down help items, in order; the first is the box's hint text.
QStringList QuickCommandHints();
QString QuickCommandHint();

enum class QuickCommandOutcome {
    Ignored,       // the hint itself, "/d", "/add" (no action)
    FormatError,   // a message about the form was shown
    Checkout,      // "/a": checkout of the card's machine ran
    NotBilling,    // "/a": no machine bills that card
    ShutdownIdle,  // "/uall"
    RestartIdle,   // "/rall"
    Shutdown,      // "<pc> /u"
    Restart,       // "<pc> /r"
    ToggleCard,    // "/y"
    CardRefused,   // "/y" on an unknown or temporary card
    TopUp,         // money added (or the top-up failed with its own message)
    MoneyRefused,  // 5000 or more, or no card number
    MachineCommand,  // a machine command line ("restart A-01"): see reply
};

struct QuickCommandResult {
    QuickCommandOutcome outcome = QuickCommandOutcome::Ignored;
    bool clearBox = false;        // the box is emptied (after a format error)
    QString selectMachine;        // "/a": the row the console selects
    QStringList machines;         // PCs a command was sent to
    QString reply;                // a machine command's reply line
};

// Parses and runs a command-box text.
class QuickCommand {
public:
    explicit QuickCommand(CashierOperations &ops) : m_ops(ops) {}
    // Called with the machine "/a" is about to check out, before its
    // checkout asks anything: the console selects the row so the cashier
    // sees which PC the questions are about.
    void setMachineSelector(std::function<void(const QString &)> select) { m_select = std::move(select); }
    QuickCommandResult run(const QString &text, Prompter &prompter);

private:
    QuickCommandResult sendToIdle(int code, QuickCommandOutcome outcome);
    QuickCommandResult sendToOne(const QString &mi, int code, QuickCommandOutcome outcome);
    QuickCommandResult checkoutCard(const QString &card, Prompter &prompter);
    QuickCommandResult toggleCard(const QString &card, Prompter &prompter);
    QuickCommandResult money(const QString &card, const QString &command, Prompter &prompter);

    CashierOperations &m_ops;
    std::function<void(const QString &)> m_select;
};

// Tells a card reader from typing: a reader types more than 7 characters
// and Return within 100 ms of the last one. Fed with every key-down of the
// console window and the Clock's millisecond tick.
class CardSwipeDetector {
public:
    struct ReturnResult {
        bool swallow = false;           // the Return belongs to a reader
        bool cardSwipe = false;         // run the member card swipe with cardNumber
        QString cardNumber;
        bool showCommandPanel = false;  // show the command panel and focus the box
    };
    static constexpr qint64 kReaderGapMs = 100;
    static constexpr int kReaderMinChars = 8;

    // A key other than Return: its key code as a character.
    void keyDown(int keyCode, qint64 tickMs);
    // Return; `inCommandBox` when it was typed into the command box.
    ReturnResult returnDown(qint64 tickMs, bool inCommandBox);
    QString buffer() const { return m_buffer; }

private:
    QString m_buffer;
    qint64 m_previous = -1;
};

// The function keys of the console window.
enum class ConsoleKeyAction { None, OpenMachines, Checkout, AddMoney };
// F2 "开通(F2)", F3 "结账(F3)", F8 "加钱(F8)" (Qt key codes).
const std::vector<std::pair<int, ConsoleKeyAction>> &FunctionKeyBindings();
ConsoleKeyAction FunctionKeyAction(int qtKey);
