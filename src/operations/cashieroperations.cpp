#include "operations/cashieroperations.h"

#include <algorithm>
#include <cmath>

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/datamodules.h"

OperationsSettings OperationsSettings::load()
{
    const Settings s;
    const QString netse = QStringLiteral("netse");
    OperationsSettings o;
    o.adioCheck = s.integer(netse, QStringLiteral("adioCheck"));
    o.Yesrezo = s.boolean(netse, QStringLiteral("Yesrezo"));
    o.ziyaodinfei = s.boolean(netse, QStringLiteral("ziyaodinfei"));
    o.autoliscaho = s.boolean(netse, QStringLiteral("autoliscaho"));
    o.tisitime = s.integer(QStringLiteral("netbak"), QStringLiteral("tisitime"));
    o.yesRen = s.boolean(netse, QStringLiteral("yesRen"));
    o.chongqi = s.integer(netse, QStringLiteral("chongqi"));
    o.jifen = s.integer(QStringLiteral("feiset"), QStringLiteral("jifen"));
    o.NetbarName = s.string(netse, QStringLiteral("NetbarName"));
    o.yesdenglusan = s.boolean(QStringLiteral("memyes"), QStringLiteral("yesdenglusan"), Settings::File::Code);
    return o;
}

QString AppendTopUpRemark(const QString &bazu, double amount)
{
    const QString part = QStringLiteral("+") + MoneyText(amount);
    return bazu.contains(QLatin1Char('+')) ? bazu + part : part;
}

QString CardStateText(int ICCaNo)
{
    switch (ICCaNo) {
    case 0: return QStringLiteral("正常");
    case 1: return QStringLiteral("禁用");
    case 2: return QStringLiteral("挂失");
    case 3: return QStringLiteral("作废");
    default: return QStringLiteral("未知");
    }
}

CashierOperations::CashierOperations(MachineList &list, DataModules &data, const BillingCache &cache,
                                     const Clock &clock)
    : m_list(list), m_data(data), m_cache(cache), m_clock(clock)
{
}

QString CashierOperations::operatorName() const
{
    return m_operatorName ? m_operatorName() : QString();
}

QString CashierOperations::moneyFailureText()
{
    return QStringLiteral("数据保存失败，这次操作没有生效，请重试！");
}

void CashierOperations::messageLog(const QString &title, const QString &detail, const QString &mi) const
{
    if (m_messageLog)
        m_messageLog(title, detail, mi);
}

void CashierOperations::machinesChanged(const QStringList &mis) const
{
    if (m_link && !mis.isEmpty())
        m_link->machinesChanged(mis);
}

