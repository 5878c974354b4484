#include "backupfixture.h"

#include "../support/recordingroute.h"
#include "maintenance/backuprestore.h"
#include "storage/carddata.h"

#include <QFile>
#include <QTimer>

#include <sqlite3.h>

namespace {

int g_argc = 1;
char g_arg0[] = "test_backup";
char *g_argv[] = {g_arg0, nullptr};
QCoreApplication *g_app = new QCoreApplication(g_argc, g_argv);

using Backup = BackupFixture;

// A copy keeps every row exactly: NULLs stay NULL, quotes and booleans
// stay, numbers keep their type; restoring it gives the same rows back.
TEST_F(Backup, CopyAndRestoreKeepEveryRowExactly)
{
    const QStringList before = dump(db());
    ASSERT_TRUE(before.join('\n').contains(QStringLiteral("O''Brien")));
    const QString target = path("mine.bak");
    QString error;
    ASSERT_TRUE(backup({{QStringLiteral("main"), target, cardDatabaseTables()}}, &error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(backupPartName(target)));
    EXPECT_EQ(dumpFile(target), before);

    // Change the live cards, then restore the backup.
    ASSERT_TRUE(db().execute(QStringLiteral("update FEICA set yufei=999, cName='changed'")));
    ASSERT_TRUE(db().execute(QStringLiteral("delete from extra")));
    const RestoreOutcome r = restoreCardDatabase(*data, target, clock);
    ASSERT_TRUE(r.ok) << r.message.toStdString();
    EXPECT_EQ(r.message, QStringLiteral("恢复成功，现在可以正常使用了！"));
    EXPECT_EQ(r.keptAs, path("feidat/feidatw.dat"));
    ASSERT_TRUE(data->isOpen());
    EXPECT_EQ(dump(db()), before);
    // The replaced database is kept whole, and the stores work on the restored one.
    EXPECT_TRUE(dumpFile(r.keptAs).join('\n').contains(QStringLiteral("changed")));
    Tfeica3 card;
    card.CAHO = QStringLiteral("C1");
    EXPECT_TRUE(data->cards().TestCahoYes(card));
    EXPECT_FALSE(QFile::exists(restorePartName()));

    // A second restore does not touch the kept file: it gets a stamped name.
    clock.set(QDateTime(QDate(2026, 12, 14), QTime(11, 22, 33)));
    const RestoreOutcome again = restoreCardDatabase(*data, target, clock);
    ASSERT_TRUE(again.ok) << again.message.toStdString();
    EXPECT_EQ(again.keptAs, path("feidat/feidatw_20261214_112233.dat"));
    EXPECT_TRUE(dumpFile(r.keptAs).join('\n').contains(QStringLiteral("changed")));
}

// While the cards are on a data server the local card file is read by no
// desk: a restore of it would report cards restored that are not. It is
// refused, with the server named, and nothing local changes, whether the
// backup is sound or not.
TEST_F(Backup, RestoreWhileTheCardsAreOnADataServerChangesNothing)
{
    const QString target = path("mine.bak");
    ASSERT_TRUE(backup({{QStringLiteral("main"), target, cardDatabaseTables()}}));
    ASSERT_TRUE(db().execute(QStringLiteral("update FEICA set yufei=999 where CAHO='C1'")));
    const QStringList before = dump(db());
    RecordingRemoteRoute remote(db());
    for (const QString &server : {QStringLiteral("desk@10.0.0.5:5432/ltcards"), QString()}) {
        remote.server = server;
        data->cards().setRoute(&remote);
        const QString named = server.isEmpty() ? QStringLiteral("（数据库服务器）") : server;
        EXPECT_EQ(cardDataServerOf(*data), named);

        const RestoreOutcome r = restoreCardDatabase(*data, target, clock);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, QStringLiteral("恢复失败：") + cardsOnServerRestoreRefusal(named));
        EXPECT_TRUE(r.message.contains(QStringLiteral("会员卡数据在数据库服务器 ") + named)) << r.message.toStdString();
        EXPECT_TRUE(r.message.contains(QStringLiteral("本机的数据没有改动"))) << r.message.toStdString();
        EXPECT_FALSE(r.message.contains(QString::fromUtf8(kRestoreSucceeded)));

        // The two steps the dialog takes: the swap refuses a prepared copy too.
        ASSERT_TRUE(prepareRestore(target, {}, nullptr));
        const RestoreOutcome swapped = swapInRestoredCardDatabase(*data, clock);
        EXPECT_FALSE(swapped.ok);
        EXPECT_EQ(swapped.message, r.message);
        EXPECT_FALSE(QFile::exists(restorePartName()));

        ASSERT_TRUE(data->isOpen());
        EXPECT_EQ(dump(db()), before);
        EXPECT_FALSE(QFile::exists(path("feidat/feidatw.dat")));
        data->cards().setRoute(nullptr);
    }
    // Back on the local cards the same backup restores.
    EXPECT_EQ(cardDataServerOf(*data), QString());
    EXPECT_TRUE(restoreCardDatabase(*data, target, clock).ok);
    EXPECT_EQ(number(QStringLiteral("select yufei from FEICA where CAHO='C1'")), 12.5);
}

// The main database is copied the same way (its own schema on the shared
// connection).
TEST_F(Backup, MainDatabaseCopy)
{
    ASSERT_TRUE(db().execute(QStringLiteral("insert into AddfeiJILU (dates,caho,mi,xiji,zibanwanli,bazu) values "
                                            "('2026-12-14 09:00:00','C1','A''1',3.5,'Admin',NULL)")));
    const QString target = path("main.fdn.bak");
    ASSERT_TRUE(backup({{QStringLiteral("fdn"), target, mainDatabaseTables()}}));
    EXPECT_EQ(dumpFile(target), dump(db(), QStringLiteral("fdn")));
}

// Damaged or wrong backup files are refused before anything live changes.
TEST_F(Backup, RestoreOfABadBackupLeavesTheLiveDatabaseUntouched)
{
    const QString good = path("good.bak");
    ASSERT_TRUE(backup({{QStringLiteral("main"), good, cardDatabaseTables()}}));
    QFile g(good);
    ASSERT_TRUE(g.open(QIODevice::ReadOnly));
    const QByteArray bytes = g.readAll();
    g.close();
    ASSERT_GT(bytes.size(), 8192);
    // A database of another layout: the main database's copy.
    const QString other = path("other.bak");
    ASSERT_TRUE(backup({{QStringLiteral("fdn"), other, mainDatabaseTables()}}));

    struct Case {
        const char *what;
        QByteArray content;  // null: use `file` as it is
        QString file;
    };
    QByteArray damaged = bytes;
    for (int i = 4096 + 100; i < damaged.size(); i += 97)  // scramble every page after the first
        damaged[i] = char(damaged[i] ^ 0x5a);
    const std::vector<Case> cases = {
        {"empty file", QByteArray(""), {}},
        {"truncated", bytes.left(bytes.size() / 2), {}},
        {"not a database", QByteArray("card numbers and money\n"), {}},
        {"damaged pages", damaged, {}},
        {"another layout", QByteArray(), other},
        {"missing", QByteArray(), path("nothing-here.bak")},
        {"a folder", QByteArray(), path("feidat")},
    };
    const QStringList live = dump(db());
    for (const Case &c : cases) {
        QString file = c.file;
        if (file.isEmpty()) {
            file = path("bad.bak");
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(c.content);
        }
        const RestoreOutcome r = restoreCardDatabase(*data, file, clock);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_TRUE(r.message.startsWith(QStringLiteral("恢复失败："))) << c.what << r.message.toStdString();
        EXPECT_NE(r.message, QStringLiteral("恢复成功，现在可以正常使用了！"));
        ASSERT_TRUE(data->isOpen()) << c.what;
        EXPECT_EQ(dump(db()), live) << c.what;
        EXPECT_FALSE(QFile::exists(path("feidat/feidatw.dat"))) << c.what;
        EXPECT_FALSE(QFile::exists(restorePartName())) << c.what;
    }
}

// When the restored file cannot be opened, the original goes back.
TEST_F(Backup, RestoreThatCannotReopenPutsTheOriginalBack)
{
    const QString target = path("mine.bak");
    ASSERT_TRUE(backup({{QStringLiteral("main"), target, cardDatabaseTables()}}));
    ASSERT_TRUE(db().execute(QStringLiteral("update FEICA set yufei=77 where CAHO='C1'")));
    const QStringList live = dump(db());
    int opens = 0;
    const RestoreOutcome r = restoreCardDatabase(*data, target, clock, {}, [&](QString *error) {
        if (++opens == 1) {
            *error = QStringLiteral("injected");
            return false;
        }
        return data->open(error);
    });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("原来的数据库已经放回"))) << r.message.toStdString();
    EXPECT_EQ(opens, 2);
    ASSERT_TRUE(data->isOpen());
    EXPECT_EQ(dump(db()), live);
    EXPECT_FALSE(QFile::exists(path("feidat/feidatw.dat")));
}

