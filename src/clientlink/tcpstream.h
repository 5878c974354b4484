#pragma once
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <functional>

// One TCP connection as the client link uses it: received bytes go to a
// handler, bytes to send are queued without blocking, and the end of the
// connection is reported once.
//
// The server keeps a connection to every PC of the café, and most of them
// are idle most of the time. Qt's event loop watches each QTcpSocket on its
// own and polls every one of them on every wake-up, so with two thousand PCs
// that poll becomes most of the server's work. On Linux the connections are
// therefore watched together through one epoll set, which the event loop
// sees as a single descriptor; elsewhere (or with the environment variable
// LT_TCP_STREAMS=qt) each stream is a QTcpSocket. Both kinds behave alike.
class TcpStream : public QObject {
    Q_OBJECT
public:
    using DataHandler = std::function<void(const char *data, qsizetype size)>;

    // A peer that stops reading cannot make the server hold more than this
    // for it: a write beyond it ends the stream.
    static constexpr qsizetype kMaxQueuedBytes = 1 << 20;

    // Takes over a connected socket descriptor (from a listener).
    static TcpStream *adopt(qintptr descriptor, QObject *parent = nullptr);
    // Starts connecting; connected() or closed() follows from the event loop.
    // With `local`, the connection leaves from that address (a simulated PC
    // of its own on 127.0.0.2, 127.0.0.3, ...).
    static TcpStream *connectTo(const QString &host, quint16 port, QObject *parent = nullptr,
                                const QHostAddress &local = QHostAddress());
    // True when streams are served through the shared epoll set.
    static bool usesEpoll();

    // Work to finish once the data that arrived together has been handed
    // out: `handler` runs after each round of deliveries (the epoll set
    // serves every ready stream in one round; a QTcpSocket is a round of
    // its own), before the event loop turns to a timer or a window. The
    // client server commits the logins of a round together this way.
    // Handlers belong to the thread that adds them.
    static int addRoundEndHandler(std::function<void()> handler);
    static void removeRoundEndHandler(int id);
    // Ends a round: runs the handlers (called by the stream backends).
    static void endRound();

    // Called with each piece of received bytes, in order. The handler may
    // write, close or delete the stream.
    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }

    virtual bool isConnected() const = 0;
    virtual QHostAddress peerAddress() const = 0;
    // Queues bytes for the peer. False when the stream is not open, or when
    // the peer has left more than kMaxQueuedBytes unread; the stream is then
    // ended and closed() follows.
    virtual bool write(const QByteArray &bytes) = 0;
    // Bytes accepted by write() but not yet handed to the system.
    virtual qsizetype queuedBytes() const = 0;
    // Ends the connection at once. A close asked for here reports nothing.
    virtual void close() = 0;

Q_SIGNALS:
    void connected();
    // The peer closed, the connection failed, or a connect did not succeed.
    void closed();

protected:
    explicit TcpStream(QObject *parent) : QObject(parent) {}
    void deliver(const char *data, qsizetype size)
    {
        if (m_onData)
            m_onData(data, size);
    }

private:
    DataHandler m_onData;
};

// A listening socket that hands out its connections as TcpStreams.
class TcpStreamListener : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;

Q_SIGNALS:
    // A new connection; the stream has no parent and the receiver owns it.
    void streamAccepted(TcpStream *stream);

protected:
    void incomingConnection(qintptr descriptor) override;
};
