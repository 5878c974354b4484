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
    s->tisitime = settings.tisitime;
    s->SaoExited = settings.SaoExited;
    s->Wintime = loadTick;
    s->catype = d.catype;
    s->statime = d.statime.isValid() ? d.statime : s->clock().now();
    s->Ustimes = d.Ustimes;
    s->ustimesss = std::max<qint64>(0, qint64(d.Ustimes) * 60 - 60);
    s->Setfupro(d.fupro);  // the head counts include restored sessions
    s->usbaotimed = d.usbaotimed;
    s->baoUstime = d.baoUstime;
    s->CAHO = d.CAHO;
    s->Setyufei(d.yufei);
    s->yaofeis = d.yaofeis;
    s->xifei = d.xifei;
    s->Usfei = d.Usfei;
    s->Startyufei = d.Startyufei;
    s->fufei = d.fufei;
    s->jifeitype = d.jifeitype;
    s->Ftongxiaotime = cache.overnightPackage();
    s->NeMaxAdd = d.NeMaxAdd;
    s->setFqingyuName(d.qingyuName);

    // The area ID follows the area name; a vanished area gives -1.
    const int areaId = cache.GetqingyuNametoqingyuNameID(d.qingyuName);
    if (areaId != d.qingyuNameID)
        store.UdateTLlvesqingyuNameID(d.mi, areaId);
    s->setFDanHo(d.DanHo);
    s->useWajipass = d.useWajipass;
    if (goodsTotal && d.DanHo != QStringLiteral("-"))
        s->fufei = goodsTotal(d.DanHo);
    s->setFqingyuNameID(areaId);
    s->cName = d.cName;
    s->zhentype = d.zhentype;
    s->ZHENHAO = d.ZHENHAO;
    s->IPadd = d.IPadd;
    s->cfeiName = d.cfeiName;
    s->bazu = d.bazu;
    s->wanID = d.wanID;
    s->ShowsanNa = d.ShowsanNa;
    s->tongjifeitotfei = settings.tongjifeitotfei;

    if (!s->fupro) {
        list.clearRow(row);
        return;
    }
    const qint64 secs = s->statime.secsTo(s->clock().now());
    s->Ustimes = secs > 0 ? int(secs / 60) : 0;
    const BillingCache::Grid grid = cache.gridFor(s->qingyuName, s->cfeiName);
    s->setUsefeiList(grid.lines, grid.parsed);
    list.refreshRow(s);
    list.setIcon(row, s->usbaotimed ? MachineList::IconPackage : MachineList::IconHourly);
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
        rows = store.LoadAllTLlve(&ok);
        if (!ok)
            return false;
    }
    const qint64 loadTick = store.clock().tickMs();
    for (const LlveData &d : rows)
        restoreRow(list, store, cache, settings, goodsTotal, d, loadTick);
    return true;
}

int AddMachineFromClient(MachineList &list, MainData &store, const QString &mi, const BillingSettings &settings)
{
    if (list.findRow(mi) >= 0)
        return -1;
    const int areaId = store.AddADOTILivecom(mi);
    if (areaId <= 0)
        return -1;
    const int row = list.addRow(mi);
    TLlves *s = list.session(row);
    s->setFqingyuNameID(areaId);
    s->setFqingyuName(kDefaultAreaName);
    s->tongjifeitotfei = settings.tongjifeitotfei;
    s->setLlvese();
    list.clearRow(row);
    return row;
}
