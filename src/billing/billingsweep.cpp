/*
 * Recomputes the machine rows in sweeps and books out sessions whose prepaid time or money is used
 * up. tickSecond() counts seconds and arms the zero-interval timer, which calls sweepStep() for
 * one row per firing until finishSweep() stops it and clears the counter. Events of the machine
 * list come back here as head-count changes, low-balance warnings and log-offs. m_running and
 * m_sweepIndex carry the sweep from one firing to the next.
 */
#include "billing/billingsweep.h"

#include "billing/llves.h"
#include "billing/machinelist.h"
#include "billing/sessionlifecycle.h"
#include "common/clock.h"
#include "common/errorlog.h"
#include "storage/datamodules.h"

namespace {
const QString kWarningText = QStringLiteral("您的时间差不多到了，如果继续请到吧台充值");
constexpr int kSweepEverySeconds = 60;

bool recomputedByIcon(int icon) { return icon >= 2 && icon <= 5; }
} // namespace

// The list, data modules and clock are references taken from the lifecycle, which must therefore
// outlive this object. No timer runs until start().
BillingSweep::BillingSweep(SessionLifecycle &lifecycle, QObject *parent)
    : QObject(parent), m_lifecycle(lifecycle), m_list(lifecycle.machineList()), m_data(lifecycle.data()),
      m_clock(lifecycle.clock())
{
    m_secondTimer.setInterval(1000);
    connect(&m_secondTimer, &QTimer::timeout, this, &BillingSweep::tickSecond);
    // A zero-interval timer fires whenever the event loop is idle: one row
    // per firing keeps the loop responsive with many machines.
    m_sweepTimer.setInterval(0);
    // The result of sweepStep() can be dropped because finishSweep() stops this timer itself.
    connect(&m_sweepTimer, &QTimer::timeout, this, [this] { sweepStep(); });

    connect(&m_list, &MachineList::billingChanged, this, &BillingSweep::onBillingChanged);
    connect(&m_list, &MachineList::sessionNearlyUsedUp, this, &BillingSweep::warnLowBalance);
    connect(&m_list, &MachineList::sessionExhausted, this, [this](TLlves *s) { autoLogoff(s); });
    recount();
}

// Card types other than 0 and 1 enter neither counter, so onlineCount() leaves them out too.
void BillingSweep::recount()
{
    // Sessions restored before the sweep was created count as well.
    m_memberCount = m_temporaryCount = 0;
    for (int row = 0; row < m_list.count(); ++row) {
        const TLlves *s = m_list.session(row);
        if (!s->fupro)
            continue;
        if (s->catype == 0)
            ++m_temporaryCount;
        else if (s->catype == 1)
            ++m_memberCount;
    }
}

void BillingSweep::start()
{
    m_secondTimer.start();
    beginSweep();
    m_sweepTimer.start();
}

// A sweep cut short here does not go through finishSweep(), so sweepFinished is not emitted, and
// the next sweep begins again at row 0.
void BillingSweep::stop()
{
    m_secondTimer.stop();
    m_sweepTimer.stop();
    m_sweepIndex = -1;
    m_running = false;
}

void BillingSweep::tickSecond()
{
    ++m_secondCounter;
    // The counter goes on rising during a sweep and is cleared at its end, so the 60 seconds run
    // from the end of one sweep to the start of the next. The m_running test keeps a slow sweep
    // from being thrown back to its first row.
    if (m_secondCounter >= kSweepEverySeconds && !m_running) {
        beginSweep();
        m_sweepTimer.start();
    }
    Q_EMIT secondTicked(m_secondCounter);
}

void BillingSweep::beginSweep()
{
    m_sweepIndex = -1;
    m_running = true;
}

bool BillingSweep::sweepStep()
{
    if (!m_running)
        beginSweep();
    ++m_sweepIndex;
    // The end is found one call after the last row: with 3 rows the fourth call returns false. The
    // count is read afresh each time, as the list may change between firings.
    if (m_sweepIndex >= m_list.count()) {
        finishSweep();
        return false;
    }
    const int row = m_sweepIndex;
    TLlves *s = m_list.session(row);
    if (!s->fupro) {
        if (m_idleHook)
            m_idleHook(s->mi);
        const int icon = m_list.icon(row);
        if (icon != MachineList::IconOff && icon != MachineList::IconAdminOut)
            m_list.setIcon(row, MachineList::IconOff);
    }
    // The icon is read again because the idle branch may just have changed it. A failed
    // recomputation is logged and the sweep moves on to the next row.
    if (recomputedByIcon(m_list.icon(row)) && !s->startjifei())
        WriteErrorLog(QStringLiteral("mainForm.Za_Net:") + s->mi + QStringLiteral(": ") + s->lastError());
    return true;
}

