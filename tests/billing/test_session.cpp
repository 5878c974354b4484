/*
 * Checks how a session turns its start time, weekly price grid and deposit into minutes, a charge,
 * warnings and log-offs, with a clock that the tests move by hand. A test opens the session
 * through a helper, sets the clock, runs startjifei() and reads the figures left in the session's
 * own fields, while the signals sent on the way are tallied in events. Values such as fufei,
 * SaoExited or Wintime are put in after the opening and before the computation. The first tests
 * work from the time of day; a later group turns on SaoExited and charges by tick differences.
 */
#include <gtest/gtest.h>

#include "sessionhelpers.h"

namespace {

// The clock is declared before the session because members are initialised in declaration order
// and the session is built on the clock; destruction runs in reverse, so the clock also outlives
// it. Googletest creates a new fixture for each test, so no counts or figures carry over between
// tests, though they do between the passes of a loop inside one.
struct SessionTest : ::testing::Test {
    ManualClock clock{monday(10, 0)};
    TLlves s{"PC01", clock};
    EventCounter events;
    void SetUp() override { events.attach(s); }
    // A failed ASSERT here returns from this helper alone. The calling test goes on to its own
    // expectations, so one failed computation can show up as several reported mismatches.
    void computeAt(const QDateTime &t)
    {
        clock.set(t);
        ASSERT_TRUE(s.startjifei()) << s.lastError().toStdString();
    }
};

} // namespace

TEST_F(SessionTest, CreationIsIdle)
{
    EXPECT_EQ(s.mi, "PC01");
    EXPECT_FALSE(s.fupro);
    EXPECT_EQ(s.CAHO, "-");
    EXPECT_EQ(s.qingyuName, "-");
    EXPECT_EQ(s.statime, monday(10, 0));
    EXPECT_TRUE(s.UsefeiList().isEmpty());
    EXPECT_EQ(events.enabled, 0);
}

TEST_F(SessionTest, HalfHourAtThreeYuanRoundsUpToTheUnit)
{
    struct Case { QDateTime at; int minutes; double raw; double xifei; };
    // At 3 yuan an hour a minute costs 0.05, so 30 minutes give 1.5 raw and 2 charged. The
    // 10:20:59 case shows that 59 seconds count as 0 minutes in this mode, whereas the
    // elapsed-tick mode counts a started minute in full.
    const Case cases[] = {
        {monday(10, 50), 30, 1.5, 2},   // rounded up to the unit of 1
        {monday(10, 21), 1, 0.05, 1},   // starting amount 1
        {monday(10, 20, 59), 0, 0, 1},  // nothing used yet: still the starting amount
        {monday(11, 20), 60, 3, 3},
    };
    for (const Case &c : cases) {
        // The same session serves all the cases and the clock even steps backwards between them,
        // so it has to be opened afresh on each pass.
        openHourly(s, monday(10, 20), 10);
        computeAt(c.at);
        EXPECT_EQ(s.Ustimes, c.minutes) << c.at.toString().toStdString();
        EXPECT_NEAR(s.Fsenfei, c.raw, 1e-9);
        EXPECT_DOUBLE_EQ(s.xifei, c.xifei);
        EXPECT_EQ(s.ShowsanNa, "临时卡");
    }
}

