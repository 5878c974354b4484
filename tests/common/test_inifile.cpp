// TMyIniFile: UTF-16LE INI files, case-insensitive names, typed reads.
#include "common/ansi.h"
#include "common/inifile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// Puts real INI files into a temporary folder, new for each test, and checks what TMyIniFile reads
// from them and writes to them. The bytes come either from writeRaw or from one TMyIniFile object,
// whose result a second object or readRaw then examines. Writes reach the disk at close() or in
// the destructor, so the inner braces matter: the writing object has to be finished before another
// look at the file can mean anything.
class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString path(const char *name = "lterv.ini") const { return dir.filePath(QString::fromLatin1(name)); }
    // WriteOnly truncates, so a second call in one test replaces the earlier content, and the
    // local QFile is closed on return. A failed ASSERT leaves just this helper; the test itself
    // goes on.
    void writeRaw(const QByteArray &bytes, const char *name = "lterv.ini") const
    {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    // A file that cannot be opened and an empty file both give an empty array.
    QByteArray readRaw(const char *name = "lterv.ini") const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
};

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

} // namespace

TEST_F(IniFileTest, RoundTripInUtf16LeWithBomAndCrlf)
{
    {
        TMyIniFile ini(path());
        ini.writeString(u("netse"), u("NetbarName"), u("星光网吧"));
        ini.writeInteger(u("netbak"), u("tisitime"), -8);
        ini.writeBool(u("netse"), u("Yesrezo"), false);
        ini.writeBool(u("netse"), u("yesRen"), true);
        ini.writeFloat(u("netse"), u("jifentormb"), 1.25);
        EXPECT_TRUE(ini.close());
    }
    const QByteArray raw = readRaw();
    ASSERT_TRUE(raw.startsWith("\xff\xfe"));
    const QString text = TextFile::decode(raw);
    // Holds only if decoding drops the byte order mark, as encoding adds one again.
    EXPECT_EQ(TextFile::encodeUtf16LeWithBom(text), raw) << "every byte is UTF-16LE";
    // The [netbak] write came between two [netse] writes, yet a section's keys stay together in
    // the order they were written. Booleans are stored as 0 and 1.
    EXPECT_TRUE(text.contains(u("[netse]\r\nNetbarName=星光网吧\r\nYesrezo=0\r\nyesRen=1\r\njifentormb=1.25\r\n")));
    EXPECT_TRUE(text.contains(u("[netbak]\r\ntisitime=-8\r\n")));
    EXPECT_FALSE(text.contains(QRegularExpression(QStringLiteral("[^\r]\n"))));

    TMyIniFile ini(path());
    // Each default below differs from the stored value, so a key lost on the way cannot pass.
    EXPECT_EQ(ini.readString(u("netse"), u("NetbarName"), u("x")), u("星光网吧"));
    EXPECT_EQ(ini.readInteger(u("netbak"), u("tisitime"), 6), -8);
    EXPECT_FALSE(ini.readBool(u("netse"), u("Yesrezo"), true));
    EXPECT_TRUE(ini.readBool(u("netse"), u("yesRen"), false));
    EXPECT_EQ(ini.readFloat(u("netse"), u("jifentormb"), 1.0), 1.25);
    EXPECT_EQ(ini.sections(), QStringList({u("netse"), u("netbak")}));
}

TEST_F(IniFileTest, ReadsUtf8WithAndWithoutBom)
{
    // Bare line feeds and blanks around "=" have to be accepted too; the name is expected back
    // without its leading blank.
    const QByteArray body = u("[NetSe]\nNetbarName = 示例网吧\n[netbak]\ntisitime=9\n").toUtf8();
    for (const QByteArray &bytes : {QByteArray("\xef\xbb\xbf") + body, body}) {
        writeRaw(bytes);
        TMyIniFile ini(path());
        EXPECT_EQ(ini.readString(u("netse"), u("netbarname"), QString()), u("示例网吧"));
        EXPECT_EQ(ini.readInteger(u("NETBAK"), u("TisiTime"), 6), 9);
    }
}

