#pragma once
#include <QDateTime>
#include <QtGlobal>

// Source of "now" for everything time-dependent (billing, order numbers,
// logs). Production uses SystemClock; tests use ManualClock and name exact
// moments.
class Clock {
public:
    virtual ~Clock() = default;
    // Local wall-clock date-time.
    virtual QDateTime now() const = 0;
    // Monotonic millisecond tick (the elapsed-tick billing mode uses it).
    virtual qint64 tickMs() const = 0;
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    qint64 tickMs() const override;
};

// A clock that only moves when told to. Advancing moves both the wall clock
// and the tick; set() moves the wall clock alone (a clock correction).
class ManualClock final : public Clock {
public:
    explicit ManualClock(const QDateTime &start = QDateTime(QDate(2026, 12, 14), QTime(10, 0)));
    QDateTime now() const override { return m_now; }
    qint64 tickMs() const override { return m_tick; }
    void set(const QDateTime &t) { m_now = t; }
    void advanceMs(qint64 ms);
    void advanceSecs(qint64 s) { advanceMs(s * 1000); }
    void advanceMinutes(qint64 m) { advanceMs(m * 60000); }
    void setTickMs(qint64 t) { m_tick = t; }

private:
    QDateTime m_now;
    qint64 m_tick = 1000000;
};

// The process-wide clock used where no clock is passed explicitly (the error
// log's time stamps). Defaults to a SystemClock; tests may replace it.
Clock &appClock();
void setAppClock(Clock *clock); // nullptr restores the system clock
