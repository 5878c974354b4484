// Member accounts and the member management window's operations.
#include "cards/members.h"

#include <QRegularExpression>
#include <cmath>
#include <functional>

#include "billing/billingcache.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"
#include "common/settings.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

namespace {

// Writes payment record `pay`, then the card change, in one transaction.
// On the data server the card change commits and rolls back with it (the
// card-operation journal); a remote route that did not follow it would
// keep the change, so `undoRemoteChange` reverts it there.
bool payWithCardChange(OperationsContext &ctx, const TAddfeiJILU &pay, const std::function<bool()> &changeCard,
                       const std::function<void()> &undoRemoteChange, bool *cardChanged = nullptr)
{
    // Stays false unless the chain below reaches `changeCard` and it succeeds, so a failure while
    // saving the payment record never leads to an undo of a card change that did not happen.
    bool changed = false;
    bool ok = false;
    {
        // The inner block ends the transaction object's life before the remote undo below runs, so
        // the undo is not issued inside a local transaction that is still open.
        DbTransaction tx(ctx.data.db());
        // The card goes last: on the data server it commits only once this
        // transaction has.
        ok = tx.ok() && ctx.data.main().Save_AddfeiJILU(pay, ctx.operatorName()) && (changed = changeCard())
            && tx.commit();
        if (!ok)
            tx.rollback();
    }
    // All four conditions matter. With a local card table the rollback has already reverted the
    // card, and a route that follows the transaction reverts itself; undoing again there would
    // apply the reversal twice. What remains is a remote card already changed when the local
    // commit failed.
    if (!ok && changed && ctx.data.cards().route().isRemote() && !ctx.data.cards().changesFollowLocalTransaction())
        undoRemoteChange();
    // Reports that the card step succeeded, even if it was rolled back or undone afterwards.
    // `createMember` needs this to tell its own row from one that somebody else added.
    if (cardChanged)
        *cardChanged = changed;
    return ok;
}

// The two captions differ only in the colon, full-width here and ASCII in the next one, so they
// are not interchangeable as strings.
const QString kCaption = QStringLiteral("提示：");
const QString kCaptionShort = QStringLiteral("提示:");
const QString kBadAmount = QStringLiteral("输入的金额不对！");
const QString kNoSelection = QStringLiteral("先选择会员，再进行操作！");

// The largest amount a cashier can type: a café never takes a million
// yuan at the desk, and a typo of that size must not reach a card.
constexpr double kMaxAmount = 999999.99;

// A decimal amount as typed ("" reads as 0); nullopt for anything else
// (letters, exponents, a lone ".", more than two decimals, too large).
std::optional<double> parseAmount(const QString &text, bool allowNegative)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0.0;
    // Both digit groups may be empty so that ".5" is accepted. A lone "." or "-" therefore also
    // matches the pattern and has to be refused by the test that both groups are empty.
    static const QRegularExpression re(QStringLiteral("^(-?)(\\d{0,6})(?:\\.(\\d{0,2}))?$"));
    const QRegularExpressionMatch m = re.match(t);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    if (!m.captured(1).isEmpty() && !allowNegative)
        return std::nullopt;
    const double v = RoundCents(t.toDouble());
    // The pattern already limits the value to six digits and two decimals, which is at most
    // 999999.99. This test keeps the limit in force should the pattern ever be widened.
    if (!std::isfinite(v) || std::fabs(v) > kMaxAmount)
        return std::nullopt;
    return v;
}

// Whole points or yuan as typed ("" reads as 0).
std::optional<int> parseWhole(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0;
    // No sign is accepted, so negative points cannot be typed. Nine digits give at most 999999999,
    // which fits an int, so the `toInt` below cannot overflow.
    static const QRegularExpression re(QStringLiteral("^\\d{1,9}$"));
    if (!re.match(t).hasMatch())
        return std::nullopt;
    return t.toInt();
}

// The money, bonus and points a member dialog was given; the cashier is
// told what is wrong when one cannot be read.
struct CardAmounts {
    // The meaning depends on the caller: `createMember` takes it as the cash paid and stores money
    // plus bonus as the balance, while `editMember` writes it to `yufei` as it stands.
    double money = 0;
    double bonus = 0;
    int points = 0;
};

// Negative values are refused for all three fields and blank ones read as 0. Only one message is
// shown: a bad money or bonus text is reported before bad points.
std::optional<CardAmounts> readCardAmounts(const MemberForm &form, Prompter &prompter)
{
    const std::optional<double> money = parseAmount(form.moneyText, false);
    const std::optional<double> bonus = parseAmount(form.bonusText, false);
    const std::optional<int> points = parseWhole(form.pointsText);
    if (!money || !bonus) {
        prompter.showMessage(kBadAmount, kCaption);
        return std::nullopt;
    }
    if (!points) {
        prompter.showMessage(QStringLiteral("输入的积分不对！"), kCaption);
        return std::nullopt;
    }
    return CardAmounts{*money, *bonus, *points};
}

