#pragma once
#include <QDateTime>
#include <QString>

// The periods of the owner's review and the range of record times each one
// covers. A period is always a range on the text of AddfeiJILU.dates, so
// the reports read only that period's rows through the index on dates
// instead of converting the date of every row of the table.
//
// Stored times are "yyyy-mm-dd hh:mm:ss"; older rows may hold a midnight
// as the date alone ("yyyy-mm-dd"), which sorts before every time of that
// day. A day therefore starts at the bare date text and ends before the
// next day's bare date text, which takes in both forms.
enum class ReviewPeriod {
    Custom,     // "按自定义时间查": from … to, both included
    Today,      // "按今天查"
    ThisWeek,   // "本周": Monday (or today when it is Monday) to today
    ThisMonth,  // "本月": the first of the month to today
    ThisYear,   // "本年": 1 January to today
};

struct ReviewRange {
    QString from;          // lowest dates text included
    QString to;            // upper bound of the dates text
    bool toIncluded = false;  // dates<=to (custom) or dates<to (whole days)
    // The first and the last calendar day the range touches (the chart's axis).
    QDate firstDay;
    QDate lastDay;
};

// The range of `period` on the day of `now`; `from` and `to` are the
// custom period's bounds (ignored for the other periods).
ReviewRange reviewRange(ReviewPeriod period, const QDateTime &now, const QDateTime &from = {},
                        const QDateTime &to = {});

// The window's starting custom bounds: the first of the current month at
// 00:00:00 and today at 23:59:59.
QDateTime reviewDefaultFrom(const QDateTime &now);
QDateTime reviewDefaultTo(const QDateTime &now);

// The text a bound is compared as: "yyyy-mm-dd hh:mm:ss", a lower bound at
// midnight as the date alone so that rows holding the bare date count.
QString reviewLowerBoundText(const QDateTime &t);
