// The quick command line, the card reader rule and the function keys.
#include "opsfixture.h"

#include "operations/quickcommand.h"

// Gives the tests four machines, of which A-06 alone is billing, so commands for idle PCs can be
// told from those for busy ones.
struct QuickCommandTest : OpsFixture {
    std::unique_ptr<QuickCommand> quick;
    void SetUp() override
    {
        // The base has to run first: it creates ops, which the next line dereferences.
        OpsFixture::SetUp();
        quick = std::make_unique<QuickCommand>(*ops);
        addMachines({"A-01", "A-05", "A-06", "A-07"});
        open({"A-06"}, 5);
        // Opening A-06 may already have sent commands; clearing the list leaves just what the
        // tested command sends.
        link.sent.clear();
    }
    QuickCommandResult run(const QString &text) { return quick->run(text, prompter); }
};

// In the recorded commands a restart ends in 12 and a shutdown in 13, after the machine's own
// spelling of its name even if the text was typed as "a-07".
TEST_F(QuickCommandTest, RestartAndShutdownOfOnePcIgnoreTheCaseOfTheCommand)
{
    for (const QString t : {"A-05 /R", "A-05 /r"}) {
        link.sent.clear();
        const QuickCommandResult r = run(t);
        EXPECT_EQ(r.outcome, QuickCommandOutcome::Restart);
        EXPECT_EQ(link.commands(), QStringList({"A-05:12"})) << t.toStdString();
    }
    link.sent.clear();
    EXPECT_EQ(run("a-07 /U").outcome, QuickCommandOutcome::Shutdown);
    EXPECT_EQ(link.commands(), QStringList({"A-07:13"})) << "the machine is found by its name, ignoring case";
    link.sent.clear();
    run("Z-99 /u");
    EXPECT_TRUE(link.sent.empty()) << "no such PC: nothing is sent";
    EXPECT_TRUE(prompter.messages.isEmpty());
}

// A-06 has to be left out, since a restart or shutdown would cut off a paying customer.
TEST_F(QuickCommandTest, AllCommandsReachOnlyIdlePcs)
{
    EXPECT_EQ(run("/uall").outcome, QuickCommandOutcome::ShutdownIdle);
    EXPECT_EQ(link.commands(), QStringList({"A-01:13", "A-05:13", "A-07:13"})) << "A-06 is billing";
    link.sent.clear();
    EXPECT_EQ(run("/RALL").outcome, QuickCommandOutcome::RestartIdle);
    EXPECT_EQ(link.commands(), QStringList({"A-01:12", "A-05:12", "A-07:12"}));
}

// The balance runs 100 + 50 = 150, 150 - 20 = 130, 130 - 200 = -70. Deductions are booked as
// payments too, hence three rows.
TEST_F(QuickCommandTest, MoneyCommandsOnACard)
{
    addCard("1001", 100);
    EXPECT_EQ(run("1001 /+50").outcome, QuickCommandOutcome::TopUp);
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 150);
    run("1001 /-20");
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 130);
    run("1001 /-200");
    EXPECT_DOUBLE_EQ(cardMoney("1001"), -70) << "a debit has no lower limit";
    EXPECT_EQ(payments(), 3);
    EXPECT_TRUE(prompter.messages.isEmpty());
}

