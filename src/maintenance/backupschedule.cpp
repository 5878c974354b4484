/*
 * Writes the hourly database backup and prunes the old ones. A timer drives tick(), which tests
 * the configured folder, derives two file names from the hour and hands both copies to one
 * BackupJob; the card backup's existence is what marks the hour as done. Retention runs inside
 * that job once the copies are in place, and onJobFinished() then drops the job, sets or clears
 * the retry time and emits the result. The kept list and the folder scan are compared as
 * normalised path strings, so both sides must pass through the same normalisation.
 */
#include "maintenance/backupschedule.h"

#include "common/ansi.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/programfolder.h"
#include "common/settings.h"
#include "maintenance/backupcopy.h"
#include "maintenance/backuprestore.h"
#include "storage/sqlitedb.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QTimer>

namespace {

const QString kBak = QStringLiteral(".bak");
// This suffix also ends in kBak, so a main database backup passes isBackupFileName() too. Code
// that must tell the two kinds apart has to test for the longer suffix.
const QString kMainBak = QStringLiteral(".fdn.bak");

// feibak.txt is written with native separators while a folder scan yields "/", so "C:\bak\.\a.bak"
// and "C:/bak/a.bak" must come out equal here. Letter case is left alone, which makes later
// comparisons case-sensitive.
QString normalised(const QString &path)
{
    QString p = path.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(p);
}

// Types outside this set count as local, so a further network file system has to be added here in
// lower case.
bool isNetworkFileSystem(const QByteArray &type)
{
    static const QSet<QByteArray> network = {"nfs", "nfs4", "cifs", "smb", "smb2", "smb3", "smbfs", "ncpfs",
                                             "afs", "9p", "ceph", "glusterfs", "lustre", "davfs", "sshfs",
                                             "fuse.sshfs", "fuse.glusterfs", "fuse.davfs2", "fuse.rclone",
                                             "fuse.s3fs", "fuse.cephfs"};
    return network.contains(type.toLower());
}

// A USB stick or memory card: the block device (or the disk it is a
// partition of) says so in sysfs.
bool isRemovableDevice(const QByteArray &device)
{
#ifdef Q_OS_LINUX
    if (!device.startsWith("/dev/"))
        return false;
    // Resolving links turns a mapped name into the kernel's own device name, the one sysfs is
    // keyed by. The result is empty when the device node does not exist.
    const QString name = QFileInfo(QString::fromLocal8Bit(device)).canonicalFilePath().section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        return false;
    // The sysfs entry of a partition sits inside that of its disk, as in ".../sdb/sdb1". Only the
    // disk has a "removable" file, so for sdb1 the first open fails and the parent folder answers;
    // the first file that opens decides.
    const QString node = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    for (const QString &dir : {node, QFileInfo(node).absolutePath()}) {
        QFile f(dir + QStringLiteral("/removable"));
        if (f.open(QIODevice::ReadOnly))
            return f.readAll().trimmed() == "1";
    }
    return false;
#else
    Q_UNUSED(device);
    return false;
#endif
}

bool isBackupFileName(const QString &path)
{
    return path.endsWith(kBak, Qt::CaseInsensitive);
}

// "…/20161224_09.fdn.bak" → "…/20161224_09.bak"
QString cardPartnerOf(const QString &mainBackup)
{
    return mainBackup.left(mainBackup.size() - kMainBak.size()) + kBak;
}

// "…/20161224_09.bak" → "…/20161224_09.fdn.bak"
QString mainPartnerOf(const QString &cardBackup)
{
    return cardBackup.left(cardBackup.size() - kBak.size()) + kMainBak;
}

void removeBackup(const QString &path, QStringList *removed)
{
    if (!isBackupFileName(path))
        return;  // the list never makes us delete anything but a backup
    // A card backup takes its main database partner with it: "20161224_09.bak" also removes
    // "20161224_09.fdn.bak". A main backup is removed alone.
    for (const QString &p : {path, path.endsWith(kMainBak, Qt::CaseInsensitive) ? QString() : mainPartnerOf(path)}) {
        // The order matters: the file is removed before `removed` is tested, so a null list still
        // deletes and merely records nothing. A file already gone is passed over.
        if (!p.isEmpty() && QFileInfo(p).isFile() && QFile::remove(p) && removed)
            *removed << p;
    }
}

} // namespace

// The first failed test fills `reason` and returns with ok false and `folder` empty, while `base`
// is set in every case for the message. The tests on the text come before mkpath(), so a refused
// name leaves no folder behind.
BackupFolder checkBackupFolder(const QString &sdirbak)
{
    BackupFolder r;
    r.base = sdirbak.trimmed().isEmpty() ? QDir::toNativeSeparators(ProgramFolder::path()) : sdirbak.trimmed();
    QString base = r.base;
#ifndef Q_OS_WIN
    // A drive letter names a Windows disk this machine does not have.
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(base).hasMatch()) {
        r.reason = QStringLiteral("a Windows drive letter");
        return r;
    }
