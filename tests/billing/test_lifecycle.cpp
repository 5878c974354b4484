// The one lifecycle of a session: starting, ending, moving and changing
// what it costs, each stored together or not at all.
#include "billingfixture.h"

#include "billing/machineload.h"
#include "billing/packages.h"
#include "billing/sessionlifecycle.h"
#include "storage/commitgroup.h"

namespace {

// Fixture for starts, ends, moves and package changes with a database behind them. Its four grids
// cost 6, 4, 2 and 5 yuan an hour, so gamefei after a start tells which pair of area and class was
// used.
struct LifecycleTest : BillingFixture {
    void SetUp() override
    {
        BillingFixture::SetUp();
        // Rates that differ from the built-in grid (3 yuan an hour), so a
        // session rated from the wrong pair shows it.
        cache.setGrids({{kDefaultAreaName, "临时卡", CompressHexTostr(flatGrid(6))},
                        {kDefaultAreaName, "会员卡", CompressHexTostr(flatGrid(4))},
                        {kDefaultAreaName, "员工卡", CompressHexTostr(flatGrid(2))},
                        {"1号区", "高级会员", CompressHexTostr(flatGrid(5))}});
    }
    SessionStart temporary(double money, const QString &cls = "临时卡")
    {
        SessionStart in = hourlyStart(money);
        in.cardClass = cls;
        in.operatorName = "admin";
        return in;
    }
    // A failed ASSERT leaves just this helper, not the calling test, so the test would go on
    // without the card. YesDenLu 0 stores the card as free.
    void addCard(const QString &caho, double yufei, int catype = 1)
    {
        ASSERT_TRUE(db().execute("insert into FEICA (CAHO,MIMA,yufei,catype,YesDenLu) values (?1,'x',?2,?3,0)",
                                 {caho, yufei, catype}));
    }
    // The empty class makes RateClassFor decide by card type, so type 1 is rated as 会员卡 unless a
    // test sets cardClass itself.
    SessionStart member(const QString &caho, double money, int catype = 1)
    {
        SessionStart in;
        in.card = caho;
        in.cardType = catype;
        in.cardClass = "";
        in.money = money;
        return in;
    }
    // Carries the number and type alone. Balance and the YesDenLu mark are not filled in, so tests
    // check those in the stored row instead.
    Tfeica3 cardRow(const QString &caho, int catype = 1)
    {
        Tfeica3 c;
        c.CAHO = caho;
        c.catype = catype;
        return c;
    }
    // An ended session leaves a row in JILU, and money taken at checkout a row in AddfeiJILU, so
    // both counts at zero show that an end stored nothing.
    qint64 usages() { return count("select count(*) from JILU"); }
    qint64 payments() { return count("select count(*) from AddfeiJILU"); }
};

} // namespace

