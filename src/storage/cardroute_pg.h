#pragma once
#include "storage/cardroute.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>

struct pg_conn;
struct pg_result;

// Where the shared card data lives: a PostgreSQL database that several
// desks (or cafés) use for members, cards, operators and card batches.
// Sessions, records, rates and goods stay in each desk's SQLite files.
struct DataServerConfig {
    QString host;               // name, address, or a socket folder ("/...")
    int port = 5432;
    QString database = QStringLiteral("ltcards");
    QString user = QStringLiteral("Admin");
    QString password;           // plain; never logged or shown
    QString sslmode = QStringLiteral("prefer");
    int connectTimeoutSeconds = 5;
    int statementTimeoutMs = 5000;
    // This desk's name at the server (letters, digits, '-', '_'): cards it
    // marks logged in carry it, so it can release them after a crash.
    QString desk;

    // The SaJicajing/netsr* settings (an empty address gives
    // "192.168.1.23"; the stored password is deciphered).
    static DataServerConfig fromSettings();
    // Writes address, user, enciphered password, port, database, TLS mode.
    void save() const;
    // "user@host:port/database" for messages (never the password).
    QString describe() const;
};

// A CardRoute to PostgreSQL over libpq. The statement texts are those of
// the local route: ?N placeholders become $N once, when a text is first
// prepared on a connection (server-side prepared statements, cached per
// text). Every wait for the server is bounded: connecting by
// connectTimeoutSeconds, each statement by statementTimeoutMs (the server
// cancels it) plus a client-side limit after which the connection is
// dropped, so a stopped or frozen server never holds the event loop.
//
// A failed statement fails; there is no fallback to the local card
// database (money written there is read by no other desk). A read that
// lost its connection is tried once more on a new one; a change never is,
// because it may have committed before the link broke (the operation
// journal settles those).
class PgCardRoute final : public CardRoute {
public:
    enum class Failure {
        None,
        Unreachable,      // no connection (host, port, network, server down)
        PasswordRefused,  // the server refused the user or password
        TablesMissing,    // connected, but the card tables are not there
        TimedOut,         // the server did not answer in time
        LinkLost,         // the connection broke during a statement
        Statement,        // the server refused the statement
    };

    explicit PgCardRoute(DataServerConfig config);
    ~PgCardRoute() override;
    PgCardRoute(const PgCardRoute &) = delete;
    PgCardRoute &operator=(const PgCardRoute &) = delete;

    const DataServerConfig &config() const { return m_config; }

    // Connects when not connected. False with lastError()/lastFailure().
    bool connect();
    bool isConnected() const;
    void disconnect();
    // Connects and checks that the card tables are there: what the
    // "测试连接" button reports. "" when everything is fine, else a
    // message for the cashier saying what failed.
    QString testConnection();
    Failure lastFailure() const { return m_failure; }
    // Called after a statement failed because the server could not be
    // reached, refused the password, did not answer in time or the link
    // broke (not when it refused the statement itself).
    void setGoneHandler(std::function<void()> handler) { m_gone = std::move(handler); }
    // The SQLSTATE of the last statement failure ("" when none).
    QString lastSqlState() const { return m_sqlState; }

    bool isRemote() const override { return true; }
    bool query(const QString &sql, const QVariantList &params, SqlResult *result) override;
    bool execute(const QString &sql, const QVariantList &params = {}) override;
    bool beginBatch() override;
    bool commitBatch() override;
    void rollbackBatch() override;
    QString lastError() const override { return m_error; }
    int changes() const override { return m_changes; }
    QString serverName() const override { return m_config.describe(); }
    // An unnamed statement: the many different texts of companions do not
    // pile up as prepared statements on either side. Refused while another
    // operation holds a transaction open, which it would otherwise join.
    bool runOutsideStatement(const QString &sql, SqlResult *result) override;

    // Statements without parameters or results (schema, transaction
    // control); several may be separated by semicolons.
    bool run(const QString &sql);
    bool inTransaction() const { return m_depth > 0; }

    // Quoting for the few statement texts that cannot take parameters
    // (role names and passwords of CREATE ROLE); "" when not connected.
    QString quoteLiteral(const QString &text);
    QString quoteIdentifier(const QString &name);
    // The password in the server's stored (SCRAM) form, so the plain
    // password never travels in a statement text.
    QString storedPasswordForm(const QString &user, const QString &password);

    // The PostgreSQL form of a statement text: ?N (and bare ?) outside
    // quotes become $N.
    static QString translatePlaceholders(const QString &sql);

private:
    struct Prepared {
        QByteArray name;
        int params = 0;
    };
    bool statement(const QString &sql, const QVariantList &params, SqlResult *result);
    bool prepare(const QString &sql, Prepared *out);
    // Waits for the complete answer of the statement just sent; the last
    // result in *out (caller clears). False when the wait failed.
    bool awaitResult(pg_result **out);
    bool takeResult(pg_result *res, SqlResult *result);
    void linkFailed(Failure failure, const QString &message);
    // Passes `ok` through; a failure that means the server is gone is told.
    bool told(bool ok);
    bool runStatement(const QString &sql);

    DataServerConfig m_config;
    pg_conn *m_conn = nullptr;
    QHash<QString, Prepared> m_prepared;
    int m_nextName = 0;
    int m_depth = 0;      // open transaction (1) and savepoints (>1)
    bool m_transactionLost = false;
    int m_changes = 0;
    QString m_error;
    QString m_sqlState;
    QString m_cmdStatus;
    Failure m_failure = Failure::None;
    std::function<void()> m_gone;
};