TEST_F(IniFileTest, ReadsBomLessUtf16AndOldAnsiFiles)
{
    const QString body = u("[netse]\r\nNetbarName=老网吧\r\n");
    // Cuts off the two mark bytes FF FE, so the encoding has to be found from the content alone.
    writeRaw(TextFile::encodeUtf16LeWithBom(body).mid(2));
    EXPECT_EQ(TMyIniFile(path()).readString(u("netse"), u("NetbarName"), QString()), u("老网吧"));
    writeRaw(Ansi::fromUnicode(body));
    EXPECT_EQ(TMyIniFile(path()).readString(u("netse"), u("NetbarName"), QString()), u("老网吧"));
}

TEST_F(IniFileTest, NamesCompareCaseInsensitivelyAndKeepFirstSpelling)
{
    {
        TMyIniFile ini(path());
        ini.writeString(u("NetSe"), u("YesRen"), u("0"));
        // Replaces the "0" under the existing names. The true read at the end can come only from
        // this "1", as the default there is false.
        ini.writeString(u("netse"), u("YESREN"), u("1"));
        ini.writeString(u("NETSE"), u("other"), u("x"));
        EXPECT_TRUE(ini.hasKey(u("netse"), u("yesren")));
        EXPECT_FALSE(ini.hasKey(u("netse"), u("missing")));
    }
    TMyIniFile ini(path());
    EXPECT_EQ(ini.sections(), QStringList({u("NetSe")}));
    EXPECT_EQ(ini.keys(u("netse")), QStringList({u("YesRen"), u("other")}));
    EXPECT_TRUE(ini.readBool(u("nEtSe"), u("yesren"), false));
}

TEST_F(IniFileTest, TypedReadsFallBackToTheDefault)
{
    writeRaw(TextFile::encodeUtf16LeWithBom(u(
        "[k]\r\nzero=0\r\ntwo=2\r\nminus=-1\r\nblank=\r\nword=abc\r\nspaced= 7 \r\nsuffix=7x\r\n"
        "huge=99999999999\r\nhalf=1.5\r\ncomma=1,5\r\nnan=nan\r\nexp=1e3\r\n")));
    TMyIniFile ini(path());
    // Booleans follow the integer reading: -1 is nonzero and so true, while 1.5 is no integer and
    // gives the default. 99999999999 exceeds the int limit of 2147483647, so readInteger returns
    // 42, yet a double holds it exactly. Fractions need a point, not a comma, and "nan" counts as
    // no number.
    const struct { const char *key; int i; bool b; double f; } cases[] = {
        // key, readInteger(def 42), readBool(def true), readFloat(def 9.5)
        {"zero", 0, false, 0.0},    {"two", 2, true, 2.0},       {"minus", -1, true, -1.0},
        {"blank", 42, true, 9.5},   {"word", 42, true, 9.5},     {"spaced", 7, true, 7.0},
        {"suffix", 42, true, 9.5},  {"huge", 42, true, 99999999999.0}, {"half", 42, true, 1.5},
        {"comma", 42, true, 9.5},   {"nan", 42, true, 9.5},      {"exp", 42, true, 1000.0},
        {"absent", 42, true, 9.5},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ini.readInteger(u("k"), u(c.key), 42), c.i) << c.key;
        EXPECT_EQ(ini.readBool(u("k"), u(c.key), true), c.b) << c.key;
        EXPECT_EQ(ini.readFloat(u("k"), u(c.key), 9.5), c.f) << c.key;
    }
    // Every row above is read with true as its default, which cannot tell a returned default from
    // a fixed true.
    EXPECT_FALSE(ini.readBool(u("k"), u("word"), false)) << "non-integer keeps a false default";
}

TEST_F(IniFileTest, MissingFileIsEmptyAndOnlyAWriteCreatesIt)
{
    {
        TMyIniFile ini(path());
        EXPECT_EQ(ini.readString(u("tcpcom"), u("tcpcom"), u("3377")), u("3377"));
        EXPECT_TRUE(ini.sections().isEmpty());
        EXPECT_TRUE(ini.close());
    }
    EXPECT_FALSE(QFile::exists(path()));
    {
        TMyIniFile ini(path());
        ini.writeString(u("tcpcom"), u("tcpcom"), u("4000"));
    }  // the destructor writes too
    EXPECT_EQ(TMyIniFile(path()).readString(u("tcpcom"), u("tcpcom"), QString()), u("4000"));
}

