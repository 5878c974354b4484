#pragma once
#include <QString>

#include <functional>
#include <optional>

#include "billing/billingcache.h"
#include "billing/llves.h"

class BillingCache;
class CommitGroup;
class Clock;
class DataModules;
class MachineList;
struct Tfeica3;

// How a session ends, and what its records carry.
struct SessionEnd {
    enum class Where {
        Desk,       // the cashier's checkout
        Pc,         // the customer's own checkout at the PC
        Sweep,      // money or package used up
        Companion,  // a second desk closed it
    };
    Where where = Where::Desk;
    QString origin = QStringLiteral("-");  // origin identifier of the records ("-" at this console)
    QString operatorName;                  // written into the records
    QString remark;                        // remark of the payment record ("手动结账", "自动下机" ...)
    // The amount collected for a temporary session when a person decided it
    // (the checkout dialog, a companion's close), and the change given back.
    std::optional<double> charged;
    double change = 0;
    // The post-checkout setting `chongqi` to apply (restart or shut the PC
    // down afterwards), when this end applies it.
    std::optional<int> postCheckout;
    // The session the caller started on, when it waited for a person since.
    std::optional<quint64> serial;
};

struct EndResult {
    enum Outcome {
        Ended,       // records written, session idle
        LeftOwing,   // the customer left owing: clock stopped, the cashier collects
        Changed,     // the session is no longer the one the caller started on
        NotBilling,  // nothing to end
        Failed,      // nothing written, the session runs on
    };
    Outcome outcome = Failed;
    double charged = 0;  // the amount in the records
    int command = 0;     // post-checkout command to send (restart / shut down), 0 none
    QString error;
    bool ended() const { return outcome == Ended; }
};

// A package chosen for a running hourly session, with the money paid in
// for it when the session had too little.
struct PackageSwitch {
    double price = 0;
    int minutes = 0;
    QString label;               // the package's name, shown as the billing label
    double topUp = 0;            // money paid in first (0 when none)
    double topUpBonus = 0;       // its bonus
    int topUpPoints = 0;         // points of a member card for it
    QString operatorName;        // written into the payment record
    std::optional<quint64> serial;
};

// Money paid in for a card number at the desk: a temporary session using
// it takes it (booked at its checkout); otherwise the card is credited
// with a payment record, and a member session using it gets it as well.
struct TopUp {
    QString card;
    double amount = 0;
    double bonus = 0;
    int points = 0;
    QString operatorName;
    std::optional<quint64> serial;  // of the session, when one was shown to a person
    // The payment record's machine and remark; empty keeps the desk's (the
    // session's machine or "会员加钱", and "充值").
    QString recordMachine;
    QString recordRemark;
};

struct ChangeResult {
    enum Outcome { Done, Changed, Refused, Failed };
    Outcome outcome = Failed;
    QString error;
    bool done() const { return outcome == Done; }
};

// The one lifecycle of a session. Every start (a member log-in, the
// cashier's or a companion's opening), every end (a checkout at the desk
// or at the PC, the automatic log-off, a companion's close), every change
// of machine and every change of what a session costs (a switch to a
// package or to overnight, an extension, money paid in) goes through one
// function here. Each runs its writes in one transaction and, when they
// cannot be stored, puts the session back as it was and reports why.
//
// The rate grid and overnight package of a start follow one rule: the
// machine's area (SessionArea) and the card class (RateClassFor).
class SessionLifecycle {
public:
    SessionLifecycle(MachineList &list, DataModules &data, const BillingCache &cache, const Clock &clock);

    // --- Starting
    // Starts idle session `s` for `in`: fills it, then stores the card's
    // log-in mark (when `cardToMark` is given: a member card is marked
    // logged in, a temporary card is used up) and the session row in one
    // transaction, then billing starts. False (the session as before,
    // *error set) when the machine is busy or nothing could be stored.
    bool start(TLlves &s, const SessionStart &in, const Tfeica3 *cardToMark = nullptr, QString *error = nullptr);
    // The same, with the writes joining `group` (log-ins that arrive
    // together share one commit). `done(true)` once committed and billing
    // started, `done(false)` when the group was rolled back (the session is
    // put back). False when the writes failed at once (`done` not called).
    bool startInGroup(TLlves &s, const SessionStart &in, const Tfeica3 &cardToMark, CommitGroup &group,
                      std::function<void(bool)> done);

    // --- Ending
    // Ends billing session `s`: a member card is debited with the charge
    // (never more than its money) and a usage record written; a temporary
    // card gets a usage and a payment record of the same amount. Then the
    // session is idle and stored, its away password cleared. At the PC, a
    // temporary session that owes more than it paid is not ended: its clock
    // stops and it waits for the cashier (LeftOwing).
    EndResult end(TLlves &s, const SessionEnd &how);

    // --- Changing a running session
    // Moves the session of `from` to `to` (and the session of `to` to
    // `from`), rows and stored rows alike. With serials given, both must
    // still be the sessions the caller started on.
    ChangeResult move(TLlves &from, TLlves &to, std::optional<quint64> fromSerial = std::nullopt,
                      std::optional<quint64> toSerial = std::nullopt);
    // Switches a running hourly session to a package; the money paid in
    // for it is booked first in the same transaction (on the card of a
    // member, with a payment record).
    ChangeResult switchToPackage(TLlves &s, const PackageSwitch &sw);
    // Extends a package session by a package of `price` and `minutes`.
    ChangeResult extendPackage(TLlves &s, double price, int minutes, std::optional<quint64> serial = std::nullopt);
    // The customer's switch to the overnight package (the caller checked
    // the window and the money); a session already on a package is not
    // switched again (Refused).
    ChangeResult switchToOvernight(TLlves &s);
    // Money paid in (see TopUp). `session` is the billing session using the
    // card, nullptr when none.
    ChangeResult topUp(TLlves *session, const TopUp &t);

    // What the cashier is told when a change could not be stored (nothing
    // took effect), and when the session changed while a person was asked.
    static QString NotStoredText();
    static QString ChangedText(const QString &mi);

    // The post-checkout command of the setting (0 none, 12 restart, 13 shut
    // down; a PC with an away password restarts).
    static int PostCheckoutCommand(int chongqi, const QString &useWajipass);

    // The grid and overnight package a session of class `cardClass` and
    // type `cardType` on machine `s` gets.
    BillingCache::Grid gridFor(const LlveData &machine, const QString &cardClass, int cardType) const;

    MachineList &machineList() { return m_list; }
    DataModules &data() { return m_data; }
    const BillingCache &cache() const { return m_cache; }
    const Clock &clock() const { return m_clock; }

private:
    bool prepareStart(TLlves &s, const SessionStart &in, QString *error);
    std::function<bool()> startWrites(TLlves &s, const Tfeica3 *cardToMark);
    void completeStart(TLlves &s);
    void recompute(TLlves &s);
    // A change of a running session's figures, stored with its row.
    ChangeResult changeRunning(TLlves &s, std::optional<quint64> serial, bool hourlyOnly,
                               const std::function<void()> &change);
    bool commitChange(TLlves &s, const TLlves::Snapshot &before, const QString &logPrefix,
                      const std::function<bool()> &writes, QString *error);

    MachineList &m_list;
    DataModules &m_data;
    const BillingCache &m_cache;
    const Clock &m_clock;
};
