/*
 * Runs the billing sweep, the automatic log-off and the code around them against the fixture's
 * database, machine list, price cache, and recording messenger and announcer. A test puts sessions
 * into the list with billing() or idle machines with machine(), sets the row icons and the clock,
 * and then calls autoLogoff() or lets a sweep compute the rows. Results are checked in several
 * places at once, because the tables, the session in memory, the counters and the displayed row
 * must agree. Injected faults make a chosen statement fail to show that a log-off or a move of
 * machines is done whole or not at all. The later tests use the same fixture for restoring the
 * list at start-up, areas and grids.
 */
#include "billingfixture.h"

#include "billing/areas.h"
#include "billing/machineload.h"

#include <QEventLoop>
#include <QTimer>

namespace {
using SweepTest = BillingFixture;
}

// --- automatic log-off ---

TEST_F(SweepTest, TemporaryCardBooksTheMoneyActuallyPaid)
{
    TLlves *s = billing("PC01", 10);
    // The three amounts differ on purpose. The 8 booked equals the deposit of 10 less the 2 in
    // yaofeis; it is neither the 9 in xifei nor the full deposit.
    s->yaofeis = 2;
    s->xifei = 9;
    s->bazu = "+10";
    ASSERT_EQ(sweep->temporaryCount(), 1);
    QStringList messages;
    QObject::connect(sweep.get(), &BillingSweep::messageLine, [&](const QString &l) { messages << l; });

    ASSERT_TRUE(sweep->autoLogoff(s));
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 8);
    EXPECT_EQ(count("select jitype from AddfeiJILU"), 0);
    EXPECT_EQ(count("select count(*) from AddfeiJILU where bazu='自动下机' and caho='T1' and mi='PC01'"), 1);
    EXPECT_EQ(count("select count(*) from JILU where mi='PC01' and bazu='+10' and wali='admin' and NetMacAdr='-'"), 1);
    // The usage record carries the amount booked, as the payment record does.
    EXPECT_DOUBLE_EQ(number("select xiji from JILU"), 8);
    EXPECT_EQ(count("select fupro from TLlve where mi='PC01'"), 0);
    EXPECT_EQ(count("select count(*) from TLlve where mi='PC01' and CAHO='-'"), 1);
    EXPECT_FALSE(s->fupro);
    EXPECT_EQ(s->CAHO, "-");
    EXPECT_EQ(sweep->temporaryCount(), 0);
    EXPECT_EQ(messages, QStringList{"PC01自动下机结账了"});
    EXPECT_EQ(list->icon(0), MachineList::IconOff);
    EXPECT_EQ(list->text(0, 3), "-");
}

TEST_F(SweepTest, IdleSessionIsNotBookedTwice)
{
    TLlves *s = billing("PC01", 10);
    s->xifei = 4;
    ASSERT_TRUE(sweep->autoLogoff(s));
    // The first log-off has reset the session, and that idle state is what makes the second call
    // return false. Without this check a repeated exit would write another pair of records and
    // take the temporary count to -1.
    EXPECT_FALSE(sweep->autoLogoff(s));
    EXPECT_EQ(count("select count(*) from JILU"), 1);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 1);
    EXPECT_EQ(sweep->temporaryCount(), 0);
}

TEST_F(SweepTest, ExhaustedSessionIsLoggedOffByTheSweep)
{
    TLlves *s = billing("PC01", 2);
    // The sweep computes a row according to its icon, so without a billing icon this session would
    // not be computed and would never reach its exit. 40 minutes at 3 yuan an hour are exactly the
    // deposit of 2.
    list->setIcon(0, MachineList::IconHourly);
    clock.set(monday(10, 40));  // 2 yuan used at 3 yuan an hour
    sweep->runSweep();
    EXPECT_FALSE(s->fupro);
    EXPECT_EQ(count("select count(*) from JILU"), 1);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 2);
}

