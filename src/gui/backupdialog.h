#pragma once
#include <QDialog>
#include <memory>

class BackupJob;
class Clock;
class DataModules;
class Prompter;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QThread;

// "备份或恢复数据库": the first page chooses backup or restore, the second
// takes the file name and shows the work. A backup copies the card
// database while the console keeps running; a restore checks the backup
// before it replaces anything. The messages tell what really happened:
// while the cards are on a data server the dialog says that neither a
// backup nor a restore here holds them, and a restore is refused.
class BackupDialog : public QDialog {
    Q_OBJECT
public:
    BackupDialog(DataModules &data, const Clock &clock, Prompter &prompter, QWidget *parent = nullptr);
    ~BackupDialog() override;

    QRadioButton *backupChoice() const { return m_backup; }
    QRadioButton *restoreChoice() const { return m_restore; }
    QPushButton *firstOk() const { return m_firstOk; }
    QLineEdit *fileEdit() const { return m_file; }
    QPushButton *browseButton() const { return m_browse; }
    QLabel *statusLabel() const { return m_status; }
    QProgressBar *progressBar() const { return m_progress; }
    QPushButton *secondOk() const { return m_secondOk; }
    QStackedWidget *pages() const { return m_pages; }
    // The note on the first page while the cards are on a data server.
    QLabel *serverNote() const { return m_serverNote; }
    bool isWorking() const;

    static constexpr const char *kBackupDone = "备份成功，注意放好备份文件，以便恢复使用！";

Q_SIGNALS:
    // The card database was replaced (the console refreshes what it shows).
    void restored();

protected:
    void reject() override;

private:
    void showSecondPage();
    void browse();
    void start();
    void startBackup(const QString &file);
    void startRestore(const QString &file);
    void finishRestore(bool prepared, const QString &error);
    void setWorking(bool working);

    DataModules &m_data;
    const Clock &m_clock;
    Prompter &m_prompter;
    QStackedWidget *m_pages;
    QString m_cardServer;  // the data server of the cards, "" when local
    QLabel *m_serverNote;
    QRadioButton *m_backup;
    QRadioButton *m_restore;
    QPushButton *m_firstOk;
    QLineEdit *m_file;
    QPushButton *m_browse;
    QLabel *m_status;
    QProgressBar *m_progress;
    QPushButton *m_secondOk;
    QPushButton *m_secondCancel;
    std::unique_ptr<BackupJob> m_job;
    QThread *m_worker = nullptr;
    bool m_prepared = false;
    QString m_prepareError;
};
