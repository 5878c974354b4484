// The companion protocol's bytes: framing, header, compressed replies, the
// machine state record and result sets, against hand-built bytes.
#include "clientlink/companionwire.h"
#include "clientlink/wirerecords.h"
#include "storage/llvedata.h"
#include "storage/maindata.h"
#include "storage/sqlitedb.h"

#include <gtest/gtest.h>
#include <QtEndian>
#include <zlib.h>

#include <cstring>

using namespace CompanionWire;

namespace {

// The length is doubled because size() counts 16-bit units while the byte array needs bytes; the
// terminating NUL is not copied. Units keep the host's byte order.
QByteArray utf16(const QString &t) { return QByteArray(reinterpret_cast<const char *>(t.utf16()), t.size() * 2); }

// A header block built by hand: text, NUL, zeros.
QByteArray headerBlock(const QString &text)
{
    // The text must fit the block with at least two bytes to spare: resize() would cut a longer
    // text silently, and the zero fill is what supplies the ending NUL.
    QByteArray b = utf16(text);
    b.resize(kHeaderBytes, '\0');
    return b;
}

QByteArray countLine(qint64 n) { return utf16(QString::number(n) + "\r\n"); }

TEST(CompanionWire, HeaderIsUtf16KeyValueLinesInAZeroFilledBlock)
{
    Header h;
    h.set("mili", 23);
    h.set("UseName", "前台2");
    const QByteArray block = h.encode();
    EXPECT_EQ(block.size(), kHeaderBytes);
    EXPECT_EQ(block, headerBlock("mili=23\r\nUseName=前台2\r\n"));

    // The yufei line ends in a bare "\n" and the others in "\r\n", so the parser has to accept
    // both endings.
    const std::optional<Header> parsed = Header::parse(headerBlock("mili=11\r\nmi=A-01\r\nyufei=10=x\nNetMacadr=ab\r\n"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value("mili"), "11");
    EXPECT_EQ(parsed->value("mi"), "A-01");
    EXPECT_EQ(parsed->value("yufei"), "10=x");  // the first "=" splits
    EXPECT_EQ(parsed->value("NetMacAdr"), "ab"); // keys ignore case
    EXPECT_FALSE(parsed->has("caho"));

    // No NUL in the block: the text has no end and is not taken.
    QByteArray noEnd = utf16(QString(kHeaderBytes / 2, QChar('x')));
    EXPECT_FALSE(Header::parse(noEnd));
}

// A request's block is a slice of the stream's buffer and may start at an
// odd address (after a count line of odd length); it reads the same.
TEST(CompanionWire, AHeaderBlockAtAnOddAddressReadsTheSame)
{
    const QByteArray block = headerBlock("mili=23\r\nUseName=前台2\r\n");
    // One byte in front moves the block off its 16-bit alignment. fromRawData() copies nothing, so
    // odd points into shifted, which must outlive it.
    const QByteArray shifted = QByteArray(1, 'x') + block;
    const QByteArray odd = QByteArray::fromRawData(shifted.constData() + 1, block.size());
    // Checks the premise first: at an even address the rest of the test would pass without proving
    // anything.
    ASSERT_EQ(quintptr(odd.constData()) % 2, 1u);
    const std::optional<Header> parsed = Header::parse(odd);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->value("mili"), "23");
    EXPECT_EQ(parsed->value("UseName"), "前台2");
}

TEST(CompanionWire, RequestsAreCutByTheirCountWhateverTheSegments)
{
    Header h;
    h.set("mili", 2);
    const QByteArray first = encodeRequest(h, "payload!");
    h.set("mili", 13);
    const QByteArray second = encodeRequest(h);
    // The count covers the header block and the payload but not its own line. "payload!" goes out
    // as 8 raw bytes, not as UTF-16, hence kHeaderBytes + 8.
    EXPECT_EQ(first, countLine(kHeaderBytes + 8) + headerBlock("mili=2\r\n") + "payload!");
    const QByteArray stream = first + second;
    RequestReader r;
    std::vector<Message> got;
    // Seven is odd and small, so the cuts fall inside 16-bit units, inside the count line and
    // across the border between the two requests. The reader must keep the remainder between
    // feeds.
    for (qsizetype i = 0; i < stream.size(); i += 7) {
        r.feed(stream.mid(i, 7));
        while (std::optional<Message> m = r.take())
            got.push_back(*m);
    }
    // Has to be an ASSERT, since the lines below index got[0] and got[1].
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].header.value("mili"), "2");
    EXPECT_EQ(got[0].payload, "payload!");
    EXPECT_EQ(got[1].header.value("mili"), "13");
    EXPECT_TRUE(got[1].payload.isEmpty());
    EXPECT_FALSE(r.failed());
}

