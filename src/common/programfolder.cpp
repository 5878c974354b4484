#include "common/programfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString g_folder;
}

void ProgramFolder::set(const QString &dir)
{
    g_folder = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
}

QString ProgramFolder::path()
{
    if (g_folder.isEmpty()) {
        if (QCoreApplication::instance())
            return QCoreApplication::applicationDirPath();
        return QDir::currentPath();
    }
    return g_folder;
}

QString ProgramFolder::resolve(const QString &relative)
{
    QString name = relative;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QDir::isAbsolutePath(name))
        return name;
    return QDir::cleanPath(path() + QLatin1Char('/') + name);
}
