// Member accounts: creating, editing, refunding, adding money, points,
// search, records, the card reader and the screen lock. Every money change
// is one transaction with its payment record.
#include "../operations/opsfixture.h"
#include "cards/members.h"
#include "common/helpers.h"

namespace {

// Drives MemberOperations against the fixture's database and checks the outcome from up to three
// sides: the return value, the exact list of prompter messages, and the rows left in FEICA (the
// cards) and AddfeiJILU (the payments). Tests usually start with create(), which leaves one card,
// one payment record and an empty message list, so later counts begin at 1. The prompter is shared
// and only ever appends, so a test clears it before a step whose messages it compares. Card
// sessions, bonuses and levels are set up through the fixture helpers and the cache before the
// operation runs.
struct MembersTest : OpsFixture {
    std::unique_ptr<MemberOperations> members;

    void SetUp() override
    {
        // A fatal assertion only returns from the function it is in. Without this wrapper a failed
        // base SetUp would carry on to the next line and use ops before it is ready.
        ASSERT_NO_FATAL_FAILURE(OpsFixture::SetUp());
        members = std::make_unique<MemberOperations>(ops->context());
    }
    void TearDown() override
    {
        // The object was built from the base fixture's context, so it goes before the base takes
        // that context down.
        members.reset();
        OpsFixture::TearDown();
    }

