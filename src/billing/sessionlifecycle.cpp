#include "billing/sessionlifecycle.h"

#include <QPointer>

#include <algorithm>

#include "billing/machinelist.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "common/helpers.h"
#include "common/protocolcodes.h"
#include "storage/commitgroup.h"
#include "storage/datamodules.h"

namespace {
const QString kBusy = QStringLiteral("这台电脑已计费，不能重复开通。");
const QString kNotStored = QStringLiteral("the change could not be stored");

void exchangeRowDisplay(MachineList &list, int a, int b)
{
    for (int c = 1; c < MachineList::kColumnCount; ++c) {
        if (c == 8)
            continue;
        const QString t = list.text(a, c);
        list.setText(a, c, list.text(b, c));
        list.setText(b, c, t);
    }
    const int icon = list.icon(a);
    list.setIcon(a, list.icon(b));
    list.setIcon(b, icon);
}
} // namespace

SessionLifecycle::SessionLifecycle(MachineList &list, DataModules &data, const BillingCache &cache, const Clock &clock)
    : m_list(list), m_data(data), m_cache(cache), m_clock(clock)
{
}

QString SessionLifecycle::NotStoredText() { return QStringLiteral("数据保存失败，这次操作没有生效，请重试！"); }

QString SessionLifecycle::ChangedText(const QString &mi)
{
    return mi + QStringLiteral(" 的上机情况已经变了（已下机、已结账或换了人），这次操作没有执行，请重新操作！");
}

int SessionLifecycle::PostCheckoutCommand(int chongqi, const QString &useWajipass)
{
    if (chongqi == 1)
        return ServerCode::Restart;
    if (chongqi == 2)
        return ServerCode::Shutdown;
    // A PC left with an away password restarts, so the next customer does
    // not find the previous one's session behind it.
    return useWajipass.size() > 1 ? int(ServerCode::Restart) : 0;
}

BillingCache::Grid SessionLifecycle::gridFor(const LlveData &machine, const QString &cardClass, int cardType) const
{
    return m_cache.gridFor(SessionArea(machine), RateClassFor(cardClass, cardType));
}

bool SessionLifecycle::commitChange(TLlves &s, const TLlves::Snapshot &before, const QString &logPrefix,
                                    const std::function<bool()> &writes, QString *error)
{
    bool ok = false;
    QString failure;
    {
        DbTransaction tx(m_data.db());
        ok = tx.ok() && writes() && tx.commit();
        if (!ok) {
            failure = tx.error().isEmpty() ? m_data.db().lastError() : tx.error();
            if (failure.isEmpty())
                failure = m_data.cards().route().lastError();
            tx.rollback();
        }
    }
    if (ok)
        return true;
    if (failure.isEmpty())
        failure = kNotStored;
    s.putBack(before);
    WriteErrorLog(logPrefix + s.mi + QStringLiteral(": ") + failure);
    if (error)
        *error = failure;
    return false;
}

// ---------------------------------------------------------------- starting

bool SessionLifecycle::prepareStart(TLlves &s, const SessionStart &in, QString *error)
{
    if (s.fupro || s.startPending()) {
        if (error)
            *error = kBusy;
        return false;
    }
    const BillingCache::Grid grid = gridFor(s, in.cardClass, in.cardType);
    s.begin(in, m_clock.now(), grid.lines, grid.parsed, m_cache.overnightOfArea(SessionArea(s)));
    return true;
}

std::function<bool()> SessionLifecycle::startWrites(TLlves &s, const Tfeica3 *cardToMark)
{
    LlveData row = s;
    row.fupro = true;
    std::optional<Tfeica3> card;
    if (cardToMark)
        card = *cardToMark;
    return [this, row, card] {
        return (!card || m_data.cards().xiaoetdenlu(*card)) && m_data.main().UpdateTLlve(row);
    };
}

void SessionLifecycle::recompute(TLlves &s)
{
    // The list row first, then the figures: the computation may end the
    // session (its exit event), after which the row shows it idle.
    m_list.refreshRow(&s);
    if (!s.startjifei())
        WriteErrorLog(QStringLiteral("mainForm.Za_Net:") + s.mi + QStringLiteral(": ") + s.lastError());
    // Every stored start and change of a running session comes here.
    m_list.announceSessionChange(&s);
}

void SessionLifecycle::completeStart(TLlves &s)
{
    s.Setfupro(true);
    recompute(s);
    s.ImageIndexdd = m_list.icon(m_list.findRow(s.mi));
}