// A lone "-" stands for no value, so the edit dialog opens with an empty field instead of the
// dash.
QString undash(const QString &text)
{
    const QString t = text.trimmed();
    return t == QLatin1String("-") ? QString() : t;
}

// Codes past the end of the list also give "未知", not just negative ones, so a stored code that the
// current list no longer covers can still be displayed.
QString listEntry(const QStringList &list, int position)
{
    return position >= 0 && position < list.size() ? list.at(position) : QStringLiteral("未知");
}

} // namespace

// The context is kept by reference and handed to the member helpers as well, so it must outlive
// this object.
MemberOperations::MemberOperations(OperationsContext &ctx) : m_ctx(ctx), m_money(ctx), m_temporary(ctx) {}

// The list is rebuilt from the cache on each call, and a class index in a form is a position in
// this filtered list, not in the level table. With the levels "临时卡", "A", "B" the index 0 means
// "A". Code that resolves an index must go through this function.
QStringList MemberOperations::memberClasses() const
{
    QStringList out;
    for (const Tfeiyangdenji &level : m_ctx.cache.FfeiyangdenjiList())
        if (!level.cfeiName.contains(QStringLiteral("临时卡")))
            out << level.cfeiName;
    return out;
}

// The text is tested as it is, without trimming, so a surrounding space makes it fail.
// `createMember` trims first; `readerMemberDialog` passes on what it was given.
QString MemberOperations::cardNumberProblem(const QString &card)
{
    // Card numbers travel in card files, client records and payment
    // records of at most 30 single-byte characters, are typed at the PCs
    // and printed on tickets: letters, digits and "-", "_", ".".
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9_.\\-]{2,30}$"));
    if (re.match(card).hasMatch())
        return {};
    return QStringLiteral("卡号只能由2到30个字母、数字或“-”“_”“.”组成，请重新输入!");
}

// The form keeps the defaults of `MemberForm`; bonus and points are worked out only when a field
// is left. `readerMemberDialog` builds on this result, so a change here shows in both dialogs.
std::optional<MemberDialogData> MemberOperations::newMemberDialog(Prompter &prompter) const
{
    MemberDialogData d;
    d.classes = memberClasses();
    if (d.classes.isEmpty()) {
        prompter.showMessage(QStringLiteral("必需设置会员等级或最少有会员等级！请在费率中设置"), kCaption);
        return std::nullopt;
    }
    d.title = QStringLiteral("添加会员");
    d.documentTypes = MainData::zhentypeList();
    d.states = MainData::FfeizandaiList();
    return d;
}

bool MemberOperations::cardFieldLeft(MemberForm &form, Prompter &prompter) const
{
    const QString card = form.card.trimmed();
    // An empty number is no error yet, as the cashier may only be passing through the field;
    // `createMember` refuses it at saving.
    if (card.isEmpty())
        return true;
    bool exists = false;
    // A failed lookup is treated like an unknown card, so the dialog stays usable. `createMember`
    // looks again before it writes.
    if (m_ctx.data.cards().cardExists(card, &exists) && exists) {
        prompter.showMessage(QStringLiteral("该会员已经有了，请重新输入！？"), kCaptionShort);
        form.card.clear();
        return false;
    }
    // The bonus comes from the money and the points from the level's `jifen`. Both replace
    // whatever was typed in those fields before the card number was left.
    moneyFieldLeft(form);
    const QStringList classes = memberClasses();
    if (form.classIndex >= 0 && form.classIndex < classes.size()) {
        Tfeiyangdenji level;
        level.cfeiName = classes.at(form.classIndex);
        // The level is looked up by the name set just above and filled in place. If it is not
        // found, the points text stays as it was.
        if (m_ctx.cache.Getfeiyangdenji(&level))
            form.pointsText = QString::number(level.jifen);
    }
    return true;
}

void MemberOperations::moneyFieldLeft(MemberForm &form) const
{
    const QStringList classes = memberClasses();
    // An unreadable amount leaves the bonus alone and shows nothing here; the message comes when
    // the form is saved. A blank amount reads as 0 and still updates the bonus.
    const std::optional<double> money = parseAmount(form.moneyText, false);
    if (!money || form.classIndex < 0 || form.classIndex >= classes.size())
        return;
    form.bonusText = MoneyText(m_ctx.cache.FindAddfeiList(classes.at(form.classIndex), *money));
}

