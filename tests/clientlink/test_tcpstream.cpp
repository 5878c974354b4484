// The TCP streams of the client link, with each backend: the shared epoll
// set (Linux) and one QTcpSocket per stream.
#include "clientlink/tcpstream.h"
#include "testagent.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QPointer>
#include <QTcpSocket>
#include <memory>
#include <vector>

namespace {

// name labels the test run, env is the value put into LT_TCP_STREAMS.
struct Backend {
    const char *name;
    const char *env;
};

// GoogleTest finds this by argument lookup and prints the name in place of the structure's raw
// bytes.
void PrintTo(const Backend &b, std::ostream *os) { *os << b.name; }

class TcpStreamTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        // Set before the listener listens and before a test opens its client streams.
        qputenv("LT_TCP_STREAMS", GetParam().env);
#ifndef Q_OS_LINUX
        if (QByteArray(GetParam().env) != "qt")
            GTEST_SKIP() << "epoll exists on Linux only";
#endif
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        // The stream is recorded before the hook runs, and the hook is looked up at each accept,
        // so a test can replace onAccepted after SetUp.
        QObject::connect(&listener, &TcpStreamListener::streamAccepted, &listener, [this](TcpStream *s) {
            accepted.emplace_back(s);
            onAccepted(s);
        });
    }

    void TearDown() override
    {
        // A stream that a test has already deleted reads as null here, and deleting null does
        // nothing.
        for (const QPointer<TcpStream> &s : accepted)
            delete s.data();  // accepted streams belong to whoever took them
        accepted.clear();
        qunsetenv("LT_TCP_STREAMS");
    }

    // Every accepted stream echoes what it receives.
    void echoAll()
    {
        onAccepted = [](TcpStream *s) {
            s->setDataHandler([s](const char *d, qsizetype n) { s->write(QByteArray(d, n)); });
        };
    }

    quint16 port() const { return listener.serverPort(); }

    TcpStreamListener listener;
    std::vector<QPointer<TcpStream>> accepted;
    std::function<void(TcpStream *)> onAccepted = [](TcpStream *) {};
};

// A client stream that collects what it receives and counts its reports.
struct Client {
    explicit Client(quint16 port) : stream(TcpStream::connectTo(QStringLiteral("127.0.0.1"), port))
    {
        // The handlers hold this object's address, so a Client must not move. That is why the test
        // with 150 of them keeps each behind a unique_ptr.
        stream->setDataHandler([this](const char *d, qsizetype n) { received.append(d, n); });
        QObject::connect(stream.get(), &TcpStream::connected, [this] { ++connects; });
        QObject::connect(stream.get(), &TcpStream::closed, [this] { ++closes; });
    }
    std::unique_ptr<TcpStream> stream;
    QByteArray received;
    int connects = 0;
    int closes = 0;
};

QByteArray pattern(int size, int seed)
{
    QByteArray b(size, Qt::Uninitialized);
    // 31 is odd, so 256 neighbouring bytes are all different and lost or swapped bytes show up.
    // Byte 10 with seed 1 is 317 & 255 = 61.
    for (int i = 0; i < size; ++i)
        b[i] = char((i * 31 + seed * 7) & 0xff);
    return b;
}

} // namespace

TEST_P(TcpStreamTest, ManyClientsEachGetTheirOwnBytesBackInOrder)
{
    echoAll();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 150; ++i)
        clients.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(waitUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [](const auto &c) { return c->connects == 1; });
    }));
    // Several writes per client, one of them far larger than a socket buffer.
    std::vector<QByteArray> sent(clients.size());
    for (size_t i = 0; i < clients.size(); ++i) {
        for (int part = 0; part < 3; ++part) {
            // Only client 0 sends the large part, 921,600 bytes. Its seeds are 0, 1 and 2, those
            // of client 1 are 1, 2 and 3, so no two clients expect the same sequence.
            const QByteArray bytes = pattern(i == 0 && part == 1 ? 900 * 1024 : 611, int(i) + part);
            // write() must accept the large part whole; what the socket cannot take at once has to
            // wait in the stream's queue.
            ASSERT_TRUE(clients[i]->stream->write(bytes));
            sent[i] += bytes;
        }
    }
    // Only lengths are compared while waiting; the contents are checked once, afterwards.
    ASSERT_TRUE(waitUntil([&] {
        for (size_t i = 0; i < clients.size(); ++i)
            if (clients[i]->received.size() < sent[i].size())
                return false;
        return true;
    }, 20000));
    for (size_t i = 0; i < clients.size(); ++i)
        EXPECT_EQ(clients[i]->received, sent[i]) << "client " << i;
    ASSERT_EQ(accepted.size(), clients.size());
    for (const auto &s : accepted) {
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->isConnected());
        EXPECT_EQ(s->peerAddress().toString(), QStringLiteral("127.0.0.1"));
    }
}

