// End-to-end: the real ltservice binary on a fresh and on a broken folder.
#include "common/ansi.h"
#include "common/programfolder.h"
#include "common/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace {

// The directory comes from LT_BIN_DIR, or from the build when that is unset or empty.
QString binary()
{
    const QByteArray dir = qgetenv("LT_BIN_DIR");
    return QString::fromLocal8Bit(dir.isEmpty() ? QByteArray(LT_BINARY_DIR "/bin") : dir) + QStringLiteral("/ltservice");
}

// Returns -1 if the file is missing or unreadable, so a caller polling for a minimum simply goes
// on. Opening read-only also keeps the poll from creating the database it is waiting for.
int tableCount(const QString &file)
{
    sqlite3 *db = nullptr;
    int n = -1;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "select count(*) from sqlite_master where type='table'", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
    }
    // SQLite may hand out a handle even when opening fails, so it is closed on every path; closing
    // a null handle is harmless.
    sqlite3_close(db);
    return n;
}

TEST(HeadlessStart, CreatesBothDatabasesAndStopsCleanlyOnSigterm)
{
    ASSERT_TRUE(QFile::exists(binary())) << binary().toStdString();
    QTemporaryDir home;
    QProcess p;
    p.start(binary(), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(p.waitForStarted(10000));
    const QString card = home.filePath(QStringLiteral("feidat/feica.fei"));
    const QString main = home.filePath(QStringLiteral("feidat/feica.fdn"));
    QElapsedTimer t;
    t.start();
    // The start is done when the operators are in the card file.
    while (t.elapsed() < 15000 && p.state() == QProcess::Running && tableCount(card) < 4)
        QThread::msleep(50);
    QThread::msleep(300);
    ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
    p.terminate();  // SIGTERM
    ASSERT_TRUE(p.waitForFinished(15000));
    // A process that merely died of the signal would be reported as a crash, so a normal exit
    // shows that the service handled SIGTERM itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // Exact counts, so a table added to or dropped from either schema has to be reflected here.
    EXPECT_EQ(tableCount(main), 17);
    EXPECT_EQ(tableCount(card), 4);
}

TEST(HeadlessStart, BrokenMainDatabaseExitsWithStatusOneAndStaysUntouched)
{
    QTemporaryDir home;
    QDir().mkpath(home.filePath(QStringLiteral("feidat")));
    const QString main = home.filePath(QStringLiteral("feidat/feica.fdn"));
    // The length is given because the text contains a NUL byte, where the plain constructor would
    // stop. 100 copies make 2800 bytes.
    const QByteArray garbage = QByteArray("MZ\x90\x00 not a database at all ", 28).repeated(100);
    {
        // The inner block closes the file, so all bytes are on disk before the service starts.
        QFile f(main);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    QProcess p;
    p.start(binary(), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains(QStringLiteral("feica.fdn"))) << err.toStdString();
    QFile f(main);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
    // The start gives up on the main database before it makes the card file.
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("feidat/feica.fei"))));
}

} // namespace

// Qt's catalogue is loaded by the headless service too; one it cannot find
// leaves Qt's texts English, writes one error-log line and stops nothing.
TEST(HeadlessStart, AMissingQtCatalogueIsOneErrorLogLine)
{
    QTemporaryDir home;
    // Settings in the test process follow this folder; the service is told the same folder through
    // --home.
    ProgramFolder::set(home.path());
    Settings().setString(QStringLiteral("ui"), QStringLiteral("qttexts"), QStringLiteral("xx_YY"));
    QProcess p;
    p.start(binary(), {QStringLiteral("--headless"), QStringLiteral("--home"), home.path()});
    ASSERT_TRUE(p.waitForStarted(10000));
    QByteArray err;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && p.state() == QProcess::Running && !err.contains("logged in")) {
        p.waitForReadyRead(100);
        // Reading empties the process's buffer, so the pieces are collected; "logged in" is found
        // even if it arrives split over two reads.
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("logged in")) << err.toStdString();
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    QFile log(home.filePath(QStringLiteral("errer.txt")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString &line : TextFile::splitLines(TextFile::decode(log.readAll())))
        if (line.contains(QStringLiteral("Startup.QtTexts:")))
            lines << line;
    // Exactly one: none would mean the missing catalogue went unreported, more that it was logged
    // repeatedly.
    ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("qtbase_xx_YY.qm"))) << lines[0].toStdString();
}
