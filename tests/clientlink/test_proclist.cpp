// The process-list line service: the line reader, one connection's rules,
// the list's rows and sort, and the server with PCs on their own loopback
// addresses.
#include "clientlink/proclist.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>

#include "../support/loopback.h"

namespace {

int g_argc = 1;
char g_arg0[] = "test_proclist";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

// Runs the event loop until done() holds or the time is up. done() is called repeatedly and once
// more at the end, so it must have no side effects; a condition that already holds returns without
// any event being processed.
bool waitFor(const std::function<bool()> &done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// Two bytes per character in the machine's byte order, with no line end added. Tests use it for
// bare LF endings and for text that never ends.
QByteArray utf16(const QString &text) { return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2); }
// Encodes with the session's own function, so the tests send and expect the same line ending as
// the service.
QByteArray line(const QString &text) { return ProcListSession::encodeLine(text); }

} // namespace

TEST(ProcListLines, SplitAtLfInAnyPieces)
{
    // The third line ends in a bare LF while the others end as encodeLine writes them, and the
    // last one is empty. It has to come out as an empty string, not as no line.
    const QByteArray bytes = line("SENDNOPRESS:2") + line("1234,C:\\游戏\\game.exe") + utf16("5,x\n") + line("");
    // Odd sizes cut characters in half, and a piece of 64 bytes can complete more than one line,
    // which is why takeLine is called until it gives nothing.
    for (const int chunk : {1, 2, 3, 5, 64}) {
        ProcListLineReader r;
        QStringList lines;
        for (qsizetype at = 0; at < bytes.size(); at += chunk) {
            ASSERT_TRUE(r.feed(bytes.constData() + at, std::min<qsizetype>(chunk, bytes.size() - at)));
            while (auto l = r.takeLine())
                lines << *l;
        }
        EXPECT_EQ(lines, QStringList({"SENDNOPRESS:2", "1234,C:\\游戏\\game.exe", "5,x", ""})) << chunk;
    }
}

TEST(ProcListLines, ALfByteInsideACharacterIsNoLineEnd)
{
    // U+0A41 is the bytes 41 0A: its second byte is no line end.
    ProcListLineReader r;
    // On a little-endian machine the bytes are 41 0A 62 00 0D 00 0A 00. Only the last pair is a
    // line end, and the CR before it is dropped.
    const QByteArray bytes = utf16(QString(QChar(0x0A41)) + "b\r\n");
    ASSERT_TRUE(r.feed(bytes.constData(), bytes.size()));
    EXPECT_EQ(r.takeLine().value(), QString(QChar(0x0A41)) + "b");
    EXPECT_FALSE(r.takeLine());
}

TEST(ProcListLines, AnEndlessLineFails)
{
    ProcListLineReader r;
    const QByteArray chunk = utf16(QString(1000, 'a'));
    bool ok = true;
    // Ten pieces of 2000 bytes without a line end: the reader has to give up somewhere within
    // these 20000 bytes instead of storing them.
    for (int i = 0; i < 10 && ok; ++i)
        ok = r.feed(chunk.constData(), chunk.size());
    EXPECT_FALSE(ok);
    EXPECT_TRUE(r.failed());
    const QByteArray more = line("x");
    // Failure is final, so even a well-formed line is refused afterwards.
    EXPECT_FALSE(r.feed(more.constData(), more.size())) << "nothing more is taken";
}

