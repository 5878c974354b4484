// Checkout of members, packages and temporary sessions at the console.
#include "operations/checkout.h"

#include <algorithm>

#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

namespace {
const QString kCheckoutCaption = QStringLiteral("下机结账：");
// An order number of "-" is treated like an empty one.
const QString kNoOrigin = QStringLiteral("-");
} // namespace

// D is the deposit, X the consumption and Y the discount, as checkoutDialogData() passes them.
// With 50, 30 and 5 the first branch gives charged 30 and change 15. With 20, 30 and 5 the second
// gives charged 25 and change -5.
CheckoutAmounts CheckoutOperations::InitialCheckoutAmounts(double D, double X, double Y)
{
    CheckoutAmounts a;
    // The difference is rounded before the test, so a remainder of floating-point noise does not
    // count as money left. An exactly used deposit takes the second branch.
    if (RoundCents(D - X) > 0) {
        a.charged = RoundCents(X);
        a.change = RoundCents(D - X - Y);
    } else {
        a.charged = RoundCents(X - Y);
        // The cap keeps the discount from being paid out as change: with 30, 30 and 5 the sum is
        // 5, but the change is 0 and the charge 25.
        a.change = std::min(RoundCents(D - X + Y), 0.0);
    }
    return a;
}

// Collects what the dialog shows without changing the session. The goods lines are read from the
// database only when `fufei` is above 0.
CheckoutDialogData CheckoutOperations::checkoutDialogData(TLlves *s)
{
    CheckoutDialogData d;
    d.mi = s->mi;
    d.cardNumber = s->CAHO;
    d.yufei = s->yufei;
    d.yaofeis = s->yaofeis;
    d.statime = s->statime;
    d.xifei = s->xifei;
    d.hasGoods = s->fufei > 0;
    d.proposed = InitialCheckoutAmounts(s->yufei, s->xifei, s->yaofeis);
    d.chargedEditable = !OperationsSettings::load().yesRen;
    if (!d.hasGoods)
        return d;
    const bool hasOrder = !s->DanHo.trimmed().isEmpty() && s->DanHo.trimmed() != kNoOrigin;
    SqlResult rs;
    const bool read = hasOrder
        ? m_ctx.data.db().select(QStringLiteral("select *,sum(danjian*cinputsu) as saofei from ListSainbin where DanHo=?1 "
                                            "group by id"),
                             {s->DanHo}, &rs)
        : m_ctx.data.db().select(QStringLiteral("select *,sum(danjian*cinputsu) as saofei from ListSainbin group by id"),
                             {}, &rs);
    // A failed read still gives a usable dialog: the amounts are filled in, `hasGoods` stays true
    // and the goods list is empty.
    if (!read)
        return d;
    for (int row = 0; row < rs.rowCount(); ++row) {
        GoodsLine g;
        g.cName = rs.text(row, QStringLiteral("cName"));
        g.danwei = rs.text(row, QStringLiteral("danwei"));
        g.danjian = rs.number(row, QStringLiteral("danjian"));
        g.cinputsu = int(rs.integer(row, QStringLiteral("cinputsu")));
        g.saofei = rs.number(row, QStringLiteral("saofei"));
        d.goodsTotal += g.saofei;
        d.goods.push_back(g);
    }
    // The lines are summed unrounded and rounded once here, so rounding differences do not add up
    // over many lines.
    d.goodsTotal = RoundCents(d.goodsTotal);
    return d;
}

// Returns true only when the lifecycle reports the session as ended. It does not log, speak or
// refresh anything; deskCheckout() adds those steps.
bool CheckoutOperations::endSession(TLlves *s, const SessionEnd &how, Prompter &prompter)
{
    const QString mi = s->mi;
    const EndResult r = m_ctx.lifecycle.end(*s, how);
    switch (r.outcome) {
    case EndResult::Ended:
        // The PC gets its command only after the end has succeeded; a failed checkout must not act
        // on a machine that is still billing.
        if (r.command && m_ctx.link)
            m_ctx.link->sendCommand(mi, r.command);
        return true;
    case EndResult::Changed:
        prompter.showMessage(OperationsContext::changedText(mi));
        return false;
    // A session that is no longer billing has nothing left to settle, so the cashier sees no
    // message.
    case EndResult::NotBilling:
        return false;
    case EndResult::LeftOwing:
    case EndResult::Failed:
        break;
    }
    prompter.showMessage(mi + QStringLiteral(" 结账失败：") + OperationsContext::notStoredText());
    return false;
}

