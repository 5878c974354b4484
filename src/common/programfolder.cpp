/*
 * Decides which folder relative file names belong to. A folder given to set() wins; otherwise
 * path() takes the user's data folder for an installed program and the executable's folder for any
 * other. That default is worked out on the first call that needs it and kept for the run, while
 * set() takes effect whenever it is called.
 */
#include "common/programfolder.h"
#include "common/installation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
// Empty means that no folder was set, which path() and origin() both test.
QString g_folder;

QString userDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, since the result would depend on the current folder.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + QStringLiteral("/ltservice"));
}
} // namespace

void ProgramFolder::set(const QString &dir)
{
    // Made absolute at once, so a later change of the current folder does not move it.
    g_folder = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

QString ProgramFolder::executableFolder()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
#ifdef Q_OS_LINUX
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
#endif
    return QDir::currentPath();
}

QString ProgramFolder::installedDataFolder(const QString &exeFolder)
{
    const QDir bin(exeFolder);
    // Both conditions must hold: "/usr/bin" counts as installed only if "/usr/share/ltservice" is
    // an existing folder.
    if (bin.dirName() != QLatin1String("bin"))
        return QString();
    const QString data = QDir::cleanPath(bin.absolutePath() + QStringLiteral("/../share/ltservice"));
    return QFileInfo(data).isDir() ? data : QString();
}

bool ProgramFolder::isInstalledLocation(const QString &exeFolder)
{
    return !installedDataFolder(exeFolder).isEmpty();
}

QString ProgramFolder::sharedDataFolder()
{
    return installedDataFolder(executableFolder());
}

ProgramFolder::Origin ProgramFolder::origin()
{
    if (!g_folder.isEmpty())
        return Origin::CommandLine;
    return isInstalledLocation(executableFolder()) ? Origin::UserDataFolder : Origin::ExecutableFolder;
}

QString ProgramFolder::path()
{
    if (!g_folder.isEmpty())
        return g_folder;
    // Every file access resolves a name: the default is looked up once.
    static const QString fallback = [] {
        const QString exe = executableFolder();
        return isInstalledLocation(exe) ? userDataFolder() : exe;
    }();
    return fallback;
}

QString ProgramFolder::resolve(const QString &relative)
{
    QString name = relative;
    // Replaced before the absolute test, so "gf\a.dat" becomes "gf/a.dat" below the program folder
    // on Linux too, where "\" is an ordinary character.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(name))
        return name;
    return QDir::cleanPath(path() + QLatin1Char('/') + name);
}
