#include "reviewfixture.h"

#include "storage/carddata.h"

namespace {

using Rows = std::vector<QStringList>;

// A small café day, computed by hand. The clock stands at Monday
// 2026-12-14 10:00; areas 1 "默认区域", 2 "1号区".
struct ReviewReports : ReviewFixture {
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(ReviewFixture::SetUp());
        // Today (Monday).
        addRecord("2026-12-14 09:00:00", 0, 10, 1, 2, 1, "A-001", "Admin");     // temporary card, goods 2
        addRecord("2026-12-14 09:30:00", 2, 50, 5, 0, 0, "会员加钱", "aaaa");   // member top-up, no area
        addRecord("2026-12-14 09:45:00", 4, 0, 0, 8, 0, "-", "Admin");          // goods at the counter
        addRecord("2026-12-14 00:00:00", 5, -20, 0, 0, 0, "退卡", "Admin");      // refund at midnight
        // Sunday before, the first of the month, the month before, tomorrow.
        addRecord("2026-12-13 23:59:59", 0, 7, 0, 0, 2, "A-002", "Admin");
        addRecord("2026-12-01", 1, 100, 10, 0, 0, "加会员", "Admin");             // midnight as the bare date
        addRecord("2026-11-30 23:59:59", 0, 3, 0, 0, 1, "A-001", "Admin");
        addRecord("2026-12-15 08:00:00", 0, 99, 0, 0, 1, "A-001", "Admin");
        // Machines now: one temporary card billing (counts), one member and
        // one idle temporary machine (do not).
        addMachine("A-001", 1, 0, 30, 3, 4);
        addMachine("A-002", 1, 1, 99, 0, 5);
        addMachine("A-003", 0, 0, 50, 0, 1);
    }
};

TEST_F(ReviewReports, ChargeTotalSumsMoneyAndGoodsPerOperator)
{
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::Today)),
              (Rows{{"所有操作员", "50.00", "6.00"}}));
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::Today, "所有操作员")),
              (Rows{{"所有操作员", "50.00", "6.00"}}));
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::Today, "Admin")),
              (Rows{{"Admin", "0.00", "1.00"}}));
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::ThisMonth)),
              (Rows{{"所有操作员", "157.00", "16.00"}}));
    // A period without records shows zeros, not empty cells.
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal,
                    filter(ReviewPeriod::Custom, {}, QDateTime(QDate(2020, 1, 1), QTime(0, 0)),
                           QDateTime(QDate(2020, 1, 2), QTime(0, 0)))),
              (Rows{{"所有操作员", "0.00", "0.00"}}));
}

TEST_F(ReviewReports, DetailedChargesListKindsDepositsAndCounterCash)
{
    EXPECT_EQ(texts(ReviewReportKind::DetailedCharges, filter(ReviewPeriod::Today)),
              (Rows{{"临时卡上机", "10.00", "1.00"},
                    {"会员加钱", "50.00", "5.00"},
                    {"商品收入", "8.00", "0.00"},
                    {"-", "-20.00", "0.00"},
                    {"临时卡押金", "27.00", "3.00"},
                    {"临时卡商品", "4.00", "0.00"},
                    {"", "", ""},
                    {"吧台现金总计", "50.00", "6.00"}}));
    // The deposit rows are the machines in use now, whatever the period:
    // the same in a period without any record.
    EXPECT_EQ(texts(ReviewReportKind::DetailedCharges,
                    filter(ReviewPeriod::Custom, {}, QDateTime(QDate(2020, 1, 1), QTime(0, 0)),
                           QDateTime(QDate(2020, 1, 1), QTime(23, 59, 59)))),
              (Rows{{"临时卡押金", "27.00", "3.00"},
                    {"临时卡商品", "4.00", "0.00"},
                    {"", "", ""},
                    {"吧台现金总计", "0.00", "0.00"}}));
}

TEST_F(ReviewReports, UsageByAreaLeavesOutRecordsWithoutArea)
{
    EXPECT_EQ(texts(ReviewReportKind::UsageByArea, filter(ReviewPeriod::ThisMonth)),
              (Rows{{"默认区域", "1", "10.00"}, {"1号区", "1", "7.00"}, {"总合计数", "2", "17.00"}}));
    EXPECT_EQ(texts(ReviewReportKind::UsageByArea, filter(ReviewPeriod::Today, "aaaa")),
              (Rows{{"总合计数", "0", "0.00"}}));
    // An area deleted since is shown by its number.
    ASSERT_TRUE(db().execute("delete from qingyuSetName where ID=2"));
    EXPECT_EQ(texts(ReviewReportKind::UsageByArea, filter(ReviewPeriod::ThisMonth))[1], (QStringList{"2", "1", "7.00"}));
}