#endif
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // After the replacement, "\\server\share" and "//server/share" look alike. The test has to
    // precede cleanPath(), which can fold the double slash.
    if (base.startsWith(QLatin1String("//"))) {
        r.reason = QStringLiteral("a network path");
        return r;
    }
    base = QDir::cleanPath(ProgramFolder::resolve(base));
    const QFileInfo info(base);
    if (info.exists() && !info.isDir()) {
        r.reason = QStringLiteral("not a folder");
        return r;
    }
    const QString folder = base + QStringLiteral("/datbak");
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        r.reason = QStringLiteral("the folder cannot be created");
        return r;
    }
    // The volume is looked up for "datbak" itself, after it was created, so a disk mounted at that
    // very folder is judged rather than the one above it.
    const QStorageInfo storage(folder);
    if (isNetworkFileSystem(storage.fileSystemType())) {
        r.reason = QStringLiteral("a network file system (%1)").arg(QString::fromLatin1(storage.fileSystemType()));
        return r;
    }
    if (isRemovableDevice(storage.device())) {
        r.reason = QStringLiteral("a removable disk");
        return r;
    }
    {
        // The permission bits do not tell (a read-only mount, root): try.
        QTemporaryFile probe(folder + QStringLiteral("/.writetest-XXXXXX"));
        // Opening can succeed on a full disk, hence the one byte and the flush. The probe file
        // removes itself at the end of this block.
        if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush()) {
            r.reason = QStringLiteral("files cannot be written there");
            return r;
        }
    }
    r.folder = folder + QLatin1Char('/');
    r.ok = true;
    return r;
}

QString backupStamp(const QDateTime &now)
{
    // "hh" is the 24-hour form here, so 09:00 and 09:59 both give "20161224_09". This shared stamp
    // is what limits backups to one per hour.
    return now.toString(QStringLiteral("yyyyMMdd_hh"));
}

QString cardBackupName(const QString &folder, const QString &stamp)
{
    return folder + stamp + kBak;
}

QString mainBackupName(const QString &folder, const QString &stamp)
{
    return folder + stamp + kMainBak;
}

QString backupListName(const QString &folder)
{
    return folder + QStringLiteral("feibak.txt");
}

QStringList readBackupList(const QString &folder)
{
    QFile f(backupListName(folder));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList out;
    // A repeated entry keeps its first place, which preserves the oldest-first order that
    // retention relies on. A list that cannot be opened reads as empty.
    for (const QString &line : TextFile::splitLines(TextFile::decode(f.readAll()))) {
        const QString p = normalised(line);
        if (!line.trimmed().isEmpty() && !out.contains(p))
            out << p;
    }
    return out;
}

bool applyBackupRetention(const QString &folder, const QString &newBackup, int keep, QStringList *removed,
                          QString *error)
{
    // With keep = 2, a list of 07 and 08 and a new 09, the 07 pair is deleted and the list becomes
    // 08, 09. Deletions come before the list is written, so a false result does not mean that
    // nothing was removed.
    QStringList list = readBackupList(folder);
    const QString added = normalised(newBackup);
    if (!list.contains(added))
        list << added;
    keep = std::max(keep, 1);  // the backup just made always stays
    while (list.size() > keep)
        removeBackup(list.takeFirst(), removed);

    // Taken after the trimming, so a dropped backup whose deletion failed is no longer listed and
    // gets a second attempt in the scan below.
    const QSet<QString> listed(list.cbegin(), list.cend());
    QDirIterator it(folder, {QStringLiteral("*.bak"), QStringLiteral("*.BAK")}, QDir::Files);
    while (it.hasNext()) {
        const QString path = normalised(it.next());
        const bool isMain = path.endsWith(kMainBak, Qt::CaseInsensitive);
        // The list names card backups, so "20161224_09.fdn.bak" is kept by looking up
        // "20161224_09.bak".
        if (listed.contains(path) || (isMain && listed.contains(cardPartnerOf(path))))
            continue;
        removeBackup(path, removed);
    }

    // QSaveFile replaces the old list only in commit(); a failed write leaves the previous
    // feibak.txt whole.
    QSaveFile out(backupListName(folder));
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    QString text;
    for (const QString &p : list)
        text += QDir::toNativeSeparators(p) + QStringLiteral("\r\n");
    out.write(Ansi::fromUnicode(text));
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    return true;
}

// ------------------------------------------------------------------ AutoBackup

AutoBackup::AutoBackup(SqliteDb &db, const Clock &clock, QObject *parent)
    : QObject(parent), m_db(db), m_clock(clock)
{
    m_timer = new QTimer(this);
    m_timer->setInterval(kIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &AutoBackup::tick);
}

// Defined here because the header only forward-declares BackupJob, and unique_ptr needs the
// complete type to delete it.
AutoBackup::~AutoBackup() = default;

void AutoBackup::start()
{
    m_timer->start();
}

void AutoBackup::stop()
{
    m_timer->stop();
}

bool AutoBackup::isBusy() const
{
    return m_job && m_job->isRunning();
}

