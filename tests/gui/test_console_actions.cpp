// The console window as the program builds it over the service: its own
// buttons, pages, command panel and key filter, each wired to the
// operations.
#include "consolefixture.h"

#include "gui/openingdialog.h"
#include "gui/quickcommandpanel.h"
#include "gui/unusedcardspage.h"

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>

using ConsoleActions = ConsoleFixture;

namespace {
QStringList tabTexts(QTabWidget *tabs)
{
    QStringList out;
    for (int i = 0; i < tabs->count(); ++i)
        out << tabs->tabText(i);
    return out;
}
} // namespace

TEST_F(ConsoleActions, TheWindowHasItsButtonsPagesAndCommandPanel)
{
    makeWindow();
    ASSERT_NE(window->button(ConsoleAction::TemporaryCardButton), nullptr);
    EXPECT_EQ(window->button(ConsoleAction::TemporaryCardButton)->text(), QStringLiteral("开临时卡"));
    ASSERT_NE(window->button(ConsoleAction::ActivateMemberButton), nullptr);
    EXPECT_EQ(window->button(ConsoleAction::ActivateMemberButton)->text(), QStringLiteral("激活会员"));
    EXPECT_EQ(tabTexts(window->leftTabs()),
              (QStringList{"消息", "属性", "日志", "便笺", "未用临时卡", "商品"}));
    ASSERT_NE(window->commandPanel(), nullptr);
    // The window has not been shown, so isVisible() would be false in any case. isHidden() reports
    // the panel's own state.
    EXPECT_TRUE(window->commandPanel()->isHidden());
    // window() gives the top-level ancestor, so this shows that the panel is embedded in the
    // console and not a window by itself.
    EXPECT_EQ(window->commandPanel()->window(), window.get());
    EXPECT_EQ(window->commandPanel()->box()->currentText(), QuickCommandHint());
}

TEST_F(ConsoleActions, OpenButtonOpensEverySelectedMachineAndLogsIt)
{
    makeWindow();
    // Row 1 is left out on purpose: it must still be closed afterwards.
    selectRows({0, 2});
    answer = [](QDialog &d) {
        // The cast to a reference throws if any other dialog comes up, so a wrong dialog cannot
        // pass unnoticed.
        dynamic_cast<OpeningDialog &>(d).depositEdit()->setText("6");
        return true;
    };
    window->button(ConsoleAction::OpenButton)->click();
    // Two machines are opened, but the dialog is asked once and its answer serves both.
    EXPECT_EQ(dialogTitles, QStringList{"临时卡开通："});
    EXPECT_TRUE(list->session(0)->fupro);
    EXPECT_FALSE(list->session(1)->fupro);
    EXPECT_TRUE(list->session(2)->fupro);
    // The operation's entry reaches the message page through the service.
    const QString page = window->messagePage()->toPlainText();
    EXPECT_TRUE(page.contains(QStringLiteral("手动开机"))) << page.toStdString();
    EXPECT_TRUE(page.contains(QStringLiteral("A-003"))) << page.toStdString();
}

TEST_F(ConsoleActions, ChangeMachineButtonAndEntryShowTheirDialog)
{
    makeWindow();
    window->button(ConsoleAction::ChangeMachineButton)->click();
    window->action(ConsoleAction::ChangeMachine)->trigger();
    // The button and the entry are separate routes to the same operation, so one title is expected
    // from each.
    EXPECT_EQ(dialogTitles, (QStringList{"换机：", "换机："}));
}

TEST_F(ConsoleActions, AQuickCommandChecksOutTheCardsMachineAndSelectsIt)
{
    makeWindow();
    // Starts billing on row 3 under the card that the command below addresses as T3.
    bill(3, 0, 20, 4, 100);
    answer = [](QDialog &) { return true; };  // "下机收费(&Y)" with the proposed amounts
    window->commandPanel()->activate();
    window->commandPanel()->box()->setEditText(QStringLiteral("T3 /a"));
    window->commandPanel()->runCommand();
    EXPECT_EQ(window->commandPanel()->lastResult().outcome, QuickCommandOutcome::Checkout);
    // The command names a card, not a row; the list has to move to the machine that card is using.
    EXPECT_EQ(window->listView()->currentSourceRow(), 3);
    EXPECT_EQ(dialogTitles, QStringList{QStringLiteral("下机结账：")});
    EXPECT_FALSE(list->session(3)->fupro) << "checked out";
}