TEST(SessionRules, RateClassFollowsTheClassOrTheCardType)
{
    // A real class name wins over the card type. Empty text, "-", "A" and " A " fall through to
    // the type: 0 gives 临时卡, 2 gives 员工卡, 1 and 3 give 会员卡.
    struct Case {
        QString cls;
        int type;
        QString expected;
    };
    const Case cases[] = {
        {"高级会员", 1, "高级会员"}, {"临时卡", 0, "临时卡"}, {"VIP", 0, "VIP"},
        {"", 0, "临时卡"},         {"-", 0, "临时卡"},     {" A ", 0, "临时卡"},
        {"", 1, "会员卡"},         {"A", 1, "会员卡"},     {"", 2, "员工卡"},
        {"-", 3, "会员卡"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(RateClassFor(c.cls, c.type), c.expected) << c.cls.toStdString() << " " << c.type;
}

TEST(SessionRules, AreaIsTheMachinesOwnOrTheDefaultArea)
{
    for (const char *none : {"", "-", "  "}) {
        LlveData d;
        d.qingyuName = none;
        EXPECT_EQ(SessionArea(d), kDefaultAreaName) << none;
    }
    LlveData d;
    d.qingyuName = "1号区";
    EXPECT_EQ(SessionArea(d), "1号区");
}

TEST_F(LifecycleTest, AStartStoresTheSessionAndRatesItByAreaAndClass)
{
    TLlves *s = machine("PC01");
    s->setFqingyuName("-");  // no area: the default area's rates apply
    // The serial tells one session on a machine from the next. It has to change at the start so
    // that a request made for the earlier state can be recognised.
    const quint64 idle = s->serial();
    ASSERT_TRUE(lifecycle->start(*s, temporary(10, "")));
    EXPECT_TRUE(s->fupro);
    EXPECT_NE(s->serial(), idle);
    EXPECT_EQ(s->cfeiName, "临时卡");
    EXPECT_EQ(s->ShowsanNa, "临时卡");
    // An empty class with type 0 resolves to 临时卡, whose grid in the default area costs 6; a 3 here
    // would mean the built-in grid was used.
    EXPECT_DOUBLE_EQ(s->gamefei, 6);
    EXPECT_EQ(s->wanID, "admin");
    EXPECT_EQ(count("select fupro from TLlve where mi='PC01'"), 1);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='PC01'"), 10);
    EXPECT_EQ(sweep->temporaryCount(), 1);

    TLlves *m = machine("PC02");
    m->setFqingyuName("1号区");
    addCard("M1", 40);
    SessionStart in = member("M1", 40);
    in.cardClass = "高级会员";
    const Tfeica3 card = cardRow("M1");
    ASSERT_TRUE(lifecycle->start(*m, in, &card));
    EXPECT_DOUBLE_EQ(m->gamefei, 5);
    EXPECT_EQ(count("select YesDenLu from FEICA where CAHO='M1'"), 1);
}

TEST_F(LifecycleTest, AStartThatCannotBeStoredLeavesTheMachineIdleAndTheCardFree)
{
    addCard("M1", 40);
    TLlves *s = machine("PC01");
    const quint64 idle = s->serial();
    const Tfeica3 card = cardRow("M1");
    // Breaks the start at four points in turn: opening the transaction, marking the card, storing
    // the session row and committing. The same machine and card serve the four rounds, so a round
    // that left either one taken would make the next start refuse early.
    for (const char *fault : {"BEGIN", "UPdate feica", "Update TLlve set", "COMMIT"}) {
        SCOPED_TRACE(fault);
        db().injectFault(fault);
        QString error;
        EXPECT_FALSE(lifecycle->start(*s, member("M1", 40), &card, &error));
        EXPECT_FALSE(error.isEmpty());
        // Zero pending faults proves that the start really reached the broken statement and did
        // not fail earlier for some other reason.
        EXPECT_EQ(db().pendingFaults(), 0);
        EXPECT_FALSE(s->fupro);
        EXPECT_EQ(s->CAHO, "-");
        EXPECT_EQ(s->serial(), idle);
        EXPECT_EQ(count("select YesDenLu from FEICA where CAHO='M1'"), 0);
        EXPECT_EQ(count("select fupro from TLlve where mi='PC01'"), 0);
        EXPECT_EQ(sweep->memberCount(), 0);
    }
}

TEST_F(LifecycleTest, ABusyMachineOrATakenCardIsNotStartedAgain)
{
    TLlves *s = billing("PC01", 10);
    const quint64 running = s->serial();
    QString error;
    EXPECT_FALSE(lifecycle->start(*s, temporary(20), nullptr, &error));
    EXPECT_EQ(error, "这台电脑已计费，不能重复开通。");
    EXPECT_DOUBLE_EQ(s->yufei, 10);
    EXPECT_EQ(s->serial(), running);

    // A card another PC took in the meantime (its mark is set) is not taken twice.
    addCard("M1", 40);
    // The mark is set in the table, not in the copy passed to start, so the refusal has to come
    // from the stored row.
    ASSERT_TRUE(db().execute("update FEICA set YesDenLu=1 where CAHO='M1'"));
    TLlves *t = machine("PC02");
    const Tfeica3 card = cardRow("M1");
    EXPECT_FALSE(lifecycle->start(*t, member("M1", 40), &card));
    EXPECT_FALSE(t->fupro);
}

TEST_F(LifecycleTest, StartsSharingACommitStartBillingOnlyOnceCommitted)
{
    addCard("M1", 40);
    TLlves *s = machine("PC01");
    CommitGroup group(db());
    std::vector<bool> reports;
    // startInGroup prepares the start but leaves the commit to the group. Until then startPending
    // is true and fupro false; the callback later receives whether the commit held.
    ASSERT_TRUE(lifecycle->startInGroup(*s, member("M1", 40), cardRow("M1"), group,
                                        [&](bool committed) { reports.push_back(committed); }));
    EXPECT_TRUE(s->startPending());
    EXPECT_FALSE(s->fupro);
    QString error;
    // Opening a new transaction commits the open group first. That turns PC01 into a billing
    // machine, so this start of 5 yuan is then refused and M1 keeps the session.
    EXPECT_FALSE(lifecycle->start(*s, temporary(5), nullptr, &error)) << "a pending start keeps the machine";
    EXPECT_TRUE(s->fupro) << "opening the second start's transaction committed the first";
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(s->CAHO, "M1");

    // A group that is rolled back puts the session back.
    addCard("M2", 40);
    TLlves *t = machine("PC02");
    const quint64 idle = t->serial();
    ASSERT_TRUE(lifecycle->startInGroup(*t, member("M2", 40), cardRow("M2"), group,
                                        [&](bool committed) { reports.push_back(committed); }));
    db().injectFault("COMMIT");
    // The failed commit must undo the prepared start in memory as well. The old serial comes back,
    // not a new one, because no session ever ran.
    group.commitNow();
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
    EXPECT_FALSE(t->fupro);
    EXPECT_FALSE(t->startPending());
    EXPECT_EQ(t->CAHO, "-");
    EXPECT_EQ(t->serial(), idle);
    EXPECT_EQ(count("select YesDenLu from FEICA where CAHO='M2'"), 0);
}

TEST_F(LifecycleTest, AnEndWritesRecordsThatAgree)
{
    TLlves *s = billing("PC01", 10);
    // Of the 10 yuan balance 2 are bonus, so 8 were paid. The charge of 9 exceeds that, and the
    // result, the usage record and the payment record must agree on 8.
    s->yaofeis = 2;
    s->xifei = 9;
    const quint64 running = s->serial();
    SessionEnd how;
    how.where = SessionEnd::Where::Sweep;
    how.operatorName = "admin";
    how.remark = "自动下机";
    const EndResult r = lifecycle->end(*s, how);
    ASSERT_TRUE(r.ended());
    EXPECT_DOUBLE_EQ(r.charged, 8) << "the money actually paid, bonus excluded";
    EXPECT_DOUBLE_EQ(number("select xiji from JILU"), 8);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 8);
    EXPECT_NE(s->serial(), running);
    EXPECT_FALSE(s->fupro);
    EXPECT_EQ(count("select fupro from TLlve where mi='PC01'"), 0);
}

TEST_F(LifecycleTest, AnEndThatCannotBeStoredKeepsTheCustomerBilling)
{
    addCard("M1", 40);
    TLlves *t = machine("PC01");
    const Tfeica3 card = cardRow("M1");
    ASSERT_TRUE(lifecycle->start(*t, member("M1", 40), &card));
    t->xifei = 6;
    TLlves *tmp = billing("PC02", 10);
    tmp->xifei = 3;
    struct Case {
        TLlves *s;
        const char *fault;
    };
    // The member session covers the usage record, session row, away password and card update; the
    // temporary one covers the payment record and the commit. The rounds reuse the two sessions,
    // so a failure must leave them fully running for the next round.
    const Case cases[] = {{t, "INSERT INTO JILU"}, {t, "Update TLlve set"}, {t, "Update TLlve set useWajipass"},
                          {t, "Update FEICA"},     {tmp, "INSERT INTO AddfeiJILU"}, {tmp, "COMMIT"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        const quint64 serial = c.s->serial();
        const double charged = c.s->xifei;
        db().injectFault(c.fault);
        SessionEnd how;
        how.where = SessionEnd::Where::Desk;
        EXPECT_EQ(lifecycle->end(*c.s, how).outcome, EndResult::Failed);
        EXPECT_EQ(db().pendingFaults(), 0);
        EXPECT_TRUE(c.s->fupro);
        EXPECT_EQ(c.s->serial(), serial);
        EXPECT_DOUBLE_EQ(c.s->xifei, charged);
        EXPECT_EQ(usages(), 0);
        EXPECT_EQ(payments(), 0);
        // Still 40: the charge of 6 must not reach the stored card while the session goes on.
        EXPECT_DOUBLE_EQ(number("select yufei from FEICA where CAHO='M1'"), 40);
    }
    EXPECT_EQ(sweep->memberCount(), 1);
    EXPECT_EQ(sweep->temporaryCount(), 1);
}

TEST_F(LifecycleTest, AnEndClearsTheAwayPasswordInTheStoredRowToo)
{
    TLlves *s = billing("PC01", 10);
    s->setAwayPassword("secret12");
    // Written to the row here as well, since the stored password is what matters: clearing just
    // the session would bring it back on the next load.
    ASSERT_EQ(data->main().UpdateuseWajipassQueryTLlve("PC01", s->useWajipass), 1);
    SessionEnd how;
    how.postCheckout = 0;
    const EndResult r = lifecycle->end(*s, how);
    ASSERT_TRUE(r.ended());
    EXPECT_EQ(r.command, int(ServerCode::Restart)) << "a PC left with an away password restarts";
    EXPECT_EQ(s->useWajipass, "-");
    EXPECT_EQ(text("select useWajipass from TLlve where mi='PC01'"), "-");

    // After a restart the next customer's PC gets no old password.
    MachineList reloaded(clock);
    ASSERT_TRUE(LoadMachineList(reloaded, *data, cache, BillingSettings::load()));
    EXPECT_EQ(reloaded.find("PC01")->useWajipass, "-");
}

TEST_F(LifecycleTest, AtThePcATemporarySessionOwingMoreThanPaidWaitsForTheCashier)
{
    clock.set(monday(10, 0));
    TLlves *s = machine("PC01");
    ASSERT_TRUE(lifecycle->start(*s, temporary(0)));  // open-ended: no deposit
    clock.set(monday(11, 20));
    ASSERT_TRUE(s->startjifei());
    // 10:00 to 11:20 is 80 minutes at 6 yuan an hour, 8 yuan, against a deposit of 0.
    ASSERT_DOUBLE_EQ(s->xifei, 8);
    const quint64 running = s->serial();
    SessionEnd how;
    how.where = SessionEnd::Where::Pc;
    const EndResult r = lifecycle->end(*s, how);
    // With more owed than paid at the PC, the session is neither ended nor recorded but put in the
    // owing state. It gets a new serial, so a request made for the running session no longer fits.
    EXPECT_EQ(r.outcome, EndResult::LeftOwing);
    EXPECT_EQ(usages(), 0);
    EXPECT_EQ(payments(), 0);
    EXPECT_TRUE(s->fupro);
    EXPECT_TRUE(s->isOwing());
    EXPECT_NE(s->serial(), running);
    EXPECT_EQ(list->rowState(list->findRow("PC01")), MachineList::RowState::Owing);
    EXPECT_EQ(list->text(list->findRow("PC01"), 8), "欠费待结账");
    EXPECT_EQ(count("select jifeitype from TLlve where mi='PC01'"), TLlves::kOwingBillingType);

    // The clock stays stopped, even over a restart.
    clock.set(monday(12, 20));
    // Without the stop, 140 minutes would come to 14 yuan.
    ASSERT_TRUE(s->startjifei());
    EXPECT_DOUBLE_EQ(s->xifei, 8);
    MachineList reloaded(clock);
    ASSERT_TRUE(LoadMachineList(reloaded, *data, cache, BillingSettings::load()));
    TLlves *back = reloaded.find("PC01");
    EXPECT_TRUE(back->isOwing());
    EXPECT_DOUBLE_EQ(back->xifei, 8);

    // A second checkout at the PC changes nothing; the desk collects it all.
    EXPECT_EQ(lifecycle->end(*s, how).outcome, EndResult::LeftOwing);
    SessionEnd desk;
    desk.charged = 8;
    desk.remark = "手动结账";
    ASSERT_TRUE(lifecycle->end(*s, desk).ended());
    EXPECT_DOUBLE_EQ(number("select xiji from JILU"), 8);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 8);
}

TEST_F(LifecycleTest, AtThePcASessionWithinItsMoneyEndsAsUsual)
{
    TLlves *s = billing("PC01", 10);
    s->xifei = 4;
    SessionEnd how;
    how.where = SessionEnd::Where::Pc;
    EXPECT_TRUE(lifecycle->end(*s, how).ended());
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 4);
}

