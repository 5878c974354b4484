/*
 * Keeps the state of the client upgrade in two text files and reads them anew on each call, so
 * nothing is cached between calls. write() replaces the machine list and rebuilds the ini from
 * what lies in the folder; offeredFiles() and pendingMachines() read the two back, and markDone()
 * shortens the machine list by one line per call. The machine list is saved through a temporary
 * file, so a failed save leaves the previous list in place.
 */
#include "clientlink/upgradelist.h"

#include "common/ansi.h"
#include "common/helpers.h"
#include "common/inifile.h"
#include "common/programfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace UpgradeList {

namespace {

bool saveLines(const QString &path, const QStringList &lines)
{
    QString text;
    // The last line gets its line break too; an empty list leaves just the byte order mark.
    for (const QString &l : lines)
        text += l + QStringLiteral("\r\n");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(TextFile::encodeUtf16LeWithBom(text));
    // commit() fails if the write before it failed, so the result of write() needs no check of its
    // own.
    return file.commit();
}

// nullopt means the file could not be opened, which pendingMachines() passes on as distinct from
// an empty list.
std::optional<QStringList> loadLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TextFile::splitLines(TextFile::decode(file.readAll()));
}

} // namespace

QString folder() { return ProgramFolder::resolve(QStringLiteral("updata")); }
QString listFile() { return ProgramFolder::resolve(QStringLiteral("updata/udatanew.txt")); }
QString iniFile() { return ProgramFolder::resolve(QStringLiteral("updata/udatanew.ini")); }

int write(const QStringList &machines)
{
    if (!QDir().mkpath(folder()))
        return -1;
    if (!saveLines(listFile(), machines))
        return -1;

    QStringList names;
    QList<QDateTime> times;
    const QFileInfoList entries = QDir(folder()).entryInfoList(QDir::Files | QDir::Hidden, QDir::Name);
    for (const QFileInfo &fi : entries) {
        // Keeps the list and the ini themselves from being offered as upgrade files.
        if (fi.fileName().contains(QStringLiteral("udatanew"), Qt::CaseInsensitive))
            continue;
        const QDateTime modified = fi.lastModified();
        if (!modified.isValid())
            continue;
        // Both lists grow together, after the date check, so index i means the same file in each.
        names << fi.fileName();
        times << modified;
    }

    // Starting without the old ini keeps entries of files since removed from the folder from
    // carrying over. A failure from here on returns -1 with the new machine list already saved.
    if (QFile::exists(iniFile()) && !QFile::remove(iniFile()))
        return -1;
    if (names.isEmpty()) {
        // The list of files is recreated even when there is nothing to offer.
        QFile empty(iniFile());
        if (!empty.open(QIODevice::WriteOnly))
            return -1;
        empty.write(TextFile::encodeUtf16LeWithBom(QString()));
        return 0;
    }
    TMyIniFile ini(iniFile());
    for (qsizetype i = 0; i < names.size(); ++i)
        ini.writeString(kIniSection, names[i], QStringLiteral(";") + DateTimeText(times[i]) + QStringLiteral(";"));
    return ini.close() ? int(names.size()) : -1;
}

std::vector<OfferedFile> offeredFiles()
{
    std::vector<OfferedFile> out;
    if (!QFile::exists(iniFile()))
        return out;
    const TMyIniFile ini(iniFile());
    for (const QString &key : ini.keys(kIniSection)) {
        QString value = ini.readString(kIniSection, key, QString());
        // Undoes the wrapping done by write(), one ';' at each end; a value lacking them is parsed
        // as it stands.
        if (value.startsWith(QLatin1Char(';')))
            value.remove(0, 1);
        if (value.endsWith(QLatin1Char(';')))
            value.chop(1);
        out.push_back({key, ParseDateTimeText(value)});
    }
    return out;
}

std::optional<QStringList> pendingMachines()
{
    const std::optional<QStringList> lines = loadLines(listFile());
    if (!lines)
        return std::nullopt;
    QStringList names;
    for (const QString &l : *lines)
        if (!l.trimmed().isEmpty())
            names << l.trimmed();
    return names;
}

bool markDone(const QString &mi)
{
    const QString name = mi.trimmed();
    std::optional<QStringList> lines = loadLines(listFile());
    // An empty name is refused because it would otherwise match a blank line and remove that.
    if (!lines || name.isEmpty())
        return false;
    for (qsizetype i = 0; i < lines->size(); ++i) {
        // The comparison is case-sensitive. The function returns straight after the removal, so a
        // name listed twice needs two calls.
        if (lines->at(i).trimmed() == name) {
            lines->removeAt(i);
            return saveLines(listFile(), *lines);
        }
    }
    return false;
}

} // namespace UpgradeList