TEST_F(SweepTest, MemberCardIsDebitedInsteadOfAPaymentRecord)
{
    ASSERT_TRUE(db().execute("insert into FEICA (CAHO,yufei,yaofei,YesDenLu,catype) values ('M1',50,3,1,1)"));
    TLlves *s = billing("PC02", 20, 1);
    // The card number links the session to the FEICA row inserted above; the debit is checked on
    // that row. Its balance goes from 50 to 30, since the session can spend no more than its own
    // 20.
    s->CAHO = "M1";
    s->xifei = 25;  // more than the session's money: capped at yufei
    ASSERT_EQ(sweep->memberCount(), 1);
    ASSERT_TRUE(sweep->autoLogoff(s));
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where CAHO='M1'"), 30);
    EXPECT_EQ(count("select YesDenLu from FEICA where CAHO='M1'"), 0);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    EXPECT_DOUBLE_EQ(number("select xiji from JILU"), 20);
    EXPECT_EQ(sweep->memberCount(), 0);
}

TEST_F(SweepTest, FailedPaymentRecordLeavesNoHalfWrittenMoney)
{
    TLlves *s = billing("PC01", 10);
    s->xifei = 9;
    // The fault hits the payment record, one of several writes that belong together. The usage
    // record, the stored session row, the session in memory and the counter must all be as before,
    // or a retry would book the usage twice or find nothing left to book.
    db().injectFault("AddfeiJILU");
    EXPECT_FALSE(sweep->autoLogoff(s));
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    EXPECT_EQ(count("select fupro from TLlve where mi='PC01'"), 1);
    EXPECT_TRUE(s->fupro);
    EXPECT_EQ(s->CAHO, "T1");
    EXPECT_DOUBLE_EQ(s->xifei, 9);
    EXPECT_EQ(s->bazu, "-");
    EXPECT_EQ(sweep->temporaryCount(), 1);
    EXPECT_TRUE(errorLog().contains("mainForm.xianjiexit:PC01"));
    EXPECT_TRUE(messenger.sent.empty());  // no restart of a PC that was not checked out

    // The next attempt books it once.
    EXPECT_TRUE(sweep->autoLogoff(s));
    // The retry succeeds although nobody removed the fault, so an injected fault spends itself on
    // one statement. One row in each table shows that the failed attempt left nothing behind.
    EXPECT_EQ(count("select count(*) from JILU"), 1);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 1);
}

TEST_F(SweepTest, FailedCardDebitLeavesNoUsageRecord)
{
    ASSERT_TRUE(db().execute("insert into FEICA (CAHO,yufei,YesDenLu,catype) values ('M1',50,1,1)"));
    TLlves *s = billing("PC02", 20, 1);
    s->CAHO = "M1";
    s->xifei = 5;
    // Here the debit of the card fails instead. A usage record without its debit would show money
    // spent that is still on the card, so the record has to go too, and the session keeps running.
    db().injectFault("Update FEICA");
    EXPECT_FALSE(sweep->autoLogoff(s));
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    EXPECT_DOUBLE_EQ(number("select yufei from FEICA where CAHO='M1'"), 50);
    EXPECT_TRUE(s->fupro);
}

TEST_F(SweepTest, FailedSessionSaveRollsBackTheRecords)
{
    TLlves *s = billing("PC01", 10);
    s->xifei = 4;
    // The records themselves go through this time, and the update of the session row fails.
    // Keeping them would leave a session that is booked but still marked as running, and the next
    // log-off would book it again.
    db().injectFault("Update TLlve");
    EXPECT_FALSE(sweep->autoLogoff(s));
    EXPECT_EQ(count("select count(*) from JILU"), 0);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0);
    EXPECT_TRUE(s->fupro);
}

