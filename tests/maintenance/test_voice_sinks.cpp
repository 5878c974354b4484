// The sound sinks, the choice between them, and the shipped voice files.
#include "common/programfolder.h"
#include "maintenance/playmp3.h"
#include "maintenance/portaudiosink.h"
#include "maintenance/soundsink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdlib>
#include <thread>

namespace {

TEST(VoiceSink, ExistingFileMatchesNamesCaseInsensitively)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("A.wav")));
    // Opening for writing creates an empty file; the lookup goes by name, so no audio data is
    // needed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(PortAudioSoundSink::existingFile(dir.filePath(QStringLiteral("A.wav"))), dir.filePath(QStringLiteral("A.wav")));
    // The result carries the spelling found on disk, not the one asked for: a.wav comes back as
    // A.wav. A missing file and a missing folder both give an empty string.
    EXPECT_EQ(PortAudioSoundSink::existingFile(dir.filePath(QStringLiteral("a.wav"))), dir.filePath(QStringLiteral("A.wav")));
    EXPECT_TRUE(PortAudioSoundSink::existingFile(dir.filePath(QStringLiteral("b.wav"))).isEmpty());
    EXPECT_TRUE(PortAudioSoundSink::existingFile(dir.filePath(QStringLiteral("nope/a.wav"))).isEmpty());
}

TEST(VoiceSink, RecordingSinkRecordsFromAnotherThreadAndWaitsForACount)
{
    RecordingSoundSink sink;
    // The sink is filled on this thread while the test thread waits on it, as happens with the
    // player's worker. With a single writer the order is fixed, so the entries can be compared by
    // index.
    std::thread player([&] {
        for (int i = 0; i < 50; ++i)
            sink.play(QString::number(i));
    });
    EXPECT_TRUE(sink.waitForCount(50));
    player.join();
    const QStringList files = sink.files();
    ASSERT_EQ(files.size(), 50);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(files[i], QString::number(i));
    // A 51st file never comes, so this call has to run into its timeout and return false instead
    // of hanging.
    EXPECT_FALSE(sink.waitForCount(51, 20));
}

TEST(VoiceSink, EnvironmentCanForceTheNullSink)
{
    ::setenv("LT_VOICE_SINK", "null", 1);
    // The variable belongs to the whole process, so it is removed right after the sink is made,
    // before any check; left set, it would force the null sink on later tests too.
    const std::shared_ptr<SoundSink> sink = CreateSoundSink();
    ::unsetenv("LT_VOICE_SINK");
    EXPECT_NE(dynamic_cast<NullSoundSink *>(sink.get()), nullptr);
}

TEST(VoiceSink, WithoutAnOutputDeviceTheNullSinkIsChosenAndLoggedOnce)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The log file is looked for in the program folder, so the folder must point to the fresh
    // directory before a sink is created. Entries from elsewhere would spoil the count below.
    ProgramFolder::set(home.path());
    ::unsetenv("LT_VOICE_SINK");

    QString why;
    // Asking the device directly tells which outcome to expect, so the test holds on machines with
    // and without sound output.
    const bool haveDevice = PortAudioSoundSink::open(&why) != nullptr;
    const std::shared_ptr<SoundSink> sink = CreateSoundSink();
    ASSERT_NE(sink, nullptr);
    QFile log(home.filePath(QStringLiteral("errer.txt")));
    if (haveDevice) {
        EXPECT_NE(dynamic_cast<PortAudioSoundSink *>(sink.get()), nullptr);
        EXPECT_FALSE(log.exists());
    } else {
        EXPECT_FALSE(why.isEmpty());
        EXPECT_NE(dynamic_cast<NullSoundSink *>(sink.get()), nullptr);
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        // The text is decoded as UTF-16 from the third byte on, past the place of the byte order
        // mark.
        const QString text = QString::fromUtf16(reinterpret_cast<const char16_t *>(log.readAll().constData() + 2));
        // One entry in total, although open() was also called directly above: the failed attempt
        // there must not log this message itself.
        EXPECT_EQ(text.count(QStringLiteral("Tplaymp3.create:announcements are silent")), 1) << text.toStdString();
    }
    // Either sink accepts a file without throwing or blocking for long.
    if (!haveDevice)
        sink->play(home.filePath(QStringLiteral("gf/missing.wav")));
}

// Every file an announcement can name, as shipped next to the binary.
QStringList announcedFiles()
{
    // Names are without the extension. A new voice file has to be added here as well, because the
    // shipping test below checks just this list.
    QStringList names;
    for (char d = '0'; d <= '9'; ++d)
        names << QString(QLatin1Char(d));
    for (char l = 'A'; l <= 'Z'; ++l)
        names << QString(QLatin1Char(l));
    names << QStringLiteral("-") << QStringLiteral("点") << QStringLiteral("十") << QStringLiteral("百")
          << QStringLiteral("千") << QStringLiteral("万") << QStringLiteral("元") << QStringLiteral("号机")
          << QStringLiteral("负") << QStringLiteral("start8") << QStringLiteral("account") << QStringLiteral("add")
          << QStringLiteral("hellot") << QStringLiteral("ch") << QStringLiteral("exit5") << QStringLiteral("kyjh")
          << QStringLiteral("paddc2") << QStringLiteral("呼叫网管");
    return names;
}

TEST(VoiceFiles, TheBuildShipsEveryVoiceFileAsSmallMonoWav)
{
    const QString folder = QStringLiteral(LT_BINARY_DIR) + QStringLiteral("/bin/gf/");
    for (const QString &name : announcedFiles()) {
        const QString path = folder + name + QStringLiteral(".wav");
        // Zeroed first because libsndfile expects the format field to be 0 when a file is opened
        // for reading; sf_open then fills it in.
        SF_INFO info{};
        // encodeName turns the name into the file system's encoding, which the Chinese names need.
        SNDFILE *sound = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
        // A missing file ends the test here, since there is nothing to close or measure; the
        // property checks below let the loop go on to the next file.
        ASSERT_NE(sound, nullptr) << path.toStdString();
        sf_close(sound);
        EXPECT_EQ(info.channels, 1) << path.toStdString();
        EXPECT_TRUE(info.samplerate == 16000 || info.samplerate == 22050) << path.toStdString();
        // The mask keeps the sample encoding and drops the container bits.
        EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16) << path.toStdString();
        // Something audible, and no phrase longer than a few seconds.
        EXPECT_GT(info.frames, info.samplerate / 20) << path.toStdString();
        EXPECT_LT(info.frames, info.samplerate * 6) << path.toStdString();
    }
}

} // namespace
