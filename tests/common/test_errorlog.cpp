// The error log "errer.txt": UTF-16LE with BOM, time-stamped lines, 501 kept.
#include "common/ansi.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/errorlogecho.h"
#include "common/programfolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Gives each test its own empty program folder and a clock that moves only when the test advances
// it, so time stamps can be compared literally.
class ErrorLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running without a usable folder.
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        setAppClock(&clock);
    }
    // The global clock setting points at a member of this fixture, so it is cleared before the
    // fixture is destroyed.
    void TearDown() override { setAppClock(nullptr); }

    // A missing or unreadable file gives the same result as an empty one; tests that expect
    // content then fail on the comparison.
    QByteArray rawLog() const
    {
        QFile f(dir.filePath(QStringLiteral("errer.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // decode() accepts several encodings, so this cannot show which one is on disk. Tests that
    // care about it look at rawLog().
    QStringList logLines() const { return TextFile::splitLines(TextFile::decode(rawLog())); }

    QTemporaryDir dir;
    // Sunday 13 December 2026, 23:50:05.
    ManualClock clock{QDateTime(QDate(2026, 12, 13), QTime(23, 50, 5))};
};

} // namespace

TEST_F(ErrorLogTest, WritesUtf16LeWithBomAndClockStamp)
{
    WriteErrorLog(QStringLiteral("DataModule1.UpdateTLlve") + QString::fromUtf8("数据库已锁定"));
    const QByteArray raw = rawLog();
    ASSERT_TRUE(raw.startsWith("\xff\xfe"));
    const QString expected = QString::fromUtf8("2026-12-13 23:50:05:DataModule1.UpdateTLlve数据库已锁定\r\n");
    // Comparing the whole file also proves that there is one BOM and one line end.
    EXPECT_EQ(raw, TextFile::encodeUtf16LeWithBom(expected));

    // 23:50:05 plus 65 seconds is 23:51:10.
    clock.advanceSecs(65);
    WriteErrorLog(QStringLiteral("mainForm.IPXData:boom"));
    EXPECT_EQ(logLines(), QStringList({QString::fromUtf8("2026-12-13 23:50:05:DataModule1.UpdateTLlve数据库已锁定"),
                                       QStringLiteral("2026-12-13 23:51:10:mainForm.IPXData:boom")}));
}

TEST_F(ErrorLogTest, KeepsTheLast501Lines)
{
    for (int i = 0; i < 620; ++i)
        WriteErrorLog(QStringLiteral("entry %1").arg(i));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 501);
    // Entries 0 to 619 are written and the last 501 stay: 619 - 501 + 1 = 119.
    EXPECT_EQ(lines.first(), QStringLiteral("2026-12-13 23:50:05:entry 119"));
    EXPECT_EQ(lines.last(), QStringLiteral("2026-12-13 23:50:05:entry 619"));
}

TEST_F(ErrorLogTest, AnOversizedFileIsCutBackAtOnce)
{
    QStringList old;
    for (int i = 0; i < 800; ++i)
        old << QStringLiteral("old %1").arg(i);
    QFile f(dir.filePath(QStringLiteral("errer.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(TextFile::encodeUtf16LeWithBom(old.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")));
    f.close();

    WriteErrorLog(QStringLiteral("new"));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 501);
    // 800 old lines and the new one make 801, so the first 300 go in a single write. The 500 that
    // stay keep their text and get no stamp.
    EXPECT_EQ(lines.first(), QStringLiteral("old 300"));
    EXPECT_EQ(lines.at(499), QStringLiteral("old 799"));
    EXPECT_EQ(lines.last(), QStringLiteral("2026-12-13 23:50:05:new"));
}