TEST(ProcListSessionTest, Conversations)
{
    // One conversation: the lines the PC sends, then the state, the replies and the kept lines
    // that must result.
    struct Case {
        const char *what;
        QStringList sent;
        ProcListSession::State state;
        QStringList replies;
        QStringList lines;
    };
    using S = ProcListSession::State;
    // The count is answered with OK and the last announced line with OKOK_okok. For a count of 2
    // the second reply follows the second line; for 0 both replies come at once. Blanks around the
    // number are accepted, while a failed conversation gets no reply at all.
    const std::vector<Case> cases = {
        {"two processes", {"SENDNOPRESS: 2 ", "4,C:\\a.exe", "8,C:\\b.exe"}, S::Done, {"OK", "OKOK_okok"},
         {"4,C:\\a.exe", "8,C:\\b.exe"}},
        {"the marker inside a longer line", {"xxSENDNOPRESS:1", "4,a"}, S::Done, {"OK", "OKOK_okok"}, {"4,a"}},
        {"an empty list", {"SENDNOPRESS:0"}, S::Done, {"OK", "OKOK_okok"}, {}},
        {"lines still to come", {"SENDNOPRESS:3", "1,a"}, S::Lines, {"OK"}, {"1,a"}},
        {"lines after the last are ignored", {"SENDNOPRESS:1", "1,a", "2,b"}, S::Done, {"OK", "OKOK_okok"}, {"1,a"}},
        {"no count", {"HELLO"}, S::Failed, {}, {}},
        {"a count that is no number", {"SENDNOPRESS:abc"}, S::Failed, {}, {}},
        {"a negative count", {"SENDNOPRESS:-1"}, S::Failed, {}, {}},
        {"too many lines announced", {"SENDNOPRESS:99999"}, S::Failed, {}, {}},
    };
    for (const Case &c : cases) {
        ProcListSession s;
        QByteArray replies;
        for (const QString &l : c.sent) {
            const QByteArray b = line(l);
            replies += s.feed(b.constData(), b.size());
        }
        QByteArray want;
        for (const QString &r : c.replies)
            want += line(r);
        EXPECT_EQ(s.state(), c.state) << c.what;
        // Replies are compared as one run of bytes, so a missing, extra or reordered reply shows
        // up.
        EXPECT_EQ(replies, want) << c.what;
        EXPECT_EQ(s.lines(), c.lines) << c.what;
    }
}

TEST(ProcListSessionTest, TooMuchInAllFails)
{
    ProcListSession s;
    // More lines are announced than the loop below sends, so the session cannot end as Done before
    // a limit stops it.
    QByteArray b = line("SENDNOPRESS:4096");
    s.feed(b.constData(), b.size());
    const QByteArray one = line(QString(1000, 'p'));
    // Up to 2000 lines of 2000 bytes each would be about 4 MB. The loop stops as soon as the
    // session leaves the Lines state.
    for (int i = 0; i < 2000 && s.state() == ProcListSession::State::Lines; ++i)
        s.feed(one.constData(), one.size());
    EXPECT_EQ(s.state(), ProcListSession::State::Failed);
    EXPECT_LT(s.lines().size(), 2000);
}

TEST(ProcessRows, ParseLines)
{
    // Only the first comma separates id and path, so a comma in a file name survives. Outer blanks
    // and the CR are trimmed.
    EXPECT_EQ(ParseProcessLine("  1234,C:\\Program Files\\a,b.exe \r"),
              (ProcessEntry{"1234", "C:\\Program Files\\a,b.exe", ""}));
    // Without a comma the whole text is the id and the path stays empty.
    EXPECT_EQ(ParseProcessLine("42"), (ProcessEntry{"42", "", ""}));
    // A forwarded line has the machine's name and a semicolon in front. Without the semicolon
    // there is no result.
    const auto f = ParseForwardedProcessLine("A-01;77,C:\\x.exe");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->machine, "A-01");
    EXPECT_EQ(f->entry, (ProcessEntry{"77", "C:\\x.exe", ""}));
    EXPECT_FALSE(ParseForwardedProcessLine("no separator"));
}

TEST(ProcessRows, ThreeClicksOnAColumn)
{
    // click returns true for ascending. A repeated click on the same column flips the direction,
    // and a change of column starts ascending again, so the last click gives true although column
    // 0 was last left ascending and a plain flip would give false.
    ProcessSortState st;
    EXPECT_TRUE(st.click(0));
    EXPECT_FALSE(st.click(0));
    EXPECT_TRUE(st.click(0)) << "the third click sorts ascending again";
    EXPECT_TRUE(st.click(1)) << "another column starts ascending";
    EXPECT_FALSE(st.click(1));
    EXPECT_TRUE(st.click(0));
}