// The dividing rule is whether the reader still knows where the next request starts. A count it
// cannot use loses that place, so the reader fails and even the good request behind it is not
// handed out. A header without NUL under a usable count costs only that one request.
TEST(CompanionWire, BadRequestsAreRefusedOrDropped)
{
    struct Case {
        const char *name;
        QByteArray bytes;
        bool failed;     // the connection must close
        int requests;    // requests taken
        int dropped;
    };
    const QByteArray good = encodeRequest(Header());
    // Some less obvious rows: the endless count line has no line end, so the reader must give up
    // instead of waiting for one. A count larger than the data is no error, just a request still
    // arriving. The short header is 6 characters, 12 bytes, plus a 2-byte NUL, which makes 14; a
    // header shorter than the full block is accepted when its NUL is there.
    const Case cases[] = {
        {"garbage count", utf16("abc\r\n") + good, true, 0, 0},
        {"negative count", countLine(-5) + good, true, 0, 0},
        {"zero count", countLine(0) + good, true, 0, 0},
        {"count above the limit", countLine(kMaxMessageBytes + 1), true, 0, 0},
        {"endless count line", utf16(QString(200, QChar('1'))), true, 0, 0},
        {"count larger than what follows", countLine(kHeaderBytes + 100) + headerBlock("mili=13"), false, 0, 0},
        {"header without NUL, then a good one", countLine(kHeaderBytes) + utf16(QString(kHeaderBytes / 2, QChar('y'))) + good,
         false, 1, 1},
        {"short header with its NUL", countLine(14) + utf16(QString("mili=2")) + QByteArray(2, '\0') + good, false, 2, 0},
        {"empty lines before the count", utf16("\r\n\r\n") + good, false, 1, 0},
    };
    for (const Case &c : cases) {
        // A fresh reader for each case keeps failure state, dropped count and leftover bytes from
        // reaching the next one.
        RequestReader r;
        r.feed(c.bytes);
        int n = 0;
        while (r.take())
            ++n;
        // The counters are read after the loop has drained the reader, so that whatever take()
        // finds is included.
        EXPECT_EQ(r.failed(), c.failed) << c.name;
        EXPECT_EQ(n, c.requests) << c.name;
        EXPECT_EQ(r.dropped(), c.dropped) << c.name;
    }
}

