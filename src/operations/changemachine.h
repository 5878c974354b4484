#pragma once
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "operations/operationscontext.h"

class Prompter;

// Moving a running session to another machine ("换机", drag and drop, the
// customer's change request), through the lifecycle.
class MachineChangeOperations {
public:
    explicit MachineChangeOperations(OperationsContext &ctx) : m_ctx(ctx) {}

    // Moves the session of row `sourceRow` to row `targetRow` (and the
    // target's session to the source row). With serials, both must still
    // be the sessions the caller saw; the prompter hears why not.
    bool moveSession(int sourceRow, int targetRow, std::optional<quint64> sourceSerial = std::nullopt,
                     std::optional<quint64> targetSerial = std::nullopt, Prompter *prompter = nullptr);
    // "换机" dialog lists.
    QStringList billingMachines() const;
    QStringList idleMachines() const;
    // "换机" confirmed: moves the selected machine's session to `targetName`,
    // which must still be idle. `sourceSerial`: the selected session's
    // serial from before the dialog.
    bool changeMachine(const QString &selectedMi, const QString &targetName,
                       std::optional<quint64> sourceSerial = std::nullopt, Prompter *prompter = nullptr);
    // Dragging row `sourceMi` onto `targetMi`: asks, then moves on Yes.
    bool dragChangeMachine(const QString &sourceMi, const QString &targetMi, Prompter &prompter);
    // The customer's change request (OnWanjixing); returns the reply text.
    QString OnWanjixing(const QString &sourceMi, const QString &targetMi);

private:
    OperationsContext &m_ctx;
};
