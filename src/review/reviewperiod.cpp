/*
 * Turns a review period into text bounds for the record query and calendar days for the chart.
 * Custom bounds are used to the second; the named periods run from their first day to the end of
 * today.
 */
#include "review/reviewperiod.h"

#include "common/helpers.h"

QString reviewLowerBoundText(const QDateTime &t)
{
    if (t.time() == QTime(0, 0))
        return DateText(t.date());
    return DateTimeText(t);
}

QDateTime reviewDefaultFrom(const QDateTime &now)
{
    const QDate d = now.date();
    return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0));
}

QDateTime reviewDefaultTo(const QDateTime &now)
{
    return QDateTime(now.date(), QTime(23, 59, 59));
}

ReviewRange reviewRange(ReviewPeriod period, const QDateTime &now, const QDateTime &from, const QDateTime &to)
{
    const QDate today = now.date();
    ReviewRange r;
    if (period == ReviewPeriod::Custom) {
        // Seconds are the finest unit stored; an end at midnight still
        // takes in the rows of that very second, in either text form.
        const QDateTime start(from.date(), QTime(from.time().hour(), from.time().minute(), from.time().second()));
        const QDateTime end(to.date(), QTime(to.time().hour(), to.time().minute(), to.time().second()));
        r.from = reviewLowerBoundText(start);
        r.to = DateTimeText(end);
        // Included, because the end is a second the user chose, not the start of a following day.
        r.toIncluded = true;
        r.firstDay = start.date();
        r.lastDay = end.date();
        return r;
    }
    QDate first = today;
    switch (period) {
    case ReviewPeriod::Today:
        break;
    case ReviewPeriod::ThisWeek:
        // Wednesday (3) goes back two days, Sunday (7) six.
        first = today.addDays(-(today.dayOfWeek() - 1));  // Monday = 1 … Sunday = 7
        break;
    case ReviewPeriod::ThisMonth:
        first = QDate(today.year(), today.month(), 1);
        break;
    case ReviewPeriod::ThisYear:
        first = QDate(today.year(), 1, 1);
        break;
    case ReviewPeriod::Custom:
        break;
    }
    r.from = DateText(first);
    // On 31 May the bound is 1 June, excluded, so "23:59:59" today still counts.
    r.to = DateText(today.addDays(1));
    r.toIncluded = false;
    r.firstDay = first;
    // Today, not the excluded day in r.to.
    r.lastDay = today;
    return r;
}
