#pragma once
// A private PostgreSQL cluster for one test program: initdb into a
// temporary folder, the server listening on a Unix socket in that folder
// and on a free loopback port, stopped (and the folder removed) at the end.
// As root, initdb and pg_ctl run as the unprivileged "postgres" user (or
// "nobody"), since the server refuses to run as root. Header-only.
#include "storage/cardroute_pg.h"
#include "storage/dataserver.h"
#include "loopback.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

#include <unistd.h>
#include <pwd.h>
#include <sys/stat.h>

class PgCluster {
public:
    static constexpr const char *kAdmin = "ltadmin";
    static constexpr const char *kAdminPassword = "adm'in\"pw";

    ~PgCluster() { stop(); }

    // The folder of initdb and pg_ctl: $LT_PG_BIN, else the newest
    // /usr/lib/postgresql/<n>/bin that has both; "" when absent.
    static QString binDir()
    {
        const QString env = qEnvironmentVariable("LT_PG_BIN");
        if (!env.isEmpty())
            return QFile::exists(env + QStringLiteral("/initdb")) ? env : QString();
        QDir root(QStringLiteral("/usr/lib/postgresql"));
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        std::sort(versions.begin(), versions.end(),
                  [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
        for (const QString &v : versions) {
            const QString bin = root.filePath(v + QStringLiteral("/bin"));
            if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
                return bin;
        }
        return {};
    }

    // Creates and starts the cluster. False with *why (one line) when the
    // server binaries are absent or it could not start.
    bool start(QString *why)
    {
        m_bin = binDir();
        if (m_bin.isEmpty()) {
            *why = QStringLiteral("PostgreSQL server binaries (initdb, pg_ctl) not found; install postgresql");
            return false;
        }
        if (!m_dir.isValid()) {
            *why = QStringLiteral("no temporary folder");
            return false;
        }
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            if (!pw)
                pw = getpwnam("nobody");
            if (!pw) {
                *why = QStringLiteral("running as root and no unprivileged user to run the server");
                return false;
            }
            m_runAs = QString::fromLocal8Bit(pw->pw_name);
            if (chown(m_dir.path().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
                *why = QStringLiteral("cannot hand the cluster folder to %1").arg(m_runAs);
                return false;
            }
            m_uid = pw->pw_uid;
            m_gid = pw->pw_gid;
        }
        chmod(m_dir.path().toLocal8Bit().constData(), 0755);
        const QString pwfile = m_dir.filePath(QStringLiteral("pw"));
        {
            QFile f(pwfile);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(kAdminPassword) + '\n');
        }
        handOver(pwfile);
        QString out;
        if (!pg({QStringLiteral("initdb"), QStringLiteral("-D"), dataDir(), QStringLiteral("-U"),
                 QString::fromLatin1(kAdmin), QStringLiteral("--pwfile=") + pwfile, QStringLiteral("-A"),
                 QStringLiteral("scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                 QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                &out)) {
            *why = QStringLiteral("initdb failed: ") + out;
            return false;
        }
        QFile::remove(pwfile);
        m_port = freeTcpPort();
        if (!startServer(&out)) {
            *why = QStringLiteral("pg_ctl start failed: ") + out;
            return false;
        }
        return true;
    }

    bool startServer(QString *out = nullptr)
    {
        QString o;
        const QString opts = QStringLiteral("-k %1 -h 127.0.0.1 -p %2 %3-c max_connections=60")
                                 .arg(m_dir.path())
                                 .arg(m_port)
                                 .arg(m_durable ? QString() : QStringLiteral("-F "));
        m_running = pg({QStringLiteral("pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-l"),
                        m_dir.filePath(QStringLiteral("log")), QStringLiteral("-w"), QStringLiteral("-t"),
                        QStringLiteral("30"), QStringLiteral("-o"), opts, QStringLiteral("start")},
                       &o);
        if (out)
            *out = o;
        return m_running;
    }

    // A clean stop (or, with `immediate`, the server dies at once as on a
    // power cut: open transactions are lost, committed ones are kept).
    void stop(bool immediate = false)
    {
        if (!m_running)
            return;
        pg({QStringLiteral("pg_ctl"), QStringLiteral("-D"), dataDir(), QStringLiteral("-w"), QStringLiteral("-m"),
            immediate ? QStringLiteral("immediate") : QStringLiteral("fast"), QStringLiteral("stop")},
           nullptr);
        m_running = false;
    }

    // Commits synced to the disk as a real server does them (benchmarks);
    // the tests' cluster skips the syncs. Set before start().
    void setDurable(bool durable) { m_durable = durable; }

    QString socketDir() const { return m_dir.path(); }
    int port() const { return m_port; }

    DataServerConfig config(const QString &database, const QString &user, const QString &password) const
    {
        DataServerConfig c;
        c.host = socketDir();
        c.port = m_port;
        c.database = database;
        c.user = user;
        c.password = password;
        c.sslmode = QStringLiteral("disable");
        c.connectTimeoutSeconds = 3;
        c.statementTimeoutMs = 3000;
        c.desk = QStringLiteral("test");
        return c;
    }
    DataServerConfig adminConfig(const QString &database = QStringLiteral("postgres")) const
    {
        return config(database, QString::fromLatin1(kAdmin), QString::fromUtf8(kAdminPassword));
    }

    // A new, empty database; false (with the server's message in *error)
    // when it could not be made. Copying the template takes a while on a
    // busy machine: the set-up waits longer than a desk's statement would.
    bool createDatabase(const QString &name, QString *error = nullptr)
    {
        DataServerConfig c = adminConfig();
        c.statementTimeoutMs = 60000;
        PgCardRoute admin(c);
        if (admin.run(QStringLiteral("CREATE DATABASE ") + name))
            return true;
        if (error)
            *error = admin.lastError();
        return false;
    }
    // A database with the card tables and the desk user `user`/`password`.
    bool createCardDatabase(const QString &name, const QString &user, const QString &password, QString *error)
    {
        QString why;
        if (!createDatabase(name, &why)) {
            *error = QStringLiteral("CREATE DATABASE failed: ") + why;
            return false;
        }
        PgCardRoute admin(adminConfig(name));
        QStringList report;
        return DataServer::init(admin, user, password, &report, error);
    }

private:
    QString dataDir() const { return m_dir.filePath(QStringLiteral("data")); }

    void handOver(const QString &path) const
    {
        if (m_uid != 0)
            [[maybe_unused]] int rc = chown(path.toLocal8Bit().constData(), m_uid, m_gid);
    }

    bool pg(QStringList args, QString *out) const
    {
        QProcess p;
        QString program = m_bin + QLatin1Char('/') + args.takeFirst();
        if (!m_runAs.isEmpty()) {
            args.prepend(program);
            args.prepend(QStringLiteral("--"));
            args.prepend(m_runAs);
            args.prepend(QStringLiteral("-u"));
            program = QStringLiteral("runuser");
        }
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.setWorkingDirectory(m_dir.path());
        p.start(program, args);
        const bool ok = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
        if (out)
            *out = QString::fromLocal8Bit(p.readAll()).trimmed().right(600);
        return ok;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_runAs;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    int m_port = 0;
    bool m_running = false;
    bool m_durable = false;
};

// One cluster for a whole test program: started before the first test,
// stopped after the last. cluster() is nullptr when it could not start.
// When the server programs are not installed the data-server cases skip,
// with one line saying so. When they are installed but the cluster does not
// start, that is a failure of the program (the cases would otherwise pass
// without having run): the set-up reports it once, and each case that needs
// the cluster fails with the reason.
// Register with ::testing::AddGlobalTestEnvironment(new PgClusterEnvironment)
// and begin each case that needs the cluster with LT_REQUIRE_PG_CLUSTER().
class PgClusterEnvironment : public ::testing::Environment {
public:
    static PgCluster *cluster() { return s_cluster; }
    static QString skipReason() { return s_skip; }
    // The server programs are absent: the only reason to skip.
    static bool serverMissing() { return s_missing; }
    void SetUp() override
    {
        s_missing = PgCluster::binDir().isEmpty();
        s_cluster = new PgCluster;
        if (!s_cluster->start(&s_skip)) {
            delete s_cluster;
            s_cluster = nullptr;
            if (s_missing)
                std::fprintf(stderr, "SKIP data-server cases: %s\n", qPrintable(s_skip));
            else
                ADD_FAILURE() << "the PostgreSQL server programs are installed (" << PgCluster::binDir().toStdString()
                              << ") but the private cluster did not start: " << s_skip.toStdString();
        }
    }
    void TearDown() override
    {
        delete s_cluster;
        s_cluster = nullptr;
    }

private:
    static inline PgCluster *s_cluster = nullptr;
    static inline QString s_skip;
    static inline bool s_missing = false;
};

// Skips the current test when the PostgreSQL server programs are missing;
// fails it when they are there and the cluster did not start.
#define LT_REQUIRE_PG_CLUSTER()                                                                            \
    do {                                                                                                   \
        if (!PgClusterEnvironment::cluster()) {                                                            \
            if (PgClusterEnvironment::serverMissing())                                                     \
                GTEST_SKIP() << PgClusterEnvironment::skipReason().toStdString();                          \
            FAIL() << "no PostgreSQL cluster: " << PgClusterEnvironment::skipReason().toStdString();      \
        }                                                                                                  \
    } while (0)

// For a cluster of a test's own (`running` = what its start() returned):
// skips when the server programs are missing, fails when they are there
// and it did not start.
#define LT_REQUIRE_STARTED_PG_CLUSTER(running, why)                                                        \
    do {                                                                                                   \
        if (!(running)) {                                                                                  \
            if (PgCluster::binDir().isEmpty())                                                             \
                GTEST_SKIP() << (why).toStdString();                                                       \
            FAIL() << "the private PostgreSQL cluster did not start: " << (why).toStdString();            \
        }                                                                                                  \
    } while (0)