    // Money and bonus stay text because parsing them is part of what is tested. Name, password and
    // document number are the same for each card, which the search test relies on when one
    // document number finds two cards.
    MemberForm form(const QString &card, const QString &money = "3", const QString &bonus = "0")
    {
        MemberForm f;
        f.card = card;
        f.name = "张三";
        f.moneyText = money;
        f.bonusText = bonus;
        f.password = "secret";
        f.documentNumber = "110101199001011234";
        return f;
    }
    // Adds a card as the console does and then drops the success message, so that a later
    // comparison of messages sees only its own step. A failed assertion here leaves only this
    // helper; the calling test continues.
    void create(const QString &card, const QString &money = "3", const QString &bonus = "0")
    {
        ASSERT_TRUE(members->createMember(form(card, money, bonus), MemberOrigin::Console, prompter))
            << prompter.messages.join("|").toStdString();
        prompter.messages.clear();
    }
    // Reads the stored password digest, which tests compare with Md5Hex16 of the plain text.
    QString digest(const QString &card) { return text("select mima from FEICA where caho=?1", {card}); }
    qint64 cards() { return count("select count(*) from FEICA"); }
    int points(const QString &card) { return int(count("select jinfen from FEICA where caho=?1", {card})); }
};

TEST_F(MembersTest, ANewMemberStoresMoneyPlusBonusAndOnePaymentRecord)
{
    // With 100 paid and 10 bonus, the card's yufei becomes 110 while yaofei keeps the 10. The
    // payment record holds 100 and 10 separately, so cash and bonus can still be told apart.
    ASSERT_TRUE(members->createMember(form("8001", "100", "10"), MemberOrigin::Console, prompter));

    SqlResult card;
    ASSERT_TRUE(db().select("select * from FEICA where caho='8001'", {}, &card));
    ASSERT_EQ(card.rowCount(), 1);
    EXPECT_EQ(MoneyText2(card.number(0, "yufei")), "110.00");
    EXPECT_DOUBLE_EQ(card.number(0, "yaofei"), 10);
    EXPECT_EQ(card.integer(0, "catype"), 1);
    EXPECT_EQ(card.integer(0, "fenzu"), 0) << "the first class once \"临时卡\" is left out";
    EXPECT_EQ(card.text(0, "cfeiName"), "普通会员");
    EXPECT_EQ(card.text(0, "mima"), Md5Hex16("secret"));
    EXPECT_EQ(card.text(0, "jingban"), "Admin");
    // A literal time can be expected only because the operations take the time from the fixture's
    // clock.
    EXPECT_EQ(card.text(0, "ExitDenluTime"), "2026-12-14 10:00:00");

    SqlResult pay;
    ASSERT_TRUE(db().select("select * from AddfeiJILU", {}, &pay));
    ASSERT_EQ(pay.rowCount(), 1);
    EXPECT_EQ(pay.integer(0, "jitype"), 1);
    EXPECT_DOUBLE_EQ(pay.number(0, "xiji"), 100);
    EXPECT_DOUBLE_EQ(pay.number(0, "yaofei"), 10);
    EXPECT_EQ(pay.text(0, "mi"), "加会员");
    EXPECT_EQ(pay.text(0, "bazu"), "加会员");
    EXPECT_EQ(pay.text(0, "DanHo"), "-");
    EXPECT_EQ(prompter.messages, QStringList({"加入成功！"}));
}

TEST_F(MembersTest, EachOriginHasItsOwnRemarkMessageAndCardType)
{
    // An empty messages list means that the origin must create the card without telling the user
    // anything.
    struct Case {
        MemberOrigin origin;
        const char *card;
        const char *remark;
        int catype;
        QStringList messages;
    };
    // Management differs in its remark and Companion in its card type. Both stay silent, while
    // Console and CardReader report success.
    const Case cases[] = {
        {MemberOrigin::Console, "C-1", "加会员", 1, {"加入成功！"}},
        {MemberOrigin::CardReader, "C-2", "加会员", 1, {"加入成功！"}},
        {MemberOrigin::Management, "C-3", "新加会员", 1, {}},
        {MemberOrigin::Companion, "C-4", "加会员", 2, {}},
    };
    for (const Case &c : cases) {
        prompter.messages.clear();
        ASSERT_TRUE(members->createMember(form(c.card), c.origin, prompter)) << c.card;
        // Card numbers differ per row, so this lookup meets exactly the record written in this
        // turn.
        EXPECT_EQ(text("select bazu from AddfeiJILU where caho=?1", {c.card}), c.remark) << c.card;
        EXPECT_EQ(count("select catype from FEICA where caho=?1", {c.card}), c.catype) << c.card;
        EXPECT_EQ(prompter.messages, c.messages) << c.card;
    }
}

TEST_F(MembersTest, AnExistingCardNumberIsRefusedWithoutAPaymentRecordFromEveryOrigin)
{
    create("8001");
    // This is 1, the record of the card made above. The refused attempts must not raise it.
    const qint64 before = payments();
    struct Case {
        MemberOrigin origin;
        const char *message;
    };
    // The card reader has its own wording, which speaks of the card number instead of the member
    // name.
    const Case cases[] = {{MemberOrigin::Console, "加入失败！可能是会员名已经有了！"},
                          {MemberOrigin::Management, "加入失败！可能是会员名已经有了！"},
                          {MemberOrigin::CardReader, "加入失败！可能卡号已经有了！"}};
    for (const Case &c : cases) {
        prompter.messages.clear();
        EXPECT_FALSE(members->createMember(form("8001", "50"), c.origin, prompter));
        EXPECT_EQ(prompter.messages, QStringList({c.message}));
    }
    EXPECT_EQ(payments(), before);
    // The refused forms carried 50, so a balance of 3 shows that the existing card was neither
    // overwritten nor topped up.
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 3);
}