bool MemberOperations::createMember(const MemberForm &form, MemberOrigin origin, Prompter &prompter)
{
    const QString card = form.card.trimmed();
    if (card.isEmpty()) {
        prompter.showMessage(QStringLiteral("卡号不能为空，请重新输入!"), kCaption);
        return false;
    }
    // Number, amounts and classes are all checked before the first write, so a refusal up to this
    // stage leaves nothing to undo.
    if (const QString problem = cardNumberProblem(card); !problem.isEmpty()) {
        prompter.showMessage(problem, kCaption);
        return false;
    }
    const std::optional<CardAmounts> amounts = readCardAmounts(form, prompter);
    if (!amounts)
        return false;
    const double money = amounts->money;
    const double bonus = amounts->bonus;
    const int points = amounts->points;
    const QStringList classes = memberClasses();
    if (classes.isEmpty()) {
        prompter.showMessage(QStringLiteral("必需设置会员等级或最少有会员等级！请在费率中设置"), kCaption);
        return false;
    }
    // An index out of range falls back to the first entry. This relies on the check above that at
    // least one class exists; otherwise `classes.at(classIndex)` would be out of bounds.
    const int classIndex = form.classIndex >= 0 && form.classIndex < classes.size() ? form.classIndex : 0;
    const int documentType =
        form.documentType >= 0 && form.documentType < MainData::zhentypeList().size() ? form.documentType : 0;
    const int state = form.state >= 0 && form.state < MainData::FfeizandaiList().size() ? form.state : 0;

    Tfeica3 hh;
    hh.CAHO = card;
    hh.MIMA = form.password;
    // Both values are above 0, which `refundProposal` and `refund` require of a card.
    hh.catype = origin == MemberOrigin::Companion ? 2 : 1;
    hh.cName = form.name.trimmed();
    hh.fenzu = classIndex;
    hh.cfeiName = classes.at(classIndex);
    // The balance includes the bonus, and `yaofei` holds the bonus part again on its own: 100 paid
    // with 20 bonus is stored as 120 and 20. `TransferCardBalance` gets the 100 back by
    // subtracting.
    hh.yufei = RoundCents(money + bonus);
    hh.yaofei = bonus;
    hh.zhentype = documentType;
    hh.ZHENHAO = form.documentNumber.trimmed();
    hh.jinfen = points;
    hh.jingban = m_ctx.operatorName();
    hh.ICCaNo = state;

    const bool reader = origin == MemberOrigin::CardReader;
    const QString existsText = reader ? QStringLiteral("加入失败！可能卡号已经有了！")
                                      : QStringLiteral("加入失败！可能是会员名已经有了！");
    CardData &cards = m_ctx.data.cards();
    bool exists = false;
    // This early look gives the precise message in the usual case. It cannot rule out that another
    // station adds the same number before the write below, which is why the failure branch looks
    // once more.
    if (cards.cardExists(card, &exists) && exists) {
        prompter.showMessage(existsText, kCaption);
        return false;
    }

    TAddfeiJILU pay;
    pay.caho = card;
    pay.mi = QStringLiteral("加会员");
    // Unlike the card row, the payment record keeps cash and bonus apart: 100 and 20, not 120.
    // Putting the sum here would overstate the money taken.
    pay.xiji = money;
    pay.yaofei = bonus;
    pay.jitype = kPayNewMember;
    pay.DanHo = QStringLiteral("-");
    pay.bazu = origin == MemberOrigin::Management ? QStringLiteral("新加会员") : QStringLiteral("加会员");

    bool cardWritten = false;
    // The undo deletes by card number alone. That is acceptable only because `payWithCardChange`
    // runs it after `addMember` succeeded, so it cannot remove a row that another station created.
    if (!payWithCardChange(
            m_ctx, pay, [&] { return cards.addMember(hh); }, [&] { cards.deleteMember(card); }, &cardWritten)) {
        // A card that exists now although this call did not write it was added by someone else in
        // the meantime, so the duplicate message fits. If this call did write it, the failure lay
        // in the storing.
        const bool nowExists = cards.cardExists(card, &exists) && exists && !cardWritten;
        prompter.showMessage(nowExists ? existsText : OperationsContext::notStoredText(), kCaption);
        return false;
    }
    // The other two origins get no success message here; their callers have just the return value
    // to go by.
    if (origin == MemberOrigin::Console || reader)
        prompter.showMessage(QStringLiteral("加入成功！"), kCaption);
    return true;
}

