// The client file and command service: which files it serves, how it
// answers each request, and the transport over loopback with the
// simulator's client side.
#include "clientlink/fileservice.h"
#include "clientlink/upgradelist.h"
#include "common/programfolder.h"
#include "simfiles.h"
#include "testagent.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace {

// QCoreApplication keeps references to argc and argv for its whole life, so both live at namespace
// scope rather than inside a function.
int g_argc = 1;
char g_arg0[] = "test_fileservice";
char *g_argv[] = {g_arg0, nullptr};
// Built during static initialization, so it exists before any test opens a socket or waits for
// events. It is never deleted and lasts until the process ends.
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// Requests and expected replies use the session's own line framing, so the tests compare the text
// of lines and not how a line is encoded or ended.
QByteArray utf16Line(const QString &text) { return FileServiceSession::line(text); }

class FileServiceTest : public ::testing::Test {
protected:
    // Each test gets its own folder tree. The settings file lies beside updata and Plugin, so a
    // path that climbs out of either one reaches a file that really exists, and a refusal cannot
    // be explained by a missing file.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
        root = QDir(dir.path());
        ASSERT_TRUE(root.mkpath("updata/sub"));
        ASSERT_TRUE(root.mkpath("Plugin"));
        // 307207 bytes, the size the tests below spell out. The odd 7 bytes keep it from being a
        // whole number of kilobytes, so a transfer in such blocks ends with a partial one.
        write("updata/client.exe", QByteArray(300 * 1024 + 7, 'x'));
        write("updata/sub/skin.dat", "skin");
        write("Plugin/game.dll", "plug");
        write("lterv.ini", "secret settings");
        write("outside.txt", "outside");
        backend.programFolder = dir.path();
        backend.upgradeFolder = root.filePath("updata");
        backend.pluginFolder = root.filePath("Plugin");
        backend.upgradeDone = [](const QString &mi) { UpgradeList::markDone(mi); };
        // The callbacks read the fixture's members when they are called, so a test can change idle
        // or advert after its session or service was built.
        backend.idleMachines = [this] { return idle; };
        backend.changeMachine = [this](const QString &peer, const QString &source, const QString &target) {
            changes << peer + "|" + source + "|" + target;
            return QStringLiteral("换机成功，你现在的要上的电脑名为：") + target;
        };
        backend.advertisement = [this] { return advert; };
    }

    // The parent folder must already exist, since QFile creates none. A failed assertion here
    // leaves only this helper; the calling test runs on.
    void write(const QString &name, const QByteArray &bytes)
    {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // Everything one request line queues, flattened: files as "<file:path:size>".
    QByteArray ask(FileServiceSession &s, const QString &request)
    {
        const QByteArray bytes = utf16Line(request);
        EXPECT_TRUE(s.feed(bytes.constData(), bytes.size()));
        QByteArray out;
        // A chunk is either bytes or a file to be sent. Files are shown by path and size without
        // being read, so client.exe appears as a short marker ending in 307207 and not as its
        // contents.
        for (const FileServiceSession::Chunk &c : s.output())
            out += c.file.isEmpty() ? c.bytes : ("<file:" + c.file.toUtf8() + ":" + QByteArray::number(c.fileSize) + ">");
        // Emptied so that the next call returns only its own reply. The session's other state
        // stays, which the tests of several-step exchanges rely on.
        s.output().clear();
        return out;
    }

    QTemporaryDir dir;
    QDir root;
    FileServiceBackend backend;
    QStringList idle;
    QStringList changes;
    // Empty stands for no advertisement, which is answered with NOFILE.
    QByteArray advert;
};

