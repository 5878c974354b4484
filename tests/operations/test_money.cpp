// Adding money to cards and running sessions; the top-up is atomic.
#include "opsfixture.h"
#include "../support/recordingroute.h"

using MoneyTest = OpsFixture;

// The amount and the bonus both reach the balance, 20 + 25 + 3 = 48, while the payment row keeps
// them apart as xiji and yaofei. Without a session there is no machine to refer to, so
// qingyuNameID is -1 and the message ends in "--".
TEST_F(MoneyTest, TopUpOfACardWithoutSessionUpdatesTheCardAndWritesOnePayment)
{
    setSetting("feiset", "jifen", 10);
    setVoiceBits(VoiceOption::TopUp);
    addCard("1001", 20);
    ASSERT_TRUE(ops->money().Addfeigong("1001", 3, 25, prompter));

    EXPECT_DOUBLE_EQ(cardMoney("1001"), 48);
    // Points come from the paid amount alone: 25 / 10 = 2.5 gives 2. Counting the bonus as well
    // would make it 28 / 10 = 2.8 and so 3 points.
    EXPECT_EQ(count("select jinfen from FEICA where caho='1001'"), 2) << "25 yuan at 10 yuan per point";
    EXPECT_DOUBLE_EQ(number("select yaofei from FEICA where caho='1001'"), 3);
    SqlResult rs;
    ASSERT_TRUE(db().select("select * from AddfeiJILU", {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_DOUBLE_EQ(rs.number(0, "xiji"), 25);
    EXPECT_DOUBLE_EQ(rs.number(0, "yaofei"), 3);
    EXPECT_EQ(rs.integer(0, "jitype"), 2);
    EXPECT_EQ(rs.text(0, "mi"), "会员加钱");
    EXPECT_EQ(rs.integer(0, "qingyuNameID"), -1);
    EXPECT_EQ(rs.text(0, "zibanwanli"), "Admin");
    EXPECT_EQ(messagePage, QStringList({"会员账号:1001|加钱25元(优惠3元)|--"}));
    EXPECT_EQ(voice.calls, QStringList({"cardTopUp 25"}));
    EXPECT_TRUE(prompter.messages.isEmpty());
}

// Points are the amount divided by jifen, rounded to the nearest whole number, with exact halves
// going to the even neighbour. A jifen of 0 means no points, so it must not end up as a divisor.
TEST_F(MoneyTest, PointsFollowTheJifenSetting)
{
    struct Case {
        int jifen;
        double amount;
        int points;
    };
    // 2.5 / 1 becomes 2 but 3.5 / 1 becomes 4; neither truncation nor rounding halves up would
    // give both. 4.9 / 5 = 0.98 becomes 1, which truncation would turn into 0.
    const Case cases[] = {{10, 25, 2}, {0, 25, 0}, {1, 2.5, 2}, {1, 3.5, 4}, {5, 4.9, 1}};
    int n = 0;
    for (const Case &c : cases) {
        const QString card = "P" + QString::number(++n);
        // A card of its own for each case, so that points from an earlier case cannot be part of
        // the result.
        addCard(card, 0);
        // Set just before the top-up, so the new value has to take effect while ops is already
        // running.
        setSetting("feiset", "jifen", c.jifen);
        ASSERT_TRUE(ops->money().Addfeigong(card, 0, c.amount, prompter));
        EXPECT_EQ(count("select jinfen from FEICA where caho=?1", {card}), c.points)
            << "jifen " << c.jifen << " amount " << c.amount;
    }
}

// The number "A-01" fits both a billing temporary session and a FEICA row. The session has to win:
// 10 + 5 + 10 = 25 is found in memory and in its TLlve row, and the card keeps its 100.
TEST_F(MoneyTest, ACardNumberUsedByABillingTemporarySessionTopsUpTheSession)
{
    setVoiceBits(VoiceOption::TopUp);
    addMachine("A-01");
    open({"A-01"}, 10);
    addCard("A-01", 100, 0);  // a card row that happens to carry the same number
    // Read after the opening, so that the comparison further down covers the two top-ups alone.
    const qint64 before = payments();

    ASSERT_TRUE(ops->money().Addfeigong("a-01", 0, 5, prompter)) << "the card number is matched ignoring case";
    ASSERT_TRUE(ops->money().Addfeigong("A-01", 0, 10, prompter));

    TLlves *s = session("A-01");
    EXPECT_DOUBLE_EQ(s->yufei, 25);
    // The two top-ups are appended to bazu in the order they were made.
    EXPECT_EQ(s->bazu, "+5+10");
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='A-01'"), 25);
    EXPECT_EQ(payments(), before) << "the money of a temporary session is booked at checkout";
    EXPECT_DOUBLE_EQ(cardMoney("A-01"), 100) << "FEICA is left alone";
    EXPECT_EQ(link.texts(), QStringList({"A-01:成功充值：5元(其中优惠0元)", "A-01:成功充值：10元(其中优惠0元)"}));
    EXPECT_EQ(voice.calls, QStringList({"machineTopUp 5", "machineTopUp 10"}));
    // The first call passed "a-01", yet the message carries the machine's own spelling.
    EXPECT_TRUE(messagePage.contains("卡号：A-01|加钱5元(优惠0元)|A-01"));
}

// The balance of a member in session is held twice, on the card and in the running session, and
// both must rise by the same 22 to 50 + 20 + 2 = 72. Were one of them left behind, the card and
// the session would disagree about what the member still has.
TEST_F(MoneyTest, ATopUpOfAMemberInSessionRaisesCardAndSession)
{
    addMachine("A-01");
    addCard("1001", 50);
    startCardSession("A-01", "1001", 50);
    ASSERT_TRUE(ops->money().Addfeigong("1001", 2, 20, prompter));

    TLlves *s = session("A-01");
    EXPECT_DOUBLE_EQ(s->yufei, 72);
    EXPECT_DOUBLE_EQ(s->yaofeis, 2);
    // bazu records the paid amount without the bonus, and the "-" of a session that had no top-up
    // is replaced, not kept in front.
    EXPECT_EQ(s->bazu, "+20");
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 72);
    EXPECT_EQ(text("select mi from AddfeiJILU"), "A-01");
    // qingyuNameID ties the payment to the running session; a top-up without a session stores -1
    // there.
    EXPECT_EQ(count("select qingyuNameID from AddfeiJILU"), s->qingyuNameID);
    EXPECT_EQ(link.texts(), QStringList({"A-01:会员账号：1001加钱：20元,优惠：2元"}));
    EXPECT_EQ(messagePage, QStringList({"会员账号:1001|加钱:20元|A-01"}));
}

// A failed top-up has to be undone in three places: the card row, the session row and the TLlves
// object in memory. A database rollback does not touch the object, so its yufei, yaofeis and bazu
// are checked separately.
TEST_F(MoneyTest, ATopUpWhosePaymentInsertFailsChangesNothingAndShowsAnError)
{
    addMachine("A-01");
    addCard("1001", 50);
    startCardSession("A-01", "1001", 50);
    // Kept so that the row can be compared with its own earlier value after the failure.
    const QString storedBazu = text("select bazu from TLlve where mi='A-01'");

    // Set up after the fixture's own writes, so that it is the top-up that meets the fault.
    db().injectFault("INSERT INTO AddfeiJILU");
    EXPECT_FALSE(ops->money().Addfeigong("1001", 2, 20, prompter));

    EXPECT_DOUBLE_EQ(cardMoney("1001"), 50) << "the card update is rolled back";
    EXPECT_EQ(count("select jinfen from FEICA where caho='1001'"), 0);
    EXPECT_EQ(payments(), 0);
    TLlves *s = session("A-01");
    EXPECT_DOUBLE_EQ(s->yufei, 50);
    EXPECT_DOUBLE_EQ(s->yaofeis, 0);
    EXPECT_EQ(s->bazu, "-");
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='A-01'"), 50);
    EXPECT_EQ(text("select bazu from TLlve where mi='A-01'"), storedBazu);
    EXPECT_EQ(prompter.messages, QStringList({CashierOperations::moneyFailureText()}));
    EXPECT_TRUE(link.texts().isEmpty()) << "the PC is not told about money it did not get";
    EXPECT_TRUE(messagePage.isEmpty());
    EXPECT_TRUE(errorLog().contains("mainForm.Addfeigong:"));
}

// Each round breaks one of the three writes of a card top-up. Whichever one fails, the other two
// must leave no trace either.
TEST_F(MoneyTest, EachWriteOfACardTopUpIsAllOrNothing)
{
    // These are pieces of the SQL text that the top-up runs. Whoever rewords one of those
    // statements has to change its entry here, or the fault is not met and stays pending.
    const char *faults[] = {"Update FEICA set yufei=yufei+", "Update TLlve set", "INSERT INTO AddfeiJILU"};
    int n = 0;
    for (const char *fault : faults) {
        SCOPED_TRACE(fault);
        // A new machine and card per round, A-01 with 1001, then A-02 with 1002 and A-03 with
        // 1003, so every round starts from an untouched balance of 50.
        const QString mi = "A-0" + QString::number(++n);
        const QString card = "100" + QString::number(n);
        addMachine(mi);
        addCard(card, 50);
        startCardSession(mi, card, 50);
        prompter.messages.clear();
        db().injectFault(fault);
        EXPECT_FALSE(ops->money().Addfeigong(card, 0, 20, prompter));
        EXPECT_DOUBLE_EQ(cardMoney(card), 50);
        EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi=?1", {mi}), 50);
        EXPECT_DOUBLE_EQ(session(mi)->yufei, 50);
        EXPECT_EQ(payments(), 0);
        EXPECT_EQ(prompter.messages, QStringList({CashierOperations::moneyFailureText()}));
        EXPECT_EQ(db().pendingFaults(), 0) << "the fault was reached";
    }
}

TEST_F(MoneyTest, AnUnknownCardGetsNoMoneyAndNoPaymentRecord)
{
    EXPECT_FALSE(ops->money().Addfeigong("9999", 0, 30, prompter));
    EXPECT_EQ(payments(), 0);
    EXPECT_EQ(prompter.messages, QStringList({"没有这张卡号！"}));
}

// A minus amount is accepted and lowers the session's balance, 10 - 5 = 5. The sign has to reach
// the voice call, or a deduction would be spoken as a top-up.
TEST_F(MoneyTest, ANegativeTopUpIsAnnouncedAsNegative)
{
    setVoiceBits(VoiceOption::TopUp);
    addMachine("A-01");
    open({"A-01"}, 10);
    ASSERT_TRUE(ops->money().Addfeigong("A-01", 0, -5, prompter));
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 5);
    EXPECT_EQ(voice.calls, QStringList({"machineTopUp -5"}));
}

// The four machines stand for three situations: two temporary sessions, one member session and one
// idle machine. Only the temporary sessions take the money, so the return value is 2 and both of
// them reach 10 + 3 = 13.
TEST_F(MoneyTest, SeveralMachinesGetTheAmountOnlyOnBillingTemporarySessions)
{
    // All of the low eight bits are on, so the silence expected below cannot come from a
    // switched-off announcement.
    setVoiceBits(0xFF);
    addMachines({"A-01", "A-02", "A-03", "A-04"});
    open({"A-01", "A-02"}, 10);
    addCard("1001", 40);
    startCardSession("A-03", "1001", 40);

    const QStringList all = {"A-01", "A-02", "A-03", "A-04"};
    EXPECT_EQ(ops->money().planAddMoney(all).path, AddMoneyPath::SeveralMachines);
    EXPECT_EQ(ops->money().addMoneyToMachines(all, 3, prompter), 2);
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 13);
    EXPECT_DOUBLE_EQ(session("A-02")->yufei, 13);
    EXPECT_DOUBLE_EQ(session("A-03")->yufei, 40);
    EXPECT_FALSE(session("A-04")->fupro);
    EXPECT_TRUE(voice.calls.filter("TopUp").isEmpty()) << "no announcement for several machines";
    // An amount of 0 returns 0 although two sessions of the selection could take money.
    EXPECT_EQ(ops->money().addMoneyToMachines(all, 0, prompter), 0);
}

