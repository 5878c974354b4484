// Checkout at the console and the change of machine.
#include "opsfixture.h"

#include "billing/billingsweep.h"
#include "common/helpers.h"

TEST(CheckoutAmountsTest, InitialAmountsFollowDepositChargeAndBonus)
{
    struct Case {
        // D already contains the bonus Y. In the first row the customer paid 8 of the 10 and used
        // 6, so 2 go back; the bonus is not paid out.
        double D, X, Y, charged, change;
    };
    const Case cases[] = {
        {10, 6, 2, 6, 2},      // money left: charge X, change D - X - Y
        {10, 13, 2, 11, -1},   // overspent: charge X - Y, change min(D - X + Y, 0)
        {10, 10, 2, 8, 0},     // D - X = 0 counts as overspent; change capped at 0
        {10, 9, 0, 9, 1},
        {5, 3.3, 0, 3.3, 1.7},
        {0, 4, 0, 4, -4},      // open-ended session
    };
    for (const Case &c : cases) {
        const CheckoutAmounts a = CheckoutOperations::InitialCheckoutAmounts(c.D, c.X, c.Y);
        // Compared with a tolerance of a few rounding steps, because 5 - 3.3 is not exactly 1.7 in
        // binary.
        EXPECT_DOUBLE_EQ(a.charged, c.charged) << c.D << " " << c.X << " " << c.Y;
        EXPECT_DOUBLE_EQ(a.change, c.change) << c.D << " " << c.X << " " << c.Y;
    }
}

// Replaces the checkout dialog by a callback that notes what it was shown and then cancels,
// returns the preset answer or accepts the proposal, in that order of precedence. A test sets the
// fields before the checkout; an answer stays in force for later checkouts too.
struct CheckoutTest : OpsFixture {
    std::vector<CheckoutDialogData> shown;
    std::optional<CheckoutDecision> answer;  // nullopt: take the proposal
    bool cancel = false;

    void SetUp() override
    {
        OpsFixture::SetUp();
        ops->checkout().setCheckoutDialog([this](const CheckoutDialogData &d) -> std::optional<CheckoutDecision> {
            // Noted before the decision, so a cancelled dialog is counted as shown as well.
            shown.push_back(d);
            if (cancel)
                return std::nullopt;
            return answer ? *answer : CheckoutDecision{d.proposed.charged, d.proposed.change};
        });
    }
    // A temporary session with deposit D, charge X and bonus Y.
    void temporary(const QString &mi, double D, double X, double Y)
    {
        // Opens with the money really paid and then sets the amounts by hand, so no time has to
        // pass. For 10, 6, 2 the machine opens with 8, and the session then holds 10 with a bonus
        // of 2 and a charge of 6.
        addMachine(mi);
        open({mi}, D - Y);
        TLlves *s = session(mi);
        s->Setyufei(D);
        s->yaofeis = Y;
        s->xifei = X;
        // Saves the amounts set by hand, so that the stored row and the session in memory agree
        // before the checkout.
        ASSERT_TRUE(data->main().UpdateTLlve(*s));
    }
};

