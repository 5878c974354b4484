/*
 * Holds the state of one machine's session and computes its used time, charge and remaining
 * minutes. startjifei() takes a BillingMoment and follows one of two modes: wall-clock mode
 * derives time and hourly charge anew from statime, while elapsed-tick mode adds the time since
 * the last tick to running totals. Packages branch off in both modes to computePackage(), which
 * leaves the charge alone. Results go out as signals, and an exit handler may reset the session,
 * so the exit event comes last. The remaining methods start, change, copy or end a session.
 */
#include "billing/llves.h"

#include "billing/billingcache.h"
#include "common/clock.h"
#include "common/helpers.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>

namespace {
// Marks a text field without a value; SessionArea() and restore() compare against it.
const QString kDash = QStringLiteral("-");
const QString kOpenEnded = QStringLiteral("不定时间");
const QString kAutoOvernight = QStringLiteral("自动转通霄了");
const QString kCustomerOvernight = QStringLiteral("顾客自己转通霄了");
const QString kOwingLabel = QStringLiteral("欠费待结账");
constexpr int kMsecsPerDay = 86400000;
} // namespace

namespace {

// Seconds since the epoch of a local date-time. Converting local time to
// the epoch asks the time-zone database (microseconds); the billing sweep
// does it for every row, always for "now". The UTC offset only changes on
// hour boundaries, so it is remembered for the local hour it was found in.
qint64 epochSecondsOf(const QDateTime &t)
{
    if (!t.isValid())
        return 0;
    if (t.timeSpec() != Qt::LocalTime)
        return t.toSecsSinceEpoch();
    // No real hour equals this start value, so the first call in each thread looks the offset up.
    thread_local qint64 cachedHour = std::numeric_limits<qint64>::min();
    thread_local qint64 cachedOffset = 0;
    // Counted from Julian day 0, not 1970; cachedOffset absorbs that distance together with the
    // UTC offset, so the difference returned is true epoch seconds.
    const qint64 localSecs = t.date().toJulianDay() * 86400 + t.time().msecsSinceStartOfDay() / 1000;
    const qint64 hour = localSecs / 3600;
    if (hour != cachedHour) {
        cachedOffset = localSecs - t.toSecsSinceEpoch();
        cachedHour = hour;
    }
    return localSecs - cachedOffset;
}

} // namespace

BillingMoment BillingMoment::at(const QDateTime &now, qint64 tickMs)
{
    BillingMoment m;
    m.now = now;
    m.epochSecs = epochSecondsOf(now);
    m.tickMs = tickMs;
    const QTime t = now.time();
    // Slots number the hours of the week from Monday 00:00 as 0: Wednesday 14:20 gives (3 - 1) *
    // 24 + 14 = 62.
    m.slot = (now.date().dayOfWeek() - 1) * 24 + t.hour();
    m.minute = t.minute();
    m.msecOfDay = t.msecsSinceStartOfDay();
    return m;
}

BillingMoment BillingMoment::from(const Clock &clock) { return at(clock.now(), clock.tickMs()); }

// Ties go to the even neighbour: 2.5 gives 2 and 3.5 gives 4. The limits are checked first because
// converting an out-of-range double to int is undefined; NaN and infinities give 0.
int RoundHalfEven(double v)
{
    if (!std::isfinite(v))
        return 0;
    if (v >= double(INT_MAX))
        return INT_MAX;
    if (v <= double(INT_MIN))
        return INT_MIN;
    // nearbyint follows the rounding mode, which is round-to-nearest-even by default.
    return int(std::nearbyint(v));
}

// A start later than the end means a window over midnight: for 22:00 to 06:00, 23:00 passes by
// afterStart, 05:00 by beforeEnd, and 12:00 by neither. The boundary times themselves are outside,
// and equal times give a window that is never open.
bool InsideWindow(const QTime &t1, const QTime &t2, const QTime &now)
{
    const int a = t1.msecsSinceStartOfDay();
    const int b = t2.msecsSinceStartOfDay();
    const int n = now.msecsSinceStartOfDay();
    const bool afterStart = n - a > 1;
    const bool beforeEnd = b - n > 1;
    if (a > b)
        return afterStart || beforeEnd;
    return afterStart && beforeEnd;
}

