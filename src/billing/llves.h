#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "billing/rategrid.h"
#include "billing/records.h"
#include "storage/llvedata.h"

class Clock;

// What a session starts with, whoever starts it (a member log-in at the PC,
// the cashier's opening, a companion's opening). The rate class and the
// area are decided by the lifecycle (RateClassFor, SessionArea), never by
// the caller.
struct SessionStart {
    QString card;               // card number (member card or temporary card)
    int cardType = 0;           // 0 temporary card, above 0 member card
    QString cardClass;          // class as given by the card row or the dialog
    double money = 0;           // money available to the session, bonus included
    double bonus = 0;           // the bonus part of money
    bool package = false;       // a time package paid in full at the start
    int packageMinutes = 0;
    double packagePrice = 0;    // charged at once for a package
    QString holderName;
    int documentType = 0;
    QString documentNumber;
    QString operatorName;       // who opened the session
    int warningLead = 6;        // minutes before the end that the customer is warned
};

// The moment a computation runs at, derived once (the sweep may reuse it).
struct BillingMoment {
    QDateTime now;
    qint64 epochSecs = 0;   // seconds since the epoch
    qint64 tickMs = 0;      // monotonic tick
    int slot = 0;           // hour-of-week slot of now
    int minute = 0;         // minute of now
    int msecOfDay = 0;      // time of day of now
    static BillingMoment from(const Clock &clock);
    static BillingMoment at(const QDateTime &now, qint64 tickMs);
};

// The session of one customer PC, kept for the whole run and reset (not
// destroyed) when the customer leaves. startjifei() recomputes the charge
// from the stored fields and reports through the four events. Events are
// delivered synchronously; a handler may reset the session inside
// OnjifeiExitEvent, after which startjifei() no longer touches the object.
class TLlves : public QObject, public LlveData {
    Q_OBJECT
public:
    // `clock` must outlive the session.
    TLlves(const QString &mi, const Clock &clock, QObject *parent = nullptr);

    // Resets to idle. Area, IP address, client data, grid and tisitime stay.
    void setLlvese();

    // --- Intent methods: the layers above the billing core change a
    // session only through these (the stored field names stay at the
    // storage boundary, see docs/glossary.md).

    // Changes with every start and end of a session (and every change of
    // its billing kind): an operation that waited for a person compares it
    // with the serial it started on before it writes. Never reused.
    quint64 serial() const { return m_serial; }
    // Fills an idle session for `in` at `now` with the rate grid and
    // overnight package that apply; billing is not switched on (the
    // lifecycle does that once the session is stored).
    void begin(const SessionStart &in, const QDateTime &now, const QStringList &gridLines, const RateGrid &grid,
               const Tdinfeibaotime &overnight);
    // The session ended: idle again, the away password forgotten.
    void finish();
    // Money paid in: bonus included in the money, the top-up remark, the
    // low-balance warning may come again.
    void addMoney(double amount, double bonus);
    // The customer acknowledged the low-balance warning.
    void acknowledgeWarning() { disi = true; }
    // The charge collected at a checkout (the cashier may change it) and
    // the change given back.
    void settleCharge(double charged, double change);
    // The payment record's remark and record type at the end of a session.
    void noteEnd(const QString &remark) { bazu = remark; jitype = 0; }
    // A running hourly session becomes a package of `price` for `minutes`
    // from now, shown as `label`.
    void switchToPackage(double price, int minutes, const QString &label);
    // A package session gets `price` more money for `minutes` more.
    void extendPackage(double price, int minutes);
    // The customer's own switch to the overnight package.
    void switchToOvernight();
    // The customer checked out at the PC owing more than was paid: the
    // clock stops and the session waits for the cashier.
    void markOwing();
    bool isOwing() const { return fupro && jifeitype == kOwingBillingType; }
    // The client reports the away state of a session with an away password.
    void enterAwayState()
    {
        if (!isOwing())
            jifeitype = 3;
    }
    // The away password the client reported (stored by the caller).
    void setAwayPassword(const QString &text)
    {
        useWajipass = text;
        if (!isOwing())
            jifeitype = 2;
    }
    // The rate grid of the session (after a change of rates).
    void rerate(const QStringList &lines, const RateGrid &parsed) { setUsefeiList(lines, parsed); }
    // The order the goods of this session are booked on, and their total.
    void setOrder(const QString &danHo, double goodsTotal) { DanHo = danHo; fufei = goodsTotal; }
    // Restores a stored row at start-up (figures as stored, see
    // LoadMachineList); billing is switched on for a billing row.
    struct Restore {
        int areaId = 0;
        double goodsTotal = 0;     // fufei of the order
        qint64 loadTick = 0;
        int warningLead = 6;
        bool elapsedTick = false;  // SaoExited
        bool autoOvernight = false; // tongjifeitotfei
        Tdinfeibaotime overnight = Tdinfeibaotime::none();
    };
    void restore(const LlveData &row, const Restore &how);
    // The client software of this PC: area assignment and what it reports.
    void setAutoOvernight(bool on) { tongjifeitotfei = on; }

