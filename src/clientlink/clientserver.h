#pragma once
#include "billing/messaging.h"
#include "clientlink/linklimits.h"
#include "clientlink/recordreassembler.h"
#include "clientlink/tcpstream.h"
#include "clientlink/tdzsequencelist.h"
#include "clientlink/wirerecords.h"
#include "storage/commitgroup.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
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
    TclentWSocket(quint32 id, TcpStream *stream, const AgentMarkers &markers, qint64 acceptedAtMs, QObject *parent);
    quint32 SocketID() const { return m_id; }
    TcpStream *stream() const { return m_stream; }
    // The peer's address as it was at accept time.
    QString peerAddress() const { return m_peer; }
    qint64 acceptedAtMs() const { return m_acceptedAt; }
    // Machines whose sessions a hello on this connection attached it to
    // (normally one).
    QStringList attachedMachines;
    // A hello on it was taken (it may stay open without one only briefly).
    bool helloAccepted = false;
    RecordReassembler reassembler;
    // Bytes that arrived while one of this connection's records was being
    // handled (see ClientServer::onReceived).
    bool feeding = false;
    QByteArray backlog;
    // Closed and out of the registry; deleted once no record of it is
    // being handled.
    bool dropped = false;

private:
    quint32 m_id;
    TcpStream *m_stream;
    QString m_peer;
    qint64 m_acceptedAt;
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
    // What peers may open, create and try (read from the settings at
    // construction).
    void setLimits(const ClientLinkLimits &limits);
    const ClientLinkLimits &limits() const { return m_limits; }
    // Connections accepted at most at once: the setting, kept below the
    // open-file limit so the databases always find descriptors for their
    // journals.
    int connectionCapacity() const;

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
    // The cashier is trusted: the limits on wrong passwords do not apply.
    bool LoginFromConsole(const QString &mi, const QString &card, const QString &password);

    // Longest card number and password a log-in or a password change takes:
    // the log-in reply carries both and must stay within the 199 characters
    // of a text record.
    static constexpr int kMaxCardChars = 30;
    static constexpr int kMinPasswordChars = 3;
    static constexpr int kMaxPasswordChars = 12;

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
    // A hello was refused: `mi` is connected from another address.
    void helloRefused(const QString &mi, const QString &address);

private:
    void onStreamAccepted(TcpStream *stream);
    void onReceived(TclentWSocket *conn, const char *data, qsizetype size);
    void feed(TclentWSocket *conn, const char *data, qsizetype size);
    // The end of a connection, whoever ends it: out of the registry, its
    // sessions released; `closeStream` when the server ends it.
    void dropConnection(TclentWSocket *conn, bool closeStream);
    void closeSilentConnections();
    bool isLive(const TclentWSocket *conn) const;
    bool senderOwnsSession(TLlves *session, TclentWSocket *from) const;
    // Notices of the link for the error log and the log page, at most one a
    // minute per `key` so a flood cannot fill them.
    void notice(const QString &key, const QString &text, bool messagePage = false);
    // Wrong-password limits of a request from `from` (none for the console).
    qint64 passwordRefusedFor(const QString &card, const TclentWSocket *from) const;
    void passwordFailed(const TLlves *s, const QString &card, bool cardExists, const TclentWSocket *from);

    // Handlers.
    void hello(const ClientRecord &rec, TclentWSocket *from);
    void dispatch(const ClientRecord &rec, TclentWSocket *from);
    // True when the login was accepted and waits for its commit. `from` is
    // the PC's connection, none for the cashier's log-in.
    bool login(const ClientRecord &rec, int row, TLlves *s, const TclentWSocket *from);
    bool loginSteps(const ClientRecord &rec, int row, TLlves *s, int &step, const TclentWSocket *from);
    void finishLogin(TLlves *s, int n, const QString &card, const QString &middle, const QString &balance,
                     bool committed);
    void loginError(TLlves *s, int n, int step, const std::exception &e);
    void changePassword(const ClientRecord &rec, int row, TLlves *s, const TclentWSocket *from);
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

    ClientLinkLimits m_limits;
    QHash<QString, int> m_perAddress;      // open connections per peer address
    QTimer m_silenceTimer;                 // closes connections without a hello
    QHash<QString, qint64> m_lastNotice;   // notice key -> tick of the last one
    PasswordGuard m_passwords;
    // Records being handled (nested loops included): a reply that cannot be
    // sent then goes to the log, never to a dialog of the cashier.
    int m_recordDepth = 0;
};