TEST_F(LifecycleTest, AnEndForASessionThatChangedIsRefused)
{
    TLlves *s = billing("PC01", 10);
    const quint64 asked = s->serial();
    SessionEnd sweepEnd;
    sweepEnd.where = SessionEnd::Where::Sweep;
    ASSERT_TRUE(lifecycle->end(*s, sweepEnd).ended());
    ASSERT_TRUE(lifecycle->start(*s, temporary(20)));  // the next customer
    SessionEnd desk;
    // The desk's request still names the first customer's serial. Ending by machine alone would
    // close the second customer's session. An end that names no serial, like sweepEnd, is not
    // compared.
    desk.serial = asked;
    EXPECT_EQ(lifecycle->end(*s, desk).outcome, EndResult::Changed);
    EXPECT_TRUE(s->fupro);
    EXPECT_EQ(usages(), 1);
    EXPECT_EQ(payments(), 1);
}

TEST_F(LifecycleTest, AMoveExchangesTheSessionsOrNothing)
{
    TLlves *a = billing("PC01", 10);
    TLlves *b = machine("PC02");
    const quint64 sa = a->serial();
    const quint64 sb = b->serial();
    db().injectFault("Update TLlve set");
    EXPECT_EQ(lifecycle->move(*a, *b, sa, sb).outcome, ChangeResult::Failed);
    EXPECT_TRUE(a->fupro);
    EXPECT_FALSE(b->fupro);
    EXPECT_EQ(a->serial(), sa);
    EXPECT_EQ(list->text(list->findRow("PC01"), 3), "T1");

    EXPECT_EQ(lifecycle->move(*a, *b, sa + 1000, sb).outcome, ChangeResult::Changed);
    ASSERT_TRUE(lifecycle->move(*a, *b, sa, sb).done());
    EXPECT_FALSE(a->fupro);
    EXPECT_TRUE(b->fupro);
    // The machine name stays where it is; the session with its 10 yuan moves. Both serials change,
    // since both machines now hold something else.
    EXPECT_EQ(b->mi, "PC02");
    EXPECT_DOUBLE_EQ(b->yufei, 10);
    EXPECT_NE(a->serial(), sa);
    EXPECT_NE(b->serial(), sb);
    EXPECT_EQ(count("select fupro from TLlve where mi='PC02'"), 1);
    EXPECT_EQ(count("select fupro from TLlve where mi='PC01'"), 0);
}

