/*
 * Supplies the wall time and a millisecond tick, and holds the process-wide clock as a plain
 * pointer, so a replacement must outlive its use.
 */
#include "common/clock.h"

#include <QElapsedTimer>

QDateTime SystemClock::now() const { return QDateTime::currentDateTime(); }

qint64 SystemClock::tickMs() const
{
    // Starts at the first call, so ticks count from 1000000 there, the value a ManualClock also
    // starts with.
    static QElapsedTimer timer = [] { QElapsedTimer t; t.start(); return t; }();
    return timer.elapsed() + 1000000;
}

ManualClock::ManualClock(const QDateTime &start) : m_now(start) {}

void ManualClock::advanceMs(qint64 ms)
{
    m_now = m_now.addMSecs(ms);
    m_tick += ms;
}

namespace {
SystemClock g_systemClock;
Clock *g_clock = &g_systemClock;
} // namespace

Clock &appClock() { return *g_clock; }
void setAppClock(Clock *clock) { g_clock = clock ? clock : &g_systemClock; }