// Returns the stored row as dialog texts, together with the raw balances that `editMember` later
// compares against. The same object must therefore be passed back when saving.
std::optional<MemberDialogData> MemberOperations::editMemberDialog(const QString &card) const
{
    Tfeica3 row;
    if (card.isEmpty() || !m_ctx.data.cards().memberRow(card, &row))
        return std::nullopt;
    MemberDialogData d;
    d.title = QStringLiteral("修改会员:");
    d.cardFixed = true;
    d.passwordNote = true;
    d.documentTypes = MainData::zhentypeList();
    d.classes = memberClasses();
    d.states = MainData::FfeizandaiList();
    d.form.card = row.CAHO;
    d.form.name = undash(row.cName);
    d.form.moneyText = MoneyText(row.yufei);
    d.form.bonusText = MoneyText(row.yaofei);
    d.form.documentType = row.zhentype;
    d.form.documentNumber = undash(row.ZHENHAO);
    d.form.pointsText = QString::number(row.jinfen);
    d.form.state = row.ICCaNo;
    // A class that is not among the member classes gives -1, which is raised to 0 so that the
    // dialog has a valid selection.
    d.form.classIndex = std::max(0, int(d.classes.indexOf(row.cfeiName)));
    // The password field opens blank because blank means "keep the stored one" when `editMember`
    // saves.
    d.form.password.clear();
    d.shownMoney = row.yufei;
    d.shownBonus = row.yaofei;
    return d;
}

// True means the caller must stop; the message naming the machine has then already been shown.
bool MemberOperations::refuseWhileBilling(const QString &card, Prompter &prompter) const
{
    if (TLlves *s = m_ctx.findBillingSessionByCard(card)) {
        prompter.showMessage(QStringLiteral("该卡正在") + s->mi + QStringLiteral("上机，请先结账下机再操作！"), kCaption);
        return true;
    }
    return false;
}

bool MemberOperations::editMember(const MemberDialogData &shown, const MemberForm &form, Prompter &prompter)
{
    // The card number comes from what the dialog was opened with, not from the form, so an altered
    // form field cannot direct the change to another card.
    const QString card = shown.form.card;
    const std::optional<CardAmounts> amounts = readCardAmounts(form, prompter);
    if (!amounts)
        return false;
    const double money = amounts->money;
    const double bonus = amounts->bonus;
    const int points = amounts->points;
    // Both sides are rounded to cents, since the typed text has two decimals and the stored double
    // may carry a tiny remainder. An untouched balance counts as unchanged, so a name or state can
    // be edited while the card is billing.
    const bool balanceChanged =
        RoundCents(money) != RoundCents(shown.shownMoney) || RoundCents(bonus) != RoundCents(shown.shownBonus);
    // A session billing on the card carries the balance it started with;
    // changing the card under it would be undone or doubled at checkout.
    if (balanceChanged && refuseWhileBilling(card, prompter))
        return false;
    const QStringList classes = memberClasses();
    Tfeica3 hh;
    hh.CAHO = card;
    hh.cName = form.name.trimmed();
    hh.ICCaNo = form.state >= 0 && form.state < MainData::FfeizandaiList().size() ? form.state : 0;
    hh.yufei = money;
    hh.yaofei = bonus;
    hh.zhentype = form.documentType >= 0 && form.documentType < MainData::zhentypeList().size() ? form.documentType : 0;
    hh.cfeiName = form.classIndex >= 0 && form.classIndex < classes.size() ? classes.at(form.classIndex) : QString();
    if (hh.cfeiName.isEmpty()) {
        Tfeica3 row;
        if (m_ctx.data.cards().memberRow(card, &row))
            hh.cfeiName = row.cfeiName;  // no level chosen: the class stays
    }
    hh.ZHENHAO = form.documentNumber.trimmed();
    hh.jinfen = points;
    hh.MIMA = form.password.trimmed();
    // The flag tells whether a new password is to be stored; it is false for a blank field. The
    // balances shown go along so that the update can be refused if a top-up or checkout changed
    // them while the dialog was open.
    if (m_ctx.data.cards().updateMember(hh, !hh.MIMA.isEmpty(), shown.shownMoney, shown.shownBonus))
        return true;
    Tfeica3 now;
    // A row that can still be read is taken to mean that the balance moved; otherwise the general
    // message is shown. The second read serves only to choose between the two texts.
    if (m_ctx.data.cards().memberRow(card, &now))
        prompter.showMessage(QStringLiteral("该会员的金额已经变了，请重新打开再修改！"), kCaption);
    else
        prompter.showMessage(OperationsContext::notStoredText(), kCaption);
    return false;
}