TEST_F(MembersTest, BadInputGivesAMessageAndWritesNothing)
{
    // A null message stands for the card number rule, whose text is fetched once below.
    struct Case {
        QString card, money, bonus, points;
        const char *message;
    };
    // Asking the operation itself for the text, with a number known to be bad, keeps the wording
    // out of this test.
    const QString cardRule = MemberOperations::cardNumberProblem("'");
    // A number of blanks counts as empty, while a blank inside a number breaks the card rule, as
    // do quotes, 64 digits and a single digit. Amounts must be plain decimals: 1e9 is refused
    // although it is a valid floating point text, and 3.333 has one decimal too many. Points must
    // be whole and not negative.
    const Case cases[] = {
        {"", "3", "0", "0", "卡号不能为空，请重新输入!"},
        {"   ", "3", "0", "0", "卡号不能为空，请重新输入!"},
        {"12'34", "3", "0", "0", nullptr},
        {"1' or '1'='1", "3", "0", "0", nullptr},
        {"x'); delete from FEICA; --", "3", "0", "0", nullptr},
        {QString(64, '7'), "3", "0", "0", nullptr},
        {"12 34", "3", "0", "0", nullptr},
        {"会员八号", "3", "0", "0", nullptr},
        {"9", "3", "0", "0", nullptr},
        {"8002", "abc", "0", "0", "输入的金额不对！"},
        {"8002", "-5", "0", "0", "输入的金额不对！"},
        {"8002", "1e9", "0", "0", "输入的金额不对！"},
        {"8002", ".", "0", "0", "输入的金额不对！"},
        {"8002", "99999999", "0", "0", "输入的金额不对！"},
        {"8002", "3.333", "0", "0", "输入的金额不对！"},
        {"8002", "3", "x", "0", "输入的金额不对！"},
        {"8002", "3", "0", "-1", "输入的积分不对！"},
        {"8002", "3", "0", "1.5", "输入的积分不对！"},
    };
    for (const Case &c : cases) {
        prompter.messages.clear();
        MemberForm f = form(c.card, c.money, c.bonus);
        // form() has no argument for points, so they are set afterwards.
        f.pointsText = c.points;
        EXPECT_FALSE(members->createMember(f, MemberOrigin::Console, prompter)) << c.card.toStdString();
        // Comparing the whole list also proves that checking stops at the first problem, since a
        // second message would fail here.
        EXPECT_EQ(prompter.messages, QStringList({c.message ? QString(c.message) : cardRule}))
            << c.card.toStdString() << " " << c.money.toStdString();
    }
    // Nothing was created before the loop, so both tables must still be empty after all the rows.
    EXPECT_EQ(cards(), 0);
    EXPECT_EQ(payments(), 0);
}

TEST_F(MembersTest, AcceptedAmountForms)
{
    struct Case {
        const char *money;
        double stored;
    };
    // An empty field counts as 0, and the digits on either side of the point may be left out.
    // 999999.99 passes here, while the longer 99999999 is refused in the bad input test.
    const Case cases[] = {{"", 0}, {"0", 0}, {"5.", 5}, {".5", 0.5}, {"12.34", 12.34}, {"999999.99", 999999.99}};
    int n = 0;
    for (const Case &c : cases) {
        // Each turn needs a new number, A1 to A6, because an existing card would be refused
        // whatever its amount.
        const QString card = "A" + QString::number(++n);
        ASSERT_TRUE(members->createMember(form(card, c.money), MemberOrigin::Management, prompter)) << c.money;
        EXPECT_DOUBLE_EQ(cardMoney(card), c.stored) << c.money;
    }
}

TEST_F(MembersTest, LeavingTheCardFieldSuggestsBonusAndPointsOrRefusesAKnownCard)
{
    // The two steps give 1 from 3 yuan and 1.5 from 5 yuan. 50 yuan reaches both and gets only the
    // higher one's 1.5, not the sum; 4 yuan reaches just the first and gets 1.
    cache.setBonuses({{"普通会员", 3, 1, "-"}, {"普通会员", 5, 1.5, "-"}});
    // The list is a copy, so the changed points value takes effect only through setLevels below.
    std::vector<Tfeiyangdenji> levels = cache.FfeiyangdenjiList();
    for (Tfeiyangdenji &l : levels)
        if (l.cfeiName == "普通会员")
            l.jifen = 20;
    cache.setLevels(levels);
    create("8001");

    MemberForm f = form("8001", "50");
    EXPECT_FALSE(members->cardFieldLeft(f, prompter));
    EXPECT_EQ(prompter.messages, QStringList({"该会员已经有了，请重新输入！？"}));
    // The refusal also empties the field in the caller's form, so the known number can't be sent
    // on by mistake.
    EXPECT_TRUE(f.card.isEmpty());

    f = form("8002", "50");
    EXPECT_TRUE(members->cardFieldLeft(f, prompter));
    EXPECT_EQ(f.bonusText, "1.5");
    EXPECT_EQ(f.pointsText, "20");
    f.moneyText = "4";
    // Leaving the money field works out the bonus again and replaces the earlier suggestion of
    // 1.5.
    members->moneyFieldLeft(f);
    EXPECT_EQ(f.bonusText, "1");
}

