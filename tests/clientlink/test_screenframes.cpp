// The remote screen: records, frame decoding in every split, damaged and
// lying streams, and the viewer's connection against a PC on loopback.
#include "clientlink/screenclient.h"
#include "clientlink/screenframes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>


namespace {

// QCoreApplication keeps references to argc and argv, so both are globals that last as long as the
// application object. The definitions run top to bottom, which has them ready when g_app is
// constructed.
int g_argc = 1;
char g_arg0[] = "test_screenframes";
char *g_argv[] = {g_arg0, nullptr};
// Constructed during static initialisation, so the sockets and timers of the viewer tests find an
// application object before the first test body runs.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// Runs the event loop in slices of up to 20 ms until the condition holds or the time is used up.
// The fake PC and the viewer share this thread, so their sockets advance only while a test is in
// here. The condition is called many times and must not change anything.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more after the loop, so a condition that came true in the last slice still counts
    // even though the time has run out.
    return done();
}

// A test picture: every pixel distinct enough to notice a misplaced tile.
std::vector<quint32> pattern(int w, int h, int seed = 0)
{
    // The cast comes before the multiplication, so the element count is worked out in size_t and
    // not in int.
    std::vector<quint32> p(size_t(w) * h);
    // Pixels are 0xAARRGGBB with full alpha. With seed 0, x = 10 and y = 4 give red 70, green 20
    // and blue 14, which is 0xff46140e. The seed shifts red and blue only, which is enough to tell
    // two pictures apart.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * w + x] = 0xff000000u | quint32((x * 7 + seed) & 0xff) << 16 | quint32((y * 5) & 0xff) << 8
                                   | quint32((x + y + seed) & 0xff);
    return p;
}

// Cuts the half-open rectangle from (l, t) to (r, b) out of the picture. The pointer starts at the
// first pixel of the rectangle and srcWidth stays the step from row to row: with a width of 64,
// the tile at (32, 24) starts at index 24 * 64 + 32 = 1568.
ScreenTile tile(const std::vector<quint32> &src, int srcWidth, int l, int t, int r, int b, int bits)
{
    return {l, t, r, b, EncodeBmp(src.data() + size_t(t) * srcWidth + l, r - l, b - t, srcWidth, bits)};
}

QByteArray sizeHeader(int w, int h) { return TCapCmd{TCapCmd::ScreenSize, 0, quint16(w), quint16(h)}.encode(); }
// The size is signed and goes out unchecked, so a test can announce a negative or an oversized
// frame without building one.
QByteArray frameHeader(qint32 size) { return TCapCmd{TCapCmd::Frame, size, 0, 0}.encode(); }
// Announces the payload's true length, even when the payload itself is nonsense. An empty payload
// becomes a bare header with size 0.
QByteArray frameRecord(const QByteArray &payload) { return frameHeader(qint32(payload.size())) + payload; }

// What a 16-bit (5-5-5) pixel becomes after the round trip.
quint32 through555(quint32 v)
{
    // Keeps the top five bits of a channel and repeats their highest bits in the gap, so the ends
    // of the range survive: 255 becomes 31 and then 248 | 7 = 255. A value in between loses
    // detail: 70 becomes 8 and then 64 | 2 = 66.
    auto q = [](quint32 c) {
        const quint32 five = c >> 3;
        return (five << 3) | (five >> 2);
    };
    return 0xff000000u | q((v >> 16) & 0xff) << 16 | q((v >> 8) & 0xff) << 8 | q(v & 0xff);
}

// Collects what a decoder reports. The callbacks hold this object's address, so it has to stay in
// place for as long as the decoder is being fed.
struct Events {
    QList<QPair<int, int>> sizes;
    std::vector<FrameOutcome> frames;
    void attach(ScreenStreamDecoder &d)
    {
        d.onScreenSize = [this](int w, int h) { sizes << qMakePair(w, h); };
        d.onFrame = [this](const FrameOutcome &o) { frames.push_back(o); };
    }
};