// A package session leads to the extension path, because more money there also means more time. A
// temporary session leads to the card dialog, already bound to its machine and number; an idle
// machine gets the dialog without a bound machine.
TEST_F(MoneyTest, PlanFollowsTheSelectedSession)
{
    addMachines({"A-01", "A-02", "A-03"});
    open({"A-01"}, 10);
    OpeningValues pkg;
    pkg.deposit = 10;
    pkg.packageChosen = true;
    pkg.packageMinutes = 60;
    ops->opening().openMachines({"A-02"}, pkg, prompter);

    AddMoneyPlan p = ops->money().planAddMoney({"A-01"});
    EXPECT_EQ(p.path, AddMoneyPath::CardDialog);
    EXPECT_EQ(p.boundMachine, "A-01");
    EXPECT_EQ(p.cardNumber, "A-01");
    EXPECT_EQ(ops->money().planAddMoney({"A-02"}).path, AddMoneyPath::PackageExtension);
    p = ops->money().planAddMoney({"A-03"});
    EXPECT_EQ(p.path, AddMoneyPath::CardDialog);
    EXPECT_TRUE(p.boundMachine.isEmpty());
    EXPECT_EQ(ops->money().planAddMoney({}).path, AddMoneyPath::CardDialog);
}

// The dialog hands over raw texts. The first one is the prompt text of the card box, which counts
// as no card number just as blanks do.
TEST_F(MoneyTest, TheTopUpDialogChecksItsFields)
{
    addCard("1001", 10);
    EXPECT_FALSE(ops->money().confirmAddMoneyDialog("输入卡号", "5", "0", prompter));
    EXPECT_FALSE(ops->money().confirmAddMoneyDialog("  ", "5", "0", prompter));
    EXPECT_EQ(prompter.messages, QStringList({"没有输入卡号，怎么加钱？", "没有输入卡号，怎么加钱？"}));
    prompter.messages.clear();
    EXPECT_FALSE(ops->money().confirmAddMoneyDialog("1001", "0", "0", prompter));
    EXPECT_TRUE(prompter.messages.isEmpty()) << "adding 0 yuan does nothing and shows nothing";
    EXPECT_EQ(payments(), 0);
    // Blanks around the number are dropped and an empty bonus counts as 0, so the card ends at 10
    // + 7.5 = 17.5.
    EXPECT_TRUE(ops->money().confirmAddMoneyDialog(" 1001 ", "7.5", "", prompter));
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 17.5);
}

