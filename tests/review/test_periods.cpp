/*
 * Checks how a review period becomes a pair of text bounds and what the reports make of them. The
 * first tests compare the bounds alone and need no database. The next one seeds records around the
 * boundaries and runs each report beside plain SQL statements whose conditions are built here
 * independently, so the two must agree for the same moment, period and operator. The last one asks
 * SQLite for its query plan, because the bounds are only useful if the index on the dates can
 * serve them.
 */
#include "reviewfixture.h"

namespace {

QDateTime at(int y, int m, int d, int h = 10, int min = 0, int s = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// The ranges of the fixed periods, on a Monday, a Sunday, the last and the
// first day of a year: the week starts on Monday and every range ends with
// today.
TEST(ReviewPeriods, FixedPeriodsAreWholeDaysEndingToday)
{
    // Here `to` is the day after the last one and is itself left out, while the last day shown to
    // the user stays today.
    struct Case {
        const char *what;
        QDateTime now;
        ReviewPeriod period;
        QString from, to;
    };
    // 2026-12-14 is a Monday, so the week of Sunday the 20th starts on the 14th. 2027-01-01 is a
    // Friday, and its week reaches back four days to Monday 2026-12-28, in the old year.
    const std::vector<Case> cases = {
        {"today", at(2026, 12, 14), ReviewPeriod::Today, "2026-12-14", "2026-12-15"},
        {"week on a Monday is today only", at(2026, 12, 14), ReviewPeriod::ThisWeek, "2026-12-14", "2026-12-15"},
        {"week on a Sunday is the last seven days", at(2026, 12, 20, 23, 59, 59), ReviewPeriod::ThisWeek,
         "2026-12-14", "2026-12-21"},
        {"week across a new year", at(2027, 1, 1), ReviewPeriod::ThisWeek, "2026-12-28", "2027-01-02"},
        {"month", at(2026, 12, 31, 23, 59, 59), ReviewPeriod::ThisMonth, "2026-12-01", "2027-01-01"},
        {"month on its first day", at(2027, 1, 1, 0, 0, 0), ReviewPeriod::ThisMonth, "2027-01-01", "2027-01-02"},
        {"year", at(2026, 12, 31), ReviewPeriod::ThisYear, "2026-01-01", "2027-01-01"},
        {"leap day", at(2028, 2, 29), ReviewPeriod::ThisMonth, "2028-02-01", "2028-03-01"},
    };
    for (const Case &c : cases) {
        const ReviewRange r = reviewRange(c.period, c.now);
        EXPECT_EQ(r.from, c.from) << c.what;
        EXPECT_EQ(r.to, c.to) << c.what;
        // The bounds are compared as text. "2026-12-14 23:59:59" sorts before "2026-12-15", but
        // neither "2026-12-15" nor "2026-12-15 00:00:00" does, so an excluded bare date cuts off
        // the next day in both stored forms.
        EXPECT_FALSE(r.toIncluded) << c.what;
        EXPECT_EQ(r.lastDay, c.now.date()) << c.what;
    }
}

// The custom period keeps both bounds; a start at midnight is compared as
// the bare date so that rows holding a midnight in that form count.
TEST(ReviewPeriods, CustomPeriodIncludesBothBounds)
{
    ReviewRange r = reviewRange(ReviewPeriod::Custom, at(2026, 12, 14), at(2026, 12, 1, 0, 0, 0),
                                at(2026, 12, 14, 23, 59, 59));
    // The bare date is the beginning of the longer text "2026-12-01 00:00:00" and sorts before it,
    // so as a lower bound it lets in both forms of midnight.
    EXPECT_EQ(r.from, QStringLiteral("2026-12-01"));
    EXPECT_EQ(r.to, QStringLiteral("2026-12-14 23:59:59"));
    EXPECT_TRUE(r.toIncluded);
    r = reviewRange(ReviewPeriod::Custom, at(2026, 12, 14), at(2026, 12, 1, 8, 30, 0), at(2026, 12, 2, 0, 0, 0));
    EXPECT_EQ(r.from, QStringLiteral("2026-12-01 08:30:00"));
    // An end at midnight keeps its time. As a bare date it would sort before a record stored as
    // "2026-12-02 00:00:00" and leave that record out.
    EXPECT_EQ(r.to, QStringLiteral("2026-12-02 00:00:00"));
    EXPECT_EQ(r.firstDay, QDate(2026, 12, 1));
    EXPECT_EQ(r.lastDay, QDate(2026, 12, 2));
    // The default custom period runs from the first of the month at midnight to the last second of
    // today.
    EXPECT_EQ(reviewDefaultFrom(at(2026, 12, 14)), at(2026, 12, 1, 0, 0, 0));
    EXPECT_EQ(reviewDefaultTo(at(2026, 12, 14)), at(2026, 12, 14, 23, 59, 59));
}

// The period statements the figures have always been computed with: the
// record's date as yyyymmdd compared as text (today, week, month, year), or
// dates between the two bounds written in the program's date-time form,
// midnight as the date alone (custom).
QString classicCondition(ReviewPeriod p, const QDateTime &now, const QDateTime &from, const QDateTime &to,
                         const QString &op)
{
    const QDate today = now.date();
    const QString t = today.toString(QStringLiteral("yyyyMMdd"));
    QString c;
    // The upper bound is always today. QString::arg fills only the numbered markers, so %Y, %m and
    // %d reach strftime unchanged.
    auto between = [&](const QDate &start) {
        return QStringLiteral("strftime('%Y%m%d', dates) between '%1' and '%2' ")
            .arg(start.toString(QStringLiteral("yyyyMMdd")), t);
    };
    auto text = [](const QDateTime &v) {
        return v.time() == QTime(0, 0) ? DateText(v.date()) : DateTimeText(v);
    };
    switch (p) {
    case ReviewPeriod::Custom: c = QStringLiteral("dates>='%1' and dates<='%2'").arg(text(from), text(to)); break;
    case ReviewPeriod::Today: c = QStringLiteral("strftime('%Y%m%d', dates)='%1' ").arg(t); break;
    // dayOfWeek counts Monday as 1 and Sunday as 7, so Sunday 2026-12-20 goes back six days to the
    // 14th and a Monday goes back none.
    case ReviewPeriod::ThisWeek: c = between(today.addDays(-(today.dayOfWeek() - 1))); break;
    case ReviewPeriod::ThisMonth: c = between(QDate(today.year(), today.month(), 1)); break;
    case ReviewPeriod::ThisYear: c = between(QDate(today.year(), 1, 1)); break;
    }
    // An empty operator name means the records of all operators.
    if (!op.isEmpty())
        c += QStringLiteral(" and zibanwanli='%1'").arg(op);
    return c;
}

// ASSERT_TRUE needs a function that returns nothing, so a failed statement is only reported here
// and the caller goes on with whatever rows there are.
std::vector<QVariantList> classicRows(SqliteDb &db, const QString &statement)
{
    SqlResult rs;
    EXPECT_TRUE(db.select(statement, {}, &rs)) << statement.toStdString();
    return rs.rows;
}

// A month of records seeded at the boundaries (midnight in both stored
// forms, 23:59:59, Sunday/Monday, 31 December/1 January, the last day of
// the previous month and a future record): for every period, several days
// and with and without an operator, each report gives exactly the figures
// of the classic statements.
TEST_F(ReviewFixture, ReportsGiveTheFiguresOfTheClassicStatements)
{
    const QStringList moments = {
        "2026-11-30 23:59:59", "2026-12-01",          "2026-12-01 00:00:00", "2026-12-01 00:00:01",
        "2026-12-06 23:59:59", "2026-12-07 00:00:00", "2026-12-13 23:59:59", "2026-12-14",
        "2026-12-14 00:00:00", "2026-12-14 12:30:00", "2026-12-14 23:59:59", "2026-12-20 23:59:59",
        "2026-12-21 00:00:00", "2026-12-31 23:59:59", "2027-01-01",          "2027-01-01 00:00:00",
        "2027-01-01 00:00:01", "2027-01-03 23:59:59", "2027-01-04 00:00:00", "2025-12-31 23:59:59",
        "2026-01-01 00:00:00", "2027-02-01 00:00:00",
    };
    const QStringList machines = {"A-001", "A-002", "-", "会员加钱", "B-010"};
    const QStringList ops = {"Admin", "aaaa", "老板账号"};
    int n = 0;
    // 22 moments with five kinds each give 110 records, and n numbers them from 1. The remainders
    // of n spread amounts, areas, machines and operators in a fixed pattern, so each run sees the
    // same data.
    for (const QString &m : moments) {
        for (int kind : {0, 1, 2, 4, 5}) {
            ++n;
            // Kind 5 is money going out: the fifth record gets -5 - 0.5 = -5.5. Kind 4 has nothing
            // in xiji and carries its 3.1 in fufei instead. The other kinds get multiples of 1.25.
            const double xiji = kind == 5 ? -(n % 7) - 0.5 : kind == 4 ? 0 : 1.25 * (n % 11);
            // Five kinds and five machines step together, so each kind stays on one machine, for
            // example kind 1 on "-" and kind 4 on "B-010". Areas run from 0 to 3 and operators in
            // threes, so those do mix with the kinds. Changing the length of a list changes this
            // pattern.
            ASSERT_NO_FATAL_FAILURE(addRecord(m, kind, xiji, kind == 2 ? 0.5 * (n % 3) : 0, kind == 4 ? 3.1 : n % 2,
                                              n % 4, machines[n % machines.size()], ops[n % ops.size()]));
        }
    }
    // A Monday at its first second, a Sunday at its last, both sides of the new year, and a Sunday
    // whose week began in the old year while its month and year began in the new one.
    const std::vector<QDateTime> nows = {
        QDateTime(QDate(2026, 12, 14), QTime(0, 0)),   QDateTime(QDate(2026, 12, 20), QTime(23, 59, 59)),
        QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)), QDateTime(QDate(2027, 1, 1), QTime(0, 0)),
        QDateTime(QDate(2027, 1, 3), QTime(12, 0)),
    };
    // Keep these ends off midnight: there the classic condition writes the bare date while
    // reviewRange keeps the time, so the two would treat a record at that midnight differently.
    // The third start, one second past midnight, leaves out both midnight records of 1 December.
    const std::vector<std::pair<QDateTime, QDateTime>> customs = {
        {QDateTime(QDate(2026, 12, 1), QTime(0, 0)), QDateTime(QDate(2026, 12, 14), QTime(23, 59, 59))},
        {QDateTime(QDate(2026, 12, 14), QTime(0, 0)), QDateTime(QDate(2027, 1, 1), QTime(0, 0, 1))},
        {QDateTime(QDate(2026, 12, 1), QTime(0, 0, 1)), QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59))},
    };
    int compared = 0;
    for (const QDateTime &now : nows) {
        // The filter reads the fixture's clock and the classic condition is given now directly;
        // both must stand at the same moment.
        clock.set(now);
        for (ReviewPeriod p : {ReviewPeriod::Custom, ReviewPeriod::Today, ReviewPeriod::ThisWeek,
                               ReviewPeriod::ThisMonth, ReviewPeriod::ThisYear}) {
            // The fixed periods do not depend on the custom bounds, so one pass is enough for each
            // of them.
            for (size_t ci = 0; ci < (p == ReviewPeriod::Custom ? customs.size() : 1); ++ci) {
                for (const QString &op : {QString(), QStringLiteral("aaaa")}) {
                    const QDateTime from = customs[ci].first;
                    const QDateTime to = customs[ci].second;
                    const ReviewFilter f = filter(p, op, from, to);
                    const QString cond = classicCondition(p, now, from, to, op);
                    const std::string where = cond.toStdString();

                    // 收费总计
                    auto total = classicRows(db(), QStringLiteral("select sum(xiji+fufei)as bb,sum(yaofei)as bb1,"
                                                                  "sum(fufei)as bb2  from AddfeiJILU where ") + cond);
                    const ReviewReport t = chargeTotalReport(db(), f);
                    ASSERT_TRUE(t.ok) << t.error.toStdString();
                    ASSERT_EQ(t.rows.size(), 1u);
                    // The first figure is xiji and fufei together, the second yaofei. SQLite's sum
                    // over no records is null, which reads as 0 here.
                    EXPECT_DOUBLE_EQ(t.rows[0].first.toDouble(), total[0][0].toDouble()) << where;
                    EXPECT_DOUBLE_EQ(t.rows[0].second.toDouble(), total[0][1].toDouble()) << where;

                    // 详细收费: one row per kind, then the deposits, a blank and the total.
                    auto kinds = classicRows(db(), QStringLiteral("select jitype,sum(xiji)as bb,sum(yaofei)as bb1,"
                                                                  "sum(fufei)as bb2 from AddfeiJILU where ")
                                                       + cond + QStringLiteral(" Group by jitype"));
                    const ReviewReport d = detailedChargesReport(db(), f);
                    // Four rows follow the kinds, whatever the kinds are, and the total is the
                    // last of them.
                    ASSERT_EQ(d.rows.size(), kinds.size() + 4) << where;
                    double cash = 0;
                    for (size_t i = 0; i < kinds.size(); ++i) {
                        const int kind = kinds[i][0].toInt();
                        EXPECT_EQ(d.rows[i].label, RecordTypeName(kind)) << where;
                        // Column 3 is the sum of fufei and column 1 that of xiji. Kind 4 is listed
                        // by fufei, since its xiji is 0.
                        EXPECT_DOUBLE_EQ(d.rows[i].first.toDouble(), kinds[i][kind == 4 ? 3 : 1].toDouble()) << where;
                        cash += kinds[i][1].toDouble() + kinds[i][3].toDouble();
                    }
                    // The expected total is added up kind by kind, in another order than a single
                    // sum would use, so a tiny rounding difference is allowed.
                    EXPECT_NEAR(d.rows.back().first.toDouble(), cash, 1e-9) << where;

                    // 上机人次 and 电脑上机次数: the listed groups with their counts and sums.
                    auto areas = classicRows(db(), QStringLiteral("select qingyuNameID,count(*)as bb,sum(xiji)as bb1,"
                                                                  "sum(fufei)as bb2 from AddfeiJILU where ")
                                                       + cond + QStringLiteral(" Group by qingyuNameID"));
                    auto pcs = classicRows(db(), QStringLiteral("select mi,count(*)as bb,sum(xiji)as bb1,sum(fufei)as bb2"
                                                                " from AddfeiJILU where ")
                                                     + cond + QStringLiteral(" Group by mi"));
                    // Both statements return the group, the count, the sum of xiji and the sum of
                    // fufei in the same order, so one loop can check both reports.
                    for (auto [kind, classic] : {std::pair{ReviewReportKind::UsageByArea, areas},
                                                 std::pair{ReviewReportKind::UsageByMachine, pcs}}) {
                        std::vector<QVariantList> listed;
                        // Records without an area (0) and those on the machine "-" are in the
                        // classic groups but not in the reports, so they are taken out before the
                        // rows are matched by position.
                        for (const QVariantList &row : classic)
                            if (kind == ReviewReportKind::UsageByArea ? row[0].toLongLong() > 0
                                                                      : row[0].toString() != QLatin1String("-"))
                                listed.push_back(row);
                        const ReviewReport u = runReviewReport(db(), kind, f);
                        // The report has one row more than the groups.
                        ASSERT_EQ(u.rows.size(), listed.size() + 1) << where;
                        for (size_t i = 0; i < listed.size(); ++i) {
                            EXPECT_EQ(u.rows[i].first.toLongLong(), listed[i][1].toLongLong()) << where;
                            EXPECT_DOUBLE_EQ(u.rows[i].second.toDouble(), listed[i][2].toDouble()) << where;
                            // For areas the classic row holds just the number, so there is no
                            // label to compare with.
                            if (kind == ReviewReportKind::UsageByMachine) {
                                EXPECT_EQ(u.rows[i].label, listed[i][0].toString()) << where;
                            }
                        }
                    }
                    ++compared;
                }
            }
        }
    }
    // Five moments, four fixed periods plus three custom ranges, and two operator settings make 70
    // comparisons. The count shows that no loop was skipped unnoticed.
    EXPECT_EQ(compared, 5 * (4 + 3) * 2);
}

