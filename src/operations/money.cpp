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
    PackageContext ctx;
    ctx.store = &m_data.main();
    ctx.cache = &m_cache;
    ctx.announcer = announcer;
    ctx.adioCheck = OperationsSettings::load().adioCheck;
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
    QStringList found;
    const QString t = text.trimmed();
    if (t.isEmpty() || t == kCardPlaceholder)
        return found;
    SqlResult rs;
    if (!m_data.cards().routedQuery(
            QStringLiteral("select * from feica where  caho like ?1 group by caho limit 0,10"),
            {QStringLiteral("%") + t + QStringLiteral("%")}, &rs))
        return found;
    for (int row = 0; row < rs.rowCount(); ++row)
        found << rs.text(row, QStringLiteral("caho"));
    return found;
}

CardIdentity CashierOperations::cardIdentity(const QString &caho)
{
    CardIdentity id;
    SqlResult rs;
    if (!m_data.cards().routedQuery(QStringLiteral("select * from feica where  caho=?1"), {caho.trimmed()}, &rs)
        || rs.isEmpty()) {
        id.documentLabel = QStringLiteral("没找到身份信息!!");
        return id;
    }
    id.found = true;
    id.cardClass = rs.text(0, QStringLiteral("cfeiName"));
    id.nameLabel = QStringLiteral("姓名：") + rs.text(0, QStringLiteral("cName"));
    id.documentLabel = QStringLiteral("证件号码：") + rs.text(0, QStringLiteral("ZhenHao"));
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
    const QString prefix = QStringLiteral("mainForm.Addfeigong:");
    const LlveData before = member ? static_cast<const LlveData &>(*member) : LlveData();
    const int points = PointsForTopUp(amount, settings.jifen);
    const QString mi = member ? member->mi : QStringLiteral("会员加钱");
    const int areaId = member ? member->qingyuNameID : -1;
    CardData &cards = m_data.cards();
    MainData &store = m_data.main();

    QString failure;
    bool unknownCard = false;
    bool done = false;
    {
        DbTransaction tx(m_data.db());
        SqlResult rs;
        bool ok = tx.ok();
        if (!ok)
            failure = tx.error();
        // Money for a card that does not exist would show up in the
        // reports without being on any card.
        if (ok && !(ok = cards.routedQuery(QStringLiteral("select CAHO from FEICA where caho=?1"), {card}, &rs)))
            failure = cards.route().lastError();
        if (ok && rs.isEmpty()) {
            unknownCard = true;
            ok = false;
        }
        if (ok && member) {
            member->Setyufei(member->yufei + amount + bonus);
            member->bazu = AppendTopUpRemark(member->bazu, amount);
            member->yaofeis += bonus;
            member->disi = false;
            if (!(ok = store.UpdateTLlve(*member)))
                failure = m_data.db().lastError();
        }
        if (ok && !(ok = store.SaveAddfeiJILUFei(amount, bonus, areaId, kPayTopUp, card, mi, operatorName())))
            failure = m_data.db().lastError();
        // The card goes last: with the remote data mode it is the one write
        // outside this transaction, so it only runs once everything local
        // has been written.
        const QString cardUpdate =
            QStringLiteral("Update FEICA set yufei=yufei+?1,jinfen=jinfen+?2,yaofei=yaofei+?3 where caho=?4");
        if (ok && !(ok = cards.routedExecute(cardUpdate, {RoundCents(amount + bonus), points, RoundCents(bonus), card})))
            failure = cards.route().lastError();
        const bool cardWritten = ok;
        if (ok && !(ok = tx.commit())) {
            failure = tx.error();
            if (cardWritten && cards.route().isRemote())
                cards.routedExecute(cardUpdate, {-RoundCents(amount + bonus), -points, -RoundCents(bonus), card});
        }
        if (!ok)
            tx.rollback();
        done = ok;
    }
    if (!done && !unknownCard && failure.isEmpty())
        failure = QStringLiteral("the top-up could not be written");
    if (unknownCard) {
        if (member)
            static_cast<LlveData &>(*member) = before;
        prompter.showMessage(QStringLiteral("没有这张卡号！"));
        return false;
    }
    if (!failure.isEmpty()) {
        if (member)
            static_cast<LlveData &>(*member) = before;
        WriteErrorLog(prefix + card + QStringLiteral(": ") + failure);
        prompter.showMessage(moneyFailureText());
        return false;
    }
    const QString title = QStringLiteral("会员账号:") + card;
    if (member) {
        if (!member->startjifei())
            WriteErrorLog(prefix + member->mi + QStringLiteral(": ") + member->lastError());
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
    if (m_voice && (settings.adioCheck & OperationVoiceBits::TopUp))
        m_voice->memberCardToppedUp(amount);
    return true;
}

bool CashierOperations::ListCahoAddfei(TLlves *s, bool announce, double bonus, double amount, Prompter &prompter)
{
    // Only a running session holds money of its own; an idle one is reset
    // at its next opening, which would lose the amount.
    if (!s || !s->fupro || !std::isfinite(amount) || !std::isfinite(bonus))
        return false;
    const LlveData before = *s;
    s->Setyufei(s->yufei + amount + bonus);
    s->bazu = AppendTopUpRemark(s->bazu, amount);
    s->yaofeis += bonus;
    s->disi = false;
    if (!m_data.main().UpdateTLlve(*s)) {
        static_cast<LlveData &>(*s) = before;
        WriteErrorLog(QStringLiteral("mainForm.ListCahoAddfei:") + s->mi + QStringLiteral(": ")
                      + m_data.db().lastError());
        prompter.showMessage(moneyFailureText());
        return false;
    }
    m_list.refreshRow(s);
    messageLog(QStringLiteral("卡号：") + s->CAHO,
               QStringLiteral("加钱") + MoneyText(amount + bonus) + QStringLiteral("元(优惠") + MoneyText(bonus)
                   + QStringLiteral("元)"),
               s->mi);
    if (!s->startjifei())
        WriteErrorLog(QStringLiteral("mainForm.ListCahoAddfei:") + s->mi + QStringLiteral(": ") + s->lastError());
    m_list.refreshRow(s);
    if (announce && m_voice && (OperationsSettings::load().adioCheck & OperationVoiceBits::TopUp))
        m_voice->machineToppedUp(amount);
    if (m_link)
        m_link->sendText(s->mi, QStringLiteral("成功充值：") + MoneyText(amount + bonus)
                                    + QStringLiteral("元(其中优惠") + MoneyText(bonus) + QStringLiteral("元)"));
    machinesChanged({s->mi});
    return true;
}