TEST_F(MoneyTest, CardSearchAndIdentity)
{
    addCard("88001", 1);
    addCard("88002", 1);
    addCard("99001", 1);
    ASSERT_TRUE(db().execute("update FEICA set cName='李四',ZHENHAO='110',cfeiName='高级会员' where caho='88002'"));
    EXPECT_EQ(ops->money().searchCards("880"), QStringList({"88001", "88002"}));
    EXPECT_TRUE(ops->money().searchCards("输入卡号").isEmpty());

    const CardIdentity id = ops->money().cardIdentity("88002");
    EXPECT_TRUE(id.found);
    EXPECT_EQ(id.nameLabel, "姓名：李四");
    EXPECT_EQ(id.documentLabel, "证件号码：110");
    EXPECT_EQ(id.cardClass, "高级会员");
    // A miss still returns a CardIdentity: found is false and documentLabel carries the text to
    // show.
    const CardIdentity none = ops->money().cardIdentity("nope");
    EXPECT_FALSE(none.found);
    EXPECT_EQ(none.documentLabel, "没找到身份信息!!");

    cache.setBonuses({{"高级会员", 10, 2, "-"}, {"高级会员", 20, 5, "-"}});
    // The highest threshold reached decides, and tiers are not added up: 25 reaches both 10 and 20
    // and yields 5, not 7. An amount of 9 reaches neither.
    EXPECT_DOUBLE_EQ(ops->money().bonusFor("高级会员", 25), 5);
    EXPECT_DOUBLE_EQ(ops->money().bonusFor("高级会员", 9), 0);
}

