// Adding money to running sessions and to cards.
#include "operations/money.h"

#include <cmath>

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "shifts/rights.h"
#include "storage/datamodules.h"

namespace {
// A card field still holding this text counts as empty, both when the dialog is confirmed and when
// cards are searched.
const QString kCardPlaceholder = QStringLiteral("输入卡号");

// A decimal amount as typed; empty reads as 0.
std::optional<double> parseAmount(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0.0;
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}
} // namespace

AddMoneyPlan MoneyOperations::planAddMoney(const QStringList &selected) const
{
    AddMoneyPlan plan;
    const std::vector<int> rows = m_ctx.rowsInShownOrder(selected);
    // Counts rows, not names: duplicates and names without a row are already dropped, so selecting
    // one machine twice still plans for a single machine.
    if (rows.size() >= 2) {
        plan.path = AddMoneyPath::SeveralMachines;
        return plan;
    }
    TLlves *s = rows.empty() ? nullptr : m_ctx.list.session(rows.front());
    // A billing session of type 4 takes the package path whatever its card type is, so this test
    // has to come before the general card dialog.
    if (s && s->fupro && s->jifeitype == 4) {
        plan.path = AddMoneyPath::PackageExtension;
        plan.boundMachine = s->mi;
        plan.cardNumber = s->CAHO;
        plan.cardClass = s->cfeiName;
        return plan;
    }
    plan.path = AddMoneyPath::CardDialog;
    // An idle machine, or no machine, leaves the bound fields empty and the dialog opens without a
    // card.
    if (s && s->fupro) {
        plan.boundMachine = s->mi;
        plan.cardNumber = s->CAHO;
        plan.cardClass = s->cfeiName;
    }
    return plan;
}

PackageContext MoneyOperations::packageContext(Announcer *announcer) const
{
    const OperationsSettings settings = OperationsSettings::load();
    // The result points at the lifecycle and the cache instead of owning them, so it must not
    // outlive the operations context. The settings and the operator's name are read at this call.
    PackageContext ctx;
    ctx.lifecycle = &m_ctx.lifecycle;
    ctx.cache = &m_ctx.cache;
    ctx.announcer = announcer;
    ctx.adioCheck = settings.adioCheck;
    ctx.jifen = settings.jifen;
    ctx.operatorName = m_ctx.operatorName();
    ctx.operationLog = m_ctx.messageSink;
    return ctx;
}

int MoneyOperations::addMoneyToMachines(const QStringList &selected, double amount, Prompter &prompter)
{
    // Amounts are judged in whole cents: 0.001 rounds to 0 and tops up nobody, while a negative
    // amount goes on.
    if (RoundCents(amount) == 0)
        return 0;
    int done = 0;
    for (int row : m_ctx.rowsInShownOrder(selected)) {
        TLlves *s = m_ctx.list.session(row);
        // Idle machines and member sessions are passed over without a message or a count. A top-up
        // that fails shows its own message and the loop goes on, so machines already credited keep
        // their money and the returned number can be smaller than the selection.
        if (s->fupro && s->catype == 0 && ListCahoAddfei(s, false, 0, amount, prompter))
            ++done;
    }
    return done;
}

bool MoneyOperations::confirmAddMoneyDialog(const QString &cardText, const QString &amountText,
                                              const QString &bonusText, Prompter &prompter)
{
    QString card = cardText.trimmed();
    if (card == kCardPlaceholder)
        card.clear();
    if (card.isEmpty()) {
        prompter.showMessage(QStringLiteral("没有输入卡号，怎么加钱？"), QStringLiteral("提示:"));
        return false;
    }
    const std::optional<double> amount = parseAmount(amountText);
    const std::optional<double> bonus = parseAmount(bonusText);
    // An empty field was read as 0 and passes here; only text that is no finite number, such as
    // "12a", brings up the message.
    if (!amount || !bonus) {
        prompter.showMessage(QStringLiteral("输入的金额不对！"));
        return false;
    }
    // An empty or zero amount ends without a message, even when a bonus was typed: a bonus is not
    // booked on its own through this dialog.
    if (RoundCents(*amount) == 0)
        return false;
    // The bonus goes before the amount. Both are doubles, so swapping them would compile and book
    // the wrong sums.
    return Addfeigong(card, *bonus, *amount, prompter);
}

QStringList MoneyOperations::searchCards(const QString &text)
{
    const QString t = text.trimmed();
    // Every number contains the empty text, so a blank search returns nothing here instead of
    // asking the store.
    if (t.isEmpty() || t == kCardPlaceholder)
        return QStringList();
    return m_ctx.data.cards().cardsContaining(t);
}

