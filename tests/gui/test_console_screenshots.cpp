/*
 * Renders the main window and the login, handover and settings dialogs to PNG files, and checks
 * key texts on them along the way. Each widget goes through save(), which shows it, lets it lay
 * out, stores the picture under the path from shotPath() and rejects a picture of a single colour.
 * The one test shares its database across the steps, so order matters: sessions are billed before
 * the main window is drawn, and the payment record is inserted before the shift summary is built
 * from it.
 */
#include "consolefixture.h"

#include "gui/settingsdialog.h"
#include "gui/shiftdialogs.h"

#include <QDir>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QTabWidget>

#ifndef LT_SCREENSHOT_DIR
// Used only when the build sets no folder of its own. The path is joined from adjacent string
// literals, so either macro has to be a literal.
#define LT_SCREENSHOT_DIR LT_BINARY_DIR "/screenshots"
#endif

namespace {
QString shotPath(const char *name)
{
    QDir().mkpath(QStringLiteral(LT_SCREENSHOT_DIR));
    return QStringLiteral(LT_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name));
}

// Grabs a widget after it is laid out and checks the picture is not blank.
void save(QWidget &w, const char *name)
{
    w.show();
    QCoreApplication::processEvents();
    const QImage img = w.grab().toImage();
    ASSERT_FALSE(img.isNull());
    EXPECT_TRUE(img.save(shotPath(name))) << name;
    // Something was drawn: the picture holds more than one colour.
    const QRgb first = img.pixel(img.width() / 2, img.height() / 2);
    // Every seventh pixel in both directions is compared with the centre one, stopping at the
    // first difference. A 1280 by 720 picture needs at most 183 x 103 samples.
    bool varied = false;
    for (int y = 0; y < img.height() && !varied; y += 7)
        for (int x = 0; x < img.width() && !varied; x += 7)
            varied = img.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name;
}
} // namespace

using ConsoleScreenshots = ConsoleFixture;

TEST_F(ConsoleScreenshots, MainWindowLoginHandoverAndSettings)
{
    makeWindow();
    // Adds A-006 to A-012, the number padded to three digits, after the five machines an empty
    // database gives: twelve rows in all.
    for (int i = 6; i <= 12; ++i)
        list->addRow(QStringLiteral("A-%1").arg(i, 3, 10, QLatin1Char('0')));
    bill(1, 0, 0, 3.5, 0);             // open-ended temporary card
    bill(2, 1, 10, 9.5, 5);            // member running low
    bill(4, 1, 50, 12, 400, true);     // package
    bill(6, 1, 100, 6.5, 900);
    // Row 0 has no session; its icon alone is changed, so the idle row is drawn with another
    // state.
    list->setIcon(0, 1);
    window->AddOperationLog(QStringLiteral("手动开机"), QStringLiteral("押金10元"), QStringLiteral("A-003"));
    window->onMachineSelected(2);
    window->leftTabs()->setCurrentIndex(1);
    window->refreshStatus();
    window->resize(1280, 720);
    save(*window, "main_window");
    // What a person checks on it: the billing rows show their cards and
    // figures, the selected machine's details, the operator in the header.
    const auto cell = [this](int row, int column) {
        // viewRow() turns a machine's row into its displayed row, so the lookup holds in a sorted
        // list too.
        return window->listView()->model()->index(window->listView()->viewRow(row), column).data().toString();
    };
    EXPECT_EQ(cell(1, 3), QStringLiteral("T1"));
    EXPECT_EQ(cell(2, 3), QStringLiteral("M2"));
    EXPECT_EQ(cell(2, 5), QStringLiteral("9.50"));
    EXPECT_EQ(cell(0, 3), QStringLiteral("-")) << "an idle row";
    EXPECT_TRUE(window->detailsLabel()->text().contains(QStringLiteral(" 卡        号：M2")));
    EXPECT_TRUE(window->headerLabel()->text().endsWith(QStringLiteral("--用户：Admin")));
    window->leftTabs()->setCurrentIndex(0);
    save(*window, "main_window_messages");
    EXPECT_TRUE(window->messagePage()->toPlainText().contains(QStringLiteral("[12:10:00]  A-003")));
    window->hide();

    LoginDialog login({QStringLiteral("Admin"), QStringLiteral("aaaa")}, QStringLiteral("Admin"));
    save(login, "login_dialog");
    EXPECT_EQ(login.windowTitle(), QStringLiteral("登录:"));
    EXPECT_EQ(login.nameBox()->currentText(), QStringLiteral("Admin"));

    ASSERT_TRUE(data->db().execute(QStringLiteral("insert into AddfeiJILU (dates, catype, caho, xiji, yaofei, jitype) "
                                                  "values ('2026-12-14 11:00:00', 1, 'M1', 100, 10, 2)")));
    // The summary is taken from the database at this moment. The record above has xiji 100 and
    // yaofei 10, and the handed-in box starts at 100.
    const ShiftSummary summary = BuildShiftSummary(*shifts, clock);
    HandoverDialog handover(*shifts, prompter, summary, Successors(*shifts));
    save(handover, "handover_dialog");
    EXPECT_EQ(handover.windowTitle(), QStringLiteral("交班"));
    EXPECT_EQ(handover.handedInBox()->text(), QStringLiteral("100"));

    SettingsDialog settings;
    save(settings, "settings_dialog");
    EXPECT_EQ(settings.windowTitle(), QStringLiteral("系统设置"));
    // The third tab is drawn separately, because a grab shows only the current page.
    settings.tabs()->setCurrentIndex(2);
    save(settings, "settings_dialog_client");
    EXPECT_EQ(settings.tabs()->tabText(settings.tabs()->currentIndex()), QStringLiteral("客户端"));
}