void BillingSweep::runSweep()
{
    beginSweep();
    while (sweepStep()) {
    }
}

void BillingSweep::finishSweep()
{
    if (m_settings.SaoExited)
        writeElapsedFigures();
    m_sweepIndex = -1;
    m_running = false;
    m_sweepTimer.stop();
    m_secondCounter = 0;
    Q_EMIT sweepFinished();
}

void BillingSweep::writeElapsedFigures()
{
    // In elapsed-tick mode the figures accumulate in memory: write them
    // once per sweep, all in one transaction.
    DbTransaction tx(m_data.db());
    // Without a transaction nothing is written; the figures stay in the sessions' memory for the
    // next sweep to write.
    if (!tx.ok())
        return;
    for (int row = 0; row < m_list.count(); ++row) {
        TLlves *s = m_list.session(row);
        if (s->fupro)
            m_data.main().TLiveXiaoWriet(*s);
    }
    if (!tx.commit())
        WriteErrorLog(QStringLiteral("mainForm.Za_Net:") + tx.error());
}

void BillingSweep::onBillingChanged(TLlves *s)
{
    // fupro already holds the new state when this runs. catype must still be the one the session
    // was counted under, or the wrong counter goes down.
    const int delta = s->fupro ? 1 : -1;
    if (s->catype == 0)
        m_temporaryCount += delta;
    else if (s->catype == 1)
        m_memberCount += delta;
}

QString BillingSweep::infoText() const
{
    return QStringLiteral("\n  操作员：") + m_operator + QStringLiteral("\n\n") + QStringLiteral("  在线人数：")
           + QString::number(onlineCount()) + QStringLiteral("\n\n") + QStringLiteral("  会员人数：")
           + QString::number(m_memberCount) + QStringLiteral("\n\n") + QStringLiteral("  临时人数：")
           + QString::number(m_temporaryCount) + QStringLiteral("\n\n");
}

QStringList BillingSweep::statusTexts() const
{
    return {QStringLiteral("在线人数:") + QString::number(onlineCount()),
            QStringLiteral("会员人数:") + QString::number(m_memberCount),
            QStringLiteral("临时人数:") + QString::number(m_temporaryCount)};
}

// Messenger and announcer are optional and stay null until set; the log line is emitted in any
// case. adioCheck is a set of bits, tested here for the low-balance voice only.
void BillingSweep::warnLowBalance(TLlves *s)
{
    Q_EMIT logLine(s->mi + kWarningText);
    if (m_messenger)
        m_messenger->sendToMachine(s->mi, ServerCode::LowBalanceWarning, kWarningText, quint32(kMessageColour));
    if ((m_settings.adioCheck & VoiceOption::LowBalance) && m_announcer)
        m_announcer->announceLowBalance(s->mi);
}

bool BillingSweep::autoLogoff(TLlves *s) { return logOff(s, false, nullptr); }

bool BillingSweep::checkoutAtPc(TLlves *s, bool *owing) { return logOff(s, true, owing); }

// Shared by the sweep's log-off and the checkout at the PC. *owing is written only after the
// lifecycle has run, so a caller must initialise it for the idle case.
bool BillingSweep::logOff(TLlves *s, bool atPc, bool *owing)
{
    // An idle session has nothing to book (a second exit event, a checkout
    // request from a PC nobody is using).
    if (!s || !s->fupro)
        return false;
    SessionEnd how;
    how.where = atPc ? SessionEnd::Where::Pc : SessionEnd::Where::Sweep;
    how.operatorName = m_operator;
    how.remark = QStringLiteral("自动下机");
    how.postCheckout = m_settings.chongqi;
    const EndResult r = m_lifecycle.end(*s, how);
    if (owing)
        *owing = r.outcome == EndResult::LeftOwing;
    // Has to be tested before ended(): a session left owing counts as handled and returns true,
    // but gets neither the log-off message nor a command to the machine.
    if (r.outcome == EndResult::LeftOwing)
        return true;
    if (!r.ended())
        return false;  // nothing written: the customer keeps billing, the next sweep tries again
    Q_EMIT messageLine(s->mi + QStringLiteral("自动下机结账了"));
    if (r.command && m_messenger)
        m_messenger->sendToMachine(s->mi, r.command, QString());
    return true;
}
