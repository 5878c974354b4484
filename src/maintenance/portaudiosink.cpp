/*
 * Plays sound files through PortAudio, reading them whole with libsndfile. CreateSoundSink picks
 * the sink: open hands out an object only after PortAudio is initialised and a default output
 * exists, and the destructor ends that session. play resolves the name, loads the samples and
 * passes them to playSamples, which opens a fresh stream for each sound and returns after it has
 * ended; beep goes the same way with a generated tone. Playback failures pass through reportOnce,
 * which logs one line per key.
 */
#include "maintenance/portaudiosink.h"

#include "common/errorlog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <portaudio.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#ifdef LT_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef LT_HAVE_JACK
#include <jack/jack.h>
#endif

namespace {

constexpr const char *kLogPrefix = "Tplaymp3.";

// PortAudio probes every ALSA and JACK back end at start and the libraries
// print each failed probe to stderr; on a server without sound that is
// dozens of lines per start. Failures we care about come back as PortAudio
// error codes and go to the error log instead.
#ifdef LT_HAVE_ALSA
void quietAlsa(const char *, int, const char *, int, const char *, ...) {}
#endif
#ifdef LT_HAVE_JACK
void quietJack(const char *) {}
#endif

void silenceAudioBackEnds()
{
#ifdef LT_HAVE_ALSA
    snd_lib_error_set_handler(quietAlsa);
#endif
#ifdef LT_HAVE_JACK
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
#endif
}

QString paText(PaError error)
{
    return QString::fromUtf8(Pa_GetErrorText(error));
}

} // namespace

std::unique_ptr<PortAudioSoundSink> PortAudioSoundSink::open(QString *why)
{
    // Must come before Pa_Initialize, since the probing that prints happens in there.
    silenceAudioBackEnds();
    const PaError error = Pa_Initialize();
    if (error != paNoError) {
        if (why)
            *why = QStringLiteral("PortAudio: ") + paText(error);
        return nullptr;
    }
    if (Pa_GetDefaultOutputDevice() == paNoDevice) {
        // Initialisation succeeded, but no object will exist whose destructor could undo it, so it
        // is undone here.
        Pa_Terminate();
        if (why)
            *why = QStringLiteral("no audio output device");
        return nullptr;
    }
    return std::unique_ptr<PortAudioSoundSink>(new PortAudioSoundSink);
}

PortAudioSoundSink::~PortAudioSoundSink()
{
    Pa_Terminate();
}

QString PortAudioSoundSink::existingFile(const QString &file)
{
    const QFileInfo info(file);
    if (info.isFile())
        return file;
    const QDir dir = info.dir();
    const QStringList entries = dir.entryList(QDir::Files | QDir::Hidden);
    // The first entry that matches wins when several names differ only in case.
    for (const QString &entry : entries) {
        if (entry.compare(info.fileName(), Qt::CaseInsensitive) == 0)
            return dir.filePath(entry);
    }
    return QString();
}

void PortAudioSoundSink::play(const QString &file)
{
    const QString path = existingFile(file);
    if (path.isEmpty()) {
        reportOnce(file, QStringLiteral("sound file missing: ") + file);
        beep();
        return;
    }

    SF_INFO info{};
    SNDFILE *sound = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!sound) {
        // With no handle to ask, sf_strerror(nullptr) gives the error of the failed open.
        reportOnce(file, QStringLiteral("sound file unreadable: ") + file + QStringLiteral(" ")
                             + QString::fromUtf8(sf_strerror(nullptr)));
        beep();
        return;
    }
    std::vector<float> samples;
    if (info.frames > 0 && info.channels > 0) {
        samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
        // The header may promise more frames than can be read. The vector is cut to what arrived:
        // 1000 stereo frames announced and 900 read leave 1800 samples, without 100 frames of
        // silence at the end.
        const sf_count_t read = sf_readf_float(sound, samples.data(), info.frames);
        samples.resize(static_cast<size_t>(std::max<sf_count_t>(read, 0)) * static_cast<size_t>(info.channels));
    }
    sf_close(sound);
    // A file without audio data stays silent: no beep and no log line.
    if (!samples.empty())
        playSamples(std::move(samples), info.channels, info.samplerate);
}