std::optional<double> MemberOperations::refundProposal(const QString &card) const
{
    Tfeica3 row;
    // An empty number, a missing row and a `catype` of 0 or below all give no proposal; `refund`
    // refuses the same cases with a message.
    if (card.isEmpty() || !m_ctx.data.cards().memberRow(card, &row) || row.catype <= 0)
        return std::nullopt;
    return RoundCents(row.yufei + row.yaofei);
}

bool MemberOperations::refund(const QString &card, const QString &amountText, Prompter &prompter)
{
    CardData &cards = m_ctx.data.cards();
    // The whole row is kept, not just the balances, because `restoreMember` needs it to put the
    // card back after the deletion.
    Tfeica3 row;
    if (card.isEmpty() || !cards.memberRow(card, &row) || row.catype <= 0) {
        prompter.showMessage(kNoSelection, kCaptionShort);
        return false;
    }
    // The running session would lose the money it still holds, and its
    // checkout would debit a card that no longer exists.
    if (refuseWhileBilling(card, prompter))
        return false;
    // The stored flag is tested in addition to the session search above, so a card marked as in
    // use is refused even when no billing session was found for it here.
    if (row.YesDenLu) {
        prompter.showMessage(QStringLiteral("该卡正在上机，请先结账下机再退卡！"), kCaption);
        return false;
    }
    // A blank text reads as 0 and is accepted: the card is then deleted with a payment record of
    // 0.
    const std::optional<double> amount = parseAmount(amountText, false);
    if (!amount) {
        prompter.showMessage(kBadAmount, kCaption);
        return false;
    }
    if (qRound64(*amount * 100) > qRound64((row.yufei + row.yaofei) * 100)) {
        prompter.showMessage(QStringLiteral("退卡金额不能大于卡上的金额！"), kCaption);
        return false;
    }
    TAddfeiJILU pay;
    pay.caho = card;
    pay.mi = QStringLiteral("退卡");
    // Stored as a negative amount so that sums over the records fall by what was paid out: 100
    // paid in and 30 refunded add up to 70.
    pay.xiji = -*amount;
    pay.jitype = kPayRefund;
    pay.DanHo = QStringLiteral("-");
    pay.bazu = QStringLiteral("退卡");
    // The card comes back as it was when only the local part failed.
    if (!payWithCardChange(m_ctx, pay, [&] { return cards.deleteMember(card); }, [&] { cards.restoreMember(row); })) {
        prompter.showMessage(OperationsContext::notStoredText(), kCaption);
        return false;
    }
    // Reached only after record and deletion were both stored, so the log does not mention a
    // refund that failed.
    m_ctx.messageLog(QStringLiteral("会员账号:") + card, QStringLiteral("退卡") + MoneyText(*amount) + QStringLiteral("元"),
                     QStringLiteral("--"));
    return true;
}

bool MemberOperations::addMoney(const QString &card, const QString &amountText, Prompter &prompter)
{
    Tfeica3 row;
    if (card.isEmpty() || !m_ctx.data.cards().memberRow(card, &row)) {
        prompter.showMessage(kNoSelection, kCaptionShort);
        return false;
    }
    // Negative amounts are allowed here, unlike in the other dialogs: they take money off the
    // card, down to a balance of 0.
    const std::optional<double> amount = parseAmount(amountText, true);
    if (!amount) {
        prompter.showMessage(kBadAmount, kCaption);
        return false;
    }
    // Zero or blank ends without message or record.
    if (*amount == 0)
        return false;
    // Compared in whole cents so that a floating-point remainder cannot refuse an exact
    // withdrawal. With 10.00 on the card, -10 gives 0 and passes, while -10.01 gives -1 and is
    // refused.
    if (qRound64((row.yufei + *amount) * 100) < 0) {
        prompter.showMessage(QStringLiteral("卡上的金额不够！"), kCaption);
        return false;
    }
    // Only money paid in earns a bonus; a withdrawal passes 0.
    const double bonus = *amount > 0 ? m_ctx.cache.FindAddfeiList(row.cfeiName, *amount) : 0.0;
    if (bonus > 0)
        prompter.showMessage(row.cfeiName + QStringLiteral("优惠：") + MoneyText(bonus) + QStringLiteral("元"), kCaption);
    const int points = PointsForTopUp(*amount, OperationsSettings::load().jifen);
    // Bonus comes before amount in this call. Both are doubles, so swapping them would compile and
    // book the wrong figures.
    return m_money.topUpMember(card, bonus, *amount, points, QStringLiteral("会员充值"), QStringLiteral("会员充值"),
                               prompter);
}

