/*
 * Checks how prices are looked up, how a package is chosen for a moment of the day, and how a
 * running session changes to it. BillingCache answers for bonuses, levels, areas and grids; the
 * choice functions turn a package, a time and a grid into deposit and minutes; SwitchToPackage
 * applies that choice to a session through the lifecycle. The early tests call these functions
 * alone, while SwitchTest works on stored sessions and watches their money, rows, prompts and log.
 * The breakdown test at the end needs just a session in memory.
 */
#include <gtest/gtest.h>

#include "billing/billingcache.h"
#include "billing/breakdown.h"
#include "billing/packages.h"
#include "common/prompter.h"
#include "billing/sessionlifecycle.h"
#include "billingfixture.h"

namespace {

Tdinfeibaotime package(const QString &area, double price, int minutes, QTime t1, QTime t2, const QString &name,
                       int kind)
{
    Tdinfeibaotime p;
    p.qingyuName = area;
    p.yufei = price;
    p.baoUstime = minutes;
    p.t1 = t1;
    p.t2 = t2;
    p.qingcName = name;
    p.yestongxiaoed = kind;
    p.usbaotimed = true;
    return p;
}

// A start later than the end means the window runs over midnight. 23:00 to 08:00 is 540 minutes,
// yet the package lasts 600, so tests can tell length and window apart.
const Tdinfeibaotime kOvernight = package("默认区域", 8, 600, QTime(23, 0), QTime(8, 0), "通霄", 4);
const Tdinfeibaotime kMorning = package("默认区域", 4, 240, QTime(8, 0), QTime(12, 0), "早市", 1);
// Equal times stand for no window, so the 120 minutes count from whenever the package is taken.
const Tdinfeibaotime kPlain = package("默认区域", 5, 120, QTime(0, 0), QTime(0, 0), "包时开通", 0);

BillingCache setupCache()
{
    BillingCache c;
    std::vector<TfeiAddfei> bonuses;
    for (const char *cls : {"临时卡", "普通会员", "高级会员"}) {
        bonuses.push_back({cls, 3, 1, cls});
        bonuses.push_back({cls, 5, 1.5, cls});
    }
    std::stable_sort(bonuses.begin(), bonuses.end(),
                     [](const TfeiAddfei &a, const TfeiAddfei &b) { return a.usfei < b.usfei; });
    c.setBonuses(bonuses);
    c.setLevels({{"临时卡", 100, 100, 0, "-"}, {"高级会员", 90, 80, 1000, "vip"}});
    // 1号区 appears twice, under ids 2 and 4, to show which one a lookup by name returns.
    c.setAreas({{1, "默认区域"}, {2, "1号区"}, {3, "2号区"}, {4, "1号区"}});
    c.setPackages({kPlain, package("1号区", 6, 600, QTime(23, 0), QTime(8, 0), "通霄", 4), kOvernight,
                   package("2号区", 10, 600, QTime(22, 0), QTime(8, 0), "通霄", 4)});
    return c;
}

} // namespace

// --- bonuses, levels, points ---

TEST(BillingBonus, HighestThresholdNotAboveTheAmountWins)
{
    const BillingCache c = setupCache();
    struct Case { double amount; double bonus; };
    // A threshold is reached at its exact amount, and bonuses do not add up: 5 yields 1.5, not 1 +
    // 1.5, and 50 still yields 1.5.
    for (const Case &k : {Case{2.99, 0}, Case{3, 1}, Case{4.99, 1}, Case{5, 1.5}, Case{50, 1.5}, Case{0, 0}})
        EXPECT_DOUBLE_EQ(c.FindAddfeiList("临时卡", k.amount), k.bonus) << k.amount;
    EXPECT_DOUBLE_EQ(c.FindAddfeiList("不存在", 50), 0);
}

TEST(BillingBonus, ClassNamesCompareExactly)
{
    BillingCache c;
    c.setBonuses({{"VIP", 3, 1, "-"}});
    EXPECT_DOUBLE_EQ(c.FindAddfeiList("vip", 10), 0);
    EXPECT_DOUBLE_EQ(c.FindAddfeiList("VIP", 10), 1);
}