// Writes that the service commits while a copy is under way end up in the
// copy; the copy never holds half of a money move. Here every write moves
// money between two cards, so their sum stays 100 in every consistent
// state; the copy runs one page per turn of the event loop.
TEST_F(Backup, CopyStaysConsistentWhileCardsChange)
{
    ASSERT_TRUE(db().exec(QStringLiteral("PRAGMA main.synchronous=OFF")));  // many small commits
    ASSERT_TRUE(db().execute(QStringLiteral("update FEICA set yufei=50")));
    {
        DbTransaction tx(db());
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei,cName,bazu) values "
                                                    "(?1,'x',1,?2,?3)"),
                                     {QStringLiteral("N%1").arg(i), QStringLiteral("holder %1").arg(i),
                                      QString(200, QLatin1Char('r'))}));
        ASSERT_TRUE(tx.commit());
    }
    int moves = 0;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, [&] {
        DbTransaction tx(db());
        db().execute(QStringLiteral("update FEICA set yufei=yufei-1 where CAHO='C1'"));
        db().execute(QStringLiteral("update FEICA set yufei=yufei+1 where CAHO='it''s'"));
        db().execute(QStringLiteral("update FEICA set cisu=cisu+1 where CAHO=?1"), {QStringLiteral("N%1").arg(moves % 3000)});
        if (tx.commit())
            ++moves;
    });
    writer.start(0);
    const QString target = path("busy.bak");
    auto *job = new BackupJob(db(), {{QStringLiteral("main"), target, cardDatabaseTables()}});
    job->setSliceLimit(0, 1);
    bool finished = false;
    bool ok = false;
    QObject::connect(job, &BackupJob::finished, [&](bool r, const QString &) {
        finished = true;
        ok = r;
        writer.stop();
    });
    job->start();
    ASSERT_TRUE(waitFor([&] { return finished; }, 60000));
    delete job;
    ASSERT_TRUE(ok);
    EXPECT_GT(moves, 10);
    SqliteDb copy;
    QString error;
    ASSERT_TRUE(copy.openReadOnly(target, &error));
    SqlResult rs;
    ASSERT_TRUE(copy.select(QStringLiteral("select sum(yufei), count(*), sum(cisu) from FEICA where CAHO in ('C1','it''s') "
                                           "or CAHO like 'N%'"),
                            {}, &rs));
    EXPECT_DOUBLE_EQ(rs.rows[0][0].toDouble(), 100 + 3000);
    EXPECT_EQ(rs.rows[0][1].toLongLong(), 3002);
    EXPECT_GT(rs.rows[0][2].toLongLong(), 0);  // writes made during the copy are in it
    ASSERT_TRUE(copy.select(QStringLiteral("PRAGMA integrity_check"), {}, &rs));
    EXPECT_EQ(rs.rows[0][0].toString(), QStringLiteral("ok"));
}