// Each half is 32 pixels wide, which makes rows of 96 bytes at 24 bits and 64 bytes at 16 bits.
// Both are multiples of four, so these tiles have no row padding; BitmapFormats covers that case.
constexpr int W = 64, H = 48;

// Left half 24 bits, right half 16 bits.
QByteArray twoTileFrame(const std::vector<quint32> &src)
{
    return EncodeScreenFrame({tile(src, W, 0, 0, 32, H, 24), tile(src, W, 32, 0, W, H, 16)}, 6);
}

// An ASSERT in here leaves only this helper, not the test that called it. The size is compared
// first, so the loop reads pixels only from a picture of the expected dimensions.
void expectTwoTilePicture(const ScreenPicture &pic, const std::vector<quint32> &src)
{
    ASSERT_EQ(pic.width(), W);
    ASSERT_EQ(pic.height(), H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // 24 bits carry every channel in full, so the left half must match exactly. The right
            // half is compared with what five bits per channel can hold.
            const quint32 want = x < 32 ? src[size_t(y) * W + x] : through555(src[size_t(y) * W + x]);
            ASSERT_EQ(pic.pixel(x, y), want) << x << "," << y;
        }
}

} // namespace

TEST(ScreenRecords, LayoutOfBothRecords)
{
    const QByteArray ctl = TCtlCmd{TCtlCmd::KeyDown, 0x0D, 0x1234}.encode();
    // Five bytes: the command 0x10, then X as 0d 00 and Y as 34 12, both with the low byte first.
    EXPECT_EQ(ctl, QByteArray::fromHex("100d003412"));
    const TCtlCmd c = TCtlCmd::decode(ctl.constData());
    EXPECT_EQ(c.Cmd, 16);
    EXPECT_EQ(c.X, 0x0D);
    EXPECT_EQ(c.Y, 0x1234);

    const QByteArray cap = TCapCmd{TCapCmd::Frame, 0x01020304, 1920, 1080}.encode();
    // Nine bytes: the command 02, the size with its low byte first, then 1920 = 0x0780 as 80 07
    // and 1080 = 0x0438 as 38 04.
    EXPECT_EQ(cap, QByteArray::fromHex("0204030201800738" "04"));
    const TCapCmd d = TCapCmd::decode(cap.constData());
    EXPECT_EQ(d.Size, 0x01020304);
    EXPECT_EQ(d.Width, 1920);
    EXPECT_EQ(d.Height, 1080);
}

TEST(ScreenDecoder, AFrameInPiecesOfAnySize)
{
    const std::vector<quint32> src = pattern(W, H);
    const QByteArray stream = sizeHeader(W, H) + frameRecord(twoTileFrame(src));
    // A chunk of 1 splits every field of every record. 8, 9 and 10 end the first piece just
    // before, at and just after the end of the nine-byte header, and the last value hands over the
    // whole stream in one call.
    for (const int chunk : {1, 2, 3, 8, 9, 10, 17, 4096, int(stream.size())}) {
        ScreenStreamDecoder d;
        Events ev;
        ev.attach(d);
        for (qsizetype at = 0; at < stream.size(); at += chunk)
            ASSERT_TRUE(d.feed(stream.constData() + at, std::min<qsizetype>(chunk, stream.size() - at))) << chunk;
        EXPECT_EQ(ev.sizes, (QList<QPair<int, int>>{{W, H}})) << chunk;
        ASSERT_EQ(ev.frames.size(), 1u) << chunk;
        EXPECT_EQ(ev.frames[0].tiles, 2);
        EXPECT_FALSE(ev.frames[0].damaged) << ev.frames[0].error.toStdString();
        // The stream ends on a record boundary, so a decoder that counted its bytes correctly is
        // waiting for a header again.
        EXPECT_TRUE(d.expectingHeader());
        expectTwoTilePicture(d.picture(), src);
    }
}

