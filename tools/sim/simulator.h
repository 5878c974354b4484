#pragma once
#include "simpc.h"
#include "simservices.h"

#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// Drives a fleet of simulated PCs: connects them, sends hellos on a
// schedule, runs scripted actions and the login load mode, prints what
// arrives and reports the figures at the end.
class Simulator : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString host = QStringLiteral("127.0.0.1");
        quint16 port = 3377;
        int count = 1;
        QString prefix = QStringLiteral("A-");
        int first = 1;
        int digits = 2;
        int state = 1;
        QString helloText = QStringLiteral("sim;ltclient-sim;1.0;3;Linux");
        // The first PC's MAC (6 bytes); the next PCs count up from it. Empty:
        // 02-00-00 followed by the PC number.
        QString mac;
        // The address the first PC connects from; the next PCs count up
        // from it (each PC of its own, as on a real network). Null: any.
        QHostAddress bind;
        int helloIntervalMs = 5000;
        // Connect again this long after a connection ends or a connect
        // fails, as a client agent does when the server restarts (0: never).
        int reconnectMs = 0;
        AgentMarkers markers;
        bool ackWarnings = false;
        bool quiet = false;
        int durationSec = 0;          // 0: until the script ends (load mode: required)
        QStringList script;           // actions, one per entry
        bool scriptFromStdin = false;
        // Load mode.
        double loginRate = 0;         // logins per second; 0 = no load
        QString cardPrefix;           // cards cardPrefix + number
        int cardFirst = 1;
        int cardCount = 0;
        QString cardPassword;
        int checkoutAfterMs = 1000;
        int loginTimeoutMs = 5000;
        // The PC side of the console's machine control (screen, forced
        // restart, process list); each PC's services listen on its address.
        bool pcServices = false;
        SimPcServices::Options services;
    };

    explicit Simulator(Config config, QObject *parent = nullptr);
    ~Simulator() override;
    void start();
    int exitCode() const { return m_exitCode; }

Q_SIGNALS:
    void finished();

private:
    struct Waiter {
        SimPc *pc = nullptr;
        quint16 code = 0;
        qint64 deadline = 0;
    };
    struct PendingLogin {
        SimPc *pc;
        QString card;
        qint64 sentNs;
    };

    QString machineName(int i) const;
    QString macFor(int i) const;
    QHostAddress bindFor(int i) const;
    SimPc *findPc(const QString &nameOrIndex) const;
    void connectNext();
    void reconnectLater(SimPc *pc);
    void helloTick();
    void onReceived(SimPc *pc, const ServerRecord &rec);
    void runScript();
    bool runAction(const QString &line);  // false: wait (expect/wait), script pauses
    void loadTick();
    void finish();
    void report();
    void print(const QString &line);

    Config m_cfg;
    std::vector<std::unique_ptr<SimPc>> m_pcs;
    std::vector<std::unique_ptr<SimPcServices>> m_services;
    QHash<QString, SimPc *> m_byName;
    int m_nextToConnect = 0;
    QTimer m_connectTimer;
    QTimer m_helloTimer;
    int m_helloTick = 0;
    QTimer m_scriptTimer;
    QTimer m_loadTimer;
    QElapsedTimer m_clock;
    std::deque<QString> m_pendingScript;
    bool m_stdinDone = false;
    qint64 m_sleepUntil = 0;
    std::optional<Waiter> m_waiter;
    int m_exitCode = 0;
    bool m_finished = false;
    // Load mode state.
    double m_loginCredit = 0;
    int m_nextCard = 0;
    int m_nextPc = 0;
    QHash<SimPc *, PendingLogin> m_pending;
    std::vector<double> m_roundTripsMs;
    quint64 m_accepted = 0;
    quint64 m_refused = 0;
    quint64 m_timeouts = 0;
    qint64 m_loadStartMs = 0;
};
