#pragma once
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// A thin RAII layer over the SQLite C interface: one connection (SqliteDb),
// one prepared statement (SqliteStatement), a fully read result
// (SqlResult) and a transaction guard (DbTransaction).
//
// Every value reaches the engine as a bound parameter; statement texts
// never contain outside input. Date-times are bound in the program's text
// form (DateTimeText), money as plain doubles.

class SqliteDb;

// One column of a read result: its name as the statement reports it, its
// declared type ("varCHAR(30)", "Numeric(12,2)", "" for expressions) and
// whether the table column is NOT NULL.
struct SqlColumn {
    QString name;
    QString declType;
    bool required = false;
};

// All rows of a query, read into memory. Values keep the engine's storage
// class: qint64, double, QString, or a null QVariant.
struct SqlResult {
    std::vector<SqlColumn> columns;
    std::vector<QVariantList> rows;

    bool isEmpty() const { return rows.empty(); }
    int rowCount() const { return int(rows.size()); }
    // Column position by name, case-insensitive; -1 when absent.
    int indexOf(const QString &name) const;
    QVariant value(int row, const QString &column) const;
    bool isNull(int row, const QString &column) const;
    QString text(int row, const QString &column) const;   // "" for null
    qint64 integer(int row, const QString &column) const; // 0 for null/text
    double number(int row, const QString &column) const;  // 0 for null/text
    QDateTime dateTime(int row, const QString &column) const; // invalid for null
};

class SqliteStatement {
public:
    // Prepares `sql` on `db`. On failure ok() is false and error() tells why;
    // every later call is then a harmless no-op returning false/empty.
    SqliteStatement(SqliteDb &db, const QString &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    QString sql() const { return m_sql; }

    // Binding, 1-based. A null QString binds as text "" (not NULL); use
    // bindNull for NULL. QDateTime binds as DateTimeText, an invalid one
    // as NULL. QVariant follows its type (bool → 0/1).
    SqliteStatement &bind(int index, const QString &value);
    SqliteStatement &bind(int index, const char *value) { return bind(index, QString::fromUtf8(value)); }
    SqliteStatement &bind(int index, qint64 value);
    SqliteStatement &bind(int index, int value) { return bind(index, qint64(value)); }
    SqliteStatement &bind(int index, bool value) { return bind(index, qint64(value ? 1 : 0)); }
    SqliteStatement &bind(int index, double value);
    SqliteStatement &bind(int index, const QDateTime &value);
    SqliteStatement &bind(int index, const QVariant &value);
    SqliteStatement &bindNull(int index);
    // Binds every value of the list to ?1, ?2, ...
    SqliteStatement &bindAll(const QVariantList &values);
    template <typename... T>
    SqliteStatement &bindValues(const T &...values)
    {
        int i = 0;
        (bind(++i, values), ...);
        return *this;
    }

    // Steps once: true when a row is available; false at the end or on an
    // error (then ok() turns false and error() holds the engine message).
    bool next();
    // Runs a statement that returns no rows (or ignores them) to the end.
    bool run();
    // Makes the statement runnable again; bindings are kept.
    void reset();

    int columnCount() const;
    QString columnName(int col) const;
    int columnIndex(const QString &name) const; // case-insensitive, -1 when absent
    bool isNull(int col) const;
    QString text(int col) const;
    qint64 int64(int col) const;
    int integer(int col) const { return int(int64(col)); }
    double real(int col) const;
    QDateTime dateTime(int col) const; // ParseDateTimeText; invalid on null
    QVariant value(int col) const;
    // By column name (case-insensitive); a missing column reads as null.
    QString text(const QString &name) const { return text(columnIndex(name)); }
    qint64 int64(const QString &name) const { return int64(columnIndex(name)); }
    int integer(const QString &name) const { return int(int64(columnIndex(name))); }
    double real(const QString &name) const { return real(columnIndex(name)); }
    QDateTime dateTime(const QString &name) const { return dateTime(columnIndex(name)); }
    bool isNull(const QString &name) const { return isNull(columnIndex(name)); }

    // Reads all remaining rows. Returns false on an engine error.
    bool readAll(SqlResult *result);

private:
    void fail(const QString &message);
    bool checkBind(int rc);

    SqliteDb &m_db;
    sqlite3_stmt *m_stmt = nullptr;
    QString m_sql;
    QString m_error;
    bool m_ok = false;
    bool m_injected = false;
};

class SqliteDb {
public:
    SqliteDb() = default;
    ~SqliteDb();
    SqliteDb(const SqliteDb &) = delete;
    SqliteDb &operator=(const SqliteDb &) = delete;

    // Opens (creating when missing, unless mustExist) the file as schema
    // "main". Sets a busy time-out so that a reader in another process
    // (a backup, a test) delays a write instead of failing it.
    bool open(const QString &path, QString *error, bool mustExist = false);
    // Opens an existing file for reading only (a backup, an old database
    // being imported): nothing of it is changed, not even a journal.
    bool openReadOnly(const QString &path, QString *error);
    // Attaches another file under `schema` (creating it when missing).
    bool attach(const QString &path, const QString &schema, QString *error);
    bool detach(const QString &schema);
    void close();
    bool isOpen() const { return m_db != nullptr; }
    sqlite3 *handle() const { return m_db; }
    QString path() const { return m_path; }

