/*
 * Checks the record views of the shift store and the export of their rows to a spreadsheet.
 * records() returns rows together with their ids, narrowed by a filter, and deleteRecord() takes
 * one of those ids. An unusable filter gives no result at all, which differs from a result with no
 * rows. The export test needs no store and works in a temporary folder of its own.
 */
#include "shiftsfixture.h"

#include "shifts/spreadsheet.h"

#include <QFile>

using ShiftsRecords = ShiftsFixture;

TEST_F(ShiftsRecords, OpenShiftFiltersAndSearch)
{
    addMoney(2, 10, 0, 0, 1, QStringLiteral("M1"));
    addMoney(0, 5, 0, 0, 0, QStringLiteral("T1"));
    addMoney(2, 7, 0, 0, 1, QStringLiteral("M2"));
    auto all = store->records(RecordView::OpenShift, RecordFilter{});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->rows.size(), 3u);
    RecordFilter temp;
    // Only T1 was added with catype 0, so one row of the three remains.
    temp.catype = 0;
    EXPECT_EQ(store->records(RecordView::OpenShift, temp)->rows.size(), 1u);
    RecordFilter search;
    search.column = QStringLiteral("caho");
    search.value = QStringLiteral("M2");
    const auto found = store->records(RecordView::OpenShift, search);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->rows.size(), 1u);
    // Column 2 of this view holds the amount, and 7 belongs to M2.
    EXPECT_DOUBLE_EQ(found->rows[0].value(2).toDouble(), 7);
    // A search value is a value, never statement text.
    search.value = QStringLiteral("M2' or '1'='1");
    // The whole text is compared as one card number. No card has it, so the result exists but is
    // empty; had the quote ended the value, the or part would have matched all three rows.
    EXPECT_EQ(store->records(RecordView::OpenShift, search)->rows.size(), 0u);
    // Only the view's own columns can be searched.
    search.column = QStringLiteral("1=1 or caho");
    EXPECT_FALSE(store->records(RecordView::OpenShift, search));
}

TEST_F(ShiftsRecords, DeleteRemovesOneRecord)
{
    addMoney(2, 10);
    addMoney(2, 20);
    auto t = store->records(RecordView::OpenShift, RecordFilter{});
    ASSERT_EQ(t->ids.size(), 2u);
    EXPECT_TRUE(store->deleteRecord(RecordView::OpenShift, t->ids[0]));
    EXPECT_EQ(store->records(RecordView::OpenShift, RecordFilter{})->rows.size(), 1u);
    // An id that matches no record is reported as false, not as a successful delete.
    EXPECT_FALSE(store->deleteRecord(RecordView::OpenShift, 9999));
}

TEST_F(ShiftsRecords, HandoversByOperatorNewestFirst)
{
    // The rows go in oldest first, so the newest can only come first if the view sorts them.
    ASSERT_TRUE(db().execute(QStringLiteral("insert into walijianbai (wali, sanjiao, dates) values ('a', 1, '2026-12-13 08:00:00')")));
    ASSERT_TRUE(db().execute(QStringLiteral("insert into walijianbai (wali, sanjiao, dates) values ('b', 2, '2026-12-13 20:00:00')")));
    ASSERT_TRUE(db().execute(QStringLiteral("insert into walijianbai (wali, sanjiao, dates) values ('a', 3, '2026-12-14 08:00:00')")));
    const auto newest = store->records(RecordView::Handovers, RecordFilter{});
    ASSERT_EQ(newest->rows.size(), 3u);
    EXPECT_DOUBLE_EQ(newest->rows[0].value(2).toDouble(), 3);
    RecordFilter a;
    a.operatorName = QStringLiteral("a");
    a.newestFirst = false;
    const auto onlyA = store->records(RecordView::Handovers, a);
    ASSERT_EQ(onlyA->rows.size(), 2u);
    // Operator a has the rows with 1 and 3, so the sum is 4; the row of b with 2 must not be in
    // it.
    EXPECT_DOUBLE_EQ(ColumnSum(onlyA->rows, 2), 4);
}

TEST(ShiftsSpreadsheet, WritesAnXmlWorkbook)
{
    QTemporaryDir dir;
    const QString path = XlsFileName(dir.filePath(QStringLiteral("shift")));
    EXPECT_TRUE(path.endsWith(QLatin1String("shift.xls")));
    // An ending that is already there is kept in any letter case, so no second one is added.
    EXPECT_EQ(XlsFileName(QStringLiteral("a.XLS")), QStringLiteral("a.XLS"));
    // The first cell holds characters that XML reserves, and the numbers come as a double and as a
    // qint64.
    std::vector<QVariantList> rows = {{QStringLiteral("C<1>&"), 12.5}, {QStringLiteral("会员"), qint64(3)}};
    ASSERT_TRUE(WriteSpreadsheetXml(path, QStringLiteral("本班"), {QStringLiteral("会员卡号"), QStringLiteral("金额（元）")},
                                    rows, {QStringLiteral("小计"), 15.5}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString x = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(x.startsWith(QLatin1String("<?xml")));
    EXPECT_TRUE(x.contains(QLatin1String("urn:schemas-microsoft-com:office:spreadsheet")));
    EXPECT_TRUE(x.contains(QLatin1String("<Data ss:Type=\"String\">C&lt;1&gt;&amp;</Data>")));
    EXPECT_TRUE(x.contains(QLatin1String("<Data ss:Type=\"Number\">12.5</Data>")));
    EXPECT_TRUE(x.contains(QStringLiteral("会员")));
    // One header row, two data rows and the totals row make 4.
    EXPECT_EQ(x.count(QLatin1String("<Row>")), 4);
}
