/*
 * Builds the takings reports and the chart series from AddfeiJILU for a period and an operator. A
 * report takes its SQL text from reviewReportStatement, which adds reviewCondition and the bound
 * values, runs it through query, and turns the sums into labelled rows. A failed query comes back
 * as a report with ok false, the engine's message and no rows, so a caller has to look at ok
 * before the figures. texts and values then render the same rows for the screen and for a
 * spreadsheet.
 */
#include "review/reviewreports.h"

#include "common/helpers.h"
#include "storage/carddata.h"
#include "storage/sqlitedb.h"

#include <QHash>
#include <QSet>
#include <optional>

namespace {

const QString kTemporaryDeposit = QStringLiteral("临时卡押金");
const QString kTemporaryGoods = QStringLiteral("临时卡商品");
const QString kCounterCash = QStringLiteral("吧台现金总计");
const QString kGrandTotal = QStringLiteral("总合计数");
// The jitype value whose amount is shown from fufei; the other kinds are shown by their xiji.
constexpr int kGoodsKind = 4;

ReviewReport emptyReport(ReviewReportKind kind, const QStringList &headers)
{
    ReviewReport r;
    r.kind = kind;
    r.headers = headers;
    return r;
}

bool query(SqliteDb &db, const QString &sql, const QVariantList &params, SqlResult *rs, ReviewReport *report)
{
    QString error;
    if (db.select(sql, params, rs, &error))
        return true;
    // The rows are dropped as well, because detailedChargesReport runs a second query after it has
    // filled some; half a report must not pass for a whole one.
    report->ok = false;
    report->error = error;
    report->rows.clear();
    return false;
}

// A sum of the engine, 0 for NULL (no rows, or only NULL values).
double sumAt(const SqlResult &rs, int row, const char *column)
{
    return rs.number(row, QLatin1String(column));
}

QString areaLabel(const QHash<qint64, QString> &names, qint64 id)
{
    // An id without a name, such as area 7 when qingyuSetName has no such row, is shown as "7", so
    // its records still count in the report.
    const auto it = names.constFind(id);
    return it != names.constEnd() ? it.value() : QString::number(id);
}

} // namespace

// The text after "where": the period as a range on dates (the index on
// AddfeiJILU(dates) finds its rows), then the operator. Only the shape of
// the text depends on the filter; every value is bound.
QString reviewCondition(const ReviewFilter &f, QVariantList *params)
{
    // The placeholders are numbered, so the values must stand at positions 1, 2 and 3 of the list:
    // callers pass an empty *params, and the appends below follow the order of the numbers.
    QString c = f.range.toIncluded ? QStringLiteral("dates>=?1 and dates<=?2")
                                   : QStringLiteral("dates>=?1 and dates<?2");
    *params << f.range.from << f.range.to;
    if (!f.allOperators()) {
        c += QStringLiteral(" and zibanwanli=?3");
        *params << f.operatorName;
    }
    return c;
}

bool ReviewFilter::allOperators() const
{
    return operatorName.isEmpty() || operatorName == QString::fromUtf8(kAllOperators);
}

const std::vector<ReviewReportKind> &reviewReportKinds()
{
    static const std::vector<ReviewReportKind> kinds = {ReviewReportKind::ChargeTotal, ReviewReportKind::DetailedCharges,
                                                        ReviewReportKind::UsageByArea, ReviewReportKind::UsageByMachine};
    return kinds;
}

QString reviewReportName(ReviewReportKind kind)
{
    switch (kind) {
    case ReviewReportKind::ChargeTotal: return QStringLiteral("收费总计");
    case ReviewReportKind::DetailedCharges: return QStringLiteral("详细收费");
    case ReviewReportKind::UsageByArea: return QStringLiteral("上机人次");
    case ReviewReportKind::UsageByMachine: return QStringLiteral("电脑上机次数");
    }
    return {};
}

std::vector<QStringList> ReviewReport::texts() const
{
    // The type held in the QVariant decides the format: a double 0.0 becomes "0.00", a qint64 0
    // becomes "0". Code that fills a row must therefore write 0.0, not 0, for an empty amount.
    auto cell = [](const QVariant &v) -> QString {
        if (!v.isValid())
            return {};
        if (v.typeId() == QMetaType::Double)
            return MoneyText2(v.toDouble());
        return QString::number(v.toLongLong());
    };
    std::vector<QStringList> out;
    out.reserve(rows.size());
    for (const ReviewRow &r : rows)
        out.push_back({r.label, cell(r.first), cell(r.second)});
    return out;
}

