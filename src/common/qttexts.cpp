/*
 * Chooses the translation catalogue for Qt's own texts and hooks it into the application.
 * install() takes the name from language(), checks it, builds the file name and uses the first
 * folder of searchFolders() that has the file. The application object must exist by then, as it
 * owns the translator and supplies the executable's folder.
 */
#include "common/qttexts.h"

#include "common/errorlog.h"
#include "common/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTranslator>

namespace QtTexts {

namespace {

const QLatin1String kSection("ui");
const QLatin1String kKey("qttexts");

// The name becomes part of a file name: letters, digits and one "_" or "-"
// between parts ("zh_CN", "zh-TW", "ja"), nothing that could leave the folder.
bool wellFormed(const QString &name)
{
    // Two or three letters, then up to two parts of 2 to 8 letters or digits: "zh_Hans_CN" passes,
    // "../zh" does not.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z]{2,3}([_-][A-Za-z0-9]{2,8}){0,2}$"));
    return re.match(name).hasMatch();
}

bool isEnglish(const QString &name)
{
    // "EN" and "en_GB" are English; "eng" is not and goes on to the catalogue search.
    return name.compare(QLatin1String("en"), Qt::CaseInsensitive) == 0 ||
           name.startsWith(QLatin1String("en_"), Qt::CaseInsensitive) ||
           name.startsWith(QLatin1String("en-"), Qt::CaseInsensitive);
}

void logLine(const QString &text) { WriteErrorLog(QStringLiteral("Startup.QtTexts:") + text); }

} // namespace

QString language()
{
    const QString stored = Settings().string(kSection, kKey).trimmed();
    // A key that is present but blank reads as empty text, so the default has to be applied here
    // as well.
    return stored.isEmpty() ? Settings::defaultText(kSection, kKey) : stored;
}

QStringList searchFolders()
{
    QStringList folders{QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("translations"));
    // With an empty application folder the path would be relative to the current folder, so it is
    // left out.
    if (!QCoreApplication::applicationDirPath().isEmpty() && !folders.contains(beside))
        folders << beside;
    return folders;
}

QTranslator *install(QCoreApplication &app)
{
    const QString name = language();
    if (isEnglish(name))
        return nullptr;
    if (!wellFormed(name)) {
        logLine(QStringLiteral("the language \"%1\" is not a language name; Qt's texts stay English").arg(name));
        return nullptr;
    }
    const QString file = QStringLiteral("qtbase_") + name + QStringLiteral(".qm");
    const QStringList folders = searchFolders();
    for (const QString &folder : folders) {
        const QString path = QDir(folder).filePath(file);
        // A missing file moves the search on to the next folder, but a file that is there and
        // fails to load ends it.
        if (!QFileInfo(path).isFile())
            continue;
        auto *translator = new QTranslator(&app);
        if (!translator->load(path) || !QCoreApplication::installTranslator(translator)) {
            delete translator;
            logLine(path + QStringLiteral(" cannot be read; Qt's texts stay English"));
            return nullptr;
        }
        return translator;
    }
    logLine(file + QStringLiteral(" is not in ") + folders.join(QStringLiteral(", ")) +
            QStringLiteral("; Qt's texts stay English"));
    return nullptr;
}

} // namespace QtTexts
