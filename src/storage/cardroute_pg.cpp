/*
 * Sends card statements with SQLite-style placeholders to a PostgreSQL server through libpq and
 * turns the text results into SqlResult rows. query() and execute() go through statement(), which
 * connects on demand, prepares a text once per connection and waits in awaitResult() under a time
 * limit; takeResult() then fills the rows or classifies the failure. Transaction commands take the
 * shorter path through run(). m_depth counts nested batches, and m_transactionLost remembers that
 * the connection broke inside one, so that later statements are refused until the caller ends or
 * restarts the batch. told() reports link failures to the m_gone callback.
 */
#include "storage/cardroute_pg.h"

#include "common/helpers.h"
#include "common/settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUuid>
#include <libpq-fe.h>

#ifdef _WIN32
#include <winsock2.h>
#define lt_poll WSAPoll
#else
#include <poll.h>
#define lt_poll poll
#endif

namespace {

const QString kSection = QStringLiteral("SaJicajing");
// The client waits this much longer than the server-side statement limit,
// so that normally the server's own cancel answers first.
constexpr int kClientGraceMs = 1500;

// PostgreSQL type oids of the results we convert to numbers.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kFloat4 = 700, kFloat8 = 701, kNumeric = 1700;

// Gives the text form in which a value travels to the server. With *isNull set the bytes are
// ignored and statement() sends SQL NULL instead.
QByteArray paramText(const QVariant &v, bool *isNull)
{
    *isNull = v.isNull();
    if (*isNull)
        return {};
    switch (v.typeId()) {
    case QMetaType::Bool:
        // PostgreSQL reads 1 and 0 as input for boolean and for integer columns alike, which true
        // and false would not allow.
        return v.toBool() ? QByteArrayLiteral("1") : QByteArrayLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // The shortest text that reads back as the same double, so 0.1 goes out as 0.1 without a
        // tail of rounding digits.
        return QByteArray::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QMetaType::QDateTime: {
        // In Qt 6 isNull() does not look inside the variant, so an invalid date-time gets past the
        // check above and is turned into NULL here.
        const QDateTime dt = v.toDateTime();
        *isNull = !dt.isValid();
        return DateTimeText(dt).toUtf8();
    }
    case QMetaType::QDate:
        return DateText(v.toDate()).toUtf8();
    default:
        return v.toString().toUtf8();
    }
}

QString connectionMessage(pg_conn *conn)
{
    return QString::fromUtf8(PQerrorMessage(conn)).trimmed();
}

// libpq gives no error code for a failed connection, so connect() tells a refused log-in from an
// unreachable server by the message text.
bool isPasswordRefusal(const QString &message)
{
    return message.contains(QLatin1String("password authentication failed"))
        || message.contains(QLatin1String("no password supplied"))
        || message.contains(QLatin1String("authentication failed"))
        || message.contains(QLatin1String("role \"")) /* unknown user */;
}

} // namespace

// ------------------------------------------------------------------ config

DataServerConfig DataServerConfig::fromSettings()
{
    Settings s;
    DataServerConfig c;
    c.host = s.string(kSection, QStringLiteral("netsrIPadd")).trimmed();
    if (c.host.isEmpty())
        c.host = QStringLiteral("192.168.1.23");
    c.user = s.string(kSection, QStringLiteral("netsruse"));
    const QString stored = s.string(kSection, QStringLiteral("netDatapass"));
    c.password = stored.isEmpty() ? QString() : KeyedTextCipher(stored, s.secret("cipherkey"), 1);
    c.port = s.integer(kSection, QStringLiteral("netsrport"));
    c.database = s.string(kSection, QStringLiteral("netsrdb"));
    c.sslmode = s.string(kSection, QStringLiteral("netsrssl"));
    // Zero would mean no limit, both for libpq's connect_timeout and for the server's
    // statement_timeout. The lower bounds here and on the next line keep a wait finite.
    c.connectTimeoutSeconds = qMax(1, s.integer(kSection, QStringLiteral("netsrconnsec")));
    c.statementTimeoutMs = qMax(100, s.integer(kSection, QStringLiteral("netsrstmtms")));
    c.desk = s.string(kSection, QStringLiteral("netsrdesk"));
    if (c.desk.isEmpty()) {
        // Named once, at first use, and kept.
        c.desk = QUuid::createUuid().toString(QUuid::Id128).left(16);
        s.setString(kSection, QStringLiteral("netsrdesk"), c.desk);
    }
    return c;
}