TEST_F(MembersTest, WithoutMemberLevelsTheDialogDoesNotOpen)
{
    // The temporary card level does not count as a member class, so with this list there is no
    // class left to offer.
    cache.setLevels({{"临时卡", 100, 100, 0, "-"}});
    EXPECT_FALSE(members->newMemberDialog(prompter).has_value());
    EXPECT_EQ(prompter.messages, QStringList({"必需设置会员等级或最少有会员等级！请在费率中设置"}));
}

TEST_F(MembersTest, EditingWithoutPasswordKeepsTheDigestAndWithOneReplacesIt)
{
    create("8001", "20");
    const QString before = digest("8001");
    // The returned data is the state at opening. editMember gets it together with the changed
    // form, so it can tell what the user altered and whether the card moved in between.
    std::optional<MemberDialogData> d = members->editMemberDialog("8001");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->title, "修改会员:");
    // The database holds only a digest, so no password can be shown. An empty field therefore
    // means that the password stays as it is.
    EXPECT_TRUE(d->form.password.isEmpty());
    EXPECT_EQ(d->form.moneyText, "20");
    MemberForm f = d->form;
    f.name = "李四";
    // The form's state is stored in the column ICCaNo, which is read back below.
    f.state = 2;
    f.pointsText = "7";
    ASSERT_TRUE(members->editMember(*d, f, prompter));
    EXPECT_EQ(digest("8001"), before);
    EXPECT_EQ(text("select cName from FEICA where caho='8001'"), "李四");
    EXPECT_EQ(count("select ICCaNo from FEICA where caho='8001'"), 2);
    EXPECT_EQ(points("8001"), 7);
    EXPECT_EQ(payments(), 1) << "an edit writes no payment record";

    // The dialog is opened again because the first edit changed the row, and the old data no
    // longer describes it.
    d = members->editMemberDialog("8001");
    f = d->form;
    // The surrounding blanks are not part of the password: the digest expected below is that of
    // 4321 alone.
    f.password = " 4321 ";
    ASSERT_TRUE(members->editMember(*d, f, prompter));
    EXPECT_EQ(digest("8001"), Md5Hex16("4321"));
}

TEST_F(MembersTest, AnEditDoesNotOverwriteABalanceThatMovedWhileTheDialogWasOpen)
{
    create("8001", "20");
    const std::optional<MemberDialogData> d = members->editMemberDialog("8001");
    // The dialog still holds 20 while the card now has 30. Saving the typed 25 would wipe out the
    // top-up, so the edit must be refused and the 30 kept.
    ASSERT_TRUE(members->addMoney("8001", "10", prompter));
    prompter.messages.clear();
    MemberForm f = d->form;
    f.moneyText = "25";
    EXPECT_FALSE(members->editMember(*d, f, prompter));
    EXPECT_EQ(prompter.messages, QStringList({"该会员的金额已经变了，请重新打开再修改！"}));
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 30);
}

TEST_F(MembersTest, TheBalanceOfACardBillingOnAPcIsNotEdited)
{
    create("8001", "20");
    addMachine("A-01");
    startCardSession("A-01", "8001", 20);
    const std::optional<MemberDialogData> d = members->editMemberDialog("8001");
    MemberForm f = d->form;
    // A running session counts down from its own copy of the balance, so a new figure on the card
    // alone would not match it.
    f.moneyText = "200";
    EXPECT_FALSE(members->editMember(*d, f, prompter));
    EXPECT_EQ(prompter.messages, QStringList({"该卡正在A-01上机，请先结账下机再操作！"}));
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 20);

    // Starting again from the opened form puts the money back to its old value. With the balance
    // untouched, the edit passes even though the session is still running.
    f = d->form;
    f.name = "王五";  // the holder's data may still change
    EXPECT_TRUE(members->editMember(*d, f, prompter));
}

