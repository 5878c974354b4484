/*
 * Works out what a time package costs and how long it runs when it is opened or switched to, and
 * carries out switches and extensions of running sessions. The present time is first placed
 * against the package's window; from that come the minutes, a possible waiting charge at the
 * hourly rates, or a refusal. The resulting choice is handed to the session lifecycle, which makes
 * the change; logging and announcements follow only once it reports success. Where a person is
 * asked in between, the session's serial ties the answer to the session it was given for.
 */
#include "billing/packages.h"

#include "billing/billingcache.h"
#include "billing/billingsettings.h"
#include "billing/llves.h"
#include "billing/messaging.h"
#include "billing/sessionlifecycle.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/prompter.h"

#include <cmath>

namespace {

constexpr int kMsecsPerMinute = 60000;
constexpr int kNoWaitMinutes = 10;     // a window this close is simply taken
constexpr int kPassedAfterMinutes = 120;

QString timeText(const QTime &t) { return t.toString(QStringLiteral("hh:mm:ss")); }

QString waitingMessage(int waitingMinutes, double cost, double deposit)
{
    return QStringLiteral("现在到包时时间还有") + QString::number(waitingMinutes) + QStringLiteral("分钟")
           + QStringLiteral("共需要费用为：") + MoneyText(cost) + QStringLiteral("元")
           + QStringLiteral("加上包时费用一共为：") + MoneyText(deposit) + QStringLiteral("元");
}

// Adds the waiting until `start` to a choice when it is more than 10 minutes away.
void addWaiting(PackageChoice &c, const Tdinfeibaotime &pkg, const QDateTime &now, const QDateTime &start,
                const RateGrid &grid)
{
    const qint64 waitMs = now.msecsTo(start);
    // Exactly 10 minutes still counts as no wait, and so does a start that is not in the future;
    // the choice then keeps its price and length.
    if (waitMs <= qint64(kNoWaitMinutes) * kMsecsPerMinute)
        return;
    c.waitingMinutes = int(waitMs / kMsecsPerMinute);
    c.waitingCost = WaitingCost(grid, now, start);
    // WaitingCost() gives -1 for a grid it cannot use; the wait is then free instead of lowering
    // the deposit by 1.
    if (c.waitingCost < 0)
        c.waitingCost = 0;
    // Price and length both cover the wait. At 21:30 for a 22:00 start, with a waiting cost of 2
    // and a package of 20 for 480 minutes, the deposit is 22 and the length 510 minutes.
    c.deposit = c.waitingCost + pkg.yufei;
    c.minutes = c.waitingMinutes + pkg.baoUstime;
    c.message = waitingMessage(c.waitingMinutes, c.waitingCost, c.deposit);
}

void logOperation(const PackageContext &ctx, const QString &op, const QString &detail, const QString &mi)
{
    if (ctx.operationLog)
        ctx.operationLog(op, detail, mi);
}

// Where the present time of day stands against a package's window, with the
// choice at the package's own price and length. Inside a window over
// midnight the minutes already run only to the window end.
struct WindowPlace {
    enum Where { NoWindow, Inside, Outside };
    Where where = NoWindow;
    PackageChoice choice;
    int now = 0, start = 0, end = 0;  // milliseconds since midnight
};

WindowPlace placeInWindow(const Tdinfeibaotime &pkg, const QDateTime &now)
{
    WindowPlace w;
    w.choice.deposit = pkg.yufei;
    w.choice.minutes = pkg.baoUstime;
    // Without a window the choice is the package's own price and length, and the times of day stay
    // 0.
    if (!pkg.hasWindow())
        return w;
    const QTime tod = now.time();
    w.now = tod.msecsSinceStartOfDay();
    w.start = pkg.t1.msecsSinceStartOfDay();
    w.end = pkg.t2.msecsSinceStartOfDay();
    w.where = InsideWindow(pkg.t1, pkg.t2, tod) ? WindowPlace::Inside : WindowPlace::Outside;
    // Start later than end means a window over midnight. For 22:00 to 08:00 the minutes become 540
    // at 23:00 and 420 at 01:00, replacing the package's own length whether that is longer or
    // shorter.
    if (w.where == WindowPlace::Inside && w.start > w.end)
        w.choice.minutes = MinutesToWindowEnd(pkg.t1, pkg.t2, tod);
    return w;
}

} // namespace