TEST(CompanionWire, ReplyIsSizeLineHeaderAndCompressedPayload)
{
    Header h;
    h.set("mili", 13);
    const QByteArray plain = QByteArray("machine records ").repeated(50);
    const QByteArray reply = encodeReply(h, plain);
    // By hand: the size, the header, 4-byte length, one zlib stream at level 9.
    uLongf size = compressBound(uLong(plain.size()));
    // size goes in as the capacity, the worst case from compressBound(), and comes back as the
    // length really written. The buffer is therefore cut down only after compress2() has returned.
    QByteArray z(qsizetype(size), '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef *>(z.data()), &size, reinterpret_cast<const Bytef *>(plain.constData()),
                        uLong(plain.size()), 9),
              Z_OK);
    z.resize(qsizetype(size));
    QByteArray body = h.encode();
    // The length is little-endian and is that of the plain data, not the compressed: 16 characters
    // times 50 is 800, or 0x320, giving the bytes 20 03 00 00. Only the two low bytes are
    // computed, so plain must stay below 65536 bytes.
    body += char(plain.size() & 0xff);
    body += char(plain.size() >> 8);
    body += QByteArray(2, '\0');
    body += z;
    // The stated size counts header, length field and zlib stream, but not the SIZE line.
    EXPECT_EQ(reply, utf16("SIZE:" + QString::number(body.size()) + "\r\n") + body);
    EXPECT_EQ(quint8(z[0]), 0x78);

    // Without a payload only the header follows.
    EXPECT_EQ(encodeReply(h), utf16("SIZE:2058\r\n") + h.encode());

    ReplyReader r;
    // The first 100 bytes hold the whole SIZE line but only part of the header, so nothing may be
    // taken yet.
    r.feed(reply.left(100));
    EXPECT_FALSE(r.take());
    // One feed now completes the reply and brings a bare line and a reply with no payload. The
    // three must come out separately and in stream order; an item without a message carries a
    // line.
    r.feed(reply.mid(100) + line("YESOK") + encodeReply(h));
    std::optional<ReplyReader::Item> a = r.take();
    ASSERT_TRUE(a && a->message);
    EXPECT_EQ(a->message->payload, plain);
    std::optional<ReplyReader::Item> b = r.take();
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->message);
    EXPECT_EQ(b->line, "YESOK");
    std::optional<ReplyReader::Item> c = r.take();
    ASSERT_TRUE(c && c->message);
    EXPECT_TRUE(c->message->payload.isEmpty());

    // A payload that is not zlib is reported, not crashed on.
    QByteArray broken = h.encode() + QByteArray("\x10\0\0\0notzlib", 11);
    ReplyReader bad;
    bad.feed(utf16("SIZE:" + QString::number(broken.size()) + "\r\n") + broken);
    std::optional<ReplyReader::Item> d = bad.take();
    ASSERT_TRUE(d && d->message);
    // The message is still delivered and only flagged, because the SIZE line was enough to find
    // its end.
    EXPECT_TRUE(d->payloadBroken);
    EXPECT_FALSE(decompressPayload(QByteArray("\xff\xff\xff\x7f", 4) + z));  // states more than the limit
}

// The stated size is checked against what really inflates, and costs no
// memory before that: a payload of a few bytes may claim the limit.
TEST(CompanionWire, PayloadSizeMustMatchTheStream)
{
    const QByteArray plain = QByteArray("0123456789abcdef").repeated(4096);  // 64 KiB, several inflate chunks
    const QByteArray packed = compressPayload(plain);
    ASSERT_EQ(decompressPayload(packed), plain);
    // Drops the 4-byte length, so that the cases can put a different one before the same valid
    // stream.
    const QByteArray stream = packed.mid(4);
    auto stated = [](quint32 n) {
        QByteArray b(4, '\0');
        qToLittleEndian(n, b.data());
        return b;
    };
    // Both directions of mismatch count: one byte less would mean output beyond the stated size,
    // one byte more a stream that ends early. A stated size of zero with no stream behind it is
    // refused too.
    const struct {
        const char *what;
        QByteArray bytes;
    } refused[] = {
        {"states one byte more", stated(quint32(plain.size() + 1)) + stream},
        {"states one byte less", stated(quint32(plain.size() - 1)) + stream},
        {"states the limit, holds four bytes", stated(quint32(kMaxMessageBytes)) + QByteArray("\x78\x9c\x03\x00", 4)},
        {"stream cut in the middle", packed.left(packed.size() / 2)},
        {"size only", stated(0)},
        {"not zlib", stated(5) + QByteArray("hello")},
    };
    for (const auto &c : refused)
        EXPECT_FALSE(decompressPayload(c.bytes)) << c.what;
    // The result is an optional, so this tells an empty payload that was decoded from a refusal.
    // Even empty data needs its zlib stream, unlike the "size only" case above.
    EXPECT_EQ(decompressPayload(compressPayload(QByteArray())), QByteArray());
}