TEST_F(LifecycleTest, PackageChangesAreStoredOrReportedAndRolledBack)
{
    TLlves *s = billing("PC01", 20);
    PackageSwitch sw;
    sw.price = 5;
    sw.minutes = 120;
    sw.label = "包时开通";
    const double charged = s->xifei;
    db().injectFault("Update TLlve set");
    EXPECT_EQ(lifecycle->switchToPackage(*s, sw).outcome, ChangeResult::Failed);
    EXPECT_FALSE(s->usbaotimed);
    // jifeitype goes from 2, hourly, to 4, package, in memory and in the row together; a failed
    // store must leave 2 in both.
    EXPECT_EQ(s->jifeitype, 2);
    EXPECT_DOUBLE_EQ(s->xifei, charged);
    EXPECT_EQ(count("select jifeitype from TLlve where mi='PC01'"), 2);

    const quint64 hourly = s->serial();
    ASSERT_TRUE(lifecycle->switchToPackage(*s, sw).done());
    EXPECT_NE(s->serial(), hourly);
    EXPECT_EQ(count("select jifeitype from TLlve where mi='PC01'"), 4);
    EXPECT_EQ(lifecycle->switchToPackage(*s, sw).outcome, ChangeResult::Refused) << "no second switch";

    db().injectFault("Update TLlve set");
    EXPECT_EQ(lifecycle->extendPackage(*s, 5, 60).outcome, ChangeResult::Failed);
    // An extension adds its price to the balance and its minutes to the length. The failed one
    // must leave 20 yuan and 120 minutes, so that the repeat gives 25 and not 30.
    EXPECT_DOUBLE_EQ(s->yufei, 20);
    EXPECT_EQ(s->baoUstime, 120);
    ASSERT_TRUE(lifecycle->extendPackage(*s, 5, 60).done());
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='PC01'"), 25);
}