std::vector<QVariantList> ReviewReport::values() const
{
    // The same choice by type as in texts, but amounts stay numbers that a spreadsheet can add up,
    // and a missing figure becomes an empty text instead of an invalid QVariant.
    auto cell = [](const QVariant &v) -> QVariant {
        if (!v.isValid())
            return QString();
        if (v.typeId() == QMetaType::Double)
            return RoundCents(v.toDouble());
        return v;
    };
    std::vector<QVariantList> out;
    out.reserve(rows.size());
    for (const ReviewRow &r : rows)
        out.push_back({r.label, cell(r.first), cell(r.second)});
    return out;
}

QString reviewReportStatement(ReviewReportKind kind, const ReviewFilter &filter, QVariantList *params)
{
    // The aliases mean different sums from one report to the next: bb is xiji+fufei in the total,
    // xiji per kind of charge, and the record count in the usage reports. The function that reads
    // the result has to match its case here.
    switch (kind) {
    case ReviewReportKind::ChargeTotal:
        return QStringLiteral("select sum(xiji+fufei)as bb,sum(yaofei)as bb1,sum(fufei)as bb2  from AddfeiJILU where ")
            + reviewCondition(filter, params);
    case ReviewReportKind::DetailedCharges:
        return QStringLiteral("select jitype,sum(xiji)as bb,sum(yaofei)as bb1,sum(fufei)as bb2 from AddfeiJILU where ")
            + reviewCondition(filter, params) + QStringLiteral(" Group by jitype");
    case ReviewReportKind::UsageByArea:
    case ReviewReportKind::UsageByMachine: {
        // The column is written into the text because SQL cannot bind an identifier; it is one of
        // these two fixed names.
        const QString column = kind == ReviewReportKind::UsageByArea ? QStringLiteral("qingyuNameID") : QStringLiteral("mi");
        return QStringLiteral("select %1,count(*)as bb,sum(xiji)as bb1,sum(fufei)as bb2 from AddfeiJILU where ").arg(column)
            + reviewCondition(filter, params) + QStringLiteral(" Group by ") + column;
    }
    }
    return {};
}

ReviewReport runReviewReport(SqliteDb &db, ReviewReportKind kind, const ReviewFilter &filter)
{
    switch (kind) {
    case ReviewReportKind::ChargeTotal: return chargeTotalReport(db, filter);
    case ReviewReportKind::DetailedCharges: return detailedChargesReport(db, filter);
    case ReviewReportKind::UsageByArea: return usageByAreaReport(db, filter);
    case ReviewReportKind::UsageByMachine: return usageByMachineReport(db, filter);
    }
    return {};
}

ReviewReport chargeTotalReport(SqliteDb &db, const ReviewFilter &filter)
{
    ReviewReport r = emptyReport(ReviewReportKind::ChargeTotal,
                                 {QStringLiteral("操作员"), QStringLiteral("金额总计"), QStringLiteral("赠送金额(元)")});
    QVariantList params;
    const QString sql = reviewReportStatement(ReviewReportKind::ChargeTotal, filter, &params);
    SqlResult rs;
    if (!query(db, sql, params, &rs, &r))
        return r;
    const QString who = filter.allOperators() ? QString::fromUtf8(kAllOperators) : filter.operatorName;
    // A sum without "group by" gives one row even when no record matches, so row 0 exists and its
    // NULL sums read as 0. A single record with xiji 20 and fufei 5 shows 25.
    r.rows.push_back({who, sumAt(rs, 0, "bb"), sumAt(rs, 0, "bb1")});
    return r;
}

