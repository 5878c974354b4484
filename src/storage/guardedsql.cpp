#include "storage/guardedsql.h"

#include "storage/cardroute.h"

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
    // Where the tables the statement works on live.
    bool cardTables = false;   // "main": the card database
    bool otherTables = false;  // the main database, or the statement's own temporary tables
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
        if (db && !std::strcmp(db, "main"))
            auth.cardTables = true;
        else if (db)
            auth.otherTables = true;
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

// Prepares exactly one statement under the authorizer: nullptr with
// *error when it is refused or not valid.
sqlite3_stmt *prepareGuarded(sqlite3 *h, const QString &sql, Authorization &auth, QString *error)
{
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt *st = nullptr;
    const char *tail = nullptr;
    sqlite3_set_authorizer(h, authorize, &auth);
    const int rc = sqlite3_prepare_v2(h, utf8.constData(), int(utf8.size()), &st, &tail);
    sqlite3_set_authorizer(h, nullptr, nullptr);
    if (rc != SQLITE_OK || !st) {
        *error = rc != SQLITE_OK ? QString::fromUtf8(sqlite3_errmsg(h)) : QStringLiteral("empty statement");
        sqlite3_finalize(st);
        return nullptr;
    }
    for (const char *p = tail; p && *p; ++p)
        if (*p != ';' && !std::isspace(static_cast<unsigned char>(*p))) {
            sqlite3_finalize(st);
            *error = QStringLiteral("one statement at a time");
            return nullptr;
        }
    return st;
}

std::vector<SqlColumn> columnsOf(sqlite3_stmt *st)
{
    std::vector<SqlColumn> columns;
    const int n = sqlite3_column_count(st);
    for (int c = 0; c < n; ++c) {
        const char *decl = sqlite3_column_decltype(st, c);
        columns.push_back({QString::fromUtf8(sqlite3_column_name(st, c)), decl ? QString::fromUtf8(decl) : QString(), false});
    }
    return columns;
}

// Runs a statement prepared inside `tx` (and finalizes it), then commits.
bool runHere(SqliteDb &db, DbTransaction &tx, sqlite3_stmt *st, SqlResult *result, QString *error)
{
    SqlResult rs;
    rs.columns = columnsOf(st);
    const int columns = int(rs.columns.size());
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(valueOf(st, c));
        rs.rows.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) {
        *error = QString::fromUtf8(sqlite3_errmsg(db.handle()));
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

// The result of the server with the names and declared types the local
// statement gives its columns: by position when both have as many, else
// by name (the server folds unquoted names to lower case).
void adoptLocalColumns(SqlResult &rs, const std::vector<SqlColumn> &local)
{
    for (size_t c = 0; c < rs.columns.size(); ++c) {
        if (rs.columns.size() == local.size()) {
            rs.columns[c] = local[c];
            continue;
        }
        for (const SqlColumn &l : local)
            if (l.name.compare(rs.columns[c].name, Qt::CaseInsensitive) == 0) {
                rs.columns[c] = l;
                break;
            }
    }
}

} // namespace

QString GuardedMixedDatabasesText()
{
    return QStringLiteral("会员卡和操作员在数据服务器上，不能和本机的表用在同一条语句里！");
}

bool GuardedTextReadsTheSameOnTheServer(const QString &sql)
{
    // A backslash escapes in some of the server's strings, whatever its settings.
    if (sql.contains(QLatin1Char('\\')))
        return false;
    QChar quote;  // inside '..' or "..": what ends it
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql[i];
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();  // a doubled quote reopens at the next character
            continue;
        }
        const QChar next = i + 1 < sql.size() ? sql[i + 1] : QChar();
        if (c == QLatin1Char('$') || (c == QLatin1Char('/') && next == QLatin1Char('*'))
            || (c == QLatin1Char('-') && next == QLatin1Char('-')))
            return false;
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            // A quote with a prefix (E'..', U&"..", B'..') reads differently.
            if (i > 0 && (sql[i - 1].isLetterOrNumber() || sql[i - 1] == QLatin1Char('&') || sql[i - 1] == QLatin1Char('_')))
                return false;
            quote = c;
        }
    }
    return quote.isNull();
}

QString GuardedServerTextRefusal()
{
    return QStringLiteral("发往数据服务器的语句不能有注释、$、\\ 或带前缀的字符串！");
}

bool RunGuardedStatement(SqliteDb &db, CardRoute &cards, const QString &sql, SqlResult *result, QString *error,
                         const GuardedTableCheck &allow, bool *refused)
{
    if (refused)
        *refused = false;
    sqlite3 *h = db.handle();
    if (!h) {
        *error = QStringLiteral("database not open");
        return false;
    }
    // Prepared inside the transaction, so that nothing can change the
    // schema (and have the statement prepared again, unchecked) before it runs.
    DbTransaction tx(db);
    if (!tx.ok()) {
        *error = tx.error();
        return false;
    }
    Authorization auth;
    auth.allow = &allow;
    sqlite3_stmt *st = prepareGuarded(h, sql, auth, error);
    if (refused)
        *refused = auth.refused;
    if (!st)
        return false;
    if (!cards.isRemote() || !auth.cardTables)
        return runHere(db, tx, st, result, error);
    const std::vector<SqlColumn> local = columnsOf(st);
    sqlite3_finalize(st);
    tx.rollback();  // nothing ran here
    if (auth.otherTables) {
        *error = GuardedMixedDatabasesText();
        if (refused)
            *refused = true;
        return false;
    }
    if (!GuardedTextReadsTheSameOnTheServer(sql)) {
        *error = GuardedServerTextRefusal();
        if (refused)
            *refused = true;
        return false;
    }
    SqlResult rs;
    if (!cards.runOutsideStatement(sql, &rs)) {
        *error = cards.lastError();
        return false;
    }
    adoptLocalColumns(rs, local);
    if (result)
        *result = std::move(rs);
    return true;
}
