/*
 * Closes a shift: totals the records still open since the last hand-over, has the cashier confirm
 * the figures, then stores the hand-over and switches the operator. Jiaoban drives this in order:
 * the summary goes to the dialog, and the dialog's answer goes to RecordJiaoban, which checks it
 * against the store before anything is written. The session passed in must name the outgoing
 * operator on entry; on success it names the successor, which the log-in reads back.
 */
#include "shifts/handover.h"

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "shifts/operatorsession.h"
#include "shifts/rights.h"

#include <algorithm>

QString SummaryAmount(double yuan)
{
    return MoneyText2(yuan) + QStringLiteral(" 元");
}

ShiftSummary BuildShiftSummary(const ShiftStore &store, const Clock &clock)
{
    ShiftSummary s;
    const auto last = store.lastHandover();
    const ShiftTotals t = store.openShiftTotals();
    const QString now = DateTimeText(clock.now());
    auto add = [&s](const QString &item, const QString &detail, bool red = false) {
        s.lines.push_back({item, detail, red});
    };
    // Without an earlier hand-over the kept cash starts at 0 and the first line shows the current
    // time.
    const double kept = last ? last->yaochen : 0.0;
    add(QStringLiteral("上次交班时间"), last ? last->dates : now);
    add(QStringLiteral("上次接班"), last && !last->wali.isEmpty() ? last->wali : QStringLiteral("-"));
    add(QStringLiteral("上一接留存金额"), SummaryAmount(kept));
    // The blank spacer counts as one of the thirteen lines.
    add(QString(), QString());
    add(QStringLiteral("本次交班时间"), now);
    add(QStringLiteral("新加会员"), SummaryAmount(t.newMembers));
    add(QStringLiteral("会员充值"), SummaryAmount(t.topUps));
    add(QStringLiteral("会员充值赠送"), SummaryAmount(t.topUpBonus));
    add(QStringLiteral("退卡"), SummaryAmount(t.refunds));
    add(QStringLiteral("卖商品"), SummaryAmount(t.goods));
    add(QStringLiteral("临时卡上机"), SummaryAmount(t.tempCards));
    add(QStringLiteral("临时卡押金"), SummaryAmount(t.tempDeposits), true);
    // The bonus and the running deposits are shown but are not takings.
    s.total = RoundCents(kept + t.newMembers + t.topUps + t.refunds + t.goods + t.tempCards);
    // Kept apart from the total: with 50 kept, 100 in top-ups, 20 bonus and 30 in deposits, the
    // total is 150 and the deposits 30.
    s.deposits = RoundCents(t.tempDeposits);
    add(QStringLiteral("本班总收入"), SummaryAmount(s.total));
    return s;
}

bool IsAmountText(const QString &text)
{
    // Tests characters only, so an empty text and "1.2.3" pass; parseAmount decides whether the
    // text is a number.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit() || c == QLatin1Char('.'); });
}

QString LinkedAmountText(double total, const QString &entered)
{
    bool ok = false;
    double v = entered.trimmed().toDouble(&ok);
    if (!ok || v < 0)
        v = 0;
    // The cap stops the other box going negative: with a total of 100, entering 30 gives 70 and
    // entering 120 gives 0.
    return MoneyText(RoundCents(total - std::min(v, total)));
}

std::vector<OperatorRow> Successors(const ShiftStore &store)
{
    std::vector<OperatorRow> out;
    const auto all = store.operators();
    if (!all)
        return out;
    for (const auto &r : *all)
        if (r.name != OperatorNames::Owner)
            out.push_back(r);
    return out;
}

namespace {
// An amount box as typed; an empty box counts as 0. nullopt when unreadable.
std::optional<double> parseAmount(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0.0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || v < 0)
        return std::nullopt;
    return RoundCents(v);
}
} // namespace

bool RecordJiaoban(ShiftStore &store, OperatorSession &session, const HandoverInput &input, Prompter &prompter,
                   const Clock &clock)
{
    if (input.successor == session.name()) {
        prompter.showMessage(QStringLiteral("不能向自己交班!"), QStringLiteral("提示:"));
        return false;
    }
    const auto successor = store.findOperator(input.successor);
    // The name is looked up again and the owner refused here too, as the input need not come from
    // the offered list. The null test must stay first because the later ones dereference the
    // result.
    if (!successor || successor->name == OperatorNames::Owner || !store.passwordMatches(*successor, input.password)) {
        prompter.showMessage(QStringLiteral("密码不对，不能交班！"));
        return false;
    }
    const auto handedIn = parseAmount(input.handedIn);
    const auto kept = parseAmount(input.kept);
    const auto deposits = parseAmount(input.deposits);
    if (!handedIn || !kept || !deposits) {
        WriteErrorLog(QStringLiteral("mainForm.Jiaoban:invalid amount"));
        prompter.showMessage(QStringLiteral("金额不对，不能交班！"));
        return false;
    }
    HandoverRow row;
    row.wali = successor->name;
    row.sanjiao = *handedIn;
    row.yaochen = *kept;
    row.jiaoNextw = *deposits;
    // The time of recording, which can be later than the one the dialog showed.
    row.dates = DateTimeText(clock.now());
    if (!store.recordHandover(row)) {
        WriteErrorLog(QStringLiteral("mainForm.Jiaoban:") + store.lastError());
        prompter.showMessage(QStringLiteral("交班失败，没有写入任何记录：") + store.lastError());
        return false;
    }
    // Only after the store has accepted the row; a failed write leaves the outgoing operator in
    // place.
    session.set(successor->name, successor->jiexian);
    prompter.showMessage(QStringLiteral("交接班成功，继续。。。！"));
    return true;
}

bool Jiaoban(ShiftStore &store, OperatorSession &session, HandoverUi &ui, Prompter &prompter, const Clock &clock)
{
    const ShiftSummary summary = BuildShiftSummary(store, clock);
    const auto input = ui.askHandover(summary, Successors(store));
    // Cancelling ends here, with nothing written and the session unchanged.
    if (!input)
        return false;
    return RecordJiaoban(store, session, *input, prompter, clock);
}