TEST_F(SweepTest, PostCheckoutAction)
{
    struct Case { int chongqi; QString wajipass; int code; };
    // A setting of 1 or 2 in chongqi decides by itself, even when useWajipass is filled. With 0,
    // useWajipass decides: "ab" gives code 12, while "-" and the single character "a" both count
    // as not set.
    const Case cases[] = {{0, "-", 0}, {0, "ab", 12}, {1, "-", 12}, {2, "ab", 13}, {0, "a", 0}};
    int i = 0;
    for (const Case &c : cases) {
        BillingSettings st;
        st.chongqi = c.chongqi;
        sweep->setSettings(st);
        messenger.sent.clear();
        // Every case gets a machine of its own through the running number, so no session starts
        // out with what an earlier case left behind.
        TLlves *s = billing(QString("PC%1").arg(++i), 10);
        s->useWajipass = c.wajipass;
        ASSERT_TRUE(sweep->autoLogoff(s));
        if (c.code == 0) {
            EXPECT_TRUE(messenger.sent.empty()) << i;
        } else {
            ASSERT_EQ(messenger.sent.size(), 1u) << i;
            EXPECT_EQ(messenger.sent[0].code, c.code);
            EXPECT_EQ(messenger.sent[0].mi, s->mi);
        }
        // useWajipass is back to "-" whether or not a message was sent, so the value cannot act on
        // the next customer's log-off.
        EXPECT_EQ(s->useWajipass, "-");
    }
}

// --- warning ---

TEST_F(SweepTest, LowBalanceWarningGoesToLogPcAndVoice)
{
    TLlves *s = billing("PC01", 5);
    list->setIcon(0, MachineList::IconHourly);
    QStringList lines;
    QObject::connect(sweep.get(), &BillingSweep::logLine, [&](const QString &l) { lines << l; });
    // 94 minutes at 0.05 make 4.7, which leaves 0.3 of the deposit, or 6 minutes.
    clock.set(monday(11, 34));  // 94 minutes: within 6 minutes of the deposit
    sweep->runSweep();
    EXPECT_EQ(lines, QStringList{"PC01您的时间差不多到了，如果继续请到吧台充值"});
    ASSERT_EQ(messenger.sent.size(), 1u);
    EXPECT_EQ(messenger.sent[0].code, 300);
    EXPECT_EQ(messenger.sent[0].text, "您的时间差不多到了，如果继续请到吧台充值");
    EXPECT_EQ(messenger.sent[0].color, 16711680u);
    EXPECT_TRUE(announcer.calls.isEmpty());  // voice option off

    BillingSettings st;
    st.adioCheck = 32;
    sweep->setSettings(st);
    // The first sweep has set disi, which would keep the second one silent. Clearing it allows the
    // warning again at the same clock time, so the voice option is the one thing that differs
    // between the two sweeps.
    s->disi = false;
    sweep->runSweep();
    EXPECT_EQ(announcer.calls, QStringList{"low:PC01"});
    EXPECT_TRUE(s->fupro);
}

TEST_F(SweepTest, PackageSessionWarnsAtEachSweepAndEndsOnTime)
{
    TLlves *s = machine("PC01");
    openPackage(*s, monday(10, 0), 5, 60);
    list->setIcon(0, MachineList::IconPackage);
    int warnings = 0;
    for (int minute : {53, 54, 55, 59}) {
        // The extra 30 seconds show that whole minutes count: 10:53:30 is minute 53 with 7 left
        // and gives no warning. The messenger is not cleared in between, so its size is the
        // running total.
        clock.set(monday(10, minute, 30));
        sweep->runSweep();
        warnings = int(messenger.sent.size());
    }
    EXPECT_EQ(warnings, 3);  // minutes 54, 55 and 59
    EXPECT_TRUE(s->fupro);
    // At 11:00:20 the 60 minutes are used up, so the sweep logs the session off and books the
    // package price of 5.
    clock.set(monday(11, 0, 20));
    sweep->runSweep();
    EXPECT_FALSE(s->fupro);
    EXPECT_DOUBLE_EQ(number("select xiji from AddfeiJILU"), 5);
    EXPECT_EQ(count("select jilutype from JILU"), 4);
}

// --- the sweep ---

