/*
 * Checks the byte layout of the fixed-size records between client and server: 611 bytes one way,
 * 1414 the other, with a 354-byte settings block inside the larger one. The offset tests encode a
 * filled record and read single fields at literal positions instead of calling decode(), so a
 * mistake made alike in encode() and decode() still shows. Other tests cover round trips, the
 * cutting of long texts, the marker rule that accepts or refuses a client record, and the
 * conversion between date-times and day counts.
 */
#include "clientlink/wirerecords.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <cstring>

namespace {

// The offset counts bytes but the length counts UTF-16 units, so 17 units cover 34 bytes.
QString utf16At(const QByteArray &b, int offset, int units)
{
    return ReadUtf16Field(b.constData() + offset, units);
}

// qFromLittleEndian reads from unaligned addresses and gives the same value on any host, which
// matters for fields at odd offsets such as 5 and 25 in the settings block.
quint16 u16At(const QByteArray &b, int off) { return qFromLittleEndian<quint16>(b.constData() + off); }
qint32 i32At(const QByteArray &b, int off) { return qFromLittleEndian<qint32>(b.constData() + off); }
double f64At(const QByteArray &b, int off)
{
    // The eight bytes are put in host order as an integer first; memcpy then turns the bits into a
    // double without an aliasing cast.
    const quint64 bits = qFromLittleEndian<quint64>(b.constData() + off);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The flag keeps its default here. OtherAgreedMarkers expects such a record to be accepted, so
// that default has to stay one the rule lets through.
ClientRecord sampleClient()
{
    ClientRecord r;
    r.name = QStringLiteral("A-01");
    r.code = ClientCode::Login;
    r.param = -7;
    r.text = QStringLiteral("1001;pw;0;");
    r.mac = QStringLiteral("00-11-22-33-44-55");
    r.markerA = QStringLiteral("LTKA");
    r.markerB = QStringLiteral("LTKB");
    return r;
}

} // namespace

TEST(ClientRecordLayout, FieldsSitAtTheirOffsets)
{
    const QByteArray b = sampleClient().encode();
    // Fatal on purpose: the reads below use fixed offsets and would run past a shorter buffer. The
    // sizes add up as 34 + 2 + 4 + 456 + 46 + 1 + 34 + 34 = 611.
    ASSERT_EQ(b.size(), 611);
    EXPECT_EQ(utf16At(b, 0, 17), "A-01");
    EXPECT_EQ(b.at(8), 0) << "name is NUL-terminated";
    EXPECT_EQ(u16At(b, 34), 49);
    EXPECT_EQ(i32At(b, 36), -7);
    EXPECT_EQ(utf16At(b, 40, 228), "1001;pw;0;");
    EXPECT_EQ(utf16At(b, 496, 23), "00-11-22-33-44-55");
    EXPECT_EQ(b.at(542), 0);
    // The single byte at 542 pushes both markers to odd offsets.
    EXPECT_EQ(utf16At(b, 543, 17), "LTKA");
    EXPECT_EQ(utf16At(b, 577, 17), "LTKB");
    // Bytes 610 is the last unit of marker B: zero-filled behind the text.
    EXPECT_EQ(b.at(610), 0);
}

TEST(ClientRecordLayout, RoundTripsAndReadsFullLengthNames)
{
    ClientRecord r = sampleClient();
    r.name = QStringLiteral("ABCDEFGHIJKLMNOPQ");  // 17 units, no terminator
    r.text = QString(228, QChar(u'机'));
    const QByteArray b = r.encode();
    // Unit 16 starts at byte 32. A text that fills its array has no terminator, so a reader must
    // stop at the array length as well as at NUL.
    EXPECT_EQ(u16At(b, 32), u'Q') << "last unit of the name array holds Q, not NUL";
    // This overload gets only a pointer and cannot check a length; the caller must supply all 611
    // bytes.
    const ClientRecord back = ClientRecord::decode(b.constData());
    EXPECT_EQ(back.name, r.name);
    EXPECT_EQ(back.text, r.text);
    EXPECT_EQ(back.code, r.code);
    EXPECT_EQ(back.param, r.param);
    EXPECT_EQ(back.mac, r.mac);
    // The overload that takes a byte array knows the size and returns no record when one byte is
    // missing.
    EXPECT_FALSE(ClientRecord::decode(b.left(610)).has_value());
}

TEST(ClientRecordLayout, TooLongTextsAreCutToTheArray)
{
    ClientRecord r = sampleClient();
    // 21 letters for 17 units: the four left over would land on the code at byte 34 if they were
    // not cut.
    r.name = QStringLiteral("ABCDEFGHIJKLMNOPQRSTU");
    const QByteArray b = r.encode();
    EXPECT_EQ(ClientRecord::decode(b.constData()).name, "ABCDEFGHIJKLMNOPQ");
    EXPECT_EQ(u16At(b, 34), 49) << "the code is not overwritten";
}

TEST(AcceptanceRule, MarkersAndFlag)
{
    const AgentMarkers agreed;  // LTKA / LTKB
    struct Case {
        const char *a;
        const char *b;
        quint8 flag;
        bool accepted;
    } cases[] = {
        {"LTKA", "LTKB", 0, true},
        {"LTKA", "xxxx", 0, true},
        {"xxxx", "LTKB", 0, true},   // B alone is enough
        {"xxxx", "yyyy", 0, false},
        {"", "", 0, false},
        {"LTKA", "LTKB", 1, false},  // reserved flag set
        {"ltka", "ltkb", 0, false},  // exact comparison
        {"LTKAX", "", 0, false},
    };
    for (const Case &c : cases) {
        ClientRecord r = sampleClient();
        r.markerA = QString::fromLatin1(c.a);
        r.markerB = QString::fromLatin1(c.b);
        r.flag = c.flag;
        const QByteArray bytes = r.encode();
        // The rule is applied to the decoded record, so the row with flag 1 also depends on
        // encode() and decode() carrying the flag.
        const ClientRecord back = ClientRecord::decode(bytes.constData());
        EXPECT_EQ(IsAcceptedRecord(back, agreed), c.accepted) << c.a << "/" << c.b << " flag " << int(c.flag);
        // The check on raw bytes has to give the same answer as the one on decoded fields for each
        // row.
        EXPECT_EQ(RawMarkersMatch(bytes.constData(), agreed), MarkersMatch(back, agreed));
    }
}

TEST(AcceptanceRule, OtherAgreedMarkers)
{
    AgentMarkers agreed;
    agreed.a = QStringLiteral("QQQQ");
    agreed.b = QStringLiteral("RRRR");
    ClientRecord r = sampleClient();
    // The sample carries LTKA and LTKB, which mean nothing once other markers are agreed.
    EXPECT_FALSE(IsAcceptedRecord(r, agreed));
    r.markerB = QStringLiteral("RRRR");
    EXPECT_TRUE(IsAcceptedRecord(r, agreed));
    EXPECT_EQ(agreed.serverMarker(), "QQQQRRRR");
}

TEST(ServerRecordLayout, SessionRecordOffsets)
{
    ServerRecord r;
    r.code = ServerCode::SessionData;
    r.caho = QStringLiteral("1001");
    r.useWajipass = QStringLiteral("away");
    r.catype = 1;
    r.jifeitype = 2;
    // Noon on 14 December 2026 as a day count. The amounts used here are exact in binary, so plain
    // equality works.
    r.statime = 46370.5;
    r.Ustimes = 30;
    r.xifei = 1.5;
    r.gamefei = 3;
    r.yufei = 50;
    r.word276 = 940;
    r.machineName = QStringLiteral("A-01");
    r.serverMarker = QStringLiteral("LTKALTKB");
    r.text = QStringLiteral("1.5");
    const QByteArray b = r.encode();
    ASSERT_EQ(b.size(), 1414);
    EXPECT_EQ(u16At(b, 0), 132);
    EXPECT_EQ(b.at(2), 0);
    // Never set above, so this pins the default of the byte.
    EXPECT_EQ(b.at(3), 1);
    EXPECT_EQ(i32At(b, 4), 0);
    EXPECT_EQ(utf16At(b, 8, 53), "1001");
    EXPECT_EQ(utf16At(b, 114, 51), "away");
    EXPECT_EQ(i32At(b, 216), 1);
    EXPECT_EQ(i32At(b, 220), 0);
    EXPECT_EQ(i32At(b, 224), 2);
    EXPECT_EQ(f64At(b, 232), 46370.5);
    EXPECT_EQ(i32At(b, 248), 30);
    EXPECT_EQ(f64At(b, 252), 1.5);
    EXPECT_EQ(f64At(b, 260), 3.0);
    EXPECT_EQ(f64At(b, 268), 50.0);
    EXPECT_EQ(i32At(b, 276), 940);
    EXPECT_EQ(utf16At(b, 280, 33), "A-01");
    EXPECT_EQ(utf16At(b, 346, 33), "LTKALTKB");
    // The payload starts at 412 and holds 501 units: 412 + 1002 = 1414.
    EXPECT_EQ(utf16At(b, 412, 501), "1.5");
    EXPECT_EQ(b.at(1413), 0);

    const ServerRecord back = ServerRecord::decode(b.constData());
    EXPECT_EQ(back.caho, r.caho);
    EXPECT_EQ(back.statime, r.statime);
    EXPECT_EQ(back.yufei, r.yufei);
    EXPECT_EQ(back.text, r.text);
    // The same payload bytes hold either text or settings; with the SessionData code they are read
    // as text.
    EXPECT_FALSE(back.settings.has_value());
}

TEST(ServerRecordLayout, SettingsBlockAtPayload)
{
    ClientSettingsBlock s;
    s.strtimems = 7;
    s.souscrtime = 15;
    s.Exitcom = true;
    s.ClentadioCheck = true;
    s.machineCount = 123;
    s.NoClientCheck = true;
    s.unlockAll = true;
    s.itbaoyao = 0x80 | 0x20;
    s.clientUseName = QStringLiteral("Boss");
    s.clientPassWord = QStringLiteral("A1B2C3");
    s.clientJpg = QStringLiteral("bg.jpg");
    const QByteArray block = s.encode();
    ASSERT_EQ(block.size(), 354);
    EXPECT_EQ(i32At(block, 0), 0);
    EXPECT_EQ(block.at(4), 1) << "strtimeex defaults to true";
    EXPECT_EQ(i32At(block, 5), 7);
    EXPECT_EQ(i32At(block, 9), 15);
    EXPECT_EQ(block.at(13), 1);
    EXPECT_EQ(block.at(14), 0);
    EXPECT_EQ(block.at(15), 1) << "baoclent defaults to true";
    EXPECT_EQ(block.at(18), 1);
    EXPECT_EQ(i32At(block, 25), 123);
    EXPECT_EQ(block.at(30), 1);
    EXPECT_EQ(block.at(31), 1);
    EXPECT_EQ(block.at(33), 1) << "exrunCheck defaults to 1";
    // The cast is needed because char may be signed, which would turn 0xA0 into -96.
    EXPECT_EQ(quint8(block.at(86)), 0xA0);
    EXPECT_EQ(utf16At(block, 88, 31), "Boss");
    EXPECT_EQ(utf16At(block, 150, 51), "A1B2C3");
    EXPECT_EQ(utf16At(block, 252, 51), "bg.jpg");

    ServerRecord r;
    r.code = ServerCode::Settings;
    r.settings = s;
    const QByteArray b = r.encode();
    // The block sits unchanged where the text of other records starts.
    EXPECT_EQ(b.mid(412, 354), block);
    const ServerRecord back = ServerRecord::decode(b.constData());
    ASSERT_TRUE(back.settings.has_value());
    EXPECT_EQ(*back.settings, s);
}

TEST(DayCount, KnownMoments)
{
    // Day 0 is 30 December 1899, and the fraction is the share of the day gone by: 12:00 is .5 and
    // 18:00 is .75.
    EXPECT_EQ(ToDayCount(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    EXPECT_EQ(ToDayCount(QDateTime(QDate(2026, 12, 14), QTime(12, 0))), 46370.5);
    EXPECT_EQ(ToDayCount(QDateTime(QDate(2026, 12, 14), QTime(18, 0))), 46370.75);
    const QDateTime t(QDate(2026, 12, 14), QTime(10, 20, 33));
    // 10:20:33 has no exact binary fraction, so the way back must round to recover the same
    // second.
    EXPECT_EQ(FromDayCount(ToDayCount(t)), t);
    EXPECT_FALSE(FromDayCount(std::nan("")).isValid());
}