TEST_F(ReviewReports, UsageByMachineLeavesOutTheDash)
{
    EXPECT_EQ(texts(ReviewReportKind::UsageByMachine, filter(ReviewPeriod::Today)),
              (Rows{{"A-001", "1", "10.00"}, {"会员加钱", "1", "50.00"}, {"退卡", "1", "-20.00"},
                    {"总合计数", "3", "40.00"}}));
}

// The week runs from Monday: on Monday it is today alone; on Sunday it
// reaches back to Monday and leaves the Sunday before out.
TEST_F(ReviewReports, WeekStartsOnMonday)
{
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::ThisWeek)),
              texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::Today)));
    addRecord("2026-12-20 23:59:59", 0, 5, 0, 0, 1, "A-001", "Admin");   // Sunday
    addRecord("2026-12-21 00:00:00", 0, 6, 0, 0, 1, "A-001", "Admin");   // next Monday
    clock.set(QDateTime(QDate(2026, 12, 20), QTime(23, 59, 59)));
    EXPECT_EQ(texts(ReviewReportKind::ChargeTotal, filter(ReviewPeriod::ThisWeek)),
              (Rows{{"所有操作员", "154.00", "6.00"}}));  // 50 today + 99 on the 15th + 5 on Sunday
}

TEST_F(ReviewReports, EngineErrorIsReported)
{
    db().injectFault("from AddfeiJILU");
    const ReviewReport r = chargeTotalReport(db(), filter(ReviewPeriod::Today));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.rows.empty());
    EXPECT_FALSE(r.error.isEmpty());
}

TEST_F(ReviewReports, TakingsByDayAndByHour)
{
    const TakingsSeries days = takingsSeries(db(), filter(ReviewPeriod::ThisMonth), false);
    ASSERT_TRUE(days.ok);
    ASSERT_EQ(days.points.size(), 14u);  // 1 … 14 December
    EXPECT_EQ(days.points.front().label(), QStringLiteral("12-01"));
    EXPECT_DOUBLE_EQ(days.points.front().amount, 100);
    EXPECT_DOUBLE_EQ(days.points[12].amount, 7);     // the Sunday
    EXPECT_DOUBLE_EQ(days.points.back().amount, 50); // today
    EXPECT_DOUBLE_EQ(days.points[5].amount, 0);
    addRecord("2026-12-14", 0, 4, 0, 0, 1, "A-001", "Admin");  // midnight as the bare date
    const TakingsSeries hours = takingsSeries(db(), filter(ReviewPeriod::Today), true);
    ASSERT_EQ(hours.points.size(), 24u);
    EXPECT_EQ(hours.points[9].label(), QStringLiteral("09"));
    EXPECT_DOUBLE_EQ(hours.points[0].amount, -16);  // refund at 00:00:00 and the bare-date record
    EXPECT_DOUBLE_EQ(hours.points[9].amount, 70);   // 12 + 50 + 8
    EXPECT_DOUBLE_EQ(hours.points[10].amount, 0);
}

TEST_F(ReviewReports, OperatorListStartsWithAllOperators)
{
    ASSERT_TRUE(db().execute("insert into fdn.PASS (NAME,MIMA) values ('旧收银员','-')"));
    ASSERT_TRUE(db().execute("insert into fdn.PASS (NAME,MIMA) values ('Admin','-')"));
    EXPECT_EQ(reviewOperatorNames(data->cards(), db()),
              (QStringList{"所有操作员", "老板账号", "Admin", "aaaa", "旧收银员"}));
}

// The owner's password is checked with the operator store's hash; a new
// card database has none set, so an empty entry opens the review.
TEST_F(ReviewReports, OwnerPasswordIsVerifiedAgainstTheStoredHash)
{
    EXPECT_TRUE(verifyOwnerPassword(data->cards(), QString()));
    EXPECT_FALSE(verifyOwnerPassword(data->cards(), QStringLiteral("x")));
    ASSERT_TRUE(data->cards().SetOperatorPassword(QStringLiteral("老板账号"), QStringLiteral("o'wner 1")));
    const QString stored = text("select MIMA from PASS where NAME='老板账号'");
    EXPECT_NE(stored, QStringLiteral("o'wner 1"));
    EXPECT_TRUE(verifyOwnerPassword(data->cards(), QStringLiteral("o'wner 1")));
    EXPECT_FALSE(verifyOwnerPassword(data->cards(), QString()));
    EXPECT_FALSE(verifyOwnerPassword(data->cards(), QStringLiteral("' or '1'='1")));
    // Another operator's password does not open it.
    ASSERT_TRUE(data->cards().SetOperatorPassword(QStringLiteral("Admin"), QStringLiteral("adm")));
    EXPECT_FALSE(verifyOwnerPassword(data->cards(), QStringLiteral("adm")));
}

} // namespace
