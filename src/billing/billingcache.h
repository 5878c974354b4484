#pragma once
#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

#include "billing/rategrid.h"
#include "billing/records.h"

class SqliteDb;

// The look-up caches of rates, areas, card classes, packages, levels and
// bonuses. Each is rebuilt wholesale (at start-up and after the rate dialog
// reports a change), never patched, and read by the billing sweep and the
// cashier operations on the same thread.
class BillingCache {
public:
    // One decoded grid per (area, card class) row of jifeitble.
    struct GridEntry {
        QString qingyuName;  // up to 30 characters
        QString cfeiName;    // up to 30 characters
        QStringList lines;
        RateGrid grid;       // parsed once when the cache is built
    };
    struct AreaEntry {
        int id = 0;
        QString qingyuName;  // up to 30 characters
    };
    // A grid with its parsed numbers, ready for TLlves::setUsefeiList.
    struct Grid {
        QStringList lines;
        RateGrid parsed;
    };

    // --- Rebuilding from the main database (the statements are fixed) ---
    bool GetjifeistrList(SqliteDb &db);       // logs "DataModule1.GetjifeistrList:"
    bool AddqingyuNameIDList(SqliteDb &db);
    bool AddcatypeList(SqliteDb &db);
    bool GetfeiyangdenjiList(SqliteDb &db);   // logs "DataModule1.GetfeiyangdenjiList:"
    bool GetAddfeiList(SqliteDb &db);         // logs "DataModule1.GetAddfeiList:"
    bool AdddinfeibaotimeList(SqliteDb &db);  // logs "DataModule1.AdddinfeibaotimeList:"
    // Everything, in the order the console uses after the rate dialog.
    bool reloadAll(SqliteDb &db);

    // --- Rebuilding from plain rows (loaders and tests) ---
    // Grid rows as stored: area, class, feistr hex. A text that cannot be
    // decoded caches the default grid.
    struct StoredGrid { QString qingyuName, cfeiName, feistr; };
    void setGrids(const std::vector<StoredGrid> &rows);
    void setAreas(const std::vector<AreaEntry> &rows);
    void setCardClasses(const QStringList &names);
    void setLevels(const std::vector<Tfeiyangdenji> &rows);
    // Rows in ascending usfei order (the order of the look-up walk).
    void setBonuses(const std::vector<TfeiAddfei> &rows);
    // Rows in price order; also sets the global overnight package.
    void setPackages(const std::vector<Tdinfeibaotime> &rows);

    // --- Look-ups ---
    // The cached grid of (area, class), exact match; the default grid when none.
    QStringList GetjifeiList(const QString &qingyuName, const QString &cfeiName) const;
    Grid gridFor(const QString &qingyuName, const QString &cfeiName) const;
    const std::vector<GridEntry> &jifeistrList() const { return m_grids; }

    // ID 0 gives "默认区域"; an unknown ID gives "".
    QString GetqingyuNameIDtoqingyuName(int id) const;
    // The last entry with that name wins; -1 when none.
    int GetqingyuNametoqingyuNameID(const QString &qingyuName) const;
    const std::vector<AreaEntry> &FqingyuName() const { return m_areas; }

    const QStringList &FcatypeList() const { return m_classes; }

    // Bonus for a top-up of `amount` in class `cfeiName` (0 when none).
    double FindAddfeiList(const QString &cfeiName, double amount) const;
    // Fills feilu1, feilu2, jifen, bazu of the level named rec->cfeiName; false when none.
    bool Getfeiyangdenji(Tfeiyangdenji *rec) const;
    const std::vector<Tfeiyangdenji> &FfeiyangdenjiList() const { return m_levels; }
    const std::vector<TfeiAddfei> &FfeiAddfeiList() const { return m_bonuses; }

    // Packages of an area in price order.
    std::vector<Tdinfeibaotime> packagesOfArea(const QString &qingyuName) const;
    const std::vector<Tdinfeibaotime> &FdinfeibaotimeList() const { return m_packages; }
    // The most expensive package named "通霄" of any area (zeroed when none);
    // restored sessions use it.
    const Tdinfeibaotime &overnightPackage() const { return m_overnight; }
    // The first kind-4 package of an area in price order, or a blank record
    // of kind -100 (sessions opened at the console use it).
    Tdinfeibaotime overnightOfArea(const QString &qingyuName) const;

private:
    std::vector<GridEntry> m_grids;
    std::vector<AreaEntry> m_areas;
    QStringList m_classes;
    std::vector<Tfeiyangdenji> m_levels;
    std::vector<TfeiAddfei> m_bonuses;
    std::vector<Tdinfeibaotime> m_packages;
    Tdinfeibaotime m_overnight;
};

// Database look-ups of a grid (they read the table, not the cache).
// The decoded grid of (area, class), or the default grid when there is no
// row or the stored text cannot be decoded (logged "DataModule1.Getjifeistr:").
QStringList Getjifeistr(SqliteDb &db, const QString &qingyuName, const QString &cfeiName);
// The stored hex text of (area, class) unchanged, or the default grid hex.
QString Getsaojifeistr(SqliteDb &db, const QString &qingyuName, const QString &cfeiName);
// Stores a grid built by the editor: inserts the (area, class) row or
// updates its feistr; bazu = character count of the hex text.
bool StoreGridHex(SqliteDb &db, const QString &qingyuName, const QString &cfeiName, const QString &hex);

// Points for a top-up: the amount rounded to whole yuan (halves to even),
// integer-divided by the `jifen` setting; 0 awards none; a negative setting
// adds the setting's own value.
int PointsForTopUp(double amount, int jifenSetting);

inline const QString kDefaultAreaName = QStringLiteral("默认区域");