// The extension adds to the money and to the time of the running package: 10 + 8 = 18 yuan and 60
// + 120 = 180 minutes.
TEST_F(MoneyTest, APackageSessionIsExtendedThroughBillingWithTheOperationsContext)
{
    addMachine("A-01");
    OpeningValues pkg;
    pkg.deposit = 10;
    pkg.packageChosen = true;
    pkg.packageMinutes = 60;
    ops->opening().openMachines({"A-01"}, pkg, prompter);
    ASSERT_EQ(ops->money().planAddMoney({"A-01"}).path, AddMoneyPath::PackageExtension);
    // Drops the opening's message, so that the size of 1 below counts the extension alone.
    messagePage.clear();

    TLlves *s = session("A-01");
    ASSERT_TRUE(ExtendPackage(*s, 8, 120, prompter, ops->money().packageContext()));
    EXPECT_DOUBLE_EQ(s->yufei, 18);
    EXPECT_EQ(s->baoUstime, 180);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='A-01'"), 18) << "saved through the context's store";
    EXPECT_EQ(messagePage.size(), 1) << "logged on the operations' message page";
}

// A local rollback cannot take back a statement already sent to another server. The remote write
// therefore has to come last, when nothing local can fail any more.
TEST_F(MoneyTest, WithARemoteCardRouteTheCardIsOnlyWrittenAfterTheLocalRecords)
{
    RecordingRemoteRoute route(db());
    // The route is a local object passed by address, so it is detached again at the end, before it
    // goes out of scope.
    data->cards().setRoute(&route);
    addMachine("A-01");
    addCard("1001", 50);
    startCardSession("A-01", "1001", 50);
    route.executed.clear();

    db().injectFault("INSERT INTO AddfeiJILU");
    EXPECT_FALSE(ops->money().Addfeigong("1001", 0, 20, prompter));
    EXPECT_TRUE(route.executed.isEmpty()) << "no money was sent to the data server for a failed top-up";

    ASSERT_TRUE(ops->money().Addfeigong("1001", 0, 20, prompter));
    EXPECT_EQ(route.executed.size(), 1);
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 70);

    // A member checkout whose usage record fails sends no debit either.
    route.executed.clear();
    // Gives the checkout 5 yuan to debit, which leaves 70 - 5 = 65 once it succeeds.
    session("A-01")->xifei = 5;
    db().injectFault("INSERT INTO JILU");
    EXPECT_FALSE(ops->checkout().feiyangExit(session("A-01"), prompter));
    EXPECT_TRUE(route.executed.isEmpty());
    // The fault is spent by the first attempt and the session has survived it, so the same
    // checkout can simply be repeated.
    ASSERT_TRUE(ops->checkout().feiyangExit(session("A-01"), prompter));
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 65);
    data->cards().setRoute(nullptr);
}