TEST(ProcessRows, SortRules)
{
    const std::vector<ProcessEntry> rows = {
        {"100", "c:\\Zeta.exe", ""}, {"", "b.exe", "x"}, {"9", "", ""}, {"20", "A.exe", "y"}};
    // The ids tell the rows apart, the empty one included, so an order can be written as a list of
    // ids.
    auto ids = [](const std::vector<ProcessEntry> &r) {
        QStringList out;
        for (const ProcessEntry &e : r)
            out << e.id;
        return out;
    };
    struct Case {
        int column;
        bool ascending;
        QStringList order;
    };
    // Column 0 sorts by number: 9, 20, 100, where text order would put 100 first. Empty cells come
    // last when ascending and first when descending. In column 2 the rows 100 and 9 are both empty
    // and keep their order from the input.
    for (const Case &c : {Case{0, true, {"9", "20", "100", ""}}, Case{0, false, {"", "100", "20", "9"}},
                          Case{1, true, {"20", "", "100", "9"}}, Case{1, false, {"9", "100", "", "20"}},
                          Case{2, true, {"", "20", "100", "9"}}}) {
        // SortProcesses works in place, so each case starts from a fresh copy.
        std::vector<ProcessEntry> r = rows;
        SortProcesses(r, c.column, c.ascending);
        EXPECT_EQ(ids(r), c.order) << c.column << (c.ascending ? " ascending" : " descending");
    }
}

// ------------------------------------------------------------------ server

namespace {

// A PC answering the server from its own loopback address.
struct FakePc {
    QTcpSocket socket;
    QByteArray received;
    // Binding to an address before connecting makes the server see each FakePc as a different
    // peer, though all run on one machine.
    explicit FakePc(const QString &address)
    {
        socket.bind(QHostAddress(address));
        QObject::connect(&socket, &QTcpSocket::readyRead, [this] { received += socket.readAll(); });
    }
    // Only starts the connection; it completes while waitConnected processes events.
    void connectTo(quint16 port) { socket.connectToHost(QHostAddress::LocalHost, port); }
    bool waitConnected() { return waitFor([this] { return socket.state() == QAbstractSocket::ConnectedState; }); }
    void send(const QString &l) { socket.write(line(l)); }
    // Also true before connectTo has been called, so it says something only once a connection was
    // started.
    bool closed() const { return socket.state() == QAbstractSocket::UnconnectedState; }
};

// Collects what the server signals. Attach it before listen so that no early event is lost.
struct ServerEvents {
    QList<QPair<QString, QStringList>> lists;
    QStringList refused;
    void attach(ProcListServer &s)
    {
        QObject::connect(&s, &ProcListServer::listReceived,
                         [this](const QString &peer, const QStringList &l) { lists << qMakePair(peer, l); });
        QObject::connect(&s, &ProcListServer::connectionRefused,
                         [this](const QString &peer, const QString &why) { refused << peer + ": " + why; });
    }
};

} // namespace

TEST(ProcListServerTest, TwoPcsAnsweringAtOnceKeepTheirOwnLines)
{
    ProcListServer server;
    ServerEvents ev;
    ev.attach(server);
    ASSERT_TRUE(server.listen(0, QHostAddress::LocalHost));
    FakePc a("127.0.0.2"), b("127.0.0.3");
    a.connectTo(server.port());
    b.connectTo(server.port());
    ASSERT_TRUE(a.waitConnected() && b.waitConnected());
    a.send("SENDNOPRESS:2");
    b.send("SENDNOPRESS:3");
    // Each PC gets its own OK before any process line is sent, so both lists are open when the
    // lines below interleave.
    ASSERT_TRUE(waitFor([&] { return a.received == line("OK") && b.received == line("OK"); }));
    a.send("1,a1.exe");
    b.send("1,b1.exe");
    b.send("2,b2.exe");
    a.send("2,a2.exe");
    b.send("3,b3.exe");
    ASSERT_TRUE(waitFor([&] { return ev.lists.size() == 2 && a.closed() && b.closed(); }));
    // Which list finishes first is not fixed, so the results are looked up by address.
    QMap<QString, QStringList> byPeer;
    for (const auto &l : ev.lists)
        byPeer[l.first] = l.second;
    EXPECT_EQ(byPeer.value("127.0.0.2"), QStringList({"1,a1.exe", "2,a2.exe"}));
    EXPECT_EQ(byPeer.value("127.0.0.3"), QStringList({"1,b1.exe", "2,b2.exe", "3,b3.exe"}));
    EXPECT_EQ(a.received, line("OK") + line("OKOK_okok"));
    EXPECT_EQ(b.received, line("OK") + line("OKOK_okok"));
    EXPECT_TRUE(ev.refused.isEmpty());
    EXPECT_EQ(server.openConnections(), 0);
}