void AutoBackup::report(const QString &text, const QString &detail)
{
    // The console shows every message; the error log gets one line per
    // distinct trouble, not one every ten seconds.
    const QString line = text + QStringLiteral(" (") + detail + QLatin1Char(')');
    if (line != m_lastLogged) {
        WriteErrorLog(QStringLiteral("AutoBackup: ") + line);
        m_lastLogged = line;
    }
    // Restarting only a timer that was running keeps an earlier stop() in force when a late job
    // failure is reported.
    const bool wasActive = m_timer->isActive();
    m_timer->stop();
    Q_EMIT problem(text);
    if (wasActive)
        m_timer->start();
}

void AutoBackup::tick()
{
    // m_inTick matters because report() emits problem() from inside this method, and a handler
    // that shows a message box runs the event loop, from which tick() could be entered again.
    if (m_inTick || isBusy() || !m_db.isOpen())
        return;
    // Zero means no failed copy is pending. A refused folder does not set this time, so it is
    // tested again at the next tick.
    if (m_retryAtTick != 0 && m_clock.tickMs() < m_retryAtTick)
        return;
    m_inTick = true;
    struct Leave {
        bool &flag;
        ~Leave() { flag = false; }
    } leave{m_inTick};

    Settings settings;
    const QString stamp = backupStamp(m_clock.now());
    const BackupFolder folder = checkBackupFolder(settings.string(QStringLiteral("SaJicajing"), QStringLiteral("sdirbak")));
    if (!folder.ok) {
        report(QStringLiteral("备份路径") + folder.base + QStringLiteral("不能写文件，请在设置系统中设置一下备份路径！"),
               folder.reason);
        return;
    }
    const QString target = cardBackupName(folder.folder, stamp);
    if (QFileInfo::exists(target))
        return;  // this hour is done

    // Leftovers of a copy that was cut off (power loss, kill) are no backups.
    QDirIterator parts(folder.folder, {QStringLiteral("*.bak.part")}, QDir::Files);
    while (parts.hasNext())
        QFile::remove(parts.next());

    // Kept as members because onJobFinished() needs them for its messages, when the clock may
    // already show the next hour.
    m_stamp = stamp;
    m_target = target;
    std::vector<BackupJob::Item> items = {
        {QStringLiteral("main"), target, cardDatabaseTables()},
        {QStringLiteral("fdn"), mainBackupName(folder.folder, stamp), mainDatabaseTables()},
    };
    m_job = std::make_unique<BackupJob>(m_db, std::move(items));
    // The list and the removal of old backups follow on the worker: a
    // removed backup is a large file given back to the disk, and the list
    // is synced, either of which can take the disk's time.
    const int keep = settings.integer(QStringLiteral("SaJicajing"), QStringLiteral("baksu"));
    m_job->setAfterPlaced([folder = folder.folder, target, keep] {
        QString listError;
        if (applyBackupRetention(folder, target, keep, nullptr, &listError))
            return QString();
        return backupListName(folder) + QStringLiteral(": ") + listError;
    });
    // Connected before start() so that the end of even a very short job is not missed.
    connect(m_job.get(), &BackupJob::finished, this, &AutoBackup::onJobFinished);
    m_job->start();
}

void AutoBackup::onJobFinished(bool ok, const QString &error)
{
    // Read first, because the release below empties m_job. From then on isBusy() is false and
    // job() is null for handlers of the signals emitted further down.
    const qint64 ms = m_job ? m_job->elapsedMs() : 0;
    // The job is done with; it goes once this signal has returned.
    if (m_job)
        m_job.release()->deleteLater();
    if (!ok) {
        // A failure at tick 100000 holds back new attempts until 160000. It is set before
        // report(), whose handler may keep the event loop running for a long time.
        m_retryAtTick = m_clock.tickMs() + kRetryAfterFailureMs;
        report(QStringLiteral("备份文件出错:") + m_stamp + QStringLiteral("请在设置系统中检查备份目录是否正确！或者")
                   + QDir::toNativeSeparators(m_target) + QStringLiteral("盘没有空间了！！") + QStringLiteral("或者根本就没有")
                   + QDir::toNativeSeparators(m_target) + QStringLiteral("盘?"),
               error);
        Q_EMIT finished(false, m_target);
        return;
    }
    m_retryAtTick = 0;
    // After a success the same trouble counts as new and is logged again if it returns.
    m_lastLogged.clear();
    if (!error.isEmpty())  // the backup landed, its list could not be written
        WriteErrorLog(QStringLiteral("AutoBackup: ") + error);
    // 12345 ms is shown as 12 seconds and 345 milliseconds.
    QString line = QStringLiteral("备份时间：%1 秒 %2 毫秒").arg(ms / 1000).arg(ms % 1000);
    if (const QString server = m_cardServer ? m_cardServer() : QString(); !server.isEmpty()) {
        line += QStringLiteral("（只有本机的数据；") + cardsOnServerBackupNote(server) + QStringLiteral("）");
        if (server != m_serverNoted) {
            WriteErrorLog(QStringLiteral("AutoBackup: the card data is on the data server %1; the hourly backup "
                                         "holds this desk's files only, the card database is backed up on that "
                                         "server (see docs/install.md)")
                              .arg(server));
            m_serverNoted = server;
        }
    }
    Q_EMIT logLine(line);
    Q_EMIT finished(true, m_target);
}