std::optional<MemberOperations::PointsOffer> MemberOperations::pointsOffer(const QString &card) const
{
    Tfeica3 row;
    if (card.isEmpty() || !m_ctx.data.cards().memberRow(card, &row))
        return std::nullopt;
    PointsOffer o;
    o.points = row.jinfen;
    // Integer division offers full hundreds only: 250 points give 2. A negative point count gives
    // 0 instead of a negative offer. The exchange rate is not applied here but in
    // `exchangePoints`.
    o.yuan = row.jinfen > 0 ? row.jinfen / 100 : 0;
    return o;
}

bool MemberOperations::exchangePoints(const QString &card, const QString &yuanText, Prompter &prompter)
{
    Tfeica3 row;
    if (card.isEmpty() || !m_ctx.data.cards().memberRow(card, &row)) {
        prompter.showMessage(kNoSelection, kCaptionShort);
        return false;
    }
    const std::optional<int> yuan = parseWhole(yuanText);
    // The upper limit also keeps `100 * *yuan` below within an int: a million gives 100000000,
    // whereas the nine digits that `parseWhole` allows would overflow.
    if (!yuan || *yuan > 1000000) {
        prompter.showMessage(kBadAmount, kCaption);
        return false;
    }
    if (*yuan == 0)
        return false;
    // Calculated in 64 bits. Asking for 3 with 299 points gives -1 and is refused; 300 points are
    // just enough.
    if (qint64(row.jinfen) - 100 * qint64(*yuan) < 0) {
        prompter.showMessage(QStringLiteral("你的积分不够！"), kCaptionShort);
        return false;
    }
    // "每100积分可换人民币": the yuan one hundred points buy.
    const double rate = Settings().number(QStringLiteral("netse"), QStringLiteral("jifentormb"));
    // The number typed counts hundreds of points, and the rate turns it into yuan: 3 at a rate of
    // 0.5 puts 1.50 on the card. A negative or non-finite rate is replaced by 1, while a rate of 0
    // is kept.
    const double money = RoundCents(*yuan * (std::isfinite(rate) && rate >= 0 ? rate : 1.0));
    // Booked as a top-up of no cash with the yuan as bonus, so the card's
    // money can be traced to its records while the shift's cash is not
    // touched.
    TLlves *s = m_ctx.findBillingSessionByCard(card);
    TopUp t;
    t.card = card;
    t.amount = 0;
    t.bonus = money;
    // Points are taken off by a negative top-up: 3 gives -300. The rate does not affect how many
    // points are used.
    t.points = -100 * *yuan;
    t.operatorName = m_ctx.operatorName();
    t.recordMachine = QStringLiteral("积分管理");
    t.recordRemark = QStringLiteral("积分兑换");
    // A session billing on the card is passed along because it carries its own copy of the
    // balance. One whose `catype` is 0 is treated as no session, here and in the refresh below, so
    // both conditions must stay the same.
    const ChangeResult r = m_ctx.lifecycle.topUp(s && s->catype != 0 ? s : nullptr, t);
    if (!r.done()) {
        prompter.showMessage(OperationsContext::notStoredText(), kCaption);
        return false;
    }
    if (s && s->catype != 0) {
        m_ctx.list.refreshRow(s);
        m_ctx.machinesChanged({s->mi});
    }
    m_ctx.messageLog(QStringLiteral("会员账号:") + card,
                     QStringLiteral("积分兑换") + MoneyText(money) + QStringLiteral("元"), QStringLiteral("--"));
    return true;
}

QStringList MemberOperations::searchCaptions()
{
    // These captions pair by position with `CardData::MemberSearchColumns()`, through
    // `searchColumn`. Reordering one list alone would search the wrong column.
    return {QStringLiteral("会员卡号"), QStringLiteral("姓名"), QStringLiteral("证件号码"), QStringLiteral("经办人"),
            QStringLiteral("备注")};
}

QString MemberOperations::searchColumn(int index)
{
    const QStringList &columns = CardData::MemberSearchColumns();
    return index >= 0 && index < columns.size() ? columns.at(index) : QString();
}

std::vector<Tfeica3> MemberOperations::search(int captionIndex, const QString &text)
{
    std::vector<Tfeica3> out;
    const QString column = searchColumn(captionIndex);
    // An index without a column yields an empty result and no query is run.
    if (!column.isEmpty())
        m_ctx.data.cards().findMembers(column, text, &out);
    return out;
}

QString MemberOperations::recordsTitle(const QString &card)
{
    return QStringLiteral("会员-") + card + QStringLiteral(" 加钱记录及上机记录:");
}

