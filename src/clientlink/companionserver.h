#pragma once
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "clientlink/companionwire.h"

class QTcpServer;
class QTcpSocket;

// One companion connection as the command handler sees it.
class CompanionPeer : public QObject {
    Q_OBJECT
public:
    CompanionPeer(QTcpSocket *socket, QObject *parent);
    QString address() const { return m_address; }
    quint64 id() const { return m_id; }
    // The operator who logged in (command 23) on this connection; empty
    // while nobody has.
    QString loggedInOperator;
    // A request with the right connection password came on this
    // connection: only such companions get the pushes.
    bool authenticated = false;

    void send(const QByteArray &bytes);
    // Hands the bytes to the system at once instead of when the event loop
    // next runs: a push must not wait for whatever the loop does next (an
    // operation's commit, say).
    void sendNow(const QByteArray &bytes);
    void sendReply(const CompanionWire::Header &h, const QByteArray &payload = {});
    void sendLine(const QString &text);
    bool isOpen() const;

private:
    QPointer<QTcpSocket> m_socket;
    QString m_address;
    quint64 m_id;
};

// The companion console service's transport on the main event loop: every
// connection reads requests through its own reader (a slow or stuck peer
// holds nothing but its own buffer), hands each complete request to the
// handler, and takes pushes to every connected companion.
class CompanionServer : public QObject {
    Q_OBJECT
public:
    explicit CompanionServer(QObject *parent = nullptr);
    ~CompanionServer() override;

    bool listen(quint16 port, const QHostAddress &address = QHostAddress::Any);
    void stop();
    bool isListening() const;
    quint16 port() const;
    int connectionCount() const;

    // Called for every complete request.
    std::function<void(CompanionPeer &peer, const CompanionWire::Message &request)> onRequest;
    // Called when a connection ends (its log-in ends with it).
    std::function<void(CompanionPeer &peer)> onClosed;

    // Sends `bytes` to every connected, authenticated companion.
    void broadcast(const QByteArray &bytes);

    int maxConnections = 64;
    // A peer that does not read its replies: once this much waits to be
    // sent, it is dropped rather than buffered without end.
    qint64 maxPendingBytes = 32 * 1024 * 1024;

private:
    void onNewConnection();

    QTcpServer *m_server = nullptr;
};
