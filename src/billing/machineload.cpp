/*
 * Fills the machine list from the stored session rows at start-up and adds a single row when an
 * unknown PC reports. Each stored row gets a list row and has its fields restored; only a running
 * session then goes on to receive its rate grid and a first computation.
 */
#include "billing/machineload.h"

#include "billing/billingcache.h"
#include "billing/llves.h"
#include "billing/machinelist.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "storage/datamodules.h"

#include <algorithm>

namespace {

void restoreRow(MachineList &list, MainData &store, const BillingCache &cache, const BillingSettings &settings,
                const std::function<double(const QString &)> &goodsTotal, const LlveData &d, qint64 loadTick)
{
    const int row = list.addRow(d.mi);
    TLlves *s = list.session(row);
    TLlves::Restore how;
    // The area ID follows the area name; a vanished area gives -1.
    how.areaId = cache.GetqingyuNametoqingyuNameID(d.qingyuName);
    // The stored ID is written back only when it differs from the one the area name gives now.
    if (how.areaId != d.qingyuNameID)
        store.UdateTLlvesqingyuNameID(d.mi, how.areaId);
    // An order number of "-" is not looked up; the stored goods total is used then.
    how.goodsTotal = goodsTotal && d.DanHo != QStringLiteral("-") ? goodsTotal(d.DanHo) : d.fufei;
    how.loadTick = loadTick;
    how.warningLead = settings.tisitime;
    how.elapsedTick = settings.SaoExited;
    how.autoOvernight = settings.tongjifeitotfei;
    how.overnight = cache.overnightPackage();
    s->restore(d, how);

    if (!s->fupro) {
        list.clearRow(row);
        return;
    }
    // The same rate rule as when the session started.
    const BillingCache::Grid grid = cache.gridFor(SessionArea(*s), SessionRateClass(*s));
    // The grid has to be in place before startjifei() below, which computes the charge from it.
    s->rerate(grid.lines, grid.parsed);
    list.refreshRow(s);
    // Set after refreshRow(), which has just given the running session the unconfirmed icon.
    list.setIcon(row, s->usbaotimed ? MachineList::IconPackage : MachineList::IconHourly);
    // A grid that cannot be used is only logged; the row stays in the list with its restored
    // figures.
    if (!s->startjifei())
        WriteErrorLog(QStringLiteral("mainForm.ListViewLoad:") + d.mi + QStringLiteral(": ") + s->lastError());
}

} // namespace

bool LoadMachineList(MachineList &list, DataModules &data, const BillingCache &cache,
                     const BillingSettings &settings, const std::function<double(const QString &)> &goodsTotal)
{
    MainData &store = data.main();
    bool ok = false;
    std::vector<LlveData> rows = store.LoadAllTLlve(&ok);
    if (!ok) {
        WriteErrorLog(QStringLiteral("mainForm.LoadListviewList:") + data.db().lastError());
        return false;
    }
    if (rows.empty()) {
        for (int i = 1; i <= 5; ++i)
            store.AddADOTILivecom(QStringLiteral("A-%1").arg(i, 3, 10, QLatin1Char('0')));
        list.clear();
        // The new rows are read back, so the placeholders go through the same restore as any
        // stored machine.
        rows = store.LoadAllTLlve(&ok);
        if (!ok)
            return false;
    }
    // Read once, so all restored sessions share the same load tick.
    const qint64 loadTick = store.clock().tickMs();
    for (const LlveData &d : rows)
        restoreRow(list, store, cache, settings, goodsTotal, d, loadTick);
    return true;
}

int AddMachineFromClient(MachineList &list, MainData &store, const QString &mi, const BillingSettings &settings)
{
    if (list.findRow(mi) >= 0)
        return -1;
    // The stored row comes first: when it cannot be created, no list row appears either.
    const int areaId = store.AddADOTILivecom(mi);
    if (areaId <= 0)
        return -1;
    const int row = list.addRow(mi);
    TLlves *s = list.session(row);
    s->setFqingyuNameID(areaId);
    s->setFqingyuName(kDefaultAreaName);
    s->setAutoOvernight(settings.tongjifeitotfei);
    s->setLlvese();
    // addRow() wrote the idle texts before the area name was known; this second pass brings the
    // name into column 9.
    list.clearRow(row);
    return row;
}
