#include "storage/commitgroup.h"

#include "storage/sqlitedb.h"

CommitGroup::CommitGroup(SqliteDb &db) : m_db(db) {}

CommitGroup::~CommitGroup()
{
    commitNow();
}

bool CommitGroup::add(const std::function<bool()> &writes, Done done)
{
    if (!m_db.isOpen())
        return false;
    if (!m_open)
        m_db.settleOpenGroup();  // another group's transaction is not the caller's
    if (!m_open && m_db.inTransaction()) {
        // The caller's transaction decides: `done` waits for its outcome,
        // so nothing is reported stored that a rollback may still undo.
        if (!m_db.hasTransactionLevel())
            return false;  // begun by hand: its outcome cannot be followed
        DbTransaction tx(m_db);
        if (!tx.ok() || !writes() || !tx.commit())
            return false;
        m_db.whenDecided(std::move(done));
        return true;
    }
    if (!m_open) {
        if (!m_db.exec(QStringLiteral("BEGIN")))
            return false;
        m_db.beginLevel();
        m_open = true;
        m_db.setOpenGroup([this] { commitNow(); });
    }

    bool stored = false;
    {
        SqliteDb::GroupWrites mark(m_db);
        DbTransaction member(m_db);  // a savepoint: a failure undoes this member only
        stored = member.ok() && writes() && member.commit();
    }
    if (!m_db.inTransaction()) {
        // The engine gave up the whole transaction (an I/O error): the
        // members already in it are lost as well.
        close();
        report(false);
        return false;
    }
    if (stored) {
        m_done.push_back(std::move(done));
        return true;
    }
    if (m_done.empty()) {
        close();  // nothing else in it: the empty transaction ends here
        report(false);
    }
    return false;
}

void CommitGroup::commitNow()
{
    if (!m_open)
        return;
    close();
    const bool committed = m_db.inTransaction() && m_db.exec(QStringLiteral("COMMIT"));
    report(committed);
}

void CommitGroup::close()
{
    m_open = false;
    m_db.clearOpenGroup();
}

void CommitGroup::report(bool committed)
{
    if (!committed && m_db.inTransaction())
        m_db.exec(QStringLiteral("ROLLBACK"));
    m_db.endLevel(committed);
    // Members may start new work (even a new group) from their reports.
    std::vector<Done> done = std::move(m_done);
    m_done.clear();
    for (Done &d : done)
        d(committed);
}