// A copy's pages go to its file as it goes: copying a database of some
// megabytes holds only a few hundred KiB of them in the service's memory
// at any moment (not the whole copy until its end).
TEST_F(Backup, CopyOfABigDatabaseHoldsFewOfItsPagesInMemory)
{
    ASSERT_TRUE(db().exec(QStringLiteral("CREATE TABLE main.bulk (x TEXT)")));
    {
        DbTransaction tx(db());
        for (int i = 0; i < 12000; ++i)
            ASSERT_TRUE(db().execute(QStringLiteral("insert into bulk (x) values (?1)"),
                                     {QString(250, QLatin1Char('a' + i % 26))}));
        ASSERT_TRUE(tx.commit());
    }
    ASSERT_GT(QFileInfo(DataModules::cardFileName()).size(), 3 << 20);
    // The live connection's own cache is filled first, as the service's is.
    ASSERT_EQ(count(QStringLiteral("select sum(length(x)) from bulk")), 12000 * 250);
    sqlite3_int64 before = 0;
    sqlite3_int64 peak = 0;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &before, &peak, 1), SQLITE_OK);  // peak from here on

    const QString part = path("big.part");
    OnlineCopy copy(db(), QStringLiteral("main"), part);
    QString error;
    ASSERT_TRUE(copy.begin(&error)) << error.toStdString();
    OnlineCopy::Step step = OnlineCopy::Step::More;
    while (step == OnlineCopy::Step::More)
        step = copy.step(64, &error);
    ASSERT_EQ(step, OnlineCopy::Step::Done) << error.toStdString();
    ASSERT_TRUE(copy.close(&error)) << error.toStdString();

    sqlite3_int64 now = 0;
    ASSERT_EQ(sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0), SQLITE_OK);
    EXPECT_LT(peak - before, 1 << 20);
    SqliteDb copied;
    ASSERT_TRUE(copied.openReadOnly(part, &error)) << error.toStdString();
    SqlResult rs;
    ASSERT_TRUE(copied.select(QStringLiteral("select count(*), sum(length(x)) from bulk"), {}, &rs));
    EXPECT_EQ(rs.rows[0][0].toLongLong(), 12000);
    EXPECT_EQ(rs.rows[0][1].toLongLong(), 12000 * 250);
}