bool SessionLifecycle::start(TLlves &s, const SessionStart &in, const Tfeica3 *cardToMark, QString *error)
{
    const TLlves::Snapshot before = s.snapshot();
    bool filled = false;
    bool ok = false;
    QString failure;
    {
        // Opening the transaction first settles a pending group of log-ins,
        // which may have started this very machine.
        DbTransaction tx(m_data.db());
        if (!tx.ok()) {
            failure = tx.error();
        } else if ((filled = prepareStart(s, in, &failure))) {
            ok = startWrites(s, cardToMark)() && tx.commit();
            if (!ok) {
                failure = tx.error().isEmpty() ? m_data.db().lastError() : tx.error();
                tx.rollback();
            }
        }
    }
    if (!ok) {
        if (filled)
            s.putBack(before);
        if (failure.isEmpty())
            failure = kNotStored;
        if (error)
            *error = failure;
        return false;
    }
    completeStart(s);
    return true;
}

bool SessionLifecycle::startInGroup(TLlves &s, const SessionStart &in, const Tfeica3 &cardToMark, CommitGroup &group,
                                    std::function<void(bool)> done)
{
    const TLlves::Snapshot before = s.snapshot();
    if (!prepareStart(s, in, nullptr))
        return false;
    s.setStartPending(true);
    const QPointer<TLlves> session(&s);
    const bool added = group.add(startWrites(s, &cardToMark), [this, session, before, done](bool committed) {
        if (!session)
            return;  // the machine was removed meanwhile
        session->setStartPending(false);
        if (!committed)
            session->putBack(before);
        if (done)
            done(committed);
        if (committed && session)
            completeStart(*session);
    });
    if (!added) {
        s.setStartPending(false);
        s.putBack(before);
    }
    return added;
}

// ------------------------------------------------------------------ ending

EndResult SessionLifecycle::end(TLlves &s, const SessionEnd &how)
{
    EndResult r;
    if (how.serial && *how.serial != s.serial()) {
        r.outcome = EndResult::Changed;
        return r;
    }
    if (!s.fupro) {
        r.outcome = EndResult::NotBilling;
        return r;
    }
    const bool onCard = s.catype != 0;
    const TLlves::Snapshot before = s.snapshot();
    MainData &store = m_data.main();

    if (how.where == SessionEnd::Where::Pc && !onCard
        && (s.isOwing() || RoundCents(s.xifei) > RoundCents(s.yufei))) {
        // The customer leaves owing more than was paid: nothing is written
        // off. The clock stops and the cashier collects at the desk.
        if (s.isOwing() || commitChange(s, before, QStringLiteral("mainForm.xianjiexit:"),
                                        [&] {
                                            s.markOwing();
                                            return store.UpdateTLlve(s);
                                        },
                                        &r.error)) {
            m_list.refreshRow(&s);
            m_list.announceSessionChange(&s);
            r.outcome = EndResult::LeftOwing;
            r.charged = s.xifei;
        }
        return r;
    }

    const int command = how.postCheckout ? PostCheckoutCommand(*how.postCheckout, s.useWajipass) : 0;
    const QString prefix = how.where == SessionEnd::Where::Desk ? QStringLiteral("mainForm.NewSpeedButton5Click:")
                                                                : QStringLiteral("mainForm.xianjiexit:");
    const bool ok = commitChange(s, before, prefix, [&] {
        s.Setfupro(false);
        if (onCard) {
            // A card is never debited more than the money of its session.
            s.xifei = std::min(s.xifei, s.yufei);
        } else if (how.charged) {
            s.settleCharge(*how.charged, how.change);
        } else if (!s.usbaotimed) {
            // The money actually paid, bonus excluded, is the most a
            // temporary card is charged when nobody decided otherwise.
            s.settleCharge(std::min(s.xifei, s.yufei - s.yaofeis), how.change);
        }
        r.charged = s.xifei;
        // The usage record keeps the session's top-up remark; the payment
        // record carries how it ended. Both carry the same amount.
        LlveData ended = s;
        bool written = store.savejilu(ended, how.origin, how.operatorName);
        if (!onCard) {
            s.noteEnd(how.remark);
            ended = s;
            written = written && store.SaveAddfeiJILU(ended, how.origin, how.operatorName);
        }
        s.finish();
        written = written && store.UpdateTLlve(s) && store.UpdateuseWajipassQueryTLlve(s.mi, s.useWajipass) == 1;
        // The card goes last: with the remote data mode it is the one write
        // outside this transaction.
        return written && (!onCard || m_data.cards().savefeitable(ended));
    }, &r.error);
    if (!ok)
        return r;
    m_list.clearRow(m_list.findRow(s.mi));
    m_list.announceSessionChange(&s);
    r.outcome = EndResult::Ended;
    r.command = command;
    return r;
}

