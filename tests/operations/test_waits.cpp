// Operations that wait for a person (a question, a dialog) while the
// session they started on ends or is replaced: they must not write.
#include "opsfixture.h"

#include "billing/billingsweep.h"
#include "billing/packages.h"

namespace {

// A prompter that lets something happen while the person is being asked.
struct HookPrompter : RecordingPrompter {
    // What happens while the person is being asked; left empty, the prompter only records and
    // answers.
    std::function<void()> duringQuestion;
    // The hook is taken out before it is called, so it runs at the first question only, and a
    // question raised from inside it cannot start it again.
    void runHook()
    {
        if (duringQuestion)
            std::exchange(duringQuestion, nullptr)();
    }
    bool askYesNo(const QString &text, const QString &caption) override
    {
        // The hook runs before the answer is returned, so the operation under test gets a normal
        // answer about a session that has already changed.
        runHook();
        return RecordingPrompter::askYesNo(text, caption);
    }
    std::optional<QString> askValue(const QString &prompt, const QString &caption, const QString &initial) override
    {
        runHook();
        return RecordingPrompter::askValue(prompt, caption, initial);
    }
};

// Adds a real sweep to the operations fixture, so that a session can be ended behind a waiting
// operation by an automatic log-off or by a checkout at the PC.
struct WaitTest : OpsFixture {
    std::unique_ptr<BillingSweep> sweep;
    HookPrompter hook;
    void SetUp() override
    {
        OpsFixture::SetUp();
        sweep = std::make_unique<BillingSweep>(*lifecycle);
        sweep->setOperatorName("Admin");
    }
    void TearDown() override
    {
        // The sweep was built on the fixture's lifecycle, so it has to go before the base class
        // takes its objects down.
        sweep.reset();
        OpsFixture::TearDown();
    }
    // The sweep runs the clock `minutes` on (sessions past their money end).
    void sweepAfter(int minutes)
    {
        // The clock moves first, so the sweep judges every session at the later time. Only rows
        // with a running session get the hourly icon; idle rows keep theirs.
        clock.advanceMinutes(minutes);
        for (int row = 0; row < list->count(); ++row)
            if (list->session(row)->fupro)
                list->setIcon(row, MachineList::IconHourly);
        sweep->runSweep();
    }
    // Takes the wording from the operations themselves, so the tests check which machines are
    // named and not a copy of the sentence.
    QString changedText(const QString &mi) { return CashierOperations::sessionChangedText(mi); }
};

} // namespace

TEST_F(WaitTest, ACheckoutDialogOpenWhileTheSweepLogsTheSessionOffWritesNothingMore)
{
    addMachine("A-01");
    open({"A-01"}, 5);
    // The dialog callback stands for the waiting cashier: it lets the session end and then still
    // confirms the proposed amounts.
    ops->checkout().setCheckoutDialog([this](const CheckoutDialogData &d) -> std::optional<CheckoutDecision> {
        sweepAfter(101);  // 5.05 yuan used of 5: logged off automatically
        return CheckoutDecision{d.proposed.charged, d.proposed.change};
    });
    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_TRUE(r.checkedOut.isEmpty());
    // The counts cover the opening and the sweep's own log-off; a checkout that went on after the
    // dialog would raise them.
    EXPECT_EQ(usages(), 1);
    EXPECT_EQ(payments(), 1);
    EXPECT_EQ(prompter.messages, QStringList({changedText("A-01")}));
}

TEST_F(WaitTest, ACheckoutDialogOpenWhileTheCustomerChecksOutAtThePcAndANewOneOpens)
{
    addMachine("A-01");
    open({"A-01"}, 10);
    session("A-01")->xifei = 3;
    ops->checkout().setCheckoutDialog([this](const CheckoutDialogData &) -> std::optional<CheckoutDecision> {
        // The machine is free and then busy again before the dialog answers. A check that only
        // asks whether A-01 is running would pass here and close the second customer's session.
        EXPECT_TRUE(sweep->checkoutAtPc(session("A-01")));
        open({"A-01"}, 20);  // the next customer sits down
        // These are the first customer's figures, 3 used of 10 and 7 back; applied to the new
        // session they would be wrong.
        return CheckoutDecision{3, 7};
    });
    ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_EQ(usages(), 1);
    EXPECT_EQ(payments(), 1);
    EXPECT_TRUE(session("A-01")->fupro) << "the new customer keeps billing";
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 20);
}

TEST_F(WaitTest, AMemberCheckoutQuestionWhileTheMemberLeftAtThePcDebitsTheCardOnce)
{
    addMachine("A-01");
    addCard("1001", 50);
    startCardSession("A-01", "1001", 50);
    session("A-01")->xifei = 7;
    // The checkout at the PC already takes the 7 from the card, 50 - 7 = 43. A second debit after
    // the question would leave 36.
    hook.duringQuestion = [this] { EXPECT_TRUE(sweep->checkoutAtPc(session("A-01"))); };
    ops->checkout().checkoutMachines({"A-01"}, hook);
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 43);
    EXPECT_EQ(usages(), 1);
}