TEST(BillingBonus, SameThresholdLaterEntryWins)
{
    BillingCache c;
    c.setBonuses({{"VIP", 3, 1, "-"}, {"VIP", 3, 2, "-"}, {"VIP", 10, 5, "-"}});
    EXPECT_DOUBLE_EQ(c.FindAddfeiList("VIP", 4), 2);
    EXPECT_DOUBLE_EQ(c.FindAddfeiList("VIP", 10), 5);
}

TEST(BillingBonus, PointsForTopUp)
{
    struct Case { double amount; int setting; int points; };
    // Points are the amount divided by the setting, with halves rounded to the even number: 5 / 2
    // = 2.5 gives 2, 5.5 / 2 = 2.75 gives 3, 2.5 / 1 gives 2. A setting of 0 or below is not
    // divided by but comes back as the points.
    const Case cases[] = {{5, 2, 2}, {4.5, 2, 2}, {5.5, 2, 3}, {5, 1, 5}, {100, 0, 0}, {100, -3, -3}, {2.5, 1, 2}};
    for (const Case &k : cases)
        EXPECT_EQ(PointsForTopUp(k.amount, k.setting), k.points) << k.amount << "/" << k.setting;
}

TEST(BillingBonus, LevelLookup)
{
    const BillingCache c = setupCache();
    Tfeiyangdenji rec;
    rec.cfeiName = "高级会员";
    ASSERT_TRUE(c.Getfeiyangdenji(&rec));
    EXPECT_EQ(rec.jifen, 1000);
    EXPECT_EQ(rec.feilu1, 90);
    EXPECT_EQ(rec.bazu, "vip");
    rec.cfeiName = "普通会员";
    EXPECT_FALSE(c.Getfeiyangdenji(&rec));
}

// --- areas and grids of the cache ---

TEST(BillingCacheLookups, AreaNamesAndIds)
{
    const BillingCache c = setupCache();
    // Id 0 belongs to no entry and still gives the default area; an unknown id gives an empty name
    // and an unknown name gives -1.
    EXPECT_EQ(c.GetqingyuNameIDtoqingyuName(0), "默认区域");
    EXPECT_EQ(c.GetqingyuNameIDtoqingyuName(3), "2号区");
    EXPECT_EQ(c.GetqingyuNameIDtoqingyuName(99), "");
    EXPECT_EQ(c.GetqingyuNametoqingyuNameID("1号区"), 4);  // the last entry wins
    EXPECT_EQ(c.GetqingyuNametoqingyuNameID("消失的区"), -1);
}

TEST(BillingCacheLookups, GridsFallBackToTheDefault)
{
    BillingCache c;
    QStringList six = flatGrid(6);
    c.setGrids({{"1号区", "临时卡", CompressHexTostr(six)}, {"2号区", "临时卡", "NOT-HEX"}});
    EXPECT_EQ(c.GetjifeiList("1号区", "临时卡"), six);
    EXPECT_DOUBLE_EQ(c.gridFor("1号区", "临时卡").parsed.price[7], 6);
    EXPECT_EQ(c.GetjifeiList("1号区", "普通会员"), DefaultGridLines());  // no row
    EXPECT_EQ(c.GetjifeiList("2号区", "临时卡"), DefaultGridLines());    // cannot be decoded
    EXPECT_EQ(c.GetjifeiList("1号区 ", "临时卡"), DefaultGridLines());   // exact match only
}

TEST(BillingCacheLookups, PackagesOfAnAreaAndTheOvernightPackages)
{
    const BillingCache c = setupCache();
    EXPECT_EQ(c.packagesOfArea("默认区域").size(), 2u);
    EXPECT_TRUE(c.packagesOfArea("没有包时").empty());
    EXPECT_EQ(c.overnightPackage().yufei, 10);  // most expensive "通霄" of any area
    EXPECT_EQ(c.overnightOfArea("1号区").yufei, 6);
    // With no overnight package in the area, the kind -100 marks the returned record as empty, so
    // callers must look at it before using the price.
    EXPECT_EQ(c.overnightOfArea("没有包时").yestongxiaoed, -100);
}

// --- choice of a package when opening a temporary card ---