    // Runs one or more statements without parameters (fixed texts only:
    // schema, pragmas, transaction control). False on any error.
    bool exec(const QString &sql, QString *error = nullptr);
    // Prepares, binds `params` to ?1.., runs to the end.
    bool execute(const QString &sql, const QVariantList &params = {}, QString *error = nullptr);
    // Prepares, binds, reads all rows.
    bool select(const QString &sql, const QVariantList &params, SqlResult *result, QString *error = nullptr);

    QString lastError() const;
    // The last failure was another connection holding the file longer than
    // the busy time-out: the file is in use, not damaged.
    bool lastErrorIsBusy() const;
    qint64 lastInsertId() const;
    int changes() const;
    bool inTransaction() const;  // false in autocommit mode

    // Fault injection for tests: the next `times` statements whose text
    // contains `fragment` (case-insensitive) fail with the error
    // "injected fault" instead of running. Covers SqliteStatement, exec
    // and execute.
    void injectFault(const QString &fragment, int times = 1);
    void clearFaults();
    int pendingFaults() const { return int(m_faults.size()); }
    // Used by the statement: true (and consumes one) when `sql` must fail.
    bool takeFault(const QString &sql);

    int nextSavepointId() { return ++m_savepointCounter; }

    // Prepared statements are kept and reused by their text: preparing a
    // "select *" of a wide table costs more than running it. A statement
    // is handed out to one user at a time and comes back reset, with its
    // bindings cleared. Statements left in the cache hold no locks.
    sqlite3_stmt *takeStatement(const QString &sql, QString *error);
    void returnStatement(const QString &sql, sqlite3_stmt *stmt);
    int cachedStatementCount() const { return int(m_cache.size()); }
    static constexpr int kStatementCacheSize = 96;

    // --- Outcome of the open transaction ---
    // Each DbTransaction (and a commit group's transaction) is one level.
    // whenDecided() runs `decided` once the innermost open level is decided
    // for good: with false when it, or any level around it, rolls back; with
    // true when the outermost level commits. False (and nothing registered)
    // when no level is open: a transaction begun by hand cannot be followed.
    bool whenDecided(std::function<void(bool committed)> decided);
    bool hasTransactionLevel() const { return !m_levels.empty(); }
    int transactionDepth() const { return int(m_levels.size()); }
    // Like whenDecided, for the outermost open level: true only when the
    // whole transaction commits.
    bool whenOutermostDecided(std::function<void(bool committed)> decided);
    // Used by the transaction guards: a level begins, or ends with its result.
    void beginLevel() { m_levels.emplace_back(); }
    void endLevel(bool committed);

    // --- Commit groups (see CommitGroup) ---
    // While a group keeps its transaction open, every statement that may
    // write, every exec() and every new DbTransaction outside the group's
    // own writes first has the group commit: nothing else is carried by the
    // group's commit or lost with it. Reads run inside the open transaction
    // and see the group's writes.
    void setOpenGroup(std::function<void()> commitNow) { m_openGroup = std::move(commitNow); }
    void clearOpenGroup() { m_openGroup = nullptr; }
    bool hasOpenGroup() const { return bool(m_openGroup); }
    void settleOpenGroup();
    // Marks the group's own writes while they run.
    class GroupWrites {
    public:
        explicit GroupWrites(SqliteDb &db) : m_db(db), m_was(db.m_groupWriting) { db.m_groupWriting = true; }
        ~GroupWrites() { m_db.m_groupWriting = m_was; }
        GroupWrites(const GroupWrites &) = delete;
        GroupWrites &operator=(const GroupWrites &) = delete;

    private:
        SqliteDb &m_db;
        bool m_was;
    };

private:
    bool openWith(const QString &path, int flags, QString *error);

    struct CachedStatement {
        sqlite3_stmt *stmt = nullptr;
        quint64 lastUse = 0;
    };
    void clearStatementCache();

    sqlite3 *m_db = nullptr;
    // Per open level, what waits for its outcome.
    std::vector<std::vector<std::function<void(bool)>>> m_levels;
    std::function<void()> m_openGroup;
    bool m_groupWriting = false;
    QHash<QString, CachedStatement> m_cache;
    quint64 m_useCounter = 0;
    QString m_path;
    std::vector<QString> m_faults;
    int m_savepointCounter = 0;
};

// Groups statements on one connection into one atomic unit. The outermost
// guard runs BEGIN (deferred) / COMMIT, so that a transaction writing only
// one attached file commits without the engine's super-journal; a guard created while a transaction
// is already open becomes a savepoint, so operations that group their own
// statements can be called inside a caller's larger transaction.
// Destroying a guard that was not committed rolls it back.
class DbTransaction {
public:
    explicit DbTransaction(SqliteDb &db);
    ~DbTransaction();
    DbTransaction(const DbTransaction &) = delete;
    DbTransaction &operator=(const DbTransaction &) = delete;

    bool ok() const { return m_active; }  // the transaction began
    // Commits; on failure rolls back and returns false.
    bool commit();
    void rollback();
    QString error() const { return m_error; }

private:
    SqliteDb &m_db;
    QString m_savepoint;  // empty for the outermost guard
    bool m_active = false;
    QString m_error;
};