namespace {
// A member with 2 yuan on A-01 picks a 5-yuan package; the prompter offers 3 in cash.
PackageChoice memberAsksForAPackage(OpsFixture &f)
{
    f.addMachine("A-01");
    f.addCard("1001", 2);
    f.startCardSession("A-01", "1001", 2);
    // The package costs 5 and the card holds 2, so 3 is exactly what is missing.
    f.prompter.valueAnswer = QString("3");
    PackageChoice pick;
    pick.deposit = 5;
    pick.minutes = 120;
    return pick;
}
} // namespace

TEST_F(MoneyTest, AMembersCashForAPackageSwitchIsATopUpOfTheCard)
{
    // A member with 2 yuan switches to a 5-yuan package and pays 3 in cash:
    // the cash is money on the card, booked as a top-up, before the switch.
    cache.setBonuses({{"普通会员", 3, 1, "-"}});
    const PackageChoice pick = memberAsksForAPackage(*this);
    TLlves *s = session("A-01");
    ASSERT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ops->money().packageContext()), SwitchResult::Switched);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where jitype=2 and caho='1001' and mi='A-01'"), 1);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 3);
    EXPECT_DOUBLE_EQ(number("select yaofei from AddfeiJILU"), 1);
    // 2 on the card + 3 in cash + 1 bonus = 6. The package price is not taken from the card yet;
    // it stands in the session's xifei until checkout.
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 6);
    EXPECT_DOUBLE_EQ(s->yufei, 6);

    // The 6 charged are the package price of 5 and 1 from the start of the session. That uses up
    // the 6 on the card, hence the 0 after checkout.
    const double charged = s->xifei;  // the starting amount and the package
    ASSERT_DOUBLE_EQ(charged, 6);
    prompter.yesAnswer = true;
    ASSERT_EQ(ops->checkout().checkoutMachines({"A-01"}, prompter).checkedOut, QStringList({"A-01"}));
    EXPECT_DOUBLE_EQ(cardMoney("1001"), 0) << "the card paid what the session cost, no more";
}

// The cash top-up and the switch stand or fall together: a failure in either must leave the card
// at 2 and the session outside the package.
TEST_F(MoneyTest, AMembersPackageSwitchWhoseCardCannotBeCreditedChangesNothing)
{
    const PackageChoice pick = memberAsksForAPackage(*this);
    TLlves *s = session("A-01");
    // The same session and choice go through three failures in a row, so each round also relies on
    // the one before having restored everything.
    for (const char *fault : {"INSERT INTO AddfeiJILU", "Update TLlve set statime", "Update FEICA set yufei=yufei+"}) {
        SCOPED_TRACE(fault);
        db().injectFault(fault);
        EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ops->money().packageContext()), SwitchResult::Failed);
        EXPECT_EQ(db().pendingFaults(), 0);
        EXPECT_EQ(payments(), 0);
        EXPECT_DOUBLE_EQ(cardMoney("1001"), 2);
        EXPECT_DOUBLE_EQ(s->yufei, 2);
        EXPECT_FALSE(s->usbaotimed);
        // An ordinary session has jifeitype 2 and a package 4, so the row shows that the switch
        // was not stored.
        EXPECT_EQ(count("select jifeitype from TLlve where mi='A-01'"), 2);
    }
}

// The session is handed over directly, with no card number to look up first, so an idle one has to
// be turned away by this call itself.
TEST_F(MoneyTest, AnIdleSessionTakesNoMoney)
{
    addMachine("A-01");
    EXPECT_FALSE(ops->money().ListCahoAddfei(session("A-01"), true, 0, 10, prompter));
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 0);
    EXPECT_TRUE(link.texts().isEmpty());
}