TEST_F(MembersTest, ARefundProposesMoneyPlusBonusRecordsTheNegativeAmountAndDeletesTheCard)
{
    create("8001", "45", "5");
    ASSERT_DOUBLE_EQ(cardMoney("8001"), 50);
    // The proposal adds the stored yufei of 50, which already includes the bonus, and the yaofei
    // of 5, giving 55.
    EXPECT_EQ(members->refundProposal("8001"), 55.0);

    ASSERT_TRUE(members->refund("8001", "55", prompter));
    // The card row is gone, but its history stays in AddfeiJILU. The refund is stored as a
    // negative amount, so a plain sum over xiji nets it off.
    EXPECT_EQ(cards(), 0);
    SqlResult pay;
    ASSERT_TRUE(db().select("select * from AddfeiJILU where jitype=5", {}, &pay));
    ASSERT_EQ(pay.rowCount(), 1);
    EXPECT_DOUBLE_EQ(pay.number(0, "xiji"), -55);
    EXPECT_EQ(pay.text(0, "mi"), "退卡");
    EXPECT_EQ(pay.text(0, "bazu"), "退卡");
    EXPECT_EQ(pay.text(0, "DanHo"), "-");
    EXPECT_EQ(pay.text(0, "zibanwanli"), "Admin");
}

TEST_F(MembersTest, RefundsThatWouldLoseMoneyAreRefused)
{
    // With 50 paid and no bonus the limit is exactly 50, so the first row asks for one yuan too
    // many.
    create("8001", "50");
    addMachine("A-01");
    struct Case {
        const char *card, *amount, *message;
    };
    // An amount with a unit behind it is not a number here, and an unknown card gets the same
    // message as no card at all.
    const Case cases[] = {{"8001", "51", "退卡金额不能大于卡上的金额！"},
                          {"8001", "-5", "输入的金额不对！"},
                          {"8001", "5元", "输入的金额不对！"},
                          {"nobody", "5", "先选择会员，再进行操作！"},
                          {"", "5", "先选择会员，再进行操作！"}};
    for (const Case &c : cases) {
        prompter.messages.clear();
        EXPECT_FALSE(members->refund(c.card, c.amount, prompter)) << c.amount;
        EXPECT_EQ(prompter.messages, QStringList({c.message})) << c.amount;
    }

    // The session starts only after the loop, so that it can't be the reason for the refusals
    // above. The amount below would be allowed otherwise.
    startCardSession("A-01", "8001", 50);
    prompter.messages.clear();
    EXPECT_FALSE(members->refund("8001", "50", prompter));
    EXPECT_EQ(prompter.messages, QStringList({"该卡正在A-01上机，请先结账下机再操作！"}));
    EXPECT_EQ(cards(), 1);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where jitype=5"), 0);
}

TEST_F(MembersTest, AddingMoneyGivesPointsBonusAndAPaymentRecord)
{
    // This setting is the number of yuan that earns one point.
    setSetting("feiset", "jifen", 10);
    cache.setBonuses({{"普通会员", 30, 2, "-"}});
    // Starting from zero makes the figures below come from the top-up alone: 30 paid plus 2 bonus
    // is 32, and 30 / 10 is 3 points.
    create("8001", "0");
    ASSERT_TRUE(members->addMoney("8001", "30", prompter));

    EXPECT_EQ(prompter.messages, QStringList({"普通会员优惠：2元"}));
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 32);
    EXPECT_DOUBLE_EQ(number("select yaofei from FEICA where caho='8001'"), 2);
    EXPECT_EQ(points("8001"), 3) << "30 yuan at 10 yuan per point";
    SqlResult pay;
    // Type 2 leaves out the type 1 record that create() wrote.
    ASSERT_TRUE(db().select("select * from AddfeiJILU where jitype=2", {}, &pay));
    ASSERT_EQ(pay.rowCount(), 1);
    EXPECT_DOUBLE_EQ(pay.number(0, "xiji"), 30);
    EXPECT_DOUBLE_EQ(pay.number(0, "yaofei"), 2);
    EXPECT_EQ(pay.text(0, "mi"), "会员充值");
    EXPECT_EQ(pay.text(0, "bazu"), "会员充值");
}

