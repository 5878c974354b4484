/*
 * Turns each companion's socket into a stream of whole requests for one callback and carries
 * replies and pushes back. A new socket becomes the parent of its peer object, and the lambdas
 * connected to it share one reader and one closed flag. Received bytes pass through the reader to
 * onRequest, and answers go out through the peer. Peers are found among the server object's
 * children, so no separate list has to be kept in step. Socket errors, disconnects and a broken or
 * overfull stream all end in the same close lambda, which reports the end once.
 */
#include "clientlink/companionserver.h"

#include "clientlink/lineserver.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <atomic>
#include <memory>

#ifdef Q_OS_UNIX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

std::atomic<quint64> g_nextPeer{1};

// Keep-alive after 5 s of silence, probing every second, so a companion
// that vanished (a phone out of the network) is noticed.
void keepAlive(QTcpSocket *socket)
{
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
#ifdef Q_OS_UNIX
    const int fd = int(socket->socketDescriptor());
    if (fd < 0)
        return;
    // With nothing in flight, a vanished companion is given up after about 5 + 5 * 1 = 10 seconds.
    int idle = 5, interval = 1, count = 5;
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
#endif
}

} // namespace

// The address is kept as text from the start, because a closed socket no longer knows its peer.
CompanionPeer::CompanionPeer(QTcpSocket *socket, QObject *parent)
    : QObject(parent), m_socket(socket), m_address(LineServer::addressText(socket->peerAddress())), m_id(g_nextPeer++)
{
}

bool CompanionPeer::isOpen() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void CompanionPeer::send(const QByteArray &bytes)
{
    if (isOpen())
        m_socket->write(bytes);
}

void CompanionPeer::sendNow(const QByteArray &bytes)
{
    if (!isOpen())
        return;
    m_socket->write(bytes);
    m_socket->flush();  // never blocks: what the system does not take now goes later
}

void CompanionPeer::sendReply(const CompanionWire::Header &h, const QByteArray &payload)
{
    send(CompanionWire::encodeReply(h, payload));
}

void CompanionPeer::sendLine(const QString &text)
{
    send(CompanionWire::line(text));
}

CompanionServer::CompanionServer(QObject *parent) : QObject(parent) {}

CompanionServer::~CompanionServer() { stop(); }

bool CompanionServer::listen(quint16 port, const QHostAddress &address)
{
    stop();
    m_server = LineServer::listen(this, port, address, [this] { onNewConnection(); });
    return m_server != nullptr;
}

void CompanionServer::stop()
{
    LineServer::stop(m_server, this);
}

bool CompanionServer::isListening() const { return m_server && m_server->isListening(); }

quint16 CompanionServer::port() const { return m_server ? m_server->serverPort() : 0; }

int CompanionServer::connectionCount() const
{
    if (!m_server)
        return 0;
    int n = 0;
    for (CompanionPeer *p : m_server->findChildren<CompanionPeer *>())
        n += p->isOpen() ? 1 : 0;
    return n;
}

void CompanionServer::broadcast(const QByteArray &bytes)
{
    if (!m_server)
        return;
    // The list is a copy and the close lambda only schedules deletion, so a connection that ends
    // during a flush does not upset the loop.
    for (CompanionPeer *p : m_server->findChildren<CompanionPeer *>())
        if (p->authenticated)
            p->sendNow(bytes);
}

void CompanionServer::onNewConnection()
{
    while (m_server && m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        // The new socket has no peer yet and is not counted: with 64 open, the 65th is refused,
        // without a call of onClosed.
        if (connectionCount() >= maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        keepAlive(socket);
        // Every write is a whole message: holding a push back to merge it
        // with the next one (and waiting for the companion's delayed
        // acknowledgement) only makes it late.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The peer is the socket's child: both go together.
        auto *peer = new CompanionPeer(socket, socket);
        auto reader = std::make_shared<CompanionWire::RequestReader>();
        auto closed = std::make_shared<bool>(false);
        auto close = [this, socket, peer, closed] {
            if (*closed)
                return;
            *closed = true;
            if (onClosed)
                onClosed(*peer);
            // abort() can emit disconnected and so come back into this lambda; the flag set above
            // ends that second call. onClosed ran first, while the peer was still whole.
            socket->abort();
            socket->deleteLater();
        };
        connect(socket, &QTcpSocket::disconnected, peer, close);
        connect(socket, &QTcpSocket::errorOccurred, peer, [close](QAbstractSocket::SocketError) { close(); });
        connect(socket, &QTcpSocket::bytesWritten, peer, [this, socket, close] {
            if (socket->bytesToWrite() > maxPendingBytes)
                close();
        });
        connect(socket, &QTcpSocket::readyRead, peer, [this, socket, peer, reader, closed, close] {
            reader->feed(socket->readAll());
            // One request at a time, in order; a handler may close the
            // connection or stop the server.
            const QPointer<QTcpSocket> alive(socket);
            while (alive && !*closed) {
                std::optional<CompanionWire::Message> m = reader->take();
                if (!m)
                    break;
                if (onRequest)
                    onRequest(*peer, *m);
            }
            // A failed reader cannot find the start of the next request, so the connection ends,
            // after the requests ahead of the bad line were handed over.
            if (alive && !*closed && (reader->failed() || socket->bytesToWrite() > maxPendingBytes))
                close();
        });
        // Limits what Qt itself holds between two reads; a larger request still gets through,
        // collected piece by piece in the reader.
        socket->setReadBufferSize(256 * 1024);
    }
}
