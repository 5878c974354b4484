// Opening machines at the console, temporary cards, activation and the
// member log-in from the console.
#include "opsfixture.h"

#include <QTextStream>

#include "common/helpers.h"

namespace {
// The order matters: the lists of opened and skipped machines are compared in the order of the
// selection.
const QStringList kThree = {"A-01", "A-02", "A-03"};

// A drawn number is random, so only its form can be checked: a whole number from 0 to 9999999,
// after a dash if one is required. With withDash false, "-5" is read as minus five and fails the
// test for v >= 0; with withDash true the dash is cut off first and 5 passes.
bool isDrawnNumber(const QString &caho, bool withDash)
{
    QString digits = caho;
    if (withDash) {
        if (!digits.startsWith('-'))
            return false;
        digits.remove(0, 1);
    }
    bool ok = false;
    const int v = digits.toInt(&ok);
    return ok && v >= 0 && v < 10000000 && !digits.isEmpty();
}
} // namespace

using OpeningTest = OpsFixture;

// A selection may mix idle and billing machines. Each idle one gets its own session with the full
// deposit of 10, not a share of it, and the billing one keeps its money and start time.
TEST_F(OpeningTest, ThreeSelectedWithOneBillingOpensTheOtherTwoWithTheirOwnCards)
{
    addMachines(kThree);
    open({"A-02"}, 7);
    // Copied before the second opening, because the session object itself would show a changed
    // time as if it had been there from the start.
    const QDateTime openedA02 = session("A-02")->statime;
    link.starts.clear();
    messagePage.clear();
    // Without this step all three machines would have the same start time, and a wrongly restarted
    // A-02 could not be told from an untouched one.
    clock.advanceMinutes(5);

    OpeningValues v;
    v.deposit = 10;
    v.name = "张三";
    const OpeningResult r = ops->opening().openMachines(kThree, v, prompter);

    EXPECT_EQ(r.opened, QStringList({"A-01", "A-03"}));
    EXPECT_EQ(r.skipped, QStringList({"A-02"}));
    EXPECT_TRUE(prompter.messages.isEmpty()) << "a billing machine among the selection is skipped silently";
    for (const QString mi : {"A-01", "A-03"}) {
        TLlves *s = session(mi);
        EXPECT_TRUE(s->fupro);
        EXPECT_EQ(s->CAHO, mi) << "the machine's name is its temporary card number";
        EXPECT_DOUBLE_EQ(s->yufei, 10);
        EXPECT_EQ(s->jifeitype, 2);
        EXPECT_EQ(s->catype, 0);
        EXPECT_EQ(s->cName, "张三");
        EXPECT_EQ(s->wanID, "Admin");
        EXPECT_EQ(s->statime, clock.now());
        EXPECT_EQ(count("select fupro from TLlve where mi=?1", {mi}), 1) << "the session row is saved";
        EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi=?1", {mi}), 10);
    }
    // The billing machine is left alone.
    EXPECT_DOUBLE_EQ(session("A-02")->yufei, 7);
    EXPECT_EQ(session("A-02")->statime, openedA02);
    EXPECT_EQ(link.starts, QStringList({"A-01", "A-03"}));
    EXPECT_EQ(messagePage, QStringList({"手动开机|预交10元(优惠0元)|A-01", "手动开机|预交10元(优惠0元)|A-03"}));
    EXPECT_EQ(payments(), 0) << "the deposit is booked at checkout, not at opening";
    EXPECT_EQ(usages(), 0);
}

// The first machine of the selection decides. A-02 is billing, so {"A-02", "A-03"} is refused,
// while {"A-03", "A-02"} is accepted and the dialog is filled in for A-03.
TEST_F(OpeningTest, RefusesAnEmptySelectionAndABillingFirstMachine)
{
    addMachines(kThree);
    EXPECT_FALSE(ops->opening().prepareOpening({}, prompter));
    open({"A-02"}, 5);
    EXPECT_FALSE(ops->opening().prepareOpening({"A-02", "A-03"}, prompter));
    EXPECT_EQ(prompter.messages,
              QStringList({"请选择好客户端计算机名,才能点开通。", "这台电脑已计费，不能重复开通。"}));

    const auto d = ops->opening().prepareOpening({"A-03", "A-02"}, prompter);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->mi, "A-03");
    EXPECT_EQ(d->cardNumber, "A-03");
    EXPECT_EQ(d->area, kDefaultAreaName);
    EXPECT_EQ(d->cardClass, "临时卡");
    ASSERT_FALSE(d->choiceEntries.isEmpty());
    EXPECT_EQ(d->choiceEntries.first(), "按临时卡计费");
    EXPECT_EQ(d->choiceEntries.value(1), "自由设定定额费率");
    EXPECT_EQ(d->rateGrid.size(), 171);
}

