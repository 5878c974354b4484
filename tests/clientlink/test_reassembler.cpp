/*
 * Feeds byte streams to a record reassembler and checks which 611-byte client records come out.
 * Streams are built from encoded records, cut, mixed with garbage or flooded, and a collector
 * decodes the name of each delivered record. The marker texts in a record let the reassembler find
 * its place again after bad bytes. After each feed through the collector the buffered amount must
 * stay within the reassembler's own limit.
 */
#include "clientlink/recordreassembler.h"
#include "clientlink/wirerecords.h"

#include <gtest/gtest.h>
#include <random>

namespace {

// The markers have to match those of a default AgentMarkers, or the reassembler would not
// recognise the record.
QByteArray hello(const QString &name, int param = 0)
{
    ClientRecord r;
    r.name = name;
    r.code = ClientCode::Hello;
    r.param = param;
    r.markerA = QStringLiteral("LTKA");
    r.markerB = QStringLiteral("LTKB");
    return r.encode();
}

struct Collector {
    RecordReassembler re = MakeClientRecordReassembler(AgentMarkers{});
    QStringList names;
    void feed(const QByteArray &bytes)
    {
        re.feed(bytes.constData(), bytes.size(), [this](const char *rec) {
            names << ClientRecord::decode(rec).name;
        });
        EXPECT_LE(re.buffered(), re.maxBuffered());
    }
};

} // namespace

TEST(Reassembler, WholeRecordsWhateverTheSegmenting)
{
    const QByteArray stream = hello("A-01") + hello("A-02") + hello("A-03");
    // 610, 611 and 612 lie around the record length: one byte short, exact, and one byte into the
    // next record.
    for (int chunk : {1, 7, 300, 610, 611, 612, 1000, 5000}) {
        Collector c;
        for (int at = 0; at < stream.size(); at += chunk)
            c.feed(stream.mid(at, chunk));
        EXPECT_EQ(c.names, (QStringList{"A-01", "A-02", "A-03"})) << "chunk " << chunk;
        EXPECT_EQ(c.re.buffered(), 0);
    }
}

TEST(Reassembler, PartialRecordWaits)
{
    Collector c;
    const QByteArray rec = hello("A-01");
    c.feed(rec.left(610));
    EXPECT_TRUE(c.names.isEmpty());
    c.feed(rec.right(1));
    EXPECT_EQ(c.names, QStringList{"A-01"});
}

TEST(Reassembler, RecoversAfterGarbageAndShortRecords)
{
    Collector c;
    // The fixed seed gives the same garbage on every run.
    std::mt19937 rng(7);
    QByteArray garbage(1234, '\0');
    for (char &ch : garbage)
        ch = char(rng());
    // Counting bytes alone would join the 300 bytes of A-02 with the first 311 of A-03 and deliver
    // a false record. The reassembler has to drop the cut one and still find A-03.
    c.feed(garbage + hello("A-01") + hello("A-02").left(300) + hello("A-03") + hello("A-04"));
    EXPECT_TRUE(c.names.contains("A-01"));
    EXPECT_TRUE(c.names.contains("A-03"));
    EXPECT_TRUE(c.names.contains("A-04"));
    EXPECT_FALSE(c.names.contains("A-02")) << "the cut record must not be delivered";
}

TEST(Reassembler, MarkerBAloneKeepsAlignment)
{
    ClientRecord r;
    r.name = QStringLiteral("B-01");
    r.markerA = QStringLiteral("old!");
    r.markerB = QStringLiteral("LTKB");
    Collector c;
    // The 17 extra bytes shift both records, so they are found by marker B only.
    c.feed(QByteArray(17, 'x') + r.encode() + r.encode());
    EXPECT_EQ(c.names, (QStringList{"B-01", "B-01"}));
}

TEST(Reassembler, MemoryStaysBoundedUnderFlood)
{
    Collector c;
    QByteArray junk(1 << 20, 'L');  // looks like marker text everywhere but never matches
    c.feed(junk);
    EXPECT_TRUE(c.names.isEmpty());
    EXPECT_LE(c.re.buffered(), c.re.maxBuffered());
    c.feed(hello("A-09"));
    // The first record after the flood may be lost while the position is found again; only the
    // second is required.
    c.feed(hello("A-10"));
    EXPECT_TRUE(c.names.contains("A-10"));
}

TEST(Reassembler, HandlerMayResetDuringDelivery)
{
    RecordReassembler re = MakeClientRecordReassembler(AgentMarkers{});
    int delivered = 0;
    const QByteArray two = hello("A-01") + hello("A-02");
    re.feed(two.constData(), two.size(), [&](const char *) {
        ++delivered;
        // Both records arrive in one feed, so the reset happens while bytes are still being
        // processed. Whether the second is delivered is left open.
        re.reset();
    });
    EXPECT_GE(delivered, 1);
    EXPECT_LE(re.buffered(), re.maxBuffered());
}
