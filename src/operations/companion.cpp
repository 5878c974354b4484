/*
 * Answers card requests that a companion program sends as fixed-size binary records.
 * handleCompanionRequest() parses the record, has companionReplyText() check the shared secret,
 * the operator and the rights and carry out the action, then writes the reply text into a copy of
 * the same record. Top-ups go through the money operations, while new members and card releases go
 * straight to the card data. Refusals and failures travel back as reply texts, not as error codes.
 */
#include "operations/companion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "billing/llves.h"
#include "common/ansi.h"
#include "common/helpers.h"
#include "common/settings.h"
#include "operations/cashieroperations.h"
#include "operations/operationsports.h"
#include "shifts/rights.h"
#include "storage/datamodules.h"

namespace {
// A text starts with its length byte, followed by at most `size` - 1 bytes in the ANSI code page.
// The 62 bytes of kCard hold up to 61 bytes of text.
struct TextField {
    int offset;
    int size;  // bytes including the length byte
};
// These offsets are the exchange format and must not move. Neighbouring fields touch: kDocument
// starts at 226 and takes 198 bytes, so it ends at 424, where kMode begins. The last field,
// kReply, ends at 577, so the record must be at least that long.
constexpr TextField kCard{0, 62};
constexpr TextField kPassword{62, 34};
constexpr TextField kName{184, 42};
constexpr TextField kDocument{226, 198};
constexpr TextField kOperator{428, 31};
constexpr TextField kOperatorPassword{459, 31};
constexpr TextField kCheck{490, 31};
constexpr TextField kReply{521, 56};
constexpr int kAmount = 96;
constexpr int kDday = 128;
constexpr int kBonus = 144;
constexpr int kMode = 424;

// Member rights of the companion requests.
constexpr int kMemberRight = Rights::Operators;

// Cuts a long record and fills a short one with zero bytes, so the fixed offsets can be read
// whatever length arrived. An empty payload becomes a record of empty texts and zero numbers.
QByteArray fixedSize(const QByteArray &record)
{
    QByteArray r = record.left(CompanionRequest::kSize);
    if (r.size() < CompanionRequest::kSize)
        r.append(QByteArray(CompanionRequest::kSize - r.size(), '\0'));
    return r;
}

QString getText(const QByteArray &r, TextField f)
{
    // The length byte comes from the sender and is limited to the field: a value of 200 in a
    // 31-byte field reads 30 bytes, not the fields behind it.
    const int len = std::min(int(quint8(r[f.offset])), f.size - 1);
    return Ansi::toUnicode(r.mid(f.offset + 1, len));
}

// Code-page bytes of `text`, at most `maxBytes`, never half a character.
QByteArray cutBytes(const QString &text, int maxBytes)
{
    QByteArray out;
    for (int i = 0; i < text.size();) {
        // A surrogate pair is converted as one piece; split in two, neither half would be a
        // character.
        const int n = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray piece = Ansi::fromUnicode(text.mid(i, n));
        // Stops at the first piece that does not fit instead of trying shorter ones behind it, so
        // the result is always the beginning of the text.
        if (out.size() + piece.size() > maxBytes)
            break;
        out += piece;
        i += n;
    }
    return out;
}

void putText(QByteArray &r, TextField f, const QString &text, int maxBytes = -1)
{
    const QByteArray bytes = cutBytes(text, maxBytes < 0 ? f.size - 1 : std::min(maxBytes, f.size - 1));
    // The whole field is cleared first, so no bytes of a longer earlier text remain behind the new
    // one.
    std::memset(r.data() + f.offset, 0, size_t(f.size));
    r[f.offset] = char(quint8(bytes.size()));
    std::memcpy(r.data() + f.offset + 1, bytes.constData(), size_t(bytes.size()));
}

// Copies the bytes instead of casting the pointer, because a position inside a byte array need not
// be aligned for T.
template <typename T>
T getNumber(const QByteArray &r, int offset)
{
    T v;
    std::memcpy(&v, r.constData() + offset, sizeof v);  // the record is little-endian, as is this host
    return v;
}

template <typename T>
void putNumber(QByteArray &r, int offset, T v)
{
    std::memcpy(r.data() + offset, &v, sizeof v);
}
} // namespace

// Turns the bytes into values without judging them. The doubles may be infinite or not a number,
// so the functions that use them must check that first.
CompanionRequest CompanionRequest::parse(const QByteArray &record)
{
    const QByteArray r = fixedSize(record);
    CompanionRequest q;
    q.card = getText(r, kCard);
    q.password = getText(r, kPassword);
    q.amount = getNumber<double>(r, kAmount);
    q.dday = getNumber<qint32>(r, kDday);
    q.bonus = getNumber<double>(r, kBonus);
    q.holderName = getText(r, kName);
    q.documentNumber = getText(r, kDocument);
    q.mode = getNumber<qint32>(r, kMode);
    q.operatorName = getText(r, kOperator);
    q.operatorPassword = getText(r, kOperatorPassword);
    q.check = getText(r, kCheck);
    q.reply = getText(r, kReply);
    return q;
}