// For a window from 22:00 to 06:00, 05:00 lies before t1 and gives 60 minutes, while 23:30 gives
// 30 + 360 = 390.
int MinutesToWindowEnd(const QTime &t1, const QTime &t2, const QTime &now)
{
    const int n = now.msecsSinceStartOfDay();
    const int end = t2.msecsSinceStartOfDay();
    if (n < t1.msecsSinceStartOfDay())
        return std::abs(end - n) / 60000;
    // Over midnight: the time left today plus the time after midnight.
    return (kMsecsPerDay - n + end) / 60000;
}

QString SessionArea(const LlveData &s)
{
    const QString a = s.qingyuName.trimmed();
    return (a.isEmpty() || a == kDash) ? kDefaultAreaName : a;
}

// A class name of fewer than two characters, such as an empty one or "-", counts as missing and
// the card type decides; unknown types are treated as member cards.
QString RateClassFor(const QString &cardClass, int cardType)
{
    const QString c = cardClass.trimmed();
    if (c.size() >= 2)
        return c;
    switch (cardType) {
    case 0: return QStringLiteral("临时卡");
    case 2: return QStringLiteral("员工卡");
    default: return QStringLiteral("会员卡");
    }
}

QString SessionRateClass(const LlveData &s) { return RateClassFor(s.cfeiName, s.catype); }

// A remark without a plus sign, such as "-", is replaced by the first top-up; later ones are
// appended.
QString AppendTopUpRemark(const QString &bazu, double amount)
{
    const QString part = QStringLiteral("+") + MoneyText(amount);
    return bazu.contains(QLatin1Char('+')) ? bazu + part : part;
}

void TLlves::renewSerial()
{
    // One counter for every session: a serial never comes back, not even
    // on another machine after a change of machine.
    static quint64 counter = 0;
    m_serial = ++counter;
}

TLlves::TLlves(const QString &name, const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock)
{
    mi = name;
    fupro = false;
    wanID.clear();
    qingyuName = kDash;
    Updateed = false;
    SaoExited = false;
    setLlvese();
    renewSerial();
}

// Clears fupro directly, without the events of Setfupro(), and sets catype to 0. A caller that
// wants the end of a session announced has to call Setfupro(false) beforehand. Name, area, grid
// and mode flags stay.
void TLlves::setLlvese()
{
    Wintime = m_clock.tickMs();
    fupro = false;
    DanHo = CAHO = cName = ZHENHAO = bazu = wanID = cfeiName = ShowsanNa = kDash;
    statime = m_clock.now();
    Ustimes = 0;
    ustimesss = 0;
    catype = jifeitype = zhentype = baoUstime = 0;
    Usfei = yufei = xifei = Startyufei = fufei = sifei = yaofeis = gamefei = 0;
    Fsenfei = 0;
    usbaotimed = disi = yestongjied = yesExited = false;
}

// Leaves fupro false, so that Setfupro(true) can afterwards announce a session whose fields are
// already filled.
void TLlves::begin(const SessionStart &in, const QDateTime &now, const QStringList &gridLines, const RateGrid &grid,
                   const Tdinfeibaotime &overnight)
{
    setLlvese();
    CAHO = in.card;
    catype = in.cardType;
    statime = now;
    wanID = in.operatorName;
    cfeiName = ShowsanNa = RateClassFor(in.cardClass, in.cardType);
    Setyufei(in.money);
    yaofeis = in.bonus;
    xifei = fufei = 0;
    tisitime = in.warningLead;
    cName = DashIfEmpty(in.holderName);
    zhentype = in.documentType;
    ZHENHAO = DashIfEmpty(in.documentNumber);
    jifeitype = in.package ? 4 : 2;
    usbaotimed = in.package;
    baoUstime = in.package ? in.packageMinutes : 0;
    if (in.package)
        xifei = in.packagePrice;  // a package is paid in full at the start
    setUsefeiList(gridLines, grid);
    Ftongxiaotime = overnight;
    renewSerial();
}