// Normally the machine's name serves as its temporary card number. If another session already
// bills that number, two sessions would answer to one card, so a number is drawn instead.
TEST_F(OpeningTest, AMachineWhoseNameIsABillingCardNumberGetsARandomNumber)
{
    addMachines({"A-01", "B-07"});
    // B-07 bills a temporary card that happens to be called "A-01".
    TLlves *b = session("B-07");
    open({"B-07"}, 5);
    b->CAHO = "A-01";
    // Saves the changed number too, so that the session in memory and its TLlve row agree before
    // the number is looked for.
    ASSERT_TRUE(data->main().UpdateTLlve(*b));

    const QString drawn = ops->opening().temporaryCardNumberFor("A-01");
    EXPECT_TRUE(isDrawnNumber(drawn, false)) << drawn.toStdString();

    open({"A-01"}, 5);
    EXPECT_NE(session("A-01")->CAHO, "A-01");
    EXPECT_TRUE(isDrawnNumber(session("A-01")->CAHO, false));

    // With autoliscaho on, the drawn number starts with a dash. Passing true to isDrawnNumber
    // makes that dash compulsory.
    Settings().setBoolean("netse", "autoliscaho", true);
    EXPECT_TRUE(isDrawnNumber(ops->opening().temporaryCardNumberFor("A-01"), true));
}

// A package is charged at once: xifei and yufei are both 20, so nothing of the deposit is left for
// hourly billing. The time bought is kept in baoUstime instead.
TEST_F(OpeningTest, APackageOpeningIsPaidInFullAtTheStart)
{
    addMachine("A-01");
    OpeningValues v;
    v.deposit = 20;
    v.packageChosen = true;
    v.packageMinutes = 180;
    ops->opening().openMachines({"A-01"}, v, prompter);

    TLlves *s = session("A-01");
    EXPECT_EQ(s->jifeitype, 4);
    EXPECT_DOUBLE_EQ(s->xifei, 20);
    EXPECT_DOUBLE_EQ(s->yufei, 20);
    EXPECT_TRUE(s->usbaotimed);
    EXPECT_EQ(s->baoUstime, 180);
    EXPECT_EQ(count("select jifeitype from TLlve where mi='A-01'"), 4);
    EXPECT_DOUBLE_EQ(number("select xifei from TLlve where mi='A-01'"), 20);
}

// A deposit of 10 reaches the temporary card tiers 5 and 10. The higher one alone applies, which
// gives 2 and not 1 + 2 = 3, and the member tier of 4 is ignored. Both machines receive 10 + 2 =
// 12.
TEST_F(OpeningTest, ABonusIsAddedToTheDepositAndAnnounced)
{
    cache.setBonuses({{"临时卡", 5, 1, "-"}, {"临时卡", 10, 2, "-"}, {"普通会员", 10, 4, "-"}});
    setVoiceBits(VoiceOption::Opening);
    addMachines({"A-01", "A-02"});
    OpeningValues v;
    v.deposit = 10;
    const OpeningResult r = ops->opening().openMachines({"A-01", "A-02"}, v, prompter);

    // The bonus reported is that of one machine, not the sum of 4 over both.
    EXPECT_DOUBLE_EQ(r.bonus, 2);
    for (const QString mi : {"A-01", "A-02"}) {
        EXPECT_DOUBLE_EQ(session(mi)->yufei, 12);
        EXPECT_DOUBLE_EQ(session(mi)->yaofeis, 2);
    }
    EXPECT_EQ(prompter.messages, QStringList({"临时卡充值达到优惠金额，特优惠：2元"}));
    EXPECT_EQ(voice.calls, QStringList({"opened 10"})) << "spoken once, for the deposit without the bonus";
    EXPECT_EQ(messagePage.first(), "手动开机|预交12元(优惠2元)|A-01");
}

TEST_F(OpeningTest, NoVoiceWithoutItsBitAndWakeOnlyForAnAdapterAddress)
{
    // Every low bit except the opening one is on, so the silence must come from that single bit.
    setVoiceBits(0xFF & ~VoiceOption::Opening);
    addMachines({"A-01", "A-02"});
    session("A-01")->noteHello("00-1A-2B-3C-4D-5E", {});
    // Two groups are not a full adapter address of six, so A-02 is opened without a wake call.
    session("A-02")->noteHello("00-1A", {});
    open({"A-01", "A-02"}, 5);
    EXPECT_TRUE(voice.calls.isEmpty());
    EXPECT_EQ(link.wakes, QStringList({"A-01=00-1A-2B-3C-4D-5E"}));
    EXPECT_TRUE(link.changed.contains("A-01"));
    EXPECT_TRUE(link.changed.contains("A-02"));
}