CardIdentity MoneyOperations::cardIdentity(const QString &caho)
{
    CardIdentity id;
    Tfeica3 card;
    // On a failed lookup the document label carries the notice, so callers must test found and not
    // whether a label is filled.
    if (!m_ctx.data.cards().cardDetails(caho.trimmed(), &card)) {
        id.documentLabel = QStringLiteral("没找到身份信息!!");
        return id;
    }
    id.found = true;
    id.cardClass = card.cfeiName;
    id.nameLabel = QStringLiteral("姓名：") + card.cName;
    id.documentLabel = QStringLiteral("证件号码：") + card.ZHENHAO;
    return id;
}

double MoneyOperations::bonusFor(const QString &cardClass, double amount) const
{
    return m_ctx.cache.FindAddfeiList(cardClass, amount);
}

QString MoneyOperations::outsideTopUpRefusal(const QString &card, double amount, double bonus, int rights) const
{
    // Has to come first: NaN compares false with everything, so it would slip through the sign and
    // size tests below.
    if (!std::isfinite(amount) || !std::isfinite(bonus))
        return QStringLiteral("输入的金额不对！");
    if (amount < 0 && !Rights::HasAll(rights, Rights::DeleteShift))
        return QStringLiteral("没有加负数的会员费权限.");
    if (RoundCents(amount) == 0)
        return QStringLiteral("加0的会员费");
    // The limit itself is refused: 4999.99 passes, 5000 does not.
    if (amount >= 5000)
        return QStringLiteral("增加大于5000元？不会吧，我是小管家，管不了这么多钱!");
    const QString caho = card.trimmed();
    if (caho.isEmpty())
        return QStringLiteral("没有卡号怎么冲钱！！!");
    // The class the bonus table is read for is the one the top-up will be
    // booked under: a temporary session using the number, else the card.
    QString cardClass;
    // Follows the routing of Addfeigong. A member session goes to the else branch, so its class
    // comes from the stored card and not from the session. An unknown card is not refused here;
    // topUpCard reports it when the lifecycle refuses the booking.
    if (const TLlves *s = m_ctx.findBillingSessionByCard(caho); s && s->catype == 0) {
        cardClass = s->cfeiName;
    } else {
        Tfeica3 row;
        if (m_ctx.data.cards().cardDetails(caho, &row))
            cardClass = row.cfeiName;
    }
    const double allowed = bonusFor(cardClass, amount);
    // The upper limit is compared in cents, so rounding noise does not refuse a matching bonus:
    // with 10 allowed, 10.001 passes and 10.02 is refused. The negative test uses the unrounded
    // value, so even -0.001 is refused.
    if (bonus < 0 || RoundCents(bonus) > RoundCents(allowed))
        return QStringLiteral("优惠金额不对，这次充值最多优惠") + MoneyText(allowed) + QStringLiteral("元！");
    return QString();
}

bool MoneyOperations::Addfeigong(const QString &card, double bonus, double amount, Prompter &prompter)
{
    // The dialog has already filtered its fields; this covers other callers, who get a log entry
    // and false but no prompt.
    if (!std::isfinite(amount) || !std::isfinite(bonus)) {
        WriteErrorLog(QStringLiteral("mainForm.Addfeigong:") + card + QStringLiteral(": the amount is not a number"));
        return false;
    }
    const OperationsSettings settings = OperationsSettings::load();
    TLlves *s = m_ctx.findBillingSessionByCard(card);
    // A temporary session holds its own money, so it is credited directly and no card is touched.
    // Past this point s is either null or a member session, which is what topUpCard expects.
    if (s && s->catype == 0)
        return ListCahoAddfei(s, true, bonus, amount, prompter);
    TopUp t;
    t.card = card;
    t.amount = amount;
    t.bonus = bonus;
    // Points are worked out from the amount paid, without the bonus.
    t.points = PointsForTopUp(amount, settings.jifen);
    return topUpCard(t, s, settings, prompter);
}

bool MoneyOperations::topUpMember(const QString &card, double bonus, double amount, int points,
                                  const QString &machine, const QString &remark, Prompter &prompter)
{
    if (!std::isfinite(amount) || !std::isfinite(bonus))
        return false;
    TLlves *s = m_ctx.findBillingSessionByCard(card);
    TopUp t;
    t.card = card;
    t.amount = amount;
    t.bonus = bonus;
    t.points = points;
    t.recordMachine = machine;
    t.recordRemark = remark;
    // A temporary session that happens to carry the number holds no card
    // money: only the card is credited.
    return topUpCard(t, s && s->catype != 0 ? s : nullptr, OperationsSettings::load(), prompter);
}

