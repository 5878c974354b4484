// The settings dialogs of the console.
#include "consolefixture.h"

#include "gui/settingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>

namespace {
// Points the program folder at a temporary directory, deleted when the object goes. It has to be
// declared before any dialog or Settings object, so that these read and write there and not in a
// real installation.
struct Folder {
    QTemporaryDir dir;
    Folder() { ProgramFolder::set(dir.path()); }
};
} // namespace

TEST(ConsoleSettings, SystemSettingsDialogWritesEveryKey)
{
    // Widgets need a QApplication, so this comes before the first dialog.
    testApp();
    Folder f;
    SettingsDialog d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("系统设置"));
    ASSERT_EQ(d.tabs()->count(), 3);
    EXPECT_EQ(d.tabs()->tabText(0), QStringLiteral("服务端"));
    EXPECT_EQ(d.tabs()->tabText(2), QStringLiteral("客户端"));
    EXPECT_EQ(d.restartBox()->text(), QStringLiteral("下机结账后重新启动客户机"));
    EXPECT_EQ(d.shutdownBox()->text(), QStringLiteral("下机结账后关闭客户机"));
    EXPECT_EQ(d.autoLoginBox()->text(), QStringLiteral("自动登录（自动登录不用换班的)"));
    // Restart and shutdown are both ticked on purpose: they share the key chongqi, which can hold
    // only one of them.
    d.restartBox()->setChecked(true);
    d.shutdownBox()->setChecked(true);
    d.autoLoginBox()->setChecked(true);
    auto *voice = d.findChild<QListWidget *>();
    ASSERT_EQ(voice->count(), 7);
    voice->item(1)->setCheckState(Qt::Checked);  // 2
    voice->item(5)->setCheckState(Qt::Checked);  // 32
    d.save();
    Settings s;
    EXPECT_EQ(s.integer(QStringLiteral("netse"), QStringLiteral("chongqi")), 1);  // restart wins
    // The ticked items are stored as one sum of bits, 1 << row: rows 1 and 5 give 2 + 32 = 34.
    EXPECT_EQ(s.integer(QStringLiteral("netse"), QStringLiteral("adioCheck")), 34);
    EXPECT_TRUE(s.boolean(QStringLiteral("netse"), QStringLiteral("Autodenlu")));
    EXPECT_EQ(s.string(QStringLiteral("netse"), QStringLiteral("NetbarName")), QStringLiteral("示例网吧"));
    EXPECT_EQ(s.integer(QStringLiteral("netbak"), QStringLiteral("tisitime")), 6);
    EXPECT_EQ(s.integer(QStringLiteral("clientset"), QStringLiteral("souscrtime")), 10);
    // Stored passwords are enciphered and come back as typed.
    EXPECT_EQ(KeyedTextCipher(s.string(QStringLiteral("netse"), QStringLiteral("cipass")), s.secret("cipherkey"), 1),
              Settings::defaultPassword());
    // The client password uses a different cipher and a different key from the one above, so the
    // two values cannot be read back the same way.
    EXPECT_EQ(HexDecipher(s.string(QStringLiteral("clientset"), QStringLiteral("clientPassWord")), s.secret("clientkey")),
              Settings::defaultPassword());
    SettingsDialog again;
    EXPECT_TRUE(again.findChildren<QCheckBox *>().size() > 10);
}

TEST(ConsoleSettings, ColourDialogWritesSizeAndColours)
{
    testApp();
    Folder f;
    ListColorDialog d;
    EXPECT_EQ(d.fontSize(), 12);
    auto *size = d.findChild<QComboBox *>();
    size->setCurrentText(QStringLiteral("16"));
    d.save();
    Settings s;
    EXPECT_EQ(s.integer(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdsize")), 16);
    EXPECT_EQ(s.integer(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdco3")), 255);
    // Colours are stored with blue in the high byte: 255 x 65536 + 255 x 256 = 16776960 is aqua,
    // while 255 in the key above is plain red.
    EXPECT_EQ(s.integer(QStringLiteral("Listdhgirdcolor"), QStringLiteral("rdco6")), 16776960);
}

TEST(ConsoleSettings, SwitchingTheAutomaticLogInOffRemovesTheStoredPassword)
{
    testApp();
    Folder f;
    AutoLoginSettings::write(QStringLiteral("Admin"), QStringLiteral("pw9"), true);
    // Confirms that the password was stored to begin with; otherwise finding it empty later would
    // prove nothing.
    ASSERT_EQ(AutoLoginSettings::read().password, QStringLiteral("pw9"));
    SettingsDialog d;
    EXPECT_TRUE(d.autoLoginBox()->isChecked());
    d.autoLoginBox()->setChecked(false);
    // Unticking alone writes nothing; the stored values are checked after save().
    d.save();
    Settings s;
    EXPECT_FALSE(s.boolean(QStringLiteral("netse"), QStringLiteral("Autodenlu")));
    EXPECT_TRUE(s.string(QStringLiteral("Autodenlu"), QStringLiteral("mima")).isEmpty());
    EXPECT_EQ(AutoLoginSettings::read().password, QString());
    EXPECT_EQ(AutoLoginSettings::read().name, QStringLiteral("Admin")) << "the name is no secret";
}