double WaitingCost(const RateGrid &grid, const QDateTime &now, const QDateTime &start)
{
    const SlotWalk w = HourlyChargeBetween(grid, now, start);
    if (w.badSlot >= 0)
        return -1;
    // Rounds up to a whole amount, so 3.2 costs 4. The small subtraction keeps a floating-point
    // residue from adding a unit: 3.0000000001 stays 3.
    return std::ceil(w.sum - 1e-9);
}

QStringList OpeningChoiceEntries(const std::vector<Tdinfeibaotime> &areaPackages, bool offerFreePackage)
{
    // The order of entries matters to whoever maps a selection back to a package: the hourly entry
    // is first, so the first package has index 1, or 2 when the free package is offered.
    QStringList entries{QStringLiteral("按临时卡计费")};
    if (offerFreePackage)
        entries << QStringLiteral("自由设定定额费率");
    for (const Tdinfeibaotime &p : areaPackages) {
        QString e = PadForDisplay(MoneyText(p.yufei) + QStringLiteral("元上") + QString::number(p.baoUstime)
                                      + QStringLiteral("分钟:"),
                                  18)
                    + timeText(p.t1) + QStringLiteral("--") + timeText(p.t2);
        if (p.yestongxiaoed == 4)
            e += QStringLiteral(" ") + p.qingcName;
        entries << e;
    }
    return entries;
}

Tdinfeibaotime FreePackage(const QDateTime &now)
{
    return FreePackageForMinutes(5, 200, now);
}

Tdinfeibaotime FreePackageForMinutes(double deposit, int minutes, const QDateTime &now)
{
    Tdinfeibaotime p;
    p.qingcName = QStringLiteral("自由设定定额费率");
    p.yufei = deposit;
    p.baoUstime = minutes;
    p.usbaotimed = true;
    p.ziyaodinfei = true;
    p.t1 = now.time();
    // Only the time of day of the end is kept: 200 minutes from 22:00 give t2 01:20, earlier than
    // t1, which reads as a window over midnight.
    p.t2 = now.addSecs(qint64(minutes) * 60).time();
    return p;
}

int FreePackageMinutesUntil(const QDateTime &now, const QDateTime &end)
{
    const qint64 secs = now.secsTo(end);
    // Part minutes are dropped, so 90 seconds give 1; an end that is not after now gives 0.
    return secs > 0 ? int(secs / 60) : 0;
}

PackageChoice ChoosePackageForOpening(const Tdinfeibaotime &pkg, const QDateTime &now, const RateGrid &grid)
{
    WindowPlace w = placeInWindow(pkg, now);
    PackageChoice &c = w.choice;
    const int n = w.now, a = w.start, b = w.end;
    // Opened inside a window within one day, the package ends with the window at the latest.
    if (w.where == WindowPlace::Inside && a <= b)
        c.minutes = std::min((b - n) / kMsecsPerMinute, pkg.baoUstime);
    if (w.where != WindowPlace::Outside)
        return c;
    // A window within one day has passed once its end is behind. One over midnight is also outside
    // between its end and its next start, and counts as passed only while that start is more than
    // 120 minutes away: 22:00 to 08:00 is refused at 19:00 but accepted with a wait at 20:30.
    const bool passed = n > b && a != b && (n >= a || std::abs(a - n) > kPassedAfterMinutes * kMsecsPerMinute);
    if (passed) {
        // The choice still carries the package's price and minutes, so the caller must check
        // refused before using them.
        c.refused = true;
        c.message = pkg.qingcName + QStringLiteral("这个时间段已过了，不能开了");
        return c;
    }
    // Still ahead today, however far: a window of 14:00 to 18:00 picked at 09:00 gives a wait of
    // 300 minutes.
    if (a > n)
        addWaiting(c, pkg, now, QDateTime(now.date(), pkg.t1), grid);
    return c;
}