void TLlves::finish()
{
    setLlvese();
    useWajipass = kDash;
    renewSerial();
}

// The bonus is spendable like paid money: 10 left plus 20 paid and 5 bonus makes 35, while the
// remark notes only the 20. Clearing disi lets the low-balance warning come again.
void TLlves::addMoney(double amount, double bonus)
{
    Setyufei(yufei + amount + bonus);
    bazu = AppendTopUpRemark(bazu, amount);
    yaofeis += bonus;
    disi = false;
}

void TLlves::settleCharge(double charged, double change)
{
    xifei = RoundCents(charged);
    sifei = RoundCents(change);
}

namespace {
// Minutes the session has used, fresh from the clock in wall-clock mode.
int usedMinutesAt(const LlveData &s, const QDateTime &now)
{
    if (s.SaoExited || !s.statime.isValid())
        return s.Ustimes;
    const qint64 secs = s.statime.secsTo(now);
    return secs > 0 ? int(std::min<qint64>(secs / 60, INT_MAX)) : 0;
}
} // namespace

// The hourly charge so far stays in xifei and the price is added to it; from then on
// computePackage() runs and no longer changes the charge.
void TLlves::switchToPackage(double price, int minutes, const QString &label)
{
    xifei += price;
    jifeitype = 4;
    gamefei = 0;
    usbaotimed = true;
    Ustimes = usedMinutesAt(*this, m_clock.now());
    // Used minutes keep counting from the session start, so the limit must include them: 45 used
    // and a package of 120 give 165.
    baoUstime = minutes + Ustimes;  // the package runs its minutes from now
    ShowsanNa = label;
    renewSerial();
}

void TLlves::extendPackage(double price, int minutes)
{
    Setyufei(yufei + price);
    xifei = yufei + fufei;
    baoUstime += minutes;
}

void TLlves::switchToOvernight()
{
    xifei += Ftongxiaotime.yufei;
    jifeitype = 4;
    gamefei = 0;
    usbaotimed = true;
    baoUstime = Ftongxiaotime.baoUstime + Ustimes;
    // computePackage(true) copies cfeiName into ShowsanNa, so the label must be in both to survive
    // the next computation.
    cfeiName = ShowsanNa = kCustomerOvernight;
    renewSerial();
}

void TLlves::markOwing()
{
    jifeitype = kOwingBillingType;
    ShowsanNa = kOwingLabel;
    renewSerial();
}

void TLlves::restore(const LlveData &d, const Restore &how)
{
    tisitime = how.warningLead;
    SaoExited = how.elapsedTick;
    Wintime = how.loadTick;
    catype = d.catype;
    statime = d.statime.isValid() ? d.statime : m_clock.now();
    Ustimes = d.Ustimes;
    // The total starts a minute low because computeElapsedTick() rounds up: 10 minutes restore as
    // 540 seconds, and the next second gives 541, which is 10 minutes again. Starting from 600
    // would show 11.
    ustimesss = std::max<qint64>(0, qint64(d.Ustimes) * 60 - 60);
    // Emits events when the flag changes, so catype and statime are set before it.
    Setfupro(d.fupro);  // the head counts include restored sessions
    usbaotimed = d.usbaotimed;
    baoUstime = d.baoUstime;
    CAHO = d.CAHO;
    Setyufei(d.yufei);
    yaofeis = d.yaofeis;
    xifei = d.xifei;
    Usfei = d.Usfei;
    Startyufei = d.Startyufei;
    fufei = d.fufei;
    jifeitype = d.jifeitype;
    Ftongxiaotime = how.overnight;
    NeMaxAdd = d.NeMaxAdd;
    qingyuName = d.qingyuName;
    DanHo = d.DanHo;
    useWajipass = d.useWajipass;
    if (d.DanHo != kDash)
        fufei = how.goodsTotal;
    qingyuNameID = how.areaId;
    cName = d.cName;
    zhentype = d.zhentype;
    ZHENHAO = d.ZHENHAO;
    IPadd = d.IPadd;
    cfeiName = d.cfeiName;
    bazu = d.bazu;
    wanID = d.wanID;
    ShowsanNa = d.ShowsanNa;
    tongjifeitotfei = how.autoOvernight;
    if (fupro) {
        const qint64 secs = statime.secsTo(m_clock.now());
        if (!isOwing())
            Ustimes = secs > 0 ? int(std::min<qint64>(secs / 60, INT_MAX)) : 0;
    }
    renewSerial();
}