// Handles the machines one after another, each with its own question or dialog. Machines already
// checked out stay so when a later one is refused or fails.
CheckoutSummary CheckoutOperations::checkoutMachines(const QStringList &selected, Prompter &prompter)
{
    CheckoutSummary summary;
    // Read once, so the voice bits and the restart option stay the same for the whole selection,
    // however long the dialogs take.
    const OperationsSettings settings = OperationsSettings::load();
    for (int row : m_ctx.rowsInShownOrder(selected)) {
        TLlves *s = m_ctx.list.session(row);
        if (!s->fupro)
            continue;
        const QString mi = s->mi;
        // Every question below lets other things happen (the sweep, the
        // PC's own checkout, a new log-in): the checkout writes only when
        // the session is still the one the cashier was asked about.
        SessionEnd how;
        // Must be taken before the first question; otherwise the lifecycle would compare the
        // session with itself and miss a change.
        how.serial = s->serial();
        // Tested before `usbaotimed`, so a card session that is also on a package is settled
        // against its card.
        if (s->catype != 0) {
            // Every card session (members, and cards added by a companion
            // program) is settled against its card.
            if (!prompter.askYesNo(QStringLiteral("该会员真的要下机吗？如果结账请点确定"), kCheckoutCaption))
                continue;
        } else if (s->usbaotimed) {
            if (!prompter.askYesNo(QStringLiteral("包时真的要下机吗？下了就不能继续上了。如果结账请点确定"),
                                   kCheckoutCaption)) {
                // No to a package ends the whole run, and the remaining machines are not asked
                // about. No to a member, or a cancelled dialog, skips just that machine.
                summary.stopped = true;
                break;
            }
            how.remark = QStringLiteral("手动下机结账");
        } else {
            const CheckoutDialogData data = checkoutDialogData(s);
            // Announced before the dialog opens, because the call below returns only once the
            // cashier has answered.
            if (m_ctx.voice && (settings.adioCheck & VoiceOption::CheckoutAmount))
                m_ctx.voice->checkoutDialogShown(data.proposed.charged, data.proposed.change);
            std::optional<CheckoutDecision> decision =
                m_checkoutDialog ? m_checkoutDialog(data)
                                 : std::optional<CheckoutDecision>(CheckoutDecision{data.proposed.charged,
                                                                                    data.proposed.change});
            if (!decision)
                continue;
            // When the charge is locked, the proposed one replaces whatever the dialog returned.
            // The change is still taken from the answer.
            if (!data.chargedEditable)
                decision->charged = data.proposed.charged;
            how.remark = QStringLiteral("手动结账");
            // Amounts are set on this path only. For cards and packages they stay unset, which
            // deskCheckout() uses to tell the cases apart.
            how.charged = RoundCents(decision->charged);
            how.change = RoundCents(decision->change);
            how.postCheckout = settings.chongqi;
        }
        // A false result covers every refusal, including a session that changed or had already
        // ended, so `failed` can hold machines that are no longer billing.
        if (deskCheckout(s, how, settings, prompter))
            summary.checkedOut << mi;
        else
            summary.failed << mi;
    }
    return summary;
}

// Ends the session without the log entry, the list refresh and the farewell of deskCheckout(); a
// caller that needs them must do them itself. A null session returns false.
bool CheckoutOperations::feiyangExit(TLlves *s, Prompter &prompter, std::optional<quint64> serial)
{
    if (!s)
        return false;
    SessionEnd how;
    how.where = SessionEnd::Where::Desk;
    how.operatorName = m_ctx.operatorName();
    how.serial = serial;
    return endSession(s, how, prompter);
}

// Takes `how` by value, since place and operator are filled in here for every kind of checkout.
bool CheckoutOperations::deskCheckout(TLlves *s, SessionEnd how, const OperationsSettings &settings,
                                      Prompter &prompter)
{
    how.where = SessionEnd::Where::Desk;
    how.operatorName = m_ctx.operatorName();
    if (!endSession(s, how, prompter))
        return false;
    // Tests whether a charge was set, not its size: a dialog checkout of 0 is logged too, while
    // card and package checkouts are not.
    if (how.charged) {
        m_ctx.messageLog(QStringLiteral("手动下机"),
                         QStringLiteral("消费金额：") + MoneyText2(*how.charged) + QStringLiteral("元"), s->mi);
        if (m_ctx.statusLine)
            m_ctx.statusLine(s->mi + QStringLiteral("手动下机结账了"));
    }
    // Follows the successful end, so listeners that look at the session find it already closed.
    m_ctx.machinesChanged({s->mi});
    if (m_ctx.voice && (settings.adioCheck & VoiceOption::Farewell))
        m_ctx.voice->checkoutDone();
    return true;
}
