#include "maintenance/backupcopy.h"

#include "storage/sqlitedb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <thread>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

QString engineText(sqlite3 *db, int rc)
{
    if (db)
        return QString::fromUtf8(sqlite3_errmsg(db));
    return QString::fromUtf8(sqlite3_errstr(rc));
}

// Writes the file's changed pages in [0, upTo) to the disk and waits for
// them, without the journal commit of a full sync. A copy written this way
// while it grows never piles up enough unwritten pages for the kernel to
// stall the thread that writes it (the event loop), nor for the service's
// own commits to wait behind them.
void writeBack(const QString &path, qint64 upTo)
{
#ifdef Q_OS_LINUX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::sync_file_range(fd, 0, upTo, SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
    ::close(fd);
#else
    Q_UNUSED(path);
    Q_UNUSED(upTo);
#endif
}

// Pushes a file's (or folder's) data to the disk.
bool syncPath(const QString &path, bool folder)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), folder ? O_RDONLY | O_DIRECTORY : O_RDWR);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#else
    if (folder)
        return true;  // folders cannot be synced there; the rename is durable with the file
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    return f.flush();
#endif
}

} // namespace

QString backupPartName(const QString &target)
{
    return target + QStringLiteral(".part");
}

QStringList cardDatabaseTables()
{
    return {QStringLiteral("FEICA"), QStringLiteral("PASS")};
}

QStringList mainDatabaseTables()
{
    return {QStringLiteral("TLlve"), QStringLiteral("AddfeiJILU"), QStringLiteral("JILU")};
}

bool checkDatabaseFile(const QString &path, const QStringList &requiredTables, QString *error,
                       const QStringList &foreignTables, DatabaseCheck depth)
{
    auto fail = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    QFileInfo fi(path);
    if (!fi.exists())
        return fail(QStringLiteral("文件不存在"));
    if (!fi.isFile())
        return fail(QStringLiteral("不是文件"));
    if (fi.size() == 0)
        return fail(QStringLiteral("文件是空的"));
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return fail(f.errorString());
        if (f.read(16) != QByteArray("SQLite format 3\0", 16))
            return fail(QStringLiteral("不是数据库文件"));
    }
    SqliteDb db;
    QString message;
    if (!db.openReadOnly(path, &message))
        return fail(message);
    // The file is read once, start to end: map it rather than copy every
    // page through the cache.
    db.exec(QStringLiteral("PRAGMA mmap_size=2147483648"));
    SqlResult rs;
    const QString check = depth == DatabaseCheck::Full ? QStringLiteral("PRAGMA integrity_check")
                                                       : QStringLiteral("PRAGMA quick_check");
    if (!db.select(check, {}, &rs, &message))
        return fail(QStringLiteral("数据库已损坏（%1）").arg(message));
    if (rs.isEmpty() || rs.rows[0].value(0).toString() != QLatin1String("ok")) {
        QStringList lines;
        for (int i = 0; i < rs.rowCount() && i < 3; ++i)
            lines << rs.rows[i].value(0).toString();
        return fail(QStringLiteral("数据库已损坏（%1）").arg(lines.join(QStringLiteral("; "))));
    }
    for (const QString &table : requiredTables) {
        if (!db.select(QStringLiteral("select name from sqlite_master where type='table' and name=?1 collate nocase"),
                       {table}, &rs, &message))
            return fail(message);
        if (rs.isEmpty())
            return fail(QStringLiteral("没有表 %1，不是这种数据库").arg(table));
    }
    for (const QString &table : foreignTables) {
        if (!db.select(QStringLiteral("select name from sqlite_master where type='table' and name=?1 collate nocase"),
                       {table}, &rs, &message))
            return fail(message);
        if (!rs.isEmpty())
            return fail(QStringLiteral("有表 %1，是另一种数据库").arg(table));
    }
    return true;
}

