/*
 * Turns text typed into the goods dialogs into checked numbers and texts. The parse functions
 * return nullopt and fill *message when they refuse a value, and leave *message alone otherwise.
 * The bar code helpers change text without judging it.
 */
#include "goods/goodsinput.h"

#include "common/helpers.h"

namespace GoodsInput {

std::optional<int> parseQuantity(const QString &text, bool allowZero, QString *message)
{
    const QString t = text.trimmed();
    // Six characters is the width of kMaxQuantity and keeps toInt far from overflow, so "0000007"
    // is refused although its value is 7.
    bool digits = !t.isEmpty() && t.size() <= 6;
    for (QChar c : t)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const int value = digits ? t.toInt() : -1;
    if (!digits || value > kMaxQuantity || value < (allowZero ? 0 : 1)) {
        *message = allowZero ? QStringLiteral("数量要填0到999999之间的整数。")
                             : QStringLiteral("数量要填1到999999之间的整数。");
        return std::nullopt;
    }
    return value;
}

std::optional<double> parsePrice(const QString &text, const QString &label, QString *message)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return 0.0;
    int dots = 0;
    int decimals = 0;
    int integerDigits = 0;
    bool ok = true;
    for (QChar c : t) {
        if (c == QLatin1Char('.')) {
            ++dots;
        } else if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            (dots ? decimals : integerDigits)++;
        } else {
            ok = false;
        }
    }
    // At least one digit is required, which refuses a lone "."; "12.345" fails on its three
    // decimals.
    ok = ok && dots <= 1 && decimals <= 2 && integerDigits + decimals > 0;
    const double value = ok ? t.toDouble(&ok) : 0;
    if (!ok || value > kMaxPrice) {
        *message = label + QStringLiteral("要填不小于0的金额，最多两位小数，例如 3.50。");
        return std::nullopt;
    }
    return RoundCents(value);
}

bool fits(const QString &text, int maxLength, const QString &label, QString *message)
{
    if (text.size() <= maxLength)
        return true;
    *message = label + QStringLiteral("最多%1个字。").arg(maxLength);
    return false;
}

QString stripScannerZero(const QString &text)
{
    // Removes a single zero: "012345" becomes "12345", while "12345" and the odd-length "01234"
    // stay as they are.
    if (!text.isEmpty() && text.size() % 2 == 0 && text.startsWith(QLatin1Char('0')))
        return text.mid(1);
    return text;
}

QString GeneratedBarcode(const QString &name)
{
    return QStringLiteral("20") + NameToBarcodeDigits(name);
}

} // namespace GoodsInput