std::vector<int> CashierOperations::rowsInListOrder(const QStringList &selected) const
{
    std::vector<int> rows;
    for (const QString &mi : selected) {
        const int row = m_list.findRow(mi);
        if (row >= 0 && std::find(rows.begin(), rows.end(), row) == rows.end())
            rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

TLlves *CashierOperations::findBillingSessionByCard(const QString &card) const
{
    for (int row = 0; row < m_list.count(); ++row) {
        TLlves *s = m_list.session(row);
        if (s->fupro && s->CAHO.compare(card, Qt::CaseInsensitive) == 0)
            return s;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Opening machines

QString SessionArea(const TLlves &s)
{
    const QString a = s.qingyuName.trimmed();
    return (a.isEmpty() || a == QStringLiteral("-")) ? kDefaultAreaName : a;
}

QString SessionRateClass(const TLlves &s)
{
    const QString c = s.cfeiName.trimmed();
    return c.size() < 2 ? QStringLiteral("临时卡") : c;
}

namespace {
QString drawnNumber(bool autoliscaho)
{
    const QString n = QString::number(RandomBelow(10000000));
    return autoliscaho ? QStringLiteral("-") + n : n;
}
} // namespace

QString CashierOperations::temporaryCardNumberFor(const QString &mi)
{
    MainData &store = m_data.main();
    if (!store.TestListcahojifei(mi))
        return mi;
    const bool prefix = OperationsSettings::load().autoliscaho;
    QString number;
    for (int draw = 0; draw < 1001; ++draw) {
        number = drawnNumber(prefix);
        if (!store.TestListcahojifei(number) && !findBillingSessionByCard(number))
            break;
    }
    return number;
}

std::optional<OpeningDialogData> CashierOperations::prepareOpening(const QStringList &selected, Prompter &prompter)
{
    const std::vector<int> rows = rowsInListOrder(selected);
    if (rows.empty()) {
        prompter.showMessage(QStringLiteral("请选择好客户端计算机名,才能点开通。"));
        return std::nullopt;
    }
    // The machine the cashier picked first decides, as in the list view.
    const int first = m_list.findRow(selected.first()) >= 0 ? m_list.findRow(selected.first()) : rows.front();
    TLlves *s = m_list.session(first);
    if (s->fupro) {
        prompter.showMessage(QStringLiteral("这台电脑已计费，不能重复开通。"));
        return std::nullopt;
    }
    const OperationsSettings settings = OperationsSettings::load();
    OpeningDialogData d;
    d.mi = s->mi;
    d.cardNumber = temporaryCardNumberFor(s->mi);
    d.area = SessionArea(*s);
    d.cardClass = SessionRateClass(*s);
    d.Yesrezo = settings.Yesrezo;
    d.ziyaodinfei = settings.ziyaodinfei;
    d.rateGrid = m_cache.GetjifeiList(d.area, d.cardClass);
    d.packages = m_cache.packagesOfArea(d.area);
    d.choiceEntries = OpeningChoiceEntries(d.packages, d.ziyaodinfei);
    return d;
}

std::optional<PackageChoice> CashierOperations::openingChoice(const OpeningDialogData &dialog, int entryIndex) const
{
    if (entryIndex <= 0)
        return std::nullopt;
    int index = entryIndex - 1;
    if (dialog.ziyaodinfei) {
        if (index == 0) {
            const Tdinfeibaotime free = FreePackage(m_clock.now());
            PackageChoice c;
            c.deposit = free.yufei;
            c.minutes = free.baoUstime;
            return c;
        }
        --index;
    }
    if (index >= int(dialog.packages.size()))
        return std::nullopt;
    const BillingCache::Grid grid = m_cache.gridFor(dialog.area, dialog.cardClass);
    return ChoosePackageForOpening(dialog.packages[size_t(index)], m_clock.now(), grid.parsed);
}

bool CashierOperations::openOne(TLlves *s, const QString &card, const OpeningValues &values, double bonus,
                                const OperationsSettings &settings)
{
    const LlveData before = *s;
    s->setLlvese();
    s->CAHO = card;
    s->statime = m_clock.now();
    s->jifeitype = values.packageChosen ? 4 : 2;
    s->fufei = 0;
    s->xifei = 0;
    s->catype = 0;
    s->usbaotimed = values.packageChosen;
    s->Setyufei(values.deposit + bonus);
    s->baoUstime = values.packageMinutes;
    s->cName = DashIfEmpty(values.name.trimmed());
    s->zhentype = values.zhentype;
    s->ZHENHAO = DashIfEmpty(values.zhenhao.trimmed());
    s->wanID = operatorName();
    if (values.packageChosen)
        s->xifei = values.deposit;  // a package is paid in full at the start
    s->cfeiName = values.cardClass.trimmed().isEmpty() ? QStringLiteral("临时卡") : values.cardClass.trimmed();
    s->ShowsanNa = s->cfeiName;
    s->tisitime = settings.tisitime;
    s->yaofeis = bonus;
    s->disi = false;
    const QString area = SessionArea(*s);
    const BillingCache::Grid grid = m_cache.gridFor(area, s->cfeiName);
    s->setUsefeiList(grid.lines, grid.parsed);
    s->Ftongxiaotime = m_cache.overnightOfArea(area);
    s->Setfupro(true);
    if (!m_data.main().UpdateTLlve(*s)) {
        // Not saved: a restart would not know this customer. Leave the PC idle.
        s->Setfupro(false);
        static_cast<LlveData &>(*s) = before;
        m_list.clearRow(m_list.findRow(s->mi));
        WriteErrorLog(QStringLiteral("mainForm.NewSpeedButton3Click:") + s->mi + QStringLiteral(": ")
                      + m_data.db().lastError());
        return false;
    }
    if (!s->startjifei())
        WriteErrorLog(QStringLiteral("mainForm.NewSpeedButton3Click:") + s->mi + QStringLiteral(": ") + s->lastError());
    m_list.refreshRow(s);
    if (m_link)
        m_link->sendSessionStart(s->mi);
    messageLog(QStringLiteral("手动开机"),
               QStringLiteral("预交") + MoneyText(s->yufei) + QStringLiteral("元(优惠") + MoneyText(bonus)
                   + QStringLiteral("元)"),
               s->mi);
    s->ImageIndexdd = m_list.icon(m_list.findRow(s->mi));
    if (m_link && s->NeMaxAdd.size() > 5)
        m_link->wakeMachine(s->mi, s->NeMaxAdd);
    machinesChanged({s->mi});
    return true;
}

OpeningResult CashierOperations::openMachines(const QStringList &selected, const OpeningValues &values,
                                              Prompter &prompter)
{
    OpeningResult result;
    const OperationsSettings settings = OperationsSettings::load();
    // The dialog already keeps these out; callers without it get the same rule.
    if (!std::isfinite(values.deposit) || values.deposit < 0 || (values.deposit == 0 && !settings.Yesrezo)) {
        prompter.showMessage(QStringLiteral("系统禁止押金为0"), QStringLiteral("提示:"));
        return result;
    }
    const QString cardClass = values.cardClass.trimmed().isEmpty() ? QStringLiteral("临时卡") : values.cardClass.trimmed();
    const double bonus = m_cache.FindAddfeiList(cardClass, values.deposit);
    TLlves *last = nullptr;
    for (int row : rowsInListOrder(selected)) {
        TLlves *s = m_list.session(row);
        if (s->fupro) {
            result.skipped << s->mi;
            continue;
        }
        const QString card = temporaryCardNumberFor(s->mi);
        if (openOne(s, card, values, bonus, settings)) {
            result.opened << s->mi;
            last = s;
        } else {
            result.failed << s->mi;
        }
    }
    if (!result.failed.isEmpty())
        prompter.showMessage(result.failed.join(QLatin1Char(',')) + QStringLiteral(" 开通失败：")
                             + moneyFailureText());
    if (!last)
        return result;
    result.bonus = last->yaofeis;
    if ((settings.adioCheck & OperationVoiceBits::Opening) && m_voice)
        m_voice->machineOpened(last->yufei - last->yaofeis);
    if (last->yaofeis > 0)
        prompter.showMessage(last->cfeiName + QStringLiteral("充值达到优惠金额，特优惠：") + MoneyText(last->yaofeis)
                             + QStringLiteral("元"));
    return result;
}
