#include "storage/guardedsql.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>

namespace {

bool allowedSchema(const char *db)
{
    // Unnamed: an expression or a column of a view; "main" is the card
    // database, "fdn" the main database, "temp" the statement's own work.
    return !db || !std::strcmp(db, "main") || !std::strcmp(db, "fdn") || !std::strcmp(db, "temp");
}

struct Authorization {
    const GuardedTableCheck *allow = nullptr;
    bool refused = false;
};

// Asks the caller's check about a table (and column) the statement touches.
int askCaller(Authorization &auth, int action, const char *table, const char *column)
{
    if (!auth.allow || !*auth.allow)
        return SQLITE_OK;
    const GuardedAccess access = action == SQLITE_READ     ? GuardedAccess::Read
                                 : action == SQLITE_INSERT ? GuardedAccess::Insert
                                 : action == SQLITE_UPDATE ? GuardedAccess::Update
                                                           : GuardedAccess::Delete;
    if ((*auth.allow)(access, QString::fromUtf8(table ? table : ""), QString::fromUtf8(column ? column : "")))
        return SQLITE_OK;
    auth.refused = true;
    return SQLITE_DENY;
}

int authorize(void *user, int action, const char *a, const char *b, const char *db, const char *)
{
    Authorization &auth = *static_cast<Authorization *>(user);
    switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
        return SQLITE_OK;
    case SQLITE_READ:
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        if (a && !sqlite3_strnicmp(a, "sqlite_", 7) && action != SQLITE_READ)
            return SQLITE_DENY;
        if (!allowedSchema(db))
            return SQLITE_DENY;
        return askCaller(auth, action, a, action == SQLITE_READ || action == SQLITE_UPDATE ? b : nullptr);
    case SQLITE_FUNCTION:
        // b: the function's name.
        return b && !sqlite3_stricmp(b, "load_extension") ? SQLITE_DENY : SQLITE_OK;
    default:
        // ATTACH, DETACH, PRAGMA, TRANSACTION, SAVEPOINT, every CREATE,
        // DROP and ALTER, ANALYZE, REINDEX, virtual tables.
        return SQLITE_DENY;
    }
}

QVariant valueOf(sqlite3_stmt *st, int col)
{
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return qint64(sqlite3_column_int64(st, col));
    case SQLITE_FLOAT: return sqlite3_column_double(st, col);
    case SQLITE_NULL: return QVariant();
    default: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, col));
        return QString::fromUtf8(text, sqlite3_column_bytes(st, col));
    }
    }
}

} // namespace

bool RunGuardedStatement(SqliteDb &db, const QString &sql, SqlResult *result, QString *error,
                         const GuardedTableCheck &allow, bool *refused)
{
    if (refused)
        *refused = false;
    sqlite3 *h = db.handle();
    if (!h) {
        *error = QStringLiteral("database not open");
        return false;
    }
    DbTransaction tx(db);
    if (!tx.ok()) {
        *error = tx.error();
        return false;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    Authorization auth;
    auth.allow = &allow;
    sqlite3_set_authorizer(h, authorize, &auth);
    const int rc = sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &st, &tail);
    sqlite3_set_authorizer(h, nullptr, nullptr);
    if (refused)
        *refused = auth.refused;
    if (rc != SQLITE_OK || !st) {
        *error = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("empty statement");
        sqlite3_finalize(st);
        return false;
    }
    for (const char *p = tail; p && *p; ++p)
        if (*p != ';' && !std::isspace(static_cast<unsigned char>(*p))) {
            sqlite3_finalize(st);
            *error = QStringLiteral("one statement at a time");
            return false;
        }
    SqlResult rs;
    const int columns = sqlite3_column_count(st);
    for (int c = 0; c < columns; ++c) {
        const char *decl = sqlite3_column_decltype(st, c);
        rs.columns.push_back({QString::fromUtf8(sqlite3_column_name(st, c)), decl ? QString::fromUtf8(decl) : QString(), false});
    }
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(valueOf(st, c));
        rs.rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        *error = QString::fromUtf8(sqlite3_errmsg(h));
        sqlite3_finalize(st);
        tx.rollback();
        return false;
    }
    sqlite3_finalize(st);
    if (!tx.commit()) {
        *error = tx.error();
        return false;
    }
    if (result)
        *result = std::move(rs);
    return true;
}