void PortAudioSoundSink::beep()
{
    // 150 ms of 880 Hz with 10 ms fades, quiet enough not to startle.
    constexpr int rate = 16000;
    // 16000 * 150 / 1000 = 2400 frames, of which each fade takes 160.
    constexpr int frames = rate * 150 / 1000;
    constexpr int fade = rate / 100;
    std::vector<float> samples(frames);
    for (int i = 0; i < frames; ++i) {
        // Rises from 0 to 1 over the first 160 frames and falls over the last 160, so i = 80 gives
        // 0.5 and the tone neither starts nor ends with a click.
        const float envelope = std::min({1.0f, float(i) / fade, float(frames - i) / fade});
        samples[size_t(i)] = 0.3f * envelope * float(std::sin(2.0 * std::numbers::pi * 880.0 * i / rate));
    }
    playSamples(std::move(samples), 1, rate);
}

bool PortAudioSoundSink::playSamples(std::vector<float> samples, int channels, int sampleRate)
{
    PaStream *stream = nullptr;
    // No input channels, and a null callback, which selects the blocking mode that Pa_WriteStream
    // needs.
    PaError error = Pa_OpenDefaultStream(&stream, 0, channels, paFloat32, sampleRate,
                                         paFramesPerBufferUnspecified, nullptr, nullptr);
    if (error != paNoError && channels == 1) {
        // Some devices only take stereo: duplicate the mono channel.
        std::vector<float> stereo(samples.size() * 2);
        for (size_t i = 0; i < samples.size(); ++i)
            stereo[2 * i] = stereo[2 * i + 1] = samples[i];
        samples.swap(stereo);
        channels = 2;
        error = Pa_OpenDefaultStream(&stream, 0, channels, paFloat32, sampleRate,
                                     paFramesPerBufferUnspecified, nullptr, nullptr);
    }
    if (error != paNoError) {
        // channels is already 2 here if the mono retry failed too, so a beep that cannot be played
        // is reported under "open:2:16000".
        reportOnce(QStringLiteral("open:%1:%2").arg(channels).arg(sampleRate),
                   QStringLiteral("cannot open the audio output (%1 Hz): ").arg(sampleRate) + paText(error));
        return false;
    }
    error = Pa_StartStream(stream);
    if (error == paNoError) {
        const unsigned long frames = static_cast<unsigned long>(samples.size() / size_t(channels));
        // An underflow only means a short glitch; the rest still plays.
        error = Pa_WriteStream(stream, samples.data(), frames);
        if (error == paOutputUnderflowed)
            error = paNoError;
        // Called after a failed write too; the write error is then kept in preference to the stop
        // error.
        const PaError stopError = Pa_StopStream(stream);  // waits until the buffers have played
        if (error == paNoError)
            error = stopError;
    }
    Pa_CloseStream(stream);
    if (error != paNoError)
        reportOnce(QStringLiteral("play"), QStringLiteral("audio playback failed: ") + paText(error));
    return error == paNoError;
}

void PortAudioSoundSink::reportOnce(const QString &key, const QString &text)
{
    {
        std::lock_guard lock(m_reportedMutex);
        if (m_reported.contains(key))
            return;
        // The key stays for the life of the sink. The lock ends with this block, so it is not held
        // during logging.
        m_reported.insert(key);
    }
    WriteErrorLog(QString::fromLatin1(kLogPrefix) + QStringLiteral("play:") + text);
}

std::shared_ptr<SoundSink> CreateSoundSink()
{
    if (qEnvironmentVariable("LT_VOICE_SINK").compare(QStringLiteral("null"), Qt::CaseInsensitive) == 0)
        return std::make_shared<NullSoundSink>();
    QString why;
    if (std::shared_ptr<SoundSink> sink = PortAudioSoundSink::open(&why))
        return sink;
    WriteErrorLog(QString::fromLatin1(kLogPrefix) + QStringLiteral("create:announcements are silent, ") + why);
    return std::make_shared<NullSoundSink>();
}