TEST_F(SessionTest, WalkOverThreeSlotsAddsTheMiddleHourOnce)
{
    // The prices are indexed by hour of the week from Monday 00:00, so entry 10 is Monday 10:00
    // and entry 167 is Sunday 23:00.
    QStringList grid = flatGrid(3, "0");
    grid[10] = "6";
    grid[11] = "3";
    grid[12] = "12";
    openHourly(s, monday(10, 50), 100, 0, grid);
    computeAt(monday(12, 10));
    EXPECT_EQ(s.Startjifeiw, 10);
    EXPECT_EQ(s.Exitjifeiw, 12);
    // Here gethour() matches the distance between the slots, 12 - 10, although just 80 minutes
    // were used. The two partial hours are charged by their minutes, 10 at 6 yuan and 10 at 12
    // yuan, and the full hour between them once at 3 yuan.
    EXPECT_EQ(s.gethour(), 2);
    EXPECT_EQ(s.mins, 10);
    EXPECT_EQ(s.exmins, 10);
    EXPECT_NEAR(s.Fsenfei, 1.0 + 3.0 + 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(s.gamefei, 12);  // price of the last slot walked
}

TEST_F(SessionTest, WeekWrapWalksAccordingToUsedHours)
{
    // The price is 0 outside the two slots at the week's seam, so a charge can come from nowhere
    // else. If slot 0 were walked in the first case as well, its 10 minutes at 1 yuan would turn
    // the raw charge of 1 into 11.
    QStringList grid = flatGrid(0, "0");
    grid[167] = "6";
    grid[0] = "60";
    struct Case { QDateTime start, at; int gethour; double raw; };
    const Case cases[] = {
        // Startjifeiw 167 > Exitjifeiw 0 and 20 minutes used: only slot 167, 10 minutes.
        {sunday(23, 50), nextMonday(0, 10), 0, 10 * 0.1},
        // 60 minutes used: 30 minutes of slot 167 and 30 of slot 0.
        {sunday(23, 30), nextMonday(0, 30), 1, 30 * 0.1 + 30 * 1.0},
    };
    for (const Case &c : cases) {
        openHourly(s, c.start, 100, 0, grid);
        computeAt(c.at);
        EXPECT_EQ(s.Startjifeiw, 167);
        EXPECT_EQ(s.Exitjifeiw, 0);
        EXPECT_EQ(s.gethour(), c.gethour);
        EXPECT_NEAR(s.Fsenfei, c.raw, 1e-9);
    }
}

TEST_F(SessionTest, SessionsOfAWeekOrMoreAreChargedEveryHourOnce)
{
    // Past a full week the start and end slots no longer tell how long the session ran. The first
    // case covers 10090 minutes: 70 at 0.1 and 10020 at 0.05, 508 in all. The second covers 192
    // hours: two at 6 and 190 at 3, 582 in all. The deposit of 10000 stays above both.
    QStringList grid = flatGrid(3, "0", "0");
    grid[10] = "6";  // Monday 10:00-10:59 costs more
    struct Case { QDateTime start, at; double raw; };
    const Case cases[] = {
        // A week and 10 minutes, start and end in the same slot: 40 + 30 minutes of slot 10 at 6, the rest at 3.
        {monday(10, 20), nextMonday(10, 30), 70 * 0.1 + (7 * 24 * 60 + 10 - 70) * 0.05},
        // Eight days: the expensive hour twice, every other hour at 3.
        {monday(9, 0), nextMonday(9, 0).addDays(1), 2 * 6.0 + (8 * 24 - 2) * 3.0},
    };
    for (const Case &c : cases) {
        openHourly(s, c.start, 10000, 0, grid);
        computeAt(c.at);
        EXPECT_NEAR(s.Fsenfei, c.raw, 1e-6) << c.at.toString().toStdString();
    }
}

TEST_F(SessionTest, UnitRoundingNeverExceedsTheDepositByPartOfAUnit)
{
    // 6 yuan an hour: 49 minutes = 4.9, 51 minutes = 5.1; unit 0.5, deposit 5.
    struct Case { int minutes; double xifei; bool exits; };
    // Log-off follows the raw charge, not the rounded one: 49 minutes show 5.0, equal to the
    // deposit, yet 4.9 is not used up and the session runs on. At 51 minutes, rounding 5.1 up
    // would give 5.5, so the shown amount is held at the deposit.
    const Case cases[] = {{49, 5.0, false}, {51, 5.0, true}, {40, 4.0, false}, {41, 4.5, false}};
    for (const Case &c : cases) {
        openHourly(s, monday(10, 0), 5, 0, flatGrid(6, "0", "0.5"));
        // The counter keeps running over the whole loop, so each case has to compare against its
        // own starting count.
        const int exitsBefore = events.exit;
        computeAt(monday(10, 0).addSecs(c.minutes * 60));
        EXPECT_DOUBLE_EQ(s.xifei, c.xifei) << c.minutes;
        EXPECT_EQ(events.exit - exitsBefore, c.exits ? 1 : 0) << c.minutes;
    }
}

TEST_F(SessionTest, BinaryNoiseDoesNotCostAnExtraUnit)
{
    // With a price of 0 the charge consists of fufei alone. A plain round-up of
    // 0.30000000000000004 in units of 0.1 would give four units, 0.4, so the rounding has to
    // tolerate tiny binary excess.
    openHourly(s, monday(10, 0), 50, 0, flatGrid(0, "0", "0.1"));
    s.fufei = 0.1 + 0.2;  // 0.30000000000000004
    computeAt(monday(10, 5));
    EXPECT_DOUBLE_EQ(s.xifei, 0.3);
}

TEST_F(SessionTest, OverrunRulesForTemporaryAndMemberCards)
{
    struct Case { int catype; double fufei; bool exits; };
    // The price is 0, so the half hour adds nothing and fufei decides the outcome against the
    // deposit of 5. For a temporary card the limit lies somewhere above 1.99 and at or below 2.5
    // over; these cases do not fix it more closely.
    const Case cases[] = {
        {0, 7.5, false},   // temporary card 2.5 over: left running for the cashier
        {0, 6.99, true},   // 1.99 over: logged off
        {0, 5.0, true},    // exactly used up
        {1, 7.5, true},    // a member card is always logged off
        {0, 4.99, false},
    };
    for (const Case &c : cases) {
        openHourly(s, monday(10, 0), 5, c.catype, flatGrid(0, "0"));
        s.fufei = c.fufei;
        const int exitsBefore = events.exit;
        computeAt(monday(10, 30));
        EXPECT_EQ(events.exit - exitsBefore, c.exits ? 1 : 0) << c.catype << " " << c.fufei;
    }
}

TEST_F(SessionTest, OpenEndedSessionNeverWarnsNorExits)
{
    // A deposit of 0 marks the session as open-ended, so it must not be taken for one that is
    // already used up. The loop computes at 1, 8, 15, 22 and 29 hours; the last gives 29 * 3 = 87.
    openHourly(s, monday(10, 0), 0);
    for (int h = 1; h <= 30; h += 7) {
        computeAt(monday(10, 0).addSecs(h * 3600));
        EXPECT_EQ(s.ShowsanNa, "不定时间");
    }
    EXPECT_EQ(events.exit, 0);
    EXPECT_EQ(events.warn, 0);
    EXPECT_GT(s.xifei, 80);
}

TEST_F(SessionTest, HourlyWarningComesOnceWhenTheLeadIsReached)
{
    // Deposit 5 at 3 yuan an hour (0.05 a minute), lead 6 minutes: warn at a raw charge of 4.7 (minute 94).
    openHourly(s, monday(10, 0), 5);
    computeAt(monday(10, 0).addSecs(93 * 60));
    EXPECT_EQ(events.warn, 0);
    // 93 minutes cost 4.65, which leaves 0.35, or 7 minutes at 0.05.
    EXPECT_EQ(s.senrutime, 7);
    computeAt(monday(10, 0).addSecs(94 * 60));
    EXPECT_EQ(events.warn, 1);
    // disi records that the warning has gone out. It is what keeps the computation at minute 95
    // silent, and clearing it makes a warning possible again.
    EXPECT_TRUE(s.disi);
    computeAt(monday(10, 0).addSecs(95 * 60));
    EXPECT_EQ(events.warn, 1);
    computeAt(monday(10, 0).addSecs(100 * 60));
    EXPECT_EQ(events.exit, 1);
}

TEST_F(SessionTest, PackageWarnsEveryTimeInItsLastMinutesAndEndsOnTime)
{
    // A package is bounded by its 120 minutes, not by money. From 6 minutes left onwards each
    // computation warns again, unlike an hourly session, and at 0 left it sends the exit without a
    // further warning.
    openPackage(s, monday(10, 0), 5, 120);
    struct Case { int minute; int warns; int exits; };
    const Case cases[] = {{113, 0, 0}, {114, 1, 0}, {118, 2, 0}, {119, 3, 0}, {120, 3, 1}};
    for (const Case &c : cases) {
        computeAt(monday(10, 0).addSecs(c.minute * 60));
        EXPECT_EQ(events.warn, c.warns) << c.minute;
        EXPECT_EQ(events.exit, c.exits) << c.minute;
        EXPECT_EQ(s.senrutime, 120 - c.minute);
    }
    EXPECT_DOUBLE_EQ(s.xifei, 5);  // a package is paid in full, nothing accumulates
}

TEST_F(SessionTest, ZeroPriceGivesNoRemainingMinutes)
{
    // Remaining time is money left divided by the price per minute, which has no answer at a price
    // of 0; the rule is to report 0 minutes.
    openHourly(s, monday(10, 0), 5, 0, flatGrid(0, "0"));
    computeAt(monday(10, 30));
    EXPECT_EQ(s.senrutime, 0);
}

TEST_F(SessionTest, RemainingMinutesRoundHalfToEven)
{
    // Ties go to the even neighbour, so 2.5 drops to 2 while 3.5 rises to 4. The last line matters
    // because converting a double beyond the int range is undefined in C++; the value has to be
    // clamped first.
    EXPECT_EQ(RoundHalfEven(2.5), 2);
    EXPECT_EQ(RoundHalfEven(3.5), 4);
    EXPECT_EQ(RoundHalfEven(-2.5), -2);
    EXPECT_EQ(RoundHalfEven(1e300), INT_MAX);
}

TEST_F(SessionTest, SetfuproFiresOnlyOnAChange)
{
    // A new session is already false, so this call changes nothing and must stay silent. Both
    // directions of a real change raise the enabled count, but the update count rises on switching
    // to true alone.
    s.Setfupro(false);
    EXPECT_EQ(events.enabled, 0);
    s.Setfupro(true);
    EXPECT_EQ(events.enabled, 1);
    EXPECT_EQ(events.update, 1);
    s.Setfupro(true);
    EXPECT_EQ(events.enabled, 1);
    s.Setfupro(false);
    EXPECT_EQ(events.enabled, 2);
    EXPECT_EQ(events.update, 1);
}

TEST_F(SessionTest, ResetKeepsAreaAddressAndGrid)
{
    s.setFqingyuName("1号区");
    s.setFqingyuNameID(2);
    s.noteHello("00-1A-2B-3C-4D-5E", monday(9, 0), "10.0.0.5");
    openHourly(s, monday(10, 0), 5);
    s.DanHo = "SA20261214001";
    s.yaofeis = 1;
    s.disi = true;
    // The clock is moved before the reset so that the new start time can be told apart from the
    // 10:00 of the session just closed.
    clock.set(monday(11, 0));
    s.setLlvese();
    EXPECT_EQ(s.qingyuName, "1号区");
    EXPECT_EQ(s.qingyuNameID, 2);
    EXPECT_EQ(s.address(), "10.0.0.5");
    EXPECT_EQ(s.macAddress(), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(s.UsefeiList().size(), kGridLines);
    EXPECT_EQ(s.DanHo, "-");
    EXPECT_EQ(s.CAHO, "-");
    EXPECT_EQ(s.yufei, 0);
    EXPECT_EQ(s.yaofeis, 0);
    EXPECT_FALSE(s.disi);
    EXPECT_FALSE(s.fupro);
    EXPECT_EQ(s.statime, monday(11, 0));
}

// What the PC's client reports: a hello without a known address keeps the
// last one; its self-description comes apart from the hello.
TEST_F(SessionTest, HellosAndClientReportsAreNoted)
{
    s.noteHello("00-1A-2B-3C-4D-5E", monday(9, 0), "10.0.0.5");
    s.noteHello("00-1A-2B-3C-4D-5F", monday(9, 5));
    EXPECT_EQ(s.macAddress(), "00-1A-2B-3C-4D-5F");
    EXPECT_EQ(s.address(), "10.0.0.5");
    EXPECT_EQ(s.lastHeard(), monday(9, 5));
    s.noteClientReport(3, "Linux", "2.0");
    EXPECT_EQ(s.selfTest(), 3);
    EXPECT_EQ(s.clientSystem(), "Linux");
    EXPECT_EQ(s.clientVersion(), "2.0");
    s.setClientOptions(0x40);
    EXPECT_EQ(s.clientOptions(), 0x40);
    // The stores still see every field of the row.
    const LlveData &row = s;
    EXPECT_EQ(row.NeMaxAdd, "00-1A-2B-3C-4D-5F");
    EXPECT_EQ(row.IPadd, "10.0.0.5");
    EXPECT_EQ(row.itbaoyao, 0x40);
}

// Outside the billing core these fields of a session can only be changed
// through the methods above: a direct write does not compile.
template <typename T>
concept ClientReportWritable = requires(T &t) {
    t.NeMaxAdd = QString();
    t.IPadd = QString();
    t.ActiveTime = QDateTime();
    t.ClientVer = QString();
    t.clsysver = QString();
    t.ctest = 0;
};
// This one joins the writes with "or", so its negation means that none of the fields can be
// written. Negating the first concept would be weaker: it would already hold if a single field
// were closed. Because T is a template parameter, a forbidden write makes the expression false
// instead of stopping the build.
template <typename T>
concept ClientReportPartlyWritable = requires(T &t) { t.NeMaxAdd = QString(); } || requires(T &t) { t.IPadd = QString(); }
    || requires(T &t) { t.ActiveTime = QDateTime(); } || requires(T &t) { t.ClientVer = QString(); }
    || requires(T &t) { t.clsysver = QString(); } || requires(T &t) { t.ctest = 0; } || requires(T &t) { t.itbaoyao = 0; };
static_assert(ClientReportWritable<LlveData>, "the storage boundary keeps its plain fields");
static_assert(!ClientReportPartlyWritable<TLlves>, "a session's client report is changed through its methods");

TEST_F(SessionTest, ExitHandlerMayResetTheSession)
{
    // The handler is called from within startjifei(), as a direct connection in the same thread.
    // Any figure stored after that signal would put the charge of the closed session into the
    // freshly reset one.
    QObject::connect(&s, &TLlves::OnjifeiExitEvent, [](TLlves *t) { t->setLlvese(); });
    openHourly(s, monday(10, 0), 2);
    computeAt(monday(11, 0));
    EXPECT_EQ(events.exit, 1);
    EXPECT_EQ(s.xifei, 0);  // nothing was written after the handler ran
    EXPECT_FALSE(s.disi);
    EXPECT_EQ(s.CAHO, "-");
}

TEST_F(SessionTest, UnusableGridIsReportedAndChangesNoFigures)
{
    QStringList grid = flatGrid(3);
    grid[10] = "x";
    openHourly(s, monday(10, 20), 10, 0, grid);
    s.xifei = 0.5;
    // startjifei() is called directly because computeAt() insists on success. The broken entry 10
    // is the very slot that 10:20 to 10:50 falls in.
    clock.set(monday(10, 50));
    EXPECT_FALSE(s.startjifei());
    EXPECT_TRUE(s.lastError().contains("'x'"));
    EXPECT_EQ(s.xifei, 0.5);

    s.setUsefeiList(grid.mid(0, 2));
    EXPECT_FALSE(s.startjifei());
    EXPECT_TRUE(s.lastError().contains("out of bounds"));
}

TEST_F(SessionTest, GridIsParsedOncePerChange)
{
    openHourly(s, monday(10, 0), 10);
    computeAt(monday(11, 0));
    EXPECT_DOUBLE_EQ(s.Fsenfei, 3);
    // Both computations use the same times, so the new list is the sole difference. If
    // setUsefeiList() left the parsed prices in place, the charge would stay at 3.
    s.setUsefeiList(flatGrid(6));
    computeAt(monday(11, 0));
    EXPECT_DOUBLE_EQ(s.Fsenfei, 6);
    EXPECT_DOUBLE_EQ(s.grid().price[100], 6);
}

TEST_F(SessionTest, ChangingTheStartTimeIsNoticed)
{
    openHourly(s, monday(10, 0), 10);
    computeAt(monday(11, 0));
    EXPECT_EQ(s.Ustimes, 60);
    // statime is a plain field that is written without any notification, so startjifei() has to
    // pick up the new value by itself; a start kept from the first run would still give 60
    // minutes.
    s.statime = monday(10, 30);
    computeAt(monday(11, 0));
    EXPECT_EQ(s.Ustimes, 30);
    EXPECT_EQ(s.Startjifeiw, 10);
}

// --- elapsed-tick mode ---

TEST_F(SessionTest, ElapsedTickAddsSixtyOneSecondsPerMinute)
{
    openHourly(s, monday(10, 0), 10);
    s.SaoExited = true;
    // Elapsed time is measured from Wintime, so it has to hold the current tick before the clock
    // advances.
    s.Wintime = clock.tickMs();
    clock.advanceSecs(60);
    ASSERT_TRUE(s.startjifei());
    const qint64 first = s.ustimesss;
    EXPECT_EQ(first, 61);
    clock.advanceSecs(60);
    ASSERT_TRUE(s.startjifei());
    EXPECT_EQ(s.ustimesss - first, 61);
    EXPECT_EQ(s.Ustimes, 3);  // 122 s: two minutes and a started one
}

TEST_F(SessionTest, ElapsedTickChargesTheFirstMinuteAtOnce)
{
    openHourly(s, monday(10, 0), 10, 0, flatGrid(6, "0", "0"));
    s.SaoExited = true;
    s.Wintime = clock.tickMs();
    clock.advanceSecs(60);
    ASSERT_TRUE(s.startjifei());
    // 60.013 s + the first minute at 6 yuan an hour.
    EXPECT_NEAR(s.Usfei, 6.0 / 3600000.0 * (60013 + 60000), 1e-12);
    clock.advanceSecs(60);
    // The extra minute belongs to the first computation alone: it charges 120013 ms and the second
    // 60013 ms. Taking the difference keeps that first minute out of the second check.
    const double before = s.Usfei;
    ASSERT_TRUE(s.startjifei());
    EXPECT_NEAR(s.Usfei - before, 6.0 / 3600000.0 * 60013, 1e-12);
}

TEST_F(SessionTest, ElapsedTickWarnsAtEveryComputation)
{
    // The threshold is 1 - 0.6 = 0.4. With the first minute charged in advance the passes reach
    // about 0.2, 0.3, 0.4, 0.5 and 0.6, so the warnings start at the third, and disi stays false
    // as nothing holds back repeats in this mode.
    openHourly(s, monday(10, 0), 1, 0, flatGrid(6, "0", "0"));  // 0.1 a minute, lead 0.6
    s.SaoExited = true;
    s.Wintime = clock.tickMs();
    for (int i = 0; i < 5; ++i) {
        clock.advanceSecs(60);
        ASSERT_TRUE(s.startjifei());
    }
    EXPECT_GE(events.warn, 2);
    EXPECT_FALSE(s.disi);
}

TEST_F(SessionTest, ElapsedTickSwitchesToOvernightInsideTheWindow)
{
    clock.set(monday(23, 30));
    openHourly(s, monday(23, 30), 20, 0, flatGrid(6, "0", "0"));
    s.SaoExited = true;
    s.Wintime = clock.tickMs();
    s.tongjifeitotfei = true;
    s.Ftongxiaotime.yestongxiaoed = 4;
    s.Ftongxiaotime.yufei = 8;
    s.Ftongxiaotime.baoUstime = 600;
    s.Ftongxiaotime.t1 = QTime(23, 0);
    s.Ftongxiaotime.t2 = QTime(8, 0);
    s.fufei = 8;  // the charge has reached the overnight price
    // At 23:40 the time left in the window is 20 minutes to midnight plus 480 to 08:00, which
    // replaces the 600 set above. The session's own limit counts from its start, so the minutes
    // already used are added to the 500.
    clock.advanceMs(10 * 60000);  // 23:40
    ASSERT_TRUE(s.startjifei());
    EXPECT_TRUE(s.TongXiotimeed());
    EXPECT_TRUE(s.usbaotimed);
    EXPECT_EQ(s.ShowsanNa, "自动转通霄了");
    EXPECT_EQ(s.Ftongxiaotime.baoUstime, 20 + 480);  // to 08:00
    EXPECT_EQ(s.baoUstime, 500 + s.Ustimes);
    // From now on a package session ending at 08:00.
    clock.set(nextMonday(0, 0).addDays(-6).addSecs(8 * 3600));  // Tuesday 08:00
    // Setting the time of day does not move the tick, so it is advanced separately by the same
    // span: 23:40 to 08:00 is 8 hours 20 minutes.
    clock.setTickMs(clock.tickMs() + (8 * 60 + 20) * 60000);
    ASSERT_TRUE(s.startjifei());
    EXPECT_EQ(events.exit, 1);
}

TEST_F(SessionTest, WindowHelpers)
{
    // A start later than the end means the window runs over midnight. From 23:30 the end is 30 +
    // 480 = 510 minutes away; at 02:00, past midnight, it is simply 360.
    const QTime t1(23, 0), t2(8, 0);
    EXPECT_TRUE(InsideWindow(t1, t2, QTime(23, 30)));
    EXPECT_TRUE(InsideWindow(t1, t2, QTime(3, 0)));
    EXPECT_FALSE(InsideWindow(t1, t2, QTime(12, 0)));
    EXPECT_FALSE(InsideWindow(t1, t2, QTime(23, 0)));  // strictly inside
    EXPECT_TRUE(InsideWindow(QTime(8, 0), QTime(12, 0), QTime(9, 0)));
    EXPECT_FALSE(InsideWindow(QTime(8, 0), QTime(12, 0), QTime(13, 0)));
    EXPECT_EQ(MinutesToWindowEnd(t1, t2, QTime(23, 30)), 510);
    EXPECT_EQ(MinutesToWindowEnd(t1, t2, QTime(2, 0)), 360);
}