TEST_F(ConsoleActions, ACardReaderAtTheConsoleTogglesTheCardThroughTheService)
{
    Tfeica3 c;
    c.CAHO = QStringLiteral("88886666");
    c.MIMA = QStringLiteral("pw");
    c.yufei = 30;
    c.catype = 1;
    // The card has to be stored first, because the swipe looks it up and changes its ICCaNo in the
    // database.
    ASSERT_TRUE(data->cards().AddADOchin(c));
    makeWindow();
    ConsoleKeyFilter *keys = window->keyFilter();
    ASSERT_NE(keys, nullptr);
    // Eight digits and Return within 100 ms of each other.
    for (QChar d : QStringLiteral("88886666")) {
        keys->keyDown(d.unicode(), false);
        // Time comes from the fixture's clock, so the pace does not depend on the speed of the
        // test machine. Return follows the last digit after 10 ms and the first after 80 ms.
        clock.advanceMs(10);
    }
    // True means the filter took the key as the end of a swipe. The Return after the pause gives
    // false.
    EXPECT_TRUE(keys->keyDown(Qt::Key_Return, false));
    // The swipe toggles the card: 1 is the state that goes with the message below, that the card
    // can no longer log in.
    EXPECT_EQ(count("select ICCaNo from FEICA where CAHO='88886666'"), 1);
    EXPECT_TRUE(prompter.messages.contains(QStringLiteral("88886666 禁用成功!这张卡不能登录上机了!")))
        << prompter.messages.join('|').toStdString();
    // An ordinary Return opens the command panel.
    clock.advanceMs(1000);
    EXPECT_FALSE(keys->keyDown(Qt::Key_Return, false));
    // Checked with isHidden() because the console itself is never shown in this test.
    EXPECT_FALSE(window->commandPanel()->isHidden());
}

TEST_F(ConsoleActions, WhatTheClientLinkReportsShowsOnThePages)
{
    makeWindow();
    ClientServer *server = service->clientServer();
    ASSERT_NE(server, nullptr);
    // The signals are emitted by hand, so the wiring to the pages is tested without a client
    // connected.
    Q_EMIT server->logPageLine(QStringLiteral("A-002 机修改密码卡号是：1001"));
    Q_EMIT server->lastEvent(QStringLiteral("A-002 顾客自己下机结账了!!"));
    EXPECT_TRUE(window->logPage()->toPlainText().contains(QStringLiteral("A-002 机修改密码卡号是：1001")));
    EXPECT_EQ(window->statusPanel(4)->text(), QStringLiteral("A-002 顾客自己下机结账了!!"));
}

TEST_F(ConsoleActions, ScreenshotOfTheConsoleWithTheCommandPanel)
{
    makeWindow();
    bill(1, 0, 10, 2.5, 150);
    // Brings the status panels up to date with the session just started, so that the count of
    // people online reads 1.
    window->refreshStatus();
    window->commandPanel()->activate();
    window->resize(1100, 600);
    window->show();
    QApplication::processEvents();
    // What the cashier sees: the command box with its hint under the list,
    // the billing row with its card number.
    EXPECT_TRUE(window->commandPanel()->isVisible());
    // The view may order its rows differently from the machine list, so viewRow() translates
    // machine row 1 before the cell is read.
    EXPECT_EQ(window->listView()->model()->index(window->listView()->viewRow(1), 3).data().toString(),
              QStringLiteral("T1"));
    EXPECT_EQ(window->statusPanel(1)->text(), QStringLiteral("在线人数:1"));
    const QString dir = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/console_with_command_panel.png");
    ASSERT_TRUE(window->grab().save(path));
    // Guards against a save that reports success but leaves an empty file.
    EXPECT_GT(QFile(path).size(), 0);
}