TEST_F(FileServiceTest, OnlyFilesInsideTheFolderAreServed)
{
    // The target of this link exists and the link itself lies inside updata, so only following the
    // link to its end can show that it leads out.
    ASSERT_TRUE(QFile::link(root.filePath("lterv.ini"), root.filePath("updata/escape.lnk")));
    ASSERT_TRUE(QFile::link(root.filePath("updata/client.exe"), root.filePath("updata/inside.lnk")));
    const QString updata = root.filePath("updata");
    // The temporary folder may itself be reached through a link. Served paths come back with links
    // resolved, so the expected prefix has to be resolved too.
    const QString canonicalUpdata = QFileInfo(updata).canonicalFilePath();
    struct Case {
        const char *requested;
        const char *served;  // relative to updata, nullptr: refused
    } cases[] = {
        {"client.exe", "client.exe"},
        {" client.exe ", "client.exe"},
        {"sub/skin.dat", "sub/skin.dat"},
        {"sub\\skin.dat", "sub/skin.dat"},
        {"inside.lnk", "client.exe"},  // a link within the folder is the file it names
        {"escape.lnk", nullptr},       // a link out of it is not
        {"../lterv.ini", nullptr},
        {"..\\lterv.ini", nullptr},
        {"sub/../../lterv.ini", nullptr},
        {"sub/../client.exe", nullptr},  // ".." is refused wherever it leads
        {"/etc/passwd", nullptr},
        {"C:/Windows/win.ini", nullptr},
        {"c:lterv.ini", nullptr},
        {"sub", nullptr},  // a folder
        {"missing.exe", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        const std::optional<QString> got = ResolveServedFile(updata, updata, QString::fromUtf8(c.requested));
        if (c.served) {
            ASSERT_TRUE(got.has_value()) << c.requested;
            EXPECT_EQ(*got, canonicalUpdata + "/" + c.served) << c.requested;
        } else {
            EXPECT_FALSE(got.has_value()) << c.requested << " -> " << got.value_or(QString()).toStdString();
        }
    }
}

TEST_F(FileServiceTest, GetFileSendsPathAndSizeThenTheBytesThenOk)
{
    FileServiceSession s(backend, "127.0.0.5");
    const QString path = QFileInfo(root.filePath("updata/client.exe")).canonicalFilePath();
    // The field after the file name does not change the answer: the size line, the bytes and the
    // closing line are those of the file named first.
    EXPECT_EQ(ask(s, "GETFILE:client.exe;2026-12-14 10:00:00;"),
              utf16Line(path + ";" + QString::number(300 * 1024 + 7)) + "<file:" + path.toUtf8() + ":307207>"
                  + utf16Line("OKOK_okok"));
    // One session takes all the refusals in turn, so a refused request must leave it able to
    // answer the next. The last request has an empty name.
    for (const char *refused : {"GETFILE:../lterv.ini;", "GETFILE:missing;", "GETFILE:escape;", "GETFILE:"})
        EXPECT_EQ(ask(s, refused), utf16Line("NOFILE:")) << refused;
}

TEST_F(FileServiceTest, PluginsComeOnlyFromThePluginFolder)
{
    FileServiceSession s(backend, "127.0.0.5");
    const QString dll = QFileInfo(root.filePath("Plugin/game.dll")).canonicalFilePath();
    // A plugin's header line holds the size alone, 4 for "plug", while GETFILE puts the path
    // before the size.
    const QByteArray served = utf16Line("4") + "<file:" + dll.toUtf8() + ":4>" + utf16Line("OKOK_okok");
    // The folder prefix is optional: with or without it the name is looked up in the plugin
    // folder. That is why updata/client.exe is refused below although it exists under the program
    // folder.
    EXPECT_EQ(ask(s, "GETPLUGINFILE:Plugin\\game.dll;x"), served);
    EXPECT_EQ(ask(s, "GETPLUGINFILE:game.dll;x"), served);
    for (const char *refused : {"GETPLUGINFILE:lterv.ini;", "GETPLUGINFILE:Plugin\\..\\lterv.ini;",
                                "GETPLUGINFILE:updata/client.exe;", "GETPLUGINFILE:/etc/passwd;"})
        EXPECT_EQ(ask(s, refused), utf16Line("NOFILE:")) << refused;
}

TEST_F(FileServiceTest, UpgradeReportTakesOnlyTheFirstListingOff)
{
    // The return value counts the files directly in updata, so sub/skin.dat is not included. A-01
    // is listed twice on purpose, to show that one report removes one entry.
    ASSERT_EQ(UpgradeList::write({"A-01", "A-02", "A-01"}), 1);  // client.exe
    FileServiceSession s(backend, "127.0.0.5");
    EXPECT_EQ(ask(s, "UPDATEFILEOK:A-01"), utf16Line("UPDATEFILEOK"));
    // The "?" fallback makes an unreadable list fail the comparison instead of passing for some
    // real list.
    EXPECT_EQ(UpgradeList::pendingMachines().value_or(QStringList{"?"}), (QStringList{"A-02", "A-01"}));
    // A name not (or no longer) listed still gets its answer.
    EXPECT_EQ(ask(s, "UPDATEFILEOK:B-09"), utf16Line("UPDATEFILEOK"));
    EXPECT_EQ(UpgradeList::pendingMachines().value_or(QStringList{"?"}), (QStringList{"A-02", "A-01"}));
}

TEST_F(FileServiceTest, ChangeOfMachineGoesToTheHandlerWithThePeer)
{
    FileServiceSession s(backend, "127.0.0.5");
    // The blanks around the target are trimmed before the handler sees it. The peer comes from the
    // session's own address, not from anything in the request.
    EXPECT_EQ(ask(s, "CLIENT_FAIJI:A-01; A-07 "), utf16Line("换机成功，你现在的要上的电脑名为：A-07"));
    EXPECT_EQ(changes, QStringList{"127.0.0.5|A-01|A-07"});
}

TEST_F(FileServiceTest, FreePcsAreSentAfterTheClientsNextLine)
{
    FileServiceSession s(backend, "127.0.0.5");
    // With nobody free there are no names to wait for, so the next line is taken as a new request
    // at once; the second CLIENT_GETNOSU below depends on this.
    EXPECT_EQ(ask(s, "CLIENT_GETNOSU:"), utf16Line("NONONO:0"));
    idle = QStringList{"A-03", "A-04"};
    EXPECT_EQ(ask(s, "CLIENT_GETNOSU:"), utf16Line("YESDATA:2"));
    // Only the count was sent so far. This line releases the names, one per line, and the session
    // then goes back to reading requests.
    EXPECT_EQ(ask(s, "OK"), utf16Line("A-03") + utf16Line("A-04"));
    // The line after the names is a request again.
    EXPECT_EQ(ask(s, "GETFILE:nothing;"), utf16Line("NOFILE:"));
}

TEST_F(FileServiceTest, AdvertisementPackage)
{
    FileServiceSession s(backend, "127.0.0.5");
    EXPECT_EQ(ask(s, "GETGUIGAOFILENEW:"), utf16Line("NOFILE:"));
    // The length is given because the data starts with a zero byte; without it the array would be
    // built from an empty C string.
    advert = QByteArray("\x00\x01zip", 5);
    EXPECT_EQ(ask(s, "GETGUIGAOFILENEW:"), utf16Line("5") + advert + utf16Line("OKOK_okok"));
}

TEST_F(FileServiceTest, LinesAcrossReadsQuitAndGarbage)
{
    FileServiceSession s(backend, "127.0.0.5");
    // A request cut at an odd byte, unknown lines ignored, QUIT anywhere in a line.
    const QByteArray bytes = utf16Line("HELLO") + utf16Line("GETFILE:x;") + utf16Line("xxOKOK_QUITxx") + utf16Line("GETFILE:y;");
    // Three bytes at a time splits the two-byte characters: the first read ends halfway through
    // the second letter of HELLO. The session has to keep the odd byte until the next read.
    for (qsizetype i = 0; i < bytes.size(); i += 3)
        ASSERT_TRUE(s.feed(bytes.constData() + i, std::min<qsizetype>(3, bytes.size() - i)));
    QByteArray out;
    for (const auto &c : s.output())
        out += c.bytes;
    // HELLO yields nothing and GETFILE:x one refusal. The request behind the quit line gets no
    // answer, although feed still returned true for it.
    EXPECT_EQ(out, utf16Line("NOFILE:") + utf16Line("OKOK_Goodbye!"));
    EXPECT_TRUE(s.closing());

    FileServiceSession endless(backend, "127.0.0.5");
    // 20000 bytes with no line end. A session must not buffer such a line without bound, so feed
    // reports failure.
    const QByteArray longLine(2 * 10000, 'A');
    EXPECT_FALSE(endless.feed(longLine.constData(), longLine.size()));
}

TEST_F(FileServiceTest, AClientThatAsksWithoutReadingIsDropped)
{
    FileServiceSession s(backend, "127.0.0.5");
    QByteArray flood;
    // The loop runs to kMaxQueued inclusive, one request more than the limit, and nothing takes
    // the output in between.
    for (int i = 0; i <= FileServiceSession::kMaxQueued; ++i)
        flood += utf16Line("GETFILE:client.exe;");
    EXPECT_FALSE(s.feed(flood.constData(), flood.size()));
}

// ------------------------------------------------------------ over sockets

class FileServiceServer : public FileServiceTest {
protected:
    // The base part comes first because the service is built from the filled-in backend. Port 0
    // lets the system choose a free port, which the tests then read from the service.
    void SetUp() override
    {
        FileServiceTest::SetUp();
        service = std::make_unique<FileService>(backend);
        ASSERT_TRUE(service->listen(0, QHostAddress::LocalHost));
    }
    // Sends `request` and reads until `size` bytes came (or the time is up).
    QByteArray fetch(const QString &request, qsizetype size)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, service->port());
        EXPECT_TRUE(waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5000));
        s.write(utf16Line(request));
        QByteArray got;
        // The result of the wait is not checked: on a time-out the bytes so far are returned, and
        // the caller's comparison shows what is missing.
        waitUntil([&] {
            got += s.readAll();
            return got.size() >= size;
        }, 10000);
        return got;
    }
    // Destroyed before the base fixture's members, so the callbacks' data and the temporary folder
    // outlive the service.
    std::unique_ptr<FileService> service;
};

