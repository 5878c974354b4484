#pragma once
#include "clientlink/recordreassembler.h"
#include "clientlink/tcpstream.h"
#include "clientlink/wirerecords.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <functional>

// One simulated PC: a TCP connection to the server that sends hellos and
// requests as client records and reacts to the server's records the way a
// client agent does (126 starts the session display, 11 locks, 300 may be
// acknowledged with 202).
class SimPc : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString name;
        QString mac;
        int state = 0;            // client state code sent with each hello
        QString helloText;
        AgentMarkers markers;
        bool ackWarnings = false; // answer 300 with 202
        QHostAddress local;       // address the PC connects from (none: any)
    };

    SimPc(Options options, QObject *parent = nullptr);
    ~SimPc() override;

    void connectTo(const QString &host, quint16 port);
    bool isConnected() const { return m_stream && m_stream->isConnected(); }
    const QString &name() const { return m_opt.name; }
    const QHostAddress &localAddress() const { return m_opt.local; }
    int state() const { return m_opt.state; }
    void setState(int state) { m_opt.state = state; }
    bool sessionDisplayed() const { return m_sessionShown; }

    void sendHello();
    void sendRequest(quint16 code, const QString &text = QString(), qint32 param = 0);
    void login(const QString &card, const QString &password, int ic = 0);
    // Raw bytes, for malformed-input tests.
    void sendRaw(const QByteArray &bytes);

    quint64 recordsSent() const { return m_sent; }
    quint64 recordsReceived() const { return m_received; }

Q_SIGNALS:
    void received(SimPc *pc, const ServerRecord &rec);
    void connected(SimPc *pc);
    void disconnected(SimPc *pc);
    // A connect that never got through (server down, refused).
    void connectFailed(SimPc *pc);

private:
    void dropStream();
    void onReceived(const char *data, qsizetype size);
    void handle(const ServerRecord &rec);

    Options m_opt;
    QPointer<TcpStream> m_stream;
    bool m_everConnected = false;
    RecordReassembler m_reassembler;
    bool m_sessionShown = false;
    quint64 m_sent = 0;
    quint64 m_received = 0;
};

// One line describing a received record: code and the decoded fields.
QString DescribeServerRecord(const QString &pcName, const ServerRecord &rec);
