/*
 * Prepares databases with awkward rows and gives the backup tests the means to run a copy and
 * compare the result. A test typically takes a dump of the live connection, calls backup, which
 * runs a BackupJob through the event loop until it signals its end, and compares dumpFile of the
 * target with the earlier dump.
 */
#pragma once
#include "../support/programfolderfixture.h"
#include "../support/qstringprint.h"
#include "common/settings.h"
#include "maintenance/backupcopy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

// A program folder with fresh databases; the clock stands at Monday
// 2026-12-14 10:00. The card database holds cards whose rows carry NULLs,
// quotes and a boolean column of an extra table, which a copy must keep.
struct BackupFixture : ProgramFolderFixture {
    BackupFixture() : ProgramFolderFixture(QDateTime(QDate(2026, 12, 14), QTime(10, 0))) {}

    void SetUp() override
    {
        // A failed assertion in the base SetUp only returns from that function, so the wrapper is
        // needed to stop here too, before the inserts use the database.
        ASSERT_NO_FATAL_FAILURE(ProgramFolderFixture::SetUp());
        ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei,yaofei,catype,cName,bazu,"
                                                "ExitDenluTime,jingban) values ('C1','abc',12.5,0.25,1,'O''Brien',"
                                                "'say \"hi\"','2026-12-14 09:00:00',NULL)")));
        ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei,cName,bazu,cfeiName) values "
                                                "('it''s','''',0,NULL,NULL,'高级会员')")));
        ASSERT_TRUE(db().exec(QStringLiteral("CREATE TABLE main.extra (ID INTEGER PRIMARY KEY, flag BOOLEAN, "
                                             "note TEXT, blob BLOB, amount REAL)")));
        // The three rows pair values that are easily confused: 0 with NULL, and an empty text or
        // blob with NULL.
        ASSERT_TRUE(db().execute(QStringLiteral("insert into extra (flag,note,blob,amount) values "
                                                "(1,'a''b',x'00ff10',NULL),(0,NULL,NULL,-0.5),(NULL,'',x'',3)")));
    }

    // Every row of every table of `schema`, each cell as its type and its
    // exact value: equal dumps mean byte-identical rows.
    static QStringList dump(SqliteDb &d, const QString &schema = QStringLiteral("main"))
    {
        QStringList out;
        SqlResult tables;
        // Several databases share one connection, so the schema must be named; sorting by name
        // gives two dumps the same table order.
        EXPECT_TRUE(d.select(QStringLiteral("select name from %1.sqlite_master where type='table' order by name").arg(schema),
                             {}, &tables));
        for (int t = 0; t < tables.rowCount(); ++t) {
            const QString name = tables.text(t, QStringLiteral("name"));
            SqlResult cols;
            EXPECT_TRUE(d.select(QStringLiteral("PRAGMA %1.table_info(%2)").arg(schema, name), {}, &cols));
            QStringList quoted;
            // Both typeof and quote return text even for NULL (null:NULL), so one NULL cell does
            // not turn the whole concatenated row into NULL.
            for (int c = 0; c < cols.rowCount(); ++c)
                quoted << QStringLiteral("typeof(\"%1\")||':'||quote(\"%1\")").arg(cols.text(c, QStringLiteral("name")));
            SqlResult rows;
            EXPECT_TRUE(d.select(QStringLiteral("select %1 from %2.\"%3\" order by rowid")
                                     .arg(quoted.join(QStringLiteral("||'|'||")), schema, name),
                                 {}, &rows));
            // The first row of extra becomes
            // extra=integer:1|integer:1|text:'a''b'|blob:X'00FF10'|null:NULL.
            for (const QVariantList &r : rows.rows)
                out << name + QLatin1Char('=') + r.value(0).toString();
        }
        return out;
    }
    static QStringList dumpFile(const QString &path)
    {
        SqliteDb d;
        QString error;
        EXPECT_TRUE(d.openReadOnly(path, &error)) << error.toStdString();
        return dump(d);
    }

    // Runs the event loop until `done` holds or `ms` pass.
    template <typename F>
    static bool waitFor(F done, int ms = 20000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The condition is tested once more, so an end reached in the last round before the time
        // ran out still counts.
        return done();
    }

    // Copies the listed databases and waits for the end.
    bool backup(std::vector<BackupJob::Item> items, QString *error = nullptr, BackupJob **keep = nullptr)
    {
        auto *job = new BackupJob(db(), std::move(items));
        bool finished = false;
        bool ok = false;
        // Connected before start, so the end is caught however early it is signalled.
        QObject::connect(job, &BackupJob::finished, [&](bool r, const QString &e) {
            finished = true;
            ok = r;
            if (error)
                *error = e;
        });
        job->start();
        EXPECT_TRUE(waitFor([&] { return finished; }));
        // A caller that passes `keep` takes over the job and must delete it; otherwise it is
        // deleted here, outside its own signal handler. If the wait times out, `ok` is still
        // false.
        if (keep)
            *keep = job;
        else
            delete job;
        return ok;
    }

    QString path(const QString &rel) { return dir.filePath(rel); }
};