// Writes the connection fields only. The two time-outs and the desk name are left as stored;
// fromSettings() writes the desk name itself when there is none.
void DataServerConfig::save() const
{
    Settings s;
    s.setString(kSection, QStringLiteral("netsrIPadd"), host);
    s.setString(kSection, QStringLiteral("netsruse"), user);
    // The last argument is 0 here and 1 in fromSettings(); the two calls must keep the same key
    // and stay a pair, or the stored password no longer reads back.
    s.setString(kSection, QStringLiteral("netDatapass"), KeyedTextCipher(password, s.secret("cipherkey"), 0));
    s.setInteger(kSection, QStringLiteral("netsrport"), port);
    s.setString(kSection, QStringLiteral("netsrdb"), database);
    s.setString(kSection, QStringLiteral("netsrssl"), sslmode);
}

QString DataServerConfig::describe() const
{
    return QStringLiteral("%1@%2:%3/%4").arg(user, host).arg(port).arg(database);
}

// ------------------------------------------------------------------- route

PgCardRoute::PgCardRoute(DataServerConfig config) : m_config(std::move(config)) {}

PgCardRoute::~PgCardRoute()
{
    disconnect();
}

bool PgCardRoute::isConnected() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

// Can be called with no connection. It leaves m_failure and m_error alone, so callers may set them
// first and still report them afterwards.
void PgCardRoute::disconnect()
{
    // A transaction dies with its connection: until the caller ends it,
    // nothing may run on a new connection as if it were still open.
    if (m_depth > 0)
        m_transactionLost = true;
    if (m_conn)
        PQfinish(m_conn);
    m_conn = nullptr;
    // Prepared statements live in the server session, so the names kept here mean nothing on the
    // next connection.
    m_prepared.clear();
    m_depth = 0;
}

// Reuses a working connection. Otherwise disconnect() runs first, to free a dead handle and to
// mark a batch that was open on it as lost.
bool PgCardRoute::connect()
{
    if (isConnected())
        return true;
    disconnect();
    m_error.clear();
    m_failure = Failure::None;
    static const QRegularExpression safeName(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
    // The name becomes part of the options string, where a space would begin a new argument. A
    // name that does not match is left out and the connection opens without it.
    const QByteArray deskName = safeName.match(m_config.desk).hasMatch() ? m_config.desk.toLatin1() : QByteArray();
    const QByteArray host = m_config.host.toUtf8();
    const QByteArray port = QByteArray::number(m_config.port);
    const QByteArray db = m_config.database.toUtf8();
    const QByteArray user = m_config.user.toUtf8();
    const QByteArray password = m_config.password.toUtf8();
    const QByteArray ssl = m_config.sslmode.toUtf8();
    const QByteArray timeout = QByteArray::number(m_config.connectTimeoutSeconds);
    // The limits derive from one setting: with a statement time-out of 5000 ms the server ends a
    // transaction left idle for 20000 ms, and the TCP user time-out below becomes 6500 ms.
    const QByteArray options = "-c statement_timeout=" + QByteArray::number(m_config.statementTimeoutMs)
        + " -c idle_in_transaction_session_timeout=" + QByteArray::number(m_config.statementTimeoutMs * 4)
        + (deskName.isEmpty() ? QByteArray() : " -c ltservice.desk=" + deskName);
    // Keepalives and a user time-out notice a link that died silently.
    const QByteArray userTimeout = QByteArray::number(m_config.statementTimeoutMs + kClientGraceMs);
    // Keys and values pair up by position and both end with nullptr, so a new key needs its value
    // at the same index. The values are bare pointers into the byte arrays above, which must live
    // until the call returns.
    const char *keys[] = {"host", "port", "dbname", "user", "password", "sslmode", "connect_timeout",
                          "options", "client_encoding", "application_name", "keepalives", "keepalives_idle",
                          "keepalives_interval", "keepalives_count", "tcp_user_timeout", nullptr};
    const char *values[] = {host.constData(), port.constData(), db.constData(), user.constData(),
                            password.constData(), ssl.constData(), timeout.constData(), options.constData(),
                            "UTF8", "ltservice", "1", "5", "2", "3", userTimeout.constData(), nullptr};
    m_conn = PQconnectdbParams(keys, values, 0);
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        // Copied before disconnect(), because PQfinish frees the text along with the connection.
        // libpq returns a null handle only when memory runs out.
        const QString message = m_conn ? connectionMessage(m_conn) : QStringLiteral("out of memory");
        m_failure = isPasswordRefusal(message) ? Failure::PasswordRefused : Failure::Unreachable;
        m_error = message;
        disconnect();
        return false;
    }
    // The server's notices ("already exists, skipping") are not errors;
    // they stay out of standard error.
    PQsetNoticeProcessor(m_conn, [](void *, const char *) {}, nullptr);
    return true;
}

