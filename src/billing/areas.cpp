/*
 * Keeps a machine's area the same in three places: its TLlve row, its live session and its row in
 * the machine list. Changes go to the database first, inside a transaction when several rows are
 * involved, and reach the MachineList only after the commit, so a failed batch leaves memory as it
 * was. Membership goes by area ID, with the name stored beside it as a copy. ID 0 stands for the
 * default area and is answered without a table look-up.
 */
#include "billing/areas.h"

#include "billing/billingcache.h"
#include "billing/llves.h"
#include "billing/machinelist.h"
#include "common/errorlog.h"
#include "storage/sqlitedb.h"

namespace Areas {

int AddArea(SqliteDb &db, const QString &name)
{
    if (!db.execute(QStringLiteral("insert into qingyuSetName (qingyuName) values (?1)"), {name}))
        return -1;
    // Must be read straight after the insert: another insert on this connection would replace the
    // value.
    return int(db.lastInsertId());
}

bool RenameArea(SqliteDb &db, int id, const QString &newName)
{
    // BillingCache keeps answering with the old name until its area list is loaded again.
    return db.execute(QStringLiteral("update qingyuSetName set qingyuName=?1 where ID=?2"), {newName, id});
}

QString AreaNameOfId(SqliteDb &db, int id)
{
    if (id == 0)
        return kDefaultAreaName;
    SqlResult rs;
    // A failed query and a missing row both give "-", so callers cannot tell them apart.
    if (!db.select(QStringLiteral("select qingyuName from qingyuSetName where ID=?1"), {id}, &rs) || rs.isEmpty())
        return QStringLiteral("-");
    return rs.text(0, QStringLiteral("qingyuName"));
}

QStringList MachinesOfArea(const MachineList &list, int id)
{
    // Matches on the ID, so a renamed area keeps its machines. Names come out in list row order.
    QStringList out;
    for (int row = 0; row < list.count(); ++row)
        if (list.session(row)->qingyuNameID == id)
            out << list.session(row)->mi;
    return out;
}

QStringList MachinesWithoutArea(const MachineList &list) { return MachinesOfArea(list, 0); }

namespace {

// Moves machines to (id, storedName) in one transaction; the live sessions
// and rows follow only when it committed.
bool moveMachines(SqliteDb &db, MachineList &list, const QStringList &machines, int id, const QString &storedName,
                  const QString &shownName)
{
    // Names changed in the database, kept so that the second pass touches just those. If every
    // machine is skipped, the batch still commits and the result is true.
    QStringList moved;
    {
        DbTransaction tx(db);
        if (!tx.ok())
            return false;
        for (const QString &mi : machines) {
            const TLlves *s = list.find(mi);
            if (!s || s->qingyuNameID == id)
                continue;  // not in the list, or already in that area
            if (!db.execute(QStringLiteral("update TLlve set qingyuName=?1,qingyuNameID=?2 where mi=?3"),
                            {storedName, id, s->mi}))
                return false;  // the guard rolls the batch back
            moved << s->mi;
        }
        if (!tx.commit()) {
            WriteErrorLog(QStringLiteral("feiluSetForm1: ") + tx.error());
            return false;
        }
    }
    for (const QString &mi : moved) {
        const int row = list.findRow(mi);
        list.setMachineArea(row, id, storedName);
        list.setText(row, 9, shownName);
    }
    return true;
}

} // namespace

bool AssignMachines(SqliteDb &db, MachineList &list, const QStringList &machines, int id)
{
    // ID 0 resolves to the default name, which makes this the same as UnassignMachines. For an ID
    // without a row, "-" is stored as the name next to that ID.
    const QString name = AreaNameOfId(db, id);
    return moveMachines(db, list, machines, id, name, name);
}

bool UnassignMachines(SqliteDb &db, MachineList &list, const QStringList &machines)
{
    return moveMachines(db, list, machines, 0, kDefaultAreaName, kDefaultAreaName);
}

bool DeleteArea(SqliteDb &db, MachineList &list, int id)
{
    SqlResult rs;
    if (!db.select(QStringLiteral("select qingyuName from qingyuSetName where ID=?1"), {id}, &rs) || rs.isEmpty())
        return false;
    // Read before the delete below, because packages are removed by area name and the row holding
    // that name goes away.
    const QString name = rs.text(0, QStringLiteral("qingyuName"));
    {
        DbTransaction tx(db);
        if (!tx.ok())
            return false;
        // The statements run in order and the chain stops at the first failure. Returning then
        // leaves the transaction uncommitted, so machines are not detached from an area that still
        // exists.
        if (!db.execute(QStringLiteral("update TLlve set qingyuNameID=0,qingyuName=?1 where qingyuNameID=?2"),
                        {kDefaultAreaName, id})
            || !db.execute(QStringLiteral("delete from qingyuSetName where ID=?1"), {id})
            || !db.execute(QStringLiteral("delete from dinfeibaotime where qingyuName=?1"), {name}))
            return false;
        if (!tx.commit())
            return false;
    }
    for (int row = 0; row < list.count(); ++row)
        if (list.session(row)->qingyuNameID == id)
            list.setMachineArea(row, 0, kDefaultAreaName);
    return true;
}

void ReloadAfterRateChange(SqliteDb &db, BillingCache &cache, MachineList &list)
{
    // The result is not checked: a cache whose query failed keeps its earlier content, and the
    // sessions below read their grids from the database anyway.
    cache.reloadAll(db);
    for (int row = 0; row < list.count(); ++row) {
        TLlves *s = list.session(row);
        if (!s->fupro)
            continue;
        // The same rate rule as when the session started.
        s->setUsefeiList(Getjifeistr(db, SessionArea(*s), SessionRateClass(*s)));
        // A session that fails to recompute is logged and the loop goes on, so the remaining
        // machines are still re-rated.
        if (!s->startjifei())
            WriteErrorLog(QStringLiteral("mainForm.Za_Net:") + s->mi + QStringLiteral(": ") + s->lastError());
    }
}

} // namespace Areas
