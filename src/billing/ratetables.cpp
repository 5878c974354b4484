/*
 * Reads and writes the areas, card levels, top-up bonuses and time packages of the SQLite
 * database, and fetches the stored grid text of an area and class. The list queries share one
 * helper that reads columns by name, so their callers get an empty list both when nothing matches
 * and when the select fails. The writes are single statements that hand back the result of
 * execute, and edits and deletions find their row by ID. Package window times go out as date-time
 * texts and come back as a time of day.
 */
#include "billing/ratetables.h"

#include <QDateTime>
#include <QStringList>

#include "common/helpers.h"
#include "storage/sqlitedb.h"

namespace RateTables {

namespace {
// Accepts a date-time text, whose date is dropped, or a bare hh:mm:ss. Empty and unreadable texts
// both become midnight, so a caller cannot tell them from a real 00:00:00.
QTime timeOfDay(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QTime(0, 0);
    // The full form is tried first because it is the one timeText writes.
    const QDateTime dt = ParseDateTimeText(t);
    if (dt.isValid())
        return dt.time();
    const QTime time = QTime::fromString(t, QStringLiteral("hh:mm:ss"));
    return time.isValid() ? time : QTime(0, 0);
}

// The counterpart of timeOfDay: `day` merely completes the stored text and is ignored when the
// window is read back.
QString timeText(const QDate &day, const QTime &t)
{
    return DateTimeText(QDateTime(day, t));
}

// Runs a select whose rows carry an ID and turns each into a Row: `fill`
// reads the other columns of result row i. Empty when the select failed.
template <typename Row, typename Fill>
std::vector<Row> selectRows(SqliteDb &db, const QString &sql, const QVariantList &params, Fill fill)
{
    std::vector<Row> out;
    SqlResult rs;
    if (!db.select(sql, params, &rs))
        return out;
    for (int i = 0; i < rs.rowCount(); ++i) {
        Row r;
        // The select must therefore name ID among its columns, or use *; later updates and
        // deletions depend on this value.
        r.id = rs.value(i, QStringLiteral("ID")).toInt();
        fill(rs, i, r);
        out.push_back(r);
    }
    return out;
}
} // namespace

std::vector<AreaRow> areas(SqliteDb &db)
{
    return selectRows<AreaRow>(db, QStringLiteral("select ID,qingyuName from qingyuSetName order by ID"), {},
                               [](const SqlResult &rs, int i, AreaRow &r) {
                                   r.qingyuName = rs.value(i, QStringLiteral("qingyuName")).toString();
                               });
}

// A failed select and a missing row both give nullopt, while a row with an empty feistr gives an
// empty string. The text is returned as stored, without decoding, and the first row counts if
// several match.
std::optional<QString> storedGrid(SqliteDb &db, const QString &qingyuName, const QString &cfeiName)
{
    SqlResult rs;
    if (!db.select(QStringLiteral("select feistr from jifeitble where qingyuName=?1 and cfeiName=?2"),
                   {qingyuName, cfeiName}, &rs)
        || rs.isEmpty())
        return std::nullopt;
    return rs.value(0, QStringLiteral("feistr")).toString();
}

// Ordered by ID, so editing a level's name or rates does not move it in the list.
std::vector<LevelRow> levels(SqliteDb &db)
{
    return selectRows<LevelRow>(
        db, QStringLiteral("select ID,cfeiName,feilu1,feilu2,jifen,bazu from feiyangdenji order by ID"), {},
        [](const SqlResult &rs, int i, LevelRow &r) {
            r.level.cfeiName = rs.value(i, QStringLiteral("cfeiName")).toString();
            r.level.feilu1 = rs.value(i, QStringLiteral("feilu1")).toDouble();
            r.level.feilu2 = rs.value(i, QStringLiteral("feilu2")).toDouble();
            r.level.jifen = rs.value(i, QStringLiteral("jifen")).toInt();
            r.level.bazu = rs.value(i, QStringLiteral("bazu")).toString();
        });
}

// The bazu of `l` is not used: a new row gets the literal '-'.
bool addLevel(SqliteDb &db, const Tfeiyangdenji &l)
{
    return db.execute(QStringLiteral("insert into feiyangdenji (cfeiName,feilu1,feilu2,jifen,bazu) values(?1,?2,?3,?4,'-')"),
                      {l.cfeiName, l.feilu1, l.feilu2, l.jifen});
}

// Leaves bazu as stored. The bound values are matched by position, so `id` has to stay last, as
// ?5.
bool updateLevel(SqliteDb &db, int id, const Tfeiyangdenji &l)
{
    return db.execute(QStringLiteral("update feiyangdenji set cfeiName=?1,feilu1=?2,feilu2=?3,jifen=?4 where ID=?5"),
                      {l.cfeiName, l.feilu1, l.feilu2, l.jifen, id});
}

bool deleteLevel(SqliteDb &db, int id)
{
    return db.execute(QStringLiteral("delete from feiyangdenji where ID=?1"), {id});
}

// Bonuses are tied to a level by the text of cfeiName, not by the level's row ID.
std::vector<BonusRow> bonuses(SqliteDb &db, const QString &cfeiName)
{
    return selectRows<BonusRow>(
        db,
        QStringLiteral("select ID,cfeiName,usfei,yaofei,bazu from feiyangAddfeiYaofei where cfeiName=?1 order by usfei"),
        {cfeiName}, [](const SqlResult &rs, int i, BonusRow &r) {
            r.bonus.cfeiName = rs.value(i, QStringLiteral("cfeiName")).toString();
            r.bonus.usfei = rs.value(i, QStringLiteral("usfei")).toDouble();
            r.bonus.yaofei = rs.value(i, QStringLiteral("yaofei")).toDouble();
            r.bonus.bazu = rs.value(i, QStringLiteral("bazu")).toString();
        });
}

bool addBonus(SqliteDb &db, const TfeiAddfei &b)
{
    return db.execute(QStringLiteral("insert into feiyangAddfeiYaofei (cfeiName,usfei,yaofei,bazu) values(?1,?2,?3,'-')"),
                      {b.cfeiName, b.usfei, b.yaofei});
}

// cfeiName is written too, so an edit can move a bonus to another level; bazu keeps its stored
// value.
bool updateBonus(SqliteDb &db, int id, const TfeiAddfei &b)
{
    return db.execute(QStringLiteral("update feiyangAddfeiYaofei set cfeiName=?1,usfei=?2,yaofei=?3 where ID=?4"),
                      {b.cfeiName, b.usfei, b.yaofei, id});
}

bool deleteBonus(SqliteDb &db, int id)
{
    return db.execute(QStringLiteral("delete from feiyangAddfeiYaofei where ID=?1"), {id});
}

std::vector<PackageRow> packages(SqliteDb &db, const QString &qingyuName)
{
    return selectRows<PackageRow>(
        db, QStringLiteral("select * from dinfeibaotime where qingyuName=?1 order by yufei"), {qingyuName},
        [](const SqlResult &rs, int i, PackageRow &r) {
            // A reference, so the assignments below fill the row that selectRows appends.
            Tdinfeibaotime &p = r.package;
            p.qingyuName = rs.value(i, QStringLiteral("qingyuName")).toString();
            p.qingyuSetNameID = rs.value(i, QStringLiteral("qingyuSetNameID")).toInt();
            p.yufei = rs.value(i, QStringLiteral("yufei")).toDouble();
            p.baoUstime = rs.value(i, QStringLiteral("baoUstime")).toInt();
            p.yestongxiaoed = rs.value(i, QStringLiteral("yestongxiaoed")).toInt();
            // Set here rather than read from the row: whatever comes from this table is marked as
            // a package.
            p.usbaotimed = true;
            p.t1 = timeOfDay(rs.value(i, QStringLiteral("t1")).toString());
            p.t2 = timeOfDay(rs.value(i, QStringLiteral("t2")).toString());
            p.qingcName = rs.value(i, QStringLiteral("qingcName")).toString();
            p.bazu = rs.value(i, QStringLiteral("bazu")).toString();
        });
}

// qingyuSetNameID is not among the inserted columns, although packages() reads it back; the area
// is recorded through qingyuName, which is also what packages() filters on. Both window times get
// the same `day`, even when t2 is earlier in the day than t1.
bool addPackage(SqliteDb &db, const Tdinfeibaotime &p, const QDate &day)
{
    return db.execute(QStringLiteral("insert into dinfeibaotime (qingyuName,yufei,baoUstime,yestongxiaoed,t1,t2,qingcName,"
                                     "bazu) values(?1,?2,?3,?4,?5,?6,?7,'-')"),
                      {p.qingyuName, p.yufei, p.baoUstime, p.yestongxiaoed, timeText(day, p.t1), timeText(day, p.t2),
                       p.qingcName});
}

// Unlike the level and bonus updates, this one also resets bazu to '-'. As on insert,
// qingyuSetNameID is not written.
bool updatePackage(SqliteDb &db, int id, const Tdinfeibaotime &p, const QDate &day)
{
    return db.execute(QStringLiteral("update dinfeibaotime set qingyuName=?1,yufei=?2,baoUstime=?3,yestongxiaoed=?4,"
                                     "t1=?5,t2=?6,qingcName=?7,bazu='-' where ID=?8"),
                      {p.qingyuName, p.yufei, p.baoUstime, p.yestongxiaoed, timeText(day, p.t1), timeText(day, p.t2),
                       p.qingcName, id});
}

bool deletePackage(SqliteDb &db, int id)
{
    return db.execute(QStringLiteral("delete from dinfeibaotime where ID=?1"), {id});
}

// The order is part of the stored data: yestongxiaoed holds the position, so 0 is "包时开通" and 4 is
// "通霄". Moving or inserting a name would relabel the packages already saved.
QStringList packageKindNames()
{
    return {QStringLiteral("包时开通"), QStringLiteral("早市"), QStringLiteral("中市"), QStringLiteral("晚市"),
            QStringLiteral("通霄")};
}

} // namespace RateTables