TEST_F(FileServiceServer, AFileArrivesWholeWhileAStuckPeerWaits)
{
    // One peer sends half a request and never reads; another downloads.
    QTcpSocket stuck;
    stuck.connectToHost(QHostAddress::LocalHost, service->port());
    ASSERT_TRUE(waitUntil([&] { return stuck.state() == QAbstractSocket::ConnectedState; }, 5000));
    // Nine bytes are four and a half characters, so the server holds an incomplete line for this
    // peer throughout the other's download.
    stuck.write(utf16Line("GETFILE:client.exe;").left(9));
    const QString path = QFileInfo(root.filePath("updata/client.exe")).canonicalFilePath();
    const QByteArray expected = utf16Line(path + ";307207") + QByteArray(307207, 'x') + utf16Line("OKOK_okok");
    EXPECT_EQ(fetch("GETFILE:client.exe;", expected.size()), expected);
    EXPECT_EQ(stuck.state(), QAbstractSocket::ConnectedState);
}

TEST_F(FileServiceServer, QuitIsAnsweredThenTheServerHangsUp)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, service->port());
    ASSERT_TRUE(waitUntil([&] { return s.state() == QAbstractSocket::ConnectedState; }, 5000));
    s.write(utf16Line("OKOK_QUIT"));
    QByteArray got;
    EXPECT_TRUE(waitUntil([&] {
        got += s.readAll();
        return s.state() == QAbstractSocket::UnconnectedState;
    }, 5000));
    // Picks up bytes that arrived between the last read in the wait and the disconnect.
    got += s.readAll();
    EXPECT_EQ(got, utf16Line("OKOK_Goodbye!"));
    // The client can see the hang-up before the server has dropped the connection from its count,
    // so this is waited for separately.
    EXPECT_TRUE(waitUntil([&] { return service->openConnections() == 0; }, 5000));
}

