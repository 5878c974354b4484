/*
 * Reads the limits from the settings and counts wrong passwords per key in a sliding time window.
 * The guard keeps one table: refusedFor() only reads it, failed() adds to it and may start a
 * refusal, and a success removes the key. Callers pass the time in, so all calls need the same
 * clock.
 */
#include "clientlink/linklimits.h"

#include "common/settings.h"

#include <algorithm>

namespace {
// Keys kept before old ones are dropped: a flood of made-up card numbers
// must not grow the table without end.
constexpr int kPruneAbove = 4096;
} // namespace

ClientLinkLimits ClientLinkLimits::fromSettings()
{
    const Settings s;
    const QString sec = QStringLiteral("clientlink");
    ClientLinkLimits l;
    l.maxMachines = std::max(1, s.integer(sec, QStringLiteral("maxmachines")));
    l.maxConnections = std::max(1, s.integer(sec, QStringLiteral("maxconnections")));
    l.maxPerAddress = std::max(1, s.integer(sec, QStringLiteral("maxperaddress")));
    l.helloTimeoutSecs = std::max(1, s.integer(sec, QStringLiteral("hellotimeout")));
    // May be 0, which failed() takes as no limit; the other values are raised to at least 1.
    l.passwordTries = std::max(0, s.integer(sec, QStringLiteral("pwtries")));
    l.passwordWindowMinutes = std::max(1, s.integer(sec, QStringLiteral("pwwindow")));
    l.passwordLockoutMinutes = std::max(1, s.integer(sec, QStringLiteral("pwlockout")));
    return l;
}

void PasswordGuard::setLimits(int tries, qint64 windowMs, qint64 lockoutMs)
{
    m_tries = tries;
    m_windowMs = windowMs;
    m_lockoutMs = lockoutMs;
}

qint64 PasswordGuard::refusedFor(const QString &key, qint64 nowMs) const
{
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend() || it->refusedUntil <= nowMs)
        return 0;
    return it->refusedUntil - nowMs;
}

bool PasswordGuard::failed(const QString &key, qint64 nowMs)
{
    if (m_tries <= 0)
        return false;  // no limit
    if (m_entries.size() > kPruneAbove)
        prune(nowMs);
    Entry &e = m_entries[key];
    // Failures during a refusal neither count nor prolong it.
    if (e.refusedUntil > nowMs)
        return false;
    e.failures.push_back(nowMs);
    // With a window of 600000 ms, a failure at 100000 no longer counts at 700000.
    while (!e.failures.empty() && e.failures.front() <= nowMs - m_windowMs)
        e.failures.pop_front();
    if (int(e.failures.size()) < m_tries)
        return false;
    // The count starts afresh, so after the refusal the key has its full number of tries again.
    e.failures.clear();
    e.refusedUntil = nowMs + m_lockoutMs;
    return true;
}

void PasswordGuard::prune(qint64 nowMs)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        const bool recent = !it->failures.empty() && it->failures.back() > nowMs - m_windowMs;
        // Keys still refused stay, so pruning never shortens a refusal.
        if (!recent && it->refusedUntil <= nowMs)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
