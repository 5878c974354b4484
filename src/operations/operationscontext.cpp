/*
 * Reads the operations' settings afresh on each load and provides the lookups and notifications
 * that the cashier operations share. The context keeps references obtained from the lifecycle,
 * which must therefore outlive it; link, operator source and message sink are optional and tested
 * before use.
 */
#include "operations/operationscontext.h"

#include <algorithm>

#include "billing/machinelist.h"
#include "common/settings.h"

OperationsSettings OperationsSettings::load()
{
    const Settings s;
    const QString netse = QStringLiteral("netse");
    OperationsSettings o;
    // The cast to a reference fills the billing part of o in place; a cast by value would assign
    // to a temporary and lose it.
    static_cast<BillingSettings &>(o) = BillingSettings::load();
    o.Yesrezo = s.boolean(netse, QStringLiteral("Yesrezo"));
    o.autoliscaho = s.boolean(netse, QStringLiteral("autoliscaho"));
    o.yesRen = s.boolean(netse, QStringLiteral("yesRen"));
    o.NetbarName = s.string(netse, QStringLiteral("NetbarName"));
    o.yesdenglusan = s.boolean(QStringLiteral("memyes"), QStringLiteral("yesdenglusan"), Settings::File::Code);
    return o;
}

OperationsContext::OperationsContext(SessionLifecycle &l)
    : lifecycle(l), list(l.machineList()), data(l.data()), cache(l.cache()), clock(l.clock())
{
}

QString OperationsContext::operatorName() const
{
    return operatorSource ? operatorSource() : QString();
}

void OperationsContext::messageLog(const QString &title, const QString &detail, const QString &mi) const
{
    if (messageSink)
        messageSink(title, detail, mi);
}

void OperationsContext::machinesChanged(const QStringList &mis) const
{
    if (link && !mis.isEmpty())
        link->machinesChanged(mis);
}

std::vector<int> OperationsContext::rowsInShownOrder(const QStringList &selected) const
{
    std::vector<int> rows;
    for (const QString &mi : selected) {
        const int row = list.findRow(mi);
        // Unknown names are dropped and the first mention sets the place: rows 3, 1, 3 become 3,
        // 1.
        if (row >= 0 && std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    }
    return rows;
}

TLlves *OperationsContext::findBillingSessionByCard(const QString &card) const
{
    for (int row = 0; row < list.count(); ++row) {
        TLlves *s = list.session(row);
        // Idle rows may still carry an old number, so only billing ones count; the first match in
        // list order wins.
        if (s->fupro && s->CAHO.compare(card, Qt::CaseInsensitive) == 0)
            return s;
    }
    return nullptr;
}
