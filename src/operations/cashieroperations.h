#pragma once
#include <QString>

#include <functional>
#include <memory>

#include "operations/changemachine.h"
#include "operations/checkout.h"
#include "operations/money.h"
#include "operations/opening.h"
#include "operations/operationscontext.h"
#include "operations/temporarycards.h"

// The cashier's money and machine operations on the machine list, one
// class per operation over a shared context: opening machines, temporary
// cards, money, checkout and changing machines. Each takes plain values
// and a Prompter; the console builds its dialogs on the returned data, the
// quick command line, the companion requests and the client link call the
// same functions.
//
// Money moves are atomic: every start, end and change of a session goes
// through the session lifecycle, in one transaction or not at all; on a
// failure the session is left as it was and the cashier is told.
class CashierOperations {
public:
    explicit CashierOperations(SessionLifecycle &lifecycle);

    OperationsContext &context() { return m_ctx; }
    OpeningOperations &opening() { return m_opening; }
    TemporaryCardOperations &cards() { return m_cards; }
    MoneyOperations &money() { return m_money; }
    CheckoutOperations &checkout() { return m_checkout; }
    MachineChangeOperations &machines() { return m_machines; }
    const OpeningOperations &opening() const { return m_opening; }
    const MoneyOperations &money() const { return m_money; }

    // The context's outside parts, set by whoever builds the operations.
    void setLink(MachineLink *link) { m_ctx.link = link; }
    void setVoice(OperationsVoice *voice) { m_ctx.voice = voice; }
    void setOperatorName(std::function<QString()> f) { m_ctx.operatorSource = std::move(f); }
    void setMessageLog(OperationsContext::MessageLog log) { m_ctx.messageSink = std::move(log); }
    void setStatusLine(std::function<void(const QString &)> f) { m_ctx.statusLine = std::move(f); }

    SessionLifecycle &lifecycle() { return m_ctx.lifecycle; }
    MachineList &machineList() { return m_ctx.list; }
    DataModules &data() { return m_ctx.data; }
    const Clock &clock() const { return m_ctx.clock; }
    MachineLink *link() const { return m_ctx.link; }
    OperationsVoice *voice() const { return m_ctx.voice; }
    QString operatorName() const { return m_ctx.operatorName(); }
    TLlves *findBillingSessionByCard(const QString &card) const { return m_ctx.findBillingSessionByCard(card); }

    // The text shown when a money operation could not be written.
    static QString moneyFailureText() { return OperationsContext::notStoredText(); }
    // The text shown when a session changed while a person was asked.
    static QString sessionChangedText(const QString &mi) { return OperationsContext::changedText(mi); }

private:
    OperationsContext m_ctx;
    OpeningOperations m_opening{m_ctx};
    TemporaryCardOperations m_cards{m_ctx};
    MoneyOperations m_money{m_ctx};
    CheckoutOperations m_checkout{m_ctx};
    MachineChangeOperations m_machines{m_ctx};
};
