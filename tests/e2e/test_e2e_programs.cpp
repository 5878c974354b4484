// The three programs as a technician meets them: --version and --help on the
// real binaries, the program folder an installed copy uses, and the start
// refused with one clear line (exit status 1, nothing touched) on a folder
// or settings file the user cannot write.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "../support/loopback.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The fallback applies only when LT_BIN_DIR is not set at all. A variable that is set but empty
// gives an empty path.
QString binDir()
{
    return qEnvironmentVariable("LT_BIN_DIR", QStringLiteral(LT_BINARY_DIR "/bin"));
}

// A code of 0 or more is the program's own exit status. Negative codes come from run: -1 when the
// program did not start, -2 when it was killed after the time limit, -3 when it crashed.
struct Outcome {
    int code = -1;
    QString out;
    QString err;
};

// Runs a program to its end and collects both output streams, blocking for up to ten seconds for
// the start and sixty for the run. Failures are told through the code, so a test comparing it with
// 0, 1 or 2 fails on them as well.
Outcome run(const QString &program, const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Outcome r;
    if (!p.waitForStarted(10000))
        return r;
    // With its input closed, a program that reads standard input sees the end of it instead of
    // waiting until the time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        // The wait after the kill lets the process end before its remaining output is read and p
        // is destroyed.
        p.waitForFinished();
        r.code = -2;
    } else {
        // The exit code means something only after a normal exit, so a crash gets a code of its
        // own.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Every "--option" a help text mentions.
QStringList optionsIn(const QString &text)
{
    QStringList found;
    // The look-behind refuses a match that starts inside a word or a longer run of dashes, so
    // "a--b" gives nothing. The match ends at the first character that is neither a lower-case
    // letter nor a dash: "--home=DIR" gives "--home".
    const QRegularExpression word(QStringLiteral("(?<![\\w-])--[a-z][a-z-]*"));
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QString o = it.next().captured(0);
        // A help text may name an option several times. It is kept once, at its first place.
        if (!found.contains(o))
            found << o;
    }
    return found;
}

QByteArray readAll(const QString &file)
{
    QFile f(file);
    // The marker keeps a file that cannot be opened apart from an empty one in comparisons.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

} // namespace

TEST(Programs, EachPrintsItsVersionAndAHelpListingItsOptions)
{
    // The lists are a minimum: an option missing from the help fails the test, while an additional
    // one in the help does not.
    const struct {
        const char *name;
        QStringList options;  // what a technician needs to find in --help
    } programs[] = {
        {"ltservice",
         {"--home", "--headless", "--log-to-stderr", "--check", "--repair", "--control", "--set-autologin",
          "--init-data-server", "--admin", "--move-cards-to-data-server", "--version", "--help"}},
        {"ltclient-sim", {"--server", "--count", "--home", "--do", "--pc-services", "--version", "--help"}},
        {"ltcompanion", {"--server", "--credentials", "--timeout", "--version", "--help"}},
    };
    for (const auto &p : programs) {
        // Names the program in each failure message, since the checks below are the same for all
        // three.
        SCOPED_TRACE(p.name);
        const QString program = binDir() + QLatin1Char('/') + QString::fromUtf8(p.name);
        ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
        const Outcome version = run(program, {QStringLiteral("--version")});
        EXPECT_EQ(version.code, 0) << version.err.toStdString();
        // Apart from surrounding white space, the output must be exactly the program's name, a
        // blank and the version.
        EXPECT_EQ(version.out.trimmed(), QStringLiteral("%1 %2").arg(QString::fromUtf8(p.name), QStringLiteral(LT_VERSION)));
        const Outcome help = run(program, {QStringLiteral("--help")});
        EXPECT_EQ(help.code, 0) << help.err.toStdString();
        const QStringList listed = optionsIn(help.out);
        for (const QString &o : p.options)
            EXPECT_TRUE(listed.contains(o)) << o.toStdString() << " missing from:\n" << help.out.toStdString();
    }
}