bool prepareBackupFile(const QString &part, const QStringList &requiredTables, QString *error,
                       const QStringList &foreignTables, DatabaseCheck depth)
{
    auto fail = [&](const QString &why) {
        QFile::remove(part);
        if (error)
            *error = why;
        return false;
    };
    // The disk writes while the processor checks: what is left of the
    // copy in slices first, so that the service's own commits never queue
    // behind the whole of it, then the sync that makes it durable.
    bool synced = false;
    std::thread sync([&] {
        const qint64 size = QFileInfo(part).size();
        for (qint64 upTo = BackupJob::kWriteBackBytes; upTo < size; upTo += BackupJob::kWriteBackBytes)
            writeBack(part, upTo);
        synced = syncPath(part, false);
    });
    QString why;
    const bool sound = checkDatabaseFile(part, requiredTables, &why, foreignTables, depth);
    sync.join();
    if (!synced)
        return fail(QStringLiteral("%1: 写入磁盘失败").arg(QDir::toNativeSeparators(part)));
    if (!sound)
        return fail(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(part), why));
    return true;
}

bool placeBackupFile(const QString &part, const QString &target, QString *error)
{
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(part.toStdU16String()),
                            std::filesystem::path(target.toStdU16String()), ec);
    if (ec) {
        QFile::remove(part);
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(target), QString::fromLocal8Bit(ec.message()));
        return false;
    }
    syncPath(QFileInfo(target).absolutePath(), true);
    return true;
}

// ------------------------------------------------------------------ OnlineCopy

namespace {
// The sources with a copy under way (main thread only).
std::vector<const SqliteDb *> g_activeSources;
} // namespace

int OnlineCopy::activeOn(const SqliteDb &source)
{
    return int(std::count(g_activeSources.begin(), g_activeSources.end(), &source));
}

OnlineCopy::OnlineCopy(SqliteDb &source, const QString &schema, const QString &partPath)
    : m_source(source), m_schema(schema), m_part(partPath)
{
}

OnlineCopy::~OnlineCopy()
{
    if (!m_closed)
        discard();
}

void OnlineCopy::discard()
{
    if (m_backup) {
        sqlite3_backup_finish(m_backup);
        m_backup = nullptr;
        g_activeSources.erase(std::find(g_activeSources.begin(), g_activeSources.end(), &m_source));
    }
    if (m_target) {
        sqlite3_close_v2(m_target);
        m_target = nullptr;
    }
    QFile::remove(m_part);
}

bool OnlineCopy::begin(QString *error)
{
    if (!m_source.isOpen()) {
        if (error)
            *error = QStringLiteral("数据库没有打开");
        return false;
    }
    QFile::remove(m_part);
    if (QFileInfo::exists(m_part)) {
        if (error)
            *error = QStringLiteral("%1: 不能写文件").arg(QDir::toNativeSeparators(m_part));
        return false;
    }
    int rc = sqlite3_open_v2(QFile::encodeName(m_part).constData(), &m_target,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(m_part), engineText(m_target, rc));
        discard();
        return false;
    }
    // The file is thrown away unless it is complete and checked, so it
    // needs neither a journal nor a sync per step; it is synced once whole.
    // Its pages are written once and never read back: a small cache sends
    // them to the file as the copy goes (where the write-back finds them)
    // instead of holding up to the engine's default 2,000 KiB of them in
    // the service's memory until the copy ends.
    sqlite3_exec(m_target, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-256", nullptr,
                 nullptr, nullptr);
    const QByteArray schema = m_schema.toUtf8();
    m_backup = sqlite3_backup_init(m_target, "main", m_source.handle(), schema.constData());
    if (!m_backup) {
        if (error)
            *error = engineText(m_target, SQLITE_ERROR);
        discard();
        return false;
    }
    g_activeSources.push_back(&m_source);
    return true;
}