// Shared end of Addfeigong and topUpMember. The member argument is null or the member session
// billing on this card, never a temporary one. The booking comes first, and the log, client text
// and voice follow only once it is done, so none of them reports money that was not stored.
bool MoneyOperations::topUpCard(TopUp t, TLlves *member, const OperationsSettings &settings, Prompter &prompter)
{
    const QString card = t.card;
    const double amount = t.amount;
    const double bonus = t.bonus;
    t.operatorName = m_ctx.operatorName();
    const ChangeResult r = m_ctx.lifecycle.topUp(member, t);
    // Tested before done() so that an unknown card gets its own message and not the general one
    // about storing.
    if (r.outcome == ChangeResult::Refused) {
        prompter.showMessage(QStringLiteral("没有这张卡号！"));
        return false;
    }
    if (!r.done()) {
        // The "changed" text names a machine, so it needs a member session; without one the
        // cashier gets the not-stored text.
        prompter.showMessage(r.outcome == ChangeResult::Changed && member ? OperationsContext::changedText(member->mi)
                                                                          : OperationsContext::notStoredText());
        return false;
    }
    const QString title = QStringLiteral("会员账号:") + card;
    if (member) {
        m_ctx.list.refreshRow(member);
        m_ctx.messageLog(title, QStringLiteral("加钱:") + MoneyText(amount) + QStringLiteral("元"), member->mi);
        if (m_ctx.link)
            m_ctx.link->sendText(member->mi, QStringLiteral("会员账号：") + card + QStringLiteral("加钱：")
                                             + MoneyText(amount) + QStringLiteral("元,优惠：") + MoneyText(bonus)
                                             + QStringLiteral("元"));
        m_ctx.machinesChanged({member->mi});
    } else {
        m_ctx.messageLog(title,
                   QStringLiteral("加钱") + MoneyText(amount) + QStringLiteral("元(优惠") + MoneyText(bonus)
                       + QStringLiteral("元)"),
                   QStringLiteral("--"));
    }
    // adioCheck is a set of bits, one of which switches this announcement. The spoken amount
    // leaves out the bonus.
    if (m_ctx.voice && (settings.adioCheck & VoiceOption::TopUp))
        m_ctx.voice->memberCardToppedUp(amount);
    return true;
}

bool MoneyOperations::ListCahoAddfei(TLlves *s, bool announce, double bonus, double amount, Prompter &prompter)
{
    // Only a running session holds money of its own; an idle one is reset
    // at its next opening, which would lose the amount.
    if (!s || !s->fupro || s->catype != 0 || !std::isfinite(amount) || !std::isfinite(bonus))
        return false;
    TopUp t;
    // The number only identifies the session here. Points, operator and record fields keep their
    // defaults, unlike in topUpCard.
    t.card = s->CAHO;
    t.amount = amount;
    t.bonus = bonus;
    const ChangeResult r = m_ctx.lifecycle.topUp(s, t);
    if (!r.done()) {
        prompter.showMessage(OperationsContext::notStoredText());
        return false;
    }
    m_ctx.list.refreshRow(s);
    // The first figure includes the bonus: 100 paid with a bonus of 20 is logged as 120 (bonus
    // 20). topUpCard logs the same top-up as 100 (bonus 20), so the two kinds of entry cannot be
    // added up alike.
    m_ctx.messageLog(QStringLiteral("卡号：") + s->CAHO,
               QStringLiteral("加钱") + MoneyText(amount + bonus) + QStringLiteral("元(优惠") + MoneyText(bonus)
                   + QStringLiteral("元)"),
               s->mi);
    // The settings are loaded only when an announcement is wanted and a voice exists; topping up
    // several machines passes false and stays silent.
    if (announce && m_ctx.voice && (OperationsSettings::load().adioCheck & VoiceOption::TopUp))
        m_ctx.voice->machineToppedUp(amount);
    if (m_ctx.link)
        m_ctx.link->sendText(s->mi, QStringLiteral("成功充值：") + MoneyText(amount + bonus)
                                    + QStringLiteral("元(其中优惠") + MoneyText(bonus) + QStringLiteral("元)"));
    m_ctx.machinesChanged({s->mi});
    return true;
}
