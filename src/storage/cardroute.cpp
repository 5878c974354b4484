/*
 * Runs card statements on the local SQLite connection and keeps the error text and row count for
 * the caller. beginBatch() holds a DbTransaction guard in m_batch, which commitBatch() commits and
 * rollbackBatch() drops.
 */
#include "storage/cardroute.h"

bool LocalCardRoute::query(const QString &sql, const QVariantList &params, SqlResult *result)
{
    m_error.clear();
    return m_db.select(sql, params, result, &m_error);
}

bool LocalCardRoute::execute(const QString &sql, const QVariantList &params)
{
    m_error.clear();
    // Cleared first so that a failed execute leaves 0, not an earlier count.
    m_changes = 0;
    if (!m_db.execute(sql, params, &m_error))
        return false;
    m_changes = m_db.changes();
    return true;
}

bool LocalCardRoute::beginBatch()
{
    m_batch = std::make_unique<DbTransaction>(m_db);
    if (!m_batch->ok()) {
        m_error = m_batch->error();
        m_batch.reset();
        return false;
    }
    return true;
}

bool LocalCardRoute::commitBatch()
{
    if (!m_batch)
        return false;
    const bool ok = m_batch->commit();
    if (!ok)
        m_error = m_batch->error();
    m_batch.reset();
    return ok;
}

void LocalCardRoute::rollbackBatch()
{
    m_batch.reset();  // the guard rolls back
}