TEST_F(CheckoutTest, ATemporarySessionIsBookedWithTheDialogAmounts)
{
    setVoiceBits(VoiceOption::CheckoutAmount | VoiceOption::Farewell);
    temporary("A-01", 10, 6, 2);
    // Set after temporary() has saved the row, so it exists in memory alone; that it reaches JILU
    // shows the usage record is taken from the live session.
    session("A-01")->bazu = "+5";
    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01"}, prompter);

    EXPECT_EQ(r.checkedOut, QStringList({"A-01"}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_DOUBLE_EQ(shown[0].proposed.charged, 6);
    EXPECT_DOUBLE_EQ(shown[0].proposed.change, 2);
    EXPECT_EQ(shown[0].cardNumber, "A-01");
    EXPECT_FALSE(shown[0].hasGoods);
    EXPECT_TRUE(shown[0].chargedEditable);

    SqlResult pay;
    ASSERT_TRUE(db().select("select * from AddfeiJILU", {}, &pay));
    ASSERT_EQ(pay.rowCount(), 1);
    EXPECT_DOUBLE_EQ(pay.number(0, "xiji"), 6);
    EXPECT_EQ(pay.integer(0, "jitype"), 0);
    EXPECT_EQ(pay.text(0, "zibanwanli"), "Admin");
    EXPECT_EQ(usages(), 1);
    EXPECT_EQ(text("select bazu from JILU"), "+5") << "the usage record keeps the top-up remark";
    EXPECT_DOUBLE_EQ(number("select sifei from JILU"), 2);

    TLlves *s = session("A-01");
    EXPECT_FALSE(s->fupro);
    // A temporary session carries the machine name as its card number, which is why the dialog
    // showed A-01; the dash stands for no customer.
    EXPECT_EQ(s->CAHO, "-");
    // count() returns the first value of the query, so this is the flag itself and not a number of
    // rows.
    EXPECT_EQ(count("select fupro from TLlve where mi='A-01'"), 0);
    EXPECT_EQ(list->icon(list->findRow("A-01")), MachineList::IconOff);
    EXPECT_EQ(list->text(list->findRow("A-01"), 3), "-");
    EXPECT_EQ(statusLines, QStringList({"A-01手动下机结账了"}));
    EXPECT_TRUE(messagePage.contains("手动下机|消费金额：6.00元|A-01"));
    // With both flags set, the amounts are spoken when the dialog appears and the farewell follows
    // once the checkout is done.
    EXPECT_EQ(voice.calls, QStringList({"dialog 6 2", "done"}));
    EXPECT_TRUE(link.commands().isEmpty());
}

TEST_F(CheckoutTest, TheCashierMayChangeTheAmountsUnlessYesRen)
{
    temporary("A-01", 10, 13, 2);
    temporary("A-02", 10, 13, 2);
    // The same answer is given to both checkouts. In the first it replaces the proposed 11 by 9;
    // in the second, with yesRen set, the returned 9 is ignored and 11 is booked.
    answer = CheckoutDecision{9, 1};
    ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_DOUBLE_EQ(shown[0].proposed.charged, 11);
    EXPECT_DOUBLE_EQ(shown[0].proposed.change, -1);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU where mi='A-01'"), 9);

    Settings().setBoolean("netse", "yesRen", true);
    ops->checkout().checkoutMachines({"A-02"}, prompter);
    EXPECT_FALSE(shown[1].chargedEditable);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU where mi='A-02'"), 11) << "the charged amount is fixed";
}

TEST_F(CheckoutTest, CancellingTheDialogLeavesTheSessionBilling)
{
    temporary("A-01", 10, 6, 0);
    // The dialog returns no decision, and the checkout must then leave the session open and write
    // no payment.
    cancel = true;
    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_TRUE(r.checkedOut.isEmpty());
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_EQ(payments(), 0);
}

TEST_F(CheckoutTest, NoToAPackageCheckoutStopsTheLoop)
{
    addMachines({"A-01", "A-02", "A-03"});
    OpeningValues pkg;
    pkg.deposit = 10;
    pkg.packageChosen = true;
    pkg.packageMinutes = 60;
    ops->opening().openMachines({"A-01", "A-02"}, pkg, prompter);
    // Opened last and without a package, to show that the refusal also keeps the loop from
    // reaching a machine that would bring up the dialog instead of the question.
    open({"A-03"}, 5);
    // Clears whatever the openings asked, since the whole message list is compared below. The
    // answer is changed to No only now for the same reason: the openings must not be refused.
    prompter.messages.clear();
    prompter.yesAnswer = false;

    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01", "A-02", "A-03"}, prompter);
    // A refusal is reported as stopped, so a caller can tell it from a list worked through to the
    // end.
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(r.checkedOut.isEmpty());
    EXPECT_EQ(prompter.messages, QStringList({"包时真的要下机吗？下了就不能继续上了。如果结账请点确定"}))
        << "the second package is not asked about";
    EXPECT_TRUE(shown.empty()) << "the temporary session after it is not checked out either";
    for (const QString mi : {"A-01", "A-02", "A-03"})
        EXPECT_TRUE(session(mi)->fupro);
}

TEST_F(CheckoutTest, APackageCheckoutBooksThePackagePrice)
{
    setVoiceBits(VoiceOption::Farewell);
    addMachine("A-01");
    OpeningValues pkg;
    pkg.deposit = 15;
    pkg.packageChosen = true;
    pkg.packageMinutes = 120;
    ops->opening().openMachines({"A-01"}, pkg, prompter);
    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_EQ(r.checkedOut, QStringList({"A-01"}));
    // The full price of 15 is booked although the clock has not moved: the charge does not depend
    // on the minutes used.
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 15);
    EXPECT_EQ(usages(), 1);
    EXPECT_FALSE(session("A-01")->fupro);
    EXPECT_EQ(voice.calls, QStringList({"done"}));
}

TEST_F(CheckoutTest, AMemberCheckoutDebitsTheCardWithoutPaymentRecord)
{
    setVoiceBits(VoiceOption::Farewell);
    addMachine("A-01");
    addCard("1001", 50);
    startCardSession("A-01", "1001", 50);
    // Set by hand instead of letting time pass; the card must end at 50 - 7.5 = 42.5.
    session("A-01")->xifei = 7.5;

    // The same session is checked out twice, first with No and then with Yes. The single farewell
    // at the end shows that the refused attempt said nothing.
    prompter.yesAnswer = false;
    ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_TRUE(session("A-01")->fupro) << "No keeps the member on";

    prompter.yesAnswer = true;
    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_EQ(r.checkedOut, QStringList({"A-01"}));
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 42.5);
    EXPECT_EQ(usages(), 1);
    // The money comes off the card, so there is a usage record but no payment record.
    EXPECT_EQ(payments(), 0);
    EXPECT_FALSE(session("A-01")->fupro);
    EXPECT_EQ(prompter.messages.first(), "该会员真的要下机吗？如果结账请点确定");
    EXPECT_EQ(voice.calls, QStringList({"done"}));
}

