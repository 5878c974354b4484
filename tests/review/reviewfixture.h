/*
 * Seeds money records and machine rows straight into a fresh database and runs review reports on
 * them. A test inserts its rows, builds a filter from a period and the fixture's clock, and reads
 * the report back as text.
 */
#pragma once
#include "../support/programfolderfixture.h"
#include "../support/qstringprint.h"
#include "common/helpers.h"
#include "review/reviewreports.h"

// A program folder with fresh databases; the clock stands at Monday
// 2026-12-14 10:00. New main files hold the areas 1 "默认区域", 2 "1号区"
// and 3 "2号区".
struct ReviewFixture : ProgramFolderFixture {
    ReviewFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    // A money record as the stores write it (dates as the given text).
    void addRecord(const QString &dates, int jitype, double xiji, double yaofei, double fufei, int area,
                   const QString &mi, const QString &op)
    {
        // The values are bound in the order of the columns, not of the parameters. A failed insert
        // ends only this helper; a caller that must stop too wraps the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(db().execute(QStringLiteral("insert into AddfeiJILU (dates,catype,caho,mi,qingyuNameID,xiji,yaofei,"
                                                "fufei,zibanwanli,jitype,bazu) values (?1,1,'C1',?2,?3,?4,?5,?6,?7,?8,'-')"),
                                 {dates, mi, area, xiji, yaofei, fufei, op, jitype}));
    }
    void addMachine(const QString &mi, int fupro, int catype, double yufei, double yaofeis, double fufei)
    {
        ASSERT_TRUE(db().execute(QStringLiteral("insert into TLlve (mi,fupro,catype,yufei,yaofeis,fufei) "
                                                "values (?1,?2,?3,?4,?5,?6)"),
                                 {mi, fupro, catype, yufei, yaofeis, fufei}));
    }
    ReviewFilter filter(ReviewPeriod p, const QString &op = QString(), const QDateTime &from = {},
                        const QDateTime &to = {})
    {
        ReviewFilter f;
        // The range is worked out from the clock at this moment, so a test sets the clock before
        // it asks for a filter.
        f.range = reviewRange(p, clock.now(), from, to);
        f.operatorName = op;
        return f;
    }
    std::vector<QStringList> texts(ReviewReportKind kind, const ReviewFilter &f)
    {
        const ReviewReport r = runReviewReport(db(), kind, f);
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return r.texts();
    }
};