TEST_F(SweepTest, SweepRecomputesOnlyRowsWithABillingIcon)
{
    TLlves *a = billing("PC01", 10);
    TLlves *b = billing("PC02", 10);
    TLlves *idle = machine("PC03");
    list->setIcon(0, MachineList::IconHourly);
    // This session is billing just like PC01; its icon alone keeps the sweep from computing it,
    // which is why its minutes stay at 0.
    list->setIcon(1, MachineList::IconAdminOut);
    list->setIcon(2, MachineList::IconReady);
    QStringList idleSeen;
    sweep->setIdleMachineHook([&](const QString &mi) { idleSeen << mi; });
    clock.set(monday(10, 50));
    sweep->runSweep();
    EXPECT_EQ(a->Ustimes, 50);
    EXPECT_EQ(b->Ustimes, 0);  // icon 6: left alone
    // Rows with this icon must still be swept later: the warning test above runs two sweeps
    // without setting the icon again and gets its second warning.
    EXPECT_EQ(list->icon(0), MachineList::IconUnconfirmed);  // the refresh marks it unconfirmed
    EXPECT_EQ(list->icon(2), MachineList::IconOff);
    EXPECT_EQ(idleSeen, QStringList{"PC03"});
    EXPECT_FALSE(idle->fupro);
    // 50 minutes cost 2.5, shown rounded up as 3.00, and 10 - 3 leaves 7.00. The minutes in
    // brackets come from the raw charge: 7.5 / 0.05 = 150, where the rounded 7 would give 140.
    EXPECT_EQ(list->text(0, 5), "3.00");
    EXPECT_EQ(list->text(0, 7), "7.00  [150]");
}

TEST_F(SweepTest, EmptyListEndsOnTheFirstFiring)
{
    // A step returns true after handling a row and false once there is none left, so an empty list
    // finishes at once. The test of the second tick shows the same with one row: true, then false.
    EXPECT_FALSE(sweep->sweepStep());
    EXPECT_FALSE(sweep->sweepRunning());
    EXPECT_EQ(sweep->secondCounter(), 0);
}

TEST_F(SweepTest, BadGridIsLoggedAndTheSweepGoesOn)
{
    TLlves *a = billing("PC01", 10);
    TLlves *b = billing("PC02", 10);
    QStringList broken = flatGrid(3);
    // Entry 10 is the hour that 10:00 to 10:30 falls in, so the computation of PC01 is bound to
    // meet it. The failure must stay with that row; PC02 comes after it in the list and still gets
    // its 30 minutes.
    broken[10] = "x";
    a->setUsefeiList(broken);
    list->setIcon(0, MachineList::IconHourly);
    list->setIcon(1, MachineList::IconHourly);
    clock.set(monday(10, 30));
    sweep->runSweep();
    EXPECT_TRUE(errorLog().contains("mainForm.Za_Net:PC01"));
    EXPECT_EQ(b->Ustimes, 30);
}

TEST_F(SweepTest, ElapsedTickFiguresAreWrittenOncePerSweep)
{
    BillingSettings st;
    // The mode is switched on twice, in the sweep's settings and in the session itself. In this
    // mode the figures build up from pass to pass, so the stored row has to follow the one in
    // memory.
    st.SaoExited = true;
    sweep->setSettings(st);
    TLlves *s = billing("PC01", 10);
    s->SaoExited = true;
    s->Wintime = clock.tickMs();
    list->setIcon(0, MachineList::IconHourly);
    clock.advanceSecs(60);
    sweep->runSweep();
    EXPECT_GT(s->Usfei, 0);
    EXPECT_DOUBLE_EQ(number("select Usfei from TLlve where mi='PC01'"), s->Usfei);
    EXPECT_EQ(count("select Ustimes from TLlve where mi='PC01'"), s->Ustimes);
}

TEST_F(SweepTest, SecondTickStartsASweepEverySixtySeconds)
{
    billing("PC01", 10);
    for (int i = 0; i < 59; ++i)
        sweep->tickSecond();
    EXPECT_FALSE(sweep->sweepRunning());
    // The 60th tick only opens the sweep. No event loop runs in this test, so the rows are worked
    // through by calling sweepStep() by hand; the counter reads 0 when that is done.
    sweep->tickSecond();
    EXPECT_TRUE(sweep->sweepRunning());
    EXPECT_TRUE(sweep->sweepStep());
    EXPECT_FALSE(sweep->sweepStep());
    EXPECT_EQ(sweep->secondCounter(), 0);
}