OnlineCopy::Step OnlineCopy::step(int pages, QString *error)
{
    if (!m_backup)
        return Step::Failed;
    // Pages of a transaction that may still roll back never go into a copy.
    if (m_source.inTransaction())
        return Step::Wait;
    const int rc = sqlite3_backup_step(m_backup, pages);
    m_remaining = sqlite3_backup_remaining(m_backup);
    m_pageCount = sqlite3_backup_pagecount(m_backup);
    switch (rc & 0xff) {
    case SQLITE_OK:
        return Step::More;
    case SQLITE_DONE:
        return Step::Done;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Step::Wait;
    default:
        if (error)
            *error = engineText(m_target, rc);
        discard();
        return Step::Failed;
    }
}

bool OnlineCopy::close(QString *error)
{
    int rc = sqlite3_backup_finish(m_backup);
    m_backup = nullptr;
    g_activeSources.erase(std::find(g_activeSources.begin(), g_activeSources.end(), &m_source));
    if (rc != SQLITE_OK) {
        if (error)
            *error = engineText(m_target, rc);
        discard();
        return false;
    }
    rc = sqlite3_close_v2(m_target);
    m_target = nullptr;
    if (rc != SQLITE_OK) {
        if (error)
            *error = engineText(nullptr, rc);
        discard();
        return false;
    }
    m_closed = true;
    return true;
}

bool copyDatabaseNow(SqliteDb &source, const QString &schema, const QString &target,
                     const QStringList &requiredTables, QString *error)
{
    OnlineCopy copy(source, schema, backupPartName(target));
    if (!copy.begin(error))
        return false;
    for (;;) {
        const OnlineCopy::Step step = copy.step(-1, error);
        if (step == OnlineCopy::Step::Done)
            break;
        if (step == OnlineCopy::Step::Failed)
            return false;
        if (step == OnlineCopy::Step::Wait) {
            if (error)
                *error = QStringLiteral("数据库正忙，不能复制");
            return false;
        }
    }
    return copy.close(error)
        && prepareBackupFile(copy.partPath(), requiredTables, error, {}, DatabaseCheck::Full)
        && placeBackupFile(copy.partPath(), target, error);
}

// ------------------------------------------------------------------ BackupJob

BackupJob::BackupJob(SqliteDb &source, std::vector<Item> items, QObject *parent)
    : QObject(parent), m_source(source), m_items(std::move(items))
{
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &BackupJob::slice);
}

BackupJob::~BackupJob()
{
    waitForWriteBack();
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    for (const Item &item : m_items)
        QFile::remove(backupPartName(item.target));
}

void BackupJob::start()
{
    if (m_running)
        return;
    m_running = true;
    m_clock.start();
    m_copiedAt = 0;
    m_current = 0;
    m_copies.clear();
    for (const Item &item : m_items)
        m_copies.push_back(std::make_unique<OnlineCopy>(m_source, item.schema, backupPartName(item.target)));
    QString error;
    if (m_copies.empty()) {
        finish(false, QStringLiteral("nothing to copy"));
        return;
    }
    if (!m_copies[0]->begin(&error)) {
        finish(false, error);
        return;
    }
    m_timer->start(0);
}

void BackupJob::waitForWriteBack()
{
    if (m_writeBack.valid())
        m_writeBack.wait();
}

// Starts pushing the current copy's new pages to the disk when enough have
// piled up; true when the copy should wait for the disk before copying on.
bool BackupJob::writeBackDue()
{
    if (m_current >= m_copies.size())
        return false;
    const QString part = m_copies[m_current]->partPath();
    const qint64 size = QFileInfo(part).size();
    const bool busy = m_writeBack.valid()
        && m_writeBack.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    if (!busy && size - m_writtenBack >= kWriteBackBytes) {
        m_writtenBack = size;
        m_writeBack = std::async(std::launch::async, [part, size] { writeBack(part, size); });
        return false;
    }
    return busy && size - m_writtenBack > kMaxUnwrittenBytes;
}

void BackupJob::endSlice(const QElapsedTimer &turn, qint64 sliceStart)
{
    const qint64 took = m_sliceClock ? m_sliceClock() - sliceStart : turn.nsecsElapsed();
    m_longestSliceNs = std::max(m_longestSliceNs, took);
}