TEST_F(ErrorLogTest, AnotherEncodingIsConvertedNotMixed)
{
    QFile f(dir.filePath(QStringLiteral("errer.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QString::fromUtf8("旧的一行\nold line").toUtf8());  // UTF-8, no final line end
    f.close();

    WriteErrorLog(QStringLiteral("new"));
    // Appending UTF-16 to UTF-8 bytes would leave a file that no single decoding can read, so the
    // old content must be converted first.
    ASSERT_TRUE(rawLog().startsWith("\xff\xfe"));
    EXPECT_EQ(logLines(), QStringList({QString::fromUtf8("旧的一行"), QStringLiteral("old line"),
                                       QStringLiteral("2026-12-13 23:50:05:new")}));
}

TEST_F(ErrorLogTest, AppendsAfterALastLineWithoutLineEnd)
{
    QFile f(dir.filePath(QStringLiteral("errer.txt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(TextFile::encodeUtf16LeWithBom(QStringLiteral("first\r\nsecond")));
    f.close();

    WriteErrorLog(QStringLiteral("third"));
    // The missing line end is added before the new entry; otherwise "second" and the stamp would
    // share a line.
    EXPECT_EQ(rawLog(), TextFile::encodeUtf16LeWithBom(QStringLiteral("first\r\nsecond\r\n2026-12-13 23:50:05:third\r\n")));
}

TEST_F(ErrorLogTest, MultiLineTextStaysOneEntry)
{
    WriteErrorLog(QStringLiteral("first\r\nsecond\nthird"));
    // A CR LF pair counts as one break and becomes one space, not two.
    EXPECT_EQ(logLines(), QStringList({QStringLiteral("2026-12-13 23:50:05:first second third")}));
}

TEST_F(ErrorLogTest, UnwritableFolderIsSilentlyIgnored)
{
    ProgramFolder::set(dir.filePath(QStringLiteral("missing/deeper")));
    WriteErrorLog(QStringLiteral("nowhere to go"));  // must neither throw nor crash
    // The missing folder is not created for the sake of the log.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing/deeper/errer.txt"))));

    // A directory in the way of the file.
    ProgramFolder::set(dir.path());
    // A directory with the file's name makes opening for writing fail whatever the permissions
    // are.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("errer.txt")));
    WriteErrorLog(QStringLiteral("still fine"));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("errer.txt"))).isDir());
}

namespace {

// What the code under `body` writes to standard error (fd 2).
template <typename F>
QByteArray capturedStderr(const QString &file, F body)
{
    // Flushes what is already buffered, which would otherwise end up in the capture file.
    std::fflush(stderr);
    // Keeps a second descriptor for the real stderr, the only way back after dup2 replaces fd 2.
    const int saved = ::dup(STDERR_FILENO);
    // O_TRUNC lets several captures share one file, since each result is read before the next
    // starts.
    const int fd = ::open(file.toLocal8Bit().constData(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    // The body has to return normally, because the restore below runs only then.
    body();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST_F(ErrorLogTest, AServiceEchoesEveryEntryToStandardErrorAsWell)
{
    const QString capture = dir.filePath(QStringLiteral("stderr.txt"));
    const QByteArray quiet = capturedStderr(capture, [] { WriteErrorLog(QStringLiteral("DataModule1.Open:first")); });
    EXPECT_EQ(quiet, QByteArray()) << "off unless asked for";

    const QByteArray plain = capturedStderr(capture, [] {
        SetErrorLogEcho(true);
        WriteErrorLog(QStringLiteral("mainForm.IPXData:端口\r\n被占用"));
    });
    const QByteArray journal = capturedStderr(capture, [] {
        // The echo setting outlives the lambda that makes it, so this one switches it off again at
        // its end; later tests would otherwise write to stderr too.
        SetErrorLogEcho(true, true);
        WriteErrorLog(QStringLiteral("DataModule1.UpdateTLlve:disk full"));
        SetErrorLogEcho(false);
    });
    // The echo carries no time stamp, and line breaks become a space as in the file.
    EXPECT_EQ(plain, QStringLiteral("ltservice: mainForm.IPXData:端口 被占用\n").toUtf8());
    EXPECT_EQ(journal, QByteArray("<3>ltservice: DataModule1.UpdateTLlve:disk full\n"));
    // The file keeps every entry as before.
    const QStringList lines = logLines();
    // Three entries: the one written while the echo was off is in the file as well.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(":mainForm.IPXData:端口 被占用")));
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(":DataModule1.UpdateTLlve:disk full")));
}
