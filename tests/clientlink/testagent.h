#pragma once
// A client agent for tests: speaks the record protocol over a real socket
// and collects what the server sends.
#include "clientlink/recordreassembler.h"
#include "clientlink/textgrammar.h"
#include "clientlink/wirerecords.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <functional>
#include <vector>

// Runs the event loop until `done` holds or the time is up.
inline bool waitUntil(const std::function<bool()> &done, int timeoutMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Lets pending socket traffic be handled for a while (for "nothing happens" checks).
inline void settle(int ms = 150)
{
    waitUntil([] { return false; }, ms);
}

class Agent {
public:
    // With `local`, the agent connects from that loopback address, as a PC
    // of its own would (127.0.0.2, 127.0.0.3, ...).
    Agent(const QString &name, quint16 port, AgentMarkers markers = {}, const QHostAddress &local = {})
        : m_name(name), m_markers(markers), m_re(MakeServerRecordReassembler(markers))
    {
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] {
            const QByteArray d = m_socket.readAll();
            m_re.feed(d.constData(), d.size(), [this](const char *rec) { received.push_back(ServerRecord::decode(rec)); });
        });
        if (!local.isNull())
            m_socket.bind(local);
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        m_socket.waitForConnected(3000);
    }
    Agent(const QString &name, quint16 port, const QHostAddress &local) : Agent(name, port, AgentMarkers{}, local) {}
    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }

    ClientRecord record(quint16 code, const QString &text = {}, qint32 param = 0, const QString &name = {}) const
    {
        ClientRecord r;
        r.name = name.isEmpty() ? m_name : name;
        r.code = code;
        r.param = param;
        r.text = text;
        r.mac = QStringLiteral("00-11-22-33-44-55");
        r.markerA = m_markers.a;
        r.markerB = m_markers.b;
        return r;
    }
    void send(const ClientRecord &r) { sendRaw(r.encode()); }
    void sendRaw(const QByteArray &b)
    {
        m_socket.write(b);
        m_socket.flush();
    }
    void hello(int state = 1, const QString &text = QStringLiteral("a;b;2.0;3;Linux"))
    {
        send(record(ClientCode::Hello, text, state));
    }
    void login(const QString &card, const QString &password) { send(record(ClientCode::Login, MakeLoginText(card, password))); }

    // The first record with `code` received after index `from`.
    const ServerRecord *find(quint16 code, size_t from = 0) const
    {
        for (size_t i = from; i < received.size(); ++i)
            if (received[i].code == code)
                return &received[i];
        return nullptr;
    }
    const ServerRecord *waitFor(quint16 code, size_t from = 0, int timeoutMs = 10000)
    {
        waitUntil([&] { return find(code, from) != nullptr; }, timeoutMs);
        return find(code, from);
    }
    QList<quint16> codes() const
    {
        QList<quint16> out;
        for (const auto &r : received)
            out << r.code;
        return out;
    }
    void close() { m_socket.disconnectFromHost(); }
    QTcpSocket &socket() { return m_socket; }

    std::vector<ServerRecord> received;

private:
    QString m_name;
    AgentMarkers m_markers;
    QTcpSocket m_socket;
    RecordReassembler m_re;
};

