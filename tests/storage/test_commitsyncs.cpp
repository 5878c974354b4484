// How the two database files commit: the connection settings, the disk
// syncs of a two-file and of a one-file transaction, and what a crash in
// the middle of a two-file commit leaves after the next start.
//
// A small VFS wrapped around the engine's default one counts the syncs per
// kind of file and can end the process at a chosen point of the commit.
#include "storage/datamodules.h"
#include "storagefixture.h"

#include <QFileInfo>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// ------------------------------------------------------------- counting VFS

struct SyncCounts {
    int databaseSyncs = 0;
    int journalSyncs = 0;
    int superJournalSyncs = 0;
    int superJournalsOpened = 0;
};

// Both points sit on either side of the moment a two-file commit takes effect, which is the
// deletion of the super-journal. Stopping before it must bring back the old rows; stopping after
// it must keep the new ones.
enum class CrashPoint { None, AtSyncOfMainDatabaseFile, AfterSuperJournalDeleted };

SyncCounts g_counts;
CrashPoint g_crash = CrashPoint::None;
// Every forwarding function below calls through this pointer, so SetUp fills it before it
// registers the counting VFS.
sqlite3_vfs *g_base = nullptr;

// SQLite allocates this whole struct and hands it around as a sqlite3_file pointer. The casts in
// this file rely on base staying the first member, so that both pointers have the same address.
struct CountingFile {
    sqlite3_file base;
    int kind;  // SQLITE_OPEN_MAIN_DB / _MAIN_JOURNAL / _SUPER_JOURNAL / other
    // Main here is the program's name for feica.fdn, which the connection reaches under the schema
    // name fdn. The schema SQLite calls main is the card file.
    bool isMainDatabaseFile;  // feica.fdn
    sqlite3_file *real;
};

sqlite3_file *real(sqlite3_file *f) { return reinterpret_cast<CountingFile *>(f)->real; }

