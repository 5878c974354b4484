/*
 * Replaces the live card database with a backup in two stages that meet only in a file, the part
 * file beside the live one. The first stage copies the backup there and has the copy checked while
 * the live database stays in use. The second closes the connection, moves the live file to a free
 * name, moves the part file in and opens again, and it undoes its moves when a step fails. The
 * first stage must therefore have succeeded before the second is called. Both stages can be run in
 * one call, and cards held on a data server lead to a refusal.
 */
#include "maintenance/backuprestore.h"

#include "common/clock.h"
#include "common/errorlog.h"
#include "common/programfolder.h"
#include "maintenance/backupcopy.h"
#include "storage/datamodules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// "feidat/feidatw.dat", or a free name with the moment of the restore.
QString keepName(const Clock &clock)
{
    // The name returned must be free because QFile::rename does not overwrite. With the plain name
    // and feidatw_<stamp>.dat both taken, the loop starts at n = 2 and tries
    // feidatw_<stamp>_2.dat, then _3.
    const QString plain = ProgramFolder::resolve(QStringLiteral("feidat/feidatw.dat"));
    if (!QFileInfo::exists(plain))
        return plain;
    const QString stamp = clock.now().toString(QStringLiteral("yyyyMMdd_hhmmss"));
    QString name = ProgramFolder::resolve(QStringLiteral("feidat/feidatw_%1.dat").arg(stamp));
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = ProgramFolder::resolve(QStringLiteral("feidat/feidatw_%1_%2.dat").arg(stamp).arg(n));
    return name;
}

// Leaves ok false and keptAs empty, and writes the same reason to the error log that the cashier
// sees.
RestoreOutcome failed(const QString &why)
{
    RestoreOutcome r;
    r.message = QStringLiteral("恢复失败：") + why;
    WriteErrorLog(QStringLiteral("Restore: ") + why);
    return r;
}

} // namespace

QString cardDataServerOf(DataModules &data)
{
    const CardRoute &route = data.cards().route();
    if (!route.isRemote())
        return {};
    const QString name = route.serverName();
    // A remote route without a name still gets a text, since callers test for an empty string to
    // mean that the cards are local.
    return name.isEmpty() ? QStringLiteral("（数据库服务器）") : name;
}

QString cardsOnServerRestoreRefusal(const QString &server)
{
    return QStringLiteral("会员卡数据在数据库服务器 %1 上，本机的卡库文件现在没有收银台使用，所以不恢复它，"
                          "本机的数据没有改动。要恢复会员卡，请在数据库服务器上用它自己的备份恢复（见安装说明）。")
        .arg(server);
}

QString cardsOnServerBackupNote(const QString &server)
{
    return QStringLiteral("会员卡数据在数据库服务器 %1 上，不在本机的备份里，请在数据库服务器上备份会员卡数据（见安装说明）。")
        .arg(server);
}

QString restorePartName()
{
    // Appending to the live file's own name keeps the part in the same folder, so putting it in
    // place is a rename and not a second copy.
    return DataModules::cardFileName() + QStringLiteral(".restore.part");
}