// The sessions are saved one by one, so a failure on A-01 must not stop A-02. For A-01 the
// in-memory session has to fall back to idle as well, or the console would show and bill a session
// that has no saved row.
TEST_F(OpeningTest, ASessionRowThatCannotBeSavedLeavesTheMachineIdle)
{
    addMachines({"A-01", "A-02"});
    // The first save, that of A-01, takes the fault; the save of A-02 goes through.
    db().injectFault("update TLlve", 1);
    OpeningValues v;
    v.deposit = 5;
    const OpeningResult r = ops->opening().openMachines({"A-01", "A-02"}, v, prompter);
    EXPECT_EQ(r.failed, QStringList({"A-01"}));
    EXPECT_EQ(r.opened, QStringList({"A-02"}));
    EXPECT_FALSE(session("A-01")->fupro);
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 0);
    EXPECT_EQ(list->icon(list->findRow("A-01")), MachineList::IconOff);
    // The start call goes out for the saved session alone; a PC told to start without one would
    // run unbilled.
    EXPECT_EQ(link.starts, QStringList({"A-02"}));
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_TRUE(prompter.messages[0].startsWith("A-01")) << prompter.messages[0].toStdString();
}

// The index into choiceEntries picks the price. Entry 0 is hourly billing and has none, entry 1 is
// the free fixed rate, and the packages follow from entry 2. An index behind the last entry, here
// 3, also yields no value.
TEST_F(OpeningTest, OpeningChoiceGivesThePriceOfTheChosenEntry)
{
    addMachine("A-01");
    cache.setPackages({[] {
        Tdinfeibaotime p;
        // The package is put in the area that prepareOpening reports for a machine added this way,
        // so that it is offered for A-01.
        p.qingyuName = kDefaultAreaName;
        p.yufei = 12;
        p.baoUstime = 240;
        p.qingcName = "包时开通";
        p.usbaotimed = true;
        return p;
    }()});
    const auto d = ops->opening().prepareOpening({"A-01"}, prompter);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->choiceEntries.size(), 3);
    EXPECT_FALSE(ops->opening().openingChoice(*d, 0)) << "hourly billing has no package";
    const auto free = ops->opening().openingChoice(*d, 1);
    ASSERT_TRUE(free);
    EXPECT_DOUBLE_EQ(free->deposit, 5);
    EXPECT_EQ(free->minutes, 200);
    const auto pkg = ops->opening().openingChoice(*d, 2);
    ASSERT_TRUE(pkg);
    EXPECT_DOUBLE_EQ(pkg->deposit, 12);
    EXPECT_EQ(pkg->minutes, 240);
    EXPECT_FALSE(ops->opening().openingChoice(*d, 3));
}

// --- Temporary cards ---

using TemporaryCardTest = OpsFixture;

// Number and password are trimmed before use. The row holds the password as a hash while the
// ticket prints it in plain, since the customer needs it to log in. The money is kept on the card
// row without a payment.
TEST_F(TemporaryCardTest, IssuingWritesTheCardRowAndTheBuiltInTicket)
{
    Settings().setString("netse", "NetbarName", "星星网吧");
    const TemporaryCardDialogData d = ops->cards().prepareTemporaryCard();
    EXPECT_TRUE(isDrawnNumber(d.cardNumber, false));
    EXPECT_EQ(d.password, Settings::defaultPassword());
    EXPECT_EQ(d.amount, "3");

    TemporaryCardValues v;
    v.cardNumber = " 5551234 ";
    v.password = " 8888 ";
    v.amountText = "10";
    v.needsActivation = true;
    v.printTicket = true;
    const TemporaryCardResult r = ops->cards().issueTemporaryCard(v, prompter);

    ASSERT_TRUE(r.issued);
    EXPECT_EQ(prompter.messages, QStringList({"添加成功。"}));
    SqlResult rs;
    ASSERT_TRUE(db().select("select * from FEICA where caho='5551234'", {}, &rs));
    ASSERT_EQ(rs.rowCount(), 1);
    EXPECT_EQ(rs.text(0, "MIMA"), Md5Hex16("8888"));
    EXPECT_EQ(rs.integer(0, "catype"), 0);
    EXPECT_EQ(rs.integer(0, "ICCaNo"), 1) << "needs activation";
    EXPECT_EQ(rs.integer(0, "fenzu"), -1);
    EXPECT_EQ(rs.text(0, "cfeiName"), "临时卡");
    EXPECT_EQ(rs.text(0, "cName"), "-");
    EXPECT_EQ(rs.text(0, "jingban"), "Admin");
    EXPECT_DOUBLE_EQ(rs.number(0, "yufei"), 10);
    EXPECT_EQ(payments(), 0) << "the money of a temporary card is booked at its checkout";
    // Issuing a card also switches on this setting in the Code file, a side effect outside the
    // database.
    EXPECT_TRUE(Settings().boolean("memyes", "yesdenglusan", Settings::File::Code));

    const QStringList expected = {"————————————————— ", "星星网吧上机单", "", "凭本票在任意电脑登录",
                                  "下机后凭本票结账", "", "时间：2026-12-14 10:00", "", "卡号：5551234",
                                  "密码：8888", "押金：10元", "", "管理员：Admin", "————————————————— "};
    EXPECT_EQ(r.ticketLines, expected);

    // The same number again: the insert fails and nothing is issued.
    prompter.messages.clear();
    EXPECT_FALSE(ops->cards().issueTemporaryCard(v, prompter).issued);
    ASSERT_EQ(prompter.messages.size(), 1);
    EXPECT_NE(prompter.messages[0], "添加成功。");
}

