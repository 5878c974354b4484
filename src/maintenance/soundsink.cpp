/*
 * Records the files a player is told to play and lets a test stop the worker at a known point. All
 * waiters share m_changed, so a change that can satisfy one is followed by notify_all and each
 * waiter checks its own condition. For a pile-up, call hold before queuing, then waitUntilBlocked,
 * and end with release.
 */
#include "maintenance/soundsink.h"

#include <chrono>

void RecordingSoundSink::play(const QString &file)
{
    std::unique_lock lock(m_mutex);
    m_files.append(file);
    m_changed.notify_all();
    if (!m_held)
        return;
    m_blocked = true;
    m_changed.notify_all();
    // The wait gives up the mutex, so files() and release() can run meanwhile; without release()
    // the worker stays here.
    m_changed.wait(lock, [this] { return !m_held; });
    m_blocked = false;
}

QStringList RecordingSoundSink::files() const
{
    std::lock_guard lock(m_mutex);
    return m_files;
}

bool RecordingSoundSink::waitForCount(int count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_files.size() >= count; });
}

void RecordingSoundSink::clear()
{
    std::lock_guard lock(m_mutex);
    m_files.clear();
}

void RecordingSoundSink::hold()
{
    std::lock_guard lock(m_mutex);
    m_held = true;
}

void RecordingSoundSink::release()
{
    std::lock_guard lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
}

bool RecordingSoundSink::waitUntilBlocked(int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_blocked; });
}