void BackupJob::slice()
{
    QElapsedTimer turn;
    turn.start();
    const qint64 sliceStart = m_sliceClock ? m_sliceClock() : 0;
    if (writeBackDue()) {
        endSlice(turn, sliceStart);
        m_timer->start(2);
        return;
    }
    while (m_current < m_copies.size()) {
        OnlineCopy &copy = *m_copies[m_current];
        QElapsedTimer one;
        one.start();
        QString error;
        const OnlineCopy::Step s = copy.step(m_pagesPerStep, &error);
        // Keep one step near a millisecond, whatever the disk and the pages.
        const qint64 took = one.nsecsElapsed();
        if (s == OnlineCopy::Step::More) {
            if (took < 500000 && m_pagesPerStep < m_maxPages)
                m_pagesPerStep = std::min(m_pagesPerStep * 2, m_maxPages);
            else if (took > 2000000 && m_pagesPerStep > 8)
                m_pagesPerStep /= 2;
        }
        if (s == OnlineCopy::Step::Failed) {
            finish(false, error);
            return;
        }
        if (s == OnlineCopy::Step::Wait) {
            if (!m_waiting.isValid())
                m_waiting.start();
            if (m_waiting.elapsed() > kMaxWaitMs) {
                finish(false, QStringLiteral("数据库一直在忙，备份没有完成"));
                return;
            }
            endSlice(turn, sliceStart);
            m_timer->start(20);
            return;
        }
        m_waiting.invalidate();
        qint64 done = 0;
        qint64 total = 0;
        for (size_t i = 0; i < m_copies.size(); ++i) {
            const OnlineCopy &c = *m_copies[i];
            total += c.pageCount();
            done += i < m_current ? c.pageCount() : i == m_current ? c.pageCount() - c.remaining() : 0;
        }
        if (s == OnlineCopy::Step::Done) {
            // A push still under way goes on beside the next copy; the
            // seal's full sync covers whatever it has not written.
            m_writtenBack = 0;
            if (!copy.close(&error)) {
                finish(false, error);
                return;
            }
            ++m_current;
            if (m_current < m_copies.size() && !m_copies[m_current]->begin(&error)) {
                finish(false, error);
                return;
            }
        }
        if (turn.elapsed() >= m_sliceMs || writeBackDue()) {
            endSlice(turn, sliceStart);
            Q_EMIT progress(done, total);
            m_timer->start(0);
            return;
        }
    }
    endSlice(turn, sliceStart);
    m_copiedAt = m_clock.elapsed();
    sealAll();
}

void BackupJob::sealAll()
{
    std::vector<Item> items = m_items;
    // Every copy is synced and checked before any is put in place, so a
    // set of backups (the card and the main database of one hour) lands
    // whole or not at all. What follows a landed backup (setAfterPlaced)
    // runs here too: its removals and syncs would otherwise hold the event
    // loop as long as the disk takes.
    m_worker = QThread::create([this, items, after = m_afterPlaced] {
        QString error;
        bool ok = true;
        for (const Item &item : items)
            if (ok && !prepareBackupFile(backupPartName(item.target), item.requiredTables, &error))
                ok = false;
        std::vector<QString> placed;
        for (const Item &item : items) {
            if (ok && !placeBackupFile(backupPartName(item.target), item.target, &error))
                ok = false;
            else if (ok)
                placed.push_back(item.target);
        }
        if (!ok)
            for (const QString &target : placed)
                QFile::remove(target);
        if (ok && after)
            error = after();
        m_sealOk = ok;
        m_sealError = error;
    });
    connect(m_worker, &QThread::finished, this, [this] {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
        finish(m_sealOk, m_sealError);
    });
    m_worker->start();
    Q_EMIT copied();
}

void BackupJob::finish(bool ok, const QString &error)
{
    m_timer->stop();
    waitForWriteBack();
    m_writtenBack = 0;
    m_copies.clear();  // removes unfinished part files
    if (!ok)
        for (const Item &item : m_items)
            QFile::remove(backupPartName(item.target));
    m_running = false;
    Q_EMIT finished(ok, error);
}