TEST(ScreenDecoder, SeveralHeadersAndFramesInOneRead)
{
    const std::vector<quint32> a = pattern(W, H, 1), b = pattern(W, H, 2);
    const QByteArray second = frameRecord(twoTileFrame(b));
    // Size, the same size again (no change), a frame, and the first bytes
    // of the next frame, all in one piece.
    const QByteArray piece = sizeHeader(W, H) + sizeHeader(W, H) + frameRecord(twoTileFrame(a)) + second.left(20);
    ScreenStreamDecoder d;
    Events ev;
    ev.attach(d);
    ASSERT_TRUE(d.feed(piece.constData(), piece.size()));
    EXPECT_EQ(ev.sizes.size(), 1) << "an unchanged size is not reported again";
    ASSERT_EQ(ev.frames.size(), 1u);
    expectTwoTilePicture(d.picture(), a);
    EXPECT_FALSE(d.expectingHeader());
    // The header does not count as received payload: of the 20 bytes handed over, nine are the
    // header and 11 belong to the frame.
    EXPECT_EQ(d.receivedSize(), 20 - TCapCmd::kSize);
    // Continues at byte 20. The frame completes only if the decoder kept the 11 payload bytes from
    // the previous call.
    ASSERT_TRUE(d.feed(second.constData() + 20, second.size() - 20));
    ASSERT_EQ(ev.frames.size(), 2u);
    expectTwoTilePicture(d.picture(), b);
}

TEST(ScreenDecoder, DamagedTilesEndOnlyTheirFrame)
{
    const std::vector<quint32> src = pattern(W, H);
    // Both edges are moved by the same distance, so the rectangle still fits its 16 by 16 bitmap
    // and only its position is wrong.
    ScreenTile outside = tile(src, W, 0, 0, 16, 16, 24);
    outside.left = 56;  // 56 + 16 > 64
    outside.right = 72;
    ScreenTile wrongSize = tile(src, W, 0, 0, 16, 16, 24);
    // The rectangle is now 17 pixels wide while the bitmap inside it is still 16.
    wrongSize.right = 17;
    ScreenTile negative = tile(src, W, 0, 0, 16, 16, 24);
    negative.left = -1;
    ScreenTile notBmp = tile(src, W, 0, 0, 16, 16, 24);
    notBmp.bmp[0] = 'X';
    ScreenTile lyingFileSize = tile(src, W, 0, 0, 16, 16, 24);
    // Offset 2 holds the file size in a bitmap's header. The claim is close to 2 GB for a tile of
    // less than 1 KB.
    qToLittleEndian<quint32>(0x7fffffff, lyingFileSize.bmp.data() + 2);
    ScreenTile rle = tile(src, W, 0, 0, 16, 16, 24);
    // Offset 30 holds the compression method, and 1 stands for run-length encoding.
    qToLittleEndian<quint32>(1, rle.bmp.data() + 30);
    ScreenTile depth = tile(src, W, 0, 0, 16, 16, 24);
    // Offset 28 holds the bits per pixel. Bitmaps have no depth of 7.
    qToLittleEndian<quint16>(7, depth.bmp.data() + 28);
    ScreenTile shortPixels = tile(src, W, 0, 0, 16, 16, 24);
    // Offset 10 says where the pixels start. Pointing it at the end of the file leaves no bytes
    // for them.
    qToLittleEndian<quint32>(quint32(shortPixels.bmp.size()), shortPixels.bmp.data() + 10);

    for (const ScreenTile &bad : {outside, wrongSize, negative, notBmp, lyingFileSize, rle, depth, shortPixels}) {
        ScreenStreamDecoder d;
        Events ev;
        ev.attach(d);
        // The bad tile sits between two good ones, so the tile count tells whether drawing stopped
        // at the damage (1), skipped over it (2) or missed it (3).
        const QByteArray damaged = EncodeScreenFrame({tile(src, W, 0, 0, 32, 24, 24), bad, tile(src, W, 32, 24, 64, 48, 24)}, 1);
        const QByteArray stream = sizeHeader(W, H) + frameRecord(damaged) + frameRecord(twoTileFrame(src));
        // feed() still returns true: the record header gave the frame's length, so damage inside
        // the payload does not lose the start of the next record.
        ASSERT_TRUE(d.feed(stream.constData(), stream.size()));
        ASSERT_EQ(ev.frames.size(), 2u);
        EXPECT_TRUE(ev.frames[0].damaged);
        EXPECT_EQ(ev.frames[0].tiles, 1) << "the tile before the damaged one stays, the one after is not drawn";
        EXPECT_FALSE(ev.frames[1].damaged) << "the next frame is read as usual";
        // The second frame covers the whole picture, so nothing the damaged frame left behind may
        // still show.
        expectTwoTilePicture(d.picture(), src);
    }
}

