#pragma once
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

// What the line services (file service, companion service) share about
// their listening socket.
namespace LineServer {

// "127.0.0.2" also for an IPv4 peer of a dual-stack socket.
inline QString addressText(const QHostAddress &a)
{
    bool v4 = false;
    const quint32 ip = a.toIPv4Address(&v4);
    return v4 ? QHostAddress(ip).toString() : a.toString();
}

// A listening server owned by `owner` calling `onNew` for new connections;
// nullptr when the port cannot be bound.
template <typename Slot>
QTcpServer *listen(QObject *owner, quint16 port, const QHostAddress &address, Slot onNew)
{
    auto *server = new QTcpServer(owner);
    QObject::connect(server, &QTcpServer::newConnection, owner, onNew);
    if (server->listen(address, port))
        return server;
    delete server;
    return nullptr;
}

// Frees the port at once and drops every connection; the objects go from
// the event loop, since a receiver of the server's signals may be what
// stops it.
inline void stop(QTcpServer *&server, QObject *owner)
{
    if (!server)
        return;
    QTcpServer *s = server;
    server = nullptr;
    s->close();
    s->disconnect(owner);
    for (QTcpSocket *socket : s->findChildren<QTcpSocket *>()) {
        socket->disconnect();
        socket->abort();
    }
    s->deleteLater();
}

} // namespace LineServer
