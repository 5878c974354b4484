#include "billing/records.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace RecordBytes {

void putText(QByteArray &rec, int offset, int size, const QString &text)
{
    const int maxChars = size / 2 - 1;
    const int n = std::min<int>(maxChars, text.size());
    char *p = rec.data() + offset;
    std::memset(p, 0, size_t(size));
    for (int i = 0; i < n; ++i)
        qToLittleEndian<quint16>(text[i].unicode(), p + 2 * i);
}

QString getText(const QByteArray &rec, int offset, int size)
{
    QString out;
    if (offset + size > rec.size())
        return out;
    for (int i = 0; i + 1 < size; i += 2) {
        const quint16 u = qFromLittleEndian<quint16>(rec.constData() + offset + i);
        if (u == 0)
            break;
        out.append(QChar(u));
    }
    return out;
}

void putInt32(QByteArray &rec, int offset, qint32 v) { qToLittleEndian<qint32>(v, rec.data() + offset); }

qint32 getInt32(const QByteArray &rec, int offset)
{
    return offset + 4 <= rec.size() ? qFromLittleEndian<qint32>(rec.constData() + offset) : 0;
}

void putDouble(QByteArray &rec, int offset, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, 8);
    qToLittleEndian<quint64>(bits, rec.data() + offset);
}

double getDouble(const QByteArray &rec, int offset)
{
    if (offset + 8 > rec.size())
        return 0;
    const quint64 bits = qFromLittleEndian<quint64>(rec.constData() + offset);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

} // namespace RecordBytes

using namespace RecordBytes;

namespace {
double dayFraction(const QTime &t) { return t.isValid() ? t.msecsSinceStartOfDay() / 86400000.0 : 0.0; }
QTime fromDayFraction(double f)
{
    f -= std::floor(f);  // only the time of day carries meaning
    return QTime::fromMSecsSinceStartOfDay(int(std::llround(f * 86400000.0)) % 86400000);
}
} // namespace

Tdinfeibaotime Tdinfeibaotime::none()
{
    Tdinfeibaotime t;
    t.yestongxiaoed = -100;
    return t;
}

QByteArray Tdinfeibaotime::toRecord() const
{
    QByteArray r(kRecordSize, '\0');
    putText(r, 0, 62, qingyuName);
    putInt32(r, 64, qingyuSetNameID);
    putDouble(r, 72, yufei);
    putInt32(r, 80, baoUstime);
    putInt32(r, 84, yestongxiaoed);
    r[88] = usbaotimed ? 1 : 0;
    putDouble(r, 96, dayFraction(t1));
    putDouble(r, 104, dayFraction(t2));
    putText(r, 112, 62, qingcName);
    r[174] = ziyaodinfei ? 1 : 0;
    putText(r, 176, 64, bazu);
    return r;
}

Tdinfeibaotime Tdinfeibaotime::fromRecord(const QByteArray &b)
{
    Tdinfeibaotime t;
    if (b.size() < kRecordSize)
        return t;
    t.qingyuName = getText(b, 0, 62);
    t.qingyuSetNameID = getInt32(b, 64);
    t.yufei = getDouble(b, 72);
    t.baoUstime = getInt32(b, 80);
    t.yestongxiaoed = getInt32(b, 84);
    t.usbaotimed = b[88] != 0;
    t.t1 = fromDayFraction(getDouble(b, 96));
    t.t2 = fromDayFraction(getDouble(b, 104));
    t.qingcName = getText(b, 112, 62);
    t.ziyaodinfei = b[174] != 0;
    t.bazu = getText(b, 176, 64);
    return t;
}

QByteArray Tfeiyangdenji::toRecord() const
{
    QByteArray r(kRecordSize, '\0');
    putText(r, 0, 40, cfeiName);
    putDouble(r, 40, feilu1);
    putDouble(r, 48, feilu2);
    putInt32(r, 56, jifen);
    putText(r, 60, 68, bazu);
    return r;
}

Tfeiyangdenji Tfeiyangdenji::fromRecord(const QByteArray &b)
{
    Tfeiyangdenji t;
    if (b.size() < kRecordSize)
        return t;
    t.cfeiName = getText(b, 0, 40);
    t.feilu1 = getDouble(b, 40);
    t.feilu2 = getDouble(b, 48);
    t.jifen = getInt32(b, 56);
    t.bazu = getText(b, 60, 68);
    return t;
}

QByteArray TfeiAddfei::toRecord() const
{
    QByteArray r(kRecordSize, '\0');
    putText(r, 0, 64, cfeiName);
    putDouble(r, 64, usfei);
    putDouble(r, 72, yaofei);
    putText(r, 80, 64, bazu);
    return r;
}

TfeiAddfei TfeiAddfei::fromRecord(const QByteArray &b)
{
    TfeiAddfei t;
    if (b.size() < kRecordSize)
        return t;
    t.cfeiName = getText(b, 0, 64);
    t.usfei = getDouble(b, 64);
    t.yaofei = getDouble(b, 72);
    t.bazu = getText(b, 80, 64);
    return t;
}