// The reports read the period through the index on dates: the engine's
// plan searches the index instead of scanning the table.
TEST_F(ReviewFixture, ReportStatementsSearchTheDatesIndex)
{
    // Today has an excluded end and the custom period an included one, so both forms of the
    // condition are planned.
    for (ReviewPeriod p : {ReviewPeriod::Today, ReviewPeriod::Custom}) {
        for (const QString &op : {QString(), QStringLiteral("Admin")}) {
            const ReviewFilter f = filter(p, op, QDateTime(QDate(2026, 12, 1), QTime(0, 0)), clock.now());
            QVariantList params;
            // The condition and its parameters come from the code the reports share, so a change
            // there that wraps dates in a function and loses the index shows up here.
            const QString cond = reviewCondition(f, &params);
            SqlResult plan;
            ASSERT_TRUE(db().select(QStringLiteral("explain query plan select jitype,sum(xiji) from AddfeiJILU where ")
                                        + cond + QStringLiteral(" Group by jitype"),
                                    params, &plan));
            // The last column of each plan row is the readable step. Grouping can add a row of its
            // own, so all steps are joined before the index is looked for.
            QStringList details;
            for (const QVariantList &row : plan.rows)
                details << row.back().toString();
            EXPECT_TRUE(details.join('\n').contains(QStringLiteral("USING INDEX AddfeiJILUdates_IDX1")))
                << details.join('\n').toStdString();
        }
    }
}

} // namespace
