#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "billing/rategrid.h"
#include "billing/records.h"
#include "storage/llvedata.h"

class Clock;

// The moment a computation runs at, derived once (the sweep may reuse it).
struct BillingMoment {
    QDateTime now;
    qint64 epochSecs = 0;   // seconds since the epoch
    qint64 tickMs = 0;      // monotonic tick
    int slot = 0;           // hour-of-week slot of now
    int minute = 0;         // minute of now
    int msecOfDay = 0;      // time of day of now
    static BillingMoment from(const Clock &clock);
    static BillingMoment at(const QDateTime &now, qint64 tickMs);
};

// The session of one customer PC, kept for the whole run and reset (not
// destroyed) when the customer leaves. startjifei() recomputes the charge
// from the stored fields and reports through the four events. Events are
// delivered synchronously; a handler may reset the session inside
// OnjifeiExitEvent, after which startjifei() no longer touches the object.
class TLlves : public QObject, public LlveData {
    Q_OBJECT
public:
    // `clock` must outlive the session.
    TLlves(const QString &mi, const Clock &clock, QObject *parent = nullptr);

    // Resets to idle. Area, IP address, client data, grid and tisitime stay.
    void setLlvese();
    // Sets yufei and Startyufei.
    void Setyufei(double v);
    // Changes fupro; fires OnSetEnabledEvent, and OnUpdateEvent when started.
    void Setfupro(bool v);
    void setFqingyuName(const QString &name) { qingyuName = name; }
    void setFqingyuNameID(int id) { qingyuNameID = id; }
    void setFDanHo(const QString &danHo) { DanHo = danHo; }

    // Recomputes the session (elapsed-tick mode when SaoExited). Returns false
    // when the grid cannot be used (the error text is in lastError()); the
    // session's figures are then left as they were.
    bool startjifei();
    bool startjifeiAt(const BillingMoment &m);

    // Slots walked minus one (see WalkSlots).
    int gethour() const;

    // The decoded rate grid; setting it parses the numbers once.
    const QStringList &UsefeiList() const { return m_feiList; }
    void setUsefeiList(const QStringList &lines);
    void setUsefeiList(const QStringList &lines, const RateGrid &parsed);
    const RateGrid &grid() const { return m_grid; }

    // The present time lies inside the overnight window (elapsed-tick mode only).
    bool TongXiotimeed() const { return m_tongXiotimeed; }
    // The overnight package used for the automatic switch.
    Tdinfeibaotime Ftongxiaotime = Tdinfeibaotime::none();

    QString lastError() const { return m_lastError; }
    const Clock &clock() const { return m_clock; }

    // The client's connection, if any (owned by the client link).
    QPointer<QObject> Socket;

    // The billing of this session is running (fupro) and hourly or package.
    bool isBilling() const { return fupro; }
    // Remaining money shown in the list.
    double remainingMoney() const { return yufei - xifei; }

Q_SIGNALS:
    void OnUpdateEvent(TLlves *sender);      // figures changed: refresh the display
    void OnSetEnabledEvent(TLlves *sender);  // billing started or stopped
    void OnjifeiExitEvent(TLlves *sender);   // money or package exhausted: log off
    void OnExXingEvent(TLlves *sender);      // time nearly used up: warn

private:
    bool computeWallClock(const BillingMoment &m);
    bool computeElapsedTick(const BillingMoment &m);
    bool computePackage(bool setLabel);
    bool loadGridParameters();
    void roundCharge();
    void checkExitAndWarning(double perMinute, bool rememberWarning);
    void refreshStartCache();
    void updateOvernightSwitch(const BillingMoment &m);

    const Clock &m_clock;
    QStringList m_feiList;
    RateGrid m_grid;
    bool m_tongXiotimeed = false;
    QString m_lastError;

    // Values derived from statime, recomputed only when statime changes.
    QDateTime m_startKey;
    qint64 m_startEpochSecs = 0;
    int m_startSlot = 0;
    int m_startMinute = 0;
    int m_startMsecOfDay = 0;
};

// Minutes left from the present time of day to the end t2 of a window that
// starts at t1: before t1 in the day the minutes to t2 of the same day,
// otherwise the minutes to midnight plus the minutes from midnight to t2.
int MinutesToWindowEnd(const QTime &t1, const QTime &t2, const QTime &now);
// Strictly inside the window (t1, t2); when t1 > t2 the window runs over
// midnight. Comparisons tolerate one millisecond.
bool InsideWindow(const QTime &t1, const QTime &t2, const QTime &now);
// The nearest integer, halves to the even neighbour, clamped to int.
int RoundHalfEven(double v);