TEST_F(SweepTest, TimerSweepHandlesOneRowPerFiringAndYields)
{
    int argc = 1;
    char name[] = "test";
    char *argv[] = {name};
    // Timers and event loops need an application object. It keeps references to argc and argv, so
    // both have to stay alive as long as it does.
    QCoreApplication app(argc, argv);
    for (int i = 0; i < 20; ++i) {
        billing(QString("PC%1").arg(i), 10);
        list->setIcon(i, MachineList::IconHourly);
    }
    clock.set(monday(10, 30));
    // A zero timer queued before the sweep: if the sweep ran all rows in one
    // go, it would see every row done.
    int rowsDoneWhenOtherEventRan = -1;
    QEventLoop loop;
    QObject::connect(sweep.get(), &BillingSweep::sweepFinished, &loop, &QEventLoop::quit);
    sweep->start();
    // A row counts as done when it shows the 30 minutes from 10:00 to 10:30. The result starts at
    // -1, so the check for at least 0 proves that this timer ran, and the check for less than 20
    // proves that it ran before the sweep was through.
    QTimer::singleShot(0, [&] {
        int done = 0;
        for (int i = 0; i < list->count(); ++i)
            done += list->session(i)->Ustimes == 30;
        rowsDoneWhenOtherEventRan = done;
    });
    // This is the way out if sweepFinished never arrives: the loop ends after five seconds and the
    // test fails on its checks instead of hanging.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    sweep->stop();
    EXPECT_GE(rowsDoneWhenOtherEventRan, 0);
    EXPECT_LT(rowsDoneWhenOtherEventRan, 20);
    for (int i = 0; i < list->count(); ++i)
        EXPECT_EQ(list->session(i)->Ustimes, 30);
}

TEST_F(SweepTest, SweepCreatedAfterTheRestoreCountsRestoredSessions)
{
    billing("PC01", 10, 0);
    billing("PC02", 10, 1);
    machine("PC03");
    // The fixture's own sweep was there before these sessions, so a second one is built to test
    // the other order. It has seen no session open and must take its counts from the list; the
    // idle PC03 counts nowhere.
    BillingSweep later(*lifecycle);
    EXPECT_EQ(later.temporaryCount(), 1);
    EXPECT_EQ(later.memberCount(), 1);
    EXPECT_EQ(later.onlineCount(), 2);
}

TEST_F(SweepTest, CountsAndInfoTexts)
{
    // The number online is the sum of the other two, 2 members and 1 temporary card, in the status
    // texts as well as in the info text.
    billing("PC01", 10, 0);
    billing("PC02", 10, 1);
    billing("PC03", 10, 1);
    sweep->setOperatorName("张三");
    EXPECT_EQ(sweep->statusTexts(), (QStringList{"在线人数:3", "会员人数:2", "临时人数:1"}));
    EXPECT_EQ(sweep->infoText(), "\n  操作员：张三\n\n  在线人数：3\n\n  会员人数：2\n\n  临时人数：1\n\n");
}

// --- the machine list ---

TEST_F(SweepTest, FindByNameIgnoresCase)
{
    machine("pc-a1");
    EXPECT_EQ(list->findRow("PC-A1"), 0);
    EXPECT_EQ(list->findRow("Pc-a1"), 0);
    EXPECT_EQ(list->findRow("pc-a2"), -1);
    // Adding a known name in other letters returns the existing row, so a single removal is enough
    // to empty the list.
    EXPECT_EQ(list->addRow("PC-A1"), 0);  // no second row
    EXPECT_TRUE(list->removeRow("PC-A1"));
    EXPECT_EQ(list->count(), 0);
}

TEST_F(SweepTest, IdleRowTexts)
{
    TLlves *s = machine("PC01");
    s->cfeiName = "临时卡";
    // Clearing a row keeps the card type and the area, columns 8 and 9, because they belong to the
    // machine's set-up. Columns 6 and 7 become empty, while the other cleared ones show "-".
    list->clearRow(0);
    EXPECT_EQ(list->texts(0).mid(0, 15), (QStringList{"PC01", "-", "-", "-", "-", "-", "", "", "临时卡", "默认区域", "-",
                                                     "-", "-", "-", "-"}));
    EXPECT_EQ(list->icon(0), 0);
}