TEST(BillingPackages, OpeningEntries)
{
    EXPECT_EQ(OpeningChoiceEntries({}, true), (QStringList{"按临时卡计费", "自由设定定额费率"}));
    EXPECT_EQ(OpeningChoiceEntries({}, false), (QStringList{"按临时卡计费"}));
    // The hourly entry comes first, so with the flag off the package at index i sits at entry i +
    // 1.
    const QStringList e = OpeningChoiceEntries({kPlain, kOvernight}, false);
    ASSERT_EQ(e.size(), 3);
    EXPECT_EQ(e[1], "5元上120分钟:      00:00:00--00:00:00");
    EXPECT_EQ(e[2], "8元上600分钟:      23:00:00--08:00:00 通霄");
}

TEST(BillingPackages, OvernightChoiceAtThreeMomentsOfTheDay)
{
    const RateGrid grid = RateGrid::parse(flatGrid(3));
    PackageChoice c = ChoosePackageForOpening(kOvernight, monday(12, 0), grid);
    EXPECT_TRUE(c.refused);
    EXPECT_EQ(c.message, "通霄这个时间段已过了，不能开了");

    // 90 minutes to 23:00 cost 1.5 × 3 = 4.5, rounded up to 5; with the package that is 13. The
    // wait is added to the length, 90 + 600 = 690, since the session runs from now.
    c = ChoosePackageForOpening(kOvernight, monday(21, 30), grid);
    EXPECT_FALSE(c.refused);
    EXPECT_EQ(c.waitingMinutes, 90);
    EXPECT_DOUBLE_EQ(c.waitingCost, 5);  // 4.5 yuan of hourly charge, rounded up
    EXPECT_DOUBLE_EQ(c.deposit, 13);
    EXPECT_EQ(c.minutes, 690);
    EXPECT_EQ(c.message, "现在到包时时间还有90分钟共需要费用为：5元加上包时费用一共为：13元");

    // A late opening pays the full price but ends with the window: 30 + 480 = 510 minutes, not
    // 600.
    c = ChoosePackageForOpening(kOvernight, monday(23, 30), grid);
    EXPECT_FALSE(c.refused);
    EXPECT_TRUE(c.message.isEmpty());
    EXPECT_DOUBLE_EQ(c.deposit, 8);
    EXPECT_EQ(c.minutes, 510);  // left until 08:00
}

TEST(BillingPackages, MorningPackageChoice)
{
    const RateGrid grid = RateGrid::parse(flatGrid(3));
    PackageChoice c = ChoosePackageForOpening(kMorning, monday(13, 0), grid);
    EXPECT_TRUE(c.refused);
    EXPECT_EQ(c.message, "早市这个时间段已过了，不能开了");

    // Being five minutes early costs no waiting charge and keeps the length at 240 minutes, so the
    // time is up at 11:55, before the window closes.
    c = ChoosePackageForOpening(kMorning, monday(7, 55), grid);  // 5 minutes before: taken as it is
    EXPECT_FALSE(c.refused);
    EXPECT_DOUBLE_EQ(c.deposit, 4);
    EXPECT_EQ(c.minutes, 240);
    EXPECT_TRUE(c.message.isEmpty());

    c = ChoosePackageForOpening(kMorning, monday(10, 30), grid);  // inside: up to the window end
    EXPECT_EQ(c.minutes, 90);
    c = ChoosePackageForOpening(kPlain, monday(13, 0), grid);  // no window
    EXPECT_EQ(c.minutes, 120);
    EXPECT_DOUBLE_EQ(c.deposit, 5);
}

TEST(BillingPackages, FreePackage)
{
    const Tdinfeibaotime p = FreePackageForMinutes(7, 90, monday(10, 0));
    EXPECT_EQ(p.t1, QTime(10, 0));
    EXPECT_EQ(p.t2, QTime(11, 30));
    EXPECT_DOUBLE_EQ(p.yufei, 7);
    EXPECT_EQ(FreePackage(monday(10, 0)).baoUstime, 200);
    EXPECT_EQ(FreePackageMinutesUntil(monday(10, 0), monday(12, 15)), 135);
}

