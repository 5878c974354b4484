#pragma once
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class BackupJob;
class Clock;
class QTimer;
class SqliteDb;

// The automatic backup: at most one per hour of the clock, into the folder
// "datbak/" under the backup folder of the settings (SaJicajing/sdirbak,
// the program folder by default), named by the hour ("20161224_09.bak" for
// the card database, "20161224_09.fdn.bak" for the main database of the
// same moment). The list "feibak.txt" in that folder names the kept card
// backups, oldest first; SaJicajing/baksu of them are kept, and every
// other ".bak" file of the folder is removed.

// The outcome of the backup folder test: it must be a local folder (not a
// network share, not a removable disk) in which we can create files.
struct BackupFolder {
    bool ok = false;
    QString base;    // the configured folder, as shown in messages
    QString folder;  // base + "/datbak/" (absolute, with the trailing "/")
    QString reason;  // why it is refused (for the error log)
};
// `sdirbak` empty means the program folder; a relative name resolves
// against it. Creates the "datbak" folder when missing.
BackupFolder checkBackupFolder(const QString &sdirbak);

QString backupStamp(const QDateTime &now);  // "yyyyMMdd_hh"
QString cardBackupName(const QString &folder, const QString &stamp);  // folder + stamp + ".bak"
QString mainBackupName(const QString &folder, const QString &stamp);  // folder + stamp + ".fdn.bak"
QString backupListName(const QString &folder);                        // folder + "feibak.txt"

// Records a new card backup in the folder's list and applies the
// retention: the oldest listed backups beyond `keep` are removed, then
// every ".bak" file of the folder that is not listed (nor the main
// database backup of a listed one). Only ".bak" files are ever removed,
// whatever the list says. The removed files go to *removed.
bool applyBackupRetention(const QString &folder, const QString &newBackup, int keep, QStringList *removed,
                          QString *error);
QStringList readBackupList(const QString &folder);

class AutoBackup : public QObject {
    Q_OBJECT
public:
    AutoBackup(SqliteDb &db, const Clock &clock, QObject *parent = nullptr);
    ~AutoBackup() override;

    // Runs tick() every kIntervalMs.
    void start();
    void stop();
    // One tick: starts this hour's backup when it is not there yet.
    void tick();
    bool isBusy() const;
    // Where the card data is while the desk works on a data server ("" while
    // the cards are local), asked at each backup. The local files are backed
    // up all the same, but the cards are not in them: the log line says so,
    // and the error log once per run (a desk without a console).
    void setCardDataServer(std::function<QString()> server) { m_cardServer = std::move(server); }
    // The running copy (nullptr when none): its timings for benchmarks.
    const BackupJob *job() const { return m_job.get(); }

    static constexpr int kIntervalMs = 10000;
    // After a failed backup the next attempt waits this long.
    static constexpr int kRetryAfterFailureMs = 60000;

Q_SIGNALS:
    // A line for the console's log box ("备份时间：…").
    void logLine(const QString &text);
    // A message for the cashier (caption "提示："). The timer stands still
    // until the handler returns, so a message box shown from it is not
    // followed by another one behind it.
    void problem(const QString &text);
    // The end of a backup run: its card backup file, and whether it landed.
    void finished(bool ok, const QString &cardBackup);

private:
    void onJobFinished(bool ok, const QString &error);
    void report(const QString &text, const QString &detail);

    SqliteDb &m_db;
    const Clock &m_clock;
    QTimer *m_timer = nullptr;
    std::unique_ptr<BackupJob> m_job;
    QString m_stamp;
    QString m_target;
    qint64 m_retryAtTick = 0;  // Clock::tickMs() before which no new attempt starts
    QString m_lastLogged;
    bool m_inTick = false;
    std::function<QString()> m_cardServer;
    QString m_serverNoted;  // the data server the error log was told about
};