TEST_F(SweepTest, AddMachineFromClient)
{
    const int row = AddMachineFromClient(*list, data->main(), "NEW1", BillingSettings());
    ASSERT_EQ(row, 0);
    EXPECT_EQ(list->session(0)->qingyuName, "默认区域");
    EXPECT_GT(list->session(0)->qingyuNameID, 0);
    EXPECT_EQ(count("select count(*) from TLlve where mi='NEW1'"), 1);
    // The name differs from the existing machine in letter case alone, and -1 tells the caller
    // that no row was added. This differs from addRow(), which returns the existing row.
    EXPECT_EQ(AddMachineFromClient(*list, data->main(), "new1", BillingSettings()), -1);
}

// --- start-up restore ---

TEST_F(SweepTest, EmptyTableGivesFivePlaceholderMachines)
{
    // With no stored machines the load still succeeds and fills the list with A-001 to A-005, so
    // that it is not empty.
    ASSERT_TRUE(LoadMachineList(*list, *data, cache, BillingSettings()));
    ASSERT_EQ(list->count(), 5);
    EXPECT_EQ(list->text(0, 0), "A-001");
    EXPECT_EQ(list->text(4, 0), "A-005");
    EXPECT_EQ(list->icon(0), 0);
}

TEST_F(SweepTest, BillingSessionsAreRestoredAndRecomputed)
{
    {
        // This list stands for an earlier run. It is gone at the end of the block, so whatever the
        // load brings back can come from the database alone.
        MachineList before(clock);
        data->main().AddADOTILivecom("PC01");
        data->main().AddADOTILivecom("PC02");
        before.addRow("PC01");
        TLlves *s = before.session(0);
        s->setFqingyuName("1号区");
        openHourly(*s, monday(10, 0), 10);
        s->Ustimes = 20;
        ASSERT_TRUE(data->main().UpdateTLlve(*s));
        ASSERT_TRUE(data->main().UpdateTLlveArea("PC01", 2, "1号区"));
        ASSERT_TRUE(data->main().UpdateTLlveArea("PC02", 7, "消失的区"));
    }
    clock.set(monday(10, 50));
    BillingSettings st;
    st.tisitime = 8;
    ASSERT_TRUE(LoadMachineList(*list, *data, cache, st));
    ASSERT_EQ(list->count(), 2);
    TLlves *s = list->find("PC01");
    EXPECT_TRUE(s->fupro);
    EXPECT_EQ(s->tisitime, 8);
    // The tick count is rebuilt from the 20 stored minutes less one: 1140 seconds. The
    // recomputation at 10:50 works from the start time, so Ustimes becomes 50 and the charge of
    // 2.5 rounds up to 3, while this count is left as it is.
    EXPECT_EQ(s->ustimesss, 20 * 60 - 60);
    EXPECT_EQ(s->Ustimes, 50);
    EXPECT_DOUBLE_EQ(s->xifei, 3);
    EXPECT_EQ(s->UsefeiList(), DefaultGridLines());
    EXPECT_EQ(s->qingyuNameID, 2);
    EXPECT_EQ(list->icon(0), MachineList::IconUnconfirmed);
    EXPECT_EQ(list->text(0, 3), "T1");
    EXPECT_EQ(sweep->temporaryCount(), 1);
    // A vanished area gives ID -1, also in the stored row.
    EXPECT_EQ(list->find("PC02")->qingyuNameID, -1);
    EXPECT_EQ(count("select qingyuNameID from TLlve where mi='PC02'"), -1);
    EXPECT_EQ(list->text(1, 1), "-");
}

// --- areas ---

