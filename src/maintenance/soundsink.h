#pragma once
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

// Where the voice player sends each sound file of an announcement. play()
// returns when the file has been heard (blocking), so one worker thread
// plays an announcement's files one after another. Implementations are
// called from the voice worker thread only.
class SoundSink {
public:
    virtual ~SoundSink() = default;
    virtual void play(const QString &file) = 0;
};

// Plays nothing: used when the machine has no audio output device (or
// LT_VOICE_SINK=null), so the console and the queue work unchanged.
class NullSoundSink : public SoundSink {
public:
    void play(const QString &) override {}
};

// Records the files it is asked to play, in order, for tests. Thread-safe:
// the worker plays while the test thread reads. A test can hold the sink so
// that the worker blocks inside play() while more announcements pile up.
class RecordingSoundSink : public SoundSink {
public:
    void play(const QString &file) override;

    QStringList files() const;
    // Waits until at least count files were played or timeoutMs passed;
    // returns whether the count was reached.
    bool waitForCount(int count, int timeoutMs = 5000) const;
    void clear();

    // While held, play() records its file and then blocks until release().
    void hold();
    void release();
    // Waits until the worker is blocked in play() under hold().
    bool waitUntilBlocked(int timeoutMs = 5000) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    QStringList m_files;
    bool m_held = false;
    bool m_blocked = false;
};

// The sink for this machine: PortAudio playback of the WAV files when an
// audio output device exists, otherwise the null sink. The environment
// variable LT_VOICE_SINK=null forces the null sink (servers, test runs).
std::shared_ptr<SoundSink> CreateSoundSink();
