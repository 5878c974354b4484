/*
 * Collects the conversions shared by the program: dates, padded and formatted display texts,
 * money, small utilities, text ciphers and compressed hex text. The functions keep no state
 * between calls, and bad input mostly yields an empty or neutral value instead of an error, so
 * callers must check for that. Both money texts go through RoundCents, which fixes one rounding
 * rule for display. The ciphers and PadForDisplay work on the GBK bytes from Ansi::fromUnicode
 * where byte lengths matter, while KeyedTextCipher works on UTF-16 units. Hex input is read
 * through hexValue.
 */
#include "common/helpers.h"

#include "common/ansi.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtEndian>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <zlib.h>

// ---------------------------------------------------------------- dates

QString DateText(const QDate &d) { return d.toString(QLatin1String(kDateFormat)); }
QString TimeText(const QTime &t) { return t.toString(QLatin1String(kTimeFormat)); }
QString DateTimeText(const QDateTime &dt) { return dt.toString(QLatin1String(kDateTimeFormat)); }

// Text that doesn't fit the pattern, or names an impossible day or time such as 2026-02-30 or
// 24:00, gives an invalid QDateTime. A date alone means midnight.
QDateTime ParseDateTimeText(const QString &text)
{
    // Also accepts one-digit fields and a missing seconds or millisecond part,
    // as hand-edited or older rows may carry them.
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?:[ T]+(\d{1,2}):(\d{1,2})(?::(\d{1,2})(?:\.(\d{1,3}))?)?)?$)"));
    const QRegularExpressionMatch m = re.match(text.trimmed());
    if (!m.hasMatch())
        return {};
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return {};
    QTime time(0, 0);
    if (m.capturedLength(4) > 0) {
        int ms = 0;
        // The digits are a fraction, so they are filled up on the right: ".5" becomes "500", half
        // a second, not 5 ms.
        if (m.capturedLength(7) > 0)
            ms = m.captured(7).leftJustified(3, QLatin1Char('0')).toInt();
        // A missing seconds group is captured as an empty text, which toInt() turns into 0.
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
        if (!time.isValid())
            return {};
    }
    return QDateTime(date, time);
}

// ---------------------------------------------------------------- display

