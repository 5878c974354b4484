// The operator options of the ltservice program itself: --set-autologin
// reads the password from standard input and checks it; --headless ends
// with a clear message when the stored log-in does not match.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../support/loopback.h"

namespace {

QString program()
{
    return qEnvironmentVariable("LT_BIN_DIR", QStringLiteral(LT_BINARY_DIR "/bin")) + QStringLiteral("/ltservice");
}

// The code is -1 when the program did not start and -2 when it ran out of time; otherwise it is
// the program's exit code.
struct ProgramRun {
    int code = -1;
    QString out;
    QString err;
};

// Gives the program its whole standard input at once, waits for its end and returns both output
// channels separately.
ProgramRun run(const QStringList &args, const QByteArray &input = {}, int timeoutMs = 30000)
{
    QProcess p;
    p.start(program(), args);
    ProgramRun r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    // Closing the channel gives the program an end of input, so a read beyond the given text
    // cannot block it.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.code = -2;
    } else {
        r.code = p.exitCode();
    }
    // Read after a time-out too, so that a failed test can still show what the program printed.
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// A program folder whose ports are all free loopback ports.
void writeSettings(const QString &dir)
{
    QFile f(dir + QStringLiteral("/lterv.ini"));
    // On failure this returns from the helper alone. The file is flushed and closed when f goes
    // out of scope, before a program is started.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each arg() fills the lowest number still open, so the five ports go to %1 to %5 in order.
    f.write(QStringLiteral("[tcpcom]\ntcpcom=%1\n[net]\nbeaconaddr=127.0.0.1\nwakeaddr=127.0.0.1\n"
                           "[ports]\nbeacon=%2\ncompanion=%3\nfiles=%4\nproclist=%5\n")
                .arg(freeTcpPort()).arg(freeTcpPort()).arg(freeTcpPort()).arg(freeTcpPort()).arg(freeTcpPort())
                .toUtf8());
}

} // namespace

TEST(ShiftsProgram, SetAutoLoginChecksThePasswordFromStandardInput)
{
    if (!QFile::exists(program()))
        GTEST_SKIP() << "ltservice is not built";
    QTemporaryDir dir;
    writeSettings(dir.path());
    // A new database: Admin has no password, so an empty line is right.
    const ProgramRun wrong = run({QStringLiteral("--home"), dir.path(), QStringLiteral("--set-autologin"), QStringLiteral("Admin")},
                          "secret\n");
    // The new database's Admin has an empty password, so "secret" must be refused. The message may
    // not repeat what was typed.
    EXPECT_EQ(wrong.code, 1);
    EXPECT_TRUE(wrong.err.contains(QStringLiteral("wrong password"))) << wrong.err.toStdString();
    EXPECT_FALSE(wrong.err.contains(QStringLiteral("secret")));
    const ProgramRun ok = run({QStringLiteral("--home"), dir.path(), QStringLiteral("--set-autologin"), QStringLiteral("Admin")}, "\n");
    EXPECT_EQ(ok.code, 0) << ok.err.toStdString();
    // An unknown user is refused even with the empty line that was right for Admin.
    const ProgramRun ghost = run({QStringLiteral("--home"), dir.path(), QStringLiteral("--set-autologin"), QStringLiteral("ghost")}, "\n");
    EXPECT_EQ(ghost.code, 1);
}

TEST(ShiftsProgram, HeadlessEndsWhenTheStoredLoginDoesNotMatch)
{
    if (!QFile::exists(program()))
        GTEST_SKIP() << "ltservice is not built";
    QTemporaryDir dir;
    writeSettings(dir.path());
    QFile f(dir.path() + QStringLiteral("/lterv.ini"));
    // Appended, so that the ports written by writeSettings stay in the file.
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("[Autodenlu]\ndenName=ghost\n");
    f.close();
    // A service that kept running would be killed after 30 seconds and give -2, so the 1 below
    // also proves that it ended by itself.
    const ProgramRun r = run({QStringLiteral("--home"), dir.path(), QStringLiteral("--headless")});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("do not match"))) << r.err.toStdString();
}