TEST(BillingPackages, SwitchPickWaitsForTheNextWindow)
{
    const RateGrid grid = RateGrid::parse(flatGrid(3));
    PackageChoice c = PickPackageForSwitch(kOvernight, monday(21, 30), grid);
    EXPECT_DOUBLE_EQ(c.deposit, 13);
    EXPECT_EQ(c.minutes, 690);
    // 02:00 belongs to the window that opened the evening before; six hours, 360 minutes, remain
    // until 08:00.
    c = PickPackageForSwitch(kOvernight, monday(2, 0), grid);  // inside, over midnight
    EXPECT_EQ(c.minutes, 360);
    EXPECT_DOUBLE_EQ(c.deposit, 8);
    // Opening refuses the morning package at 13:00, but a switch waits for the next window: 19
    // hours at 3 yuan are 57, plus 4 makes 61.
    c = PickPackageForSwitch(kMorning, monday(13, 0), grid);  // tomorrow's 08:00
    EXPECT_EQ(c.waitingMinutes, 19 * 60);
    EXPECT_DOUBLE_EQ(c.deposit, 19 * 3 + 4);
    // An opening at 10:30 gets the 90 minutes left, but a switch inside a same-day window gets the
    // full 240 and so runs past 12:00.
    c = PickPackageForSwitch(kMorning, monday(9, 0), grid);  // inside a window of one day: its length
    EXPECT_EQ(c.minutes, 240);
}

// --- switching and extending sessions ---

namespace {
// Fixture for switches on machine PC01, with prompts recorded and operation log lines collected in
// log. ctx holds raw pointers to the fixture's lifecycle and cache, so it must not outlive a test.
struct SwitchTest : BillingFixture {
    TLlves *s = nullptr;
    EventCounter events;
    RecordingPrompter prompter;
    PackageContext ctx;
    QStringList log;
    void SetUp() override
    {
        BillingFixture::SetUp();
        // Takes the bonuses alone; the grids and packages of the fixture's own cache are left as
        // they are.
        const BillingCache bonuses = setupCache();
        cache.setBonuses(bonuses.FfeiAddfeiList());
        s = machine("PC01");
        events.attach(*s);
        ctx.lifecycle = lifecycle.get();
        ctx.cache = &cache;
        ctx.operatorName = "admin";
        ctx.operationLog = [this](const QString &op, const QString &detail, const QString &mi) {
            log << op + "|" + detail + "|" + mi;
        };
    }
    // Sessions started now and stored.
    void openHourlyNow(double deposit) { ASSERT_TRUE(lifecycle->start(*s, hourlyStart(deposit))); }
    void openPackageNow(double price, int minutes) { ASSERT_TRUE(lifecycle->start(*s, packageStart(price, minutes))); }
};
} // namespace

TEST_F(SwitchTest, IdleOrPackageSessionsAreRefused)
{
    PackageChoice pick;
    pick.deposit = 5;
    pick.minutes = 120;
    EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::Idle);
    EXPECT_EQ(prompter.messages.last(), "请在开通按扭来开通霄！");
    openPackageNow(5, 120);
    EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::AlreadyPackage);
    EXPECT_EQ(prompter.messages.last(), "已是包时计费了，不能转了！");
}

TEST_F(SwitchTest, PackageRunsItsMinutesFromTheSwitch)
{
    openHourlyNow(10);
    clock.set(monday(10, 50));
    ASSERT_TRUE(s->startjifei());
    const double charged = s->xifei;
    const PackageChoice pick = PickPackageForSwitch(kPlain, clock.now(), s->grid());
    ASSERT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::Switched);
    EXPECT_TRUE(prompter.messages.isEmpty());  // enough money: no top-up asked
    EXPECT_EQ(s->jifeitype, 4);
    EXPECT_TRUE(s->usbaotimed);
    EXPECT_DOUBLE_EQ(s->xifei, charged + 5);
    // baoUstime counts from the session's start, not from the switch: 50 minutes used plus 120
    // bought are 170. Storing 120 would end the package at 12:00.
    EXPECT_EQ(s->baoUstime, 170);
    EXPECT_EQ(count("select baoUstime from TLlve where mi='PC01'"), 170);
    EXPECT_EQ(log.last(), "卡号：T1|转包时开通|PC01");
    clock.set(monday(12, 49));
    ASSERT_TRUE(s->startjifei());
    EXPECT_EQ(events.exit, 0);
    // 10:00 plus 170 minutes is 12:50, so the exit event comes at this minute and not at 12:49.
    clock.set(monday(12, 50));
    ASSERT_TRUE(s->startjifei());
    EXPECT_EQ(events.exit, 1);
}

