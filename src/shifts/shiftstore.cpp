/*
 * Reads and writes the operator accounts, the hand-overs and the records behind the viewers.
 * Statements on PASS go through the card store's route, while the shift, usage and goods tables
 * are reached on the main database through Statement. A row of AddfeiJILU belongs to the open
 * shift while its yestongjied is 0: openShiftTotals() sums these rows and recordHandover() sets
 * the flag, so the totals have to be read before the hand-over is recorded.
 */
#include "shifts/shiftstore.h"

#include "common/errorlog.h"
#include "common/helpers.h"
#include "shifts/rights.h"

#include "storage/carddata.h"
#include "storage/datamodules.h"
#include "storage/sqlitedb.h"

#include <sqlite3.h>

namespace {

// A prepared statement with its values bound in order, over the storage
// layer's statement (so its fault injection reaches these statements too).
class Statement {
public:
    Statement(SqliteDb *db, const QString &sql) : m_stmt(*db, sql) {}

    bool ok() const { return m_stmt.ok(); }
    QString error() const { return m_stmt.error(); }

    template <typename T>
    Statement &bind(const T &v)
    {
        // The index grows before use, so the first call fills parameter 1. Calls must therefore
        // follow the order of the question marks in the SQL.
        m_stmt.bind(++m_index, v);
        return *this;
    }

    // SQLITE_ROW, SQLITE_DONE or SQLITE_ERROR.
    int step()
    {
        // next() is false both at the end of the rows and on a failure; ok() tells the two apart.
        if (m_stmt.next())
            return SQLITE_ROW;
        return m_stmt.ok() ? SQLITE_DONE : SQLITE_ERROR;
    }
    bool exec() { return m_stmt.run(); }

    int columnCount() const { return m_stmt.columnCount(); }
    QString text(int i) const { return m_stmt.text(i); }
    double real(int i) const { return m_stmt.real(i); }
    qint64 integer(int i) const { return m_stmt.int64(i); }
    bool isNull(int i) const { return m_stmt.isNull(i); }
    QVariant value(int i) const { return m_stmt.value(i); }

private:
    SqliteStatement m_stmt;
    int m_index = 0;
};

// Values are fetched by column name, so the order of the select list does not matter. The name is
// trimmed, and a NULL bazu becomes "-", the same filler the writing methods store for an empty
// one.
OperatorRow readOperator(const SqlResult &rs, int row)
{
    OperatorRow r;
    r.id = rs.integer(row, QStringLiteral("ID"));
    r.name = rs.text(row, QStringLiteral("NAME")).trimmed();
    r.mima = rs.text(row, QStringLiteral("MIMA"));
    r.jiexian = int(rs.integer(row, QStringLiteral("jiexian")));
    r.cljiexian = int(rs.integer(row, QStringLiteral("cljiexian")));
    r.JIANXIAN = int(rs.integer(row, QStringLiteral("JIANXIAN")));
    r.bazu = rs.isNull(row, QStringLiteral("bazu")) ? QStringLiteral("-") : rs.text(row, QStringLiteral("bazu"));
    return r;
}

// Shared by both PASS queries; a column that readOperator() asks for has to be listed here.
const char *kOperatorColumns = "ID, NAME, MIMA, jiexian, cljiexian, JIANXIAN, bazu";

// How one viewer maps to SQL. Table and column names cannot be bound as parameters and are pasted
// into the statement text, so they come from the fixed lists in viewDef().
struct ViewDef {
    const char *table;
    QStringList columns;
    bool openShiftOnly;
    const char *orderColumn;
};

ViewDef viewDef(RecordView v)
{
    switch (v) {
    case RecordView::Usage:
        return {"JILU",
                {"mi", "caho", "dates", "timedu", "rufei", "xiji", "fufei", "yaofeis", "sifei", "cName", "zhentype", "ZHENHAO"},
                false, "dates"};
    case RecordView::OpenShift:
        return {"AddfeiJILU", {"caho", "dates", "xiji", "yaofei", "fufei", "mi", "zibanwanli", "bazu", "DanHo"}, true, "dates"};
    case RecordView::Handovers:
        return {"walijianbai", {"wali", "jiaoNextw", "sanjiao", "yaochen", "dates"}, false, "ID"};
    }
    return {"", {}, false, ""};
}

} // namespace

// Only pointers to the database and the card store are kept, so the DataModules object must
// outlive this one.
ShiftStore::ShiftStore(DataModules &data) : m_main(&data.db()), m_cards(&data.cards()) {}

// The password is trimmed before hashing, so spaces around it do not count.
QString ShiftStore::hashPassword(const QString &password)
{
    return CardData::HashOperatorPassword(password.trimmed());
}

bool ShiftStore::isHash(const QString &stored)
{
    return CardData::IsPasswordHash(stored);
}

// Operators live with the cards: every statement on PASS goes through the
// card route, so a remote card data mode serves operators as well.

