// The dialogs installed into the real console window.
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include "gui/machinelistview.h"
#include "gui/mainwindow.h"
#include "gui/consoleinstall.h"
#include "gui/openingdialog.h"
#include "gui/quickcommandpanel.h"
#include "gui/unusedcardspage.h"
#include "dialogsfixture.h"

namespace {
// Puts a real main window on top of the dialogs fixture, which supplies the clock, the machine
// list, the dialogs and the operations.
struct Installed : DialogsFixture {
    std::unique_ptr<MainWindow> window;
    InstalledDialogs parts;
    void SetUp() override
    {
        DialogsFixture::SetUp();
        ConsoleContext ctx;
        ctx.clock = &clock;
        ctx.machines = list.get();
        window = std::make_unique<MainWindow>(ctx);
        window->setOperations(dialogs.get());
        parts = InstallDialogs(*window, *dialogs, *ops, clock);
        window->setPrompter(&prompter);
        // The window's selection is the source again.
        dialogs->setSelectionSource([this] {
            QStringList names;
            // The view may show rows in another order than the list, so names are looked up by
            // source row, with the machine name in column 0.
            for (int row : window->listView()->selectedSourceRows())
                names << list->text(row, 0);
            return names;
        });
    }
    void TearDown() override
    {
        // The window was given pointers to the fixture's clock, list and dialogs, so it must go
        // before the base class releases them.
        window.reset();
        DialogsFixture::TearDown();
    }
    // Takes rows of the machine list and maps each to its place in the view. Any earlier selection
    // is dropped.
    void selectRows(std::initializer_list<int> rows)
    {
        window->listView()->clearSelection();
        for (int r : rows)
            window->listView()->selectionModel()->select(
                window->listView()->model()->index(window->listView()->viewRow(r), 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};
} // namespace

TEST_F(Installed, AddsButtonsTabAndCommandPanel)
{
    EXPECT_NE(window->findChild<QToolButton *>("开临时卡"), nullptr);
    EXPECT_NE(window->findChild<QToolButton *>("激活会员"), nullptr);
    bool hasTab = false;
    for (int i = 0; i < window->leftTabs()->count(); ++i)
        hasTab = hasTab || window->leftTabs()->tabText(i) == "未用临时卡";
    EXPECT_TRUE(hasTab);
    ASSERT_NE(parts.commandPanel, nullptr);
    // The window has not been shown yet, so isVisible() would be false in any case. isHidden()
    // tells that the panel itself is hidden.
    EXPECT_TRUE(parts.commandPanel->isHidden());
    EXPECT_EQ(parts.commandPanel->window(), window.get());
}

TEST_F(Installed, OpenButtonOpensEverySelectedMachine)
{
    selectRows({0, 2});
    window->listView()->setCurrentIndex(window->listView()->model()->index(window->listView()->viewRow(0), 0));
    // Setting the current index also changes the selection, so both rows are selected again.
    selectRows({0, 2});
    answer = [](QDialog &d) {
        dynamic_cast<OpeningDialog &>(d).depositEdit()->setText("6");
        return true;
    };
    window->findChild<QToolButton *>("开通(F2)")->click();
    // One dialog serves both machines. A-02 lies between them and must stay closed, which rules
    // out a range being opened.
    EXPECT_EQ(dialogTitles, QStringList{"临时卡开通："});
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_FALSE(session("A-02")->fupro);
    EXPECT_TRUE(session("A-03")->fupro);
}

TEST_F(Installed, ChangeMachineButtonShowsItsDialog)
{
    answer = [](QDialog &) { return false; };
    // Object names are matched exactly, so the trailing space belongs to the name.
    window->findChild<QToolButton *>("换机 ")->click();
    EXPECT_EQ(dialogTitles, QStringList{"换机："});
}

TEST_F(Installed, ScreenshotOfTheConsoleWithTheCommandPanel)
{
    parts.commandPanel->activate();
    window->resize(1100, 600);
    const QString path = saveScreenshot(*window, "console_with_command_panel");
    EXPECT_GT(QFile(path).size(), 0);
}
