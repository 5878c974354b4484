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
    static_cast<BillingSettings &>(o) = BillingSettings::load();
    o.Yesrezo = s.boolean(netse, QStringLiteral("Yesrezo"));
    o.autoliscaho = s.boolean(netse, QStringLiteral("autoliscaho"));
    o.yesRen = s.boolean(netse, QStringLiteral("yesRen"));
    o.NetbarName = s.string(netse, QStringLiteral("NetbarName"));
    o.yesdenglusan = s.boolean(QStringLiteral("memyes"), QStringLiteral("yesdenglusan"), Settings::File::Code);
    return o;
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

CashierOperations::CashierOperations(SessionLifecycle &lifecycle)
    : m_lifecycle(lifecycle), m_list(lifecycle.machineList()), m_data(lifecycle.data()), m_cache(lifecycle.cache()),
      m_clock(lifecycle.clock())
{
}

QString CashierOperations::operatorName() const
{
    return m_operatorName ? m_operatorName() : QString();
}

QString CashierOperations::moneyFailureText() { return SessionLifecycle::NotStoredText(); }

QString CashierOperations::sessionChangedText(const QString &mi) { return SessionLifecycle::ChangedText(mi); }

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
    SessionStart in;
    in.card = card;
    in.cardType = 0;
    in.cardClass = values.cardClass;
    in.money = values.deposit + bonus;
    in.bonus = bonus;
    in.package = values.packageChosen;
    in.packageMinutes = values.packageMinutes;
    in.packagePrice = values.deposit;
    in.holderName = values.name.trimmed();
    in.documentType = values.zhentype;
    in.documentNumber = values.zhenhao.trimmed();
    in.operatorName = operatorName();
    in.warningLead = settings.tisitime;
    QString error;
    if (!m_lifecycle.start(*s, in, nullptr, &error)) {
        // Not saved: a restart would not know this customer. The PC stays idle.
        WriteErrorLog(QStringLiteral("mainForm.NewSpeedButton3Click:") + s->mi + QStringLiteral(": ") + error);
        return false;
    }
    if (m_link)
        m_link->sendSessionStart(s->mi);
    messageLog(QStringLiteral("手动开机"),
               QStringLiteral("预交") + MoneyText(s->yufei) + QStringLiteral("元(优惠") + MoneyText(bonus)
                   + QStringLiteral("元)"),
               s->mi);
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
    const QString cardClass = RateClassFor(values.cardClass, 0);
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
    if ((settings.adioCheck & VoiceOption::Opening) && m_voice)
        m_voice->machineOpened(last->yufei - last->yaofeis);
    if (last->yaofeis > 0)
        prompter.showMessage(last->cfeiName + QStringLiteral("充值达到优惠金额，特优惠：") + MoneyText(last->yaofeis)
                             + QStringLiteral("元"));
    return result;
}