    // Everything a change may touch, to put back when it could not be stored.
    struct Snapshot {
        LlveData data;
        QStringList gridLines;
        RateGrid grid;
        Tdinfeibaotime overnight;
        quint64 serial = 0;
    };
    Snapshot snapshot() const;
    // Puts the session back as it was; the billing events fire again when
    // billing had been switched meanwhile.
    void putBack(const Snapshot &before);
    // Takes over the customer part of `other` (a change of machine): this
    // machine's name, address, area and client data stay. New serial.
    void takeCustomerOf(const Snapshot &other);
    // A log-in of this PC is being handled (a second one gets only the
    // acknowledgement): false when one is already in progress.
    bool lockForLogin()
    {
        if (Locked)
            return false;
        Locked = true;
        return true;
    }
    void unlockLogin() { Locked = false; }
    // The option bits the client settings carry for this PC.
    void setClientOptions(quint8 bits) { itbaoyao = bits; }
    quint8 clientOptions() const { return itbaoyao; }
    // A hello of this PC's client, heard at `at`: the PC's network card
    // address, and the address it is connected from (empty when not known:
    // the last one stays).
    void noteHello(const QString &mac, const QDateTime &at, const QString &address = {})
    {
        NeMaxAdd = mac;
        ActiveTime = at;
        if (!address.isEmpty())
            IPadd = address;
    }
    // What the client says of itself in its hello: its self-test word, the
    // PC's system and the client's version.
    void noteClientReport(int selfTest, const QString &system, const QString &version)
    {
        ctest = selfTest;
        clsysver = system;
        ClientVer = version;
    }
    // What the client link last heard from this PC (see noteHello and
    // noteClientReport).
    const QString &macAddress() const { return NeMaxAdd; }
    const QString &address() const { return IPadd; }
    const QDateTime &lastHeard() const { return ActiveTime; }
    int selfTest() const { return ctest; }
    const QString &clientSystem() const { return clsysver; }
    const QString &clientVersion() const { return ClientVer; }
    // A start that waits for its commit (a log-in sharing a commit).
    bool startPending() const { return m_startPending; }
    void setStartPending(bool pending) { m_startPending = pending; }

    // jifeitype of a session the customer left owing (the clock is stopped).
    static constexpr int kOwingBillingType = 5;
    // Sets yufei and Startyufei.
    void Setyufei(double v);
    // Changes fupro; fires OnSetEnabledEvent, and OnUpdateEvent when started.
    void Setfupro(bool v);
    void setFqingyuName(const QString &name) { qingyuName = name; }
    void setFqingyuNameID(int id) { qingyuNameID = id; }
    void setFDanHo(const QString &danHo) { DanHo = danHo; }

    // Recomputes the session (elapsed-tick mode when SaoExited). Returns false
    // when the grid cannot be used (the error text is in lastError()); the
    // session's figures are then left as they were.
    bool startjifei();
    bool startjifeiAt(const BillingMoment &m);

