#pragma once
#include "review/reviewperiod.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <vector>

class CardData;
class SqliteDb;

// The owner's review: the takings of any period, independent of shifts,
// computed from the money records (AddfeiJILU) of the main database and,
// for the deposits, from the live machine rows (TLlve). Each report is a
// plain function returning its rows, so the review window, the companion
// service and the tests share the same figures.

// The operator list's first entry: no operator condition.
inline constexpr const char *kAllOperators = "所有操作员";
// The account whose password opens the review.
inline constexpr const char *kOwnerAccount = "老板账号";

enum class ReviewReportKind {
    ChargeTotal,     // "收费总计"
    DetailedCharges, // "详细收费"
    UsageByArea,     // "上机人次"
    UsageByMachine,  // "电脑上机次数"
};

// The reports in the order the review window lists them, and their names.
const std::vector<ReviewReportKind> &reviewReportKinds();
QString reviewReportName(ReviewReportKind kind);

struct ReviewFilter {
    ReviewRange range;
    QString operatorName;  // "" or kAllOperators: every operator
    bool allOperators() const;
};

// One row of a report: a label and two figures. A figure is a count
// (qint64) or an amount in yuan (double); a blank row has no figures.
struct ReviewRow {
    QString label;
    QVariant first;
    QVariant second;
    bool total = false;  // a summing row ("吧台现金总计", "总合计数")
};

struct ReviewReport {
    ReviewReportKind kind = ReviewReportKind::ChargeTotal;
    QStringList headers;  // the three column titles
    std::vector<ReviewRow> rows;
    bool ok = true;
    QString error;        // the engine's message when a query failed

    // The cells as the window shows them: amounts "0.00", counts as whole
    // numbers, a blank row as three empty cells.
    std::vector<QStringList> texts() const;
    // The cells for a spreadsheet: amounts as numbers rounded to cents.
    std::vector<QVariantList> values() const;
};

// The text after "where" that picks the filter's records; its values are
// appended to *params (bound as ?1, ?2 and, with an operator, ?3).
QString reviewCondition(const ReviewFilter &filter, QVariantList *params);

// The statement a report runs on AddfeiJILU (the deposit rows of
// "详细收费" and the area names come from other tables); its values are
// appended to *params. The benchmark hands the same text to the sqlite3
// shell.
QString reviewReportStatement(ReviewReportKind kind, const ReviewFilter &filter, QVariantList *params);

ReviewReport runReviewReport(SqliteDb &db, ReviewReportKind kind, const ReviewFilter &filter);
ReviewReport chargeTotalReport(SqliteDb &db, const ReviewFilter &filter);
ReviewReport detailedChargesReport(SqliteDb &db, const ReviewFilter &filter);
ReviewReport usageByAreaReport(SqliteDb &db, const ReviewFilter &filter);
ReviewReport usageByMachineReport(SqliteDb &db, const ReviewFilter &filter);

// The takings (xiji + fufei, as "收费总计" sums them) of the period per
// calendar day, or per hour of the day when `byHour`; every day (hour) of
// the range has a point, 0 when it has no records.
struct TakingsPoint {
    QDate day;       // the calendar day (per day), or the period's day (per hour)
    int hour = -1;   // 0..23 per hour, -1 per day
    double amount = 0;
    QString label() const;  // "MM-dd" per day, "hh" per hour
};
struct TakingsSeries {
    std::vector<TakingsPoint> points;
    bool byHour = false;
    bool ok = true;
    QString error;
};
TakingsSeries takingsSeries(SqliteDb &db, const ReviewFilter &filter, bool byHour);

// The operator list: kAllOperators, then every operator of the card
// database, then the names left only in the main database's older copy of
// PASS.
QStringList reviewOperatorNames(CardData &cards, SqliteDb &db);

// True when `typed` is the password of the owner account. The stored value
// is a hash (or "-"), checked by the operator store's verify function.
bool verifyOwnerPassword(CardData &cards, const QString &typed);
