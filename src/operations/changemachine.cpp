// Moving a running session to another machine ("换机", drag and drop, the
// customer's change request).
#include "operations/changemachine.h"

#include <utility>

#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

namespace {
// Icons 2 to 9, 12, 15 and 16 count as billing: 9 and 12 pass, 10 and 11 do not. OnWanjixing()
// uses this next to `fupro`.
bool isBillingIcon(int icon)
{
    return (icon >= 2 && icon <= 9) || icon == 12 || icon == 15 || icon == 16;
}
} // namespace

// The cashier's dialog, the drag and the customer's request all end here. A missing row, or the
// same session twice, returns false without a message, so callers that want a reason shown must
// test for these cases first.
bool MachineChangeOperations::moveSession(int sourceRow, int targetRow, std::optional<quint64> sourceSerial,
                                    std::optional<quint64> targetSerial, Prompter *prompter)
{
    TLlves *a = m_ctx.list.session(sourceRow);
    TLlves *b = m_ctx.list.session(targetRow);
    if (!a || !b || a == b)
        return false;
    const ChangeResult r = m_ctx.lifecycle.move(*a, *b, sourceSerial, targetSerial);
    // Only these two outcomes have a text. Others that are not done return false silently, as does
    // every refusal when there is no prompter.
    if (r.outcome == ChangeResult::Changed && prompter)
        prompter->showMessage(OperationsContext::changedText(a->mi + QStringLiteral("/") + b->mi));
    else if (r.outcome == ChangeResult::Failed && prompter)
        prompter->showMessage(OperationsContext::notStoredText());
    if (!r.done())
        return false;
    // Both names are reported because the target's session goes to the source row, so both
    // machines have changed.
    m_ctx.machinesChanged({a->mi, b->mi});
    return true;
}

QStringList MachineChangeOperations::billingMachines() const
{
    QStringList names;
    for (int row = 0; row < m_ctx.list.count(); ++row)
        if (m_ctx.list.session(row)->fupro)
            names << m_ctx.list.session(row)->mi;
    return names;
}

// Goes by `fupro` alone, so a machine whose start is still pending is listed as idle here;
// changeMachine() refuses it later.
QStringList MachineChangeOperations::idleMachines() const
{
    QStringList names;
    for (int row = 0; row < m_ctx.list.count(); ++row)
        if (!m_ctx.list.session(row)->fupro)
            names << m_ctx.list.session(row)->mi;
    return names;
}

bool MachineChangeOperations::changeMachine(const QString &selectedMi, const QString &targetName,
                                      std::optional<quint64> sourceSerial, Prompter *prompter)
{
    const int source = m_ctx.list.findRow(selectedMi);
    // Only the target name is trimmed; the selected name must match the list as it is.
    const int target = m_ctx.list.findRow(targetName.trimmed());
    if (source < 0 || target < 0 || source == target)
        return false;
    // The dialog offered idle machines only; one opened meanwhile is not a
    // place to move a customer to.
    TLlves *t = m_ctx.list.session(target);
    if (t->fupro || t->startPending()) {
        if (prompter)
            prompter->showMessage(QStringLiteral("目标计算机正在计费，不能转"));
        return false;
    }
    // The source serial dates from before the dialog, so a session that changed meanwhile is
    // detected. The target's is read now, because the target was checked just above and nobody is
    // asked in between.
    return moveSession(source, target, sourceSerial, t->serial(), prompter);
}

// Unlike changeMachine(), this accepts a target that is billing; the two sessions then change
// places.
bool MachineChangeOperations::dragChangeMachine(const QString &sourceMi, const QString &targetMi, Prompter &prompter)
{
    const int source = m_ctx.list.findRow(sourceMi);
    const int target = m_ctx.list.findRow(targetMi);
    if (source < 0 || target < 0 || source == target)
        return false;
    // While the cashier is asked, either machine may start or end a session.
    const quint64 sourceSerial = m_ctx.list.session(source)->serial();
    // Both serials are taken before the question. Read after it, they would describe whatever
    // session is there by then, and moveSession() could not notice the change.
    const quint64 targetSerial = m_ctx.list.session(target)->serial();
    if (!prompter.askYesNo(QStringLiteral("确定要从 ") + m_ctx.list.session(source)->mi + QStringLiteral("换到 ")
                           + m_ctx.list.session(target)->mi + QStringLiteral("这台机号吗？")))
        return false;
    return moveSession(source, target, sourceSerial, targetSerial, &prompter);
}

// Every path returns a text for the customer, and no prompter is passed on. A failed move
// therefore gives one general reply, whatever the outcome was.
QString MachineChangeOperations::OnWanjixing(const QString &sourceMi, const QString &targetMi)
{
    const int source = m_ctx.list.findRow(sourceMi);
    if (source < 0)
        return QStringLiteral("找不到源计算机名") + sourceMi;
    const int target = m_ctx.list.findRow(targetMi);
    if (target < 0)
        return QStringLiteral("找不到目标计算机名") + targetMi;
    const QString done = QStringLiteral("换机成功，你现在的要上的电脑名为：") + m_ctx.list.session(target)->mi;
    // Asking for the machine already in use counts as success, and nothing is moved.
    if (source == target)
        return done;
    // Either sign is enough to refuse: the icon shown in the list or the session's own billing
    // flag.
    if (isBillingIcon(m_ctx.list.icon(target)) || m_ctx.list.session(target)->fupro)
        return QStringLiteral("目标计算机正在计费，不能转");
    // No serials are needed, since no question comes between the checks above and the move.
    if (!moveSession(source, target))
        return QStringLiteral("换机错误，不能换了！请和管理联系!");
    return done;
}