TEST_F(IniFileTest, RewritingKeepsOtherKeysAndComments)
{
    writeRaw(TextFile::encodeUtf16LeWithBom(u(
        "; café settings\r\n[netse]\r\nNetbarName=A\r\n; keep me\r\nchongqi=1\r\n\r\n"
        "[netse]\r\nlate=2\r\n[styunit]\r\nstystr=Luna\r\n")));
    {
        TMyIniFile ini(path());
        EXPECT_EQ(ini.readInteger(u("netse"), u("late"), 0), 2) << "a repeated section merges";
        ini.writeString(u("netse"), u("NetbarName"), u("B"));
        ini.writeString(u("new"), u("k"), u("v"));
        EXPECT_TRUE(ini.close());
    }
    const QString text = TextFile::decode(readRaw());
    EXPECT_TRUE(text.startsWith(u("; café settings\r\n"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(u("; keep me\r\n")));
    TMyIniFile ini(path());
    EXPECT_EQ(ini.readString(u("netse"), u("NetbarName"), QString()), u("B"));
    EXPECT_EQ(ini.readInteger(u("netse"), u("chongqi"), 0), 1);
    EXPECT_EQ(ini.readInteger(u("netse"), u("late"), 0), 2);
    EXPECT_EQ(ini.readString(u("styunit"), u("stystr"), QString()), u("Luna"));
    EXPECT_EQ(ini.readString(u("new"), u("k"), QString()), u("v"));
    // The key of the second [netse] block joins the end of the first block's keys.
    EXPECT_EQ(ini.keys(u("netse")), QStringList({u("NetbarName"), u("chongqi"), u("late")}));
}

TEST_F(IniFileTest, EraseKeyAndLineBreaksInValues)
{
    {
        TMyIniFile ini(path());
        ini.writeString(u("a"), u("one"), u("1"));
        // A raw break would end the line in the file and cut "line2" off the value. CR and LF each
        // become a blank, hence the two blanks on reading.
        ini.writeString(u("a"), u("two"), u("line1\r\nline2"));
        ini.eraseKey(u("A"), u("ONE"));
    }
    TMyIniFile ini(path());
    EXPECT_FALSE(ini.hasKey(u("a"), u("one")));
    EXPECT_EQ(ini.readString(u("a"), u("two"), QString()), u("line1  line2"));
    EXPECT_EQ(ini.keys(u("a")), QStringList({u("two")}));
}

TEST_F(IniFileTest, WriteFailureIsReportedByCloseOnly)
{
    TMyIniFile ini(dir.filePath(QStringLiteral("no/such/folder/lterv.ini")));
    ini.writeString(u("a"), u("b"), u("c"));
    EXPECT_FALSE(ini.close());
    // The failed write is not tried again, so true here does not mean that the value was saved; a
    // caller has to act on the first result.
    EXPECT_TRUE(ini.close()) << "a second close has nothing left to do";
}

TEST_F(IniFileTest, AnUnreadableFileIsNeverOverwritten)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    const QByteArray original = TextFile::encodeUtf16LeWithBom(u("[a]\r\nkeep=1\r\n"));
    writeRaw(original);
    // Writing stays permitted, so it is up to the class to refuse to replace what it could not
    // read.
    QFile::setPermissions(path(), QFileDevice::WriteOwner);
    {
        TMyIniFile ini(path());
        EXPECT_EQ(ini.readInteger(u("a"), u("keep"), 7), 7);
        ini.writeString(u("a"), u("other"), u("2"));
        EXPECT_FALSE(ini.close());
    }
    // Comes after the block so that the destructor, too, has run against the unreadable file.
    // Without read permission readRaw would return an empty array.
    QFile::setPermissions(path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_EQ(readRaw(), original);
}
