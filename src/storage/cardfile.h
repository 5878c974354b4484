#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

// One 214-byte line of a card file (folder "fayedd"), little-endian.
// Single-byte texts are GBK with a length byte in front. A line whose
// `dentime` contains "222:" is a batch header, every other line a card.
struct Tpingsanjica2008 {
    static constexpr int kSize = 214;

    QString caho;             // string[30]: card number / first number of the batch
    QString mima;             // string[30]: printed password / last number of the batch
    QDateTime prindate;       // 8-byte day-count date-time
    double rufei = 0;         // money on the card / amount of the batch
    quint8 catype = 0;
    quint8 cajitype = 0;
    quint16 dday = 0;         // card: dday; header: low half of the card count
    bool denluyesdday = false;
    bool yesyaofei = false;   // add the bonus to the money
    double yaofei = 0;        // bonus / face value of one card
    qint32 jintime = 0;
    qint32 wanID = 0;         // series code
    QString dentime;          // string[80]: "1" needs activation; header "222:<serial>"
    QString bazu;             // string[32]
    quint32 headerCount = 0;  // header: the card count read as 32 bits at offset 80

    bool isBatchHeader() const { return dentime.contains(QLatin1String("222:")); }

    // Decodes exactly kSize bytes; false when `bytes` is shorter.
    static bool parse(const QByteArray &bytes, Tpingsanjica2008 *out);
    // Encodes to kSize bytes; texts longer than their field are cut.
    // For a batch header, headerCount is written as 32 bits at offset 80.
    QByteArray toBytes() const;
};

// Day-count date-times as stored in card files: days since 1899-12-30,
// the fraction is the time of day.
QDateTime DayCountToDateTime(double days);
double DateTimeToDayCount(const QDateTime &dt);
