/*
 * Converts package, card level and bonus rows to fixed-size binary records and back. Each toRecord
 * and fromRecord passes one layout to writeRecord or readRecord, which runs it with a RecordWriter
 * or a RecordReader, and these call the RecordBytes functions at the given byte offsets. A
 * layout's offsets and kRecordSize have to agree, because the put functions do no bounds check.
 */
#include "billing/records.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace RecordBytes {

void putText(QByteArray &rec, int offset, int size, const QString &text)
{
    // One 16-bit unit is kept back for the terminator: a 62-byte field gives 62 / 2 - 1 = 30
    // units, and longer text is cut.
    const int maxChars = size / 2 - 1;
    const int n = std::min<int>(maxChars, text.size());
    char *p = rec.data() + offset;
    // Clearing the whole field first supplies the terminator and removes leftovers of a longer
    // earlier text.
    std::memset(p, 0, size_t(size));
    for (int i = 0; i < n; ++i)
        qToLittleEndian<quint16>(text[i].unicode(), p + 2 * i);
}

QString getText(const QByteArray &rec, int offset, int size)
{
    QString out;
    if (offset + size > rec.size())
        return out;
    // Stops at the first zero unit or at the field's end, so a field without a terminator still
    // reads within its size.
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
    // Copying the bits into an integer lets the byte order be converted without changing the
    // value.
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
// An invalid time is written as 0.0 and so reads back as midnight.
double dayFraction(const QTime &t) { return t.isValid() ? t.msecsSinceStartOfDay() / 86400000.0 : 0.0; }
QTime fromDayFraction(double f)
{
    f -= std::floor(f);  // only the time of day carries meaning
    // Rounding can reach 86400000, one past the last millisecond of a day; the remainder turns
    // that into 0, midnight. For example, 1.25 loses its whole day, and 0.25 gives 21600000 ms,
    // 06:00.
    return QTime::fromMSecsSinceStartOfDay(int(std::llround(f * 86400000.0)) % 86400000);
}

// Each record's layout below names every field once; the writer and the
// reader walk the same layout, so the two directions cannot drift apart.
struct RecordWriter {
    QByteArray &r;
    void text(int offset, int size, const QString &v) { putText(r, offset, size, v); }
    void int32(int offset, int v) { putInt32(r, offset, v); }
    void real(int offset, double v) { putDouble(r, offset, v); }
    void flag(int offset, bool v) { r[offset] = v ? 1 : 0; }
    // A time of day travels as the fraction of a day in a double.
    void timeOfDay(int offset, const QTime &v) { putDouble(r, offset, dayFraction(v)); }
};

struct RecordReader {
    const QByteArray &r;
    void text(int offset, int size, QString &v) { v = getText(r, offset, size); }
    void int32(int offset, int &v) { v = getInt32(r, offset); }
    void real(int offset, double &v) { v = getDouble(r, offset); }
    // Indexes without a length check of its own, relying on readRecord having compared the size
    // first.
    void flag(int offset, bool &v) { v = r[offset] != 0; }
    void timeOfDay(int offset, QTime &v) { v = fromDayFraction(getDouble(r, offset)); }
};

template <typename T, typename Layout>
QByteArray writeRecord(const T &t, Layout layout)
{
    // The zero fill also covers the gaps between fields, such as bytes 68 to 71 of a package, so
    // equal rows give equal bytes.
    QByteArray r(T::kRecordSize, '\0');
    RecordWriter w{r};
    layout(w, t);
    return r;
}

// A record shorter than its size reads as a default row.
template <typename T, typename Layout>
T readRecord(const QByteArray &b, Layout layout)
{
    T t;
    if (b.size() < T::kRecordSize)
        return t;
    RecordReader rd{b};
    layout(rd, t);
    return t;
}

// The parameters are generic because writing passes a const row and reading a mutable one.
const auto packageLayout = [](auto &io, auto &p) {
    io.text(0, 62, p.qingyuName);
    io.int32(64, p.qingyuSetNameID);
    io.real(72, p.yufei);
    io.int32(80, p.baoUstime);
    io.int32(84, p.yestongxiaoed);
    io.flag(88, p.usbaotimed);
    io.timeOfDay(96, p.t1);
    io.timeOfDay(104, p.t2);
    io.text(112, 62, p.qingcName);
    io.flag(174, p.ziyaodinfei);
    io.text(176, 64, p.bazu);
};

// The fields must not overlap: the last text starts at 60, right after the integer at 56, and 60 +
// 68 ends exactly at 128.
const auto levelLayout = [](auto &io, auto &l) {
    io.text(0, 40, l.cfeiName);
    io.real(40, l.feilu1);
    io.real(48, l.feilu2);
    io.int32(56, l.jifen);
    io.text(60, 68, l.bazu);
};

const auto bonusLayout = [](auto &io, auto &b) {
    io.text(0, 64, b.cfeiName);
    io.real(64, b.usfei);
    io.real(72, b.yaofei);
    io.text(80, 64, b.bazu);
};
} // namespace

Tdinfeibaotime Tdinfeibaotime::none()
{
    Tdinfeibaotime t;
    t.yestongxiaoed = -100;
    return t;
}

QByteArray Tdinfeibaotime::toRecord() const { return writeRecord(*this, packageLayout); }

Tdinfeibaotime Tdinfeibaotime::fromRecord(const QByteArray &b) { return readRecord<Tdinfeibaotime>(b, packageLayout); }

QByteArray Tfeiyangdenji::toRecord() const { return writeRecord(*this, levelLayout); }

Tfeiyangdenji Tfeiyangdenji::fromRecord(const QByteArray &b) { return readRecord<Tfeiyangdenji>(b, levelLayout); }

QByteArray TfeiAddfei::toRecord() const { return writeRecord(*this, bonusLayout); }

TfeiAddfei TfeiAddfei::fromRecord(const QByteArray &b) { return readRecord<TfeiAddfei>(b, bonusLayout); }