TEST(ScreenDecoder, ABitmapCutShortAtTheEndOfItsFrame)
{
    const std::vector<quint32> src = pattern(W, H);
    ScreenTile cutShort = tile(src, W, 0, 0, 16, 16, 24);
    cutShort.bmp.chop(10);  // its header claims more than the stream holds
    ScreenPicture pic;
    ASSERT_TRUE(pic.resize(W, H));
    // The cut tile goes last, so no later tile follows whose bytes could stand in for the ten
    // missing ones.
    const QByteArray frame = EncodeScreenFrame({tile(src, W, 32, 0, 64, 16, 24), cutShort}, 6);
    // Called without a decoder, so the test sees the drawing step on its own, on a picture it has
    // sized itself.
    const FrameOutcome o = DrawScreenFrame(frame.constData(), frame.size(), pic);
    EXPECT_EQ(o.tiles, 1);
    EXPECT_TRUE(o.damaged);
    EXPECT_EQ(pic.pixel(40, 5), src[5 * W + 40]);
    // A freshly sized picture is opaque black, so this value means the pixel was never written.
    EXPECT_EQ(pic.pixel(5, 5), 0xff000000u) << "the cut tile is not drawn";
}

TEST(ScreenDecoder, DamagedOrEmptyStreams)
{
    const std::vector<quint32> src = pattern(W, H);
    QByteArray flipped = twoTileFrame(src);
    // The first 20 bytes stay intact, so the damage begins inside the data and not at its very
    // start. XOR with a value other than zero changes each byte it touches.
    for (qsizetype i = 20; i < flipped.size(); i += 7)
        flipped[i] = char(flipped[i] ^ 0x5A);
    QByteArray truncated = twoTileFrame(src);
    truncated.chop(truncated.size() / 2);
    const QByteArray garbage(300, 'g');
    QByteArray trailing = twoTileFrame(src) + QByteArray("junk after the stream");
    // The empty array becomes a frame record of size 0. It is still reported as a frame, and as a
    // damaged one.
    for (const QByteArray &frame : {flipped, truncated, garbage, QByteArray()}) {
        ScreenStreamDecoder d;
        Events ev;
        ev.attach(d);
        const QByteArray stream = sizeHeader(W, H) + frameRecord(frame) + frameRecord(twoTileFrame(src));
        ASSERT_TRUE(d.feed(stream.constData(), stream.size()));
        ASSERT_EQ(ev.frames.size(), 2u);
        EXPECT_TRUE(ev.frames[0].damaged);
        EXPECT_FALSE(ev.frames[1].damaged);
    }
    ScreenStreamDecoder d;
    Events ev;
    ev.attach(d);
    const QByteArray stream = sizeHeader(W, H) + frameRecord(trailing);
    ASSERT_TRUE(d.feed(stream.constData(), stream.size()));
    ASSERT_EQ(ev.frames.size(), 1u);
    EXPECT_EQ(ev.frames[0].tiles, 2) << "bytes behind the end of the stream are ignored";
}