QByteArray CompanionRequest::toRecord() const
{
    // Starts from zeros, so bytes that belong to no field are zero in a record built here.
    QByteArray r(kSize, '\0');
    putText(r, kCard, card);
    putText(r, kPassword, password);
    putNumber(r, kAmount, amount);
    putNumber(r, kDday, dday);
    putNumber(r, kBonus, bonus);
    putText(r, kName, holderName);
    putText(r, kDocument, documentNumber);
    putNumber(r, kMode, mode);
    putText(r, kOperator, operatorName);
    putText(r, kOperatorPassword, operatorPassword);
    putText(r, kCheck, check);
    // The reply has a limit of its own; putText() applies the smaller of this and the field size.
    putText(r, kReply, reply, kReplyMaxBytes);
    return r;
}

QByteArray CompanionRequest::withReply(const QByteArray &record, const QString &reply)
{
    QByteArray r = fixedSize(record);
    putText(r, kReply, reply, kReplyMaxBytes);
    return r;
}

namespace {
QString addMoneyToCard(CashierOperations &ops, const CompanionRequest &q, int rights, const QString &preset)
{
    // Comparisons with a value that is not a number are false, so it could slip through limit
    // checks; it is stopped before any are made.
    if (!std::isfinite(q.amount) || !std::isfinite(q.bonus))
        return QStringLiteral("加入失败！");
    const QString card = q.card.trimmed();
    if (const QString refusal = ops.money().outsideTopUpRefusal(card, q.amount, q.bonus, rights); !refusal.isEmpty())
        return refusal;
    // Nobody watches the console for these requests: what would have been
    // shown goes back to the companion program.
    SilentPrompter quiet;
    // Addfeigong() takes the bonus before the amount, the reverse of outsideTopUpRefusal() above.
    // Both are doubles, so the compiler would not notice a swap.
    if (ops.money().Addfeigong(card, q.bonus, q.amount, quiet))
        return preset;
    // The last message collected is the reply; the general failure text is used when the operation
    // gave none.
    return quiet.messages.isEmpty() ? QStringLiteral("加入失败！") : quiet.messages.last();
}

QString addMember(CashierOperations &ops, const CompanionRequest &q, int rights)
{
    if (!Rights::HasAll(rights, kMemberRight))
        return QStringLiteral("没有加入会员的权限！");
    CardData &cards = ops.data().cards();
    Tfeica3 probe;
    probe.CAHO = q.card.trimmed();
    // Looked up before the amounts are checked, so a card number already in use gets its own reply
    // even when the amounts are unusable.
    if (cards.FindFeiCaho(probe, 0))
        return QStringLiteral("这个帐号已经有了,请重新输入！");
    if (!std::isfinite(q.amount) || !std::isfinite(q.bonus) || q.card.trimmed().isEmpty())
        return QStringLiteral("加入失败！");
    Tfeica3 card;
    card.CAHO = q.card.trimmed();
    card.MIMA = q.password;
    card.jingban = q.operatorName;
    // The balance includes the bonus, which is also stored on its own: an amount of 100 with a
    // bonus of 20 gives `yufei` 120 and `yaofei` 20.
    card.yufei = q.amount + q.bonus;
    card.yaofei = q.bonus;
    card.catype = 2;
    card.cisu = 1;
    card.dday = q.dday;
    card.zhentype = 0;
    return cards.AddADOchin(card) ? QStringLiteral("加入成功!") : QStringLiteral("加入失败！");
}
} // namespace

// The order of the checks matters: shared secret, operator, rights, then the action. Nothing is
// written to a card before all three have passed, and each refusal returns at once with its own
// text.
QString companionReplyText(CashierOperations &ops, int code, const CompanionRequest &q)
{
    const QString expected = Settings().secret("companioncheck");
    // With no secret configured every request is refused; otherwise a record with an empty check
    // field would match.
    if (expected.isEmpty() || q.check != expected)
        return QStringLiteral("密码不对");
    const bool add = code == CompanionRequest::kAddCode;
    const QString preset = add ? QStringLiteral("加入成功!") : QStringLiteral("操作成功!");
    // A "-" stands for an empty operator password.
    const QString typed = q.operatorPassword == QStringLiteral("-") ? QString() : q.operatorPassword;
    int rights = 0;
    if (q.operatorName.trimmed().isEmpty()
        || !ops.data().cards().VerifyOperatorPassword(q.operatorName, typed, &rights))
        return add ? QStringLiteral("用户名不对！加入失败！") : QStringLiteral("用户名不对！操作失败！");
    if (!add) {
        if (!Rights::HasAll(rights, kMemberRight))
            return QStringLiteral("没有操作会员的权限！");
        Tfeica3 card;
        card.CAHO = q.card.trimmed();
        // Releasing a card a customer is using would let it log in twice.
        if (ops.findBillingSessionByCard(card.CAHO))
            return QStringLiteral("这张卡正在上机使用，不能清除！");
        return ops.data().cards().UPdaterufeiusefeilin(card) ? QStringLiteral("操作成功！")
                                                             : QStringLiteral("操作失败！");
    }
    // Mode 1 tops up an existing card; any other value creates a new member.
    if (q.mode == 1)
        return addMoneyToCard(ops, q, rights, preset);
    return addMember(ops, q, rights);
}

QByteArray handleCompanionRequest(CashierOperations &ops, int code, const QByteArray &payload)
{
    // Other codes get an empty array, which the caller can tell from a reply, since a reply is
    // always a full record.
    if (code != CompanionRequest::kAddCode && code != CompanionRequest::kClearCode)
        return QByteArray();
    const CompanionRequest q = CompanionRequest::parse(payload);
    // The reply goes into the received record, so its other fields return as they were sent, with
    // the length brought to the fixed size.
    return CompanionRequest::withReply(payload, companionReplyText(ops, code, q));
}