// The whole text has to be a number, so "3元" is refused although it starts with one. The error log
// tells why, and no FEICA row is written.
TEST_F(TemporaryCardTest, AnInvalidAmountIssuesNothing)
{
    TemporaryCardValues v;
    v.cardNumber = "777";
    v.password = "1";
    v.amountText = "3元";
    EXPECT_FALSE(ops->cards().issueTemporaryCard(v, prompter).issued);
    EXPECT_EQ(count("select count(*) from FEICA where caho='777'"), 0);
    EXPECT_TRUE(errorLog().contains("mainForm.SpeedButton10Click:"));
}

// A field is replaced together with everything behind it on its line, so the "元" after {rufei} is
// lost too. An unknown field such as {nothing} leaves just the text in front of it. Here {Time}
// includes seconds, which the built-in ticket leaves out.
TEST_F(TemporaryCardTest, TicketTemplateFieldsReplaceTheRestOfTheirLine)
{
    QFile f(ProgramFolder::resolve("xiaoprint.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(TextFile::encodeUtf16LeWithBom("欢迎光临\r\n卡号:{caho}这些字不打印\r\n密码:{Pass}\r\n金额:{rufei}元\r\n"
                                           "时间:{Time}\r\n其他:{nothing}\r\n"));
    // Closing flushes the buffered bytes; the template has to be complete on disk before
    // temporaryCardTicket reads it.
    f.close();
    TemporaryCardValues v;
    v.cardNumber = "123";
    v.password = "4567";
    v.amountText = "20";
    EXPECT_EQ(ops->cards().temporaryCardTicket(v),
              QStringList({"欢迎光临", "卡号:123", "密码:4567", "金额:20", "时间:2026-12-14 10:00:00", "其他:"}));
}

// The list takes catype 0 and leaves out the member card m1. An ICCaNo of 0 is shown as normal,
// and a value without a name of its own, such as 5, as unknown and not as an error.
TEST_F(TemporaryCardTest, UnusedCardsListEditAndDelete)
{
    addCard("t1", 3, 0);
    addCard("t2", 5, 0);
    addCard("m1", 50, 1);
    ASSERT_TRUE(db().execute("update FEICA set ICCaNo=5 where caho='t2'"));

    std::vector<UnusedTemporaryCard> cards = ops->cards().unusedTemporaryCards();
    ASSERT_EQ(cards.size(), 2u) << "member cards are not listed";
    EXPECT_EQ(cards[0].stateText, "正常");
    EXPECT_EQ(cards[1].caho, "t2");
    EXPECT_EQ(cards[1].stateText, "未知");

    EXPECT_TRUE(ops->cards().setTemporaryCardState("t1", 1));
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='t1'"), 1);

    // Deleting asks first. With the answer no the row must still be there, and the question is
    // recorded both times.
    prompter.yesAnswer = false;
    ops->cards().deleteTemporaryCard("t1", prompter);
    EXPECT_EQ(count("select count(*) from FEICA where caho='t1'"), 1);
    prompter.yesAnswer = true;
    EXPECT_TRUE(ops->cards().deleteTemporaryCard("t1", prompter));
    EXPECT_EQ(count("select count(*) from FEICA where caho='t1'"), 0);
    EXPECT_EQ(prompter.messages, QStringList({"真的要删除吗？删除不可恢复！", "真的要删除吗？删除不可恢复！"}));
}