TEST(ScreenDecoder, LyingSizesEndTheStream)
{
    struct Case {
        QByteArray header;
        const char *what;
    };
    // The last case is about the area: 8192 by 8192 is 67,108,864 pixels, while 7680 by 4320 is
    // 33,177,600.
    for (const Case &c : {Case{frameHeader(ScreenLimits::kMaxFrameBytes + 1), "frame beyond the limit"},
                          Case{frameHeader(-1), "negative frame"},
                          Case{sizeHeader(65535, 65535), "screen beyond the limits"},
                          Case{sizeHeader(8192, 8192), "more pixels than an 8K screen"}}) {
        ScreenStreamDecoder d;
        Events ev;
        ev.attach(d);
        // A valid size record follows the bad header. Were the decoder to read on after refusing,
        // this record would show up in ev.sizes.
        const QByteArray stream = c.header + sizeHeader(W, H);
        EXPECT_FALSE(d.feed(stream.constData(), stream.size())) << c.what;
        EXPECT_TRUE(ev.sizes.isEmpty()) << c.what;
        // The refusal is lasting. After a size that cannot be believed there is no telling where
        // the next record starts, so a later call must fail as well.
        EXPECT_FALSE(d.feed(stream.constData(), stream.size())) << "nothing more is taken: " << c.what;
        EXPECT_FALSE(d.lastError().isEmpty());
    }
    ScreenStreamDecoder d;
    // Only the header is sent. It is enough to show that the size was accepted, because the
    // decoder then waits for payload and no longer for a header.
    const QByteArray ok = frameHeader(ScreenLimits::kMaxFrameBytes);
    EXPECT_TRUE(d.feed(ok.constData(), ok.size())) << "the limit itself is allowed";
    EXPECT_FALSE(d.expectingHeader());
}

TEST(ScreenDecoder, UnknownHeadersAreSkipped)
{
    const std::vector<quint32> src = pattern(W, H);
    // The unknown record has a size of 1234, yet only its nine header bytes are skipped. Taking
    // that number for a payload length would swallow records that follow.
    const QByteArray stream = TCapCmd{9, 1234, 1, 1}.encode() + sizeHeader(W, H) + frameRecord(twoTileFrame(src));
    ScreenStreamDecoder d;
    Events ev;
    ev.attach(d);
    ASSERT_TRUE(d.feed(stream.constData(), stream.size()));
    ASSERT_EQ(ev.frames.size(), 1u);
    expectTwoTilePicture(d.picture(), src);
}

namespace {

// A bitmap file written by hand: header fields and rows as given.
QByteArray handBmp(int w, int h, int bits, quint32 compression, const QByteArray &extra, const QByteArray &rows)
{
    // The pixels start after the 14-byte file header, the 40-byte info header and the extra block.
    // Three bit masks take 12 bytes and move them to 66; a palette of four colours takes 16 and
    // moves them to 70.
    const quint32 offset = 14 + 40 + quint32(extra.size());
    // Filled with zeros, so header fields not written below read as 0.
    QByteArray b(int(offset), '\0');
    b[0] = 'B';
    b[1] = 'M';
    qToLittleEndian<quint32>(offset + quint32(rows.size()), b.data() + 2);
    qToLittleEndian<quint32>(offset, b.data() + 10);
    qToLittleEndian<quint32>(40, b.data() + 14);
    qToLittleEndian<qint32>(w, b.data() + 18);
    // Stored signed, because a negative height is how a bitmap says that its rows run from top to
    // bottom.
    qToLittleEndian<qint32>(h, b.data() + 22);
    qToLittleEndian<quint16>(1, b.data() + 26);
    qToLittleEndian<quint16>(quint16(bits), b.data() + 28);
    qToLittleEndian<quint32>(compression, b.data() + 30);
    // Only the palette depths state a number of colours, four bytes each. At greater depths the
    // extra block holds bit masks, and the colour count stays 0.
    if (bits <= 8)
        qToLittleEndian<quint32>(quint32(extra.size() / 4), b.data() + 46);
    // Overwrites exactly as many bytes as it inserts, so the length stays equal to the offset
    // written above.
    b.replace(54, extra.size(), extra);
    return b + rows;
}

// Serves for pixels, palette entries and bit masks alike. 0x00ff0000 is stored as 00 00 ff 00,
// which in a palette reads as blue 0, green 0, red 255 and an unused byte.
QByteArray le32s(std::initializer_list<quint32> values)
{
    QByteArray out;
    for (quint32 v : values) {
        char b[4];
        qToLittleEndian<quint32>(v, b);
        out.append(b, 4);
    }
    return out;
}

} // namespace