TEST_F(FileServiceServer, TheSimulatedAgentUpgradesAndLeavesTheList)
{
    write("updata/patch.bin", QByteArray(70000, 'p'));
    ASSERT_EQ(UpgradeList::write({"A-01", "A-02"}), 2);  // client.exe and patch.bin (not the folder)
    QStringList reports;
    SimFileClient::Options o;
    o.port = service->port();
    auto *client = new SimFileClient("A-01", o);
    client->report = [&reports](const QString &l) { reports << l; };
    client->upgrade();
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }, 10000));
    EXPECT_EQ(reports, QStringList{"files upgrade done (2 files)"});
    EXPECT_EQ(UpgradeList::pendingMachines().value_or(QStringList{"?"}), QStringList{"A-02"});

    // A file the list names but the folder lost: no report, the PC stays listed.
    QFile::remove(root.filePath("updata/client.exe"));
    // Must be emptied before the second client starts, or the wait below would end at once on the
    // first client's report.
    reports.clear();
    auto *second = new SimFileClient("A-02", o);
    second->report = [&reports](const QString &l) { reports << l; };
    second->upgrade();
    ASSERT_TRUE(waitUntil([&] { return !reports.isEmpty(); }, 10000));
    EXPECT_EQ(reports, QStringList{"files missing file client.exe"});
    EXPECT_EQ(UpgradeList::pendingMachines().value_or(QStringList{"?"}), QStringList{"A-02"});
}

TEST_F(FileServiceServer, SimulatedFreePcsAndChange)
{
    idle = QStringList{"A-05", "A-06"};
    QStringList reports;
    SimFileClient::Options o;
    o.port = service->port();
    auto *a = new SimFileClient("A-01", o);
    a->report = [&reports](const QString &l) { reports << l; };
    a->freeMachines();
    auto *b = new SimFileClient("A-01", o);
    b->report = [&reports](const QString &l) { reports << l; };
    b->changeMachine("A-05");
    ASSERT_TRUE(waitUntil([&] { return reports.size() == 2; }, 10000));
    // The two clients run side by side and may finish in either order; sorting puts "files free"
    // before "files reply".
    reports.sort();
    EXPECT_EQ(reports, (QStringList{"files free A-05 A-06", "files reply \"换机成功，你现在的要上的电脑名为：A-05\""}));
    // Over a real socket the peer is the address the client connected from, here loopback.
    EXPECT_EQ(changes, QStringList{"127.0.0.1|A-01|A-05"});
}

} // namespace