QString PadForDisplay(const QString &text, int width)
{
    // Aligns mixed Chinese and Latin text in fixed-width lists; the weights
    // below are the established ones the list layouts were tuned to.
    const qsizetype bytes = Ansi::fromUnicode(text).size();
    // Two Chinese characters are 4 bytes: 4 + 4 % 3 = 5, less 2 for having no Latin letter, weighs
    // 3, so width 10 adds 7 spaces. "AB12" weighs 4 + 1 = 5, and "12.5" weighs 5 - 1 - 2 = 2.
    qsizetype w = bytes + bytes % 3;
    if (text.contains(QLatin1Char('.')))
        w -= 1;
    const QString trimmed = text.trimmed();
    bool hasLetter = false;
    bool hasDigit = false;
    for (const QChar c : trimmed) {
        const char16_t u = c.unicode();
        hasLetter = hasLetter || (u < 128 && ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z')));
        hasDigit = hasDigit || (u >= '0' && u <= '9');
    }
    if (hasLetter) {
        if (!hasDigit)
            w += 2;
    } else {
        w -= 2;
    }
    const qsizetype pad = width - w;
    // Text that already weighs the full width or more is returned whole, never cut.
    return pad > 0 ? text + QString(pad, QLatin1Char(' ')) : text;
}

QString RecordTypeName(int type)
{
    switch (type) {
    case 0: return QStringLiteral("临时卡上机");
    case 1: return QStringLiteral("新加会员");
    case 2: return QStringLiteral("会员加钱");
    case 3: return QStringLiteral("卖充值卡");
    case 4: return QStringLiteral("商品收入");
    default: return QStringLiteral("-");
    }
}

namespace {

// Hours and minutes of a duration, or a fixed text for the special cases.
bool durationParts(qint64 seconds, QString &hours, QString &minutes, QString &fixed)
{
    if (seconds / 60 >= 8460) {  // 141 hours or more
        fixed = QStringLiteral("23:59:59");
        return false;
    }
    if (seconds <= 0) {  // a negative duration (clock set back) shows as none
        fixed = QStringLiteral("00:00:00");
        return false;
    }
    // Leftover seconds are dropped: 3725 s gives "01" and "02", shown as "01:02:00" by
    // DurationClock. Hours from 100 up keep their three digits, since rightJustified only pads.
    hours = QString::number(seconds / 3600).rightJustified(2, QLatin1Char('0'));
    minutes = QString::number((seconds / 60) % 60).rightJustified(2, QLatin1Char('0'));
    return true;
}

} // namespace

QString DurationHourMin(qint64 seconds)
{
    QString h, m, fixed;
    if (!durationParts(seconds, h, m, fixed))
        return fixed;
    return h + QStringLiteral("时") + m + QStringLiteral("分");
}

QString DurationClock(qint64 seconds)
{
    QString h, m, fixed;
    if (!durationParts(seconds, h, m, fixed))
        return fixed;
    return h + QLatin1Char(':') + m + QLatin1String(":00");
}

// ---------------------------------------------------------------- money

// Money is a decimal amount carried in a double. A double holds 15
// significant decimal digits faithfully, so the amount is first written with
// 15 significant digits (2.675, whose binary value is 2.67499999..., becomes
// "2.67500000000000"; 0.1 + 0.2 becomes "0.300000000000000"), and that
// decimal is rounded to cents, ties to even. Rounding the binary value
// directly would turn the tie 2.675 into 2.67 and make results depend on how
// an amount was computed.
double RoundCents(double money)
{
    if (!std::isfinite(money) || money == 0.0)
        return money;
    char buf[40];
    // One digit before the point and 14 after it make the 15 significant digits. The sign is taken
    // off here and put back at the end, so negative amounts round as mirror images of positive
    // ones.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(money));  // d.dddddddddddddde±XX
    char digits[16];
    int n = 0;
    const char *p = buf;
    // Only digits are copied, so it doesn't matter which decimal separator the C locale prints.
    for (; *p && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9')
            digits[n++] = *p;
    if (*p != 'e' || n != 15)
        return money;
    const int exponent = std::atoi(p + 1);
    // Number of digits before the decimal point of money x 100.
    const int intDigits = exponent + 3;
    // This also keeps digits[intDigits] below inside the 15 digits that were filled in.
    if (intDigits >= 15)
        return money;  // already whole cents at this precision
    long long cents = 0;
    bool roundUp = false;
    if (intDigits > 0) {
        for (int i = 0; i < intDigits; ++i)
            cents = cents * 10 + (digits[i] - '0');
        const char first = digits[intDigits];
        bool restNonZero = false;
        for (int i = intDigits + 1; i < 15; ++i)
            restNonZero = restNonZero || digits[i] != '0';
        // For 2.675 the rest is zero and 267 is odd, so it goes up to 2.68; 2.665 has the even 266
        // and stays at 2.66.
        if (first > '5' || (first == '5' && restNonZero))
            roundUp = true;
        else if (first == '5')
            roundUp = (cents % 2) != 0;  // a tie goes to the even cent
    } else if (intDigits == 0) {
        // 0.00d...: above half a cent rounds up, exactly half goes to 0 (even).
        bool restNonZero = false;
        // 0.005 is an exact half and gives 0, while 0.0051 gives 0.01. Amounts below 0.001 have a
        // negative intDigits, take neither branch and end as 0.
        for (int i = 1; i < 15; ++i)
            restNonZero = restNonZero || digits[i] != '0';
        roundUp = digits[0] > '5' || (digits[0] == '5' && restNonZero);
    }
    if (roundUp)
        ++cents;
    // Returning a plain zero keeps a tiny negative amount from becoming -0.0, which could be shown
    // with a minus sign.
    if (cents == 0)
        return 0.0;
    const double result = double(cents) / 100.0;
    return money < 0 ? -result : result;
}

QString MoneyText(double money)
{
    const double v = RoundCents(money);
    if (!std::isfinite(v) || v == 0.0)
        return QStringLiteral("0");
    // Writes no more decimals than needed, "12.5" and not "12.50"; the 'f' format keeps large
    // amounts out of exponent notation.
    return QString::number(v, 'f', QLocale::FloatingPointShortest);
}

QString MoneyText2(double money)
{
    const double v = RoundCents(money);
    if (!std::isfinite(v) || v == 0.0)
        return QStringLiteral("0.00");
    return QString::number(v, 'f', 2);
}

QString IntText(qint64 value) { return QString::number(value); }

QString DashIfEmpty(const QString &text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? QStringLiteral("-") : t;
}

// ---------------------------------------------------------------- small utilities

int PosFrom(int start, const QString &text, const QString &pattern)
{
    // Positions count from 1, and 0 means not found. Searching "abcabc" for "a" from 3 gives 4; a
    // start below 1 is taken as 1.
    if (pattern.isEmpty() || start > text.size())
        return 0;
    const qsizetype from = qMax(start, 1) - 1;
    const qsizetype at = text.indexOf(pattern, from, Qt::CaseSensitive);
    return at < 0 ? 0 : int(at + 1);
}

quint8 SetOptionBit(quint8 byte, int bitNumber, int flag)
{
    // A flag other than 0 or 1 clears the whole byte, and this is tested before the bit number.
    // Callers must therefore pass exactly 0 or 1 to keep the other bits.
    if (flag != 0 && flag != 1)
        return 0;
    if (bitNumber < 1 || bitNumber > 8)
        return byte;  // no such bit: nothing to change
    // Bits are numbered from the top: 1 is 0x80, 2 is 0x40 and 8 is 0x01.
    const quint8 mask = quint8(1u << (8 - bitNumber));
    return flag == 1 ? quint8(byte | mask) : quint8(byte & ~mask);
}

QString TempFolder()
{
    // The result ends in a slash, so a file name can be appended directly.
    QString dir = QDir::tempPath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString NameToBarcodeDigits(const QString &text)
{
    // The sum runs over the UTF-16 values of the units before the last one: "AB1" gives 65 + 66 =
    // 131, padded to "000000000131".
    qint64 sum = 0;
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        sum += text[i].unicode();
    return QString::number(sum).rightJustified(12, QLatin1Char('0'));
}

int RandomBelow(int range)
{
    // bounded() needs a positive range, so an empty or negative one yields 0. Otherwise the result
    // lies between 0 and range - 1.
    if (range <= 0)
        return 0;
    return int(QRandomGenerator::global()->bounded(range));
}

// ---------------------------------------------------------------- ciphers

namespace {

const char *const kDefaultHexKey = "Amber Lotus";

QByteArray hexKeyBytes(const QString &key)
{
    // The ciphers index the key modulo its length, so an empty key is replaced by the built-in
    // one.
    return key.isEmpty() ? QByteArray(kDefaultHexKey) : Ansi::fromUnicode(key);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    return -1;
}

// Value of `count` hex digits at `pos`, or -1 when one is not a hex digit.
int hexValue(const QString &text, qsizetype pos, int count)
{
    // The caller makes sure that pos + count lies within the text; there is no bounds check here.
    int value = 0;
    for (int i = 0; i < count; ++i) {
        const int d = hexDigit(text[pos + i]);
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

} // namespace

QString HexEncipher(const QString &text, const QString &key)
{
    const QByteArray bytes = Ansi::fromUnicode(text);
    const QByteArray k = hexKeyBytes(key);
    // The random start byte is written first, so the same text enciphers differently each time.
    // Compare results by deciphering them, not as strings.
    unsigned r = unsigned(RandomBelow(256));
    QString out = QString::number(r, 16).rightJustified(2, QLatin1Char('0'));
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const unsigned b = quint8(bytes[i]);
        const unsigned kb = quint8(k[i % k.size()]);
        // Each output byte feeds the next one. With start 0x10, text byte 0x41 and key byte 0x4B:
        // 16 + 65 = 81 = 0x51, XOR 0x4B gives 0x1A, so the output is "101a".
        r = ((r + b) % 255) ^ kb;
        out += QString::number(r, 16).rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

QString HexDecipher(const QString &hex, const QString &key)
{
    if (hex.size() < 2)
        return {};
    const QByteArray k = hexKeyBytes(key);
    int p = hexValue(hex, 0, 2);
    if (p < 0)
        return {};
    QByteArray bytes;
    qsizetype keyIndex = 0;
    // A single digit left over at the end is ignored.
    for (qsizetype pos = 2; pos + 2 <= hex.size(); pos += 2) {
        const int c = hexValue(hex, pos, 2);
        if (c < 0)
            break;  // malformed: keep what was decoded so far
        const int t = quint8(k[keyIndex++ % k.size()]) ^ c;
        // Undoes the sum modulo 255 from the previous cipher byte p. In the simple case t = 81 and
        // p = 16 give 65. If the sum wrapped, 255 is added back: 200 + 100 became 45, and 45 - 200
        // + 255 is 100 again.
        bytes.append(char(p < t ? t - p : t - p + 255));
        // The chain runs over the enciphered bytes, not the plain ones, as in HexEncipher.
        p = c;
    }
    return Ansi::toUnicode(bytes);
}

// Mode 0 enciphers text to hex, mode 1 reads that hex back to text, and any other mode returns the
// XORed text without hex. One XOR loop serves both directions, because its values depend only on
// the key and the position, and applying them twice restores the text.
QString KeyedTextCipher(const QString &text, const QString &key, int mode)
{
    QString work;
    if (mode == 1) {
        // "O" + four hex digits is one character, otherwise two hex digits.
        qsizetype pos = 0;
        while (text.size() - pos >= 2) {
            int code;
            // The letter O is not a hex digit, so it can't be confused with the start of a
            // two-digit code.
            if (text[pos] == QLatin1Char('O')) {
                if (text.size() - pos < 5)
                    break;
                code = hexValue(text, pos + 1, 4);
                pos += 5;
            } else {
                code = hexValue(text, pos, 2);
                pos += 2;
            }
            if (code < 0)
                break;  // malformed: partial result
            work += QChar(char16_t(code));
        }
    } else {
        work = text;
    }

    const int keyLength = int(key.size());
    // Each key character makes a full pass over the text, its value growing by the key length at
    // each position. With key "AB" the first unit is XORed with 65 and then 66, together 3, so "a"
    // (97) becomes 98 and is written as "62". An empty key leaves the text unchanged.
    for (const QChar kc : key) {
        unsigned v = kc.unicode();
        for (qsizetype j = 0; j < work.size(); ++j) {
            work[j] = QChar(char16_t(v ^ work[j].unicode()));
            v = (v + unsigned(keyLength)) % 255;
        }
    }

    if (mode != 0)
        return work;
    QString out;
    out.reserve(work.size() * 2);
    for (const QChar c : work) {
        const unsigned u = c.unicode();
        // Two digits are enough below 128; larger units need the marked form, for instance "O4F1A"
        // for U+4F1A. Mode 1 relies on exactly this split.
        if (u < 128)
            out += QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += QLatin1Char('O') + QString::number(u, 16).toUpper().rightJustified(4, QLatin1Char('0'));
    }
    return out;
}

QString Md5Hex16(const QString &text)
{
    const QByteArray digest = QCryptographicHash::hash(Ansi::fromUnicode(text), QCryptographicHash::Md5);
    // Keeps the middle 16 of the 32 hex digits, which are bytes 4 to 7 and 8 to 11 of the digest,
    // in upper case. The hash covers GBK bytes, so another encoding would change it for Chinese
    // text.
    return QString::fromLatin1(digest.toHex().toUpper()).mid(8, 16);
}

// ---------------------------------------------------------------- compressed hex text

namespace {

// Rate grids are a few kilobytes; anything far larger is not ours.
constexpr qsizetype kMaxInflatedBytes = 16 * 1024 * 1024;

// `ok` becomes true only when the stream reached its proper end. On failure the returned bytes may
// be a partial result, so the caller has to look at `ok` first.
QByteArray inflateZlib(const QByteArray &in, bool &ok)
{
    ok = false;
    QByteArray out;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return {};
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    zs.avail_in = uInt(in.size());
    char buffer[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buffer);
        zs.avail_out = sizeof buffer;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out.append(buffer, qsizetype(sizeof buffer - zs.avail_out));
        // Tested after each piece of at most 16384 bytes, so a small input can't expand without
        // bound. Stopping in mid-stream leaves rc at Z_OK, which counts as failure.
        if (out.size() > kMaxInflatedBytes)
            break;
        // A full output buffer may mean that more output is waiting, so only free room together
        // with used-up input proves that the end is missing.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break;  // truncated stream
    }
    inflateEnd(&zs);
    ok = rc == Z_STREAM_END;
    return out;
}

} // namespace

QString HexZlibToText(const QString &hex)
{
    QByteArray bytes;
    bytes.reserve(hex.size() / 2);
    for (qsizetype pos = 0; pos + 2 <= hex.size(); pos += 2) {
        const int v = hexValue(hex, pos, 2);
        // One bad digit rejects the whole text, unlike in HexDecipher, because a damaged stream
        // can't be inflated reliably.
        if (v < 0)
            return {};
        bytes.append(char(v));
    }
    bool ok = false;
    const QByteArray raw = inflateZlib(bytes, ok);
    if (!ok)
        return {};
    // The content is UTF-16LE whatever the machine's byte order; a leading byte-order mark is
    // removed below, so text stored with or without one reads the same.
    QString text(raw.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(raw.constData(), text.size(), text.data());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

QString TextToHexZlib(const QString &text)
{
    QByteArray raw(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.utf16(), text.size(), raw.data());
    // compressBound gives the worst-case size for the buffer. compress2 then replaces `size` with
    // the length really used, and the buffer is cut to it before the hex is made.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray packed(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                  reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
        return {};
    packed.truncate(qsizetype(size));
    return QString::fromLatin1(packed.toHex().toUpper());
}
