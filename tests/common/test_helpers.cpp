// Formatting, ciphers, digests and codecs shared by the whole program.
#include "common/ansi.h"
#include "common/helpers.h"

#include <gtest/gtest.h>

#include <QSet>

#include <cmath>
#include <limits>

namespace {

// Decodes the literals explicitly as UTF-8, so the Chinese texts do not depend on the system's
// locale.
QString u(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

TEST(Ansi, ChineseIsTwoGbkBytesEach)
{
    EXPECT_EQ(Ansi::fromUnicode(u("中文")).toHex(), QByteArray("d6d0cec4"));
    // One byte for each ASCII character and two for the Chinese one: 1 + 2 + 1 = 4.
    EXPECT_EQ(Ansi::fromUnicode(u("a中1")).size(), 4);
    EXPECT_EQ(Ansi::toUnicode(QByteArray::fromHex("d6d0cec4")), u("中文"));
}

TEST(Ansi, PlatformConverterAgreesWithQt)
{
    const char *texts[] = {"", "abc 123", "中文网吧", "临时卡上机：12.50元", "€·é", "混合 Text 和 数字 42"};
    for (const char *t : texts) {
        // The Qt result serves as the reference: the platform converter must produce the same
        // bytes and also turn them back into the text.
        const QByteArray qt = Ansi::fromUnicode(u(t));
        EXPECT_EQ(Ansi::platformFromUnicode(u(t)), qt) << t;
        EXPECT_EQ(Ansi::platformToUnicode(qt), u(t)) << t;
    }
    // Characters outside GBK become "?" and the rest survives.
    EXPECT_EQ(Ansi::fromUnicode(u("a😀b")).left(2), QByteArray("a?"));
    // The emoji is two UTF-16 units. How many "?" it becomes is left open, so only the two ends
    // are compared.
    EXPECT_TRUE(Ansi::platformFromUnicode(u("a😀b")).startsWith("a?"));
    EXPECT_TRUE(Ansi::platformFromUnicode(u("a😀b")).endsWith("b"));
}

TEST(TextFile, DecodesEveryEncodingWeMeet)
{
    const QString text = u("[netse]\r\nNetbarName=示例网吧\r\n");
    const QByteArray utf16le = TextFile::encodeUtf16LeWithBom(text);
    ASSERT_TRUE(utf16le.startsWith("\xff\xfe"));
    EXPECT_EQ(TextFile::decode(utf16le), text);
    // With no BOM to go by, the encoding has to be recognised from the bytes themselves.
    EXPECT_EQ(TextFile::decode(utf16le.mid(2)), text) << "UTF-16LE without BOM";
    // The BOM must not show up as a first character of the result.
    EXPECT_EQ(TextFile::decode("\xef\xbb\xbf" + text.toUtf8()), text);
    // This form and the GBK one below both come without a mark, so decode() has to tell them apart
    // by content.
    EXPECT_EQ(TextFile::decode(text.toUtf8()), text);
    EXPECT_EQ(TextFile::decode(Ansi::fromUnicode(text)), text) << "old ANSI (GBK) file";
}

TEST(TextFile, SplitLinesHandlesEveryLineEnd)
{
    // CR LF is a single break, and a lone CR or LF counts as one too.
    EXPECT_EQ(TextFile::splitLines(u("a\r\nb\nc\rd")), QStringList({"a", "b", "c", "d"}));
    // An empty line in the middle is kept, but the final line end does not add one.
    EXPECT_EQ(TextFile::splitLines(u("a\r\n\r\nb\r\n")), QStringList({"a", "", "b"}));
    // An empty text has no lines at all, not one empty line.
    EXPECT_TRUE(TextFile::splitLines(QString()).isEmpty());
}

TEST(Md5Hex16, MiddleHalfOfUpperCaseDigestOfGbkBytes)
{
    // Expected values: md5sum of the GBK bytes (iconv -t GBK), characters 9..24.
    const struct { const char *text; const char *digest; } cases[] = {
        {"abc", "3CD24FB0D6963F7D"},
        {"8888", "DDBA60AD01834735"},
        {"中文", "75E8E1972E9F5FCD"},
        {"网吧123", "E3F76C4BFAD516C3"},
    };
    // For "abc" the full digest is 900150983CD24FB0D6963F7D28E17F72; dropping eight characters at
    // each end leaves the expected 3CD24FB0D6963F7D.
    for (const auto &c : cases)
        EXPECT_EQ(Md5Hex16(u(c.text)), QString::fromLatin1(c.digest)) << c.text;
}

TEST(RoundCents, TiesGoToTheEvenCentOfTheDecimalAmount)
{
    // The amount is the decimal it stands for: 2.675 is a tie even though its
    // binary value is slightly below, and 3 x 0.335 (computed with binary
    // noise) is the tie 1.005.
    const struct { double in; double out; } cases[] = {
        {0.125, 0.12},  {0.135, 0.14},  {0.145, 0.14}, {0.155, 0.16},
        {2.675, 2.68},  {2.665, 2.66},  {1.005, 1.00}, {3 * 0.335, 1.00},
        {0.015, 0.02},  {0.005, 0.00},  {0.0051, 0.01}, {0.126, 0.13},
        {0.124999, 0.12}, {0.1 + 0.2, 0.3}, {12.5, 12.5}, {3, 3},
        {-0.125, -0.12}, {-2.675, -2.68}, {-0.126, -0.13}, {0, 0},
        {123456.785, 123456.78}, {123456.795, 123456.80}, {0.00004, 0},
    };
    // Example: 0.145 is 14.5 cents, halfway between 14 and 15, and goes to the even 14, while
    // 0.135 goes up to 14. 0.0051 is no tie and simply rounds up. The comparison is exact, so the
    // result must be the very double that the decimal literal gives.
    for (const auto &c : cases)
        EXPECT_EQ(RoundCents(c.in), c.out) << c.in;
}

TEST(RoundCents, NonFiniteValuesPassThrough)
{
    // NaN is unequal even to itself, so EXPECT_EQ could not check this.
    EXPECT_TRUE(std::isnan(RoundCents(std::numeric_limits<double>::quiet_NaN())));
    EXPECT_TRUE(std::isinf(RoundCents(std::numeric_limits<double>::infinity())));
}

TEST(MoneyText, ShortestDecimalOfRoundedAmount)
{
    const struct { double in; const char *shortest; const char *twoDecimals; } cases[] = {
        {12.5, "12.5", "12.50"},   {3, "3", "3.00"},          {0, "0", "0.00"},
        {2.675, "2.68", "2.68"},   {-1.5, "-1.5", "-1.50"},   {0.1 + 0.2, "0.3", "0.30"},
        {1e-9, "0", "0.00"},       {-0.001, "0", "0.00"},     {1234567.891, "1234567.89", "1234567.89"},
        {100, "100", "100.00"},    {0.125, "0.12", "0.12"},
    };
    for (const auto &c : cases) {
        // Rounding comes before formatting: -0.001 becomes a plain "0" without a minus sign.
        EXPECT_EQ(MoneyText(c.in), QString::fromLatin1(c.shortest)) << c.in;
        EXPECT_EQ(MoneyText2(c.in), QString::fromLatin1(c.twoDecimals)) << c.in;
    }
    // Here non-finite values turn into "0", although RoundCents passes them through.
    EXPECT_EQ(MoneyText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("0"));
    EXPECT_EQ(MoneyText(std::numeric_limits<double>::infinity()), QStringLiteral("0"));
}

TEST(Duration, HoursAndMinutes)
{
    const struct { qint64 seconds; const char *hourMin; const char *clock; } cases[] = {
        {0, "00:00:00", "00:00:00"},
        {59, "00时00分", "00:00:00"},
        {3725, "01时02分", "01:02:00"},
        {36000, "10时00分", "10:00:00"},
        {8459 * 60 + 59, "140时59分", "140:59:00"},
        {8460 * 60, "23:59:59", "23:59:59"},
        {9000 * 60, "23:59:59", "23:59:59"},
        {-60, "00:00:00", "00:00:00"},
    };
    // Seconds are cut off, not rounded: 3725 is 1 h 2 min 5 s and shows as 01:02. From 8460
    // minutes (141 h) on, both functions return the fixed text 23:59:59, while one second less
    // still gives 140:59. Zero and negative values give 00:00:00 in both, though 59 seconds
    // already use the worded form in the first.
    for (const auto &c : cases) {
        EXPECT_EQ(DurationHourMin(c.seconds), u(c.hourMin)) << c.seconds;
        EXPECT_EQ(DurationClock(c.seconds), u(c.clock)) << c.seconds;
    }
}

TEST(PadForDisplay, GbkWidthRules)
{
    // w = bytes + bytes mod 3, -1 with ".", +2 for letters without digits,
    // -2 without letters; pad to the width.
    const struct { const char *text; int width; int spaces; } cases[] = {
        {"中文", 10, 7},     // 4 bytes: 4+1-2 = 3
        {"abc", 10, 5},      // 3+0+2 = 5
        {"a1", 10, 6},       // 2+2 = 4
        {"12.5", 10, 8},     // 4+1-1-2 = 2
        {"网吧A", 9, 0},     // 5+2+2 = 9: nothing to add
        {"网吧A", 3, 0},     // wider than the column: unchanged
        {" x ", 10, 5},      // blanks count as bytes: 3+0+2 = 5
        {"", 4, 6},          // 0-2 = -2
    };
    for (const auto &c : cases) {
        const QString text = u(c.text);
        const QString padded = PadForDisplay(text, c.width);
        // Blanks are added only behind the text, and blanks the text already has are not trimmed.
        EXPECT_TRUE(padded.startsWith(text)) << c.text;
        // Widths are computed from GBK bytes, but the blanks are counted as characters: "中文" has 4
        // bytes and width 3, so 7 blanks fill a column of 10.
        EXPECT_EQ(padded.size() - text.size(), c.spaces) << c.text << " width " << c.width;
        EXPECT_EQ(padded.mid(text.size()).trimmed(), QString()) << c.text;
    }
}

TEST(RecordTypeName, KnownAndUnknownTypes)
{
    const char *names[] = {"临时卡上机", "新加会员", "会员加钱", "卖充值卡", "商品收入"};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(RecordTypeName(i), u(names[i]));
    // Numbers outside 0 to 4 give a dash on either side, so they never index past the names.
    EXPECT_EQ(RecordTypeName(5), QStringLiteral("-"));
    EXPECT_EQ(RecordTypeName(-1), QStringLiteral("-"));
}

TEST(SmallHelpers, DashIfEmptyAndIntText)
{
    EXPECT_EQ(DashIfEmpty(u("  ")), QStringLiteral("-"));
    EXPECT_EQ(DashIfEmpty(QString()), QStringLiteral("-"));
    // The blanks at both ends go as well, so the result is not always the input unchanged.
    EXPECT_EQ(DashIfEmpty(u(" 张三 ")), u("张三"));
    EXPECT_EQ(IntText(-42), QStringLiteral("-42"));
    EXPECT_EQ(IntText(0), QStringLiteral("0"));
}

TEST(PosFrom, OneBasedSearchFromStart)
{
    const struct { int start; const char *text; const char *pattern; int pos; } cases[] = {
        {1, "abcabc", "bc", 2}, {3, "abcabc", "bc", 5}, {5, "abcabc", "bc", 5},
        {6, "abcabc", "bc", 0}, {7, "abcabc", "bc", 0}, {1, "abc", "", 0},
        {1, "abc", "x", 0},     {1, "中文中", "中", 1}, {2, "中文中", "中", 3},
        {1, "abc", "abcd", 0},  {0, "abc", "a", 1},
    };
    // The result counts from the start of the text, not from the start position: searching
    // "abcabc" from 3 finds "bc" at 5. 0 means not found, which also covers an empty pattern and a
    // start behind the last match. A start of 0 works like 1. Positions count characters, not GBK
    // bytes, so the second "中" is at 3.
    for (const auto &c : cases)
        EXPECT_EQ(PosFrom(c.start, u(c.text), u(c.pattern)), c.pos) << c.start << " " << c.text << " " << c.pattern;
}

TEST(SetOptionBit, BitOneIsTheHighBit)
{
    const struct { quint8 in; int bit; int flag; quint8 out; } cases[] = {
        {0x00, 1, 1, 0x80}, {0x00, 2, 1, 0x40}, {0x00, 3, 1, 0x20}, {0x00, 8, 1, 0x01},
        {0xFF, 1, 0, 0x7F}, {0xFF, 3, 0, 0xDF}, {0x40, 2, 1, 0x40}, {0x20, 2, 0, 0x20},
        {0x55, 2, 2, 0x00}, {0x55, 2, -1, 0x00}, {0x55, 9, 1, 0x55}, {0x55, 0, 0, 0x55},
    };
    // Bit n has the mask 0x80 >> (n - 1), so bit 3 is 0x20. Flag 1 sets it and 0 clears it; with 2
    // or -1 the whole byte comes back as 0, not just the bit. Bit numbers 0 and 9 leave the byte
    // as it was.
    for (const auto &c : cases)
        EXPECT_EQ(SetOptionBit(c.in, c.bit, c.flag), c.out) << int(c.in) << " bit " << c.bit << " flag " << c.flag;
}

TEST(NameToBarcodeDigits, SumOfCodeUnitsWithoutTheLast)
{
    // Only 'A' (65) counts, because the last character is left out; the sum is then padded to
    // twelve digits.
    EXPECT_EQ(NameToBarcodeDigits(u("AB")), QStringLiteral("000000000065"));
    // 20013 + 25991 = 46004.
    EXPECT_EQ(NameToBarcodeDigits(u("中文x")), QStringLiteral("000000046004"));  // 0x4E2D + 0x6587
    EXPECT_EQ(NameToBarcodeDigits(u("A")), QStringLiteral("000000000000"));
    EXPECT_EQ(NameToBarcodeDigits(QString()), QStringLiteral("000000000000"));
}

TEST(RandomBelow, StaysInRange)
{
    // Limits of zero or below have no valid range and give 0.
    EXPECT_EQ(RandomBelow(0), 0);
    EXPECT_EQ(RandomBelow(-5), 0);
    EXPECT_EQ(RandomBelow(1), 0);
    QSet<int> seen;
    for (int i = 0; i < 2000; ++i) {
        const int r = RandomBelow(10);
        ASSERT_GE(r, 0);
        ASSERT_LT(r, 10);
        seen << r;
    }
    // With 2000 draws from ten values, the chance that a fair generator misses one is far below
    // 1e-80, so this does not fail at random.
    EXPECT_EQ(seen.size(), 10);
}

TEST(TempFolder, EndsWithSlash)
{
    // A file name can therefore be appended directly.
    EXPECT_TRUE(TempFolder().endsWith(QLatin1Char('/')));
}

TEST(KeyedTextCipher, KnownEncodings)
{
    // Worked by hand: key "12" (length 2). Pass '1' (0x31): 'A'^0x31 = 0x70,
    // then v = 0x33: 'B'^0x33 = 0x71. Pass '2' (0x32): 0x70^0x32 = 0x42,
    // v = 0x34: 0x71^0x34 = 0x45.
    EXPECT_EQ(KeyedTextCipher(u("AB"), u("12"), 0), QStringLiteral("4245"));
    // 0xE9 ^ 0x31 = 0xD8, at least 128: "O" and four digits.
    EXPECT_EQ(KeyedTextCipher(u("é"), u("1"), 0), QStringLiteral("O00D8"));
    // "O" is not a hex digit, so the decoder can tell a four-digit group from the usual pair of
    // digits.
    EXPECT_EQ(KeyedTextCipher(QStringLiteral("O00D8"), u("1"), 1), u("é"));
    // The passes undo themselves: 0x42 ^ 0x32 = 0x70, then 0x70 ^ 0x31 = 0x41, which is 'A'.
    EXPECT_EQ(KeyedTextCipher(QStringLiteral("4245"), u("12"), 1), u("AB"));
    // Any other mode returns the XOR step alone.
    EXPECT_EQ(KeyedTextCipher(u("AB"), u("12"), 2), u("BE"));
    // No key: nothing to mix in.
    EXPECT_EQ(KeyedTextCipher(u("AB"), QString(), 0), QStringLiteral("4142"));
}

TEST(KeyedTextCipher, RoundTripsWithStoredPasswordKeys)
{
    const char *texts[] = {"8888", "张三的密码", "mixed 中文 and 123!", "", "\x7f"};
    // ASCII and Chinese keys are both tried, because the Chinese one lifts even ASCII text past
    // 127 and into "O" groups.
    const char *keys[] = {"90417", "70894", "密钥", "k"};
    for (const char *t : texts)
        for (const char *k : keys) {
            const QString encoded = KeyedTextCipher(u(t), u(k), 0);
            // The encoded text stays within "O" and the upper-case hex digits, whatever characters
            // the text or key contains.
            for (const QChar c : encoded)
                ASSERT_TRUE(c == QLatin1Char('O') || QStringLiteral("0123456789ABCDEF").contains(c)) << t;
            EXPECT_EQ(KeyedTextCipher(encoded, u(k), 1), u(t)) << t << " / " << k;
        }
}

TEST(KeyedTextCipher, MalformedInputGivesPartialResult)
{
    const QString encoded = KeyedTextCipher(u("AB"), u("90417"), 0);
    // A single character left at the end cannot form a pair and is dropped; what was decoded
    // before it stays.
    EXPECT_EQ(KeyedTextCipher(encoded + QStringLiteral("Z"), u("90417"), 1), u("AB")) << "odd last digit";
    // Decoding ends at the first pair that is not hex, here before anything was produced.
    EXPECT_EQ(KeyedTextCipher(QStringLiteral("G1"), u("90417"), 1), QString());
    EXPECT_EQ(KeyedTextCipher(QStringLiteral("O12"), u("90417"), 1), QString()) << "short O group";
}

// The first two digits are the seed. Each text byte is added to the cipher byte before it, modulo
// 255, and the sum is XORed with the next key byte. Decoding 1013 with "A" runs backwards: 0x13 ^
// 0x41 = 0x52, and 0x52 - 0x10 = 0x42, which is 'B'.
TEST(HexCipher, KnownValuesWithAFixedSeed)
{
    // Seed 0x10, key "A" (0x41), byte 'B' (0x42): ((0x10+0x42) mod 255) ^ 0x41 = 0x13.
    EXPECT_EQ(HexDecipher(QStringLiteral("1013"), u("A")), u("B"));
    // An empty key means "Amber Lotus": 'A' then 'm' (0x6D);
    // ((0x13 + 'c') mod 255) ^ 0x6D = 0x76 ^ 0x6D = 0x1B.
    EXPECT_EQ(HexDecipher(QStringLiteral("10131b"), QString()), u("Bc"));
    // Upper-case digits are read as well, though HexEncipher writes lower case.
    EXPECT_EQ(HexDecipher(QStringLiteral("10131B"), QString()), u("Bc"));
    // A sum past 255 wraps: seed 0xF0, byte 'z' (0x7A): (0xF0+0x7A) mod 255 = 0x6B, ^0x41 = 0x2A.
    EXPECT_EQ(HexDecipher(QStringLiteral("f02a"), u("A")), u("z"));
}

TEST(HexCipher, RoundTripsAndVariesWithTheSeed)
{
    const char *texts[] = {"8888", "中文密码", "Admin 管理 42", ""};
    const char *keys[] = {"70894", "90417", "", "密"};
    for (const char *t : texts)
        for (const char *k : keys) {
            const QString hex = HexEncipher(u(t), u(k));
            // Two digits for the seed and two for each GBK byte: "8888" gives 10 characters and
            // "中文密码" gives 18. An empty text still yields the seed.
            EXPECT_EQ(hex.size(), 2 + 2 * Ansi::fromUnicode(u(t)).size()) << t;
            EXPECT_EQ(hex, hex.toLower()) << t;
            EXPECT_EQ(HexDecipher(hex, u(k)), u(t)) << t << " / " << k;
        }
    QSet<QString> variants;
    for (int i = 0; i < 20; ++i)
        variants << HexEncipher(u("8888"), u("70894"));
    // Seeds may repeat, so the test asks for more than one variant and not for twenty different
    // ones.
    EXPECT_GT(variants.size(), 1) << "the random seed must change the output";
}

TEST(HexCipher, MalformedInputNeverThrows)
{
    EXPECT_EQ(HexDecipher(QString(), u("70894")), QString());
    EXPECT_EQ(HexDecipher(QStringLiteral("1"), u("70894")), QString());
    // Without a readable seed nothing can be decoded.
    EXPECT_EQ(HexDecipher(QStringLiteral("zz13"), u("A")), QString());
    // Decoding stops at the bad pair and does not resume with the valid one behind it, since each
    // byte depends on the one before.
    EXPECT_EQ(HexDecipher(QStringLiteral("1013zz13"), u("A")), u("B")) << "partial result";
    EXPECT_EQ(HexDecipher(QStringLiteral("10131"), u("A")), u("B")) << "odd last digit ignored";
}

TEST(HexZlib, DecodesAnIndependentlyMadeStream)
{
    // Python: zlib.compress("中A\r\n1.5".encode("utf-16-le")).hex().upper()
    const QString hex = QStringLiteral("789CD3F57364E065E0623064D063306500000CA00168");
    // The compressed bytes are UTF-16LE without a BOM, and a stream made by another zlib user must
    // decode to the same text.
    EXPECT_EQ(HexZlibToText(hex), u("中A\r\n1.5"));
    EXPECT_EQ(HexZlibToText(hex.toLower()), u("中A\r\n1.5"));
    EXPECT_EQ(HexZlibToText(hex + QStringLiteral("F")), u("中A\r\n1.5")) << "odd last character ignored";
}

TEST(HexZlib, RoundTripAndErrors)
{
    QStringList lines;
    // 171 lines that cycle through 0, 0.5 and so on up to 3, followed by a Chinese line, so both
    // repetitive and non-ASCII content is covered.
    for (int i = 0; i < 171; ++i)
        lines << QString::number(i % 7 * 0.5);
    const QString grid = lines.join(QStringLiteral("\r\n")) + u("\r\n默认区域");
    const QString hex = TextToHexZlib(grid);
    EXPECT_EQ(hex, hex.toUpper());
    // 78 is the usual first byte of a zlib stream: deflate with a 32 KB window.
    EXPECT_TRUE(hex.startsWith(QStringLiteral("78")));
    EXPECT_EQ(HexZlibToText(hex), grid);
    EXPECT_EQ(HexZlibToText(TextToHexZlib(QString())), QString());

    EXPECT_EQ(HexZlibToText(QString()), QString());
    EXPECT_EQ(HexZlibToText(QStringLiteral("XYZ0")), QString());
    // Half a stream gives nothing at all, unlike HexDecipher, which keeps the part it could read.
    EXPECT_EQ(HexZlibToText(hex.left(hex.size() / 2)), QString()) << "truncated stream";
    EXPECT_EQ(HexZlibToText(QStringLiteral("00112233")), QString()) << "not zlib";
}

TEST(DateTimeText, ProgramFormats)
{
    const QDateTime dt(QDate(2026, 12, 14), QTime(9, 5, 7));
    EXPECT_EQ(DateTimeText(dt), QStringLiteral("2026-12-14 09:05:07"));
    EXPECT_EQ(DateText(dt.date()), QStringLiteral("2026-12-14"));
    EXPECT_EQ(TimeText(dt.time()), QStringLiteral("09:05:07"));
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2026-12-14 09:05:07")), dt);
    // Blanks around the text and an hour of one digit are accepted, although DateTimeText writes
    // neither.
    EXPECT_EQ(ParseDateTimeText(QStringLiteral(" 2026-12-14 9:05:07 ")), dt);
    // A missing time means midnight, and missing seconds below mean 0.
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2026-12-14")), QDateTime(QDate(2026, 12, 14), QTime(0, 0)));
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2026-12-14 09:05")), QDateTime(QDate(2026, 12, 14), QTime(9, 5)));
    // Milliseconds are read and kept, although DateTimeText does not write them.
    EXPECT_EQ(ParseDateTimeText(QStringLiteral("2026-12-14 09:05:07.250")),
              QDateTime(QDate(2026, 12, 14), QTime(9, 5, 7, 250)));
    const char *invalid[] = {"", "2026-02-30", "2026-12-14 25:00:00", "14.12.2026", "2026-12-14x", "-"};
    // The text has to match as a whole: 30 February is refused instead of rolling over into March,
    // and a trailing "x" is not ignored. The dash that DashIfEmpty puts in for an empty text is no
    // date either.
    for (const char *t : invalid)
        EXPECT_FALSE(ParseDateTimeText(u(t)).isValid()) << t;
}