// The offsets are the wire contract: moving one field breaks any peer that reads by position. The
// fields run on to the last text at 1012, whose 68 bytes end exactly at 1080.
TEST(CompanionWire, MachineStateRecordOffsets)
{
    LlveData s;
    s.mi = "A-07";
    s.statime = QDateTime(QDate(2026, 12, 14), QTime(10, 20, 0));
    s.Ustimes = 75;
    s.senrutime = 45;
    s.baoUstime = 120;
    s.fupro = true;
    s.CAHO = "1001";
    s.catype = 1;
    s.yufei = 50.5;
    s.yaofeis = 5;
    s.xifei = 3.75;
    s.gamefei = 3;
    s.Startyufei = 50;
    s.fufei = 2.5;
    s.jifeitype = 2;
    s.qingyuName = "大厅";
    s.qingyuNameID = 3;
    s.cfeiName = "金卡";
    s.ShowsanNa = "计费";
    s.cName = "张三";
    s.zhentype = 1;
    s.ZHENHAO = "110101";
    s.IPadd = "127.0.0.7";
    s.useWajipass = "-";
    s.wanID = "Admin";
    s.usbaotimed = true;
    s.bazu = "备注";
    const QByteArray r = stateRecord(s, 5, "789C33");
    // Must stop the test on failure, because the readers below use raw offsets without a bounds
    // check.
    ASSERT_EQ(r.size(), 1080);

    // Reads up to the first zero unit or the end of the field; size is in bytes, so a 62-byte
    // field has 31 units, the last kept for the NUL.
    auto text = [&r](int offset, int size) {
        QString t;
        for (int i = 0; i + 1 < size; i += 2) {
            const quint16 u = qFromLittleEndian<quint16>(r.constData() + offset + i);
            if (!u)
                break;
            t += QChar(u);
        }
        return t;
    };
    auto i32 = [&r](int offset) { return qFromLittleEndian<qint32>(r.constData() + offset); };
    // Goes through an integer so that the byte order is handled explicitly, then copies the bits,
    // since a cast would convert the number instead.
    auto f64 = [&r](int offset) {
        const quint64 bits = qFromLittleEndian<quint64>(r.constData() + offset);
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    struct TextField { int offset, size; QString value; } texts[] = {
        {0, 44, "A-07"}, {70, 62, "1001"}, {188, 64, "大厅"}, {256, 34, "金卡"}, {290, 42, "计费"}, {332, 24, "张三"},
        {360, 62, "110101"}, {422, 62, "127.0.0.7"}, {484, 62, "-"}, {546, 62, "Admin"}, {610, 402, "789C33"},
        {1012, 68, "备注"},
    };
    for (const TextField &f : texts) {
        EXPECT_EQ(text(f.offset, f.size), f.value) << f.offset;
        // Every text field ends in a NUL inside its bytes.
        EXPECT_EQ(qFromLittleEndian<quint16>(r.constData() + f.offset + f.size - 2), 0) << f.offset;
    }
    struct IntField { int offset, value; } ints[] = {
        {44, 5}, {56, 75}, {60, 45}, {64, 120}, {132, 1}, {184, 2}, {252, 3}, {356, 1},
    };
    for (const IntField &f : ints)
        EXPECT_EQ(i32(f.offset), f.value) << f.offset;
    struct MoneyField { int offset; double value; } money[] = {
        {136, 50.5}, {144, 5}, {152, 3.75}, {160, 3}, {168, 50}, {176, 2.5},
    };
    // Exact comparison works because amounts such as 50.5 and 3.75 have exact binary forms.
    for (const MoneyField &f : money)
        EXPECT_EQ(f64(f.offset), f.value) << f.offset;
    EXPECT_DOUBLE_EQ(f64(48), ToDayCount(s.statime));
    // Each of the two flags takes one byte, and the zero byte after it puts the next text at an
    // even offset, 70 and 610.
    EXPECT_EQ(r[68], 1);
    EXPECT_EQ(r[69], 0);
    EXPECT_EQ(r[608], 1);
    EXPECT_EQ(r[609], 0);

    // The customer's away password never leaves the desk.
    s.useWajipass = "secret";
    EXPECT_EQ(parseStateRecord(stateRecord(s, 2, ""))->awayPassword, "******");
    // r was built before the password changed, so this parses the record checked above. The "-" in
    // it went out unmasked.
    const std::optional<MachineState> m = parseStateRecord(r);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->mi, "A-07");
    EXPECT_EQ(m->start, s.statime);
    EXPECT_EQ(m->charged, 3.75);
    EXPECT_FALSE(parseStateRecord(r.left(1079)));
}