    // Slots walked minus one (see WalkSlots).
    int gethour() const;

    // The decoded rate grid; setting it parses the numbers once.
    const QStringList &UsefeiList() const { return m_feiList; }
    void setUsefeiList(const QStringList &lines);
    void setUsefeiList(const QStringList &lines, const RateGrid &parsed);
    const RateGrid &grid() const { return m_grid; }

    // The present time lies inside the overnight window (elapsed-tick mode only).
    bool TongXiotimeed() const { return m_tongXiotimeed; }
    // The overnight package used for the automatic switch.
    Tdinfeibaotime Ftongxiaotime = Tdinfeibaotime::none();

    QString lastError() const { return m_lastError; }
    const Clock &clock() const { return m_clock; }

    // The client's connection, if any (owned by the client link).
    QPointer<QObject> Socket;

    // The billing of this session is running (fupro) and hourly or package.
    bool isBilling() const { return fupro; }
    // Remaining money shown in the list.
    double remainingMoney() const { return yufei - xifei; }

Q_SIGNALS:
    void OnUpdateEvent(TLlves *sender);      // figures changed: refresh the display
    void OnSetEnabledEvent(TLlves *sender);  // billing started or stopped
    void OnjifeiExitEvent(TLlves *sender);   // money or package exhausted: log off
    void OnExXingEvent(TLlves *sender);      // time nearly used up: warn

private:
    // What the PC's client reports is written only through noteHello,
    // noteClientReport and setClientOptions and read through the accessors
    // above; the stores see the fields through LlveData.
    using LlveData::ActiveTime;
    using LlveData::ClientVer;
    using LlveData::IPadd;
    using LlveData::NeMaxAdd;
    using LlveData::clsysver;
    using LlveData::ctest;
    using LlveData::itbaoyao;

    bool computeWallClock(const BillingMoment &m);
    bool computeElapsedTick(const BillingMoment &m);
    bool computePackage(bool setLabel);
    bool loadGridParameters();
    void roundCharge();
    void checkExitAndWarning(double perMinute, bool rememberWarning);
    void refreshStartCache();
    void updateOvernightSwitch(const BillingMoment &m);

    void renewSerial();

    const Clock &m_clock;
    quint64 m_serial = 0;
    bool m_startPending = false;
    QStringList m_feiList;
    RateGrid m_grid;
    bool m_tongXiotimeed = false;
    QString m_lastError;

    // Values derived from statime, recomputed only when statime changes.
    QDateTime m_startKey;
    qint64 m_startEpochSecs = 0;
    int m_startSlot = 0;
    int m_startMinute = 0;
    int m_startMsecOfDay = 0;
};

// The area whose rates and packages apply to a session: its own, "默认区域"
// when it has none ("" or "-").
QString SessionArea(const LlveData &s);
// The card class whose rate grid applies: the class as given, or, when it
// has fewer than 2 characters ("" or "-"), by card type: "临时卡" for a
// temporary card (0), "员工卡" for type 2, "会员卡" for other member cards.
QString RateClassFor(const QString &cardClass, int cardType);
// The rate class of a running session (RateClassFor of its class and type).
QString SessionRateClass(const LlveData &s);
// The top-up remark: "+" and the amount appended to `bazu`, which is
// replaced when it holds no "+" yet (+5 then +10 gives "+5+10").
QString AppendTopUpRemark(const QString &bazu, double amount);

// Minutes left from the present time of day to the end t2 of a window that
// starts at t1: before t1 in the day the minutes to t2 of the same day,
// otherwise the minutes to midnight plus the minutes from midnight to t2.
int MinutesToWindowEnd(const QTime &t1, const QTime &t2, const QTime &now);
// Strictly inside the window (t1, t2); when t1 > t2 the window runs over
// midnight. Comparisons tolerate one millisecond.
bool InsideWindow(const QTime &t1, const QTime &t2, const QTime &now);
// The nearest integer, halves to the even neighbour, clamped to int.
int RoundHalfEven(double v);
