// Moving a running session to another machine ("换机", drag and drop, the
// customer's change request).
#include "operations/cashieroperations.h"

#include <utility>

#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

namespace {
// What belongs to the PC rather than to the customer's session: its name,
// address, area and the client agent's own data stay with the row.
void keepMachineFields(LlveData &moved, const LlveData &machine)
{
    moved.mi = machine.mi;
    moved.IPadd = machine.IPadd;
    moved.qingyuName = machine.qingyuName;
    moved.qingyuNameID = machine.qingyuNameID;
    moved.NeMaxAdd = machine.NeMaxAdd;
    moved.ClientVer = machine.ClientVer;
    moved.clsysver = machine.clsysver;
    moved.ActiveTime = machine.ActiveTime;
}

// The session part of a row that moves: data, rate grid, overnight package.
struct MovedSession {
    LlveData data;
    QStringList gridLines;
    RateGrid grid;
    Tdinfeibaotime overnight;

    static MovedSession of(const TLlves &s)
    {
        return {static_cast<const LlveData &>(s), s.UsefeiList(), s.grid(), s.Ftongxiaotime};
    }
    void applyTo(TLlves &s) const
    {
        static_cast<LlveData &>(s) = data;
        s.setUsefeiList(gridLines, grid);
        s.Ftongxiaotime = overnight;
    }
};

void exchangeRowDisplay(MachineList &list, int a, int b)
{
    for (int c = 1; c < MachineList::kColumnCount; ++c) {
        if (c == 8)
            continue;
        const QString t = list.text(a, c);
        list.setText(a, c, list.text(b, c));
        list.setText(b, c, t);
    }
    const int icon = list.icon(a);
    list.setIcon(a, list.icon(b));
    list.setIcon(b, icon);
}

bool isBillingIcon(int icon)
{
    return (icon >= 2 && icon <= 9) || icon == 12 || icon == 15 || icon == 16;
}
} // namespace

bool CashierOperations::moveSession(int sourceRow, int targetRow)
{
    TLlves *a = m_list.session(sourceRow);
    TLlves *b = m_list.session(targetRow);
    if (!a || !b || a == b)
        return false;
    const MovedSession oldA = MovedSession::of(*a);
    const MovedSession oldB = MovedSession::of(*b);
    MovedSession toB = oldA;
    keepMachineFields(toB.data, oldB.data);
    MovedSession toA = oldB;
    keepMachineFields(toA.data, oldA.data);

    // The row texts are read (and so formatted) from the sessions as they
    // were, then exchanged, before the sessions themselves move.
    exchangeRowDisplay(m_list, sourceRow, targetRow);
    toA.applyTo(*a);
    toB.applyTo(*b);
    a->ImageIndexdd = m_list.icon(sourceRow);
    b->ImageIndexdd = m_list.icon(targetRow);

    bool ok = false;
    {
        DbTransaction tx(m_data.db());
        ok = tx.ok() && m_data.main().UpdateTLlve(*a) && m_data.main().UpdateTLlve(*b) && tx.commit();
        if (!ok)
            tx.rollback();
    }
    if (!ok) {
        // The stored rows still hold the old places: show them that way.
        exchangeRowDisplay(m_list, sourceRow, targetRow);
        oldA.applyTo(*a);
        oldB.applyTo(*b);
        WriteErrorLog(QStringLiteral("listview1dbragdrop 出错") + QStringLiteral(": ") + m_data.db().lastError());
        return false;
    }
    machinesChanged({a->mi, b->mi});
    return true;
}

QStringList CashierOperations::billingMachines() const
{
    QStringList names;
    for (int row = 0; row < m_list.count(); ++row)
        if (m_list.session(row)->fupro)
            names << m_list.session(row)->mi;
    return names;
}

QStringList CashierOperations::idleMachines() const
{
    QStringList names;
    for (int row = 0; row < m_list.count(); ++row)
        if (!m_list.session(row)->fupro)
            names << m_list.session(row)->mi;
    return names;
}

bool CashierOperations::changeMachine(const QString &selectedMi, const QString &targetName)
{
    const int source = m_list.findRow(selectedMi);
    const int target = m_list.findRow(targetName.trimmed());
    if (source < 0 || target < 0 || source == target)
        return false;
    return moveSession(source, target);
}

bool CashierOperations::dragChangeMachine(const QString &sourceMi, const QString &targetMi, Prompter &prompter)
{
    const int source = m_list.findRow(sourceMi);
    const int target = m_list.findRow(targetMi);
    if (source < 0 || target < 0 || source == target)
        return false;
    if (!prompter.askYesNo(QStringLiteral("确定要从 ") + m_list.session(source)->mi + QStringLiteral("换到 ")
                           + m_list.session(target)->mi + QStringLiteral("这台机号吗？")))
        return false;
    return moveSession(source, target);
}

QString CashierOperations::OnWanjixing(const QString &sourceMi, const QString &targetMi)
{
    const int source = m_list.findRow(sourceMi);
    if (source < 0)
        return QStringLiteral("找不到源计算机名") + sourceMi;
    const int target = m_list.findRow(targetMi);
    if (target < 0)
        return QStringLiteral("找不到目标计算机名") + targetMi;
    const QString done = QStringLiteral("换机成功，你现在的要上的电脑名为：") + m_list.session(target)->mi;
    if (source == target)
        return done;
    if (isBillingIcon(m_list.icon(target)) || m_list.session(target)->fupro)
        return QStringLiteral("目标计算机正在计费，不能转");
    if (!moveSession(source, target))
        return QStringLiteral("换机错误，不能换了！请和管理联系!");
    return done;
}