TEST_F(CheckoutTest, ACardOfTypeTwoIsSettledOnTheCardAndReleasedLikeAMember)
{
    // A card a companion program added (type 2) logged in at a PC: the card
    // is debited and logged out; no dialog offers its balance as change.
    addMachine("A-01");
    addCard("2002", 30, 2);
    startCardSession("A-01", "2002", 30, 2);
    // YesDenLu marks the card as logged in. It is checked before the checkout too, so that the 0
    // at the end proves a release and not a flag that was never set.
    ASSERT_EQ(count("select YesDenLu from FEICA where caho='2002'"), 1);
    session("A-01")->xifei = 4;
    prompter.yesAnswer = true;
    const CheckoutSummary r = ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_EQ(r.checkedOut, QStringList({"A-01"}));
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(prompter.messages.first(), "该会员真的要下机吗？如果结账请点确定");
    EXPECT_EQ(usages(), 1);
    EXPECT_EQ(payments(), 0);
    // The session's charge comes off the stored balance: 30 - 4 = 26.
    EXPECT_DOUBLE_EQ(cardMoney("2002"), 26);
    EXPECT_EQ(count("select YesDenLu from FEICA where caho='2002'"), 0);
}

TEST_F(CheckoutTest, ACustomerWhoLeftOwingAtThePcIsCollectedInFullAtTheDesk)
{
    addMachine("A-01");
    open({"A-01"}, 0);  // open-ended
    clock.advanceMinutes(80);
    TLlves *s = session("A-01");
    // Works out the charge from the clock and leaves it in xifei. The amount is copied next,
    // because the session goes on to be changed.
    ASSERT_TRUE(s->startjifei());
    const double owed = s->xifei;
    ASSERT_GT(owed, 0);
    SessionEnd atPc;
    atPc.where = SessionEnd::Where::Pc;
    // Ending at the PC with money owed does not close the session; it stays for the desk to
    // collect.
    ASSERT_EQ(lifecycle->end(*s, atPc).outcome, EndResult::LeftOwing);
    clock.advanceMinutes(30);  // the cashier comes later: the clock has stopped
    ops->checkout().checkoutMachines({"A-01"}, prompter);
    ASSERT_EQ(shown.size(), 1u);
    // Equal to the amount noted before the 30 minutes passed, so the wait for the cashier costs
    // nothing. Both records must show that same amount.
    EXPECT_DOUBLE_EQ(shown[0].proposed.charged, owed);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), owed);
    EXPECT_DOUBLE_EQ(number("select xiji from JILU"), owed);
    EXPECT_FALSE(s->fupro);
}