bool prepareRestore(const QString &backup, const std::function<void(int)> &progress, QString *error)
{
    const QString part = restorePartName();
    // A refusal also removes a part left by an earlier run, because swapInRestoredCardDatabase
    // takes the mere existence of that file as a prepared backup.
    auto fail = [&](const QString &why) {
        QFile::remove(part);
        if (error)
            *error = why;
        return false;
    };
    const QFileInfo info(backup);
    if (backup.trimmed().isEmpty() || !info.exists())
        return fail(QStringLiteral("备份文件%1不存在").arg(native(backup)));
    if (!info.isFile())
        return fail(QStringLiteral("%1不是文件").arg(native(backup)));
    QFile in(backup);
    if (!in.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: %2").arg(native(backup), in.errorString()));
    QFile::remove(part);
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("%1: %2").arg(native(part), out.errorString()));
    const qint64 size = in.size();
    qint64 done = 0;
    int shown = -1;
    QByteArray buffer;
    while (!in.atEnd()) {
        buffer = in.read(1 << 20);
        if (buffer.isEmpty() && in.error() != QFile::NoError)
            return fail(QStringLiteral("%1: %2").arg(native(backup), in.errorString()));
        if (out.write(buffer) != buffer.size())
            return fail(QStringLiteral("%1: %2").arg(native(part), out.errorString()));
        done += buffer.size();
        // Copying fills 0 to 90 and the check the rest: for a 4 MiB backup the first 1 MiB block
        // gives 1 * 90 / 4 = 22. Equal values are not reported twice.
        const int percent = size > 0 ? int(done * 90 / size) : 90;
        if (progress && percent != shown)
            progress(shown = percent);
    }
    // Hands QFile's buffered bytes to the system before the check opens the file by name.
    out.close();
    QString why;
    // The main database also holds (older) FEICA and PASS tables: its
    // session tables tell it apart.
    if (!prepareBackupFile(part, cardDatabaseTables(), &why, mainDatabaseTables(), DatabaseCheck::Full))
        return fail(QStringLiteral("备份文件%1不能用（%2）").arg(native(backup), why.section(QStringLiteral(": "), 1, -1)));
    if (progress)
        progress(100);
    return true;
}

RestoreOutcome swapInRestoredCardDatabase(DataModules &data, const Clock &clock,
                                          const std::function<bool(QString *)> &reopen)
{
    const QString live = DataModules::cardFileName();
    const QString part = restorePartName();
    const auto open = [&](QString *error) { return reopen ? reopen(error) : data.open(error); };
    if (const QString server = cardDataServerOf(data); !server.isEmpty()) {
        QFile::remove(part);
        return failed(cardsOnServerRestoreRefusal(server));
    }
    if (!QFileInfo::exists(part))
        return failed(QStringLiteral("没有准备好的备份"));
    if (data.isOpen() && OnlineCopy::activeOn(data.db()) > 0) {
        QFile::remove(part);
        return failed(QStringLiteral("正在备份数据库，请等备份完成后再恢复，现在的数据库没有改动"));
    }

    // Whatever a group of writes holds is committed before the file goes.
    if (data.isOpen())
        data.db().settleOpenGroup();
    // The connection must let go of the file before the rename: Windows refuses to rename a file
    // in use, and elsewhere the connection would go on writing to the renamed one.
    data.close();

    const QString kept = keepName(clock);
    QString error;
    if (!QFile::rename(live, kept)) {
        QFile::remove(part);
        open(&error);
        return failed(QStringLiteral("%1不能改名为%2，现在的数据库没有改动").arg(native(live), native(kept)));
    }
    if (!placeBackupFile(part, live, &error)) {
        QFile::rename(kept, live);
        open(&error);
        return failed(error + QStringLiteral("，现在的数据库没有改动"));
    }
    if (!open(&error)) {
        // The original goes back, the restored copy is dropped.
        data.close();
        // The kept file can take the live name back only once the restored one is gone.
        QFile::remove(live);
        QFile::rename(kept, live);
        QString again;
        if (!open(&again))
            return failed(QStringLiteral("恢复的数据库打不开（%1），原来的数据库也打不开（%2）").arg(error, again));
        return failed(QStringLiteral("恢复的数据库打不开（%1），原来的数据库已经放回").arg(error));
    }
    RestoreOutcome r;
    r.ok = true;
    r.keptAs = kept;
    r.message = QString::fromUtf8(kRestoreSucceeded);
    return r;
}

RestoreOutcome restoreCardDatabase(DataModules &data, const QString &backup, const Clock &clock,
                                   const std::function<void(int)> &progress,
                                   const std::function<bool(QString *)> &reopen)
{
    // Asked before the long copy starts. The swap asks again, as it can also be called on its own.
    if (const QString server = cardDataServerOf(data); !server.isEmpty())
        return failed(cardsOnServerRestoreRefusal(server));
    QString error;
    if (!prepareRestore(backup, progress, &error))
        return failed(error + QStringLiteral("，现在的数据库没有改动"));
    return swapInRestoredCardDatabase(data, clock, reopen);
}