TEST(ProcListServerTest, OnlyThePcAskedMayAnswer)
{
    ProcListServer server;
    ServerEvents ev;
    ev.attach(server);
    server.setExpectedPeer("127.0.0.2");
    ASSERT_TRUE(server.listen(0, QHostAddress::LocalHost));
    FakePc stranger("127.0.0.9");
    stranger.connectTo(server.port());
    // The stranger has sent nothing: its address alone gets it refused and closed.
    ASSERT_TRUE(waitFor([&] { return ev.refused.size() == 1 && stranger.closed(); }));
    EXPECT_TRUE(ev.refused[0].startsWith("127.0.0.9"));
    // A refusal does not end the service, and the expected PC can still connect afterwards.
    FakePc pc("127.0.0.2");
    pc.connectTo(server.port());
    ASSERT_TRUE(pc.waitConnected());
    pc.send("SENDNOPRESS:1");
    pc.send("7,x.exe");
    ASSERT_TRUE(waitFor([&] { return ev.lists.size() == 1; }));
    EXPECT_EQ(ev.lists[0].second, QStringList({"7,x.exe"}));
}

TEST(ProcListServerTest, BadConnectionsAreDroppedAndNothingIsKept)
{
    struct Case {
        const char *what;
        QByteArray bytes;
    };
    // The last two cases send the same bytes, two lines short of the announced three. In one the
    // PC stays silent until the server drops it, in the other the PC leaves by itself.
    const std::vector<Case> cases = {
        {"garbage", QByteArray(200, '\x7f')},
        {"an endless line", utf16(QString(6000, 'z'))},
        {"a slow drip", line("SENDNOPRESS:3") + line("1,a")},
        {"leaving mid-list", line("SENDNOPRESS:3") + line("1,a")},
    };
    for (const Case &c : cases) {
        ProcListServer server;
        // Short enough for the silent PC to be dropped well within the 3000 ms wait below.
        server.connectionTimeoutMs = 400;
        ServerEvents ev;
        ev.attach(server);
        ASSERT_TRUE(server.listen(0, QHostAddress::LocalHost));
        FakePc pc("127.0.0.2");
        pc.connectTo(server.port());
        ASSERT_TRUE(pc.waitConnected()) << c.what;
        pc.socket.write(c.bytes);
        // Wrapped in QByteArray so that the texts are compared and not the pointers.
        if (QByteArray(c.what) == "leaving mid-list") {
            // The OK shows that the server has taken the count, so the PC really leaves in the
            // middle of a list.
            ASSERT_TRUE(waitFor([&] { return pc.received == line("OK"); }));
            pc.socket.disconnectFromHost();
            ASSERT_TRUE(waitFor([&] { return server.openConnections() == 0; })) << c.what;
        } else {
            ASSERT_TRUE(waitFor([&] { return pc.closed(); }, 3000)) << c.what;
            EXPECT_EQ(ev.refused.size(), 1) << c.what;
        }
        // The line already received is not reported as a short list.
        EXPECT_TRUE(ev.lists.isEmpty()) << c.what;
        EXPECT_EQ(server.openConnections(), 0) << c.what;
    }
}

TEST(ProcListServerTest, ConnectionsAreCountedAndStopFreesThePort)
{
    ProcListServer server;
    server.maxConnections = 2;
    ServerEvents ev;
    ev.attach(server);
    // A known port is needed here because a second server has to listen on the same one later.
    const quint16 port = freeTcpPort();
    ASSERT_TRUE(server.listen(port, QHostAddress::LocalHost));
    FakePc a("127.0.0.2"), b("127.0.0.3"), c("127.0.0.4");
    a.connectTo(port);
    b.connectTo(port);
    ASSERT_TRUE(a.waitConnected() && b.waitConnected());
    // A client can be connected before the server has accepted it. Waiting for the server's own
    // count makes sure the third PC is the one over the limit.
    ASSERT_TRUE(waitFor([&] { return server.openConnections() == 2; }));
    c.connectTo(port);
    ASSERT_TRUE(waitFor([&] { return ev.refused.size() == 1; }));
    EXPECT_TRUE(ev.refused[0].startsWith("127.0.0.4"));

    server.stop();
    EXPECT_FALSE(server.isListening());
    ProcListServer again;
    // No events are processed between stop and this call, so the port must be released inside
    // stop. The two PCs notice their closed connections only in the wait that follows.
    EXPECT_TRUE(again.listen(port, QHostAddress::LocalHost)) << "the port is free at once";
    ASSERT_TRUE(waitFor([&] { return a.closed() && b.closed(); }));
}