TEST(Programs, EveryOptionTheHelpOfLtserviceNamesIsAccepted)
{
    const QString program = binDir() + QStringLiteral("/ltservice");
    const Outcome help = run(program, {QStringLiteral("--help")});
    ASSERT_EQ(help.code, 0);
    const QStringList listed = optionsIn(help.out);
    // Guards the loop below: if the help or the pattern changed so that few options were found,
    // the loop would pass after checking little or nothing.
    ASSERT_GE(listed.size(), 10) << help.out.toStdString();
    // Followed by --version, an accepted option ends the run at once with
    // status 0 and the version; an unknown one is a usage error (status 2).
    for (const QString &o : listed) {
        QStringList args{o};
        // These options take a value. Without the filler "x" the following --version would be read
        // as that value, as in "--home --version", and would not end the run.
        if (o == QLatin1String("--home") || o == QLatin1String("--control") || o == QLatin1String("--set-autologin")
            || o == QLatin1String("--admin"))
            args << QStringLiteral("x");
        // --repair is tried together with --check, giving "--check --repair --version".
        if (o == QLatin1String("--repair"))
            args.prepend(QStringLiteral("--check"));
        args << QStringLiteral("--version");
        const Outcome r = run(program, args);
        EXPECT_EQ(r.code, 0) << o.toStdString() << ": " << r.err.toStdString();
    }
    EXPECT_EQ(run(program, {QStringLiteral("--no-such-option")}).code, 2);
}

TEST(Programs, TheHelpNamesTheProgramFolderInUseAndItsSettingsFiles)
{
    const QString program = binDir() + QStringLiteral("/ltservice");
    QTemporaryDir home;
    // --home stands beside --help, so the help has to report the chosen folder and how it was
    // chosen, not the default one.
    const Outcome chosen = run(program, {QStringLiteral("--home"), home.path(), QStringLiteral("--help")});
    EXPECT_TRUE(chosen.out.contains(QStringLiteral("Program folder:\n  %1 (from --home)\n").arg(home.path())))
        << chosen.out.toStdString();
    EXPECT_TRUE(chosen.out.contains(home.path() + QStringLiteral("/lterv.ini"))) << chosen.out.toStdString();
    EXPECT_TRUE(chosen.out.contains(home.path() + QStringLiteral("/ltcode.ini"))) << chosen.out.toStdString();
    EXPECT_EQ(QDir(home.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
        << "--help creates nothing";

    const Outcome plain = run(program, {QStringLiteral("--help")});
    // The canonical path has symbolic links resolved, so the expected text is the real folder even
    // when the build tree is reached through a link.
    const QString exeFolder = QFileInfo(program).canonicalPath();
    EXPECT_TRUE(plain.out.contains(QStringLiteral("Program folder:\n  %1 (the folder of the executable)\n").arg(exeFolder)))
        << plain.out.toStdString();

    // The simulator is given the same folder and has to name the same lterv.ini as the service
    // does.
    const Outcome sim = run(binDir() + QStringLiteral("/ltclient-sim"), {QStringLiteral("--home"), home.path(), QStringLiteral("--help")});
    EXPECT_TRUE(sim.out.contains(home.path() + QStringLiteral("/lterv.ini"))) << sim.out.toStdString();
}

// A copy in <prefix>/bin beside <prefix>/share/ltservice is installed: its
// program folder is the user's data folder, never the package's bin folder.
TEST(Programs, AnInstalledCopyKeepsItsDataInTheUsersDataFolder)
{
    // Builds a small installed tree in a temporary folder: usr/bin for the program,
    // usr/share/ltservice as the mark of an installation, and a home folder for the user.
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("usr/bin")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("usr/share/ltservice")));
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("home/cashier")));
    const QString installed = root.filePath(QStringLiteral("usr/bin/ltservice"));
    // A real copy and not a link, so that the resolved folder of the executable is the temporary
    // usr/bin. QFile::copy takes the permissions along, which keeps the copy executable.
    ASSERT_TRUE(QFile::copy(binDir() + QStringLiteral("/ltservice"), installed));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home/cashier")));
    // An XDG_DATA_HOME inherited from the test's own environment would take the place of the
    // .local/share folder under HOME that is expected here.
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    const Outcome r = run(installed, {QStringLiteral("--help")}, env);
    const QString folder = root.filePath(QStringLiteral("home/cashier/.local/share/ltservice"));
    EXPECT_TRUE(r.out.contains(QStringLiteral("Program folder:\n  %1 (the user's data folder").arg(folder))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(folder + QStringLiteral("/lterv.ini"))) << r.out.toStdString();

    // HOME stays set, so this run shows that XDG_DATA_HOME goes before it: the folder becomes
    // data/ltservice.
    env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
    const Outcome xdg = run(installed, {QStringLiteral("--help")}, env);
    EXPECT_TRUE(xdg.out.contains(QStringLiteral("Program folder:\n  %1/ltservice (").arg(root.filePath(QStringLiteral("data")))))
        << xdg.out.toStdString();
}

