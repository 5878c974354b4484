// The voice player: spoken number forms, letter-by-letter reading, the
// enabled switch and the queue with its worker.
#include "voicetestsupport.h"

#include <QDir>

namespace {

// One row drives both SpokenNumber tests. The file list is compared in order, so it also fixes
// where unit words and zeros are spoken.
struct NumberCase {
    const char *text;
    const char *files;  // voice-folder names without ".wav", space-separated
};

// With up to five integer digits, a nonzero digit above the ones place is followed by its unit
// word, an inner zero is spoken as a bare 0 and a zero in the ones place is silent: 105 gives 1 百
// 0 5, 20 gives 2 十, 10000 gives 1 万 0 0 0. An integer part of 0 is dropped before a decimal
// point, so 0.5 starts with 点, but 0 alone is spoken. Zeros after the point stay, as in 5.50.
const NumberCase kNumberCases[] = {
    {"25", "2 十 5 元"},
    {"105", "1 百 0 5 元"},
    {"20", "2 十 元"},
    {"10.5", "1 十 点 5 元"},
    {"0.5", "点 5 元"},
    {"5.50", "5 点 5 0 元"},
    {"0", "0 元"},
    {"7", "7 元"},
    {"1005", "1 千 0 0 5 元"},
    {"12345", "1 万 2 千 3 百 4 十 5 元"},
    {"10000", "1 万 0 0 0 元"},
    {"0.05", "点 0 5 元"},
    // Integer parts above five digits: every digit, zeros too, no unit words.
    {"1002003", "1 0 0 2 0 0 3 元"},
    {"100000", "1 0 0 0 0 0 元"},
    {"123456.05", "1 2 3 4 5 6 点 0 5 元"},
};

class SpokenNumber : public VoiceTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(SpokenNumber, PlaysTheDigitAndUnitFilesInOrder)
{
    // startplay empties the pending list, setsuzi fills it and playsListw hands it to the worker;
    // played() waits for the worker to go idle before it reads the sink.
    const NumberCase c = GetParam();
    player->startplay();
    player->setsuzi(QString::fromUtf8(c.text));
    player->playsListw();
    EXPECT_EQ(played(), wavs(QString::fromUtf8(c.files))) << c.text;
}

TEST_P(SpokenNumber, SetsuzihojiSpeaksTheSame)
{
    const NumberCase c = GetParam();
    EXPECT_EQ(Tplaymp3::SpokenNumberFiles(QString::fromUtf8(c.text)), wavs(QString::fromUtf8(c.files)));
    player->startplay();
    player->setsuzihoji(QString::fromUtf8(c.text));
    // Sizes are compared because FuAdd holds full paths while wavs() yields bare names; the names
    // are checked through SpokenNumberFiles above.
    EXPECT_EQ(player->FuAdd().size(), wavs(QString::fromUtf8(c.files)).size());
}

INSTANTIATE_TEST_SUITE_P(Table, SpokenNumber, ::testing::ValuesIn(kNumberCases));

TEST_F(VoiceTest, FilesLiveInTheVoiceFolderOfTheProgramFolder)
{
    EXPECT_EQ(player->Fpath(), QDir(home.path()).path() + QStringLiteral("/"));
    player->startplay();
    player->AddFile(QStringLiteral("start8.wav"));
    ASSERT_EQ(player->FuAdd().size(), 1);
    EXPECT_EQ(player->FuAdd().first(), home.path() + QStringLiteral("/gf/start8.wav"));
}

TEST_F(VoiceTest, WithoutAFolderThePlayerUsesTheProgramFolder)
{
    Tplaymp3 other(sink);  // the fixture set the program folder to home
    EXPECT_EQ(other.Fpath(), player->Fpath());
}

TEST_F(VoiceTest, StartplayClearsThePendingAnnouncement)
{
    player->startplay();
    player->AddFile(QStringLiteral("add.wav"));
    // Drops add.wav, which was pending but not yet handed over by playsListw.
    player->startplay();
    player->AddFile(QStringLiteral("ch.wav"));
    player->playsListw();
    EXPECT_EQ(played(), QStringList{QStringLiteral("ch.wav")});
}

TEST_F(VoiceTest, SettexteReadsLetterByLetterAndPlaysdanQueuesTheTextItself)
{
    player->startplay();
    player->Settexte(QStringLiteral("A-1"));
    EXPECT_EQ(player->texte(), QStringLiteral("A-1"));
    player->playsListw();
    EXPECT_EQ(played(), wavs(QStringLiteral("A - 1")));

    // The sink keeps what was played earlier in the test, so the three letter files must go before
    // the next comparison.
    sink->clear();
    const QString file = player->soundFile(QStringLiteral("exit5.wav"));
    // playsdan queues this text unchanged, so it has to be a full path.
    player->Settexte(file);
    player->playsdan();
    ASSERT_TRUE(player->waitIdle(5000));
    EXPECT_EQ(sink->files(), QStringList{file});
}

TEST_F(VoiceTest, DisabledPlayerQueuesNothing)
{
    // Both routes into the queue are tried while disabled, the list and the single text. The sink
    // is not cleared later, so a file that slipped through would also show up in the last
    // comparison.
    player->setEnabled(false);
    EXPECT_FALSE(player->Enabled());
    player->startplay();
    player->AddFile(QStringLiteral("start8.wav"));
    player->playsListw();
    player->Settexte(player->soundFile(QStringLiteral("exit5.wav")));
    player->playsdan();
    EXPECT_EQ(player->queuedCount(), 0);

    // Enabled again: only what is queued from now on is heard.
    player->setEnabled(true);
    player->startplay();
    player->AddFile(QStringLiteral("ch.wav"));
    player->playsListw();
    EXPECT_EQ(played(), QStringList{QStringLiteral("ch.wav")});
}

TEST_F(VoiceTest, AnnouncementsPlayOneAfterAnotherInQueueOrder)
{
    // Holding comes before anything is queued; otherwise the worker could finish the first
    // announcement before the checks below.
    sink->hold();
    player->startplay();
    player->AddFile(QStringLiteral("start8.wav"));
    player->AddFile(QStringLiteral("account.wav"));
    player->playsListw();
    ASSERT_TRUE(sink->waitUntilBlocked());
    // The first announcement is playing; the second waits behind it whole.
    player->startplay();
    player->AddFile(QStringLiteral("add.wav"));
    player->playsListw();
    // The count is of whole waiting announcements: the one in progress is not included, though its
    // second file is still to come.
    EXPECT_EQ(player->queuedCount(), 1);
    EXPECT_EQ(sink->files().size(), 1);
    sink->release();
    EXPECT_EQ(played(), (QStringList{QStringLiteral("start8.wav"), QStringLiteral("account.wav"),
                                     QStringLiteral("add.wav")}));
}

TEST_F(VoiceTest, BurstOf150IsPlayedInFullAndInOrder)
{
    // The worker is held inside the first file while the burst is queued,
    // so all of it waits at once: more than the 100 the old semaphore took.
    sink->hold();
    QStringList expected;
    constexpr int burst = 150;
    for (int i = 1; i <= burst; ++i) {
        const QString number = QString::number(i);
        player->startplay();
        player->AddFile(QStringLiteral("add.wav"));
        player->setsuzi(number);
        player->playsListw();
        expected << QStringLiteral("add.wav") << Tplaymp3::SpokenNumberFiles(number);
        // Once the worker has taken the first announcement, the other 149 can only wait, which
        // makes the count after the loop exact.
        if (i == 1) {
            ASSERT_TRUE(sink->waitUntilBlocked());
        }
    }
    EXPECT_EQ(player->queuedCount(), burst - 1);
    sink->release();
    ASSERT_TRUE(sink->waitForCount(int(expected.size()), 10000));
    EXPECT_EQ(played(), expected);
}

TEST_F(VoiceTest, DestroyingThePlayerWithQueuedAnnouncementsDoesNotWait)
{
    sink->hold();
    for (int i = 0; i < 20; ++i) {
        player->startplay();
        player->AddFile(QStringLiteral("exit5.wav"));
        player->playsListw();
    }
    ASSERT_TRUE(sink->waitUntilBlocked());
    // reset() waits for the worker, which is held inside a file, so the release has to come from
    // another thread. The pause lets reset() begin first.
    std::thread releaser([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink->release();
    });
    player.reset();  // finishes the file in progress, abandons the rest
    releaser.join();
    // The bound is loose because the number of files finished before the player stops depends on
    // thread timing.
    EXPECT_LT(sink->files().size(), 20);
}

// An empty list and an empty text are both dropped at queueing, so the worker never sees them.
TEST_F(VoiceTest, EmptyAnnouncementIsNotQueued)
{
    player->startplay();
    player->playsListw();
    player->playsdan();  // texte is still empty
    EXPECT_EQ(player->queuedCount(), 0);
    EXPECT_TRUE(played().isEmpty());
}

} // namespace