TEST_F(MembersTest, AddingMoneyToACardBillingOnAPcGrowsTheSession)
{
    create("8001", "20");
    addMachine("A-01");
    startCardSession("A-01", "8001", 20);
    ASSERT_TRUE(members->addMoney("8001", "10", prompter));
    // The balance lives in three places during a session: the session itself, its TLlve row and
    // the card. A top-up has to bring all three to 30, or a later step would work from an old
    // figure.
    EXPECT_DOUBLE_EQ(session("A-01")->yufei, 30);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='A-01'"), 30);
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 30);
}

TEST_F(MembersTest, TheTopUpIsRelativeToTheStoredBalance)
{
    create("8001", "20");
    // Another desk (or a checkout) changes the card between the list's read
    // and the top-up; the top-up must not bring the old figure back.
    ASSERT_TRUE(db().execute("update FEICA set yufei=12 where caho='8001'"));
    ASSERT_TRUE(members->addMoney("8001", "5", prompter));
    // The result is 12 + 5. Adding to the 20 from before the change would have given 25.
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 17);
}

TEST_F(MembersTest, TopUpAmountsThatAreNotMoneyAreRefused)
{
    create("8001", "20");
    const qint64 before = payments();
    struct Case {
        const char *amount, *message;
    };
    // -21 is a valid number but would leave the card at -1, so it gets a different message. Zero
    // changes nothing and is turned down without a message, which the null stands for.
    const Case cases[] = {{"abc", "输入的金额不对！"}, {"1e9", "输入的金额不对！"}, {".", "输入的金额不对！"},
                          {"12345678", "输入的金额不对！"}, {"-21", "卡上的金额不够！"}, {"0", nullptr}};
    for (const Case &c : cases) {
        prompter.messages.clear();
        EXPECT_FALSE(members->addMoney("8001", c.amount, prompter)) << c.amount;
        EXPECT_EQ(prompter.messages, c.message ? QStringList({c.message}) : QStringList()) << c.amount;
    }
    EXPECT_EQ(payments(), before);
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 20);
    // Unlike refund, addMoney takes negative amounts as long as the balance covers them: 20 - 5
    // leaves 15.
    ASSERT_TRUE(members->addMoney("8001", "-5", prompter)) << "a correction within the balance";
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 15);
}

TEST_F(MembersTest, PointsBuyYuanAtOneHundredEachAndTheExchangeIsRecorded)
{
    create("8001", "10");
    ASSERT_TRUE(db().execute("update FEICA set jinfen=250 where caho='8001'"));
    const auto offer = members->pointsOffer("8001");
    // 250 points at 100 each make 2 whole yuan; the other 50 can't be offered.
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->points, 250);
    EXPECT_EQ(offer->yuan, 2);

    // 3 yuan would need 300 points. The exchange for 2 yuan then takes 200 and leaves 50.
    EXPECT_FALSE(members->exchangePoints("8001", "3", prompter));
    EXPECT_EQ(prompter.messages, QStringList({"你的积分不够！"}));
    ASSERT_TRUE(members->exchangePoints("8001", "2", prompter));
    EXPECT_EQ(points("8001"), 50);
    EXPECT_DOUBLE_EQ(cardMoney("8001"), 12);
    SqlResult pay;
    // The exchange shares type 2 with ordinary top-ups, so the record is picked out by its mi
    // text.
    ASSERT_TRUE(db().select("select * from AddfeiJILU where mi='积分管理'", {}, &pay));
    ASSERT_EQ(pay.rowCount(), 1);
    EXPECT_DOUBLE_EQ(pay.number(0, "xiji"), 0) << "no cash came in";
    EXPECT_DOUBLE_EQ(pay.number(0, "yaofei"), 2);
    EXPECT_EQ(pay.integer(0, "jitype"), 2);
}