ReviewReport detailedChargesReport(SqliteDb &db, const ReviewFilter &filter)
{
    ReviewReport r = emptyReport(ReviewReportKind::DetailedCharges,
                                 {QStringLiteral("收费项目"), QStringLiteral("金额(元)"), QStringLiteral("赠送金额(元)")});
    QVariantList params;
    const QString sql = reviewReportStatement(ReviewReportKind::DetailedCharges, filter, &params);
    SqlResult rs;
    if (!query(db, sql, params, &rs, &r))
        return r;
    // The totals are gathered from the database columns, not from the rows shown. A goods group
    // with fufei 12 and another group with xiji 30 and fufei 0 list 12 and 30, and cash ends at
    // 42.
    double cash = 0;
    double bonus = 0;
    for (int i = 0; i < rs.rowCount(); ++i) {
        const int kind = int(rs.integer(i, QStringLiteral("jitype")));
        const double xiji = sumAt(rs, i, "bb");
        const double yaofei = sumAt(rs, i, "bb1");
        const double fufei = sumAt(rs, i, "bb2");
        if (kind == kGoodsKind)
            r.rows.push_back({RecordTypeName(kind), fufei, 0.0});
        else
            r.rows.push_back({RecordTypeName(kind), xiji, yaofei});
        cash += xiji + fufei;
        bonus += yaofei;
    }
    // The deposits of the machines in use now, whatever the period.
    SqlResult live;
    // The operator is not part of this query either, and its sums stay out of cash and bonus. A
    // yufei of 50 with yaofeis 10 counts as 40, with the 10 in the second column.
    if (!query(db,
               QStringLiteral("select sum(yufei-yaofeis)as bb,sum(yaofeis) as bb1,sum(fufei)as bb2 from TLlve "
                              "where fupro=1 and catype=0"),
               {}, &live, &r))
        return r;
    r.rows.push_back({kTemporaryDeposit, sumAt(live, 0, "bb"), sumAt(live, 0, "bb1")});
    r.rows.push_back({kTemporaryGoods, sumAt(live, 0, "bb2"), 0.0});
    r.rows.push_back({});
    r.rows.push_back({kCounterCash, cash, bonus, true});
    return r;
}

namespace {

// "上机人次" and "电脑上机次数": the records of the period grouped by one
// column; a group is listed under the label `labelOf` gives it (none: left
// out), with its count and its sum of xiji, and the listed ones are summed.
ReviewReport usageReport(SqliteDb &db, const ReviewFilter &filter, ReviewReportKind kind, const QString &firstHeader,
                         const QString &column, const std::function<std::optional<QString>(const QVariant &)> &labelOf)
{
    ReviewReport r = emptyReport(kind, {firstHeader, QStringLiteral("人次"), QStringLiteral("收入")});
    QVariantList params;
    const QString sql = reviewReportStatement(kind, filter, &params);
    SqlResult rs;
    if (!query(db, sql, params, &rs, &r))
        return r;
    qint64 count = 0;
    double income = 0;
    for (int i = 0; i < rs.rowCount(); ++i) {
        const std::optional<QString> label = labelOf(rs.value(i, column));
        // A group left out is missing from the totals too: groups of 5, 3 and 4 records, the last
        // without a label, give 8.
        if (!label)
            continue;
        const qint64 n = rs.integer(i, QStringLiteral("bb"));
        const double xiji = sumAt(rs, i, "bb1");
        r.rows.push_back({*label, n, xiji});
        count += n;
        income += xiji;
    }
    r.rows.push_back({kGrandTotal, count, income, true});
    return r;
}

} // namespace

ReviewReport usageByAreaReport(SqliteDb &db, const ReviewFilter &filter)
{
    SqlResult areas;
    ReviewReport failed = emptyReport(ReviewReportKind::UsageByArea,
                                      {QStringLiteral("区域"), QStringLiteral("人次"), QStringLiteral("收入")});
    if (!query(db, QStringLiteral("select ID,qingyuName from qingyuSetName"), {}, &areas, &failed))
        return failed;
    // The names are looked up in memory instead of by a join, so an area without a name row still
    // comes out, under its number. The lambda holds this table by reference, which works because
    // usageReport calls it before returning.
    QHash<qint64, QString> names;
    for (int i = 0; i < areas.rowCount(); ++i)
        names.insert(areas.integer(i, QStringLiteral("ID")), areas.text(i, QStringLiteral("qingyuName")));
    return usageReport(db, filter, ReviewReportKind::UsageByArea, QStringLiteral("区域"), QStringLiteral("qingyuNameID"),
                       [&names](const QVariant &area) -> std::optional<QString> {
                           // Records without an area (top-ups, goods) are not machine use.
                           if (area.toLongLong() <= 0)
                               return std::nullopt;
                           return areaLabel(names, area.toLongLong());
                       });
}

