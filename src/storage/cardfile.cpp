/*
 * Converts card records to and from fixed 214-byte lines. Both directions work on a local buffer
 * of that size with the same literal offsets, so moving a field means changing parse() and
 * toBytes() together. Numbers go through little-endian helpers that accept unaligned offsets, and
 * dates additionally through the day-count functions.
 */
#include "storage/cardfile.h"

#include "common/ansi.h"

#include <QtEndian>
#include <array>
#include <cmath>
#include <cstring>

namespace {

const QDateTime kDayZero(QDate(1899, 12, 30), QTime(0, 0));

using Line = std::array<char, Tpingsanjica2008::kSize>;

QString readShortString(const Line &b, int offset, int capacity)
{
    // The length byte comes from the file, so it is capped to keep the read inside its field.
    const int len = qMin<int>(quint8(b[size_t(offset)]), capacity);
    return Ansi::toUnicode(QByteArray(b.data() + offset + 1, len));
}

void writeShortString(Line &b, int offset, int capacity, const QString &text)
{
    QByteArray bytes = Ansi::fromUnicode(text);
    // The capacity counts encoded bytes: 30 bytes hold 15 two-byte Chinese characters.
    if (bytes.size() > capacity)
        bytes.truncate(capacity);
    b[size_t(offset)] = char(quint8(bytes.size()));
    std::memcpy(b.data() + offset + 1, bytes.constData(), size_t(bytes.size()));
}

template <typename T>
T readInt(const Line &b, int offset)
{
    return qFromLittleEndian<T>(b.data() + offset);
}

template <typename T>
void writeInt(Line &b, int offset, T value)
{
    qToLittleEndian<T>(value, b.data() + offset);
}

double readDouble(const Line &b, int offset)
{
    const quint64 bits = readInt<quint64>(b, offset);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    // Infinity and NaN become 0, so amounts read from a line are finite.
    return std::isfinite(d) ? d : 0.0;
}

void writeDouble(Line &b, int offset, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof d);
    writeInt<quint64>(b, offset, bits);
}

} // namespace

QDateTime DayCountToDateTime(double days)
{
    // Beyond year 9999 or before 100 the value is garbage, not a date.
    if (!std::isfinite(days) || days < -657434.0 || days > 2958466.0)
        return {};
    // Rounded to whole milliseconds: 1.5 days gives 129600000 ms, which is 1899-12-31 12:00.
    const qint64 ms = qint64(std::llround(days * 86400000.0));
    return kDayZero.addMSecs(ms);
}

double DateTimeToDayCount(const QDateTime &dt)
{
    // An invalid date is stored as 0 and reads back as 1899-12-30 00:00, not as invalid.
    if (!dt.isValid())
        return 0;
    return double(kDayZero.msecsTo(dt)) / 86400000.0;
}

bool Tpingsanjica2008::parse(const QByteArray &bytes, Tpingsanjica2008 *out)
{
    // On failure *out stays untouched; bytes past the first 214 are ignored.
    if (bytes.size() < kSize || !out)
        return false;
    Line b;
    std::memcpy(b.data(), bytes.constData(), b.size());
    Tpingsanjica2008 r;
    r.caho = readShortString(b, 0, 30);
    r.mima = readShortString(b, 31, 30);
    r.prindate = DayCountToDateTime(readDouble(b, 62));
    r.rufei = readDouble(b, 70);
    r.catype = quint8(b[78]);
    r.cajitype = quint8(b[79]);
    r.dday = readInt<quint16>(b, 80);
    // Overlaps dday and both flags: a count of 70000 (0x00011170) also gives dday 4464 and
    // denluyesdday true.
    r.headerCount = readInt<quint32>(b, 80);
    r.denluyesdday = b[82] != 0;
    r.yesyaofei = b[83] != 0;
    r.yaofei = readDouble(b, 84);
    r.jintime = readInt<qint32>(b, 92);
    r.wanID = readInt<qint32>(b, 96);
    r.dentime = readShortString(b, 100, 80);
    r.bazu = readShortString(b, 181, 32);
    *out = r;
    return true;
}

QByteArray Tpingsanjica2008::toBytes() const
{
    // Zeroed so that the unused tail of each text field is written as zeros.
    Line b{};
    writeShortString(b, 0, 30, caho);
    writeShortString(b, 31, 30, mima);
    writeDouble(b, 62, DateTimeToDayCount(prindate));
    writeDouble(b, 70, rufei);
    b[78] = char(catype);
    b[79] = char(cajitype);
    // Offsets 80 to 83 hold either the count or dday with the flags, so dentime must be set before
    // encoding.
    if (isBatchHeader()) {
        writeInt<quint32>(b, 80, headerCount);
    } else {
        writeInt<quint16>(b, 80, dday);
        b[82] = char(denluyesdday ? 1 : 0);
        b[83] = char(yesyaofei ? 1 : 0);
    }
    writeDouble(b, 84, yaofei);
    writeInt<qint32>(b, 92, jintime);
    writeInt<qint32>(b, 96, wanID);
    writeShortString(b, 100, 80, dentime);
    writeShortString(b, 181, 32, bazu);
    return QByteArray(b.data(), kSize);
}