TEST_F(SwitchTest, MissingMoneyIsAskedAndCancellingKeepsTheSessionHourly)
{
    openHourlyNow(3);
    clock.set(monday(10, 20));
    ASSERT_TRUE(s->startjifei());
    ASSERT_DOUBLE_EQ(s->xifei, 1);  // 2 yuan remaining
    PackageChoice pick;
    pick.deposit = 5;
    pick.minutes = 120;
    // An empty answer stands for the cancelled dialog. It has to leave money and billing type
    // untouched, as nothing was paid.
    prompter.valueAnswer.reset();
    EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::Cancelled);
    EXPECT_EQ(prompter.messages.last(), "卡号：T1");
    EXPECT_EQ(s->jifeitype, 2);
    EXPECT_FALSE(s->usbaotimed);
    EXPECT_DOUBLE_EQ(s->yufei, 3);

    // 3 paid earns a bonus of 1, so the balance is 3 + 3 + 1 = 7 and the charge of 1 + 5 = 6 fits
    // in it.
    prompter.valueAnswer = QString("3");
    EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::Switched);
    // The money paid in earns the bonus of a top-up of 3 in the class,
    // which is part of the session's money like every other bonus.
    EXPECT_DOUBLE_EQ(s->yufei, 7);
    EXPECT_DOUBLE_EQ(s->Startyufei, 7);
    EXPECT_DOUBLE_EQ(s->yaofeis, 1);
    EXPECT_EQ(s->bazu, "+3");
    EXPECT_EQ(log.first(), "卡号：T1|加钱金额：3元|PC01");
    EXPECT_DOUBLE_EQ(s->xifei, 6);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='PC01'"), 7);
    EXPECT_EQ(count("select count(*) from AddfeiJILU"), 0) << "a temporary session's money is booked at checkout";
}

TEST_F(SwitchTest, ExtendingAPackage)
{
    openPackageNow(5, 120);
    // The order's 2 yuan enter the charge but not the balance: 5 + 5 + 2 = 12 charged, 5 + 5 = 10
    // held.
    s->setOrder("SA20261214001", 2);
    ASSERT_TRUE(ExtendPackage(*s, 5, 120, prompter, ctx));
    EXPECT_DOUBLE_EQ(s->yufei, 10);
    EXPECT_DOUBLE_EQ(s->xifei, 12);
    EXPECT_EQ(s->baoUstime, 240);
    EXPECT_EQ(log.last(), "会员账号：T1|加钱：5元|PC01");
}

TEST_F(SwitchTest, AFailedSaveIsReportedAndNothingChanges)
{
    openHourlyNow(20);
    PackageChoice pick;
    pick.deposit = 5;
    pick.minutes = 120;
    db().injectFault("Update TLlve set statime");
    EXPECT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::Failed);
    EXPECT_EQ(prompter.messages.last(), SessionLifecycle::NotStoredText());
    EXPECT_FALSE(s->usbaotimed);
    // A switch that was not stored must leave no log line, or the log would disagree with the row.
    EXPECT_TRUE(log.isEmpty());

    ASSERT_EQ(SwitchToPackage(*s, pick, "包时开通", prompter, ctx), SwitchResult::Switched);
    db().injectFault("Update TLlve set statime");
    EXPECT_FALSE(ExtendPackage(*s, 5, 60, prompter, ctx));
    EXPECT_EQ(prompter.messages.last(), SessionLifecycle::NotStoredText());
    EXPECT_DOUBLE_EQ(s->yufei, 20);
    EXPECT_DOUBLE_EQ(number("select yufei from TLlve where mi='PC01'"), 20);
}