// Returns an empty text when all is well, otherwise a message for the user. It drops the current
// connection to test a fresh log-in, so it must not be called inside a batch: the transaction
// would count as lost and the queries below would be refused.
QString PgCardRoute::testConnection()
{
    disconnect();
    if (!connect()) {
        if (m_failure == Failure::PasswordRefused)
            return QStringLiteral("数据库服务器拒绝了用户名或密码！");
        return QStringLiteral("连接不上数据库服务器 %1：%2").arg(m_config.host, m_error);
    }
    SqlResult rs;
    // to_regclass gives NULL for a missing table instead of an error, so a server without the
    // tables answers false, which takeResult() delivers as 0.
    if (!query(QStringLiteral("select to_regclass('feica') is not null and to_regclass('pass') is not null and "
                              "to_regclass('pricaho') is not null and to_regclass('ltcardops') is not null as ok"),
               {}, &rs))
        return QStringLiteral("连接数据库服务器失败！") + m_error;
    if (rs.isEmpty() || rs.integer(0, QStringLiteral("ok")) == 0) {
        m_failure = Failure::TablesMissing;
        return QStringLiteral("数据库服务器上没有会员卡数据表（先运行 ltservice --init-data-server）！");
    }
    SqlResult grants;
    // Asked only once the tables are known to exist, since has_table_privilege raises an error for
    // an unknown table name.
    if (!query(QStringLiteral("select has_table_privilege('feica','UPDATE') and has_table_privilege('pass','SELECT') "
                              "and has_table_privilege('ltcardops','INSERT') as ok"),
               {}, &grants)
        || grants.isEmpty() || grants.integer(0, QStringLiteral("ok")) == 0) {
        m_failure = Failure::TablesMissing;
        return QStringLiteral("这个用户不能修改数据库服务器上的会员卡数据表！");
    }
    return {};
}

// Needs a connection because the escaping depends on its encoding and settings. The result already
// includes the quotes; a null string means that no connection could be made or the escaping
// failed.
QString PgCardRoute::quoteLiteral(const QString &text)
{
    if (!connect())
        return {};
    const QByteArray utf8 = text.toUtf8();
    char *q = PQescapeLiteral(m_conn, utf8.constData(), size_t(utf8.size()));
    const QString out = q ? QString::fromUtf8(q) : QString();
    PQfreemem(q);
    return out;
}

QString PgCardRoute::quoteIdentifier(const QString &name)
{
    if (!connect())
        return {};
    const QByteArray utf8 = name.toUtf8();
    char *q = PQescapeIdentifier(m_conn, utf8.constData(), size_t(utf8.size()));
    const QString out = q ? QString::fromUtf8(q) : QString();
    PQfreemem(q);
    return out;
}

