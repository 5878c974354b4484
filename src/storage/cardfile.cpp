#include "storage/cardfile.h"

#include "common/ansi.h"

#include <QtEndian>
#include <cmath>
#include <cstring>

namespace {

const QDateTime kDayZero(QDate(1899, 12, 30), QTime(0, 0));

QString readShortString(const QByteArray &b, int offset, int capacity)
{
    const int len = qMin<int>(quint8(b.at(offset)), capacity);
    return Ansi::toUnicode(b.mid(offset + 1, len));
}

void writeShortString(QByteArray &b, int offset, int capacity, const QString &text)
{
    QByteArray bytes = Ansi::fromUnicode(text);
    if (bytes.size() > capacity)
        bytes.truncate(capacity);
    b[offset] = char(quint8(bytes.size()));
    std::memcpy(b.data() + offset + 1, bytes.constData(), size_t(bytes.size()));
}

double readDouble(const QByteArray &b, int offset)
{
    const quint64 bits = qFromLittleEndian<quint64>(b.constData() + offset);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return std::isfinite(d) ? d : 0.0;
}

void writeDouble(QByteArray &b, int offset, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof d);
    qToLittleEndian(bits, b.data() + offset);
}

} // namespace

QDateTime DayCountToDateTime(double days)
{
    // Beyond year 9999 or before 100 the value is garbage, not a date.
    if (!std::isfinite(days) || days < -657434.0 || days > 2958466.0)
        return {};
    const qint64 ms = qint64(std::llround(days * 86400000.0));
    return kDayZero.addMSecs(ms);
}

double DateTimeToDayCount(const QDateTime &dt)
{
    if (!dt.isValid())
        return 0;
    return double(kDayZero.msecsTo(dt)) / 86400000.0;
}

bool Tpingsanjica2008::parse(const QByteArray &b, Tpingsanjica2008 *out)
{
    if (b.size() < kSize || !out)
        return false;
    Tpingsanjica2008 r;
    r.caho = readShortString(b, 0, 30);
    r.mima = readShortString(b, 31, 30);
    r.prindate = DayCountToDateTime(readDouble(b, 62));
    r.rufei = readDouble(b, 70);
    r.catype = quint8(b.at(78));
    r.cajitype = quint8(b.at(79));
    r.dday = qFromLittleEndian<quint16>(b.constData() + 80);
    r.headerCount = qFromLittleEndian<quint32>(b.constData() + 80);
    r.denluyesdday = b.at(82) != 0;
    r.yesyaofei = b.at(83) != 0;
    r.yaofei = readDouble(b, 84);
    r.jintime = qFromLittleEndian<qint32>(b.constData() + 92);
    r.wanID = qFromLittleEndian<qint32>(b.constData() + 96);
    r.dentime = readShortString(b, 100, 80);
    r.bazu = readShortString(b, 181, 32);
    *out = r;
    return true;
}

QByteArray Tpingsanjica2008::toBytes() const
{
    QByteArray b(kSize, '\0');
    writeShortString(b, 0, 30, caho);
    writeShortString(b, 31, 30, mima);
    writeDouble(b, 62, DateTimeToDayCount(prindate));
    writeDouble(b, 70, rufei);
    b[78] = char(catype);
    b[79] = char(cajitype);
    if (isBatchHeader()) {
        qToLittleEndian<quint32>(headerCount, b.data() + 80);
    } else {
        qToLittleEndian<quint16>(dday, b.data() + 80);
        b[82] = char(denluyesdday ? 1 : 0);
        b[83] = char(yesyaofei ? 1 : 0);
    }
    writeDouble(b, 84, yaofei);
    qToLittleEndian<qint32>(jintime, b.data() + 92);
    qToLittleEndian<qint32>(wanID, b.data() + 96);
    writeShortString(b, 100, 80, dentime);
    writeShortString(b, 181, 32, bazu);
    return b;
}