// A failure in the middle of each money change leaves the card and the
// records as they were.
TEST_F(MembersTest, AFailureInTheMiddleOfAMoneyChangeLeavesCardAndRecordsUnchanged)
{
    // The fault is a piece of SQL text that picks the statement to fail, so it has to follow the
    // wording of the statements in the operations. If one is reworded, its row here needs the same
    // change.
    struct Case {
        const char *name;
        const char *fault;
        std::function<bool()> run;
    };
    create("8001", "50");
    // The points are set directly in the table, so no second payment record appears and the count
    // below stays 1.
    ASSERT_TRUE(db().execute("update FEICA set jinfen=300 where caho='8001'"));
    // Creating and topping up each fail once at the card and once at the payment record. Whichever
    // statement fails, the other one's work must be undone too.
    const Case cases[] = {
        {"create, card insert", "INSERT INTO FEICA",
         [&] { return members->createMember(form("8002", "10"), MemberOrigin::Console, prompter); }},
        {"create, payment record", "INSERT INTO AddfeiJILU",
         [&] { return members->createMember(form("8002", "10"), MemberOrigin::Console, prompter); }},
        {"top-up, card update", "Update FEICA set yufei=yufei+",
         [&] { return members->addMoney("8001", "10", prompter); }},
        {"top-up, payment record", "INSERT INTO AddfeiJILU", [&] { return members->addMoney("8001", "10", prompter); }},
        {"refund, delete", "delete from feica", [&] { return members->refund("8001", "50", prompter); }},
        {"points, card update", "Update FEICA set yufei=yufei+",
         [&] { return members->exchangePoints("8001", "2", prompter); }},
    };
    for (const Case &c : cases) {
        prompter.messages.clear();
        db().injectFault(c.fault);
        EXPECT_FALSE(c.run()) << c.name;
        // Faults are removed before the state is checked, and so that none of them reaches the
        // next row.
        db().clearFaults();
        EXPECT_EQ(prompter.messages.size(), 1) << c.name;
        EXPECT_EQ(payments(), 1) << c.name;
        // A count of 1 means that 8002 was never left behind and that the failed refund did not
        // delete 8001.
        EXPECT_EQ(cards(), 1) << c.name;
        EXPECT_DOUBLE_EQ(cardMoney("8001"), 50) << c.name;
        EXPECT_EQ(points("8001"), 300) << c.name;
    }
}

TEST_F(MembersTest, SearchMatchesTheWholeValueOfTheChosenColumnWithTheTextBound)
{
    create("8001");
    create("8002");
    ASSERT_TRUE(db().execute("update FEICA set cName='李四' where caho='8002'"));
    // The caption numbers used below are positions in this list, so its order is part of the
    // interface.
    EXPECT_EQ(MemberOperations::searchCaptions(),
              QStringList({"会员卡号", "姓名", "证件号码", "经办人", "备注"}));
    struct Case {
        int caption;
        QString text;
        QStringList found;
    };
    // 800 is only the start of both card numbers and finds nothing. Text with quotes in it is
    // compared as a plain value and also finds nothing.
    const Case cases[] = {{0, "8001", {"8001"}},       {0, "800", {}},
                          {1, "李四", {"8002"}},       {1, "张三", {"8001"}},
                          {2, "110101199001011234", {"8001", "8002"}},
                          {3, "Admin", {"8001", "8002"}},
                          {0, "x' or '1'='1", {}},    {1, "' or 1=1 --", {}}};
    for (const Case &c : cases) {
        QStringList found;
        for (const Tfeica3 &m : members->search(c.caption, c.text))
            found << m.CAHO;
        // The test does not depend on the order of the results, but the expected lists must be
        // written in sorted order.
        found.sort();
        EXPECT_EQ(found, c.found) << c.text.toStdString();
    }
    EXPECT_EQ(cards(), 2);
}