TEST(ScreenDecoder, BitmapFormats)
{
    // Two pixels wide, two high; the expected picture is top row first.
    struct Case {
        const char *what;
        QByteArray bmp;
        // In the order top left, top right, bottom left, bottom right.
        quint32 expect[4];
    };
    // Index 0 is black, 1 red, 2 green and 3 blue.
    const QByteArray palette = le32s({0x00000000, 0x00ff0000, 0x0000ff00, 0x000000ff});
    // With a positive height the first row in the file is the bottom one. In the 8-bit case, 01 02
    // is red and green at the bottom, and 03 00 is blue and black at the top; 00 bytes pad each
    // row to four. In the 4-bit case the high half of a byte is the left pixel, in the 1-bit case
    // the highest bit is. Compression 3 means the three masks say where each channel lies. The
    // unused fourth byte of a 32-bit pixel is 0 here, and the picture must still come out opaque.
    const std::vector<Case> cases = {
        {"32 bits, bottom-up", handBmp(2, 2, 32, 0, {}, le32s({0x010203, 0x040506, 0x0a0b0c, 0x0d0e0f})),
         {0xff0a0b0c, 0xff0d0e0f, 0xff010203, 0xff040506}},
        {"32 bits, top-down", handBmp(2, -2, 32, 0, {}, le32s({0x010203, 0x040506, 0x0a0b0c, 0x0d0e0f})),
         {0xff010203, 0xff040506, 0xff0a0b0c, 0xff0d0e0f}},
        {"24 bits with row padding",
         handBmp(2, 2, 24, 0, {}, QByteArray::fromHex("030201" "060504" "0000" "0c0b0a" "0f0e0d" "0000")),
         {0xff0a0b0c, 0xff0d0e0f, 0xff010203, 0xff040506}},
        {"16 bits 5-6-5 bit fields", handBmp(2, 2, 16, 3, le32s({0xF800, 0x07E0, 0x001F}),
                                             QByteArray::fromHex("00f8" "e007" "1f00" "ffff")),
         {0xff0000ff, 0xffffffff, 0xffff0000, 0xff00ff00}},
        {"8 bits with palette", handBmp(2, 2, 8, 0, palette, QByteArray::fromHex("01020000" "03000000")),
         {0xff0000ff, 0xff000000, 0xffff0000, 0xff00ff00}},
        {"1 bit", handBmp(2, 2, 1, 0, le32s({0x000000, 0xffffff}), QByteArray::fromHex("80000000" "40000000")),
         {0xff000000, 0xffffffff, 0xffffffff, 0xff000000}},
        {"4 bits", handBmp(2, 2, 4, 0, palette, QByteArray::fromHex("12000000" "30000000")),
         {0xff0000ff, 0xff000000, 0xffff0000, 0xff00ff00}},
    };
    for (const Case &c : cases) {
        ScreenPicture pic;
        ASSERT_TRUE(pic.resize(4, 4));
        // Left is 1 and top is 2, so swapped coordinates would show, and the picture has room
        // around the tile to catch stray writes.
        const QByteArray frame = EncodeScreenFrame({ScreenTile{1, 2, 3, 4, c.bmp}}, 6);
        const FrameOutcome o = DrawScreenFrame(frame.constData(), frame.size(), pic);
        ASSERT_FALSE(o.damaged) << c.what << ": " << o.error.toStdString();
        // With a single tile, the area reported as changed is exactly that tile's rectangle.
        EXPECT_EQ(o.left, 1);
        EXPECT_EQ(o.top, 2);
        EXPECT_EQ(o.right, 3);
        EXPECT_EQ(o.bottom, 4);
        EXPECT_EQ(pic.pixel(1, 2), c.expect[0]) << c.what;
        EXPECT_EQ(pic.pixel(2, 2), c.expect[1]) << c.what;
        EXPECT_EQ(pic.pixel(1, 3), c.expect[2]) << c.what;
        EXPECT_EQ(pic.pixel(2, 3), c.expect[3]) << c.what;
        EXPECT_EQ(pic.pixel(0, 2), 0xff000000u) << "nothing outside the tile: " << c.what;
    }
}

