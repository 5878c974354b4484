#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <vector>

class QThread;
class QTimer;
class SqliteDb;
struct sqlite3;
struct sqlite3_backup;

// Copies of the live databases made with the engine's online backup.
//
// A copy is taken on the service's own connection, a few pages per turn
// of the event loop, so the console and the PCs are answered while it
// runs. Every change the service commits while a copy is under way is
// written into the copy by the engine as well, so the finished copy is the
// database as it stands at the end, never a mix of two moments. A step is
// only taken while no transaction is open on the connection: a copy never
// holds pages that might still be rolled back.
//
// A copy is written under a temporary name (the target followed by
// ".part"), synced, checked by the engine (DatabaseCheck) and only then
// renamed to its name, so a crash or a kill at any moment leaves either
// the previous file or the whole new one, never a half file under a
// backup's name.

// The temporary name of a copy on its way to `target`.
QString backupPartName(const QString &target);

// How deep a database file is checked.
enum class DatabaseCheck {
    // "PRAGMA integrity_check": every page, cell and record, and every index
    // against its table. A restore uses it before anything is replaced.
    Full,
    // "PRAGMA quick_check": every page, cell and record, not the agreement
    // of indexes with their tables (that mirrors the live database, not the
    // copy). A fraction of the time: the check of every backup copy.
    Quick,
};

// Checks a database file without changing it: the engine's check must
// answer "ok", every table of `requiredTables` must be there and none of
// `foreignTables` (the mark of another kind of database). False with
// *error set otherwise (not a database, damaged, truncated, another
// layout).
bool checkDatabaseFile(const QString &path, const QStringList &requiredTables, QString *error,
                       const QStringList &foreignTables = {}, DatabaseCheck depth = DatabaseCheck::Full);

// The tables a card database must hold to count as one.
QStringList cardDatabaseTables();
// The tables a main database must hold to count as one.
QStringList mainDatabaseTables();

// Syncs `part` and checks it (checkDatabaseFile), both at once: the check
// reads what the sync writes out. On failure `part` is removed. Runs on a
// worker thread: it touches only that file.
bool prepareBackupFile(const QString &part, const QStringList &requiredTables, QString *error,
                       const QStringList &foreignTables = {}, DatabaseCheck depth = DatabaseCheck::Quick);
// Renames a prepared `part` to `target` (replacing an older file of that
// name) and syncs the folder.
bool placeBackupFile(const QString &part, const QString &target, QString *error);

// Copies schema `schema` of `source` to `target` at once, on the calling
// thread (no other work waits for it: the command-line tools), with the
// same part file, sync, full check and rename as a backup. False with
// *error when no sound copy landed.
bool copyDatabaseNow(SqliteDb &source, const QString &schema, const QString &target,
                     const QStringList &requiredTables, QString *error);

// One database of a live connection copied into a new file, step by step.
class OnlineCopy {
public:
    // `schema` is the source's schema name on `source` ("main", "fdn").
    OnlineCopy(SqliteDb &source, const QString &schema, const QString &partPath);
    ~OnlineCopy();  // a copy that did not reach close() is removed
    OnlineCopy(const OnlineCopy &) = delete;
    OnlineCopy &operator=(const OnlineCopy &) = delete;

    // Creates the file (an old one of the same name is replaced).
    bool begin(QString *error);
    enum class Step { More, Wait, Done, Failed };
    // Copies up to `pages` pages. Wait: the connection is inside a
    // transaction or the file is locked; try again a moment later.
    Step step(int pages, QString *error);
    int remaining() const { return m_remaining; }
    int pageCount() const { return m_pageCount; }
    // Copies under way from `source`: while there is one, its connection
    // must not be closed (a restore waits).
    static int activeOn(const SqliteDb &source);
    // Finishes the copy and closes the file (kept under its part name).
    bool close(QString *error);
    QString partPath() const { return m_part; }

private:
    void discard();

