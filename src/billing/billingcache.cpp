/*
 * Loads the rate tables into memory and answers look-ups from there by walking the lists. Each
 * loader reads its whole query into plain rows and hands them to a setter that replaces the old
 * list; if the query fails it returns before the setter, so the previous data stays in use.
 * Several look-ups depend on the sort order of the loading query. The free functions near the end
 * go to the database instead, so they see a stored grid before the cache is reloaded. Wherever a
 * grid is missing or cannot be decoded, the default grid takes its place.
 */
#include "billing/billingcache.h"

#include "common/errorlog.h"
#include "common/helpers.h"
#include "storage/sqlitedb.h"

#include <cmath>

namespace {

// Applies to names in the grid and area lists. Look-ups do not cut their arguments, so a name of
// 31 characters matches no entry in those two lists.
constexpr int kCachedNameChars = 30;

QString cut(const QString &s) { return s.left(kCachedNameChars); }

// Tries a full date and time first and drops the date, then a bare time with a two-digit hour,
// then one with a single-digit hour such as 8:30:00. Empty or unreadable text becomes midnight, so
// callers always get a valid time.
QTime timeOfDay(const SqlResult &rs, int row, const char *column)
{
    const QString text = rs.text(row, QString::fromLatin1(column)).trimmed();
    if (text.isEmpty())
        return QTime(0, 0);
    const QDateTime dt = ParseDateTimeText(text);
    if (dt.isValid())
        return dt.time();
    QTime t = QTime::fromString(text, QStringLiteral("hh:mm:ss"));
    if (!t.isValid())
        t = QTime::fromString(text, QStringLiteral("h:mm:ss"));
    return t.isValid() ? t : QTime(0, 0);
}

} // namespace

// --- rebuilding from rows ---

void BillingCache::setGrids(const std::vector<StoredGrid> &rows)
{
    m_grids.clear();
    m_grids.reserve(rows.size());
    for (const StoredGrid &r : rows) {
        GridEntry e;
        e.qingyuName = cut(r.qingyuName);
        e.cfeiName = cut(r.cfeiName);
        // Decoding can succeed and still yield no lines; both cases fall back, so a cached entry
        // is never left without a grid because of bad text.
        if (!DesCompressHexTostr(r.feistr, &e.lines) || e.lines.isEmpty())
            e.lines = DefaultGridLines();
        // Parsed after the fallback, so the numbers always belong to the lines stored beside them.
        e.grid = RateGrid::parse(e.lines);
        m_grids.push_back(std::move(e));
    }
}

void BillingCache::setAreas(const std::vector<AreaEntry> &rows)
{
    m_areas.clear();
    for (const AreaEntry &a : rows)
        m_areas.push_back({a.id, cut(a.qingyuName)});
}

void BillingCache::setCardClasses(const QStringList &names) { m_classes = names; }

void BillingCache::setLevels(const std::vector<Tfeiyangdenji> &rows) { m_levels = rows; }

void BillingCache::setBonuses(const std::vector<TfeiAddfei> &rows) { m_bonuses = rows; }

void BillingCache::setPackages(const std::vector<Tdinfeibaotime> &rows)
{
    m_packages = rows;
    // Cleared first; otherwise a package deleted from the table would live on here when no other
    // name matches.
    m_overnight = Tdinfeibaotime();
    for (const Tdinfeibaotime &p : m_packages)
        if (p.qingcName.contains(QStringLiteral("通霄")))
            m_overnight = p;  // price order: the most expensive one wins
}

// --- rebuilding from the database ---

