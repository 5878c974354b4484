#include "billing/llves.h"

#include "common/clock.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>

namespace {
const QString kDash = QStringLiteral("-");
const QString kOpenEnded = QStringLiteral("不定时间");
const QString kAutoOvernight = QStringLiteral("自动转通霄了");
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
    thread_local qint64 cachedHour = std::numeric_limits<qint64>::min();
    thread_local qint64 cachedOffset = 0;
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
    m.slot = (now.date().dayOfWeek() - 1) * 24 + t.hour();
    m.minute = t.minute();
    m.msecOfDay = t.msecsSinceStartOfDay();
    return m;
}

BillingMoment BillingMoment::from(const Clock &clock) { return at(clock.now(), clock.tickMs()); }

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

int MinutesToWindowEnd(const QTime &t1, const QTime &t2, const QTime &now)
{
    const int n = now.msecsSinceStartOfDay();
    const int end = t2.msecsSinceStartOfDay();
    if (n < t1.msecsSinceStartOfDay())
        return std::abs(end - n) / 60000;
    // Over midnight: the time left today plus the time after midnight.
    return (kMsecsPerDay - n + end) / 60000;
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
}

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

void TLlves::setUsefeiList(const QStringList &lines, const RateGrid &parsed)
{
    m_feiList = lines;
    m_grid = parsed;
}

int TLlves::gethour() const
{
    if (Ustimes >= kMinutesPerWeek)  // walked hour by hour (see WalkSlots)
        return (m_startMinute + Ustimes) / 60;
    return Startjifeiw < Exitjifeiw ? Exitjifeiw - Startjifeiw : Ustimes / 60;
}

bool TLlves::startjifei() { return startjifeiAt(BillingMoment::from(m_clock)); }

bool TLlves::startjifeiAt(const BillingMoment &m)
{
    m_lastError.clear();
    refreshStartCache();
    return SaoExited ? computeElapsedTick(m) : computeWallClock(m);
}

void TLlves::refreshStartCache()
{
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

    Fsenfei = xifei = w.sum + fufei;
    roundCharge();
    senrutime = w.perMinute == 0 ? 0 : RoundHalfEven((yufei - Fsenfei) / w.perMinute);
    ShowsanNa = Startyufei == 0 ? kOpenEnded : cfeiName;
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
    Usfei += gamefei / 3600000.0 * double(dt);
    Fsenfei = xifei = Usfei + fufei;
    roundCharge();
    senrutime = u == 0 ? 0 : RoundHalfEven((yufei - Usfei) / u);
    ShowsanNa = Startyufei == 0 ? kOpenEnded : cfeiName;
    Q_EMIT OnUpdateEvent(this);

    if (tongjifeitotfei && Ftongxiaotime.yestongxiaoed == 4)
        updateOvernightSwitch(m);
    if (Startyufei > 0)
        checkExitAndWarning(u, false);
    return true;
}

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