TEST_F(QuickCommandTest, RefusedAndMalformedCommands)
{
    addCard("1001", 100);
    struct Case {
        QString text;
        QuickCommandOutcome outcome;
        QString message;  // empty: none
        bool clear;
    };
    // An amount needs no sign, and 5000 itself is already refused. The text after the slash must
    // be a number as a whole, so "12x" fails. The box is cleared for a bad text after the slash,
    // but kept when the slash or the card number is missing, so the cashier can complete the line.
    // The last entry is the help text of the box itself and is ignored.
    const Case cases[] = {
        {"1001 /5000", QuickCommandOutcome::MoneyRefused, "增加大于5000元？不会吧，我是小管家，管不了这么多钱!", false},
        {"1001 /abc", QuickCommandOutcome::FormatError, "命令格式不对！", true},
        {"1001 /12x", QuickCommandOutcome::FormatError, "命令格式不对！", true},
        {"1001 /", QuickCommandOutcome::FormatError, "命令格式不对！", true},
        {" /30", QuickCommandOutcome::MoneyRefused, "没有卡号怎么冲钱！！!", false},
        {"1001 50", QuickCommandOutcome::FormatError, "命令格式不对，没有\"/\" 号！", false},
        {"1001 /0", QuickCommandOutcome::Ignored, "", false},
        {"1001 /d", QuickCommandOutcome::Ignored, "", false},
        {"加钱：卡号 /+-钱数", QuickCommandOutcome::Ignored, "", false},
    };
    for (const Case &c : cases) {
        prompter.messages.clear();
        const QuickCommandResult r = run(c.text);
        EXPECT_EQ(r.outcome, c.outcome) << c.text.toStdString();
        EXPECT_EQ(prompter.messages, c.message.isEmpty() ? QStringList() : QStringList({c.message}))
            << c.text.toStdString();
        EXPECT_EQ(r.clearBox, c.clear) << c.text.toStdString();
    }
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 100) << "no refused command moved money";
    EXPECT_EQ(payments(), 0);
}

// "/add" begins with "/a" and is therefore taken as a checkout; the words after it have no effect.
// The result names the machine as "A-06", although the text said "a-06".
TEST_F(QuickCommandTest, CheckoutOfACardAlsoByTheAddHelpText)
{
    bool shown = false;
    ops->checkout().setCheckoutDialog([&](const CheckoutDialogData &d) -> std::optional<CheckoutDecision> {
        shown = true;
        // Accepts the proposed amounts unchanged, so the checkout goes through and the session
        // ends.
        return CheckoutDecision{d.proposed.charged, d.proposed.change};
    });
    const QuickCommandResult r = run("a-06 /add 2002 pw");
    EXPECT_EQ(r.outcome, QuickCommandOutcome::Checkout);
    EXPECT_EQ(r.selectMachine, "A-06");
    EXPECT_TRUE(shown);
    EXPECT_FALSE(session("A-06")->fupro);

    EXPECT_EQ(run("A-06 /a").outcome, QuickCommandOutcome::NotBilling);
    EXPECT_EQ(prompter.messages, QStringList({"这个卡号好象没有上机！"}));
}

// The console is told which machine "/a" checks out before the checkout
// asks anything, and is not told when no machine bills the card.
TEST_F(QuickCommandTest, CheckoutByCardNamesItsMachineBeforeAsking)
{
    QStringList events;
    // The selector and the dialog write to the same list, which makes their order visible.
    quick->setMachineSelector([&events](const QString &mi) { events << "select " + mi; });
    ops->checkout().setCheckoutDialog([&events](const CheckoutDialogData &d) -> std::optional<CheckoutDecision> {
        events << "dialog " + d.mi;
        return std::nullopt;  // the cashier cancels
    });
    const QString card = session("A-06")->CAHO;
    // The outcome is Checkout even though the dialog is cancelled; it names the command that was
    // recognised, not whether the session ended.
    EXPECT_EQ(run(card + " /a").outcome, QuickCommandOutcome::Checkout);
    EXPECT_EQ(events, (QStringList{"select A-06", "dialog A-06"}));
    EXPECT_TRUE(session("A-06")->fupro) << "cancelled";
    events.clear();
    EXPECT_EQ(run("nobody /a").outcome, QuickCommandOutcome::NotBilling);
    EXPECT_TRUE(events.isEmpty());
}

// Only member cards can be toggled this way. A temporary card and an unknown number give the same
// outcome and differ in the message alone.
TEST_F(QuickCommandTest, ActivationToggleOfACard)
{
    addCard("1001", 12);
    addCard("t1", 3, 0);
    EXPECT_EQ(run("1001 /y").outcome, QuickCommandOutcome::ToggleCard);
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='1001'"), 1);
    run("1001 /Y");
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='1001'"), 0);
    EXPECT_EQ(run("t1 /y").outcome, QuickCommandOutcome::CardRefused);
    EXPECT_EQ(run("nope /y").outcome, QuickCommandOutcome::CardRefused);
    // The first two messages belong to the successful toggles and are skipped.
    EXPECT_EQ(prompter.messages.mid(2), QStringList({"临时卡直接登录，不用激活！", "没有这张卡号！"}));
}