TEST_F(LifecycleTest, TheOvernightSwitchIsStoredOnceAndChargesOnce)
{
    TLlves *s = billing("PC01", 100, 1);
    Tdinfeibaotime night;
    night.yufei = 15;
    night.baoUstime = 500;
    night.yestongxiaoed = 4;
    s->Ftongxiaotime = night;
    const double charged = s->xifei;
    db().injectFault("Update TLlve set");
    EXPECT_EQ(lifecycle->switchToOvernight(*s).outcome, ChangeResult::Failed);
    EXPECT_DOUBLE_EQ(s->xifei, charged);
    EXPECT_FALSE(s->usbaotimed);
    ASSERT_TRUE(lifecycle->switchToOvernight(*s).done());
    EXPECT_DOUBLE_EQ(s->xifei, charged + 15);
    // Refusing the second switch keeps a repeated request from charging again: the total stays at
    // the old charge plus 15.
    EXPECT_EQ(lifecycle->switchToOvernight(*s).outcome, ChangeResult::Refused);
    EXPECT_DOUBLE_EQ(s->xifei, charged + 15);
}

TEST_F(LifecycleTest, MoneyPaidInForATemporarySessionStaysWithTheSession)
{
    TLlves *s = billing("PC01", 10);
    const quint64 serial = s->serial();
    TopUp t;
    t.card = "T1";
    t.amount = 5;
    t.bonus = 1;
    db().injectFault("Update TLlve set");
    EXPECT_EQ(lifecycle->topUp(s, t).outcome, ChangeResult::Failed);
    EXPECT_DOUBLE_EQ(s->yufei, 10);
    ASSERT_TRUE(lifecycle->topUp(s, t).done());
    // 10 held + 5 paid + 1 bonus = 16. The bonus is also kept apart in yaofeis, because checkout
    // leaves it out of the money actually paid, and the note shows the 5 alone.
    EXPECT_DOUBLE_EQ(s->yufei, 16);
    EXPECT_DOUBLE_EQ(s->yaofeis, 1);
    EXPECT_EQ(s->bazu, "+5");
    EXPECT_EQ(s->serial(), serial) << "money paid in does not make it another session";
    EXPECT_EQ(payments(), 0);
}
