#pragma once
#include "billing/messaging.h"
#include "clientlink/recordreassembler.h"
#include "clientlink/tcpstream.h"
#include "clientlink/tdzsequencelist.h"
#include "clientlink/wirerecords.h"
#include "storage/commitgroup.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

class BillingCache;
class BillingSweep;
class Clock;
class DataModules;
class MachineList;
class Prompter;
class TLlves;

// The server-side socket of one connected client agent. Its SocketID is
// given at accept time and never reused during a run.
class TclentWSocket : public QObject {
    Q_OBJECT
public:
    TclentWSocket(quint32 id, TcpStream *stream, const AgentMarkers &markers, QObject *parent);
    quint32 SocketID() const { return m_id; }
    TcpStream *stream() const { return m_stream; }
    QString peerAddress() const;
    // Machines whose sessions a hello on this connection attached it to
    // (normally one).
    QStringList attachedMachines;
    RecordReassembler reassembler;
    // Bytes that arrived while one of this connection's records was being
    // handled (see ClientServer::onReceived).
    bool feeding = false;
    QByteArray backlog;

private:
    quint32 m_id;
    TcpStream *m_stream;
};

// The client session server: the TCP listener the agents connect to, the
// registry of connections, the receive path with the acceptance rule, the
// hello handler that registers PCs, the handlers of the customers' requests
// at the PC, and the senders every other part uses to talk to an agent.
//
// Everything runs on the thread of the event loop; no handler blocks.
class ClientServer : public QObject, public MachineMessenger {
    Q_OBJECT
public:
    ClientServer(MachineList &list, DataModules &data, const BillingCache &cache, const Clock &clock,
                 Prompter &prompter, QObject *parent = nullptr);
    ~ClientServer() override;

    // The billing sweep runs the automatic log-off of a checkout at the PC.
    void setBillingSweep(BillingSweep *sweep) { m_sweep = sweep; }
    // The operator on duty, written into sessions opened by a login.
    void setOperatorName(std::function<QString()> f) { m_operatorName = std::move(f); }
    void setMarkers(const AgentMarkers &m) { m_markers = m; }
    const AgentMarkers &markers() const { return m_markers; }
    // The console's unlock-all mode (sent in the client settings block).
    void setUnlockAll(bool on) { m_unlockAll = on; }
    bool unlockAll() const { return m_unlockAll; }

    // Opens the listener on tcpcom (or `port` when given). On failure the
    // cashier sees the port followed by "端口被占用，需要重启动系统！" and
    // the program runs on without a listener.
    bool StartListener(int port = -1);
    void stopListener();
    bool isListening() const { return m_listener.isListening(); }
    quint16 listeningPort() const { return m_listener.serverPort(); }

    // --- Sending to an agent ---
    // Fills the machine name, the server marker and bytes 2/3 and writes
    // the record to the session's connection; false when the session has no
    // registered connection or the write failed.
    bool SendToMachine(TLlves *session, ServerRecord rec);
    // A text record (code, colour at 248, display flag at 276). A text over
    // 199 characters is refused with "最多只能发送90个汉字或190个字母！".
    bool SendTextToMachine(TLlves *session, const QString &text, quint16 code, qint32 displayFlag = 0,
                           qint32 colour = kMessageColour);
    // A command without text (restart, shutdown ...): code and colour.
    bool SendCommandToMachine(TLlves *session, quint16 code);
    // The session record of codes 123, 126 and 132. `sessionStart` gives the
    // form sent when a session starts: xifei unrounded and no yufei.
    bool SendSessionToMachine(TLlves *session, quint16 code, bool sessionStart = false);
    // MachineMessenger (billing): by machine name.
    void sendToMachine(const QString &mi, int code, const QString &text, quint32 color = 0) override;

    // --- Registry ---
    int connectionCount() const { return m_registry.GetCount(); }
    TclentWSocket *connection(quint32 socketId) const { return m_registry.Find(socketId); }
    // Records handled since start (accepted records only).
    quint64 recordsHandled() const { return m_recordsHandled; }

    // Entry point of an accepted record (the receive path; tests may call it).
    // A login it accepts is committed with the others of the same round of
    // received data, or by commitLogins().
    void handleRecord(const ClientRecord &rec, TclentWSocket *from);
    void commitLogins() { m_loginCommits.commitNow(); }
    // The cashier's "开通会员": the log-in request a PC would send for machine
    // mi ("<card>;<password>;0;"), handed to the same log-in handler. The
    // console is trusted, so there is no sender check; the replies go to the
    // PC's connection when it has one. True when the member was logged in.
    bool LoginFromConsole(const QString &mi, const QString &card, const QString &password);

Q_SIGNALS:
    void statusHint(const QString &text);          // status bar hint ("连接数：" n)
    void logPageLine(const QString &line);         // the console's log page
    void messagePageLine(const QString &line);     // the console's message page
    void lastEvent(const QString &text);           // the console's last-event label
    void statusPanel(int panel, const QString &text);
    // A call for staff: announce the machine number, then "gf/呼叫网管.wav".
    void callForStaff(const QString &machineNumber);
    void processLine(const QString &line);         // code 32, for the process manager
    void machineRegistered(const QString &mi);

private:
    void onStreamAccepted(TcpStream *stream);
    void onReceived(TclentWSocket *conn, const char *data, qsizetype size);
    void feed(TclentWSocket *conn, const char *data, qsizetype size);
    void onDisconnected(TclentWSocket *conn);
    bool senderOwnsSession(TLlves *session, TclentWSocket *from) const;

    // Handlers.
    void hello(const ClientRecord &rec, TclentWSocket *from);
    void dispatch(const ClientRecord &rec, TclentWSocket *from);
    // True when the login was accepted and waits for its commit.
    bool login(const ClientRecord &rec, int row, TLlves *s);
    bool loginSteps(const ClientRecord &rec, int row, TLlves *s, int &step);
    void finishLogin(TLlves *s, int n, const QString &card, const QString &middle, const QString &balance,
                     bool committed);
    void loginError(TLlves *s, int n, int step, const std::exception &e);
    void changePassword(const ClientRecord &rec, int row, TLlves *s);
    void callStaff(const ClientRecord &rec, TLlves *s);
    void checkout(TLlves *s);
    void adminLeft(int row);
    void sessionData(TLlves *s);
    void overnight(TLlves *s);
    void clientSettings(TLlves *s);
    void awayPassword(const ClientRecord &rec, TLlves *s);

    MachineList &m_list;
    DataModules &m_data;
    const BillingCache &m_cache;
    const Clock &m_clock;
    Prompter &m_prompter;
    BillingSweep *m_sweep = nullptr;
    std::function<QString()> m_operatorName;
    AgentMarkers m_markers;
    bool m_unlockAll = false;

    TcpStreamListener m_listener;
    // The logins of one round of received records commit together.
    CommitGroup m_loginCommits;
    int m_roundEndHandler = 0;
    TdzSequenceList<TclentWSocket> m_registry;
    quint32 m_counter = 0;
    quint64 m_recordsHandled = 0;
};