PackageChoice PickPackageForSwitch(const Tdinfeibaotime &pkg, const QDateTime &now, const RateGrid &grid)
{
    WindowPlace w = placeInWindow(pkg, now);
    if (w.where != WindowPlace::Outside)
        return w.choice;  // inside a window within one day the length stays
    // The next window start: today's, or tomorrow's once today's has gone by.
    QDateTime start(now.date(), pkg.t1);
    // Both ends must be behind for the start to move to tomorrow. A window of 08:00 to 12:00
    // picked at 13:00 starts the next day after 1140 minutes, where an opening would be refused.
    // Between the ends of a window over midnight the start is still today's.
    if (w.now > w.start && w.now > w.end)
        start = start.addDays(1);
    addWaiting(w.choice, pkg, now, start, grid);
    return w.choice;
}

QString SwitchDialogText(const TLlves &s)
{
    return QStringLiteral("该卡已消费:") + MoneyText2(s.xifei) + QStringLiteral(" 元，剩余费用为：")
           + MoneyText2(s.yufei - s.xifei) + QStringLiteral(" 元转换后包时时间将以现在的时间开始计!");
}

QStringList SwitchDialogRow(const Tdinfeibaotime &pkg)
{
    return {pkg.qingyuName, MoneyText(pkg.yufei), QString::number(pkg.baoUstime),
            timeText(pkg.t1) + QStringLiteral("----") + timeText(pkg.t2), pkg.qingcName};
}

SwitchResult CanSwitchToPackage(const TLlves *s, Prompter &prompter)
{
    if (!s || !s->fupro) {
        prompter.showMessage(QStringLiteral("请在开通按扭来开通霄！"), QStringLiteral("提示："));
        return SwitchResult::Idle;
    }
    // A session with jifeitype 4 counts as a package even when usbaotimed is not set.
    if (s->usbaotimed || s->jifeitype == 4) {
        prompter.showMessage(QStringLiteral("已是包时计费了，不能转了！"), QStringLiteral("提示："));
        return SwitchResult::AlreadyPackage;
    }
    // Here Switched only means that the switch is allowed; nothing has been changed yet.
    return SwitchResult::Switched;
}

SwitchResult SwitchToPackage(TLlves &s, const PackageChoice &pick, const QString &packageName, Prompter &prompter,
                             const PackageContext &ctx, std::optional<quint64> serial)
{
    const SwitchResult allowed = CanSwitchToPackage(&s, prompter);
    if (allowed != SwitchResult::Switched)
        return allowed;
    // Taken before the prompt below, which may wait for a person while the session ends or another
    // begins. A caller that showed its own dialog passes the serial that dialog started on.
    if (!serial)
        serial = s.serial();
    PackageSwitch sw;
    sw.price = pick.deposit;
    sw.minutes = pick.minutes;
    sw.label = packageName;
    sw.operatorName = ctx.operatorName;
    sw.serial = serial;
    const double remaining = s.yufei - s.xifei;
    // Only the shortfall is suggested: with 30 paid, 12 used and a price of 25, 18 remain and the
    // prompt offers 7.
    if (remaining < sw.price) {
        const std::optional<QString> answer = prompter.askValue(
            QStringLiteral("卡号：") + s.CAHO, QStringLiteral("加钱："), MoneyText(sw.price - remaining));
        if (!answer)
            return SwitchResult::Cancelled;
        bool ok = false;
        const double amount = answer->trimmed().toDouble(&ok);
        // Text that is no number, an infinite value, zero and negative amounts all count as a
        // cancelled prompt, before anything is changed.
        if (!ok || !std::isfinite(amount) || amount <= 0)
            return SwitchResult::Cancelled;
        sw.topUp = amount;
        // The money paid in earns the bonus of any top-up of this class.
        sw.topUpBonus = ctx.cache ? ctx.cache->FindAddfeiList(s.cfeiName, amount) : 0;
        sw.topUpPoints = PointsForTopUp(amount, ctx.jifen);
    }
    if (!ctx.lifecycle)
        return SwitchResult::Failed;
    const ChangeResult r = ctx.lifecycle->switchToPackage(s, sw);
    // Checked before done(), because a session that changed meanwhile gets its own message and
    // result.
    if (r.outcome == ChangeResult::Changed) {
        prompter.showMessage(SessionLifecycle::ChangedText(s.mi));
        return SwitchResult::Changed;
    }
    if (!r.done()) {
        prompter.showMessage(SessionLifecycle::NotStoredText());
        return SwitchResult::Failed;
    }
    // The top-up is logged and announced only after the switch succeeded, so a failed one leaves
    // no record of money taken.
    if (sw.topUp > 0) {
        logOperation(ctx, QStringLiteral("卡号：") + s.CAHO,
                     QStringLiteral("加钱金额：") + MoneyText(sw.topUp) + QStringLiteral("元"), s.mi);
        if ((ctx.adioCheck & VoiceOption::TopUp) && ctx.announcer)
            ctx.announcer->announceTopUp(sw.topUp);
    }
    logOperation(ctx, QStringLiteral("卡号：") + s.CAHO, QStringLiteral("转") + packageName, s.mi);
    return SwitchResult::Switched;
}

