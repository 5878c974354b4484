#pragma once
#include <QStringList>

#include "billing/llves.h"
#include "billing/rategrid.h"
#include "common/clock.h"

// Moments of the week of 2026-12-14 (a Monday).
inline QDateTime monday(int h, int m, int s = 0) { return QDateTime(QDate(2026, 12, 14), QTime(h, m, s)); }
inline QDateTime sunday(int h, int m, int s = 0) { return QDateTime(QDate(2026, 12, 20), QTime(h, m, s)); }
inline QDateTime nextMonday(int h, int m, int s = 0) { return QDateTime(QDate(2026, 12, 21), QTime(h, m, s)); }

inline QStringList flatGrid(double price, const QString &start = "1", const QString &unit = "1",
                            const QString &ignore = "0")
{
    QStringList l;
    for (int i = 0; i < kSlotsPerWeek; ++i)
        l << GridNumberText(price);
    l << start << unit << ignore;
    return l;
}

// Counts the four events of a session.
struct EventCounter {
    int update = 0, enabled = 0, exit = 0, warn = 0;
    void attach(TLlves &s)
    {
        QObject::connect(&s, &TLlves::OnUpdateEvent, [this](TLlves *) { ++update; });
        QObject::connect(&s, &TLlves::OnSetEnabledEvent, [this](TLlves *) { ++enabled; });
        QObject::connect(&s, &TLlves::OnjifeiExitEvent, [this](TLlves *) { ++exit; });
        QObject::connect(&s, &TLlves::OnExXingEvent, [this](TLlves *) { ++warn; });
    }
};

// Starts a session in memory the way the session lifecycle fills it (no
// store: these tests exercise the charge computation alone).
inline void startInMemory(TLlves &s, const SessionStart &in, const QDateTime &start, const QStringList &grid)
{
    s.begin(in, start, grid, RateGrid::parse(grid), Tdinfeibaotime::none());
    s.Setfupro(true);
}

// An hourly session on card "T1" with `deposit`: a temporary card, or a
// member of "普通会员".
inline SessionStart hourlyStart(double deposit, int catype = 0)
{
    SessionStart in;
    in.card = "T1";
    in.cardType = catype;
    in.cardClass = catype ? "普通会员" : "临时卡";
    in.money = deposit;
    return in;
}

// A temporary card's package of `price` for `minutes`, paid at the start.
inline SessionStart packageStart(double price, int minutes)
{
    SessionStart in = hourlyStart(price);
    in.package = true;
    in.packageMinutes = minutes;
    in.packagePrice = price;
    return in;
}

inline void openHourly(TLlves &s, const QDateTime &start, double deposit, int catype = 0,
                       const QStringList &grid = flatGrid(3))
{
    startInMemory(s, hourlyStart(deposit, catype), start, grid);
}

inline void openPackage(TLlves &s, const QDateTime &start, double price, int minutes)
{
    startInMemory(s, packageStart(price, minutes), start, flatGrid(3));
}