bool BillingCache::GetjifeistrList(SqliteDb &db)
{
    SqlResult rs;
    QString error;
    // gridFor returns the first match, so if a pair had two rows, the one this query delivers
    // first would be used.
    if (!db.select(QStringLiteral("select qingyuName,cfeiName,feistr from jifeitble"), {}, &rs, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.GetjifeistrList:") + error);
        return false;
    }
    std::vector<StoredGrid> rows;
    for (int i = 0; i < rs.rowCount(); ++i)
        rows.push_back({rs.text(i, QStringLiteral("qingyuName")), rs.text(i, QStringLiteral("cfeiName")),
                        rs.text(i, QStringLiteral("feistr"))});
    setGrids(rows);
    return true;
}

bool BillingCache::AddqingyuNameIDList(SqliteDb &db)
{
    SqlResult rs;
    // A failure here is not logged; the caller learns of it from the result alone.
    if (!db.select(QStringLiteral("select ID,qingyuName from qingyuSetName"), {}, &rs))
        return false;
    std::vector<AreaEntry> rows;
    for (int i = 0; i < rs.rowCount(); ++i)
        rows.push_back({int(rs.integer(i, QStringLiteral("ID"))), rs.text(i, QStringLiteral("qingyuName"))});
    setAreas(rows);
    return true;
}

bool BillingCache::AddcatypeList(SqliteDb &db)
{
    SqlResult rs;
    // Reads the same table as GetfeiyangdenjiList, so reload both when a card class is added or
    // removed.
    if (!db.select(QStringLiteral("select cfeiName from feiyangdenji"), {}, &rs))
        return false;
    QStringList names;
    for (int i = 0; i < rs.rowCount(); ++i)
        names << rs.text(i, QStringLiteral("cfeiName"));
    setCardClasses(names);
    return true;
}

bool BillingCache::GetfeiyangdenjiList(SqliteDb &db)
{
    SqlResult rs;
    QString error;
    if (!db.select(QStringLiteral("select cfeiName,feilu1,feilu2,jifen,bazu from feiyangdenji"), {}, &rs, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.GetfeiyangdenjiList:") + error);
        return false;
    }
    std::vector<Tfeiyangdenji> rows;
    for (int i = 0; i < rs.rowCount(); ++i) {
        Tfeiyangdenji t;
        t.cfeiName = rs.text(i, QStringLiteral("cfeiName"));
        t.feilu1 = rs.number(i, QStringLiteral("feilu1"));
        t.feilu2 = rs.number(i, QStringLiteral("feilu2"));
        t.jifen = int(rs.integer(i, QStringLiteral("jifen")));
        t.bazu = rs.text(i, QStringLiteral("bazu"));
        rows.push_back(t);
    }
    setLevels(rows);
    return true;
}

bool BillingCache::GetAddfeiList(SqliteDb &db)
{
    SqlResult rs;
    QString error;
    // Sorting by threshold over all classes also leaves each single class in ascending order,
    // which FindAddfeiList needs to stop early.
    if (!db.select(QStringLiteral("select cfeiName,usfei,yaofei,bazu from feiyangAddfeiYaofei order by usfei"), {},
                   &rs, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.GetAddfeiList:") + error);
        return false;
    }
    std::vector<TfeiAddfei> rows;
    for (int i = 0; i < rs.rowCount(); ++i) {
        TfeiAddfei t;
        t.cfeiName = rs.text(i, QStringLiteral("cfeiName"));
        t.usfei = rs.number(i, QStringLiteral("usfei"));
        t.yaofei = rs.number(i, QStringLiteral("yaofei"));
        t.bazu = rs.text(i, QStringLiteral("bazu"));
        rows.push_back(t);
    }
    setBonuses(rows);
    return true;
}

bool BillingCache::AdddinfeibaotimeList(SqliteDb &db)
{
    SqlResult rs;
    QString error;
    // The ascending price order decides which overnight package is chosen, both in setPackages and
    // in overnightOfArea.
    if (!db.select(QStringLiteral("select * from dinfeibaotime order by yufei"), {}, &rs, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.AdddinfeibaotimeList:") + error);
        return false;
    }
    std::vector<Tdinfeibaotime> rows;
    for (int i = 0; i < rs.rowCount(); ++i) {
        Tdinfeibaotime t;
        t.qingyuName = rs.text(i, QStringLiteral("qingyuName"));
        t.qingyuSetNameID = int(rs.integer(i, QStringLiteral("qingyuSetNameID")));
        t.yufei = rs.number(i, QStringLiteral("yufei"));
        t.baoUstime = int(rs.integer(i, QStringLiteral("baoUstime")));
        t.yestongxiaoed = int(rs.integer(i, QStringLiteral("yestongxiaoed")));
        // Set for every package loaded from the table, not read from a column.
        t.usbaotimed = true;
        t.t1 = timeOfDay(rs, i, "t1");
        t.t2 = timeOfDay(rs, i, "t2");
        t.qingcName = rs.text(i, QStringLiteral("qingcName"));
        t.bazu = rs.text(i, QStringLiteral("bazu"));
        rows.push_back(t);
    }
    setPackages(rows);
    return true;
}

bool BillingCache::reloadAll(SqliteDb &db)
{
    bool ok = GetjifeistrList(db);
    // The loader stands left of the && so that it runs even after an earlier failure. With the
    // order reversed, one failed table would leave the later caches stale.
    ok = GetAddfeiList(db) && ok;
    ok = GetfeiyangdenjiList(db) && ok;
    ok = AddqingyuNameIDList(db) && ok;
    ok = AdddinfeibaotimeList(db) && ok;
    ok = AddcatypeList(db) && ok;
    return ok;
}

// --- look-ups ---

QStringList BillingCache::GetjifeiList(const QString &qingyuName, const QString &cfeiName) const
{
    return gridFor(qingyuName, cfeiName).lines;
}

BillingCache::Grid BillingCache::gridFor(const QString &qingyuName, const QString &cfeiName) const
{
    for (const GridEntry &e : m_grids)
        if (e.qingyuName == qingyuName && e.cfeiName == cfeiName)
            return {e.lines, e.grid};
    // Parsed on the first miss and then reused, so repeated misses do not parse the default lines
    // again.
    static const RateGrid defaultGrid = RateGrid::parse(DefaultGridLines());
    return {DefaultGridLines(), defaultGrid};
}

QString BillingCache::GetqingyuNameIDtoqingyuName(int id) const
{
    if (id == 0)
        return kDefaultAreaName;
    for (const AreaEntry &a : m_areas)
        if (a.id == id)
            return a.qingyuName;
    // Differs from Areas::AreaNameOfId, which gives "-" for an unknown ID.
    return QString();
}

int BillingCache::GetqingyuNametoqingyuNameID(const QString &qingyuName) const
{
    // The default area's name has no special case: unless a row carries it, the answer is -1 and
    // not 0.
    int id = -1;
    for (const AreaEntry &a : m_areas)
        if (a.qingyuName == qingyuName)
            id = a.id;
    return id;
}

double BillingCache::FindAddfeiList(const QString &cfeiName, double amount) const
{
    // The highest threshold reached sets the bonus; bonuses are not added up. With 50 giving 5 and
    // 100 giving 15, a top-up of 80 takes 5 and stops at 100, exactly 100 takes 15, and 49 takes
    // 0.
    double bonus = 0;
    for (const TfeiAddfei &b : m_bonuses) {
        if (b.cfeiName != cfeiName)
            continue;
        if (amount >= b.usfei)
            bonus = b.yaofei;
        else
            break;
    }
    return bonus;
}

bool BillingCache::Getfeiyangdenji(Tfeiyangdenji *rec) const
{
    // The caller fills in cfeiName as the key. When no level matches, the record is left
    // unchanged.
    for (const Tfeiyangdenji &l : m_levels) {
        if (l.cfeiName == rec->cfeiName) {
            rec->feilu1 = l.feilu1;
            rec->feilu2 = l.feilu2;
            rec->jifen = l.jifen;
            rec->bazu = l.bazu;
            return true;
        }
    }
    return false;
}

std::vector<Tdinfeibaotime> BillingCache::packagesOfArea(const QString &qingyuName) const
{
    std::vector<Tdinfeibaotime> out;
    for (const Tdinfeibaotime &p : m_packages)
        if (p.qingyuName == qingyuName)
            out.push_back(p);
    return out;
}

Tdinfeibaotime BillingCache::overnightOfArea(const QString &qingyuName) const
{
    // Price order makes this the cheapest match, while the global overnight package is the most
    // expensive. The choice here goes by kind, there by name.
    for (const Tdinfeibaotime &p : m_packages)
        if (p.qingyuName == qingyuName && p.yestongxiaoed == 4)
            return p;
    return Tdinfeibaotime::none();
}

// --- database look-ups ---

namespace {
// Keeps two outcomes apart: false means the query failed, while true with an empty hex means there
// is no such row.
bool selectGridHex(SqliteDb &db, const QString &area, const QString &cls, QString *hex, QString *error)
{
    SqlResult rs;
    if (!db.select(QStringLiteral("select feistr from jifeitble where qingyuName=?1 and cfeiName=?2 limit 1"),
                   {area, cls}, &rs, error))
        return false;
    if (rs.isEmpty())
        hex->clear();
    else
        *hex = rs.text(0, QStringLiteral("feistr"));
    return true;
}
} // namespace

QStringList Getjifeistr(SqliteDb &db, const QString &qingyuName, const QString &cfeiName)
{
    QString hex, error;
    if (!selectGridHex(db, qingyuName, cfeiName, &hex, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.Getjifeistr:") + error);
        return DefaultGridLines();
    }
    // No row, or an empty text, is a normal case and is not logged, unlike a failed query or a
    // text that does not decode.
    if (hex.isNull() || hex.isEmpty())
        return DefaultGridLines();
    QStringList lines;
    if (!DesCompressHexTostr(hex, &lines) || lines.isEmpty()) {
        // A damaged grid must not stop billing: bill at the default grid.
        WriteErrorLog(QStringLiteral("DataModule1.Getjifeistr:") + QStringLiteral("grid of ") + qingyuName
                      + QStringLiteral("/") + cfeiName + QStringLiteral(" cannot be decoded"));
        return DefaultGridLines();
    }
    return lines;
}

QString Getsaojifeistr(SqliteDb &db, const QString &qingyuName, const QString &cfeiName)
{
    QString hex, error;
    if (!selectGridHex(db, qingyuName, cfeiName, &hex, &error)) {
        WriteErrorLog(QStringLiteral("DataModule1.Getsaojifeistr:") + error);
        return QString::fromLatin1(kDefaultGridHex);
    }
    // The text is not test-decoded here, so a damaged grid is handed on as stored.
    return hex.isEmpty() ? QString::fromLatin1(kDefaultGridHex) : hex;
}

bool StoreGridHex(SqliteDb &db, const QString &qingyuName, const QString &cfeiName, const QString &hex)
{
    SqlResult rs;
    // Looking for the row first keeps one row per pair when saving repeatedly. The cache does not
    // see the new grid until GetjifeistrList runs.
    if (!db.select(QStringLiteral("select ID from jifeitble where qingyuName=?1 and cfeiName=?2 limit 1"),
                   {qingyuName, cfeiName}, &rs))
        return false;
    const QString bazu = QString::number(hex.size());
    if (rs.isEmpty())
        return db.execute(
            QStringLiteral("insert into jifeitble (qingyuName,cfeiName,feistr,bazu) values (?1,?2,?3,?4)"),
            {qingyuName, cfeiName, hex, bazu});
    // Updates by ID, so just the row found above changes.
    return db.execute(QStringLiteral("update jifeitble set feistr=?1,bazu=?2 where ID=?3"),
                      {hex, bazu, rs.integer(0, QStringLiteral("ID"))});
}

int PointsForTopUp(double amount, int jifenSetting)
{
    // Also keeps zero away from the division below.
    if (jifenSetting == 0)
        return 0;
    if (jifenSetting < 0)
        return jifenSetting;
    // With a setting of 10, 19.5 rounds to 20 and gives 2 points, while 18.5 rounds to 18 and
    // gives 1. The division drops the remainder, so 29 also gives 2.
    const double rounded = std::nearbyint(amount);  // halves to even
    return int(rounded) / jifenSetting;
}