TLlves::Snapshot TLlves::snapshot() const
{
    return {static_cast<const LlveData &>(*this), m_feiList, m_grid, Ftongxiaotime, m_serial};
}

// Brings back the old serial as well, since this is the same session again. The start cache needs
// no restoring, as refreshStartCache() compares its key with statime.
void TLlves::putBack(const Snapshot &before)
{
    const bool billingNow = fupro;
    static_cast<LlveData &>(*this) = before.data;
    m_feiList = before.gridLines;
    m_grid = before.grid;
    Ftongxiaotime = before.overnight;
    m_serial = before.serial;
    if (billingNow != before.data.fupro) {
        // Setfupro() does nothing when the value is unchanged, so the present state is put back
        // first; the switch then emits its events with all other fields restored.
        fupro = billingNow;
        Setfupro(before.data.fupro);
    }
}

// fupro is copied along with the data, so no event announces the move. The session gets a new
// serial on this machine.
void TLlves::takeCustomerOf(const Snapshot &other)
{
    LlveData moved = other.data;
    // What belongs to the PC rather than to the customer's session: its
    // name, address, area and the client agent's own data stay.
    moved.mi = mi;
    moved.IPadd = IPadd;
    moved.qingyuName = qingyuName;
    moved.qingyuNameID = qingyuNameID;
    moved.NeMaxAdd = NeMaxAdd;
    moved.ClientVer = ClientVer;
    moved.clsysver = clsysver;
    moved.ActiveTime = ActiveTime;
    static_cast<LlveData &>(*this) = moved;
    m_feiList = other.gridLines;
    m_grid = other.grid;
    Ftongxiaotime = other.overnight;
    renewSerial();
}

// Startyufei follows every change of the prepaid amount; 0 there marks an open-ended session,
// which is neither warned nor logged off for its balance.
void TLlves::Setyufei(double v)
{
    yufei = v;
    Startyufei = v;
}

void TLlves::Setfupro(bool v)
{
    if (v == fupro)
        return;
    fupro = v;
    Q_EMIT OnSetEnabledEvent(this);
    if (v)
        Q_EMIT OnUpdateEvent(this);
}

void TLlves::setUsefeiList(const QStringList &lines)
{
    m_feiList = lines;
    m_grid = RateGrid::parse(lines);
}

// The grid must be the parsed form of these same lines: charges use the grid, while error texts
// and the hourly breakdown use the lines.
void TLlves::setUsefeiList(const QStringList &lines, const RateGrid &parsed)
{
    m_feiList = lines;
    m_grid = parsed;
}

int TLlves::gethour() const
{
    // The start minute makes this a count of hour boundaries crossed: a start at minute 50 with
    // 10090 minutes used gives 10140 / 60 = 169, not 168.
    if (Ustimes >= kMinutesPerWeek)  // walked hour by hour (see WalkSlots)
        return (m_startMinute + Ustimes) / 60;
    return Startjifeiw < Exitjifeiw ? Exitjifeiw - Startjifeiw : Ustimes / 60;
}

bool TLlves::startjifei() { return startjifeiAt(BillingMoment::from(m_clock)); }

// Returns false only when the rate grid cannot be used, with the reason in m_lastError.
bool TLlves::startjifeiAt(const BillingMoment &m)
{
    m_lastError.clear();
    if (isOwing()) {
        // The customer has left: the clock stays where it stopped.
        Q_EMIT OnUpdateEvent(this);
        return true;
    }
    refreshStartCache();
    return SaoExited ? computeElapsedTick(m) : computeWallClock(m);
}

