// Opening machines on a temporary card ("开通(F2)").
#include "operations/opening.h"

#include <algorithm>
#include <cmath>

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

namespace {
// Numbers are not padded: a draw of 42 gives "42", or "-42" with the prefix on. The result has at
// most seven digits.
QString drawnNumber(bool autoliscaho)
{
    const QString n = QString::number(RandomBelow(10000000));
    return autoliscaho ? QStringLiteral("-") + n : n;
}
} // namespace

QString OpeningOperations::temporaryCardNumberFor(const QString &mi)
{
    MainData &store = m_ctx.data.main();
    if (!store.TestListcahojifei(mi))
        return mi;
    const bool prefix = OperationsSettings::load().autoliscaho;
    QString number;
    for (int draw = 0; draw < 1001; ++draw) {
        number = drawnNumber(prefix);
        // A draw counts as free only when neither the store nor a session billing in memory uses
        // it; the memory check ignores case. The loop has a fixed bound so that it ends even when
        // free numbers are scarce.
        if (!store.TestListcahojifei(number) && !m_ctx.findBillingSessionByCard(number))
            break;
    }
    return number;
}

std::optional<OpeningDialogData> OpeningOperations::prepareOpening(const QStringList &selected, Prompter &prompter)
{
    const std::vector<int> rows = m_ctx.rowsInShownOrder(selected);
    // Also true when names were selected but none has a row. Once past it, the selection holds at
    // least one name, which makes selected.first() valid below.
    if (rows.empty()) {
        prompter.showMessage(QStringLiteral("请选择好客户端计算机名,才能点开通。"));
        return std::nullopt;
    }
    // The machine the cashier picked first decides, as in the list view.
    const int first = m_ctx.list.findRow(selected.first()) >= 0 ? m_ctx.list.findRow(selected.first()) : rows.front();
    TLlves *s = m_ctx.list.session(first);
    // Only the deciding machine is checked; others in the selection that already bill are skipped
    // later by openMachines.
    if (s->fupro) {
        prompter.showMessage(QStringLiteral("这台电脑已计费，不能重复开通。"));
        return std::nullopt;
    }
    const OperationsSettings settings = OperationsSettings::load();
    OpeningDialogData d;
    d.mi = s->mi;
    // OpeningValues carries no card number back, so openMachines works the number out again for
    // each machine.
    d.cardNumber = temporaryCardNumberFor(s->mi);
    d.area = SessionArea(*s);
    d.cardClass = SessionRateClass(*s);
    d.Yesrezo = settings.Yesrezo;
    d.ziyaodinfei = settings.ziyaodinfei;
    d.rateGrid = m_ctx.cache.GetjifeiList(d.area, d.cardClass);
    d.packages = m_ctx.cache.packagesOfArea(d.area);
    // The entries are built from the same vector that openingChoice indexes, so packages must keep
    // this order while the dialog is open.
    d.choiceEntries = OpeningChoiceEntries(d.packages, d.ziyaodinfei);
    return d;
}

std::optional<PackageChoice> OpeningOperations::openingChoice(const OpeningDialogData &dialog, int entryIndex) const
{
    if (entryIndex <= 0)
        return std::nullopt;
    // Entry 0 is hourly billing. With the free package offered, entry 1 is the free one and entry
    // 2 becomes index 1, then 0, the first area package. Without it, entry 1 is already the first
    // area package.
    int index = entryIndex - 1;
    if (dialog.ziyaodinfei) {
        if (index == 0) {
            const Tdinfeibaotime free = FreePackage(m_ctx.clock.now());
            PackageChoice c;
            c.deposit = free.yufei;
            c.minutes = free.baoUstime;
            return c;
        }
        --index;
    }
    // An entry past the end gives the same empty result as hourly billing, so callers cannot tell
    // the two apart.
    if (index >= int(dialog.packages.size()))
        return std::nullopt;
    const BillingCache::Grid grid = m_ctx.cache.gridFor(dialog.area, dialog.cardClass);
    return ChoosePackageForOpening(dialog.packages[size_t(index)], m_ctx.clock.now(), grid.parsed);
}