// ----------------------------------------------------------------- the viewer

namespace {

// Plays the PC's side of the connection. peer stays null until the event loop has delivered the
// connection, so a test must wait for it before it writes.
struct FakePcScreen {
    QTcpServer server;
    QTcpSocket *peer = nullptr;
    QByteArray received;
    FakePcScreen()
    {
        // Port 0 lets the system pick a free port; the tests read it back with serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            peer = server.nextPendingConnection();
            QObject::connect(peer, &QTcpSocket::readyRead, [this] { received += peer->readAll(); });
        });
    }
};

struct ViewerEvents {
    int connected = 0, disconnected = 0;
    std::vector<FrameOutcome> frames;
    QStringList refused;
    void attach(ScreenClient &c)
    {
        QObject::connect(&c, &ScreenClient::connected, [this] { ++connected; });
        QObject::connect(&c, &ScreenClient::disconnected, [this] { ++disconnected; });
        QObject::connect(&c, &ScreenClient::frameDrawn, [this](const FrameOutcome &o) { frames.push_back(o); });
        QObject::connect(&c, &ScreenClient::streamRefused, [this](const QString &why) { refused << why; });
    }
};

} // namespace

TEST(ScreenClient, StartsTheServiceAndDrawsFrames)
{
    FakePcScreen pc;
    ScreenClient viewer;
    ViewerEvents ev;
    ev.attach(viewer);
    viewer.open("127.0.0.1", pc.server.serverPort(), ScreenQuality::High);
    // The viewer's connected signal and the arrival of the first record at the PC can come in
    // either order, so both are awaited. Five bytes are one control record.
    ASSERT_TRUE(waitFor([&] { return ev.connected == 1 && pc.received.size() == 5; }));
    EXPECT_EQ(pc.received, TCtlCmd({TCtlCmd::Start, ScreenQuality::High, 0}).encode());

    const std::vector<quint32> src = pattern(W, H);
    pc.peer->write(sizeHeader(W, H) + frameRecord(twoTileFrame(src)));
    ASSERT_TRUE(waitFor([&] { return ev.frames.size() == 1; }));
    expectTwoTilePicture(viewer.picture(), src);

    pc.received.clear();
    // On an open connection a new quality goes out as another Start record. It is followed by a
    // mouse record to check that the two arrive in the order they were made.
    viewer.setQuality(ScreenQuality::Fast);
    EXPECT_TRUE(viewer.send({TCtlCmd::LeftDown, 10, 20}));
    ASSERT_TRUE(waitFor([&] { return pc.received.size() == 10; }));
    EXPECT_EQ(pc.received, TCtlCmd({TCtlCmd::Start, ScreenQuality::Fast, 0}).encode()
                               + TCtlCmd({TCtlCmd::LeftDown, 10, 20}).encode());

    pc.peer->close();
    ASSERT_TRUE(waitFor([&] { return ev.disconnected == 1; }));
    EXPECT_FALSE(viewer.isConnected());
    // Once the connection is gone, send() reports failure to its caller.
    EXPECT_FALSE(viewer.send({TCtlCmd::KeyDown, 13, 0}));
}

