// Qt's own texts in the café's language: the catalogue chosen by the
// setting, English on request, and one error-log line when it cannot load.
#include "common/ansi.h"
#include "common/programfolder.h"
#include "common/qttexts.h"
#include "common/settings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

QCoreApplication &coreApp()
{
    static int argc = 1;
    static char name[] = "test_qttexts";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// What a standard "Yes" button reads under the installed catalogues.
QString yesText() { return QCoreApplication::translate("QPlatformTheme", "&Yes"); }

class QtTextsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        coreApp();
        ASSERT_TRUE(dir.isValid());
        ProgramFolder::set(dir.path());
    }
    void TearDown() override
    {
        if (installed) {
            QCoreApplication::removeTranslator(installed);
            delete installed;
        }
    }
    QStringList logLines() const
    {
        QFile f(dir.filePath(QStringLiteral("errer.txt")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return TextFile::splitLines(TextFile::decode(f.readAll()));
    }
    static bool chineseCatalogueInstalled()
    {
        for (const QString &folder : QtTexts::searchFolders())
            if (QFile::exists(QDir(folder).filePath(QStringLiteral("qtbase_zh_CN.qm"))))
                return true;
        return false;
    }

    QTemporaryDir dir;
    QTranslator *installed = nullptr;
};

} // namespace

TEST_F(QtTextsTest, AFreshInstallationAnswersInChinese)
{
    EXPECT_EQ(QtTexts::language(), QStringLiteral("zh_CN"));
    if (!chineseCatalogueInstalled())
        GTEST_SKIP() << "qtbase_zh_CN.qm is not installed (Debian package qt6-translations-l10n)";
    installed = QtTexts::install(coreApp());
    ASSERT_NE(installed, nullptr);
    EXPECT_TRUE(yesText().contains(QStringLiteral("是"))) << yesText().toStdString();
    EXPECT_TRUE(QCoreApplication::translate("QPlatformTheme", "Cancel").contains(QStringLiteral("取消")));
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join('|').toStdString();
}

// A value the program cannot use leaves Qt's English texts: English is asked
// for and logs nothing; a language without a catalogue or a name that is no
// language writes one line naming what was wrong.
TEST_F(QtTextsTest, WithoutAUsableCatalogueQtStaysEnglish)
{
    struct Case {
        const char *value;
        const char *logged;  // nullptr: no line
    } cases[] = {
        {"en", nullptr},
        {"en_GB", nullptr},
        {"xx_YY", "qtbase_xx_YY.qm"},
        {"../../etc/zh_CN", "../../etc/zh_CN"},
        {"zh_CN.qm", "zh_CN.qm"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        QFile::remove(dir.filePath(QStringLiteral("errer.txt")));
        Settings().setString(QStringLiteral("ui"), QStringLiteral("qttexts"), QString::fromUtf8(c.value));
        EXPECT_EQ(QtTexts::install(coreApp()), nullptr);
        EXPECT_EQ(yesText(), QStringLiteral("&Yes"));
        const QStringList lines = logLines();
        if (!c.logged) {
            EXPECT_TRUE(lines.isEmpty()) << lines.join('|').toStdString();
            continue;
        }
        ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].contains(QStringLiteral("Startup.QtTexts:")));
        EXPECT_TRUE(lines[0].contains(QString::fromUtf8(c.logged))) << lines[0].toStdString();
    }
}

// Another language with a catalogue is taken as named.
TEST_F(QtTextsTest, TheSettingChoosesAnotherLanguage)
{
    Settings().setString(QStringLiteral("ui"), QStringLiteral("qttexts"), QStringLiteral("zh_TW"));
    bool found = false;
    for (const QString &folder : QtTexts::searchFolders())
        found = found || QFile::exists(QDir(folder).filePath(QStringLiteral("qtbase_zh_TW.qm")));
    if (!found)
        GTEST_SKIP() << "qtbase_zh_TW.qm is not installed (Debian package qt6-translations-l10n)";
    installed = QtTexts::install(coreApp());
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(installed->language(), QStringLiteral("zh_TW"));
    EXPECT_NE(yesText(), QStringLiteral("&Yes"));
}