TEST_F(SweepTest, AssigningAndUnassigningMachines)
{
    machine("PC01");
    machine("PC02");
    // An ID of 0 means that no area is assigned; both machines are put there by hand so that the
    // assignment below has something to change.
    list->session(0)->setFqingyuNameID(0);
    list->session(1)->setFqingyuNameID(0);
    ASSERT_TRUE(Areas::AssignMachines(db(), *list, {"PC01", "PC02"}, 2));
    EXPECT_EQ(list->session(0)->qingyuName, "1号区");
    EXPECT_EQ(list->session(1)->qingyuNameID, 2);
    EXPECT_EQ(list->text(0, 9), "1号区");
    EXPECT_EQ(count("select count(*) from TLlve where qingyuNameID=2 and qingyuName='1号区'"), 2);
    EXPECT_EQ(Areas::MachinesOfArea(*list, 2), (QStringList{"PC01", "PC02"}));

    // Giving up an area is stored as ID 0 together with the default name, in the table as well as
    // in memory. MachinesWithoutArea() then finds PC02 again, and PC01 is not touched.
    ASSERT_TRUE(Areas::UnassignMachines(db(), *list, {"PC02"}));
    EXPECT_EQ(list->session(1)->qingyuName, "默认区域");
    EXPECT_EQ(list->session(1)->qingyuNameID, 0);
    EXPECT_EQ(count("select count(*) from TLlve where mi='PC02' and qingyuNameID=0 and qingyuName='默认区域'"), 1);
    EXPECT_EQ(Areas::MachinesWithoutArea(*list), QStringList{"PC02"});
}

TEST_F(SweepTest, FailedMoveBatchChangesNothing)
{
    machine("PC01");
    machine("PC02");
    list->session(0)->setFqingyuNameID(0);
    list->session(1)->setFqingyuNameID(0);
    db().injectFault("update TLlve set qingyuName");  // the first machine's update fails
    EXPECT_FALSE(Areas::AssignMachines(db(), *list, {"PC01", "PC02"}, 2));
    EXPECT_EQ(count("select count(*) from TLlve where qingyuNameID=2"), 0);
    // The sessions in memory must not run ahead of the table. If one took on the new area although
    // its update failed, the list would show an area that a restart would take away again.
    EXPECT_EQ(list->session(0)->qingyuNameID, 0);
    EXPECT_EQ(list->session(1)->qingyuNameID, 0);
}

TEST_F(SweepTest, DeletingAnAreaKeepsItsGridsAndDropsItsPackages)
{
    machine("PC01");
    ASSERT_TRUE(Areas::AssignMachines(db(), *list, {"PC01"}, 2));
    ASSERT_TRUE(StoreGridHex(db(), "1号区", "临时卡", CompressHexTostr(flatGrid(5))));
    // This makes sure that the area has packages to begin with; otherwise the count of 0 after the
    // deletion would prove nothing. The grid stored just above serves the same purpose for the row
    // that has to remain.
    ASSERT_GT(count("select count(*) from dinfeibaotime where qingyuName='1号区'"), 0);
    ASSERT_TRUE(Areas::DeleteArea(db(), *list, 2));
    EXPECT_EQ(count("select count(*) from qingyuSetName where ID=2"), 0);
    EXPECT_EQ(count("select count(*) from dinfeibaotime where qingyuName='1号区'"), 0);
    EXPECT_EQ(count("select count(*) from jifeitble where qingyuName='1号区'"), 1);
    EXPECT_EQ(count("select qingyuNameID from TLlve where mi='PC01'"), 0);
    EXPECT_EQ(list->session(0)->qingyuName, "默认区域");
    EXPECT_EQ(list->text(0, 9), "默认区域");
}

TEST_F(SweepTest, AreaAddRenameAndLookup)
{
    const int id = Areas::AddArea(db(), "3号区");
    ASSERT_GT(id, 3);
    ASSERT_TRUE(Areas::RenameArea(db(), id, "VIP区"));
    EXPECT_EQ(Areas::AreaNameOfId(db(), id), "VIP区");
    // ID 0 gives the default name, in line with machines that have no area, while an unknown ID
    // gives "-".
    EXPECT_EQ(Areas::AreaNameOfId(db(), 0), "默认区域");
    EXPECT_EQ(Areas::AreaNameOfId(db(), 999), "-");
}