void TLlves::refreshStartCache()
{
    // QDateTime compares instants, so equal values may differ in time spec and hence in local
    // hour; the spec is compared too, because the slot depends on it.
    if (statime == m_startKey && statime.timeSpec() == m_startKey.timeSpec() && m_startKey.isValid())
        return;
    m_startKey = statime;
    if (!statime.isValid()) {
        m_startEpochSecs = 0;
        m_startSlot = m_startMinute = m_startMsecOfDay = 0;
        return;
    }
    m_startEpochSecs = statime.toSecsSinceEpoch();
    const QTime t = statime.time();
    m_startSlot = (statime.date().dayOfWeek() - 1) * 24 + t.hour();
    m_startMinute = t.minute();
    m_startMsecOfDay = t.msecsSinceStartOfDay();
}

bool TLlves::loadGridParameters()
{
    if (!m_grid.paramsValid()) {
        m_lastError = m_grid.paramsError(m_feiList);
        return false;
    }
    SmMey = m_grid.smfei;
    StartMey = m_grid.starfei;
    // The ignore time is part of the grid but no charge rule uses it.
    return true;
}

// Works on xifei only; Fsenfei keeps the raw charge. With a unit of 0.5, 3.2 becomes 3.5, but with
// 3.3 prepaid it is held at 3.3. The minimum charge comes last and may exceed the prepaid amount.
void TLlves::roundCharge()
{
    if (SmMey > 0) {
        // Up to the next whole unit; a tiny tolerance keeps binary noise
        // (0.30000000000000004 / 0.1) from costing the customer a unit.
        const double k = std::ceil(xifei / SmMey - 1e-9);
        xifei = std::round(k * SmMey * 100.0) / 100.0;
        // Rounding never pushes the charge above the prepaid amount by part of a unit.
        if (xifei > yufei && xifei - SmMey <= yufei + 1e-9)
            xifei = yufei;
    }
    if (StartMey > xifei)
        xifei = StartMey;
}

// With 120 minutes and a lead of 6, the warning starts at minute 114 and the exit comes at 120.
// setLabel is false in elapsed-tick mode, which lets the automatic overnight label stand.
bool TLlves::computePackage(bool setLabel)
{
    senrutime = baoUstime - Ustimes;
    if (Ustimes >= baoUstime) {
        Q_EMIT OnjifeiExitEvent(this);
        return true;  // the handler may have reset the session
    }
    if (Ustimes >= baoUstime - tisitime && !disi)
        Q_EMIT OnExXingEvent(this);  // repeats at every computation until the end
    Q_EMIT OnUpdateEvent(this);
    if (setLabel)
        ShowsanNa = cfeiName;
    return true;
}

// With 10 prepaid, 0.1 per minute and a lead of 6, the warning starts at 9.4 and the exit at 10. A
// temporary card that is 2.0 or more over gets no exit event; other cards do. In wall-clock mode
// disi limits the warning to once until money is added.
void TLlves::checkExitAndWarning(double perMinute, bool rememberWarning)
{
    // Exit and warning compare the raw charge, not the rounded one.
    if (Fsenfei >= yufei) {
        // A temporary card far over its deposit is left running for the cashier.
        if (catype != 0 || Fsenfei - yufei < 2.0)
            Q_EMIT OnjifeiExitEvent(this);
        return;
    }
    if (Fsenfei >= yufei - tisitime * perMinute && !disi) {
        Q_EMIT OnExXingEvent(this);
        if (rememberWarning)
            disi = true;
    }
}