TEST_F(CheckoutTest, AFailedCheckoutWritesNothingAndKeepsTheCustomerBilling)
{
    // One fault for each table a checkout writes: usage, payment and machine state. Whichever
    // write fails, none of the others may remain.
    const char *faults[] = {"INSERT INTO JILU", "INSERT INTO AddfeiJILU", "Update TLlve set"};
    int n = 0;
    for (const char *fault : faults) {
        SCOPED_TRACE(fault);
        // A new machine for each fault, because the one before is still billing after its failed
        // checkout.
        const QString mi = "A-0" + QString::number(++n);
        temporary(mi, 10, 6, 0);
        prompter.messages.clear();
        // Injected after temporary(), which itself updates TLlve and would use up the third fault
        // during preparation.
        db().injectFault(fault);
        const CheckoutSummary r = ops->checkout().checkoutMachines({mi}, prompter);
        EXPECT_EQ(r.failed, QStringList({mi}));
        // Shows that the fault was really hit, so the checkout did not fail for some other reason.
        EXPECT_EQ(db().pendingFaults(), 0);
        EXPECT_EQ(payments(), 0);
        EXPECT_EQ(usages(), 0);
        TLlves *s = session(mi);
        EXPECT_TRUE(s->fupro);
        EXPECT_EQ(s->CAHO, mi);
        // The session in memory has to be put back as well as the database, or the next attempt
        // would book other amounts.
        EXPECT_DOUBLE_EQ(s->xifei, 6);
        EXPECT_EQ(count("select fupro from TLlve where mi=?1", {mi}), 1);
        ASSERT_EQ(prompter.messages.size(), 1);
        EXPECT_TRUE(prompter.messages[0].contains(CashierOperations::moneyFailureText()));
    }
    EXPECT_TRUE(link.commands().isEmpty());
}

TEST_F(CheckoutTest, AFailedCheckoutKeepsTheHeadCountsRight)
{
    BillingSweep sweep(*lifecycle);
    temporary("A-01", 10, 2, 0);
    ASSERT_EQ(sweep.temporaryCount(), 1);
    // BEGIN fails before anything is written, the insert fails inside the transaction. The count
    // must stay 1 in both cases: a count lowered early and not restored would end at 0 while the
    // customer is still there.
    for (const char *fault : {"BEGIN", "INSERT INTO JILU"}) {
        db().injectFault(fault);
        EXPECT_FALSE(ops->checkout().checkoutMachines({"A-01"}, prompter).failed.isEmpty()) << fault;
        EXPECT_EQ(db().pendingFaults(), 0) << fault;
        EXPECT_EQ(sweep.temporaryCount(), 1) << fault;
    }
    // No fault is pending now, so the same session checks out and the count drops exactly once.
    ops->checkout().checkoutMachines({"A-01"}, prompter);
    EXPECT_EQ(sweep.temporaryCount(), 0);
}

TEST_F(CheckoutTest, AFailedMemberCheckoutLeavesTheCardAlone)
{
    addMachine("A-01");
    addCard("1001", 50);
    startCardSession("A-01", "1001", 50);
    session("A-01")->xifei = 8;
    db().injectFault("INSERT INTO JILU");
    // Calls the member checkout directly, where failure is reported by the return value and not in
    // a summary.
    EXPECT_FALSE(ops->checkout().feiyangExit(session("A-01"), prompter));
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 50);
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_DOUBLE_EQ(session("A-01")->xifei, 8);
}

TEST_F(CheckoutTest, ThePostCheckoutCommandFollowsChongqi)
{
    struct Case {
        int chongqi;
        QString wajipass;
        QString expected;
    };
    // A setting of 1 sends code 12 and 2 sends code 13. With 0 nothing is sent, unless the
    // session's useWajipass holds something other than a dash: then code 12 goes out, as for A-04.
    const Case cases[] = {{1, "-", "A-01:12"}, {2, "-", "A-02:13"}, {0, "-", ""}, {0, "xy", "A-04:12"}};
    int n = 0;
    for (const Case &c : cases) {
        const QString mi = "A-0" + QString::number(++n);
        temporary(mi, 5, 1, 0);
        // Written on every pass, because the value of the pass before would still be in force.
        setSetting("netse", "chongqi", c.chongqi);
        session(mi)->useWajipass = c.wajipass;
        link.sent.clear();
        ops->checkout().checkoutMachines({mi}, prompter);
        EXPECT_EQ(link.commands().join(","), c.expected) << "chongqi " << c.chongqi;
        // The value is used up by the checkout, so the next customer on this machine does not
        // inherit it.
        EXPECT_EQ(session(mi)->useWajipass, "-");
    }
}

