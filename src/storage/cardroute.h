#pragma once
#include "storage/sqlitedb.h"

#include <QString>
#include <QVariantList>
#include <memory>

// The routing seam of the card and operator data (cards FEICA, operators
// PASS, card batches PRICAHO). Every statement of the card store, and of
// other parts working on those tables, goes through a CardRoute: a routed
// query (a statement returning rows) or a routed execute (a statement
// returning none). LocalCardRoute runs them on the local card database;
// the remote data mode later installs its own route that sends the same
// statement text and parameters to the data server.
//
// Statement texts name the card tables unqualified (FEICA, PASS, PRICAHO,
// DataPASS): on the local connection those names resolve to the card
// database (see DataModules for the connection layout).
class CardRoute {
public:
    virtual ~CardRoute() = default;
    virtual bool isRemote() const = 0;
    // Opens `sql` with `params` bound to ?1..; false when it could not run.
    virtual bool query(const QString &sql, const QVariantList &params, SqlResult *result) = 0;
    // Runs `sql`; false when it did not run.
    virtual bool execute(const QString &sql, const QVariantList &params = {}) = 0;
    // Groups the following executes (card file import). Nested inside a
    // caller's transaction this becomes a savepoint.
    virtual bool beginBatch() = 0;
    virtual bool commitBatch() = 0;
    virtual void rollbackBatch() = 0;
    // The engine or transport message of the last failure.
    virtual QString lastError() const = 0;
    // Rows changed by the last execute that ran (an update that matched
    // no row ran, but changed nothing).
    virtual int changes() const = 0;
    // The data server a remote route reaches, for messages (never with a
    // password); "" when it does not say (and for the local route).
    virtual QString serverName() const { return {}; }
    // A statement text that came from outside the program (a companion's
    // statement command) and was checked by the caller: runs once, alone,
    // in its own transaction, with no values bound, and is not kept
    // prepared. Rows (if any) land in *result.
    virtual bool runOutsideStatement(const QString &sql, SqlResult *result) { return query(sql, {}, result); }
};

class LocalCardRoute final : public CardRoute {
public:
    explicit LocalCardRoute(SqliteDb &db) : m_db(db) {}
    bool isRemote() const override { return false; }
    bool query(const QString &sql, const QVariantList &params, SqlResult *result) override;
    bool execute(const QString &sql, const QVariantList &params = {}) override;
    bool beginBatch() override;
    bool commitBatch() override;
    void rollbackBatch() override;
    QString lastError() const override { return m_error; }
    int changes() const override { return m_changes; }

private:
    SqliteDb &m_db;
    int m_changes = 0;
    std::unique_ptr<DbTransaction> m_batch;
    QString m_error;
};