// The engine's own file object is a separate allocation made in vfsOpen, so it is freed here after
// its close. Its method table may be null, in which case there is nothing to close.
int fileClose(sqlite3_file *f)
{
    const int rc = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
    sqlite3_free(real(f));
    return rc;
}
int fileRead(sqlite3_file *f, void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xRead(real(f), b, n, o); }
int fileWrite(sqlite3_file *f, const void *b, int n, sqlite3_int64 o) { return real(f)->pMethods->xWrite(real(f), b, n, o); }
int fileTruncate(sqlite3_file *f, sqlite3_int64 s) { return real(f)->pMethods->xTruncate(real(f), s); }
int fileSync(sqlite3_file *f, int flags)
{
    auto *cf = reinterpret_cast<CountingFile *>(f);
    if (cf->kind == SQLITE_OPEN_MAIN_DB) {
        // The card file is written first; at the main file's sync both files
        // hold the new pages and the super-journal still exists.
        if (cf->isMainDatabaseFile && g_crash == CrashPoint::AtSyncOfMainDatabaseFile)
            _exit(0);
        // Counted before the real sync runs, so a failing sync counts as well. Kinds that match no
        // branch, such as temporary files, are synced but not counted.
        ++g_counts.databaseSyncs;
    } else if (cf->kind == SQLITE_OPEN_MAIN_JOURNAL) {
        ++g_counts.journalSyncs;
    } else if (cf->kind == SQLITE_OPEN_SUPER_JOURNAL) {
        ++g_counts.superJournalSyncs;
    }
    return real(f)->pMethods->xSync(real(f), flags);
}
int fileSize(sqlite3_file *f, sqlite3_int64 *s) { return real(f)->pMethods->xFileSize(real(f), s); }
int fileLock(sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); }
int fileUnlock(sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); }
int fileCheckLock(sqlite3_file *f, int *r) { return real(f)->pMethods->xCheckReservedLock(real(f), r); }
int fileControl(sqlite3_file *f, int op, void *a) { return real(f)->pMethods->xFileControl(real(f), op, a); }
// SQLite adapts its journal handling to the sector size and device characteristics. Passing on the
// engine's own answers keeps the sync counts the same as without the wrapper.
int fileSectorSize(sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); }
int fileDevice(sqlite3_file *f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

// Version 1: no shared memory (no WAL) and no memory mapping.
const sqlite3_io_methods kCountingMethods = {
    1, fileClose, fileRead, fileWrite, fileTruncate, fileSync, fileSize, fileLock, fileUnlock, fileCheckLock,
    fileControl, fileSectorSize, fileDevice, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

int vfsOpen(sqlite3_vfs *, const char *name, sqlite3_file *f, int flags, int *outFlags)
{
    auto *cf = reinterpret_cast<CountingFile *>(f);
    // SQLite calls xClose after a failed open if the method table is set. It stays null until the
    // open has succeeded, so the error paths below can free the inner file themselves without a
    // second free in fileClose.
    cf->base.pMethods = nullptr;
    cf->real = static_cast<sqlite3_file *>(sqlite3_malloc(g_base->szOsFile));
    if (!cf->real)
        return SQLITE_NOMEM;
    memset(cf->real, 0, size_t(g_base->szOsFile));
    const int rc = g_base->xOpen(g_base, name, cf->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        sqlite3_free(cf->real);
        return rc;
    }
    // The flags also carry bits such as read-write and create; the mask leaves only the file type,
    // or 0 for other kinds. SQLite opens attached databases as SQLITE_OPEN_MAIN_DB too, so both
    // data files get that kind.
    cf->kind = flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL);
    // SQLite passes a null name for temporary files. Matching the end of the name keeps out the
    // file's journal: feica.fdn-journal contains the name but does not end with it.
    cf->isMainDatabaseFile = name && QString::fromUtf8(name).endsWith(QLatin1String("feica.fdn"));
    if (cf->kind == SQLITE_OPEN_SUPER_JOURNAL)
        ++g_counts.superJournalsOpened;
    cf->base.pMethods = &kCountingMethods;
    return SQLITE_OK;
}

// The real deletion comes before the crash check, because deleting the super-journal is what
// commits both files. SQLite builds super-journal names with -mj after the database name, which
// tells them from the -journal files deleted later in the same commit.
int vfsDelete(sqlite3_vfs *, const char *name, int syncDir)
{
    const int rc = g_base->xDelete(g_base, name, syncDir);
    if (g_crash == CrashPoint::AfterSuperJournalDeleted && QString::fromUtf8(name).contains(QLatin1String("-mj")))
        _exit(0);
    return rc;
}
int vfsAccess(sqlite3_vfs *, const char *n, int f, int *r) { return g_base->xAccess(g_base, n, f, r); }
int vfsFullPathname(sqlite3_vfs *, const char *n, int s, char *o) { return g_base->xFullPathname(g_base, n, s, o); }
void *vfsDlOpen(sqlite3_vfs *, const char *n) { return g_base->xDlOpen(g_base, n); }
void vfsDlError(sqlite3_vfs *, int n, char *m) { g_base->xDlError(g_base, n, m); }
void (*vfsDlSym(sqlite3_vfs *, void *h, const char *s))(void) { return g_base->xDlSym(g_base, h, s); }
void vfsDlClose(sqlite3_vfs *, void *h) { g_base->xDlClose(g_base, h); }
int vfsRandomness(sqlite3_vfs *, int n, char *o) { return g_base->xRandomness(g_base, n, o); }
int vfsSleep(sqlite3_vfs *, int us) { return g_base->xSleep(g_base, us); }
int vfsCurrentTime(sqlite3_vfs *, double *t) { return g_base->xCurrentTime(g_base, t); }
int vfsLastError(sqlite3_vfs *, int n, char *m) { return g_base->xGetLastError ? g_base->xGetLastError(g_base, n, m) : 0; }

// Version 1 ends the used members at xGetLastError, so the later entries stay null. SetUp fills in
// the path length, which depends on the engine's default VFS and is not known here.
sqlite3_vfs g_counting = {1, int(sizeof(CountingFile)), 0, nullptr, "lt-counting", nullptr, vfsOpen, vfsDelete,
                          vfsAccess, vfsFullPathname, vfsDlOpen, vfsDlError, vfsDlSym, vfsDlClose, vfsRandomness,
                          vfsSleep, vfsCurrentTime, vfsLastError, nullptr, nullptr, nullptr, nullptr};

// ------------------------------------------------------------------ fixture

class CommitSyncs : public StorageTest {
protected:
    void SetUp() override
    {
        g_base = sqlite3_vfs_find(nullptr);
        ASSERT_NE(g_base, nullptr);
        g_counting.mxPathname = g_base->mxPathname;
        g_counting.szOsFile = int(sizeof(CountingFile));
        ASSERT_EQ(sqlite3_vfs_register(&g_counting, 1), SQLITE_OK);  // the default from here on
        g_crash = CrashPoint::None;
        // A connection keeps the VFS it was opened with, so the counting VFS has to be the default
        // before the base fixture runs and opens anything.
        StorageTest::SetUp();
        Tfeica3 card;
        card.CAHO = QStringLiteral("M100");
        card.MIMA = QStringLiteral("pw");
        card.catype = 1;
        card.yufei = 30;
        ASSERT_TRUE(cards().AddADOchin(card));
        md().AddADOTILivecom(QStringLiteral("PC07"));
        // Reset last, so the syncs spent on creating the files and adding the card and the PC07
        // row do not show up in a test's counts.
        g_counts = SyncCounts();
    }
    void TearDown() override
    {
        StorageTest::TearDown();
        sqlite3_vfs_unregister(&g_counting);
        // After the default VFS is unregistered, SQLite picks any remaining one as the default.
        // Registering the engine's own again with 1 makes the choice definite for later tests.
        sqlite3_vfs_register(g_base, 1);
    }
    // The login's unit: the card's logged-in mark and the session row.
    bool logIn()
    {
        Tfeica3 card;
        card.CAHO = QStringLiteral("M100");
        card.catype = 1;
        LlveData row;
        row.mi = QStringLiteral("PC07");
        row.CAHO = QStringLiteral("M100");
        row.fupro = true;
        // The first statement changes the card file and the second feica.fdn, so this one
        // transaction has to commit two files. A failing step skips the rest, commit included, and
        // gives false.
        DbTransaction tx(db());
        return tx.ok() && cards().xiaoetdenlu(card) && md().UpdateTLlve(row) && tx.commit();
    }
    qint64 loggedInMark() { return scalar(QStringLiteral("select YesDenLu from main.FEICA where CAHO='M100'")).toLongLong(); }
    std::string sessionCard()
    {
        return scalar(QStringLiteral("select CAHO from fdn.TLlve where mi='PC07'")).toString().toStdString();
    }
    std::string pragma(const QString &schema, const QString &name)
    {
        return scalar(QStringLiteral("PRAGMA %1.%2").arg(schema, name)).toString().toStdString();
    }
    // The first pattern finds the rollback journals of the single files, the second the
    // super-journals. An empty list after a commit means that SQLite has cleaned up completely.
    static QStringList leftOverJournals()
    {
        QDir dir(ProgramFolder::resolve(QStringLiteral("feidat")));
        return dir.entryList({QStringLiteral("*-journal"), QStringLiteral("*-mj*")}, QDir::Files);
    }
};

TEST_F(CommitSyncs, BothFilesUseRollbackJournalsWithNormalSync)
{
    for (const char *schema : {"main", "fdn"}) {
        const QString s = QString::fromLatin1(schema);
        EXPECT_EQ(pragma(s, QStringLiteral("journal_mode")), "delete") << schema;
        // The synchronous setting belongs to each schema of a connection, so a value set for main
        // says nothing about fdn; hence the loop over both.
        EXPECT_EQ(pragma(s, QStringLiteral("synchronous")), "1") << schema;  // NORMAL
        EXPECT_EQ(pragma(s, QStringLiteral("locking_mode")), "normal") << schema;
    }
}

// Both files many times bigger than their page caches, every page read
// (as the hourly backup reads them): the connection holds at most its two
// fixed caches, however big the files grow.
TEST_F(CommitSyncs, PageCachesStayWithinTheirFixedSizeWhateverTheFileSize)
{
    constexpr qint64 kBound = 2 * qint64(DataModules::kPageCacheKiB) * 1024;
    for (const char *schema : {"main", "fdn"}) {
        const QString s = QString::fromLatin1(schema);
        // A negative cache_size is a limit in KiB, a positive one a number of pages. The expected
        // value is therefore the constant with its sign turned.
        EXPECT_EQ(pragma(s, QStringLiteral("cache_size")), std::to_string(-DataModules::kPageCacheKiB)) << schema;
        ASSERT_TRUE(db().exec(QStringLiteral("CREATE TABLE %1.bulk (x TEXT)").arg(s)));
        DbTransaction tx(db());
        SqliteStatement insert(db(), QStringLiteral("insert into %1.bulk (x) values (?1)").arg(s));
        for (int i = 0; i < 12000; ++i) {
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset comes before the next bind.
            insert.reset();
            ASSERT_TRUE(insert.bind(1, QString(250, QLatin1Char('a' + i % 26))).run());
        }
        ASSERT_TRUE(tx.commit());
    }
    EXPECT_GT(QFileInfo(DataModules::cardFileName()).size(), 2 * kBound);
    EXPECT_GT(QFileInfo(DataModules::mainFileName()).size(), 2 * kBound);
    // Summing the text lengths makes SQLite read every row back: 12000 rows of 250 characters give
    // 3,000,000 per file. This pushes far more pages through the caches than they may hold.
    for (const char *schema : {"main", "fdn"})
        EXPECT_EQ(scalar(QStringLiteral("select sum(length(x)) from %1.bulk").arg(QLatin1String(schema))).toLongLong(),
                  12000 * 250);
    int used = 0;
    int highest = 0;
    // The figure covers the page caches of all schemas of the connection, so it is compared with
    // the bound for both files together.
    ASSERT_EQ(sqlite3_db_status(db().handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0), SQLITE_OK);
    // Each page's own header on top of the page: a few per cent.
    EXPECT_LE(used, kBound * 11 / 10);
    EXPECT_GT(used, kBound / 2);  // the caches are used, not bypassed
}

TEST_F(CommitSyncs, TwoFileCommitGoesThroughTheSuperJournalWithOneSyncPerFile)
{
    ASSERT_TRUE(logIn());
    EXPECT_EQ(g_counts.superJournalsOpened, 1);
    EXPECT_EQ(g_counts.superJournalSyncs, 1);
    // One sync for each of the two journals; with FULL the count would be 4. Together with the
    // super-journal and the two database files the login costs 1 + 2 + 2 = 5 syncs.
    EXPECT_EQ(g_counts.journalSyncs, 2);   // FULL syncs each journal twice
    EXPECT_EQ(g_counts.databaseSyncs, 2);
    EXPECT_EQ(loggedInMark(), 1);
    EXPECT_EQ(sessionCard(), "M100");
    EXPECT_TRUE(leftOverJournals().isEmpty()) << leftOverJournals().join(' ').toStdString();
}

// SQLite needs a super-journal only when a transaction has changed more than one file. Each of
// these updates touches a single schema and costs one journal sync and one database sync, 2
// instead of the 5 of a login.
TEST_F(CommitSyncs, OneFileTransactionCommitsWithoutTheSuperJournal)
{
    for (const char *sql : {"Update main.FEICA set cisu=cisu+1 where CAHO='M100'",
                            "Update fdn.TLlve set Ustimes=Ustimes+1 where mi='PC07'"}) {
        g_counts = SyncCounts();
        DbTransaction tx(db());
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db().execute(QString::fromLatin1(sql))) << sql;
        ASSERT_TRUE(tx.commit()) << sql;
        EXPECT_EQ(g_counts.superJournalsOpened, 0) << sql;
        EXPECT_EQ(g_counts.journalSyncs, 1) << sql;
        EXPECT_EQ(g_counts.databaseSyncs, 1) << sql;
    }
}