// ------------------------------------------------------ changing a session

ChangeResult SessionLifecycle::move(TLlves &a, TLlves &b, std::optional<quint64> fromSerial,
                                    std::optional<quint64> toSerial)
{
    ChangeResult r;
    const int rowA = m_list.findRow(a.mi);
    const int rowB = m_list.findRow(b.mi);
    if (&a == &b || rowA < 0 || rowB < 0) {
        r.outcome = ChangeResult::Refused;
        return r;
    }
    if ((fromSerial && *fromSerial != a.serial()) || (toSerial && *toSerial != b.serial())) {
        r.outcome = ChangeResult::Changed;
        return r;
    }
    const TLlves::Snapshot oldA = a.snapshot();
    const TLlves::Snapshot oldB = b.snapshot();
    // The row texts are read (and so formatted) from the sessions as they
    // were, then exchanged, before the sessions themselves move.
    exchangeRowDisplay(m_list, rowA, rowB);
    a.takeCustomerOf(oldB);
    b.takeCustomerOf(oldA);
    a.ImageIndexdd = m_list.icon(rowA);
    b.ImageIndexdd = m_list.icon(rowB);

    bool ok = false;
    {
        DbTransaction tx(m_data.db());
        ok = tx.ok() && m_data.main().UpdateTLlve(a) && m_data.main().UpdateTLlve(b) && tx.commit();
        if (!ok) {
            r.error = tx.error().isEmpty() ? m_data.db().lastError() : tx.error();
            tx.rollback();
        }
    }
    if (!ok) {
        // The stored rows still hold the old places: show them that way.
        exchangeRowDisplay(m_list, rowA, rowB);
        a.putBack(oldA);
        b.putBack(oldB);
        WriteErrorLog(QStringLiteral("listview1dbragdrop 出错") + QStringLiteral(": ") + r.error);
        return r;
    }
    m_list.announceSessionChange(&a);
    m_list.announceSessionChange(&b);
    r.outcome = ChangeResult::Done;
    return r;
}

namespace {
// Checks shared by the changes of a running session.
bool mayChange(const TLlves &s, std::optional<quint64> serial, ChangeResult &r)
{
    if (serial && *serial != s.serial()) {
        r.outcome = ChangeResult::Changed;
        return false;
    }
    if (!s.fupro || s.isOwing()) {
        r.outcome = ChangeResult::Refused;
        return false;
    }
    return true;
}
} // namespace

ChangeResult SessionLifecycle::switchToPackage(TLlves &s, const PackageSwitch &sw)
{
    ChangeResult r;
    if (!mayChange(s, sw.serial, r))
        return r;
    if (s.usbaotimed || s.jifeitype == 4) {
        r.outcome = ChangeResult::Refused;
        return r;
    }
    const TLlves::Snapshot before = s.snapshot();
    const bool credit = sw.topUp > 0 && s.catype != 0;
    MainData &store = m_data.main();
    CardData &cards = m_data.cards();
    bool cardWritten = false;
    const bool ok = commitChange(s, before, QStringLiteral("mainForm.N71Click:"), [&] {
        bool written = true;
        if (sw.topUp > 0) {
            s.addMoney(sw.topUp, sw.topUpBonus);
            // The cash a member pays for the package is money on the card:
            // booked as a top-up, as at the desk.
            if (credit)
                written = store.SaveAddfeiJILUFei(sw.topUp, sw.topUpBonus, s.qingyuNameID, kPayTopUp, s.CAHO, s.mi,
                                                  sw.operatorName);
        }
        s.switchToPackage(sw.price, sw.minutes, sw.label);
        written = written && store.UpdateTLlve(s);
        if (written && credit)
            written = cardWritten = cards.creditCard(s.CAHO, sw.topUp, sw.topUpBonus, sw.topUpPoints);
        return written;
    }, &r.error);
    if (!ok) {
        if (cardWritten && cards.route().isRemote() && !cards.changesFollowLocalTransaction())
            cards.creditCard(before.data.CAHO, -sw.topUp, -sw.topUpBonus, -sw.topUpPoints);
        return r;
    }
    recompute(s);
    r.outcome = ChangeResult::Done;
    return r;
}