TEST_F(CheckoutTest, TheDialogListsTheGoodsOfTheOrder)
{
    temporary("A-01", 20, 5, 0);
    TLlves *s = session("A-01");
    // Matches the two rows of this order: 2 x 2.5 + 1 x 2 = 7. The third row belongs to another
    // order number and must not be listed.
    s->fufei = 7;
    s->DanHo = "SA20261214001";
    ASSERT_TRUE(db().execute("insert into ListSainbin (cName,DanHo,cinputsu,danjian,danwei) values "
                             "('可乐','SA20261214001',2,2.5,'瓶'),('面','SA20261214001',1,2,'碗'),"
                             "('别人的','SA20261214002',1,9,'个')"));
    // Just builds the data for the dialog; no checkout takes place.
    const CheckoutDialogData d = ops->checkout().checkoutDialogData(s);
    EXPECT_TRUE(d.hasGoods);
    EXPECT_TRUE(d.hasGoods);
    ASSERT_EQ(d.goods.size(), 2u);
    EXPECT_EQ(d.goods[0].cName, "可乐");
    EXPECT_DOUBLE_EQ(d.goods[0].saofei, 5);
    EXPECT_DOUBLE_EQ(d.goodsTotal, 7);
}

// --- Changing machines ---

using ChangeMachineTest = OpsFixture;

// A change of machine moves the customer's card, money and charge, while name, network address and
// adapter address stay with the PC. The target's idle session comes back to the source row, which
// is why both rows, both stored records and both PCs are checked.
TEST_F(ChangeMachineTest, DragAndDropSwapsTheSessionsOfTwoRows)
{
    addMachines({"A-01", "A-02"});
    session("A-01")->noteHello("00-00-00-00-00-01", {}, "10.0.0.1");
    session("A-02")->noteHello({}, {}, "10.0.0.2");
    open({"A-01"}, 10);
    session("A-01")->xifei = 3;
    const int rowA = list->findRow("A-01");
    const int rowB = list->findRow("A-02");

    // Refused first: the question is asked, but nothing may have moved.
    prompter.yesAnswer = false;
    EXPECT_FALSE(ops->machines().dragChangeMachine("A-01", "A-02", prompter));
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_EQ(prompter.messages, QStringList({"确定要从 A-01换到 A-02这台机号吗？"}));

    prompter.yesAnswer = true;
    ASSERT_TRUE(ops->machines().dragChangeMachine("A-01", "A-02", prompter));
    // Fetched after the swap, by machine name.
    TLlves *a = session("A-01");
    TLlves *b = session("A-02");
    EXPECT_TRUE(b->fupro);
    EXPECT_EQ(b->CAHO, "A-01") << "the customer keeps the card, money and time on the new PC";
    EXPECT_DOUBLE_EQ(b->yufei, 10);
    EXPECT_DOUBLE_EQ(b->xifei, 3);
    EXPECT_EQ(b->mi, "A-02");
    EXPECT_EQ(b->address(), "10.0.0.2") << "the address belongs to the PC";
    EXPECT_FALSE(a->fupro);
    EXPECT_EQ(a->address(), "10.0.0.1");
    EXPECT_EQ(a->macAddress(), "00-00-00-00-00-01") << "the adapter address stays with its PC";
    EXPECT_EQ(list->text(rowB, 3), "A-01");
    EXPECT_EQ(list->text(rowA, 3), "-") << "the source row shows the idle session from the target";
    EXPECT_EQ(list->text(rowA, 0), "A-01");
    EXPECT_EQ(list->icon(rowB), MachineList::IconUnconfirmed);
    EXPECT_EQ(list->icon(rowA), MachineList::IconOff);
    EXPECT_EQ(b->ImageIndexdd, MachineList::IconUnconfirmed);
    EXPECT_EQ(count("select fupro from TLlve where mi='A-02'"), 1);
    EXPECT_EQ(text("select CAHO from TLlve where mi='A-02'"), "A-01");
    EXPECT_EQ(count("select fupro from TLlve where mi='A-01'"), 0);
    EXPECT_TRUE(link.changed.contains("A-01") && link.changed.contains("A-02"));

    // Checking out on the new PC books the session there.
    ops->checkout().checkoutMachines({"A-02"}, prompter);
    EXPECT_EQ(text("select mi from AddfeiJILU"), "A-02");
}

