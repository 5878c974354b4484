#pragma once
#include <QByteArray>
#include <QString>
#include <QTime>

// The cached rows of packages, card levels and top-up bonuses, and their
// fixed binary records. The phone-app service sends the records byte for
// byte: little-endian numbers, packed, UTF-16LE texts NUL-terminated inside
// their field (unused bytes are zero).

// One time package (a row of dinfeibaotime). Record size 240 bytes.
struct Tdinfeibaotime {
    QString qingyuName;          // area
    int qingyuSetNameID = 0;
    double yufei = 0;            // package price
    int baoUstime = 0;           // package minutes
    int yestongxiaoed = 0;       // kind: 0 包时开通, 1 早市, 2 中市, 3 晚市, 4 通霄; -100 = none
    bool usbaotimed = false;     // true in loaded rows
    QTime t1 = QTime(0, 0);      // window start (time of day)
    QTime t2 = QTime(0, 0);      // window end; t1 > t2 runs over midnight
    QString qingcName;           // package name
    bool ziyaodinfei = false;
    QString bazu;

    // Both ends 00:00:00 means the package has no window.
    bool hasWindow() const { return !(t1 == QTime(0, 0) && t2 == QTime(0, 0)); }
    // A blank record with kind -100: no automatic overnight switch.
    static Tdinfeibaotime none();

    static constexpr int kRecordSize = 240;
    QByteArray toRecord() const;
    static Tdinfeibaotime fromRecord(const QByteArray &bytes);
};

// One card level (a row of feiyangdenji). Record size 128 bytes.
struct Tfeiyangdenji {
    QString cfeiName;
    double feilu1 = 100;   // rate discount, percent (stored, not applied)
    double feilu2 = 100;   // goods discount, percent
    int jifen = 0;         // initial points of a new card
    QString bazu = QStringLiteral("-");

    static constexpr int kRecordSize = 128;
    QByteArray toRecord() const;
    static Tfeiyangdenji fromRecord(const QByteArray &bytes);
};

// One top-up bonus step (a row of feiyangAddfeiYaofei). Record size 144 bytes.
struct TfeiAddfei {
    QString cfeiName;
    double usfei = 0;      // threshold: top-up amount
    double yaofei = 0;     // bonus for a top-up of at least usfei
    QString bazu = QStringLiteral("-");

    static constexpr int kRecordSize = 144;
    QByteArray toRecord() const;
    static TfeiAddfei fromRecord(const QByteArray &bytes);
};

// Low-level field writers shared by the records (exposed for tests).
namespace RecordBytes {
// Writes text as UTF-16LE into [offset, offset + size), at most size/2 - 1
// characters, always NUL-terminated; the rest of the field stays zero.
void putText(QByteArray &rec, int offset, int size, const QString &text);
QString getText(const QByteArray &rec, int offset, int size);
void putInt32(QByteArray &rec, int offset, qint32 v);
qint32 getInt32(const QByteArray &rec, int offset);
void putDouble(QByteArray &rec, int offset, double v);
double getDouble(const QByteArray &rec, int offset);
} // namespace RecordBytes
