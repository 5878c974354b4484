/*
 * Runs a backup or a restore of the card database from a dialog with two pages, the choice first
 * and then the file name and progress. A backup is handed to a BackupJob, whose signals drive the
 * progress bar and the result. A restore prepares the file on a worker thread and then swaps the
 * database on the dialog's own thread. m_job and m_worker show that work is under way, and while
 * either does, the dialog neither starts a second run nor lets itself be cancelled.
 */
#include "gui/backupdialog.h"

#include "service/frontend.h"
#include "service/service.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QThread>
#include <QVBoxLayout>

BackupDialog::BackupDialog(DataModules &data, const Clock &clock, Prompter &prompter, QWidget *parent)
    : QDialog(parent), m_data(data), m_clock(clock), m_prompter(prompter)
{
    setWindowTitle(QStringLiteral("备份或恢复数据库"));
    auto *layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget;
    layout->addWidget(m_pages);

    auto *first = new QWidget;
    auto *fl = new QVBoxLayout(first);
    m_backup = new QRadioButton(QStringLiteral("备份数据库"));
    m_restore = new QRadioButton(QStringLiteral("恢复数据库"));
    m_backup->setChecked(true);
    fl->addWidget(m_backup);
    fl->addWidget(m_restore);
    // Read once here; the note below, the message after a backup and the refusal of a restore all
    // rely on this value for the life of the dialog.
    m_cardServer = cardDataServerOf(m_data);
    m_serverNote = new QLabel(m_cardServer.isEmpty()
                                  ? QString()
                                  : QStringLiteral("会员卡数据在数据库服务器 %1 上：这里只备份本机的文件，"
                                                   "不能恢复会员卡。")
                                        .arg(m_cardServer));
    m_serverNote->setObjectName(QStringLiteral("cardServerNote"));
    m_serverNote->setWordWrap(true);
    m_serverNote->setVisible(!m_cardServer.isEmpty());
    fl->addWidget(m_serverNote);
    fl->addStretch();
    auto *fb = new QHBoxLayout;
    fb->addStretch();
    m_firstOk = new QPushButton(QStringLiteral("确定"));
    auto *firstCancel = new QPushButton(QStringLiteral("取消"));
    fb->addWidget(m_firstOk);
    fb->addWidget(firstCancel);
    fl->addLayout(fb);
    connect(m_firstOk, &QPushButton::clicked, this, &BackupDialog::showSecondPage);
    connect(firstCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_pages->addWidget(first);

    auto *second = new QWidget;
    auto *sl = new QVBoxLayout(second);
    sl->addWidget(new QLabel(QStringLiteral("请输入备份数据库文件名：")));
    auto *row = new QHBoxLayout;
    m_file = new QLineEdit;
    m_file->setObjectName(QStringLiteral("backupFile"));
    m_browse = new QPushButton(QStringLiteral("浏览. . ."));
    row->addWidget(m_file, 1);
    row->addWidget(m_browse);
    sl->addLayout(row);
    m_status = new QLabel(QStringLiteral("准备备份"));
    m_status->setObjectName(QStringLiteral("backupStatus"));
    sl->addWidget(m_status);
    m_progress = new QProgressBar;
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setVisible(false);
    sl->addWidget(m_progress);
    sl->addStretch();
    auto *sb = new QHBoxLayout;
    sb->addStretch();
    m_secondOk = new QPushButton(QStringLiteral("确定"));
    m_secondCancel = new QPushButton(QStringLiteral("取消"));
    sb->addWidget(m_secondOk);
    sb->addWidget(m_secondCancel);
    sl->addLayout(sb);
    connect(m_browse, &QPushButton::clicked, this, &BackupDialog::browse);
    connect(m_secondOk, &QPushButton::clicked, this, &BackupDialog::start);
    connect(m_secondCancel, &QPushButton::clicked, this, &QDialog::reject);
    m_pages->addWidget(second);
    resize(440, 200);
}

// The worker writes to members of this object, and destroying a QThread that still runs aborts the
// program, so the destructor blocks until it has ended. Removing the part file comes after the
// wait, so it cannot happen while prepareRestore() is still busy. If there is no such file,
// remove() just returns false.
BackupDialog::~BackupDialog()
{
    if (m_worker) {
        m_worker->wait();
        delete m_worker;
    }
    QFile::remove(restorePartName());
}

// m_worker counts as work from its creation until the finished handler clears it, whether or not
// the thread is running at that moment.
bool BackupDialog::isWorking() const
{
    return (m_job && m_job->isRunning()) || m_worker;
}

// Escape and the window's close button also end up here. The cancel buttons are connected to
// QDialog::reject, but the call is virtual and reaches this override too.
void BackupDialog::reject()
{
    if (isWorking())
        return;  // a copy or a restore under way finishes first
    QDialog::reject();
}

void BackupDialog::showSecondPage()
{
    m_status->setText(m_backup->isChecked() ? QStringLiteral("准备备份") : QStringLiteral("准备恢复数据库"));
    m_pages->setCurrentIndex(1);
    m_file->setFocus();
}

void BackupDialog::browse()
{
    // A restore reads an existing file: an open dialog does not ask to
    // replace it.
    const QString chosen = m_backup->isChecked()
        ? QFileDialog::getSaveFileName(this, QString(), ProgramFolder::resolve(QStringLiteral("bakfeica.bak")),
                                       QStringLiteral("*.bak"))
        : QFileDialog::getOpenFileName(this, QString(), ProgramFolder::resolve(QStringLiteral("datbak")),
                                       QStringLiteral("*.bak"));
    // An empty name means the file dialog was cancelled; the text already in the box stays.
    if (chosen.isEmpty())
        return;
    QString name = chosen;
    // For a backup, "cards" becomes "cards.bak", while "cards.old" has a suffix and is left alone.
    if (m_backup->isChecked() && QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".bak");
    m_file->setText(QDir::toNativeSeparators(name));
}

// The file name becomes read-only and not disabled, so it stays readable during the work.
void BackupDialog::setWorking(bool working)
{
    m_secondOk->setEnabled(!working);
    m_secondCancel->setEnabled(!working);
    m_browse->setEnabled(!working);
    m_file->setReadOnly(working);
    m_progress->setVisible(working);
}

void BackupDialog::start()
{
    const QString typed = m_file->text().trimmed();
    if (typed.isEmpty() || isWorking())
        return;
    QString file = typed;
    // Backslashes are not separators on every platform, and browse() itself may put them in the
    // box. After the change cleanPath() can fold the path: "datbak\..\x.bak" becomes
    // "datbak/../x.bak" and then ends in "x.bak" without the detour.
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    file = QDir::cleanPath(ProgramFolder::resolve(file));
    if (m_backup->isChecked())
        startBackup(file);
    else
        startRestore(file);
}

void BackupDialog::startBackup(const QString &file)
{
    if (QFileInfo(file).isDir()) {
        m_prompter.showMessage(QStringLiteral("备份失败：%1 是文件夹，请输入文件名").arg(QDir::toNativeSeparators(file)),
                               QStringLiteral("提示:"));
        return;
    }
    m_status->setText(QStringLiteral("正在备份......"));
    m_progress->setValue(0);
    setWorking(true);
    m_job = std::make_unique<BackupJob>(m_data.db(), std::vector<BackupJob::Item>{
                                                         {QStringLiteral("main"), file, cardDatabaseTables()}});
    // Signals are connected before start() so that none is missed. Multiplying before dividing
    // keeps the percentage from being cut to 0: 50 of 200 gives 25. A total of 0 shows 0 and
    // avoids a division by zero.
    connect(m_job.get(), &BackupJob::progress, this, [this](qint64 done, qint64 total) {
        m_progress->setValue(total > 0 ? int(done * 100 / total) : 0);
    });
    connect(m_job.get(), &BackupJob::finished, this, [this, file](bool ok, const QString &error) {
        // This handler runs inside a signal of the job, so the job may not be deleted on the spot;
        // deleteLater() waits for the event loop. release() also empties m_job, which makes
        // isWorking() false and lets the dialog be closed again.
        m_job.release()->deleteLater();
        setWorking(false);
        if (ok) {
            m_progress->setValue(100);
            if (!m_cardServer.isEmpty()) {
                m_status->setText(QStringLiteral("备份完成（不含会员卡数据）"));
                m_prompter.showMessage(QStringLiteral("本机的卡库文件已备份。") + cardsOnServerBackupNote(m_cardServer),
                                       QStringLiteral("提示:"));
                accept();
                return;
            }
            m_status->setText(QStringLiteral("备份完成"));
            m_prompter.showMessage(QString::fromUtf8(kBackupDone), QStringLiteral("提示:"));
            accept();
            return;
        }
        // After a failure the dialog stays open with its controls enabled, so another file name
        // can be tried.
        m_status->setText(QStringLiteral("备份失败"));
        m_prompter.showMessage(QStringLiteral("备份失败：") + error + QStringLiteral("\n没有生成备份文件 ")
                                   + QDir::toNativeSeparators(file),
                               QStringLiteral("提示:"));
    });
    m_job->start();
}

void BackupDialog::startRestore(const QString &file)
{
    if (!m_cardServer.isEmpty()) {
        // Nothing is copied or swapped: the file it would replace is not
        // where the cards are.
        m_status->setText(QStringLiteral("没有恢复"));
        m_prompter.showMessage(cardsOnServerRestoreRefusal(m_cardServer), QStringLiteral("提示:"));
        return;
    }
    m_status->setText(QStringLiteral("准备恢复数据库"));
    m_progress->setValue(0);
    setWorking(true);
    // Copying and checking the backup touches nothing live: it runs beside
    // the console; only the swap itself happens here.
    m_worker = QThread::create([this, file] {
        QString error;
        m_prepared = prepareRestore(file, [this](int percent) {
            // Widgets may only be touched on the GUI thread, so the percentage is posted there as
            // a queued call.
            QMetaObject::invokeMethod(m_progress, "setValue", Qt::QueuedConnection, Q_ARG(int, percent));
        }, &error);
        // m_prepared and m_prepareError are written here without a lock. That holds only because
        // they are read after the thread has finished and been waited for.
        m_prepareError = error;
    });
    // With the dialog as context the handler runs on the dialog's thread, not on the worker.
    // finished is emitted shortly before the thread has really ended, hence the wait() before the
    // delete. m_worker is cleared so that the destructor does not touch it again.
    connect(m_worker, &QThread::finished, this, [this] {
        m_worker->wait();
        delete m_worker;
        m_worker = nullptr;
        finishRestore(m_prepared, m_prepareError);
    });
    m_worker->start();
}

// The swap is tried only after a successful preparation. Otherwise outcome just gets a message,
// and the code relies on its ok being false by default.
void BackupDialog::finishRestore(bool prepared, const QString &error)
{
    RestoreOutcome outcome;
    if (prepared) {
        m_status->setText(QStringLiteral("正在恢复......"));
        outcome = swapInRestoredCardDatabase(m_data, m_clock);
    } else {
        outcome.message = QStringLiteral("恢复失败：") + error + QStringLiteral("，现在的数据库没有改动");
    }
    setWorking(false);
    if (outcome.ok) {
        m_progress->setValue(100);
        m_status->setText(QStringLiteral("恢复完成，原来的数据库保存为 ") + QDir::toNativeSeparators(outcome.keptAs));
        // Emitted before the message and accept(), so directly connected receivers refresh first.
        Q_EMIT restored();
        m_prompter.showMessage(outcome.message, QStringLiteral("提示:"));
        accept();
        return;
    }
    m_status->setText(QStringLiteral("恢复失败"));
    m_prompter.showMessage(outcome.message, QStringLiteral("提示:"));
}
