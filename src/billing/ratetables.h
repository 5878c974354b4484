#pragma once
#include <QDate>
#include <QString>

#include <optional>
#include <vector>

#include "billing/records.h"

class SqliteDb;

// The rows the rate dialog edits: areas, card levels, top-up bonuses and
// time packages of the main database, each with its row ID. All values
// are bound; the caches are rebuilt by the console after the dialog closed.
namespace RateTables {

struct AreaRow { int id = 0; QString qingyuName; };
struct LevelRow { int id = 0; Tfeiyangdenji level; };
struct BonusRow { int id = 0; TfeiAddfei bonus; };
struct PackageRow { int id = 0; Tdinfeibaotime package; };

std::vector<AreaRow> areas(SqliteDb &db);

// The stored feistr of (area, class); nullopt when there is no row.
std::optional<QString> storedGrid(SqliteDb &db, const QString &qingyuName, const QString &cfeiName);

std::vector<LevelRow> levels(SqliteDb &db);
bool addLevel(SqliteDb &db, const Tfeiyangdenji &level);
bool updateLevel(SqliteDb &db, int id, const Tfeiyangdenji &level);
bool deleteLevel(SqliteDb &db, int id);

// The bonuses of a level in ascending threshold order.
std::vector<BonusRow> bonuses(SqliteDb &db, const QString &cfeiName);
bool addBonus(SqliteDb &db, const TfeiAddfei &bonus);
bool updateBonus(SqliteDb &db, int id, const TfeiAddfei &bonus);
bool deleteBonus(SqliteDb &db, int id);

// The packages of an area in price order. Window times are stored as
// date-time texts of `day` (the form the set-up rows use).
std::vector<PackageRow> packages(SqliteDb &db, const QString &qingyuName);
bool addPackage(SqliteDb &db, const Tdinfeibaotime &pkg, const QDate &day);
bool updatePackage(SqliteDb &db, int id, const Tdinfeibaotime &pkg, const QDate &day);
bool deletePackage(SqliteDb &db, int id);

// The five package kind names; the index is `yestongxiaoed`.
QStringList packageKindNames();

} // namespace RateTables
