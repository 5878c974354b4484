#pragma once
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <functional>
#include <utility>
#include <vector>

class PgCardRoute;
class SqliteDb;

// Ties card changes on the data server to the local records they belong
// with (docs/card-operations.md). Every change of the card tables made
// inside a local transaction joins one card operation: a PostgreSQL
// transaction that also adds the operation's id to ltcardops, while the
// same local transaction records the id and each statement in
// ltcardjournal. When the local transaction commits, the server's commits
// too and the journal rows go; when it rolls back, so does the server's.
// The rows of a confirmed operation go with the next operation's local
// transaction rather than with a commit of their own (a member log-in
// would otherwise wait for two local commits): until then they are known
// to be applied, and a desk that dies first finds them applied on the
// server when it settles.
// A desk that died, or lost the link, between the two commits still holds
// the journal rows: settle() asks the server whether each operation was
// applied and applies the ones that were not, exactly once (the id is the
// key of ltcardops).
class CardJournal {
public:
    explicit CardJournal(SqliteDb &db);
    ~CardJournal();  // removes the rows of the confirmed operations
    CardJournal(const CardJournal &) = delete;
    CardJournal &operator=(const CardJournal &) = delete;

    // Creates the local journal table (in the main database) when missing.
    bool ensureTable(QString *error = nullptr);

    // Runs change `sql` on `route` as part of the open local transaction's
    // card operation, opening it first. *changes receives the rows changed.
    // `replaySql` (same values), when given, is what a later settle runs
    // instead: a replay meets the card as it is then, so a change guarded
    // by what the desk read just now is journalled in its unguarded,
    // relative form.
    bool change(PgCardRoute &route, const QString &sql, const QVariantList &params, int *changes,
                const QString &replaySql = {});
    bool isOpen() const { return m_open; }

    // Operations recorded locally and not known to be on the server.
    int pendingCount();
    // Removes the rows of the operations the server confirmed (outside a
    // transaction; before the database is closed).
    bool forgetConfirmed();
    // Settles them (none may be open). Lines for the error log in *notes;
    // false when some stay pending (no server, or a change it refused).
    bool settle(PgCardRoute &route, QStringList *notes = nullptr);

    // One operation of a journal: its statements with their values, in the
    // order settle() replays them.
    struct Operation {
        QString opid;
        std::vector<std::pair<QString, QVariantList>> steps;
    };
    // The operations in the journal on `db`, oldest first, read only (none
    // when the journal table was never made). False with *error when it
    // cannot be read.
    static bool readOperations(SqliteDb &db, std::vector<Operation> *out, QString *error = nullptr);

    // Tests stop the desk at a step by returning true from the hook: the
    // operation is then left exactly as a desk that died there leaves it.
    enum class Step { ChangedOnServer, CommittedLocally, CommittedOnServer };
    static void setStepHook(std::function<bool(Step)> hook);

private:
    void finish(PgCardRoute &route, bool committed);
    bool forget(const QString &opid);
    QString confirmedList(QVariantList *params) const;

    SqliteDb &m_db;
    bool m_open = false;
    bool m_failed = false;
    QString m_opid;
    int m_seq = 0;
    bool m_tableReady = false;
    // Operations the server confirmed whose rows are still in the table,
    // and those whose deletion rides on the open local transaction.
    QStringList m_confirmed;
    QStringList m_forgetting;
};
