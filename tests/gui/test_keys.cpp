// The quick command box and the key filter of the console window.
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>

#include "gui/quickcommandpanel.h"
#include "operations/quickcommand.h"
#include "dialogsfixture.h"

namespace {
using Keys = DialogsFixture;

// Drives the key filter directly with a hand-set clock, so the gaps between keys are exact. The
// order of the members matters: the application must exist before the panel, and the filter is
// built from the panel and the clock.
struct KeyRig {
    QApplication &app = testApp();  // before any widget
    ManualClock clock;
    QuickCommandPanel panel{[](const QString &) { return QuickCommandResult{}; }};
    ConsoleKeyFilter filter{nullptr, &panel, [this] { return clock.tickMs(); }};
    QStringList swipes;
    KeyRig()
    {
        filter.setCardSwipe([this](const QString &card) { swipes << card; });
    }
    // Types `text` with `gapMs` between keys, then Return after `returnGapMs`.
    bool type(const QString &text, int gapMs, int returnGapMs)
    {
        // Time moves on before each key, the first included, so the last character and Return are
        // exactly returnGapMs apart.
        for (const QChar c : text) {
            clock.advanceMs(gapMs);
            filter.keyDown(c.unicode(), false);
        }
        clock.advanceMs(returnGapMs);
        // True means that the filter swallowed the Return, so no widget would get it.
        return filter.keyDown(Qt::Key_Return, false);
    }
};
} // namespace

TEST(SwipeRule, EightCharactersAndAQuickReturnAreACardSwipe)
{
    KeyRig rig;
    EXPECT_TRUE(rig.type("12345678", 20, 30));
    EXPECT_EQ(rig.swipes, QStringList{"12345678"});
    EXPECT_TRUE(rig.panel.isHidden());
}

TEST(SwipeRule, SlowTypingIsACommand)
{
    KeyRig rig;
    // The same eight characters at the same speed as in the swipe test. The 150 ms before Return
    // instead of 30 are what turn them into typing.
    EXPECT_FALSE(rig.type("12345678", 20, 150));
    EXPECT_TRUE(rig.swipes.isEmpty());
    EXPECT_FALSE(rig.panel.isHidden());  // Return outside the box shows the panel
}

TEST(SwipeRule, SevenCharactersAreTyping)
{
    KeyRig rig;
    // Every gap is faster than in the accepted swipe, so the missing eighth character alone
    // decides.
    EXPECT_FALSE(rig.type("1234567", 10, 10));
    EXPECT_TRUE(rig.swipes.isEmpty());
}

TEST(SwipeRule, AReaderTypingLettersIsSwallowedButNoSwipe)
{
    KeyRig rig;
    // The timing fits a reader, so Return is swallowed and cannot trigger a command, yet a text
    // with letters is not reported as a card.
    EXPECT_TRUE(rig.type("ABCD1234", 10, 10));
    EXPECT_TRUE(rig.swipes.isEmpty());
}

TEST(SwipeRule, RealKeyEventsOnTheActiveWindow)
{
    testApp();
    ManualClock clock;
    QMainWindow window;
    auto *panel = new QuickCommandPanel([](const QString &) { return QuickCommandResult{}; });
    window.setCentralWidget(panel);
    ConsoleKeyFilter filter(&window, panel, [&clock] { return clock.tickMs(); });
    QStringList swipes;
    filter.setCardSwipe([&swipes](const QString &c) { swipes << c; });
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Installed on the application, the filter sees the keys of every widget. It goes in once the
    // window is active and comes out right after the last key.
    qApp->installEventFilter(&filter);
    for (const char c : QByteArray("87654321")) {
        clock.advanceMs(15);
        // For digits the Qt::Key value equals the ASCII code, so the character can be cast
        // directly.
        QTest::keyClick(&window, Qt::Key(c));
    }
    clock.advanceMs(15);
    QTest::keyClick(&window, Qt::Key_Return);
    qApp->removeEventFilter(&filter);
    EXPECT_EQ(swipes, QStringList{"87654321"});
}

TEST_F(Keys, CommandBoxRunsTheCommandAndClearsOnAFormatError)
{
    QuickCommandPanel panel([this](const QString &text) { return QuickCommand(*ops).run(text, prompter); });
    // Before any input the box shows the hint, not an empty line.
    EXPECT_EQ(panel.box()->currentText(), QuickCommandHint());
    EXPECT_EQ(panel.box()->count(), 9);
    panel.activate();
    panel.box()->setEditText("1001 /abc");
    panel.runCommand();
    EXPECT_EQ(prompter.messages, QStringList{"命令格式不对！"});
    // A command with a format error is cleared away after the message, so the next one starts in
    // an empty box.
    EXPECT_EQ(panel.box()->currentText(), "");
}

TEST_F(Keys, CommandBoxTopsUpACard)
{
    addCard("1001", 1, "普通会员", 20);
    QuickCommandPanel panel([this](const QString &text) { return QuickCommand(*ops).run(text, prompter); });
    panel.show();
    panel.box()->setEditText("1001 /+50");
    QTest::keyClick(panel.box()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(panel.lastResult().outcome, QuickCommandOutcome::TopUp);
    // The opening balance of 20 plus 50. Reading the table shows that Return really booked the
    // top-up.
    EXPECT_EQ(count("select yufei from FEICA where CAHO='1001'"), 70);
}
