#pragma once
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

#include "billing/billingsettings.h"
#include "billing/messaging.h"

class Clock;
class DataModules;
class MachineList;
class SessionLifecycle;
class TLlves;

// Drives billing: a one-second tick that starts a sweep every 60 seconds,
// and the sweep itself, which recomputes one machine row per timer firing
// so the event loop is never blocked. Handles the sessions' events: counts,
// the low-balance warning and the automatic log-off.
class BillingSweep : public QObject {
    Q_OBJECT
public:
    explicit BillingSweep(SessionLifecycle &lifecycle, QObject *parent = nullptr);

    SessionLifecycle &lifecycle() { return m_lifecycle; }
    void setSettings(const BillingSettings &s) { m_settings = s; }
    const BillingSettings &settings() const { return m_settings; }
    void setOperatorName(const QString &name) { m_operator = name; }
    QString operatorName() const { return m_operator; }
    void setMessenger(MachineMessenger *m) { m_messenger = m; }
    void setAnnouncer(Announcer *a) { m_announcer = a; }
    // Run for every idle machine the sweep passes (the client-file upgrade check).
    void setIdleMachineHook(std::function<void(const QString &mi)> hook) { m_idleHook = std::move(hook); }

    // Starts the timers; the first sweep begins at once.
    void start();
    void stop();

    // One second of the clock tick (the timer calls it; tests may too).
    void tickSecond();
    // Handles the next row of the running sweep; false when the sweep ended.
    bool sweepStep();
    // Runs a whole sweep at once (tests, tools).
    void runSweep();
    bool sweepRunning() const { return m_running; }
    int secondCounter() const { return m_secondCounter; }

    // Counts the billing sessions of the list afresh (done at creation).
    void recount();
    int onlineCount() const { return m_temporaryCount + m_memberCount; }
    int memberCount() const { return m_memberCount; }
    int temporaryCount() const { return m_temporaryCount; }
    // The information text of the console's message tab.
    QString infoText() const;
    // The status texts "在线人数:" n, "会员人数:" n, "临时人数:" n.
    QStringList statusTexts() const;

    // Automatic log-off of a session through the session lifecycle: usage
    // record, then the payment record of a temporary card or the debit of a
    // member card, then the idle session row, all in one transaction. On a
    // failure nothing is written, the session keeps billing and the error
    // is logged ("mainForm.xianjiexit:"); returns false.
    bool autoLogoff(TLlves *session);
    // A customer's own checkout at the PC: as the automatic log-off, except
    // that a temporary session owing more than it paid is left to the
    // cashier (its clock stops). True when the session ended or was left
    // owing; *owing tells which.
    bool checkoutAtPc(TLlves *session, bool *owing = nullptr);
    // The low-balance warning of a session.
    void warnLowBalance(TLlves *session);

Q_SIGNALS:
    void logLine(const QString &line);      // memo of the "日志" tab
    void messageLine(const QString &line);  // the console's message tab
    void secondTicked(int counter);
    void sweepFinished();

private:
    void onBillingChanged(TLlves *session);
    void beginSweep();
    void finishSweep();
    void writeElapsedFigures();
    bool logOff(TLlves *session, bool atPc, bool *owing);

    SessionLifecycle &m_lifecycle;
    MachineList &m_list;
    DataModules &m_data;
    const Clock &m_clock;
    BillingSettings m_settings;
    QString m_operator;
    MachineMessenger *m_messenger = nullptr;
    Announcer *m_announcer = nullptr;
    std::function<void(const QString &)> m_idleHook;

    QTimer m_secondTimer;
    QTimer m_sweepTimer;
    int m_secondCounter = 0;
    int m_sweepIndex = -1;
    int m_memberCount = 0;
    int m_temporaryCount = 0;
    bool m_running = false;
};
