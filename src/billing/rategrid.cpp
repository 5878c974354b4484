/*
 * Turns a weekly price grid from its stored hex text into numbers and back, and prices a span of
 * time on it. Decoding runs from hex digits through zlib and UTF-16LE to a list of lines, which
 * RateGrid::parse converts into doubles. The parsed grid keeps no text, so the error functions
 * must be given the same line list that was parsed. An unreadable number stays NaN instead of
 * failing the parse, and surfaces later through the validity checks or the badSlot of a walk.
 */
#include "billing/rategrid.h"

#include <zlib.h>

#include <QByteArray>

namespace {

// Splits each code unit by shifting, low byte first, so the result does not depend on the byte
// order of the machine.
QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        const ushort u = c.unicode();
        bytes.append(char(u & 0xFF));
        bytes.append(char(u >> 8));
    }
    return bytes;
}

// A grid is 171 short lines, a few kilobytes of text; a stored text that
// inflates beyond this is not a grid, and is refused before it can take
// the memory it claims.
constexpr qsizetype kMaxGridTextBytes = 1024 * 1024;

// Succeeds only when zlib reaches the end marker of the stream. On failure `out` may already hold
// partial text; the caller inflates into a local array and drops it.
bool inflateAll(const QByteArray &in, QByteArray *out)
{
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        return false;
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    zs.avail_in = uInt(in.size());
    char buf[4096];
    int rc = Z_OK;
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END)
            break;
        out->append(buf, int(sizeof buf - zs.avail_out));
        if (out->size() > kMaxGridTextBytes) {
            // Any code but Z_STREAM_END makes the result false, and leaving by break still lets
            // inflateEnd free the zlib state.
            rc = Z_BUF_ERROR;
            break;
        }
        // A full output buffer can mean that more output is pending, so the loop goes round again
        // even when the input is used up.
        if (rc == Z_OK && zs.avail_in == 0 && zs.avail_out != 0)
            break;  // truncated stream: no more input and no end marker
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END;
}

int hexValue(QChar c)
{
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9')
        return u - '0';
    if (u >= 'A' && u <= 'F')
        return u - 'A' + 10;
    if (u >= 'a' && u <= 'f')
        return u - 'a' + 10;
    return -1;
}

} // namespace

QString CompressHexTostr(const QStringList &lines)
{
    QString text;
    for (const QString &line : lines)
        text += line + QStringLiteral("\r\n");
    const QByteArray raw = utf16le(text);
    // This is the worst-case size; compress2 replaces it with the real length, to which the array
    // is then cut.
    uLongf size = compressBound(uLong(raw.size()));
    QByteArray packed(int(size), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &size,
                  reinterpret_cast<const Bytef *>(raw.constData()), uLong(raw.size()),
                  Z_DEFAULT_COMPRESSION) != Z_OK)
        return QString();
    packed.resize(int(size));
    return QString::fromLatin1(packed.toHex().toUpper());
}

bool DesCompressHexTostr(const QString &hex, QStringList *lines)
{
    lines->clear();
    QByteArray packed;
    packed.reserve(hex.size() / 2);
    for (int i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hexValue(hex[i]);
        const int lo = hexValue(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        packed.append(char(hi * 16 + lo));
    }
    QByteArray raw;
    if (packed.isEmpty() || !inflateAll(packed, &raw))
        return false;
    QString text;
    text.reserve(raw.size() / 2);
    // The uchar casts keep a byte of 0x80 or more from being sign-extended into the other half.
    // Bytes 2E 00 give U+002E, the decimal point.
    for (int i = 0; i + 1 < raw.size(); i += 2)
        text.append(QChar(ushort(uchar(raw[i]) | (uchar(raw[i + 1]) << 8))));
    // Each line ends in CR LF; the text after the last CR LF is a line only when not empty.
    *lines = text.split(QStringLiteral("\r\n"));
    // "3\r\n1\r\n" splits into "3", "1" and an empty text, which is dropped here.
    if (!lines->isEmpty() && lines->last().isEmpty())
        lines->removeLast();
    return true;
}

const QStringList &DefaultGridLines()
{
    // Decoded on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const QStringList lines = [] {
        QStringList l;
        DesCompressHexTostr(QString::fromLatin1(kDefaultGridHex), &l);
        return l;
    }();
    return lines;
}

bool ParseGridNumber(const QString &text, double *value)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return false;
    *value = v;
    return true;
}

QString GridNumberText(double value)
{
    return QString::number(value, 'g', 15);
}

RateGrid RateGrid::parse(const QStringList &lines)
{
    RateGrid g;
    g.lineCount = int(lines.size());
    // Without this fill a missing hour would keep the array's initial 0 and be charged as free.
    g.price.fill(NAN);
    // Hour prices by index from the top; a grid shorter than 171 lines
    // lacks the high slots (they were never there to read).
    const int available = std::min<int>(kSlotsPerWeek, g.lineCount);
    for (int i = 0; i < available; ++i) {
        double v;
        if (ParseGridNumber(lines[i], &v))
            g.price[i] = v;
    }
    // The three parameters by position from the end.
    if (g.lineCount >= 3) {
        // With 171 lines these are indexes 168, 169 and 170, right after the hour prices.
        double v;
        if (ParseGridNumber(lines[g.lineCount - 3], &v))
            g.starfei = v;
        if (ParseGridNumber(lines[g.lineCount - 2], &v))
            g.smfei = v;
        if (ParseGridNumber(lines[g.lineCount - 1], &v))
            g.hutime = v;
    }
    return g;
}

bool RateGrid::complete() const
{
    if (!paramsValid())
        return false;
    for (double p : price)
        if (std::isnan(p))
            return false;
    return true;
}

QString RateGrid::slotError(int slot, const QStringList &lines) const
{
    // Separates a line that is absent from one that is present but unreadable: with 100 lines,
    // slot 120 gives the index message.
    if (slot >= lineCount)
        return QStringLiteral("List index out of bounds (%1)").arg(slot);
    return QStringLiteral("'%1' is not a valid floating point value").arg(lines.value(slot));
}

QString RateGrid::paramsError(const QStringList &lines) const
{
    if (lineCount < 3)
        return QStringLiteral("List index out of bounds (%1)").arg(lineCount - 3);
    // Goes from starfei to hutime and reports the first unreadable one; an empty result means all
    // three can be used.
    for (int back = 3; back >= 1; --back) {
        double v;
        if (!ParseGridNumber(lines[lineCount - back], &v))
            return QStringLiteral("'%1' is not a valid floating point value").arg(lines[lineCount - back]);
    }
    return QString();
}

SlotWalk HourlyChargeBetween(const RateGrid &g, const QDateTime &from, const QDateTime &to)
{
    const qint64 secs = from.secsTo(to);
    // Whole minutes, rounded down, and 0 when `to` is not after `from`. Monday 10:30 to 12:15 is
    // 105 minutes; at 3 yuan an hour the walk adds 1.5, 3 and 0.75, giving 5.25.
    const int used = secs > 0 ? int(secs / 60) : 0;
    return WalkSlots(g, HourOfWeekSlot(from), from.time().minute(), HourOfWeekSlot(to), to.time().minute(), used);
}