MemberRecords MemberOperations::records(const QString &card) const
{
    MemberRecords out;
    SqliteDb &db = m_ctx.data.db();
    SqlResult rs;
    // The two queries are independent: if one fails, its rows stay empty and its sums 0, while the
    // other is still loaded. The caller is not told of the failure.
    if (db.select(QStringLiteral("select * from AddfeiJILU where caho=?1 order by ID"), {card}, &rs)) {
        for (int r = 0; r < rs.rowCount(); ++r) {
            MemberPaymentRow p;
            p.caho = rs.text(r, QStringLiteral("caho"));
            p.dates = rs.text(r, QStringLiteral("dates"));
            p.xiji = rs.number(r, QStringLiteral("xiji"));
            p.yaofei = rs.number(r, QStringLiteral("yaofei"));
            p.fufei = rs.number(r, QStringLiteral("fufei"));
            p.mi = rs.text(r, QStringLiteral("mi"));
            p.operatorName = rs.text(r, QStringLiteral("zibanwanli"));
            p.bazu = rs.text(r, QStringLiteral("bazu"));
            // Refunds and withdrawals are stored as negative amounts, so this is the net sum of
            // the payments.
            out.paymentSum += p.xiji;
            out.paymentBonusSum += p.yaofei;
            out.paymentGoodsSum += p.fufei;
            out.payments.push_back(p);
        }
    }
    SqlResult us;
    if (db.select(QStringLiteral("select * from jilu where caho=?1 ORDER BY dates desc"), {card}, &us)) {
        for (int r = 0; r < us.rowCount(); ++r) {
            MemberUsageRow u;
            u.mi = us.text(r, QStringLiteral("mi"));
            u.caho = us.text(r, QStringLiteral("caho"));
            u.dates = us.text(r, QStringLiteral("dates"));
            u.timedu = us.text(r, QStringLiteral("timedu"));
            u.rufei = us.number(r, QStringLiteral("rufei"));
            u.xiji = us.number(r, QStringLiteral("xiji"));
            u.fufei = us.number(r, QStringLiteral("fufei"));
            u.yaofeis = us.number(r, QStringLiteral("yaofeis"));
            u.sifei = us.number(r, QStringLiteral("sifei"));
            u.cName = us.text(r, QStringLiteral("cName"));
            // The stored code is replaced by its text here, so the view needs no lookup of its
            // own.
            u.zhentype = documentTypeText(int(us.integer(r, QStringLiteral("zhentype"))));
            u.ZHENHAO = us.text(r, QStringLiteral("ZHENHAO"));
            // Four of the amounts are totalled; `fufei` is listed per row but has no sum for the
            // usages.
            out.usageDeposit += u.rufei;
            out.usageCharged += u.xiji;
            out.usageBonus += u.yaofeis;
            out.usageChange += u.sifei;
            out.usages.push_back(u);
        }
    }
    // Rounded once after adding, because many two-decimal doubles can add up to something like
    // 0.9999999999999999 instead of 1.
    out.paymentSum = RoundCents(out.paymentSum);
    out.paymentBonusSum = RoundCents(out.paymentBonusSum);
    out.paymentGoodsSum = RoundCents(out.paymentGoodsSum);
    out.usageDeposit = RoundCents(out.usageDeposit);
    out.usageCharged = RoundCents(out.usageCharged);
    out.usageBonus = RoundCents(out.usageBonus);
    out.usageChange = RoundCents(out.usageChange);
    return out;
}

std::optional<MemberDialogData> MemberOperations::readerMemberDialog(const QString &card, const QString &name,
                                                                     Prompter &prompter) const
{
    // The number is checked before the dialog opens because it is fixed there: the cashier could
    // not correct it after a refusal at saving.
    if (const QString problem = cardNumberProblem(card); !problem.isEmpty()) {
        prompter.showMessage(problem, kCaption);
        return std::nullopt;
    }
    std::optional<MemberDialogData> d = newMemberDialog(prompter);
    if (!d)
        return std::nullopt;
    d->title = QStringLiteral("加入会员:");
    d->cardFixed = true;
    d->passwordNote = true;
    d->form.card = card;
    // Password and document number are only starting values in the form; the member is not written
    // until the form goes through `createMember`.
    d->form.password = Settings().string(QStringLiteral("netse"), QStringLiteral("readerpassword"));
    d->form.documentNumber = card;
    d->form.name = name.trimmed();
    return d;
}

int MemberOperations::memberCount() const
{
    return m_ctx.data.cards().memberCount();
}