// A transaction left open (a cashier's dialog in the middle of a money
// move) holds the copy back; what it rolls back never reaches the copy.
TEST_F(Backup, OpenTransactionHoldsTheCopyBack)
{
    auto tx = std::make_unique<DbTransaction>(db());
    ASSERT_TRUE(db().execute(QStringLiteral("insert into FEICA (CAHO,MIMA,yufei) values ('ROLLED','x',5)")));
    auto *job = new BackupJob(db(), {{QStringLiteral("main"), path("held.bak"), cardDatabaseTables()}});
    bool finished = false;
    QObject::connect(job, &BackupJob::finished, [&](bool, const QString &) { finished = true; });
    job->start();
    EXPECT_FALSE(waitFor([&] { return finished; }, 300));
    EXPECT_TRUE(job->isRunning());
    tx.reset();  // rolled back
    ASSERT_TRUE(waitFor([&] { return finished; }));
    delete job;
    EXPECT_FALSE(dumpFile(path("held.bak")).join('\n').contains(QStringLiteral("ROLLED")));
}

// The connection is not closed under a copy: a restore waits for it.
TEST_F(Backup, RestoreWaitsForARunningBackup)
{
    const QString good = path("good.bak");
    ASSERT_TRUE(backup({{QStringLiteral("main"), good, cardDatabaseTables()}}));
    auto *job = new BackupJob(db(), {{QStringLiteral("main"), path("slow.bak"), cardDatabaseTables()}});
    job->setSliceLimit(0, 1);
    bool finished = false;
    bool ok = false;
    QObject::connect(job, &BackupJob::finished, [&](bool r, const QString &) { finished = true; ok = r; });
    job->start();
    ASSERT_TRUE(job->isRunning());
    const RestoreOutcome r = restoreCardDatabase(*data, good, clock);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.message.contains(QStringLiteral("正在备份"))) << r.message.toStdString();
    EXPECT_TRUE(data->isOpen());
    ASSERT_TRUE(waitFor([&] { return finished; }));
    delete job;
    EXPECT_TRUE(ok);
    EXPECT_EQ(OnlineCopy::activeOn(db()), 0);
    EXPECT_TRUE(restoreCardDatabase(*data, good, clock).ok);
}

// The copy goes to a temporary name; a target that cannot be written is a
// clear failure and leaves no file behind.
TEST_F(Backup, UnwritableTargetFails)
{
    QString error;
    EXPECT_FALSE(backup({{QStringLiteral("main"), path("no/such/folder/x.bak"), cardDatabaseTables()}}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(backup({{QStringLiteral("main"), path("feidat"), cardDatabaseTables()}}, &error));  // a folder
    EXPECT_TRUE(QFileInfo(path("feidat")).isDir());
    EXPECT_FALSE(QFile::exists(path("feidat.part")));
}

} // namespace