bool TLlves::computeWallClock(const BillingMoment &m)
{
    // Whole minutes only: 119 seconds count as 1. A clock set back before the start gives 0.
    const qint64 secs = m.epochSecs - m_startEpochSecs;
    Ustimes = secs > 0 ? int(std::min<qint64>(secs / 60, INT_MAX)) : 0;
    if (usbaotimed)
        return computePackage(true);

    if (!loadGridParameters())
        return false;
    exmins = 0;
    const SlotWalk w = WalkSlots(m_grid, m_startSlot, m_startMinute, m.slot, m.minute, Ustimes);
    if (w.badSlot >= 0) {
        m_lastError = m_grid.slotError(w.badSlot, m_feiList);
        return false;
    }
    Startjifeiw = m_startSlot;
    Exitjifeiw = m.slot;
    gamefei = w.lastPrice;
    mins = quint16(w.mins);
    exmins = quint16(w.exmins);

    // The charge is built from the full walk each time, not added up, so repeated or skipped
    // computations do not distort it.
    Fsenfei = xifei = w.sum + fufei;
    roundCharge();
    senrutime = w.perMinute == 0 ? 0 : RoundHalfEven((yufei - Fsenfei) / w.perMinute);
    ShowsanNa = Startyufei == 0 ? kOpenEnded : cfeiName;
    // Emitted before the exit check, because the exit handler may reset the session and its
    // figures.
    Q_EMIT OnUpdateEvent(this);
    if (Startyufei > 0)
        checkExitAndWarning(w.perMinute, true);
    return true;
}

bool TLlves::computeElapsedTick(const BillingMoment &m)
{
    qint64 dt = m.tickMs - Wintime + 13;
    if (dt < 0)
        dt = 0;  // a tick from before a restart: count nothing rather than negative time
    Wintime = m.tickMs;
    ustimesss += qint64(double(dt) / 1000.0 + 1.5);
    // Past the first 30 seconds a started minute counts in full: 31 seconds give 1, 60 give 1 and
    // 61 give 2.
    Ustimes = int(ustimesss / 60 + ((ustimesss > 30 && ustimesss % 60 > 0) ? 1 : 0));
    if (usbaotimed)
        return computePackage(false);

    if (!loadGridParameters())
        return false;
    const SlotWalk w = WalkSlots(m_grid, m_startSlot, m_startMinute, m.slot, m.minute, Ustimes);
    if (w.badSlot >= 0) {
        m_lastError = m_grid.slotError(w.badSlot, m_feiList);
        return false;
    }
    Startjifeiw = m_startSlot;
    Exitjifeiw = m.slot;
    mins = quint16(w.mins);
    exmins = quint16(w.exmins);
    gamefei = m_grid.price[m.slot];
    const double u = gamefei / 60.0;

    if (Usfei == 0)
        dt += 60000;  // a new session is charged its first minute at once
    // The price is per hour and dt in milliseconds: 6 yuan over 60000 ms adds 0.1. The whole
    // interval is charged at the price of the present slot.
    Usfei += gamefei / 3600000.0 * double(dt);
    Fsenfei = xifei = Usfei + fufei;
    roundCharge();
    senrutime = u == 0 ? 0 : RoundHalfEven((yufei - Usfei) / u);
    ShowsanNa = Startyufei == 0 ? kOpenEnded : cfeiName;
    Q_EMIT OnUpdateEvent(this);

    // A switch made here takes effect with the next computation, which then goes to
    // computePackage().
    if (tongjifeitotfei && Ftongxiaotime.yestongxiaoed == 4)
        updateOvernightSwitch(m);
    if (Startyufei > 0)
        checkExitAndWarning(u, false);
    return true;
}

// Turns the session into a package once the window is open, the charge has reached the overnight
// price and the session's start time of day is later than the window's. For 23:00 to 07:00, a
// start at 23:20 and now 01:00, 360 minutes remain and 100 are used, so baoUstime becomes 460.
void TLlves::updateOvernightSwitch(const BillingMoment &m)
{
    const QTime now = QTime::fromMSecsSinceStartOfDay(m.msecOfDay);
    m_tongXiotimeed = InsideWindow(Ftongxiaotime.t1, Ftongxiaotime.t2, now);
    if (Ftongxiaotime.t1.msecsSinceStartOfDay() < m_startMsecOfDay && m_tongXiotimeed
        && xifei >= Ftongxiaotime.yufei) {
        usbaotimed = true;
        Ftongxiaotime.baoUstime = MinutesToWindowEnd(Ftongxiaotime.t1, Ftongxiaotime.t2, now);
        baoUstime = Ftongxiaotime.baoUstime + Ustimes;
        ShowsanNa = kAutoOvernight;
    }
}