TEST(QuickCommandHintsTest, HelpItemsInOrder)
{
    const QStringList hints = QuickCommandHints();
    ASSERT_EQ(hints.size(), 9);
    // This is the same text that run() ignores when it is still in the box.
    EXPECT_EQ(QuickCommandHint(), "加钱：卡号 /+-钱数");
    EXPECT_EQ(hints[8], "激活或禁用：卡号 /y");
}

// --- Card reader rule ---

TEST(CardSwipeTest, EightDigitsFollowedQuicklyByReturnAreASwipe)
{
    CardSwipeDetector d;
    qint64 t = 1000;
    for (char c : QByteArray("12345678")) {
        d.keyDown(c, t);
        t += 10;
    }
    // The last key went down at 1070 and t now stands at 1080, so Return comes at 1169, a gap of
    // 99. That is just inside the limit, as a gap of 100 is too late. Measured from the first key
    // it would be 169, so the last key is what counts.
    const auto r = d.returnDown(t + 89, false);
    EXPECT_TRUE(r.swallow);
    EXPECT_TRUE(r.cardSwipe);
    EXPECT_EQ(r.cardNumber, "12345678");
    EXPECT_FALSE(r.showCommandPanel);
    EXPECT_TRUE(d.buffer().isEmpty());
}

TEST(CardSwipeTest, TypingIsNotASwipe)
{
    struct Case {
        QByteArray keys;
        qint64 gap;      // Return after the last key
        bool inBox;
        bool swallow, swipe, panel;
    };
    // A fast Return after eight characters is swallowed even if they are not digits, but only
    // digits make a card swipe. Ordinary typing outside the box opens the command panel; inside
    // the box Return is left to the box.
    const Case cases[] = {
        {"1234567", 10, false, false, false, true},    // seven characters: ordinary typing
        {"12345678", 100, false, false, false, true},  // Return too late
        {"12345678", 100, true, false, false, false},  // typed into the box: the box handles it
        {"1234ABCD", 10, false, true, false, false},   // a reader, but not only digits
    };
    for (const Case &c : cases) {
        CardSwipeDetector d;
        qint64 t = 5000;
        for (char k : c.keys)
            d.keyDown(k, t += 5);
        const auto r = d.returnDown(t + c.gap, c.inBox);
        EXPECT_EQ(r.swallow, c.swallow) << c.keys.constData() << " gap " << c.gap;
        EXPECT_EQ(r.cardSwipe, c.swipe) << c.keys.constData();
        EXPECT_EQ(r.showCommandPanel, c.panel) << c.keys.constData();
    }
}

// Return has to empty the buffer even when it came too late to be a swipe, as here with a gap of
// 490. Otherwise 4 + 4 digits would add up to eight and the quick second Return would pass as a
// card.
TEST(CardSwipeTest, TheBufferStartsAfterEachReturn)
{
    CardSwipeDetector d;
    for (char k : QByteArray("9999"))
        d.keyDown(k, 10);
    d.returnDown(500, false);
    for (char k : QByteArray("1234"))
        d.keyDown(k, 510);
    EXPECT_FALSE(d.returnDown(520, false).swallow) << "four new digits are not eight";
}

// The binding table holds just these three keys, and a key outside it, such as F4, yields None.
TEST(FunctionKeyTest, F2F3F8MapToTheMainButtons)
{
    EXPECT_EQ(FunctionKeyAction(Qt::Key_F2), ConsoleKeyAction::OpenMachines);
    EXPECT_EQ(FunctionKeyAction(Qt::Key_F3), ConsoleKeyAction::Checkout);
    EXPECT_EQ(FunctionKeyAction(Qt::Key_F8), ConsoleKeyAction::AddMoney);
    EXPECT_EQ(FunctionKeyAction(Qt::Key_F4), ConsoleKeyAction::None);
    EXPECT_EQ(FunctionKeyBindings().size(), 3u);
}
