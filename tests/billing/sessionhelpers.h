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

// Opens an hourly session the way the cashier operations do.
inline void openHourly(TLlves &s, const QDateTime &start, double deposit, int catype = 0,
                       const QStringList &grid = flatGrid(3))
{
    s.setLlvese();
    s.statime = start;
    s.CAHO = "T1";
    s.catype = catype;
    s.cfeiName = catype ? "普通会员" : "临时卡";
    s.jifeitype = 2;
    s.Setyufei(deposit);
    s.setUsefeiList(grid);
    s.tisitime = 6;
    s.Setfupro(true);
}

inline void openPackage(TLlves &s, const QDateTime &start, double price, int minutes)
{
    s.setLlvese();
    s.statime = start;
    s.CAHO = "T1";
    s.catype = 0;
    s.cfeiName = "临时卡";
    s.jifeitype = 4;
    s.usbaotimed = true;
    s.baoUstime = minutes;
    s.Setyufei(price);
    s.xifei = price;
    s.setUsefeiList(flatGrid(3));
    s.tisitime = 6;
    s.Setfupro(true);
}