TEST_F(ChangeMachineTest, ChangeDialogNeedsADifferentKnownTarget)
{
    addMachines({"A-01", "A-02", "A-03"});
    open({"A-01", "A-03"}, 5);
    EXPECT_EQ(ops->machines().billingMachines(), QStringList({"A-01", "A-03"}));
    EXPECT_EQ(ops->machines().idleMachines(), QStringList({"A-02"}));
    // A target equal to the source, an unknown target and an empty source are refused. A-01 must
    // still be billing after these, since the call that succeeds moves the same session.
    EXPECT_FALSE(ops->machines().changeMachine("A-01", "A-01"));
    EXPECT_FALSE(ops->machines().changeMachine("A-01", "Z-99"));
    EXPECT_FALSE(ops->machines().changeMachine("", "A-02"));
    EXPECT_TRUE(ops->machines().changeMachine("A-01", "a-02")) << "the target is found by its upper-cased name";
    EXPECT_TRUE(session("A-02")->fupro);
    EXPECT_FALSE(session("A-01")->fupro);
}

TEST_F(ChangeMachineTest, CustomerRequestReplies)
{
    addMachines({"A-01", "A-02", "A-03"});
    open({"A-01", "A-03"}, 5);
    // The replies are checked in the order source unknown, target unknown, target busy. The
    // refused calls must leave the sessions alone, because the last call moves the same customer.
    EXPECT_EQ(ops->machines().OnWanjixing("X-1", "A-02"), "找不到源计算机名X-1");
    EXPECT_EQ(ops->machines().OnWanjixing("A-01", "X-2"), "找不到目标计算机名X-2");
    EXPECT_EQ(ops->machines().OnWanjixing("A-01", "A-03"), "目标计算机正在计费，不能转");
    EXPECT_EQ(session("A-03")->CAHO, "A-03") << "nothing changes";
    // The reply names the PC to go to, while the session there keeps A-01 as its card number.
    EXPECT_EQ(ops->machines().OnWanjixing("A-01", "A-02"), "换机成功，你现在的要上的电脑名为：A-02");
    EXPECT_EQ(session("A-02")->CAHO, "A-01");
    EXPECT_FALSE(session("A-01")->fupro);
}

TEST_F(ChangeMachineTest, AFailedSaveLeavesBothRowsAsTheyWere)
{
    addMachines({"A-01", "A-02"});
    open({"A-01"}, 5);
    // A move changes the stored rows of both machines. If the save fails, neither row may keep its
    // half, or the customer would be billed on two PCs or on none.
    db().injectFault("Update TLlve set", 2);
    EXPECT_FALSE(ops->machines().moveSession(list->findRow("A-01"), list->findRow("A-02")));
    // Removes any fault still waiting, so that it cannot hit the move at the end.
    db().clearFaults();
    EXPECT_TRUE(session("A-01")->fupro);
    EXPECT_EQ(session("A-01")->CAHO, "A-01");
    EXPECT_FALSE(session("A-02")->fupro);
    EXPECT_EQ(list->text(list->findRow("A-01"), 3), "A-01");
    EXPECT_EQ(count("select fupro from TLlve where mi='A-01'"), 1);
    EXPECT_EQ(count("select fupro from TLlve where mi='A-02'"), 0);
    // The same move now succeeds, which shows that the failed one left both sessions usable. Only
    // the first four characters are compared, as the rest of the reply names the target.
    EXPECT_EQ(ops->machines().OnWanjixing("A-01", "A-02").left(4), "换机成功");
}