// A simulated PC leaves from an address of its own; an address this host
// does not have ends the stream before anything is sent.
TEST_P(TcpStreamTest, AStreamLeavesFromTheChosenLocalAddress)
{
    std::unique_ptr<TcpStream> pc(
        TcpStream::connectTo(QStringLiteral("127.0.0.1"), port(), nullptr, QHostAddress(QStringLiteral("127.0.0.5"))));
    int connects = 0;
    QObject::connect(pc.get(), &TcpStream::connected, [&] { ++connects; });
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1 && connects == 1; }));
    EXPECT_EQ(accepted[0]->peerAddress().toString(), QStringLiteral("127.0.0.5"));

    std::unique_ptr<TcpStream> stray(
        TcpStream::connectTo(QStringLiteral("127.0.0.1"), port(), nullptr, QHostAddress(QStringLiteral("192.0.2.1"))));
    int closes = 0;
    // Attached after connectTo() has returned, so the failure has to be reported later, from the
    // event loop, to be counted.
    QObject::connect(stray.get(), &TcpStream::closed, [&] { ++closes; });
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    // Leaves time for a connection that should not exist to reach the listener.
    settle(100);
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_FALSE(stray->isConnected());
}

TEST_P(TcpStreamTest, PeerCloseIsReportedOnceAndOwnCloseNotAtAll)
{
    Client client(port());
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1 && client.connects == 1; }));
    int serverCloses = 0;
    QObject::connect(accepted[0].data(), &TcpStream::closed, [&] { ++serverCloses; });

    // Closing one's own stream takes effect at once and raises no closed signal; only the other
    // end hears of it.
    client.stream->close();
    EXPECT_FALSE(client.stream->isConnected());
    EXPECT_FALSE(client.stream->write("late"));
    ASSERT_TRUE(waitUntil([&] { return serverCloses > 0; }));
    // A second report would arrive in this time and make the count 2.
    settle(100);
    EXPECT_EQ(serverCloses, 1);
    EXPECT_EQ(client.closes, 0);
    EXPECT_FALSE(accepted[0]->isConnected());
    EXPECT_FALSE(accepted[0]->write("after close"));
}

TEST_P(TcpStreamTest, AConnectNobodyAnswersEndsInClosed)
{
    // A port that was just free: nothing listens there.
    TcpStreamListener probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 deadPort = probe.serverPort();
    probe.close();

    Client client(deadPort);
    ASSERT_TRUE(waitUntil([&] { return client.closes == 1; }));
    EXPECT_EQ(client.connects, 0);
    EXPECT_FALSE(client.stream->isConnected());
    EXPECT_FALSE(client.stream->write("x"));
}

TEST_P(TcpStreamTest, APeerThatStopsReadingIsCutOffNotBuffered)
{
    // The peer reads nothing: a tiny Qt read buffer, and no event loop for it
    // to read into beyond that.
    QTcpSocket lazyPeer;
    // Once Qt holds 1024 bytes it stops reading, the system's socket buffers fill up, and data
    // starts to collect in the sending stream's queue.
    lazyPeer.setReadBufferSize(1024);
    lazyPeer.connectToHost(QHostAddress::LocalHost, port());
    ASSERT_TRUE(waitUntil([&] { return accepted.size() == 1 && lazyPeer.state() == QAbstractSocket::ConnectedState; }));
    TcpStream *s = accepted[0];
    int closes = 0;
    QObject::connect(s, &TcpStream::closed, [&] { ++closes; });

    const QByteArray chunk = pattern(64 * 1024, 1);
    bool refused = false;
    // 400 chunks of 64 KiB are 26,214,400 bytes, the most this test will offer before it calls the
    // limit missing.
    for (int i = 0; i < 400 && !refused; ++i) {
        refused = !s->write(chunk);
        // Checked after the refused write too: the chunk that does not fit must not push the queue
        // past its limit.
        EXPECT_LE(s->queuedBytes(), TcpStream::kMaxQueuedBytes);
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(refused) << "25 MB were queued for a peer that reads nothing";
    // The refusal also ends the stream, and its owner hears of that through closed, exactly once.
    ASSERT_TRUE(waitUntil([&] { return closes == 1; }));
    EXPECT_FALSE(s->isConnected());
    EXPECT_FALSE(s->write(chunk));
}

TEST_P(TcpStreamTest, AHandlerMayDeleteItsStreamWhileOthersGoOn)
{
    onAccepted = [](TcpStream *s) {
        s->setDataHandler([s](const char *d, qsizetype n) {
            // Nothing may touch s after the delete, neither this handler nor the stream code that
            // called it. The fixture's QPointer turns null, so TearDown does not delete the stream
            // again.
            if (QByteArray(d, n).startsWith("bye"))
                delete s;  // inside its own delivery
            else
                s->write(QByteArray(d, n));
        });
    };
    Client leaving(port());
    Client staying(port());
    ASSERT_TRUE(waitUntil([&] { return leaving.connects == 1 && staying.connects == 1 && accepted.size() == 2; }));
    leaving.stream->write("bye");
    ASSERT_TRUE(waitUntil([&] { return leaving.closes == 1; }));
    staying.stream->write("still here");
    ASSERT_TRUE(waitUntil([&] { return staying.received == "still here"; }));
    EXPECT_EQ(staying.closes, 0);
}

// Runs every test above once per backend. The names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Backends, TcpStreamTest,
                         ::testing::Values(Backend{"epoll", "epoll"}, Backend{"qt", "qt"}),
                         [](const ::testing::TestParamInfo<Backend> &info) { return std::string(info.param.name); });