// The null algorithm makes libpq ask the server for its password_encryption setting. The result is
// the hashed form that CREATE ROLE or ALTER ROLE accepts, so the clear password need not appear in
// the statement.
QString PgCardRoute::storedPasswordForm(const QString &user, const QString &password)
{
    if (!connect())
        return {};
    char *e = PQencryptPasswordConn(m_conn, password.toUtf8().constData(), user.toUtf8().constData(), nullptr);
    const QString out = e ? QString::fromLatin1(e) : QString();
    PQfreemem(e);
    if (out.isEmpty())
        m_error = connectionMessage(m_conn);
    return out;
}

void PgCardRoute::linkFailed(Failure failure, const QString &message)
{
    m_failure = failure;
    m_error = message;
    // A broken or abandoned connection is never reused: the server rolls
    // back whatever it held open.
    disconnect();
}

// Rewrites SQLite placeholders as PostgreSQL ones and leaves quoted text alone. A bare ? takes the
// number after the highest one so far, as in SQLite: a=? and b=?3 and c=? becomes a=$1 and b=$3
// and c=$4.
QString PgCardRoute::translatePlaceholders(const QString &sql)
{
    QString out;
    out.reserve(sql.size() + 8);
    int next = 1;
    QChar quote;
    for (qsizetype i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            out += c;
            if (c == quote)
                quote = QChar();  // a doubled quote reopens at the next character
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            quote = c;
            out += c;
            continue;
        }
        if (c != QLatin1Char('?')) {
            out += c;
            continue;
        }
        qsizetype j = i + 1;
        while (j < sql.size() && sql.at(j).isDigit())
            ++j;
        if (j == i + 1) {
            out += QLatin1Char('$') + QString::number(next++);
        } else {
            const int n = sql.mid(i + 1, j - i - 1).toInt();
            out += QLatin1Char('$') + QString::number(n);
            next = qMax(next, n + 1);
        }
        // j is the first character after the placeholder; the loop's own increment moves on to it.
        i = j - 1;
    }
    return out;
}

// Collects the results of the command just sent until PQgetResult returns null, which libpq
// requires before it accepts another command. On success *out holds one result, which the caller
// must hand to takeResult() to be freed.
bool PgCardRoute::awaitResult(pg_result **out)
{
    *out = nullptr;
    QElapsedTimer timer;
    timer.start();
    // One limit covers the whole wait, not each packet: with 5000 ms it is 6500 ms.
    const qint64 limit = qint64(m_config.statementTimeoutMs) + kClientGraceMs;
    if (PQflush(m_conn) < 0) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return false;
    }
    while (true) {
        while (PQisBusy(m_conn)) {
            // Worked out again on every pass, so data arriving in small pieces or an interrupted
            // poll does not extend the wait. When poll itself times out, the loop comes back here
            // and ends.
            const qint64 left = limit - timer.elapsed();
            if (left <= 0) {
                linkFailed(Failure::TimedOut, QStringLiteral("数据库服务器没有在 %1 毫秒内回答").arg(limit));
                return false;
            }
            pollfd pfd{};
            pfd.fd = PQsocket(m_conn);
            pfd.events = POLLIN;
            const int rc = lt_poll(&pfd, 1, int(left));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc < 0 || (rc > 0 && !PQconsumeInput(m_conn))) {
                linkFailed(Failure::LinkLost, connectionMessage(m_conn));
                return false;
            }
        }
        pg_result *res = PQgetResult(m_conn);
        if (!res)
            break;
        // Without a failure the last result wins, and the earlier ones are freed as they are
        // replaced.
        if (*out) {
            // Keep the first failure of a multi-statement text.
            if (PQresultStatus(*out) == PGRES_FATAL_ERROR) {
                PQclear(res);
                continue;
            }
            PQclear(*out);
        }
        *out = res;
    }
    if (!*out) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return false;
    }
    return true;
}

