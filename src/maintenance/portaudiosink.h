#pragma once
#include "maintenance/soundsink.h"

#include <QSet>

#include <memory>
#include <mutex>
#include <vector>

// Plays WAV files (anything libsndfile reads) on the default audio output
// with PortAudio's blocking stream API. A missing or unreadable file plays a
// short beep instead, as the system's default sound did on Windows, and
// writes one line to the error log the first time that file fails.
// File names are matched case-insensitively when the exact name does not
// exist ("a.wav" finds "A.wav"), as on the file system the voice files come
// from.
class PortAudioSoundSink : public SoundSink {
public:
    // Initialises PortAudio; nullptr (and the reason in *why) when that fails
    // or when there is no default output device.
    static std::unique_ptr<PortAudioSoundSink> open(QString *why = nullptr);
    ~PortAudioSoundSink() override;
    PortAudioSoundSink(const PortAudioSoundSink &) = delete;
    PortAudioSoundSink &operator=(const PortAudioSoundSink &) = delete;

    void play(const QString &file) override;

    // The file to open for a name: the name itself when it exists, else a
    // case-insensitive match in its folder, else "".
    static QString existingFile(const QString &file);

private:
    PortAudioSoundSink() = default;
    void beep();
    // Plays interleaved float samples; false when no stream could be opened.
    bool playSamples(std::vector<float> samples, int channels, int sampleRate);
    void reportOnce(const QString &key, const QString &text);

    std::mutex m_reportedMutex;
    QSet<QString> m_reported;
};