TEST(ScreenClient, AQualityChangeMidFrameKeepsTheStreamInStep)
{
    FakePcScreen pc;
    ScreenClient viewer;
    ViewerEvents ev;
    ev.attach(viewer);
    viewer.open("127.0.0.1", pc.server.serverPort(), ScreenQuality::Fast);
    ASSERT_TRUE(waitFor([&] { return ev.connected == 1 && pc.peer; }));
    const std::vector<quint32> src = pattern(W, H);
    const QByteArray frame = frameRecord(twoTileFrame(src));
    // 40 bytes are the nine of the frame's header and 31 of its payload.
    pc.peer->write(sizeHeader(W, H) + frame.left(40));
    // Waits until the decoder is inside the payload; without this the quality could change before
    // the frame has begun.
    ASSERT_TRUE(waitFor([&] { return !viewer.decoder().expectingHeader(); }));
    viewer.setQuality(ScreenQuality::High);
    // The second frame decodes only if the first was read to its exact end, so it shows that the
    // quality change did not reset the decoder.
    pc.peer->write(frame.mid(40) + frame);
    ASSERT_TRUE(waitFor([&] { return ev.frames.size() == 2; }));
    EXPECT_FALSE(ev.frames[0].damaged);
    EXPECT_FALSE(ev.frames[1].damaged);
    EXPECT_EQ(ev.disconnected, 0);
}

TEST(ScreenClient, BadPcsAreDropped)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        bool stall;
    };
    // The first PC is refused for what its header says. The second announces 1000 bytes and sends
    // 10, which only the time limit can catch.
    for (const Case &c : {Case{"lying size", frameHeader(-5), false},
                          Case{"slow drip", sizeHeader(W, H) + frameHeader(1000) + QByteArray(10, 'x'), true}}) {
        FakePcScreen pc;
        ScreenClient viewer;
        viewer.frameTimeoutMs = 300;
        ViewerEvents ev;
        ev.attach(viewer);
        viewer.open("127.0.0.1", pc.server.serverPort(), ScreenQuality::Fast);
        ASSERT_TRUE(waitFor([&] { return ev.connected == 1 && pc.peer; })) << c.what;
        pc.peer->write(c.bytes);
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(waitFor([&] { return ev.disconnected == 1; }, 3000)) << c.what;
        EXPECT_EQ(ev.refused.size(), 1) << c.what;
        EXPECT_TRUE(ev.frames.empty()) << c.what;
        if (c.stall) {
            // The lower bound is 50 ms short of the limit, which leaves room for timer tolerance.
            EXPECT_GE(t.elapsed(), 250) << "dropped only once the frame's time ran out";
        }
    }
}

TEST(ScreenClient, NoPcListening)
{
    // Listening and closing again yields a port number on which nothing answers.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 port = probe.serverPort();
    probe.close();
    ScreenClient viewer;
    ViewerEvents ev;
    ev.attach(viewer);
    viewer.open("127.0.0.1", port, ScreenQuality::Fast);
    // A connection that never came about still ends in disconnected, without connected before it.
    ASSERT_TRUE(waitFor([&] { return ev.disconnected == 1; }));
    EXPECT_EQ(ev.connected, 0);
}

TEST(ScreenClient, AReceiverMayDeleteTheViewerOnAFrame)
{
    FakePcScreen pc;
    // A plain pointer, because the receiver below deletes the object; an owner here would delete
    // it a second time.
    auto *viewer = new ScreenClient;
    bool deleted = false;
    QObject::connect(viewer, &QObject::destroyed, [&] { deleted = true; });
    QObject::connect(viewer, &ScreenClient::frameDrawn, [viewer] { delete viewer; });
    viewer->open("127.0.0.1", pc.server.serverPort(), ScreenQuality::Fast);
    ASSERT_TRUE(waitFor([&] { return pc.peer != nullptr; }));
    const std::vector<quint32> src = pattern(W, H);
    // Two frames in one write, so there may be more bytes to decode when the first signal returns
    // with the viewer already deleted. The client must notice that before it touches its own
    // members.
    pc.peer->write(sizeHeader(W, H) + frameRecord(twoTileFrame(src)) + frameRecord(twoTileFrame(src)));
    ASSERT_TRUE(waitFor([&] { return deleted; }));
}