ChangeResult SessionLifecycle::changeRunning(TLlves &s, std::optional<quint64> serial, bool hourlyOnly,
                                             const std::function<void()> &change)
{
    ChangeResult r;
    if (!mayChange(s, serial, r))
        return r;
    if (hourlyOnly && (s.usbaotimed || s.jifeitype == 4)) {
        r.outcome = ChangeResult::Refused;
        return r;
    }
    if (!commitChange(s, s.snapshot(), QStringLiteral("mainForm.N71Click:"), [&] {
            change();
            return m_data.main().UpdateTLlve(s);
        }, &r.error))
        return r;
    recompute(s);
    r.outcome = ChangeResult::Done;
    return r;
}

ChangeResult SessionLifecycle::extendPackage(TLlves &s, double price, int minutes, std::optional<quint64> serial)
{
    return changeRunning(s, serial, false, [&] { s.extendPackage(price, minutes); });
}

ChangeResult SessionLifecycle::switchToOvernight(TLlves &s)
{
    // A session already on a package (the overnight one included) is not
    // switched, so a repeated request is not charged again.
    return changeRunning(s, std::nullopt, true, [&] { s.switchToOvernight(); });
}

ChangeResult SessionLifecycle::topUp(TLlves *s, const TopUp &t)
{
    ChangeResult r;
    if (s && t.serial && *t.serial != s->serial()) {
        r.outcome = ChangeResult::Changed;
        return r;
    }
    if (s && !s->fupro)
        s = nullptr;  // an idle session holds no money of its own
    MainData &store = m_data.main();
    if (s && s->catype == 0) {
        // A temporary session's money is booked at its checkout.
        if (!commitChange(*s, s->snapshot(), QStringLiteral("mainForm.ListCahoAddfei:"), [&] {
                s->addMoney(t.amount, t.bonus);
                return store.UpdateTLlve(*s);
            }, &r.error))
            return r;
        recompute(*s);
        r.outcome = ChangeResult::Done;
        return r;
    }

    CardData &cards = m_data.cards();
    bool exists = false;
    if (!cards.cardExists(t.card, &exists)) {
        r.error = cards.route().lastError();
        WriteErrorLog(QStringLiteral("mainForm.Addfeigong:") + t.card + QStringLiteral(": ") + r.error);
        return r;
    }
    if (!exists) {
        // Money for a card that does not exist would show up in the
        // reports without being on any card.
        r.outcome = ChangeResult::Refused;
        return r;
    }
    const QString mi = !t.recordMachine.isEmpty() ? t.recordMachine : s ? s->mi : QStringLiteral("会员加钱");
    const int areaId = s ? s->qingyuNameID : -1;
    bool cardWritten = false;
    QString failure;
    bool ok = false;
    const TLlves::Snapshot before = s ? s->snapshot() : TLlves::Snapshot();
    {
        DbTransaction tx(m_data.db());
        ok = tx.ok();
        if (ok && s) {
            s->addMoney(t.amount, t.bonus);
            ok = store.UpdateTLlve(*s);
        }
        ok = ok && store.SaveAddfeiJILUFei(t.amount, t.bonus, areaId, kPayTopUp, t.card, mi, t.operatorName,
                                           t.recordRemark.isEmpty() ? QStringLiteral("充值") : t.recordRemark);
        // The card goes last: with the remote data mode it is the one write
        // outside this transaction, so it only runs once everything local
        // has been written.
        ok = ok && (cardWritten = cards.creditCard(t.card, t.amount, t.bonus, t.points));
        ok = ok && tx.commit();
        if (!ok) {
            failure = tx.error().isEmpty() ? m_data.db().lastError() : tx.error();
            if (failure.isEmpty())
                failure = cards.route().lastError();
            tx.rollback();
        }
    }
    if (!ok) {
        if (cardWritten && cards.route().isRemote() && !cards.changesFollowLocalTransaction())
            cards.creditCard(t.card, -t.amount, -t.bonus, -t.points);
        if (s)
            s->putBack(before);
        r.error = failure.isEmpty() ? kNotStored : failure;
        WriteErrorLog(QStringLiteral("mainForm.Addfeigong:") + t.card + QStringLiteral(": ") + r.error);
        return r;
    }
    if (s)
        recompute(*s);
    r.outcome = ChangeResult::Done;
    return r;
}