    SqliteDb &m_source;
    QString m_schema;
    QString m_part;
    sqlite3 *m_target = nullptr;
    sqlite3_backup *m_backup = nullptr;
    int m_remaining = 0;
    int m_pageCount = 0;
    bool m_closed = false;
};

// A backup of one or more databases of the service's connection, each to
// its own target file: copied on the event loop, then synced, checked and
// renamed on a worker thread. Reports progress in pages and its end.
class BackupJob : public QObject {
    Q_OBJECT
public:
    struct Item {
        QString schema;              // "main" (card database) or "fdn" (main database)
        QString target;              // final file name
        QStringList requiredTables;  // what the check expects in the copy
    };
    BackupJob(SqliteDb &source, std::vector<Item> items, QObject *parent = nullptr);
    ~BackupJob() override;  // waits for a running check, removes unfinished copies

    // Work that follows a backup that landed (the list of kept backups, the
    // removal of old ones): run on the worker thread right after the
    // copies are in place, before finished(). It touches files only; its
    // text, when not empty, is passed on with finished() as `error` of a
    // backup that landed all the same.
    void setAfterPlaced(std::function<QString()> work) { m_afterPlaced = std::move(work); }

    void start();
    bool isRunning() const { return m_running; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // When the last page was copied (the rest is the sync and the check).
    qint64 copiedAtMs() const { return m_copiedAt; }
    // The longest time one turn of the event loop spent copying, ms.
    double longestSliceMs() const { return double(m_longestSliceNs) / 1e6; }
    // The clock the turns are measured with for longestSliceMs(), in ns
    // (a benchmark on a shared machine leaves out the thread's waits for a
    // processor). By default the wall clock; the turns' limit always runs
    // on the wall clock.
    void setSliceClock(std::function<qint64()> nowNs) { m_sliceClock = std::move(nowNs); }

    // How long one turn of the event loop may copy.
    static constexpr int kSliceMs = 10;
    // Narrows a turn (tests and benchmarks: many turns on a small file).
    void setSliceLimit(int sliceMs, int maxPagesPerStep)
    {
        m_sliceMs = sliceMs;
        m_maxPages = maxPagesPerStep;
        m_pagesPerStep = std::min(m_pagesPerStep, maxPagesPerStep);
    }
    // A copy that cannot take a step (a transaction kept open) for this
    // long gives up.
    static constexpr int kMaxWaitMs = 120000;
    // The copy's pages are pushed to the disk by a helper thread whenever
    // this much was written since the last push, and the copy pauses while
    // more than kMaxUnwrittenBytes wait for the disk.
    static constexpr qint64 kWriteBackBytes = 4 << 20;
    static constexpr qint64 kMaxUnwrittenBytes = 32 << 20;

Q_SIGNALS:
    void progress(qint64 pagesDone, qint64 pagesTotal);
    // The last page is copied; the worker syncs, checks and places the
    // copies from here on.
    void copied();
    void finished(bool ok, const QString &error);

private:
    void slice();
    void endSlice(const QElapsedTimer &turn, qint64 sliceStart);
    bool writeBackDue();
    void waitForWriteBack();
    void sealAll();
    void finish(bool ok, const QString &error);

    SqliteDb &m_source;
    std::vector<Item> m_items;
    std::vector<std::unique_ptr<OnlineCopy>> m_copies;
    size_t m_current = 0;
    QTimer *m_timer = nullptr;
    QThread *m_worker = nullptr;
    QElapsedTimer m_clock;
    QElapsedTimer m_waiting;
    qint64 m_longestSliceNs = 0;
    std::function<qint64()> m_sliceClock;
    qint64 m_copiedAt = 0;
    int m_pagesPerStep = 64;
    int m_sliceMs = kSliceMs;
    int m_maxPages = 65536;
    bool m_running = false;
    QString m_sealError;
    bool m_sealOk = false;
    std::function<QString()> m_afterPlaced;
    std::future<void> m_writeBack;  // the helper thread's push of the current copy's pages
    qint64 m_writtenBack = 0;       // bytes of the current copy pushed so far (or being pushed)
};