TEST_F(WaitTest, ThePackageSwitchCashPromptWhileTheSweepLogsOffTakesNoMoney)
{
    addMachine("A-01");
    open({"A-01"}, 3);
    TLlves *s = session("A-01");
    clock.advanceMinutes(20);
    s->startjifei();
    PackageChoice pick;
    pick.deposit = 5;
    pick.minutes = 120;
    hook.valueAnswer = QString("3");
    // 20 minutes have passed before the prompt and 45 pass during it. At 0.05 yuan a minute the 65
    // minutes cost 3.25, more than the 3 paid, so the sweep ends the session.
    hook.duringQuestion = [this] { sweepAfter(45); };
    // Drops what the opening wrote, so that the check for an empty page at the end speaks only of
    // the switch.
    messagePage.clear();
    // The answer "3" arrives after the log-off, so the switch has to look at the session again
    // after the prompt and before it books anything.
    EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", hook, ops->money().packageContext()), SwitchResult::Changed);
    EXPECT_FALSE(s->fupro);
    EXPECT_EQ(usages(), 1);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='A-01'"), 0);
    EXPECT_EQ(hook.messages.last(), changedText("A-01"));
    EXPECT_TRUE(messagePage.isEmpty()) << "no money was booked";
}

TEST_F(WaitTest, AnExtensionForAPackageThatEndedMeanwhileIsRefused)
{
    addMachine("A-01");
    OpeningValues pkg;
    pkg.deposit = 15;
    pkg.packageChosen = true;
    pkg.packageMinutes = 60;
    ops->opening().openMachines({"A-01"}, pkg, prompter);
    TLlves *s = session("A-01");
    // The session object belongs to the machine and is used again by the next customer. The serial
    // taken here is what tells the two sessions apart.
    const quint64 asked = s->serial();
    // While the package dialog is open the package runs out and the next
    // customer opens the PC with a package of his own.
    sweepAfter(61);
    ASSERT_FALSE(s->fupro);
    ops->opening().openMachines({"A-01"}, pkg, prompter);
    // The session runs again with the same deposit and minutes as before, so nothing but the old
    // serial shows that the request was meant for someone else.
    EXPECT_FALSE(ExtendPackage(*s, 5, 60, prompter, ops->money().packageContext(), asked));
    // 15 and 60 are the new customer's own package; the 5 and 60 asked for were not added.
    EXPECT_DOUBLE_EQ(s->yufei, 15);
    EXPECT_EQ(s->baoUstime, 60);
    EXPECT_EQ(prompter.messages.last(), changedText("A-01"));
}

TEST_F(WaitTest, ADragQuestionWhileTheTargetWasOpenedMovesNobody)
{
    addMachines({"A-01", "A-02"});
    open({"A-01"}, 10);
    // The target is free when the drag starts and busy when the question is answered, so a check
    // made only before the question would let the move through.
    hook.duringQuestion = [this] { open({"A-02"}, 20); };
    EXPECT_FALSE(ops->machines().dragChangeMachine("A-01", "A-02", hook));
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 10);
    EXPECT_DOUBLE_EQ(session("A-02")->yufei, 20);
    // The stored row is checked as well as the session in memory, because a refused move must
    // leave both alone.
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='A-01'"), 10);
    EXPECT_EQ(hook.messages.last(), changedText("A-01/A-02"));
}

TEST_F(WaitTest, TheChangeDialogMovesOnlyTheSessionItWasOpenedFor)
{
    addMachines({"A-01", "A-02", "A-03"});
    open({"A-01"}, 10);
    const quint64 asked = session("A-01")->serial();
    // While the dialog is open the customer leaves and another one starts.
    sweepAfter(10);
    // After 10 minutes only 0.50 of the 10 yuan is used, so the sweep leaves the session running
    // and the explicit checkout ends it.
    ASSERT_TRUE(ops->checkout().feiyangExit(session("A-01"), prompter));
    open({"A-01"}, 30);
    // The serial is that of the customer who left, so the move is refused although A-01 is running
    // and A-02 is free.
    EXPECT_FALSE(ops->machines().changeMachine("A-01", "A-02", asked, &prompter));
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_FALSE(session("A-02")->fupro);
    // A target that was opened while the dialog was open is not taken.
    open({"A-03"}, 5);
    // This time the serial is the current one, which leaves the busy target as the only reason to
    // refuse.
    EXPECT_FALSE(ops->machines().changeMachine("A-01", "A-03", session("A-01")->serial(), &prompter));
    EXPECT_EQ(prompter.messages.last(), "目标计算机正在计费，不能转");
    EXPECT_DOUBLE_EQ(session("A-03")->yufei, 5);
}