// Takes over res and frees it on both paths, so callers must not touch it afterwards. A null
// result pointer means that the caller wants no rows, only the status and the count.
bool PgCardRoute::takeResult(pg_result *res, SqlResult *result)
{
    const ExecStatusType st = PQresultStatus(res);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        // The SQLSTATE separates a server that answered with an error from a link that is gone;
        // told() relies on that difference. Class 08 holds the connection exceptions.
        m_sqlState = QString::fromLatin1(PQresultErrorField(res, PG_DIAG_SQLSTATE));
        m_error = QString::fromUtf8(PQresultErrorMessage(res)).trimmed();
        if (m_sqlState == QLatin1String("57014"))
            m_failure = Failure::TimedOut;  // the server cancelled it at its time-out
        else if (m_sqlState == QLatin1String("42P01"))
            m_failure = Failure::TablesMissing;
        else if (m_sqlState.startsWith(QLatin1String("08")) || PQstatus(m_conn) != CONNECTION_OK)
            m_failure = Failure::LinkLost;
        else
            m_failure = Failure::Statement;
        PQclear(res);
        // After an ordinary statement error the connection stays, and with it an open transaction,
        // which the server keeps in a failed state until it is rolled back.
        if (PQstatus(m_conn) != CONNECTION_OK)
            disconnect();
        return false;
    }
    m_cmdStatus = QString::fromLatin1(PQcmdStatus(res));
    const char *tuples = PQcmdTuples(res);
    // PQcmdTuples returns text: 3 for an UPDATE of three rows, empty for commands without a count
    // such as BEGIN, which gives 0. For a SELECT it is the number of rows returned.
    m_changes = tuples && *tuples ? QByteArray(tuples).toInt() : 0;
    if (result) {
        *result = SqlResult();
        const int cols = PQnfields(res);
        const int rows = PQntuples(res);
        std::vector<Oid> types(static_cast<size_t>(cols));
        for (int c = 0; c < cols; ++c) {
            SqlColumn col;
            col.name = QString::fromUtf8(PQfname(res, c));
            types[size_t(c)] = PQftype(res, c);
            result->columns.push_back(col);
        }
        result->rows.reserve(size_t(rows));
        for (int r = 0; r < rows; ++r) {
            QVariantList row;
            row.reserve(cols);
            for (int c = 0; c < cols; ++c) {
                if (PQgetisnull(res, r, c)) {
                    // SQL NULL becomes an invalid QVariant, so it stays distinct from 0 and from
                    // an empty text.
                    row.append(QVariant());
                    continue;
                }
                const char *v = PQgetvalue(res, r, c);
                switch (types[size_t(c)]) {
                case kInt2:
                case kInt4:
                case kInt8:
                    row.append(QVariant(QByteArray(v).toLongLong()));
                    break;
                case kBool:
                    // Booleans arrive as t or f and are passed on as 1 or 0, so callers can read
                    // them with integer().
                    row.append(QVariant(qint64(v[0] == 't' ? 1 : 0)));
                    break;
                case kFloat4:
                case kFloat8:
                case kNumeric:
                    row.append(QVariant(QByteArray(v).toDouble()));
                    break;
                default:
                    // Other types, dates and timestamps among them, arrive as the server's own
                    // text.
                    row.append(QVariant(QString::fromUtf8(v)));
                }
            }
            result->rows.push_back(std::move(row));
        }
    }
    PQclear(res);
    return true;
}

// Looks the statement up by its original text, before the placeholders are translated, and
// prepares it on first use.
bool PgCardRoute::prepare(const QString &sql, Prepared *out)
{
    const auto it = m_prepared.constFind(sql);
    if (it != m_prepared.constEnd()) {
        *out = *it;
        return true;
    }
    Prepared p;
    // The counter is not reset on disconnect and also moves on after a failed attempt, so a name
    // is not used twice by this route.
    p.name = "lt" + QByteArray::number(++m_nextName);
    const QByteArray text = translatePlaceholders(sql).toUtf8();
    // No parameter types are given; the server infers them from the statement, which is why
    // paramText() can send everything as text.
    if (!PQsendPrepare(m_conn, p.name.constData(), text.constData(), 0, nullptr)) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return false;
    }
    pg_result *res = nullptr;
    if (!awaitResult(&res))
        return false;
    if (!takeResult(res, nullptr))
        return false;
    // How many parameters the server found in the text.
    if (!PQsendDescribePrepared(m_conn, p.name.constData())) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return false;
    }
    if (!awaitResult(&res))
        return false;
    // Must be read before takeResult() frees the result. After an error the value is 0 and is
    // discarded by the return below.
    p.params = PQnparams(res);
    if (!takeResult(res, nullptr))
        return false;
    // Stored only after both steps succeeded, so a text that failed is prepared again at the next
    // call.
    m_prepared.insert(sql, p);
    *out = p;
    return true;
}