namespace {

// Runs ltservice as a user who does not own the files the test made: as
// root through setpriv as "nobody" (root itself may write everything); as
// any other user directly, with the files' permissions taken away.
struct OtherUser {
    // Must stay declared before setpriv, whose initialiser reads it, because members are
    // initialised in the order of their declaration.
    bool root = geteuid() == 0;
    QString setpriv = root ? findSetpriv() : QString();

    static QString findSetpriv()
    {
        for (const char *p : {"/usr/bin/setpriv", "/bin/setpriv"})
            if (QFileInfo(QString::fromUtf8(p)).isExecutable())
                return QString::fromUtf8(p);
        return QString();
    }
    // Only root needs the tool. Without it the test is skipped, since root could write to the
    // locked files and no refusal would come.
    bool possible() const { return !root || !setpriv.isEmpty(); }
    Outcome start(const QStringList &args) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LT_VOICE_SINK"), QStringLiteral("null"));
        // The run must not depend on the home folder of whoever runs the tests.
        env.insert(QStringLiteral("HOME"), QStringLiteral("/nonexistent"));
        const QString program = binDir() + QStringLiteral("/ltservice");
        if (!root)
            return run(program, args, env);
        // Clearing the groups drops the supplementary groups of root, which could still give
        // access to files. The "--" ends the options of setpriv, so --headless and the others
        // reach ltservice.
        return run(setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                        QStringLiteral("--clear-groups"), QStringLiteral("--"), program} + args, env);
    }
};

// A folder the other user may enter and read but not write: as root the
// test's own files (owned by root, 0755/0644); otherwise read-only modes.
void readOnlyForOthers(const QString &path, bool folder)
{
    ::chmod(path.toLocal8Bit().constData(), folder ? 0555 : 0444);
}

} // namespace

TEST(Programs, AStartOnAFolderOrSettingsFileTheUserCannotWriteIsRefused)
{
    const OtherUser user;
    if (!user.possible())
        GTEST_SKIP() << "running as root without setpriv: no other user to run as";
    // QTemporaryDir creates its folder for the owner alone, so another user could not even enter
    // it without the change of mode that follows.
    QTemporaryDir top;
    ::chmod(top.path().toLocal8Bit().constData(), 0755);  // the other user may enter

    // The folder cannot be written.
    const QString locked = top.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir().mkpath(locked));
    // The settings file is written while the folder can still be written to. Once it is locked, a
    // test that does not run as root could not create the file.
    QFile ini(locked + QStringLiteral("/lterv.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[tcpcom]\ntcpcom=3377\n");
    ini.close();
    readOnlyForOthers(ini.fileName(), false);
    readOnlyForOthers(locked, true);
    const Outcome a = user.start({QStringLiteral("--headless"), QStringLiteral("--home"), locked});
    EXPECT_EQ(a.code, 1);
    EXPECT_TRUE(a.err.contains(QStringLiteral("ltservice: the program folder %1 is not writable").arg(locked))) << a.err.toStdString();
    // Exactly one line end means one message and nothing after it.
    EXPECT_EQ(a.err.count(QLatin1Char('\n')), 1) << "one line: " << a.err.toStdString();
    // Hidden entries are listed too, so a dot file left behind would show. The mode given back
    // next lets QTemporaryDir clear the folder when the test does not run as root.
    EXPECT_EQ(QDir(locked).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("lterv.ini")});
    ::chmod(locked.toLocal8Bit().constData(), 0755);

    // The folder is the user's, the settings file is not: read-only, or
    // not even readable.
    const QString cafe = top.filePath(QStringLiteral("cafe"));
    ASSERT_TRUE(QDir().mkpath(cafe));
    ::chmod(cafe.toLocal8Bit().constData(), 0777);
    const QString settings = cafe + QStringLiteral("/lterv.ini");
    // The copy takes over the read-only mode of the source. Each turn of the loop sets the mode it
    // needs.
    QFile::copy(ini.fileName(), settings);
    const QByteArray before = readAll(ini.fileName());
    for (const int mode : {0444, 0000}) {
        // The trace prints the mode as a decimal number: 0444 appears as 292 and 0000 as 0.
        SCOPED_TRACE(mode);
        ::chmod(settings.toLocal8Bit().constData(), mode_t(mode));
        const Outcome b = user.start({QStringLiteral("--headless"), QStringLiteral("--home"), cafe});
        EXPECT_EQ(b.code, 1);
        EXPECT_TRUE(b.err.contains(QStringLiteral("ltservice: the settings file %1 cannot be read and written").arg(settings)))
            << b.err.toStdString();
        EXPECT_EQ(b.err.count(QLatin1Char('\n')), 1) << "one line: " << b.err.toStdString();
        ::chmod(settings.toLocal8Bit().constData(), 0644);
        // Read only after the mode is back at 0644, because with 0000 a test that is not root
        // could not read the file itself.
        EXPECT_EQ(readAll(settings), before) << "the settings stay as they were";
        // This folder can be written to by everyone, so files could have been created here. That
        // only lterv.ini is there shows that the refusal came first.
        EXPECT_EQ(QDir(cafe).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{QStringLiteral("lterv.ini")})
            << "no lock, no database, no log";
    }
    ::chmod(cafe.toLocal8Bit().constData(), 0755);
}

