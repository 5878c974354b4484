#pragma once
#include <QString>
#include <QStringList>

class BillingCache;
class MachineList;
class SqliteDb;

// The operations of the areas tab of the rate dialog. Machine moves run in
// one transaction per batch; the live sessions and list rows change only
// after the batch is committed.
namespace Areas {

// Appends an area; its new ID, or -1 on error.
int AddArea(SqliteDb &db, const QString &name);
// Renames the area row only: sessions, grids and packages keep the old name.
bool RenameArea(SqliteDb &db, int id, const QString &newName);
// Deletes an area: its machines (stored rows and live sessions) return to
// the default area, the area row and its packages are deleted; its grids stay.
bool DeleteArea(SqliteDb &db, MachineList &list, int id);

// Machine names of the list in area `id` / in no area (ID 0).
QStringList MachinesOfArea(const MachineList &list, int id);
QStringList MachinesWithoutArea(const MachineList &list);

// "<" / "<<": puts the machines into area `id`; the list shows the name
// looked up by ID in qingyuSetName ("-" when missing).
bool AssignMachines(SqliteDb &db, MachineList &list, const QStringList &machines, int id);
// ">" / ">>": returns the machines to the default area (ID 0, "默认区域").
bool UnassignMachines(SqliteDb &db, MachineList &list, const QStringList &machines);

// The area name of an ID from the table: "默认区域" for 0, "-" when missing.
QString AreaNameOfId(SqliteDb &db, int id);

// After the rate dialog changed something: rebuild every cache in order, then
// re-rate every billing session from the new grids and recompute it.
void ReloadAfterRateChange(SqliteDb &db, BillingCache &cache, MachineList &list);

} // namespace Areas