// --- grids in the database and re-rating ---

TEST_F(SweepTest, GridLookupsInTheDatabase)
{
    EXPECT_EQ(Getjifeistr(db(), "默认区域", "临时卡"), DefaultGridLines());
    EXPECT_EQ(Getjifeistr(db(), "1号区", "高级会员"), DefaultGridLines());  // no row
    // Getjifeistr() returns the usable price lines and Getsaojifeistr() the stored text as it is.
    // Both fall back to the default if there is no row, but a damaged row separates them: the
    // first logs an error and gives the default lines, the second hands back "ABCDEF" unchanged.
    EXPECT_EQ(Getsaojifeistr(db(), "1号区", "高级会员"), QString(kDefaultGridHex));
    ASSERT_TRUE(StoreGridHex(db(), "1号区", "高级会员", "ABCDEF"));  // damaged
    EXPECT_EQ(Getjifeistr(db(), "1号区", "高级会员"), DefaultGridLines());
    EXPECT_TRUE(errorLog().contains("DataModule1.Getjifeistr:"));
    EXPECT_EQ(Getsaojifeistr(db(), "1号区", "高级会员"), "ABCDEF");
    const QString six = CompressHexTostr(flatGrid(6));
    ASSERT_TRUE(StoreGridHex(db(), "1号区", "高级会员", six));  // updates the same row
    EXPECT_EQ(count("select count(*) from jifeitble where qingyuName='1号区' and cfeiName='高级会员'"), 1);
    // bazu holds the length of the stored text, so it has to change together with the text
    // whenever the same row is updated.
    EXPECT_EQ(count("select bazu from jifeitble where qingyuName='1号区' and cfeiName='高级会员'"), six.size());
    EXPECT_EQ(Getjifeistr(db(), "1号区", "高级会员"), flatGrid(6));
}

TEST_F(SweepTest, RateChangeReRatesBillingSessions)
{
    TLlves *s = billing("PC01", 100);
    s->setUsefeiList(Getjifeistr(db(), s->qingyuName, s->cfeiName));
    TLlves *idle = machine("PC02");
    clock.set(monday(11, 0));
    ASSERT_TRUE(s->startjifei());
    EXPECT_DOUBLE_EQ(s->Fsenfei, 3);
    ASSERT_TRUE(StoreGridHex(db(), "默认区域", "临时卡", CompressHexTostr(flatGrid(6))));
    // The clock stands still and the test does not call startjifei() again, so the change from 3
    // to 6 for the same hour comes from this call. It also refreshes the cache, and it gives no
    // grid to the idle machine.
    Areas::ReloadAfterRateChange(db(), cache, *list);
    EXPECT_DOUBLE_EQ(s->Fsenfei, 6);
    EXPECT_TRUE(idle->UsefeiList().isEmpty());
    EXPECT_EQ(cache.GetjifeiList("默认区域", "临时卡"), flatGrid(6));
}

TEST_F(SweepTest, CachesLoadFromTheSetUpRows)
{
    EXPECT_EQ(cache.FcatypeList(), (QStringList{"临时卡", "普通会员", "高级会员"}));
    EXPECT_DOUBLE_EQ(cache.FindAddfeiList("普通会员", 4.99), 1);
    // The bounds are inclusive: exactly 5 already earns the higher value, 4.99 does not.
    EXPECT_DOUBLE_EQ(cache.FindAddfeiList("普通会员", 5), 1.5);
    EXPECT_EQ(cache.GetqingyuNametoqingyuNameID("2号区"), 3);
    const auto packages = cache.packagesOfArea("默认区域");
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0].yufei, 5);
    EXPECT_EQ(packages[1].t1, QTime(23, 0));
    EXPECT_EQ(packages[1].t2, QTime(7, 59, 59));
    Tfeiyangdenji level;
    // The name is the search key and has to be set before the call; the lookup then fills in the
    // rest of the same object through the pointer.
    level.cfeiName = "高级会员";
    ASSERT_TRUE(cache.Getfeiyangdenji(&level));
    EXPECT_EQ(level.jifen, 1000);
}