TEST(CompanionWire, ResultSetsReadBackAsTables)
{
    SqliteDb db;
    QString error;
    ASSERT_TRUE(db.open(":memory:", &error)) << error.toStdString();
    ASSERT_TRUE(db.exec("create table t (caho char(30), yufei numeric(8,2), n integer)"));
    ASSERT_TRUE(db.exec("insert into t values ('1001', 12.5, 3), ('卡2', null, 4)"));
    SqlResult rs;
    ASSERT_TRUE(db.select("select * from t", {}, &rs));
    // Both calls append to the same stream, so the second result set starts right where the first
    // ends. The reader has to find that border from the data alone.
    QByteArray stream;
    DataSetToStream(rs, &stream, false);
    SqlResult none;
    // The condition matches no row, yet the column names must still be sent.
    ASSERT_TRUE(db.select("select caho from t where 0", {}, &none));
    DataSetToStream(none, &stream, false);
    qsizetype pos = 0;
    const std::optional<ResultTable> a = readResultSet(stream, pos);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->columns, (QStringList{"caho", "yufei", "n"}));
    ASSERT_EQ(a->rows.size(), 2);
    EXPECT_EQ(a->rows[0], (QStringList{"1001", "12.5", "3"}));
    // A database null reads back as "0" in the numeric column, so the receiver cannot tell it from
    // a real zero.
    EXPECT_EQ(a->rows[1], (QStringList{"卡2", "0", "4"}));
    const std::optional<ResultTable> b = readResultSet(stream, pos);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->columns, QStringList{"caho"});
    EXPECT_TRUE(b->rows.isEmpty());
    // Each read moves pos past its own set; after two reads nothing may be left over.
    EXPECT_EQ(pos, stream.size());
    qsizetype cut = 0;
    EXPECT_FALSE(readResultSet(stream.left(stream.size() / 2), cut));

    // No columns: no rows either, however many the count claims.
    auto noColumns = [](qint32 rows) {
        // Four zero bytes say no columns, and the next four hold the row count. Rows without
        // columns take up no bytes, so the stream's length cannot limit them: these 8 bytes could
        // otherwise ask for 50 million empty rows.
        QByteArray b(8, '\0');
        qToLittleEndian(rows, b.data() + 4);
        return b;
    };
    qsizetype at = 0;
    const std::optional<ResultTable> empty = readResultSet(noColumns(0), at);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->columns.isEmpty() && empty->rows.isEmpty());
    EXPECT_EQ(at, 8);
    // The successful read left the position at 8, so it goes back to the start. A refused read
    // must then leave it untouched.
    at = 0;
    EXPECT_FALSE(readResultSet(noColumns(50000000), at));
    EXPECT_EQ(at, 0);
}

TEST(CompanionWire, AreaRecordIsNameThenId)
{
    const QByteArray r = areaRecord(7, "包间");
    // 64 bytes of zero-padded name and a 4-byte id. Two characters fill 4 bytes, which leaves the
    // 60 zeros checked below.
    ASSERT_EQ(r.size(), 68);
    EXPECT_EQ(r.left(4), utf16("包间"));
    EXPECT_EQ(r.mid(4, 60), QByteArray(60, '\0'));
    EXPECT_EQ(qFromLittleEndian<qint32>(r.constData() + 64), 7);
}

} // namespace