ReviewReport usageByMachineReport(SqliteDb &db, const ReviewFilter &filter)
{
    return usageReport(db, filter, ReviewReportKind::UsageByMachine, QStringLiteral("电脑"), QStringLiteral("mi"),
                       [](const QVariant &mi) -> std::optional<QString> {
                           if (mi.isNull() || mi.toString() == QLatin1String("-"))
                               return std::nullopt;
                           return mi.toString();
                       });
}

QString TakingsPoint::label() const
{
    // An hour of -1 marks a point per day. Hour 7 gives "07", and 9 March gives "03-09".
    if (hour >= 0)
        return QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0'));
    return day.toString(QStringLiteral("MM-dd"));
}

TakingsSeries takingsSeries(SqliteDb &db, const ReviewFilter &filter, bool byHour)
{
    TakingsSeries out;
    out.byHour = byHour;
    QVariantList params;
    // A midnight stored as the bare date has no hour part: substr gives ""
    // and it counts as hour 0.
    const QString key = byHour ? QStringLiteral("substr(dates,12,2)") : QStringLiteral("substr(dates,1,10)");
    // SQLite's substr counts from 1, so in "yyyy-MM-dd 13:20:00" characters 12 and 13 are "13".
    // Grouping by k adds the same hour of different days together.
    const QString sql = QStringLiteral("select ") + key + QStringLiteral(" as k,sum(xiji+fufei)as bb from AddfeiJILU where ")
        + reviewCondition(filter, &params) + QStringLiteral(" group by k");
    SqlResult rs;
    QString error;
    if (!db.select(sql, params, &rs, &error)) {
        out.ok = false;
        out.error = error;
        return out;
    }
    // SQL returns no row for a key without records, so the sums go into a table and the loops
    // below walk the hours or days themselves, reading 0 for a missing key.
    QHash<QString, double> sums;
    for (int i = 0; i < rs.rowCount(); ++i)
        sums[rs.text(i, QStringLiteral("k"))] += rs.number(i, QStringLiteral("bb"));
    if (byHour) {
        for (int h = 0; h < 24; ++h) {
            const QString k = QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0'));
            double v = sums.value(k);
            if (h == 0)
                v += sums.value(QString());
            out.points.push_back({filter.range.firstDay, h, v});
        }
        return out;
    }
    // An unset or reversed range gives a series without points but with ok still true, unlike a
    // failed query.
    if (!filter.range.firstDay.isValid() || !filter.range.lastDay.isValid()
        || filter.range.lastDay < filter.range.firstDay)
        return out;
    // DateText has to give the same ten characters as substr(dates,1,10), or the look-ups would
    // miss and the days would show 0.
    for (QDate d = filter.range.firstDay; d <= filter.range.lastDay; d = d.addDays(1))
        out.points.push_back({d, -1, sums.value(DateText(d))});
    return out;
}

QStringList reviewOperatorNames(CardData &cards, SqliteDb &db)
{
    QStringList names{QString::fromUtf8(kAllOperators)};
    // A name found in both copies of PASS is listed once, at its place in the card database's
    // order.
    QSet<QString> seen;
    auto add = [&](const SqlResult &rs) {
        for (int i = 0; i < rs.rowCount(); ++i) {
            const QString n = rs.text(i, QStringLiteral("NAME"));
            if (n.isEmpty() || seen.contains(n))
                continue;
            seen.insert(n);
            names << n;
        }
    };
    SqlResult live;
    // A failure of either query is not reported: the list just lacks those names and still starts
    // with the entry for everyone.
    if (cards.routedQuery(QStringLiteral("select NAME from PASS order by ID"), {}, &live))
        add(live);
    SqlResult older;
    if (db.select(QStringLiteral("select NAME from fdn.PASS order by ID"), {}, &older))
        add(older);
    return names;
}

bool verifyOwnerPassword(CardData &cards, const QString &typed)
{
    return cards.VerifyOperatorPassword(QString::fromUtf8(kOwnerAccount), typed);
}