// ICCaNo 1 means disabled and 0 active, so two toggles bring the card back to where it began. The
// spoken texts are heard although only the Farewell bit is set; the toggle has no bit of its own
// in this test.
TEST_F(TemporaryCardTest, ToggleActivationOfAMemberCard)
{
    setVoiceBits(VoiceOption::Farewell);
    addCard("1001", 30);
    Tfeica3 c;
    c.CAHO = "1001";
    ASSERT_TRUE(data->cards().FindFeiCaho(c, 2));

    ASSERT_TRUE(ops->cards().toggleCardActivation(c, false, prompter));
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='1001'"), 1);
    // Brings the struct in line with the row, which the first toggle has set to 1, before the
    // second call.
    c.ICCaNo = 1;
    ASSERT_TRUE(ops->cards().toggleCardActivation(c, false, prompter));
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='1001'"), 0);
    EXPECT_EQ(prompter.messages, QStringList({"1001 禁用成功!这张卡不能登录上机了!",
                                              "1001 激活成功!余额还有：30元, 可以在任意一台电脑上机了!"}));
    EXPECT_EQ(voice.calls, QStringList({"disabled loud", "activated 30"}));

    c.ICCaNo = 0;
    voice.calls.clear();
    ops->cards().toggleCardActivation(c, true, prompter);
    EXPECT_TRUE(voice.calls.isEmpty()) << "a quiet disabling is not spoken";

    EXPECT_TRUE(ops->cards().activateCard("1001"));
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='1001'"), 0);
}

// An UPDATE or DELETE that matches no row is no error in SQL, so these calls have to report a
// missing card themselves. The member card m1 counts as missing here because its type does not
// fit.
TEST_F(TemporaryCardTest, ChangesThatFindNoCardAreReportedAsFailures)
{
    addCard("m1", 50, 1);
    EXPECT_FALSE(ops->cards().activateCard("nosuchcard"));
    EXPECT_FALSE(ops->cards().setTemporaryCardState("nosuchcard", 1));
    EXPECT_FALSE(ops->cards().setTemporaryCardState("m1", 1)) << "a member card is not a temporary card";
    // Answering yes makes sure that the refusals come from the card and not from a cancelled
    // question.
    prompter.yesAnswer = true;
    EXPECT_FALSE(ops->cards().deleteTemporaryCard("nosuchcard", prompter));
    EXPECT_FALSE(ops->cards().deleteTemporaryCard("m1", prompter));
    EXPECT_EQ(count("select count(*) from FEICA where caho='m1'"), 1);
}

// Card number and password are trimmed. With an empty machine name the log-in that is sent starts
// with "A-010". The welcome depends on the result, so the second, refused log-in adds no voice
// call.
TEST_F(TemporaryCardTest, MemberLogInFromTheConsole)
{
    setVoiceBits(VoiceOption::Welcome);
    EXPECT_TRUE(ops->cards().memberLoginFromConsole("", " 1001 ", " pw "));
    EXPECT_EQ(link.logins, QStringList({"A-010;1001;pw"}));
    EXPECT_EQ(voice.calls, QStringList({"member"}));
    link.loginResult = false;
    EXPECT_FALSE(ops->cards().memberLoginFromConsole("B-02", "1001", "x"));
    EXPECT_EQ(voice.calls.size(), 1) << "no welcome for a refused log-in";
}

// Yesrezo concerns a deposit of exactly 0, which is allowed unless the setting is off. A negative
// deposit is refused even with the setting on, and with the same message.
TEST_F(OpeningTest, ADepositOfZeroOnlyWhenAllowed)
{
    addMachines({"A-01", "A-02"});
    OpeningValues v;
    v.deposit = 0;
    EXPECT_EQ(ops->opening().openMachines({"A-01"}, v, prompter).opened, QStringList({"A-01"})) << "open-ended by default";
    EXPECT_DOUBLE_EQ(session("A-01")->Startyufei, 0);

    Settings().setBoolean("netse", "Yesrezo", false);
    // A-02 takes over here because A-01 is billing by now and would be skipped whatever the
    // deposit.
    EXPECT_TRUE(ops->opening().openMachines({"A-02"}, v, prompter).opened.isEmpty());
    v.deposit = -5;
    Settings().setBoolean("netse", "Yesrezo", true);
    EXPECT_TRUE(ops->opening().openMachines({"A-02"}, v, prompter).opened.isEmpty());
    EXPECT_FALSE(session("A-02")->fupro);
    EXPECT_EQ(prompter.messages, QStringList({"系统禁止押金为0", "系统禁止押金为0"}));
}