TEST_F(MembersTest, RecordsHoldBothTabsWithTheirSums)
{
    create("8001", "10", "1");
    ASSERT_TRUE(members->addMoney("8001", "20", prompter));
    addMachine("A-01");
    // 31 is the card's balance by now: 10 paid, 1 bonus and 20 added.
    startCardSession("A-01", "8001", 31);
    // The clock moves only by hand, so this gives the session its length of one hour.
    clock.advanceMinutes(60);
    SessionEnd how;
    how.operatorName = "Admin";
    ASSERT_TRUE(lifecycle->end(*session("A-01"), how).ended());

    const MemberRecords r = members->records("8001");
    ASSERT_EQ(r.payments.size(), 2u);
    EXPECT_DOUBLE_EQ(r.paymentSum, 30);
    EXPECT_DOUBLE_EQ(r.paymentBonusSum, 1);
    ASSERT_EQ(r.usages.size(), 1u);
    EXPECT_EQ(r.usages[0].mi, "A-01");
    // The total is compared with the single usage row instead of a fixed amount, so the test does
    // not depend on the tariff.
    EXPECT_DOUBLE_EQ(r.usageCharged, r.usages[0].xiji);
    EXPECT_EQ(MemberOperations::recordsTitle("8001"), "会员-8001 加钱记录及上机记录:");
}

TEST_F(MembersTest, ACardReadersNewCardOpensTheJoinDialogWithTheReadersPassword)
{
    // The reader's default password must be in the settings before the dialog data is built, since
    // that is where it is taken from.
    Settings().setString("netse", "readerpassword", "777");
    const std::optional<MemberDialogData> d = members->readerMemberDialog("9001", " 赵六 ", prompter);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->title, "加入会员:");
    EXPECT_TRUE(d->cardFixed);
    EXPECT_TRUE(d->passwordNote);
    EXPECT_EQ(d->form.card, "9001");
    EXPECT_EQ(d->form.password, "777");
    // A reader supplies no document number, so the card number fills that field. The name arrives
    // with blanks around it and is trimmed.
    EXPECT_EQ(d->form.documentNumber, "9001");
    EXPECT_EQ(d->form.name, "赵六");
    EXPECT_EQ(d->form.classIndex, 0);
    EXPECT_EQ(d->form.documentType, 0);
    // The dialog as it came, confirmed: a member whose password is the
    // reader's default.
    ASSERT_TRUE(members->createMember(d->form, MemberOrigin::CardReader, prompter));
    EXPECT_EQ(digest("9001"), Md5Hex16("777"));
    EXPECT_EQ(prompter.messages.last(), "加入成功！");
    // A number no member may have is refused before any dialog.
    prompter.messages.clear();
    EXPECT_FALSE(members->readerMemberDialog("90'01", "", prompter).has_value());
    EXPECT_EQ(prompter.messages.size(), 1);
}

TEST_F(MembersTest, TheScreenLockVerifiesTheOperatorPasswordHash)
{
    addOperator("cashier", "abc123", 1);
    addOperator("nopass", "", 1);
    struct Case {
        const char *name, *password;
        bool unlocks;
    };
    // The second row contains the right password inside a longer text, and the third has only its
    // beginning; the whole text has to match. An unknown name gets the same message as a wrong
    // password.
    const Case cases[] = {{"cashier", "abc123", true},   {"cashier", "xxabc123xx", false},
                          {"cashier", "abc", false},     {"cashier", "", false},
                          {"nopass", "", true},          {"nopass", "anything", true},
                          {"nobody", "", false}};
    for (const Case &c : cases) {
        prompter.messages.clear();
        EXPECT_EQ(members->unlock(c.name, c.password, prompter), c.unlocks) << c.name << " " << c.password;
        EXPECT_EQ(prompter.messages,
                  c.unlocks ? QStringList() : QStringList({"用户名或密码不对，请重新输入！！！"}));
    }
}

TEST_F(MembersTest, CodesAreNamedAndNegativeOnesAreUnknown)
{
    EXPECT_EQ(members->classText(1), "普通会员");
    EXPECT_EQ(members->classText(-1), "未知");
    // For groups -1 is a real code, the temporary card, so unknown starts at -2. For classes -1 is
    // already unknown.
    EXPECT_EQ(members->groupText(-1), "临时卡");
    EXPECT_EQ(members->groupText(-2), "未知");
    EXPECT_EQ(MemberOperations::documentTypeText(0), "身份证");
    EXPECT_EQ(MemberOperations::documentTypeText(-3), "未知");
    EXPECT_EQ(MemberOperations::stateText(3), "作废");
    EXPECT_EQ(MemberOperations::stateText(-1), "未知");
}

} // namespace
