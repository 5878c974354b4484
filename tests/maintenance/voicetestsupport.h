#pragma once
// Shared fixture of the voice tests: a temporary program folder with a gf/
// folder, a recording sink and a player on it.
#include "common/programfolder.h"
#include "maintenance/playmp3.h"
#include "maintenance/soundsink.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// Readable failure messages for file lists.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

class VoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        ProgramFolder::set(home.path());
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("gf")));
        player = std::make_unique<Tplaymp3>(sink, home.path());
    }
    void TearDown() override { player.reset(); }

    void createVoiceFile(const QString &name)
    {
        QFile f(home.path() + QStringLiteral("/gf/") + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    // Waits until the player is idle and returns everything played, as names
    // relative to the voice folder; a path outside it is returned whole so
    // that the comparison fails visibly.
    QStringList played()
    {
        EXPECT_TRUE(player->waitIdle(10000));
        const QString prefix = player->Fpath() + QStringLiteral("gf/");
        QStringList names;
        for (const QString &file : sink->files())
            names.append(file.startsWith(prefix) ? file.mid(prefix.size()) : file);
        return names;
    }

    // "2 十 5 元" -> {"2.wav", "十.wav", "5.wav", "元.wav"}
    static QStringList wavs(const QString &spaced)
    {
        QStringList names;
        for (const QString &word : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            names.append(word + QStringLiteral(".wav"));
        return names;
    }

    QTemporaryDir home;
    std::shared_ptr<RecordingSoundSink> sink = std::make_shared<RecordingSoundSink>();
    std::unique_ptr<Tplaymp3> player;
};