bool PgCardRoute::statement(const QString &sql, const QVariantList &params, SqlResult *result)
{
    m_error.clear();
    m_sqlState.clear();
    m_failure = Failure::None;
    m_changes = 0;
    // Checked before connect(), which would otherwise open a new connection and run the statement
    // there on its own, outside the transaction the caller believes is open.
    if (m_transactionLost) {
        m_failure = Failure::LinkLost;
        m_error = QStringLiteral("the connection to the data server broke inside a transaction");
        return false;
    }
    if (!connect())
        return false;
    Prepared p;
    if (!prepare(sql, &p))
        return false;
    // Caught before anything is sent, so a wrong count does not put an open transaction into the
    // failed state.
    if (params.size() != p.params) {
        m_failure = Failure::Statement;
        m_error = QStringLiteral("statement takes %1 values, %2 given").arg(p.params).arg(params.size());
        return false;
    }
    // texts owns the bytes that values points into. Both get their full size here, so no pointer
    // moves before the send.
    std::vector<QByteArray> texts(size_t(params.size()));
    std::vector<const char *> values(size_t(params.size()));
    for (int i = 0; i < params.size(); ++i) {
        bool isNull = false;
        texts[size_t(i)] = paramText(params.at(i), &isNull);
        values[size_t(i)] = isNull ? nullptr : texts[size_t(i)].constData();
    }
    // The final 0 asks for results in text format, which is what takeResult() parses.
    if (!PQsendQueryPrepared(m_conn, p.name.constData(), int(values.size()), values.data(), nullptr, nullptr, 0)) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return false;
    }
    pg_result *res = nullptr;
    if (!awaitResult(&res))
        return false;
    return takeResult(res, result);
}

// The retry needs a connection that worked before the call, so an unreachable server is not tried
// twice. If a batch was open, disconnect() has already set m_depth to 0, but m_transactionLost
// then makes the second statement() refuse. The m_gone callback hears of the final outcome only.
bool PgCardRoute::query(const QString &sql, const QVariantList &params, SqlResult *result)
{
    const bool wasConnected = isConnected();
    if (statement(sql, params, result))
        return true;
    // A read outside a transaction whose connection broke (the server
    // restarted, the link came back) is safe to try once more.
    if (wasConnected && m_depth == 0 && !isConnected() && m_failure == Failure::LinkLost)
        return told(statement(sql, params, result));
    return told(false);
}

// Not retried after a lost link, unlike query(): the server may have applied the change before its
// answer was lost, and a second run would apply it twice.
bool PgCardRoute::execute(const QString &sql, const QVariantList &params)
{
    return told(statement(sql, params, nullptr));
}