std::optional<std::vector<OperatorRow>> ShiftStore::operators() const
{
    // nullopt means the query failed, with the reason in m_error; a PASS table without rows gives
    // an empty vector instead.
    SqlResult rs;
    if (!m_cards->routedQuery(QStringLiteral("select %1 from PASS order by ID").arg(QLatin1String(kOperatorColumns)), {},
                              &rs)) {
        m_error = m_cards->route().lastError();
        return std::nullopt;
    }
    std::vector<OperatorRow> rows;
    for (int row = 0; row < rs.rowCount(); ++row)
        rows.push_back(readOperator(rs, row));
    return rows;
}

// The name is trimmed before the comparison. A failed query and a name without a row both give
// nullopt.
std::optional<OperatorRow> ShiftStore::findOperator(const QString &name) const
{
    SqlResult rs;
    if (!m_cards->routedQuery(QStringLiteral("select %1 from PASS where NAME = ?1").arg(QLatin1String(kOperatorColumns)),
                              {name.trimmed()}, &rs)
        || rs.isEmpty())
        return std::nullopt;
    return readOperator(rs, 0);
}

bool ShiftStore::passwordMatches(const OperatorRow &row, const QString &typed)
{
    // The card store verifies against the stored hash ("-" or empty: no
    // password) and replaces a plain value left by an old database.
    return m_cards->VerifyOperatorPassword(row.name, typed);
}

// Nothing is inserted when the hash comes back empty or the name is blank. The name is stored
// trimmed, which is the form findOperator() searches for.
bool ShiftStore::addOperator(const OperatorRow &row, const QString &password)
{
    const QString hash = hashPassword(password);
    if (hash.isEmpty() || row.name.trimmed().isEmpty())
        return false;
    if (!m_cards->routedExecute(
            QStringLiteral("insert into PASS (NAME, MIMA, jiexian, cljiexian, JIANXIAN, bazu) values (?1,?2,?3,?4,?5,?6)"),
            {row.name.trimmed(), hash, row.jiexian, row.cljiexian, row.JIANXIAN,
             row.bazu.isEmpty() ? QStringLiteral("-") : row.bazu})) {
        m_error = m_cards->route().lastError();
        return false;
    }
    return true;
}

// cljiexian and JIANXIAN keep their stored values. The row is renamed first and the password is
// then set under the new name, because setPassword() looks the account up by name; in the reverse
// order it would have to use oldName.
bool ShiftStore::updateOperator(const QString &oldName, const OperatorRow &row, const std::optional<QString> &password)
{
    if (row.name.trimmed().isEmpty())
        return false;
    if (!m_cards->routedChange(QStringLiteral("update PASS set NAME = ?1, jiexian = ?2, bazu = ?3 where NAME = ?4"),
                               {row.name.trimmed(), row.jiexian, row.bazu.isEmpty() ? QStringLiteral("-") : row.bazu,
                                oldName})) {
        m_error = m_cards->route().lastError();
        return false;
    }
    return password ? setPassword(row.name.trimmed(), *password) : true;
}

bool ShiftStore::deleteOperator(const QString &name)
{
    return m_cards->routedChange(QStringLiteral("delete from PASS where NAME = ?1"), {name});
}

bool ShiftStore::setPassword(const QString &name, const QString &password)
{
    if (!findOperator(name))
        return false;
    if (!m_cards->SetOperatorPassword(name, password.trimmed())) {
        m_error = QStringLiteral("the password cannot be stored");
        return false;
    }
    return true;
}

// The latest hand-over is the one with the highest ID, so the text in dates plays no part. nullopt
// when there is none yet.
std::optional<HandoverRow> ShiftStore::lastHandover() const
{
    Statement s(m_main, QStringLiteral("select ID, wali, sanjiao, yaochen, jiaoNextw, dates from walijianbai "
                                       "where ID = (select max(ID) from walijianbai)"));
    if (s.step() != SQLITE_ROW)
        return std::nullopt;
    HandoverRow r;
    r.id = s.integer(0);
    r.wali = s.text(1).trimmed();
    r.sanjiao = s.real(2);
    r.yaochen = s.real(3);
    r.jiaoNextw = s.real(4);
    r.dates = s.text(5);
    return r;
}

// Before the first hand-over, or when the last one carries no name, Admin counts as being on duty.
QString ShiftStore::onDutyOperator() const
{
    const auto last = lastHandover();
    if (!last || last->wali.isEmpty())
        return OperatorNames::Admin;
    return last->wali;
}

// Each figure is the sum of one amount column over the open rows of one jitype. Two open rows of
// jitype 1 with xiji 50 and 30 give newMembers 80; jitype 2 is summed twice, once for xiji and
// once for yaofei.
ShiftTotals ShiftStore::openShiftTotals() const
{
    ShiftTotals t;
    auto sum = [this](const char *column, int jitype) {
        Statement s(m_main, QStringLiteral("select sum(%1) from AddfeiJILU where yestongjied = 0 and jitype = ?")
                                .arg(QLatin1String(column)));
        s.bind(jitype);
        return s.step() == SQLITE_ROW ? s.real(0) : 0.0;  // NULL reads as 0
    };
    t.newMembers = sum("xiji", 1);
    t.topUps = sum("xiji", 2);
    t.topUpBonus = sum("yaofei", 2);
    t.refunds = sum("xiji", 5);
    t.goods = sum("fufei", 4);
    t.tempCards = sum("xiji", 0);
    // Deposits come from TLlve and not from the payment rows, so closing a shift does not reset
    // them. A row with yufei 20 and yaofeis 5.5 adds 14.5.
    Statement d(m_main, QStringLiteral("select sum(yufei - yaofeis) from TLlve where fupro = 1 and catype = 0"));
    t.tempDeposits = d.step() == SQLITE_ROW ? d.real(0) : 0.0;
    return t;
}