// The process ends inside the commit of a login; the next start finds the
// journals the crash left and must leave both files all-old or all-new.
struct CrashCase {
    CrashPoint point;
    // Whether the new rows must be there after the next start; true only when the super-journal
    // was already gone at the crash.
    bool committed;
    const char *name;
};

// CommitSyncs already derives from the test base class, so only the parameter interface is added.
// The inherited SetUp gives both cases the same logged-out card and session row.
class CrashInTwoFileCommit : public CommitSyncs, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashInTwoFileCommit, NextStartLeavesBothFilesAllOldOrAllNew)
{
    const CrashCase c = GetParam();
    // An SQLite connection must not be carried across a fork, so the parent closes its own first.
    // This also releases its locks before the child opens the files.
    data->close();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the files itself (locks are per process) and
        // ends inside the commit; reaching the end means no crash happened.
        g_crash = c.point;
        DataModules own(clock);
        QString error;
        if (!own.open(&error))
            _exit(2);
        Tfeica3 card;
        card.CAHO = QStringLiteral("M100");
        card.catype = 1;
        LlveData row;
        row.mi = QStringLiteral("PC07");
        row.CAHO = QStringLiteral("M100");
        row.fupro = true;
        DbTransaction tx(own.db());
        const bool ok = tx.ok() && own.cards().xiaoetdenlu(card) && own.main().UpdateTLlve(row) && tx.commit();
        // Exit code 0 is reserved for the crash points: 2 means the open failed, 3 that the commit
        // ran through, 4 that a step failed. _exit also keeps the child from running on into the
        // rest of the test program.
        _exit(ok ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the child did not stop at the crash point";
    if (!c.committed) {
        ASSERT_FALSE(leftOverJournals().isEmpty());  // the crash left a hot journal behind
    }

    // The crash point was set only in the child's copy of memory, so the parent opens normally.
    // Where the super-journal still exists, SQLite plays both journals back and the old rows
    // return; where it is gone, the journals naming it count as stale and the new rows stay.
    openData();
    EXPECT_EQ(loggedInMark(), c.committed ? 1 : 0);
    EXPECT_EQ(sessionCard(), c.committed ? "M100" : "-");
    EXPECT_EQ(pragma(QStringLiteral("main"), QStringLiteral("integrity_check")), "ok");
    EXPECT_EQ(pragma(QStringLiteral("fdn"), QStringLiteral("integrity_check")), "ok");
}

// The name becomes part of the test's name, so it has to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(CommitSyncs, CrashInTwoFileCommit,
                         ::testing::Values(CrashCase{CrashPoint::AtSyncOfMainDatabaseFile, false, "BeforeCommitPoint"},
                                           CrashCase{CrashPoint::AfterSuperJournalDeleted, true, "AfterCommitPoint"}),
                         [](const ::testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.name); });

} // namespace