// Under a service manager standard error is the log: what the headless
// server writes to its error log reaches it too, each line once.
TEST(Programs, AHeadlessServerLogsToStandardErrorWhenAsked)
{
    QTemporaryDir home;
    // The client port is taken: the start goes on and says so in its log.
    QTcpServer taken;
    // Port 0 lets the system pick a free port, which stays in use for as long as taken lives. Its
    // number goes into the settings as the client port, so the service is bound to collide with
    // it.
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    QFile ini(home.filePath(QStringLiteral("lterv.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write(QStringLiteral("[tcpcom]\ntcpcom=%1\n[net]\nbeaconaddr=127.0.0.1\nwakeaddr=127.0.0.1\n"
                             "[ports]\nbeacon=%2\ncompanion=%3\nfiles=%4\nproclist=%5\n")
                  .arg(taken.serverPort()).arg(freeTcpPort()).arg(freeTcpPort()).arg(freeTcpPort()).arg(freeTcpPort())
                  .toUtf8());
    // Closing writes the buffered text to disk before the service starts and reads it.
    ini.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LT_VOICE_SINK"), QStringLiteral("null"));
    p.setProcessEnvironment(env);
    p.start(binDir() + QStringLiteral("/ltservice"),
            {QStringLiteral("--headless"), QStringLiteral("--log-to-stderr"), QStringLiteral("--home"), home.path()});
    QString err;
    QElapsedTimer waited;
    waited.start();
    // Ends on the log-in line, on the end of the process or after a minute. No event loop runs
    // here: waitForReadyRead itself moves the pipes and the process state along, and its 200 ms
    // limit sets the pace of the loop.
    while (!err.contains(QStringLiteral("logged in")) && p.state() != QProcess::NotRunning && waited.elapsed() < 60000) {
        p.waitForReadyRead(200);
        err += QString::fromUtf8(p.readAllStandardError());
    }
    ASSERT_TRUE(err.contains(QStringLiteral("logged in"))) << err.toStdString();
    p.terminate();
    p.waitForFinished(30000);
    // Picks up what was written between the log-in line and the exit, so that the count below
    // covers the whole run.
    err += QString::fromUtf8(p.readAllStandardError());
    const QString busy = QStringLiteral("%1端口被占用").arg(taken.serverPort());
    EXPECT_TRUE(err.contains(QStringLiteral("ltservice: headless: ") + busy)) << err.toStdString();
    // Counted without the prefix, so a second copy of the message in another format would be found
    // as well.
    EXPECT_EQ(err.count(busy), 1) << err.toStdString();
    EXPECT_FALSE(err.contains(QStringLiteral("<3>"))) << "the level prefix is only for the journal";
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
}