// The hand-over row and both flag updates share one transaction: a hand-over without the flags
// would count the same payments again in the next shift, and flags without the row would lose them
// from the totals.
bool ShiftStore::recordHandover(const HandoverRow &row)
{
    DbTransaction tx(*m_main);
    if (!tx.ok()) {
        m_error = tx.error();
        return false;
    }
    Statement ins(m_main, QStringLiteral("insert into walijianbai (wali, sanjiao, yaochen, jiaoNextw, dates) values (?,?,?,?,?)"));
    ins.bind(row.wali).bind(row.sanjiao).bind(row.yaochen).bind(row.jiaoNextw).bind(row.dates);
    if (!ins.exec()) {
        m_error = ins.error();
        return false;  // the guard rolls back
    }
    // There is no where clause: rows already flagged are simply set to 1 again.
    for (const char *sql : {"Update AddfeiJILU set yestongjied=1", "Update JILU set yestongjied=1"}) {
        Statement u(m_main, QString::fromLatin1(sql));
        if (!u.exec()) {
            m_error = u.error();
            return false;
        }
    }
    if (!tx.commit()) {
        m_error = tx.error();
        return false;
    }
    return true;
}

// Conditions are collected in the order catype, searched column, wali, and their values are bound
// further down in that same order. A filter with catype 1 and column "caho" gives "catype = ? and
// caho = ?", so a condition added here needs its bind at the matching place.
std::optional<RecordTable> ShiftStore::records(RecordView view, const RecordFilter &filter) const
{
    const ViewDef def = viewDef(view);
    QStringList where;
    if (def.openShiftOnly)
        where << QStringLiteral("yestongjied = 0");
    if (filter.catype)
        where << QStringLiteral("catype = ?");
    const bool search = !filter.column.isEmpty();
    if (search) {
        // The column is chosen from the view's own list, never pasted from input.
        if (!def.columns.contains(filter.column)) {
            m_error = QStringLiteral("unknown column");
            return std::nullopt;
        }
        where << QStringLiteral("%1 = ?").arg(filter.column);
    }
    if (filter.operatorName)
        where << QStringLiteral("wali = ?");
    // ID is selected ahead of the view's columns, so result column 0 is the ID and column i
    // belongs to columns[i - 1].
    QString sql = QStringLiteral("select ID, %1 from %2").arg(def.columns.join(QLatin1String(", ")), QLatin1String(def.table));
    if (!where.isEmpty())
        sql += QStringLiteral(" where ") + where.join(QLatin1String(" and "));
    if (filter.newestFirst)
        sql += QStringLiteral(" order by %1 desc").arg(QLatin1String(def.orderColumn));
    Statement s(m_main, sql);
    if (!s.ok()) {
        m_error = s.error();
        return std::nullopt;
    }
    if (filter.catype)
        s.bind(*filter.catype);
    if (search)
        s.bind(filter.value);
    if (filter.operatorName)
        s.bind(*filter.operatorName);
    RecordTable t;
    t.columns = def.columns;
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
        // ids and rows grow together, so ids[n] is the ID of rows[n]; deleteRecord() takes such an
        // ID.
        t.ids.push_back(s.integer(0));
        QVariantList row;
        for (int i = 1; i < s.columnCount(); ++i)
            row << s.value(i);
        t.rows.push_back(row);
    }
    // The loop also ends on an error, and the rows read so far are then dropped instead of being
    // returned as a complete list.
    if (rc != SQLITE_DONE) {
        m_error = s.error();
        return std::nullopt;
    }
    return t;
}

bool ShiftStore::deleteRecord(RecordView view, qint64 id)
{
    Statement s(m_main, QStringLiteral("delete from %1 where ID = ?").arg(QLatin1String(viewDef(view).table)));
    s.bind(id);
    // changes() is looked at only after the delete has run. An id that matches no row gives false
    // although the statement itself succeeded.
    return s.exec() && m_main->changes() > 0;
}

// Price times quantity over the lines of the order: 2 at 3.5 and 1 at 4 give 11. An order without
// lines sums to NULL, which reads as 0.
double ShiftStore::orderGoodsTotal(const QString &danHo) const
{
    // The goods of an order are its sale lines, for a counter sale and for a
    // machine's session alike.
    Statement s(m_main, QStringLiteral("select sum(danjian*cinputsu) from ListSainbin where DanHo = ?"));
    s.bind(danHo);
    return s.step() == SQLITE_ROW ? s.real(0) : 0.0;
}