TEST_F(SwitchTest, CustomerOvernightRequestReplies)
{
    EXPECT_TRUE(CustomerOvernightRequest(nullptr, ctx).isEmpty());
    openHourlyNow(20);
    EXPECT_EQ(CustomerOvernightRequest(s, ctx), "现在不是通霄时间。");

    // Elapsed-tick mode inside the window maintains the flag.
    SessionEnd end;
    // Ends and restarts the session so that it begins at 23:30, inside the overnight window.
    ASSERT_TRUE(lifecycle->end(*s, end).ended());
    clock.set(monday(23, 30));
    openHourlyNow(20);
    s->SaoExited = true;
    s->tongjifeitotfei = true;
    s->Ftongxiaotime = kOvernight;
    // Wintime is set to the current tick and the clock then moved on by 60 seconds, so the next
    // startjifei has elapsed time to work with when it updates the overnight flag.
    s->Wintime = clock.tickMs();
    clock.advanceSecs(60);
    ASSERT_TRUE(s->startjifei());
    ASSERT_TRUE(s->TongXiotimeed());
    s->xifei = 15;  // 5 left: not enough for 8
    EXPECT_EQ(CustomerOvernightRequest(s, ctx), "你的余额还有：5.00元，通霄费是：8.00元,不够通霄费,请加钱后再转。");
    s->xifei = 2;
    // First the store fails and the charge stays at 2, then the same request succeeds and the
    // charge is 2 + 8 = 10. A leftover from the failure would show as 18 or as a refusal.
    db().injectFault("Update TLlve set statime");
    EXPECT_EQ(CustomerOvernightRequest(s, ctx), "转通霄没有成功，请到吧台办理。");
    EXPECT_DOUBLE_EQ(s->xifei, 2);
    EXPECT_FALSE(s->usbaotimed);
    EXPECT_EQ(CustomerOvernightRequest(s, ctx), "转通霄成功，现在是通霄了。");
    EXPECT_DOUBLE_EQ(s->xifei, 10);
    EXPECT_EQ(s->jifeitype, 4);
    EXPECT_TRUE(s->usbaotimed);
    EXPECT_EQ(s->cfeiName, "顾客自己转通霄了");
    EXPECT_EQ(s->baoUstime, 600 + s->Ustimes);
    EXPECT_EQ(count("select usbaotimed from TLlve where mi='PC01'"), 1);
}

TEST_F(SwitchTest, ARepeatedOvernightRequestChargesNothing)
{
    // A member with 100 yuan asks twice at 23:30 for an overnight of 15.
    clock.set(monday(23, 30));
    ASSERT_TRUE(lifecycle->start(*s, hourlyStart(100, 1)));
    s->SaoExited = true;
    Tdinfeibaotime night = kOvernight;
    night.yufei = 15;
    s->Ftongxiaotime = night;
    s->tongjifeitotfei = true;
    s->Wintime = clock.tickMs();
    clock.advanceSecs(60);
    ASSERT_TRUE(s->startjifei());
    const double before = s->xifei;
    EXPECT_EQ(CustomerOvernightRequest(s, ctx), "转通霄成功，现在是通霄了。");
    // The second request meets a session that is already overnight: it is answered but not
    // charged, so the total rises by 15 and not 30.
    EXPECT_EQ(CustomerOvernightRequest(s, ctx), "现在已经是通霄了，不会重复收费。");
    EXPECT_DOUBLE_EQ(s->xifei, before + 15);
    EXPECT_DOUBLE_EQ(number("select xifei from TLlve where mi='PC01'"), before + 15);
}

TEST_F(SwitchTest, SwitchDialogTexts)
{
    openHourlyNow(10);
    s->xifei = 2.5;
    EXPECT_EQ(SwitchDialogText(*s), "该卡已消费:2.50 元，剩余费用为：7.50 元转换后包时时间将以现在的时间开始计!");
    EXPECT_EQ(SwitchDialogRow(kOvernight), (QStringList{"默认区域", "8", "600", "23:00:00----08:00:00", "通霄"}));
}

// --- hourly breakdown ---

TEST(BillingBreakdown, ListsEveryHourWalked)
{
    ManualClock clock(monday(12, 10));
    TLlves s("PC01", clock);
    // The start lies 80 minutes before the clock, so a single startjifei walks three hours of the
    // grid: 10 + 60 + 10 minutes.
    openHourly(s, monday(10, 50), 100);
    ASSERT_TRUE(s.startjifei());
    EXPECT_EQ(HourlyBreakdown(s), (QStringList{"经过时间计费表", "10点：3元/小时  用了10分钟", "11点：3元/小时  用了60分钟",
                                               "12点：3元/小时  用了10分钟"}));
    EXPECT_EQ(HourlyBreakdownCaption(s), "3元/小时");
    s.jifeitype = 4;
    EXPECT_TRUE(HourlyBreakdown(s).isEmpty());
    // Back to hourly, so the empty list below can come from the cleared fupro alone.
    s.jifeitype = 2;
    s.Setfupro(false);
    EXPECT_TRUE(HourlyBreakdown(s).isEmpty());
}