bool OpeningOperations::openOne(TLlves *s, const QString &card, const OpeningValues &values, double bonus,
                                const OperationsSettings &settings)
{
    SessionStart in;
    in.card = card;
    in.cardType = 0;
    in.cardClass = values.cardClass;
    // The session starts with deposit and bonus together, while the package price below stays the
    // bare deposit: 100 with a bonus of 20 gives 120 in money and a price of 100.
    in.money = values.deposit + bonus;
    in.bonus = bonus;
    in.package = values.packageChosen;
    in.packageMinutes = values.packageMinutes;
    in.packagePrice = values.deposit;
    in.holderName = values.name.trimmed();
    in.documentType = values.zhentype;
    in.documentNumber = values.zhenhao.trimmed();
    in.operatorName = m_ctx.operatorName();
    in.warningLead = settings.tisitime;
    QString error;
    if (!m_ctx.lifecycle.start(*s, in, nullptr, &error)) {
        // Not saved: a restart would not know this customer. The PC stays idle.
        WriteErrorLog(QStringLiteral("mainForm.NewSpeedButton3Click:") + s->mi + QStringLiteral(": ") + error);
        return false;
    }
    // Reached only after the lifecycle has started the session, so a failed start sends nothing to
    // the PC.
    if (m_ctx.link)
        m_ctx.link->sendSessionStart(s->mi);
    m_ctx.messageLog(QStringLiteral("手动开机"),
               QStringLiteral("预交") + MoneyText(s->yufei) + QStringLiteral("元(优惠") + MoneyText(bonus)
                   + QStringLiteral("元)"),
               s->mi);
    // An address of five characters or fewer is taken as missing, and no wake-up is sent.
    if (m_ctx.link && s->macAddress().size() > 5)
        m_ctx.link->wakeMachine(s->mi, s->macAddress());
    m_ctx.machinesChanged({s->mi});
    return true;
}

OpeningResult OpeningOperations::openMachines(const QStringList &selected, const OpeningValues &values,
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
    // Worked out once from the class and the deposit of a single machine. Each opened machine gets
    // the full deposit and this full bonus; nothing is divided among them.
    const double bonus = m_ctx.cache.FindAddfeiList(cardClass, values.deposit);
    TLlves *last = nullptr;
    for (int row : m_ctx.rowsInShownOrder(selected)) {
        TLlves *s = m_ctx.list.session(row);
        if (s->fupro) {
            result.skipped << s->mi;
            continue;
        }
        // Must stay inside the loop: the number is chosen after the previous machine was opened,
        // so a number that session bills on is seen as taken.
        const QString card = temporaryCardNumberFor(s->mi);
        if (openOne(s, card, values, bonus, settings)) {
            result.opened << s->mi;
            last = s;
        } else {
            result.failed << s->mi;
        }
    }
    // Failures are gathered into one message, shown even when other machines were opened.
    if (!result.failed.isEmpty())
        prompter.showMessage(result.failed.join(QLatin1Char(',')) + QStringLiteral(" 开通失败：")
                             + OperationsContext::notStoredText());
    if (!last)
        return result;
    // Read back from the last opened session, so voice and bonus message come once per run, not
    // per machine. With yufei 120 and yaofeis 20, the voice gets 100, the part the customer paid.
    result.bonus = last->yaofeis;
    if ((settings.adioCheck & VoiceOption::Opening) && m_ctx.voice)
        m_ctx.voice->machineOpened(last->yufei - last->yaofeis);
    if (last->yaofeis > 0)
        prompter.showMessage(last->cfeiName + QStringLiteral("充值达到优惠金额，特优惠：") + MoneyText(last->yaofeis)
                             + QStringLiteral("元"));
    return result;
}
