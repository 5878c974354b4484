#pragma once
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

#include "billing/billingsettings.h"
#include "billing/sessionlifecycle.h"
#include "operations/operationsports.h"

class BillingCache;
class Clock;
class DataModules;
class MachineList;
class TLlves;

// The settings the cashier operations read: those billing reads as well,
// and their own. Loaded from the settings files at the start of every
// operation, so a change in the settings dialog applies at once.
struct OperationsSettings : BillingSettings {
    bool Yesrezo = true;         // netse/Yesrezo: a deposit of 0 is allowed
    bool autoliscaho = false;    // netse/autoliscaho: drawn card numbers start with "-"
    bool yesRen = false;         // netse/yesRen: the charged amount at checkout is fixed
    QString NetbarName;          // netse/NetbarName: café name on tickets
    bool yesdenglusan = false;   // ltcode.ini memyes/yesdenglusan: new temporary cards need activation
    static OperationsSettings load();
};

// What every cashier operation works with: the session lifecycle (and
// through it the machine list, the stores, the caches and the clock), the
// PCs and the voice, and the console's operator, message page and status
// line. The operations of one console share one context.
class OperationsContext {
public:
    explicit OperationsContext(SessionLifecycle &lifecycle);

    SessionLifecycle &lifecycle;
    MachineList &list;
    DataModules &data;
    const BillingCache &cache;
    const Clock &clock;

    MachineLink *link = nullptr;
    OperationsVoice *voice = nullptr;
    std::function<QString()> operatorSource;
    // The console's message page: title, detail, machine.
    using MessageLog = std::function<void(const QString &title, const QString &detail, const QString &mi)>;
    MessageLog messageSink;
    // The console's status line ("<machine>手动下机结账了").
    std::function<void(const QString &)> statusLine;

    QString operatorName() const;
    void messageLog(const QString &title, const QString &detail, const QString &mi) const;
    // The phone clients must learn the new state of these machines.
    void machinesChanged(const QStringList &mis) const;
    // Rows of the named machines, each once, in the order given: the
    // console names the selection in the order its list shows (a header
    // sort included), and the actions walk it in that order.
    std::vector<int> rowsInShownOrder(const QStringList &selected) const;
    // The billing session whose card number equals `card`, ignoring case.
    TLlves *findBillingSessionByCard(const QString &card) const;

    // What the cashier is told when a change could not be stored, and when
    // a session changed while a person was asked.
    static QString notStoredText() { return SessionLifecycle::NotStoredText(); }
    static QString changedText(const QString &mi) { return SessionLifecycle::ChangedText(mi); }
};
