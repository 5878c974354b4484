/*
 * Wraps one SQLite connection, its prepared statements and its transactions. A SqliteStatement
 * borrows a compiled statement from the connection's cache and gives it back on destruction, so it
 * must not outlive its SqliteDb. The first failure sticks in the statement and turns later binds
 * and steps into no-ops, which lets callers chain binds and check once at the end. DbTransaction
 * guards nest as savepoints and report their outcome to a stack of levels in SqliteDb, which tells
 * waiting callbacks once the result is final. An open commit group is committed before outside
 * writes, exec() calls or new transactions go ahead.
 */
#include "storage/sqlitedb.h"

#include "common/helpers.h"

#include <QFileInfo>
#include <sqlite3.h>

namespace {

constexpr int kBusyTimeoutMs = 2000;
const char *const kInjectedFault = "injected fault";

// Reads the connection's most recent error, so it has to be called before another engine call on
// the same handle replaces the message.
QString engineMessage(sqlite3 *db)
{
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("database not open");
}

} // namespace

// ---------------------------------------------------------------- SqlResult

int SqlResult::indexOf(const QString &name) const
{
    // The first match wins: when a join returns two columns called "id", only the left one can be
    // reached by name.
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

QVariant SqlResult::value(int row, const QString &column) const
{
    const int c = indexOf(column);
    // A row out of range and an unknown column both give a null QVariant, so the typed getters
    // below cannot tell them from a stored NULL.
    if (row < 0 || row >= rowCount() || c < 0 || c >= rows[size_t(row)].size())
        return {};
    return rows[size_t(row)].at(c);
}

bool SqlResult::isNull(int row, const QString &column) const
{
    return value(row, column).isNull();
}

QString SqlResult::text(int row, const QString &column) const
{
    const QVariant v = value(row, column);
    return v.isNull() ? QString() : v.toString();
}

qint64 SqlResult::integer(int row, const QString &column) const
{
    const QVariant v = value(row, column);
    // Cuts doubles toward zero, as SqliteStatement::int64 does: 2.7 gives 2. QVariant's own
    // toLongLong would round it to 3.
    if (v.typeId() == QMetaType::Double)
        return qint64(v.toDouble());
    return v.toLongLong();
}

double SqlResult::number(int row, const QString &column) const
{
    return value(row, column).toDouble();
}

QDateTime SqlResult::dateTime(int row, const QString &column) const
{
    const QVariant v = value(row, column);
    return v.isNull() ? QDateTime() : ParseDateTimeText(v.toString());
}

// ---------------------------------------------------------- SqliteStatement

SqliteStatement::SqliteStatement(SqliteDb &db, const QString &sql) : m_db(db), m_sql(sql)
{
    if (!db.isOpen()) {
        m_error = QStringLiteral("database not open");
        return;
    }
    // Checked before preparing, so a faulted statement has no engine statement behind it and does
    // not make an open group commit.
    if (db.takeFault(sql)) {
        m_injected = true;
        m_error = QString::fromLatin1(kInjectedFault);
        return;
    }
    m_stmt = db.takeStatement(sql, &m_error);
    m_ok = m_stmt != nullptr;
    // Whether the text may write is known only once it is compiled, so the group is settled after
    // the prepare but before the first step. Reads skip this and stay inside the group's
    // transaction.
    if (m_ok && db.hasOpenGroup() && !sqlite3_stmt_readonly(m_stmt))
        db.settleOpenGroup();
}

SqliteStatement::~SqliteStatement()
{
    if (m_stmt)
        m_db.returnStatement(m_sql, m_stmt);
}

void SqliteStatement::fail(const QString &message)
{
    // Keeps the first error. A bind to ?3 in a statement with two parameters stores the range
    // error; the binds after it are skipped and next() returns false with that message intact.
    if (m_ok) {
        m_ok = false;
        m_error = message;
    }
}

bool SqliteStatement::checkBind(int rc)
{
    if (rc != SQLITE_OK)
        fail(engineMessage(m_db.handle()));
    return m_ok;
}

SqliteStatement &SqliteStatement::bind(int index, const QString &value)
{
    if (m_ok) {
        const QByteArray utf8 = value.toUtf8();
        // SQLITE_TRANSIENT makes the engine take its own copy, which is needed because utf8 is
        // destroyed at the end of this block, before the statement is stepped.
        checkBind(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    }
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, qint64 value)
{
    if (m_ok)
        checkBind(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, double value)
{
    if (m_ok)
        checkBind(sqlite3_bind_double(m_stmt, index, value));
    return *this;
}

SqliteStatement &SqliteStatement::bind(int index, const QDateTime &value)
{
    if (!value.isValid())
        return bindNull(index);
    return bind(index, DateTimeText(value));
}

SqliteStatement &SqliteStatement::bind(int index, const QVariant &value)
{
    // A null variant of type QString is let through to the default case and becomes empty text,
    // matching the QString overload. Other null variants become NULL.
    if (value.isNull() && value.typeId() != QMetaType::QString)
        return bindNull(index);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return bind(index, qint64(value.toBool() ? 1 : 0));
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
        return bind(index, value.toLongLong());
    case QMetaType::ULongLong:
        return bind(index, qint64(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return bind(index, value.toDouble());
    case QMetaType::QDateTime:
        return bind(index, value.toDateTime());
    case QMetaType::QDate:
        return bind(index, DateText(value.toDate()));
    case QMetaType::QByteArray: {
        if (m_ok) {
            const QByteArray b = value.toByteArray();
            checkBind(sqlite3_bind_blob(m_stmt, index, b.constData(), int(b.size()), SQLITE_TRANSIENT));
        }
        return *this;
    }
    default:
        return bind(index, value.toString());
    }
}

SqliteStatement &SqliteStatement::bindNull(int index)
{
    if (m_ok)
        checkBind(sqlite3_bind_null(m_stmt, index));
    return *this;
}

SqliteStatement &SqliteStatement::bindAll(const QVariantList &values)
{
    // Parameters count from 1 and the list from 0, so values.at(0) goes to ?1.
    for (int i = 0; i < values.size(); ++i)
        bind(i + 1, values.at(i));
    return *this;
}

bool SqliteStatement::next()
{
    if (!m_ok)
        return false;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    // False stands for both the end of the rows and an error; ok() tells them apart. Callers
    // should stop at the first false, because stepping a finished statement again makes the engine
    // start it over.
    if (rc != SQLITE_DONE)
        fail(engineMessage(m_db.handle()));
    return false;
}

bool SqliteStatement::run()
{
    while (next()) {
    }
    return m_ok;
}

void SqliteStatement::reset()
{
    // Also clears an error from a bind or step, so the statement can be retried. The engine
    // refuses binds once a statement has been stepped, so call this before binding new values. A
    // statement that failed to prepare stays failed.
    if (m_stmt && !m_injected) {
        sqlite3_reset(m_stmt);
        if (!m_ok) {
            m_ok = true;
            m_error.clear();
        }
    }
}

int SqliteStatement::columnCount() const
{
    return m_stmt ? sqlite3_column_count(m_stmt) : 0;
}

QString SqliteStatement::columnName(int col) const
{
    if (!m_stmt || col < 0 || col >= columnCount())
        return {};
    return QString::fromUtf8(sqlite3_column_name(m_stmt, col));
}

int SqliteStatement::columnIndex(const QString &name) const
{
    // Column names are ASCII identifiers: compared in the engine's own
    // encoding, without building a string per column.
    const int n = columnCount();
    const QByteArray wanted = name.toUtf8();
    for (int i = 0; i < n; ++i) {
        const char *column = sqlite3_column_name(m_stmt, i);
        if (column && sqlite3_stricmp(column, wanted.constData()) == 0)
            return i;
    }
    return -1;
}

bool SqliteStatement::isNull(int col) const
{
    // An index of -1 counts as null. The by-name getters rely on this: columnIndex() returns -1
    // for a missing column, and the reader then yields its empty value.
    if (!m_stmt || col < 0 || col >= columnCount())
        return true;
    return sqlite3_column_type(m_stmt, col) == SQLITE_NULL;
}

QString SqliteStatement::text(int col) const
{
    if (isNull(col))
        return {};
    // The text call comes first because it may convert the value, and the byte count must describe
    // the converted form: an integer 42 becomes "42" with length 2. Passing the length also keeps
    // text that contains a zero byte whole.
    const auto *p = reinterpret_cast<const char *>(sqlite3_column_text(m_stmt, col));
    const int n = sqlite3_column_bytes(m_stmt, col);
    return QString::fromUtf8(p, n);
}

qint64 SqliteStatement::int64(int col) const
{
    if (isNull(col))
        return 0;
    if (sqlite3_column_type(m_stmt, col) == SQLITE_FLOAT)
        return qint64(sqlite3_column_double(m_stmt, col));
    return sqlite3_column_int64(m_stmt, col);
}

double SqliteStatement::real(int col) const
{
    return isNull(col) ? 0.0 : sqlite3_column_double(m_stmt, col);
}

QDateTime SqliteStatement::dateTime(int col) const
{
    return isNull(col) ? QDateTime() : ParseDateTimeText(text(col));
}

QVariant SqliteStatement::value(int col) const
{
    if (isNull(col))
        return {};
    // Chosen by the storage class of the value in this row, not by the declared column type, so
    // one column can give a qint64 in one row and a double in the next.
    switch (sqlite3_column_type(m_stmt, col)) {
    case SQLITE_INTEGER:
        return QVariant(qint64(sqlite3_column_int64(m_stmt, col)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(m_stmt, col));
    case SQLITE_BLOB: {
        const auto *p = static_cast<const char *>(sqlite3_column_blob(m_stmt, col));
        return QVariant(QByteArray(p, sqlite3_column_bytes(m_stmt, col)));
    }
    default:
        return QVariant(text(col));
    }
}

bool SqliteStatement::readAll(SqlResult *result)
{
    if (!result)
        return false;
    *result = SqlResult();
    if (!m_ok)
        return false;
    // Columns are described before any row is read, so a query without rows still returns its
    // column list.
    const int n = columnCount();
    for (int i = 0; i < n; ++i) {
        SqlColumn c;
        c.name = columnName(i);
        if (const char *decl = sqlite3_column_decltype(m_stmt, i))
            c.declType = QString::fromUtf8(decl);
        const char *db = sqlite3_column_database_name(m_stmt, i);
        const char *table = sqlite3_column_table_name(m_stmt, i);
        const char *origin = sqlite3_column_origin_name(m_stmt, i);
        // Expressions such as count(*) have no origin column, so these names are null and required
        // stays false.
        if (db && table && origin) {
            int notNull = 0;
            if (sqlite3_table_column_metadata(m_db.handle(), db, table, origin, nullptr, nullptr, &notNull,
                                              nullptr, nullptr) == SQLITE_OK)
                c.required = notNull != 0;
        }
        result->columns.push_back(c);
    }
    // Takes only the rows not yet consumed by next(). If a step fails midway, the rows read so far
    // stay in the result and the return value is false.
    while (next()) {
        QVariantList row;
        row.reserve(n);
        for (int i = 0; i < n; ++i)
            row << value(i);
        result->rows.push_back(std::move(row));
    }
    return m_ok;
}

// ----------------------------------------------------------------- SqliteDb

SqliteDb::~SqliteDb()
{
    close();
}

bool SqliteDb::open(const QString &path, QString *error, bool mustExist)
{
    int flags = SQLITE_OPEN_READWRITE;
    if (!mustExist)
        flags |= SQLITE_OPEN_CREATE;
    return openWith(path, flags, error);
}

bool SqliteDb::openReadOnly(const QString &path, QString *error)
{
    return openWith(path, SQLITE_OPEN_READONLY, error);
}

bool SqliteDb::openWith(const QString &path, int flags, QString *error)
{
    // The old connection goes first, so a failed open leaves this object closed rather than on its
    // previous file.
    close();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(QFileInfo(path).absoluteFilePath().toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // The engine usually hands out a handle even when opening fails. The message is read from
        // it before it is closed; closing a null handle does nothing.
        if (error)
            *error = engineMessage(db);
        sqlite3_close(db);
        return false;
    }
    m_db = db;
    m_path = path;
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
    return true;
}

bool SqliteDb::attach(const QString &path, const QString &schema, QString *error)
{
    clearStatementCache();
    SqliteStatement st(*this, QStringLiteral("ATTACH DATABASE ?1 AS ") + schema);
    // The path is bound, so quotes in it need no escaping. The schema name is pasted into the text
    // and must be a valid identifier.
    st.bind(1, QFileInfo(path).absoluteFilePath());
    if (!st.run()) {
        if (error)
            *error = st.error();
        return false;
    }
    return true;
}

bool SqliteDb::detach(const QString &schema)
{
    clearStatementCache();  // a kept statement may read the file being detached
    return exec(QStringLiteral("DETACH DATABASE ") + schema);
}

void SqliteDb::close()
{
    // The group's commit still needs the connection, so it runs first. Cached statements are
    // finalized next. With sqlite3_close_v2 a statement still in use keeps the engine's handle
    // alive until returnStatement() finalizes it.
    settleOpenGroup();
    clearStatementCache();
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
    m_path.clear();
}

sqlite3_stmt *SqliteDb::takeStatement(const QString &sql, QString *error)
{
    const auto it = m_cache.find(sql);
    if (it != m_cache.end()) {
        sqlite3_stmt *stmt = it->stmt;
        // Taken out of the cache while in use. A second request for the same text meanwhile
        // compiles a twin, and whichever comes back second is finalized.
        m_cache.erase(it);
        return stmt;
    }
    sqlite3_stmt *stmt = nullptr;
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v3(m_db, utf8.constData(), int(utf8.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                      nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = engineMessage(m_db);
        sqlite3_finalize(stmt);
        return nullptr;
    }
    return stmt;
}

void SqliteDb::returnStatement(const QString &sql, sqlite3_stmt *stmt)
{
    // Reset first: a statement stopped before its end would otherwise keep
    // its read transaction open.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!m_db || sqlite3_db_handle(stmt) != m_db || m_cache.contains(sql)) {
        sqlite3_finalize(stmt);  // a twin in use at the same time, or a closed connection
        return;
    }
    if (m_cache.size() >= kStatementCacheSize) {
        // Evicts the entry with the smallest lastUse, the one returned longest ago. Statements in
        // use are not in the cache, so eviction cannot hit them.
        auto oldest = m_cache.begin();
        for (auto i = m_cache.begin(); i != m_cache.end(); ++i)
            if (i->lastUse < oldest->lastUse)
                oldest = i;
        sqlite3_finalize(oldest->stmt);
        m_cache.erase(oldest);
    }
    m_cache.insert(sql, CachedStatement{stmt, ++m_useCounter});
}

void SqliteDb::clearStatementCache()
{
    for (const CachedStatement &c : std::as_const(m_cache))
        sqlite3_finalize(c.stmt);
    m_cache.clear();
}

bool SqliteDb::whenDecided(std::function<void(bool committed)> decided)
{
    if (m_levels.empty())
        return false;
    m_levels.back().push_back(std::move(decided));
    return true;
}

bool SqliteDb::whenOutermostDecided(std::function<void(bool committed)> decided)
{
    if (m_levels.empty())
        return false;
    m_levels.front().push_back(std::move(decided));
    return true;
}

void SqliteDb::endLevel(bool committed)
{
    if (m_levels.empty())
        return;
    // The callbacks are moved out and the level is popped before any of them runs, so a
    // transaction started by a callback gets a level of its own.
    std::vector<std::function<void(bool)>> waiting = std::move(m_levels.back());
    m_levels.pop_back();
    // With levels A and B open, committing B moves its callbacks to A. If A then rolls back, they
    // get false, although B itself succeeded. A rollback of B is final and reports false at once,
    // while A is still open.
    if (committed && !m_levels.empty()) {
        // A savepoint released: the level around it still decides.
        auto &outer = m_levels.back();
        for (auto &w : waiting)
            outer.push_back(std::move(w));
        return;
    }
    // What waits may begin new work on this connection.
    for (auto &w : waiting)
        w(committed);
}

void SqliteDb::settleOpenGroup()
{
    if (!m_openGroup || m_groupWriting)
        return;
    // The member is emptied before the call, so an exec() made by the callback finds no open group
    // and does not recurse back here.
    const std::function<void()> commitNow = std::move(m_openGroup);
    m_openGroup = nullptr;
    commitNow();
}

bool SqliteDb::exec(const QString &sql, QString *error)
{
    settleOpenGroup();
    if (!m_db) {
        if (error)
            *error = QStringLiteral("database not open");
        return false;
    }
    // A match anywhere in the text fails the whole call, so with several statements none of them
    // runs.
    if (takeFault(sql)) {
        if (error)
            *error = QString::fromLatin1(kInjectedFault);
        return false;
    }
    char *msg = nullptr;
    // The engine stops at the first failing statement. Those before it keep their effect unless a
    // surrounding transaction is rolled back.
    const int rc = sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &msg);
    if (rc != SQLITE_OK) {
        if (error)
            *error = msg ? QString::fromUtf8(msg) : engineMessage(m_db);
        sqlite3_free(msg);
        return false;
    }
    return true;
}

bool SqliteDb::execute(const QString &sql, const QVariantList &params, QString *error)
{
    SqliteStatement st(*this, sql);
    st.bindAll(params);
    if (st.run())
        return true;
    if (error)
        *error = st.error();
    return false;
}

bool SqliteDb::select(const QString &sql, const QVariantList &params, SqlResult *result, QString *error)
{
    SqliteStatement st(*this, sql);
    st.bindAll(params);
    // readAll() rejects a null target, so a caller interested only in success gets a throwaway
    // result.
    SqlResult local;
    const bool ok = st.readAll(result ? result : &local);
    if (!ok && error)
        *error = st.error();
    return ok;
}

QString SqliteDb::lastError() const
{
    return engineMessage(m_db);
}

bool SqliteDb::lastErrorIsBusy() const
{
    if (!m_db)
        return false;
    // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff gives 5, SQLITE_BUSY.
    const int code = sqlite3_extended_errcode(m_db) & 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

qint64 SqliteDb::lastInsertId() const
{
    return m_db ? sqlite3_last_insert_rowid(m_db) : 0;
}

int SqliteDb::changes() const
{
    return m_db ? sqlite3_changes(m_db) : 0;
}

bool SqliteDb::inTransaction() const
{
    // Asks the engine instead of m_levels, so it also sees a transaction begun through plain
    // exec() and notices one the engine has ended itself.
    return m_db && sqlite3_get_autocommit(m_db) == 0;
}

void SqliteDb::injectFault(const QString &fragment, int times)
{
    for (int i = 0; i < times; ++i)
        m_faults.push_back(fragment);
}

void SqliteDb::clearFaults()
{
    m_faults.clear();
}

bool SqliteDb::takeFault(const QString &sql)
{
    // Consumes one entry, the oldest that matches. With "update" queued twice and "insert" once,
    // an INSERT skips the first two and uses up the third.
    for (auto it = m_faults.begin(); it != m_faults.end(); ++it) {
        if (sql.contains(*it, Qt::CaseInsensitive)) {
            m_faults.erase(it);
            return true;
        }
    }
    return false;
}

// ------------------------------------------------------------ DbTransaction

DbTransaction::DbTransaction(SqliteDb &db) : m_db(db)
{
    // Must come before the inTransaction() test. Otherwise an open group would turn this guard
    // into a savepoint inside the group's transaction, and its commit would not be final.
    db.settleOpenGroup();
    if (db.inTransaction()) {
        m_savepoint = QStringLiteral("lt_sp%1").arg(db.nextSavepointId());
        m_active = db.exec(QStringLiteral("SAVEPOINT ") + m_savepoint, &m_error);
    } else {
        // A deferred BEGIN: each file enters the write transaction at its
        // first write. BEGIN IMMEDIATE would put every attached file into
        // it, and the engine then commits through a super-journal (four
        // more disk syncs, a file created and deleted) even when only one
        // file changed. The first write to a file still waits for the busy
        // time-out like an immediate BEGIN would; only a write after a read
        // of the same file meets another writer's lock without waiting, and
        // this service is the only writer of its files.
        m_active = db.exec(QStringLiteral("BEGIN"), &m_error);
    }
    // A level is pushed only when the transaction began, and the guard calls endLevel() only if it
    // was active, so pushes and pops stay paired.
    if (m_active)
        db.beginLevel();
}

DbTransaction::~DbTransaction()
{
    rollback();
}

bool DbTransaction::commit()
{
    if (!m_active) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("no transaction");
        return false;
    }
    // The engine ends a transaction by itself after some errors (disk
    // full, I/O); a commit then would report success for nothing.
    if (!m_db.inTransaction()) {
        m_active = false;
        m_error = QStringLiteral("the transaction was rolled back by the engine");
        m_db.endLevel(false);
        return false;
    }
    // RELEASE only merges the savepoint into the transaction around it; the changes last only if
    // the outermost COMMIT succeeds.
    const QString sql = m_savepoint.isEmpty() ? QStringLiteral("COMMIT") : QStringLiteral("RELEASE ") + m_savepoint;
    if (!m_db.exec(sql, &m_error)) {
        // A COMMIT refused because the file is busy leaves the transaction open, so it is ended
        // here. m_error keeps the commit's message, since rollback() discards its own errors.
        rollback();
        return false;
    }
    m_active = false;
    m_db.endLevel(true);
    return true;
}

void DbTransaction::rollback()
{
    if (!m_active)
        return;
    // Cleared first, so a repeated call or the destructor does nothing more.
    m_active = false;
    if (m_db.inTransaction()) {
        if (m_savepoint.isEmpty()) {
            m_db.exec(QStringLiteral("ROLLBACK"));
        } else {
            // ROLLBACK TO undoes the changes but leaves the savepoint on the engine's stack; the
            // RELEASE removes it.
            m_db.exec(QStringLiteral("ROLLBACK TO ") + m_savepoint);
            m_db.exec(QStringLiteral("RELEASE ") + m_savepoint);
        }
    }
    m_db.endLevel(false);
}