bool ExtendPackage(TLlves &s, double price, int minutes, Prompter &prompter, const PackageContext &ctx,
                   std::optional<quint64> serial)
{
    if (!ctx.lifecycle)
        return false;
    const ChangeResult r = ctx.lifecycle->extendPackage(s, price, minutes, serial);
    if (r.outcome == ChangeResult::Changed) {
        prompter.showMessage(SessionLifecycle::ChangedText(s.mi));
        return false;
    }
    if (!r.done()) {
        // Only a failure shows the not-stored message; other outcomes that are not done return
        // false without one.
        if (r.outcome == ChangeResult::Failed)
            prompter.showMessage(SessionLifecycle::NotStoredText());
        return false;
    }
    logOperation(ctx, QStringLiteral("会员账号：") + s.CAHO, QStringLiteral("加钱：") + MoneyText(price) + QStringLiteral("元"),
                 s.mi);
    return true;
}

QString CustomerOvernightRequest(TLlves *s, const PackageContext &ctx)
{
    if (!s)
        return QString();
    // A repeated request must not charge the fee again.
    if (s->fupro && (s->usbaotimed || s->jifeitype == 4)) {
        // The session's label tells the cases apart: one that became overnight by the customer's
        // request or automatically is told it is not charged twice, while other packages are told
        // they cannot switch.
        return s->ShowsanNa == QStringLiteral("顾客自己转通霄了") || s->ShowsanNa == QStringLiteral("自动转通霄了")
                   ? QStringLiteral("现在已经是通霄了，不会重复收费。")
                   : QStringLiteral("已是包时计费了，不能转了！");
    }
    // This is a flag the session keeps; the clock is not read here.
    if (!s->TongXiotimeed())
        return QStringLiteral("现在不是通霄时间。");
    const Tdinfeibaotime &overnight = s->Ftongxiaotime;
    const double remaining = s->yufei - s->xifei;
    // Money equal to the fee is enough: with 20 paid and 5 used, a fee of 15 is accepted.
    if (remaining >= overnight.yufei) {
        // A missing lifecycle and a switch that was not done give the same reply, which sends the
        // customer to the desk.
        if (!ctx.lifecycle || !ctx.lifecycle->switchToOvernight(*s).done())
            return QStringLiteral("转通霄没有成功，请到吧台办理。");
        return QStringLiteral("转通霄成功，现在是通霄了。");
    }
    return QStringLiteral("你的余额还有：") + MoneyText2(remaining) + QStringLiteral("元，通霄费是：")
           + MoneyText2(overnight.yufei) + QStringLiteral("元,不够通霄费,请加钱后再转。");
}