bool PgCardRoute::runOutsideStatement(const QString &sql, SqlResult *result)
{
    m_error.clear();
    m_sqlState.clear();
    m_failure = Failure::None;
    m_changes = 0;
    // Inside a batch the text would join the caller's transaction, so it is refused until that has
    // ended.
    if (m_depth > 0 || m_transactionLost) {
        m_failure = Failure::Statement;
        m_error = QStringLiteral("the data server is busy with another operation");
        return false;
    }
    if (!connect())
        return told(false);
    // The extended protocol runs exactly one statement per text.
    if (!PQsendQueryParams(m_conn, sql.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return told(false);
    }
    pg_result *res = nullptr;
    return told(awaitResult(&res) && takeResult(res, result));
}

// Passes ok through, and calls m_gone when the server could not be reached, refused the log-in or
// did not answer. Errors in a statement or missing tables do not count, since there the server did
// answer.
bool PgCardRoute::told(bool ok)
{
    if (!ok && m_gone
        && (m_failure == Failure::Unreachable || m_failure == Failure::PasswordRefused
            || m_failure == Failure::TimedOut || m_failure == Failure::LinkLost))
        m_gone();
    return ok;
}

bool PgCardRoute::run(const QString &sql)
{
    return told(runStatement(sql));
}

// Sends the text by the simple protocol, without preparing it. takeResult() sets m_changes to 0
// for transaction commands, so the row count of an execute must be read before the next batch
// call.
bool PgCardRoute::runStatement(const QString &sql)
{
    m_error.clear();
    m_sqlState.clear();
    m_failure = Failure::None;
    // On a new connection a COMMIT or SAVEPOINT would refer to a transaction that no longer
    // exists; BEGIN may pass because it starts a new one.
    if (m_transactionLost && !sql.startsWith(QLatin1String("BEGIN"))) {
        m_failure = Failure::LinkLost;
        m_error = QStringLiteral("the connection to the data server broke inside a transaction");
        return false;
    }
    if (!connect())
        return false;
    if (!PQsendQuery(m_conn, sql.toUtf8().constData())) {
        linkFailed(Failure::LinkLost, connectionMessage(m_conn));
        return false;
    }
    pg_result *res = nullptr;
    return awaitResult(&res) && takeResult(res, nullptr);
}

// The outermost call sends BEGIN, deeper ones a savepoint named after the depth: the second call
// sends SAVEPOINT lt1 and leaves m_depth at 2. Ending that level uses m_depth - 1, which is lt1
// again.
bool PgCardRoute::beginBatch()
{
    if (m_depth == 0)
        m_transactionLost = false;
    const bool ok = m_depth == 0 ? run(QStringLiteral("BEGIN"))
                                 : run(QStringLiteral("SAVEPOINT lt%1").arg(m_depth));
    if (ok)
        ++m_depth;
    return ok;
}

bool PgCardRoute::commitBatch()
{
    // The loss is reported once, here, and then cleared: with this call the caller has ended the
    // batch, and the route can be used again.
    if (m_transactionLost) {
        m_transactionLost = false;
        m_failure = Failure::LinkLost;
        m_error = QStringLiteral("the connection to the data server broke inside a transaction");
        return false;
    }
    if (m_depth <= 0)
        return false;
    if (m_depth > 1) {
        const bool ok = run(QStringLiteral("RELEASE SAVEPOINT lt%1").arg(m_depth - 1));
        // When the release fails the level stays open, and the caller still has to call
        // rollbackBatch().
        if (ok)
            --m_depth;
        return ok;
    }
    // If the link breaks or times out during this command, false does not tell whether the server
    // committed. CardJournal answers that later by the operation's id.
    bool ok = run(QStringLiteral("COMMIT"));
    // COMMIT of a failed transaction answers "ROLLBACK" without an error.
    if (ok && m_cmdStatus == QLatin1String("ROLLBACK")) {
        ok = false;
        m_failure = Failure::Statement;
        m_error = QStringLiteral("the transaction failed and was rolled back");
    }
    // The transaction is over whatever the answer was, so the flag that a broken COMMIT has just
    // set in disconnect() is cleared as well.
    m_depth = 0;
    m_transactionLost = false;
    return ok;
}

void PgCardRoute::rollbackBatch()
{
    m_transactionLost = false;
    // Without a connection there is nothing to send, as the server rolls back when the session
    // ends.
    if (m_depth <= 0 || !isConnected()) {
        m_depth = 0;
        return;
    }
    // run() clears m_error, so the message of the failure that led to the rollback is put back at
    // the end for lastError().
    const QString keep = m_error;
    if (m_depth > 1) {
        // Undoes the inner level only; the outer transaction goes on, and also recovers if a
        // statement inside the savepoint had failed.
        run(QStringLiteral("ROLLBACK TO SAVEPOINT lt%1").arg(m_depth - 1));
        --m_depth;
    } else {
        run(QStringLiteral("ROLLBACK"));
        m_depth = 0;
    }
    m_error = keep;
}