bool MemberOperations::memberPage(int listColumn, bool descending, int offset, int limit,
                                  std::vector<Tfeica3> *out) const
{
    // The column is chosen by position from a fixed list, so no caller-supplied name is passed on
    // as the sort column. For a position outside the list `*out` is left untouched.
    const QStringList &columns = CardData::MemberColumns();
    if (listColumn < 0 || listColumn >= columns.size())
        return false;
    return m_ctx.data.cards().memberPage(columns.at(listColumn), descending, offset, limit, out);
}

int MemberOperations::listColumnCount()
{
    return int(CardData::MemberColumns().size());
}

bool MemberOperations::unlock(const QString &operatorName, const QString &password, Prompter &prompter) const
{
    CardData &cards = m_ctx.data.cards();
    bool hasPassword = false;
    const bool known = cards.ATinyTablepassReadPassl(operatorName.trimmed(), &hasPassword, nullptr);
    // The stored password is a salted hash: the typed text must be the
    // password itself.
    if (known && (!hasPassword || cards.VerifyOperatorPassword(operatorName.trimmed(), password)))
        return true;
    // An unknown name and a wrong password get the same text, so the message does not tell which
    // of the two was wrong.
    prompter.showMessage(QStringLiteral("用户名或密码不对，请重新输入！！！"), kCaption);
    return false;
}

QString MemberOperations::classText(int catype) const
{
    return listEntry(m_ctx.cache.FcatypeList(), catype);
}

QString MemberOperations::groupText(int fenzu) const
{
    // Must come before the lookup, which would turn -1 into "未知".
    if (fenzu == -1)
        return QStringLiteral("临时卡");
    return listEntry(m_ctx.cache.FcatypeList(), fenzu);
}

QString MemberOperations::documentTypeText(int zhentype)
{
    return listEntry(MainData::zhentypeList(), zhentype);
}

QString MemberOperations::stateText(int ICCaNo)
{
    return listEntry(MainData::FfeizandaiList(), ICCaNo);
}

bool TransferCardBalance(DataModules &data, const Tfeica3 &from, const Tfeica3 &to, const QString &operatorName,
                         const QString &address, QString *error)
{
    CardData &cards = data.cards();
    // Called for both cards inside the transaction opened below, so the records and the balance
    // changes are kept or dropped together.
    auto record = [&](const QString &caho, double money, double bonus, const QString &remark) {
        TAddfeiJILU p;
        p.caho = caho;
        p.mi = QStringLiteral("转卡");
        p.xiji = RoundCents(money);
        p.yaofei = RoundCents(bonus);
        p.jitype = kPayTopUp;
        p.NetMacAdr = address.left(16);
        p.bazu = remark;
        return data.main().Save_AddfeiJILU(p, operatorName);
    };
    // Splits the cash part from a balance that includes the bonus: 120 with 20 bonus gives 100.
    // The source is recorded with -100 and -20, the target with 100 and 20. Only the source must
    // still hold the balances read; the target just must not be in use, since adding to a balance
    // that has moved is still correct.
    const double money = from.yufei - from.yaofei;
    DbTransaction tx(data.db());
    // Both changes are relative, guarded by what was read: the guards hold
    // now, and a replay from the journal leaves them out.
    const bool written = tx.ok()
        && cards.routedChange(
            QStringLiteral("update FEICA set yufei=yufei-?1,yaofei=yaofei-?2 where caho=?3 and yufei=?1 and "
                           "yaofei=?2 and YesDenLu=0"),
            {from.yufei, from.yaofei, from.CAHO},
            QStringLiteral("update FEICA set yufei=yufei-?1,yaofei=yaofei-?2 where caho=?3"))
        && cards.routedChange(
            QStringLiteral("update FEICA set yufei=yufei+?1,yaofei=yaofei+?2 where caho=?3 and YesDenLu=0"),
            {from.yufei, from.yaofei, to.CAHO},
            QStringLiteral("update FEICA set yufei=yufei+?1,yaofei=yaofei+?2 where caho=?3"))
        && record(from.CAHO, -money, -from.yaofei, QStringLiteral("转出到") + to.CAHO)
        && record(to.CAHO, money, from.yaofei, QStringLiteral("从") + from.CAHO + QStringLiteral("转入"))
        && tx.commit();
    if (written)
        return true;
    // The most specific source comes first: transaction, database, then card route. If none of
    // them has a text, a guard simply matched no row, which the last message describes.
    if (error) {
        *error = tx.error().isEmpty() ? data.db().lastError() : tx.error();
        if (error->isEmpty())
            *error = cards.route().lastError();
        if (error->isEmpty())
            *error = QStringLiteral("a card changed meanwhile");
    }
    // Skipped when the transaction is not in a good state. The error text is collected above,
    // before the rollback touches the same database again.
    if (tx.ok())
        tx.rollback();
    return false;
}
