/*
 * Pins down two storage formats of billing: the weekly price grid kept as compressed hex text, and
 * the fixed-size binary records for levels, bonuses and packages. Grid lines go through
 * CompressHexTostr to hex and back through DesCompressHexTostr, and RateGrid::parse turns the
 * lines into prices and parameters. Record tests write with toRecord, look at bytes at fixed
 * offsets and read back with fromRecord. The tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "billing/rategrid.h"
#include "billing/records.h"

#include <cstring>

namespace {

QStringList gridLines(double price, const QString &start = "1", const QString &unit = "1", const QString &ignore = "0")
{
    QStringList l;
    for (int i = 0; i < kSlotsPerWeek; ++i)
        l << GridNumberText(price);
    l << start << unit << ignore;
    return l;
}

} // namespace

TEST(BillingGrid, DefaultHexDecodesToThreeYuanEveryHour)
{
    QStringList lines;
    ASSERT_TRUE(DesCompressHexTostr(QString::fromLatin1(kDefaultGridHex), &lines));
    // Asserted before the loop, which indexes the list up to 167: a short decode stops here
    // instead of reading out of range.
    ASSERT_EQ(lines.size(), kGridLines);
    for (int i = 0; i < kSlotsPerWeek; ++i)
        ASSERT_EQ(lines[i], "3") << i;
    EXPECT_EQ(lines.mid(168), (QStringList{"1", "1", "0"}));
    EXPECT_EQ(DefaultGridLines(), lines);
}

TEST(BillingGrid, EncodingTheDefaultLinesGivesTheDefaultHex)
{
    // The compressed text is compared exactly, so a change to the line layout or the compression
    // could fail here even while decoding still works.
    const QString hex = CompressHexTostr(gridLines(3));
    EXPECT_TRUE(hex.startsWith("789C"));
    EXPECT_EQ(hex, QString::fromLatin1(kDefaultGridHex));
}

TEST(BillingGrid, RoundTripKeepsEveryLine)
{
    QStringList lines = gridLines(2.5, "1.5", "0.5", "3");
    lines[0] = "0";
    lines[167] = "12.5";
    QStringList back;
    ASSERT_TRUE(DesCompressHexTostr(CompressHexTostr(lines), &back));
    EXPECT_EQ(back, lines);
}

TEST(BillingGrid, OddTrailingCharacterIsIgnoredAndLowerCaseAccepted)
{
    QStringList lines;
    ASSERT_TRUE(DesCompressHexTostr(QString::fromLatin1(kDefaultGridHex).toLower() + "F", &lines));
    EXPECT_EQ(lines.size(), kGridLines);
}

TEST(BillingGrid, BrokenTextIsRejected)
{
    QStringList lines;
    const QString hex = QString::fromLatin1(kDefaultGridHex);
    // The inputs fail in different ways: no text, a dash, letters outside hex, a stream cut to its
    // first ten bytes, and a stream start without a proper body.
    for (const QString &bad : {QString(), QString("-"), QString("ZZ"), hex.left(20), QString("789C0000")}) {
        EXPECT_FALSE(DesCompressHexTostr(bad, &lines)) << bad.toStdString();
        EXPECT_TRUE(lines.isEmpty());
    }
}

TEST(BillingGrid, ATextThatInflatesFarBeyondAGridIsRefused)
{
    // 4 million characters of one line: a few kilobytes stored, 8 MB inflated.
    const QString bomb = CompressHexTostr({QString(4 * 1024 * 1024, QLatin1Char('0'))});
    // The stored text stays under 65,536 characters, so a limit on its length alone would let it
    // through; the bound has to act on the inflated size.
    ASSERT_LT(bomb.size(), 64 * 1024);
    QStringList lines;
    EXPECT_FALSE(DesCompressHexTostr(bomb, &lines));
    EXPECT_TRUE(lines.isEmpty());
    // The largest grid a person could type still decodes.
    QStringList big;
    // 171 lines of 200 characters are 34,200 characters, which the inflation limit must still
    // admit.
    for (int i = 0; i < kGridLines; ++i)
        big << QString(200, QLatin1Char('9'));
    ASSERT_TRUE(DesCompressHexTostr(CompressHexTostr(big), &lines));
    EXPECT_EQ(lines, big);
}

TEST(BillingGrid, ParseReadsPricesFromTopAndParametersFromEnd)
{
    QStringList lines = gridLines(3, "2", "0.5", "5");
    lines[10] = "4.5";
    lines << "extra";  // a longer grid: parameters still by position from the end
    // With 172 lines, index 168 holds "2" and the last three hold 0.5, 5 and 7. Reading the
    // parameters at a fixed offset from the top would give starfei 2 instead of 0.5.
    lines[lines.size() - 4] = "2";
    lines[lines.size() - 3] = "0.5";
    lines[lines.size() - 2] = "5";
    lines[lines.size() - 1] = "7";
    const RateGrid g = RateGrid::parse(lines);
    EXPECT_DOUBLE_EQ(g.price[10], 4.5);
    EXPECT_DOUBLE_EQ(g.starfei, 0.5);
    EXPECT_DOUBLE_EQ(g.smfei, 5);
    EXPECT_DOUBLE_EQ(g.hutime, 7);
}

TEST(BillingGrid, MissingAndUnreadableLinesAreMarked)
{
    QStringList lines = gridLines(3);
    // An unreadable price spoils its own slot and the completeness of the grid, while slot 6 stays
    // usable. The error text quotes the bad line, which is why slotError takes the lines as well.
    lines[5] = "abc";
    RateGrid g = RateGrid::parse(lines);
    EXPECT_FALSE(g.slotValid(5));
    EXPECT_TRUE(g.slotValid(6));
    EXPECT_FALSE(g.complete());
    EXPECT_TRUE(g.slotError(5, lines).contains("abc"));

    const QStringList shortGrid = lines.mid(0, 100);
    g = RateGrid::parse(shortGrid);
    EXPECT_FALSE(g.slotValid(150));
    EXPECT_TRUE(g.slotError(150, shortGrid).contains("out of bounds"));
}

TEST(BillingGrid, SlotOfAMoment)
{
    struct Case { QDateTime t; int slot; };
    // The slot is the days since Monday times 24 plus the hour, minutes dropped: Tuesday 00:00 is
    // 1 × 24 + 0 = 24, Sunday 23:59 is 6 × 24 + 23 = 167.
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 14), QTime(0, 0)), 0},     // Monday 00:00
        {QDateTime(QDate(2026, 12, 14), QTime(0, 59)), 0},
        {QDateTime(QDate(2026, 12, 15), QTime(0, 0)), 24},    // Tuesday 00:00
        {QDateTime(QDate(2026, 12, 14), QTime(10, 50)), 10},
        {QDateTime(QDate(2026, 12, 20), QTime(23, 59)), 167}, // Sunday 23:59
    };
    for (const Case &c : cases)
        EXPECT_EQ(HourOfWeekSlot(c.t), c.slot) << c.t.toString().toStdString();
}

// --- fixed records ---

TEST(BillingRecords, LevelRecordLayout)
{
    Tfeiyangdenji t;
    t.cfeiName = "高级会员";
    t.feilu1 = 90;
    t.feilu2 = 85.5;
    t.jifen = 1000;
    t.bazu = "-";
    const QByteArray r = t.toRecord();
    ASSERT_EQ(r.size(), 128);
    // char may be signed, so bytes from 0x80 up are cast to quint8 before comparing.
    EXPECT_EQ(quint8(r[0]), 0xD8);  // 高 = U+9AD8, little-endian
    EXPECT_EQ(quint8(r[1]), 0x9A);
    EXPECT_EQ(r[8], 0);  // NUL after 4 characters
    double d;
    std::memcpy(&d, r.constData() + 40, 8);
    EXPECT_EQ(d, 90);
    std::memcpy(&d, r.constData() + 48, 8);
    EXPECT_EQ(d, 85.5);
    EXPECT_EQ(quint8(r[56]), 0xE8);  // 1000 = 0x3E8
    EXPECT_EQ(quint8(r[57]), 0x03);
    EXPECT_EQ(r[60], '-');
    EXPECT_EQ(r[61], 0);
    const Tfeiyangdenji back = Tfeiyangdenji::fromRecord(r);
    EXPECT_EQ(back.cfeiName, t.cfeiName);
    EXPECT_EQ(back.jifen, 1000);
    EXPECT_EQ(back.feilu2, 85.5);
}

TEST(BillingRecords, BonusRecordLayout)
{
    TfeiAddfei t;
    t.cfeiName = "临时卡";
    t.usfei = 5;
    t.yaofei = 1.5;
    t.bazu = "临时卡";
    const QByteArray r = t.toRecord();
    ASSERT_EQ(r.size(), 144);
    double d;
    std::memcpy(&d, r.constData() + 64, 8);
    EXPECT_EQ(d, 5);
    std::memcpy(&d, r.constData() + 72, 8);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(TfeiAddfei::fromRecord(r).bazu, "临时卡");
}

TEST(BillingRecords, PackageRecordLayout)
{
    Tdinfeibaotime t;
    t.qingyuName = "默认区域";
    t.qingyuSetNameID = 1;
    t.yufei = 8;
    t.baoUstime = 600;
    t.yestongxiaoed = 4;
    t.usbaotimed = true;
    t.t1 = QTime(23, 0);
    t.t2 = QTime(8, 0);
    t.qingcName = "通霄";
    t.bazu = "-";
    const QByteArray r = t.toRecord();
    ASSERT_EQ(r.size(), 240);
    EXPECT_EQ(quint8(r[64]), 1);
    double d;
    std::memcpy(&d, r.constData() + 72, 8);
    EXPECT_EQ(d, 8);
    // 600 is 0x0258, stored low byte first: 0x58, then 0x02.
    EXPECT_EQ(quint8(r[80]), 600 & 0xFF);
    EXPECT_EQ(quint8(r[81]), 600 >> 8);
    EXPECT_EQ(quint8(r[84]), 4);
    EXPECT_EQ(quint8(r[88]), 1);
    std::memcpy(&d, r.constData() + 96, 8);
    EXPECT_DOUBLE_EQ(d, 23.0 / 24.0);
    std::memcpy(&d, r.constData() + 104, 8);
    EXPECT_DOUBLE_EQ(d, 8.0 / 24.0);
    EXPECT_EQ(quint8(r[112]), 0x1A);  // 通 = U+901A
    EXPECT_EQ(quint8(r[113]), 0x90);
    EXPECT_EQ(r[176], '-');
    const Tdinfeibaotime back = Tdinfeibaotime::fromRecord(r);
    // Times are stored as fractions of a day. 8/24 has no exact binary form, so reading it back
    // must round to the time, not cut it to a moment before 08:00.
    EXPECT_EQ(back.t1, QTime(23, 0));
    EXPECT_EQ(back.t2, QTime(8, 0));
    EXPECT_EQ(back.qingcName, "通霄");
    EXPECT_EQ(back.baoUstime, 600);
}

TEST(BillingRecords, LongTextsAreCutAndStayTerminated)
{
    Tdinfeibaotime t;
    t.qingyuName = QString(40, QChar('A'));  // field of 62 bytes: 30 characters + NUL
    const QByteArray r = t.toRecord();
    // Thirty characters fill bytes 0 to 59, so byte 58 starts the last one kept and bytes 60 and
    // 61 are the terminator; the other ten letters are dropped.
    EXPECT_EQ(r[58], 'A');
    EXPECT_EQ(r[60], 0);
    EXPECT_EQ(r[61], 0);
    EXPECT_EQ(Tdinfeibaotime::fromRecord(r).qingyuName.size(), 30);
    // Nothing spills into the next field.
    EXPECT_EQ(r[62], 0);
    EXPECT_EQ(r[63], 0);
}
