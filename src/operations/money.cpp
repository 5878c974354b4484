// Adding money to running sessions and to cards.
#include "operations/cashieroperations.h"

#include <cmath>

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "storage/datamodules.h"

namespace {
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

AddMoneyPlan CashierOperations::planAddMoney(const QStringList &selected) const
{
    AddMoneyPlan plan;
    const std::vector<int> rows = rowsInListOrder(selected);
    if (rows.size() >= 2) {
        plan.path = AddMoneyPath::SeveralMachines;
        return plan;
    }
    TLlves *s = rows.empty() ? nullptr : m_list.session(rows.front());
    if (s && s->fupro && s->jifeitype == 4) {
        plan.path = AddMoneyPath::PackageExtension;
        plan.boundMachine = s->mi;
        plan.cardNumber = s->CAHO;
        plan.cardClass = s->cfeiName;
        return plan;
    }
    plan.path = AddMoneyPath::CardDialog;
    if (s && s->fupro) {
        plan.boundMachine = s->mi;
        plan.cardNumber = s->CAHO;
        plan.cardClass = s->cfeiName;
    }
    return plan;
}

PackageContext CashierOperations::packageContext(Announcer *announcer) const
{
    const OperationsSettings settings = OperationsSettings::load();
    PackageContext ctx;
    ctx.lifecycle = &m_lifecycle;
    ctx.cache = &m_cache;
    ctx.announcer = announcer;
    ctx.adioCheck = settings.adioCheck;
    ctx.jifen = settings.jifen;
    ctx.operatorName = operatorName();
    ctx.operationLog = m_messageLog;
    return ctx;
}

int CashierOperations::addMoneyToMachines(const QStringList &selected, double amount, Prompter &prompter)
{
    if (RoundCents(amount) == 0)
        return 0;
    int done = 0;
    for (int row : rowsInListOrder(selected)) {
        TLlves *s = m_list.session(row);
        if (s->fupro && s->catype == 0 && ListCahoAddfei(s, false, 0, amount, prompter))
            ++done;
    }
    return done;
}

bool CashierOperations::confirmAddMoneyDialog(const QString &cardText, const QString &amountText,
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
    if (!amount || !bonus) {
        prompter.showMessage(QStringLiteral("输入的金额不对！"));
        return false;
    }
    if (RoundCents(*amount) == 0)
        return false;
    return Addfeigong(card, *bonus, *amount, prompter);
}

QStringList CashierOperations::searchCards(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty() || t == kCardPlaceholder)
        return QStringList();
    return m_data.cards().cardsContaining(t);
}

CardIdentity CashierOperations::cardIdentity(const QString &caho)
{
    CardIdentity id;
    Tfeica3 card;
    if (!m_data.cards().cardDetails(caho.trimmed(), &card)) {
        id.documentLabel = QStringLiteral("没找到身份信息!!");
        return id;
    }
    id.found = true;
    id.cardClass = card.cfeiName;
    id.nameLabel = QStringLiteral("姓名：") + card.cName;
    id.documentLabel = QStringLiteral("证件号码：") + card.ZHENHAO;
    return id;
}

double CashierOperations::bonusFor(const QString &cardClass, double amount) const
{
    return m_cache.FindAddfeiList(cardClass, amount);
}

bool CashierOperations::Addfeigong(const QString &card, double bonus, double amount, Prompter &prompter)
{
    if (!std::isfinite(amount) || !std::isfinite(bonus)) {
        WriteErrorLog(QStringLiteral("mainForm.Addfeigong:") + card + QStringLiteral(": the amount is not a number"));
        return false;
    }
    const OperationsSettings settings = OperationsSettings::load();
    TLlves *s = findBillingSessionByCard(card);
    if (s && s->catype == 0)
        return ListCahoAddfei(s, true, bonus, amount, prompter);
    return topUpCard(card, s, bonus, amount, settings, prompter);
}

bool CashierOperations::topUpCard(const QString &card, TLlves *member, double bonus, double amount,
                                  const OperationsSettings &settings, Prompter &prompter)
{
    TopUp t;
    t.card = card;
    t.amount = amount;
    t.bonus = bonus;
    t.points = PointsForTopUp(amount, settings.jifen);
    t.operatorName = operatorName();
    const ChangeResult r = m_lifecycle.topUp(member, t);
    if (r.outcome == ChangeResult::Refused) {
        prompter.showMessage(QStringLiteral("没有这张卡号！"));
        return false;
    }
    if (!r.done()) {
        prompter.showMessage(r.outcome == ChangeResult::Changed && member ? sessionChangedText(member->mi)
                                                                          : moneyFailureText());
        return false;
    }
    const QString title = QStringLiteral("会员账号:") + card;
    if (member) {
        m_list.refreshRow(member);
        messageLog(title, QStringLiteral("加钱:") + MoneyText(amount) + QStringLiteral("元"), member->mi);
        if (m_link)
            m_link->sendText(member->mi, QStringLiteral("会员账号：") + card + QStringLiteral("加钱：")
                                             + MoneyText(amount) + QStringLiteral("元,优惠：") + MoneyText(bonus)
                                             + QStringLiteral("元"));
        machinesChanged({member->mi});
    } else {
        messageLog(title,
                   QStringLiteral("加钱") + MoneyText(amount) + QStringLiteral("元(优惠") + MoneyText(bonus)
                       + QStringLiteral("元)"),
                   QStringLiteral("--"));
    }
    if (m_voice && (settings.adioCheck & VoiceOption::TopUp))
        m_voice->memberCardToppedUp(amount);
    return true;
}

bool CashierOperations::ListCahoAddfei(TLlves *s, bool announce, double bonus, double amount, Prompter &prompter)
{
    // Only a running session holds money of its own; an idle one is reset
    // at its next opening, which would lose the amount.
    if (!s || !s->fupro || s->catype != 0 || !std::isfinite(amount) || !std::isfinite(bonus))
        return false;
    TopUp t;
    t.card = s->CAHO;
    t.amount = amount;
    t.bonus = bonus;
    const ChangeResult r = m_lifecycle.topUp(s, t);
    if (!r.done()) {
        prompter.showMessage(moneyFailureText());
        return false;
    }
    m_list.refreshRow(s);
    messageLog(QStringLiteral("卡号：") + s->CAHO,
               QStringLiteral("加钱") + MoneyText(amount + bonus) + QStringLiteral("元(优惠") + MoneyText(bonus)
                   + QStringLiteral("元)"),
               s->mi);
    if (announce && m_voice && (OperationsSettings::load().adioCheck & VoiceOption::TopUp))
        m_voice->machineToppedUp(amount);
    if (m_link)
        m_link->sendText(s->mi, QStringLiteral("成功充值：") + MoneyText(amount + bonus)
                                    + QStringLiteral("元(其中优惠") + MoneyText(bonus) + QStringLiteral("元)"));
    machinesChanged({s->mi});
    return true;
}
