// The announcements of the console's events: which files, in which order,
// under which voice option bits.
#include "voicetestsupport.h"

#include "common/settings.h"
#include "maintenance/billingannouncer.h"
#include "maintenance/voiceannouncer.h"

#include <functional>

namespace {

// 127 sets the low seven bits; `kAllBits & ~bit` then leaves everything on except one event's own
// bit.
constexpr int kAllBits = 127;

// Creates the two files that some announcements look for before they speak; the tests for missing
// files remove them again.
class Announce : public VoiceTest {
protected:
    void SetUp() override
    {
        // The base class has to run first, as the announcer is built on its `player`.
        VoiceTest::SetUp();
        createVoiceFile(QStringLiteral("start8.wav"));
        createVoiceFile(QStringLiteral("exit5.wav"));
        voice = std::make_unique<VoiceAnnouncer>(*player);
    }
    void TearDown() override
    {
        // The announcer goes before the base class cleans up, because it works on the player that
        // belongs there.
        voice.reset();
        VoiceTest::TearDown();
    }
    std::unique_ptr<VoiceAnnouncer> voice;
};

// One row of the table: `announce` makes the call with the given option bits, and `files` lists
// the expected sound files in order, separated by spaces and without ".wav".
struct EventCase {
    const char *name;
    int bit;  // the option bit that enables the event
    std::function<void(VoiceAnnouncer &, int)> announce;
    const char *files;
};

const EventCase kEvents[] = {
    {"machine opened", VoiceOption::Opening,
     [](VoiceAnnouncer &v, int bits) { v.machineOpened(bits, 25); }, "start8 account 2 十 5 元"},
    {"member machine opened", VoiceOption::Welcome,
     [](VoiceAnnouncer &v, int bits) { v.memberMachineOpened(bits); }, "start8"},
    {"machine top-up", VoiceOption::TopUp,
     [](VoiceAnnouncer &v, int bits) { v.machineToppedUp(bits, 10.5); }, "add 1 十 点 5 元"},
    {"member card top-up", VoiceOption::TopUp,
     [](VoiceAnnouncer &v, int bits) { v.memberCardToppedUp(bits, 105); }, "add 1 百 0 5 元"},
    {"package top-up", VoiceOption::TopUp,
     [](VoiceAnnouncer &v, int bits) { v.packageToppedUp(bits, 20); }, "add 2 十 元"},
    {"checkout dialog", VoiceOption::CheckoutAmount,
     [](VoiceAnnouncer &v, int bits) { v.checkoutDialogShown(bits, 12, 0.5); }, "hellot 1 十 2 元 ch 点 5 元"},
    {"checkout done", VoiceOption::Farewell,
     [](VoiceAnnouncer &v, int bits) { v.checkoutDone(bits); }, "exit5"},
    {"card activated", VoiceOption::Farewell,
     [](VoiceAnnouncer &v, int bits) { v.cardActivated(bits, 30); }, "kyjh start8 3 十 元"},
    {"card disabled", VoiceOption::Farewell,
     [](VoiceAnnouncer &v, int bits) { v.cardDisabled(bits, false); }, "exit5"},
    {"low balance", VoiceOption::LowBalance,
     [](VoiceAnnouncer &v, int bits) { v.lowBalance(bits, QStringLiteral("12")); }, "1 十 2 元 号机 paddc2"},
};

class AnnounceEvent : public Announce, public ::testing::WithParamInterface<EventCase> {};

// Passes the event's bit alone, so an event that needed a second bit would fail here.
TEST_P(AnnounceEvent, SpeaksItsFilesWhenItsBitIsSet)
{
    const EventCase &c = GetParam();
    c.announce(*voice, c.bit);
    EXPECT_EQ(played(), wavs(QString::fromUtf8(c.files))) << c.name;
}

// The counterpart of the test above: with all the other bits on, an event tied to the wrong bit
// would be heard.
TEST_P(AnnounceEvent, StaysSilentWithEveryOtherBit)
{
    const EventCase &c = GetParam();
    c.announce(*voice, kAllBits & ~c.bit);
    EXPECT_TRUE(played().isEmpty()) << c.name;
}

// Both parameterized tests run for each row, so ten rows give twenty tests, and a new event needs
// only a new row.
INSTANTIATE_TEST_SUITE_P(Table, AnnounceEvent, ::testing::ValuesIn(kEvents));

TEST_F(Announce, NegativeTopUpSaysMinusThenTheAbsoluteAmount)
{
    voice->machineToppedUp(VoiceOption::TopUp, -20);
    EXPECT_EQ(played(), wavs(QStringLiteral("add 负 2 十 元")));
}

TEST_F(Announce, TopUpThatRoundsToZeroHasNoMinus)
{
    // The sign is decided after rounding: -0.001 becomes 0, so "负" must not be spoken.
    voice->machineToppedUp(VoiceOption::TopUp, -0.001);
    EXPECT_EQ(played(), wavs(QStringLiteral("add 0 元")));
}

TEST_F(Announce, CheckoutDialogSpeaksChangeOnlyWhenAboveZero)
{
    // Neither a change of 0 nor one of -2 adds the "ch" part; both calls speak only the amount
    // due.
    voice->checkoutDialogShown(VoiceOption::CheckoutAmount, 8, 0);
    voice->checkoutDialogShown(VoiceOption::CheckoutAmount, 8, -2);
    EXPECT_EQ(played(), wavs(QStringLiteral("hellot 8 元 hellot 8 元")));
}

TEST_F(Announce, CheckoutDialogSpeaksItsTextsAsShown)
{
    // Given as text, an amount keeps its written digits: "12.50" ends in "点 5 0", while a number
    // would lose the last 0. Spaces around the text are dropped.
    voice->checkoutDialogShown(VoiceOption::CheckoutAmount, QStringLiteral("12.50"), QStringLiteral(" 7.50 "));
    EXPECT_EQ(played(), wavs(QStringLiteral("hellot 1 十 2 点 5 0 元 ch 7 点 5 0 元")));
}

TEST_F(Announce, StaffCallSpeaksTheNumberAfterTheFirstDash)
{
    // The part after the dash is read as text, so "07" keeps its 0. In "1-2" the dash takes up a
    // place like a digit: three characters read as hundreds, tens and ones, giving "1 百 - 十 2".
    voice->staffCalled(QStringLiteral("A-12"));
    voice->staffCalled(QStringLiteral("B-07"));
    voice->staffCalled(QStringLiteral("15"));     // no dash: the whole name
    voice->staffCalled(QStringLiteral("C-"));     // empty number: the call alone
    voice->staffCalled(QStringLiteral("D-1-2"));  // only the first dash splits
    EXPECT_EQ(played(), wavs(QStringLiteral("1 十 2 元 呼叫网管 "
                                            "0 7 元 呼叫网管 "
                                            "1 十 5 元 呼叫网管 "
                                            "呼叫网管 "
                                            "1 百 - 十 2 元 呼叫网管")));
}

TEST_F(Announce, StaffCallWithTheNumberPartSpeaksItAsGiven)
{
    // The argument is already the part after the dash and is not split again; splitting would turn
    // "1-2" into "2". A null string gives the call alone.
    voice->staffCalledNumber(QStringLiteral("1-2"));
    voice->staffCalledNumber(QString());
    EXPECT_EQ(played(), wavs(QStringLiteral("1 百 - 十 2 元 呼叫网管 呼叫网管")));
}

TEST_F(Announce, LowBalanceReadsANameWithLettersLetterByLetter)
{
    // A single letter switches the whole name to spelling, without "十" or "元". "12" and "1.5" have
    // no letter and are read as amounts.
    voice->lowBalance(VoiceOption::LowBalance, QStringLiteral("A-12"));
    voice->lowBalance(VoiceOption::LowBalance, QStringLiteral("12"));
    voice->lowBalance(VoiceOption::LowBalance, QStringLiteral("1.5"));
    EXPECT_EQ(played(), wavs(QStringLiteral("A - 1 2 号机 paddc2 "
                                            "1 十 2 元 号机 paddc2 "
                                            "1 点 5 元 号机 paddc2")));
}

TEST_F(Announce, WithNoOptionBitsOnlyTheStaffCallAndPhoneCheckoutAreSpoken)
{
    voice->machineOpened(0, 50);
    voice->memberMachineOpened(0);
    voice->machineToppedUp(0, 10);
    voice->memberCardToppedUp(0, 10);
    voice->packageToppedUp(0, 10);
    voice->checkoutDialogShown(0, 10, 5);
    voice->checkoutDone(0);
    voice->cardActivated(0, 10);
    voice->cardDisabled(0, false);
    voice->lowBalance(0, QStringLiteral("A-12"));
    // This call and the next take no option bits, so the setting cannot silence them.
    voice->staffCalled(QStringLiteral("A-12"));
    voice->phoneCheckout();
    EXPECT_EQ(played(), wavs(QStringLiteral("1 十 2 元 呼叫网管 exit5")));
}

TEST_F(Announce, PhoneCheckoutIsOneFileQueuedThroughTexte)
{
    voice->phoneCheckout();
    // `texte()` holds the full path of the file, not just its name.
    EXPECT_EQ(player->texte(), player->soundFile(QStringLiteral("exit5.wav")));
    ASSERT_TRUE(player->waitIdle(5000));
    EXPECT_EQ(sink->files(), QStringList{player->soundFile(QStringLiteral("exit5.wav"))});
    // The next announcement starts clean.
    voice->checkoutDone(VoiceOption::Farewell);
    // `played()` covers the whole test: the first exit5 is the phone checkout, the second this
    // checkout. Text left over from the first would show up as an extra file.
    EXPECT_EQ(played(), wavs(QStringLiteral("exit5 exit5")));
}

TEST_F(Announce, CardActivationNeedsTheWelcomeFile)
{
    // Without start8.wav the whole announcement is dropped, including kyjh and the amount that
    // would be spoken around it.
    QFile::remove(home.path() + QStringLiteral("/gf/start8.wav"));
    voice->cardActivated(kAllBits, 30);
    EXPECT_TRUE(played().isEmpty());
}

TEST_F(Announce, CardDisablingNeedsTheFarewellFileAndNoQuietFlag)
{
    // The quiet flag is tried while exit5.wav still exists, and the missing file with the flag
    // off, so each silence has just one cause.
    voice->cardDisabled(kAllBits, true);
    EXPECT_TRUE(played().isEmpty());
    QFile::remove(home.path() + QStringLiteral("/gf/exit5.wav"));
    voice->cardDisabled(kAllBits, false);
    EXPECT_TRUE(played().isEmpty());
}

TEST_F(Announce, DisabledPlayerQueuesNoAnnouncement)
{
    player->setEnabled(false);
    voice->machineOpened(kAllBits, 50);
    voice->staffCalled(QStringLiteral("A-12"));
    voice->phoneCheckout();
    // Checked before `played()`: a disabled player must take nothing into its queue, not merely
    // play it unheard. This holds for the calls without option bits too.
    EXPECT_EQ(player->queuedCount(), 0);
    EXPECT_TRUE(played().isEmpty());
}

TEST_F(Announce, BillingAnnouncementsGoThroughTheAdapter)
{
    // Billing checks the option bits before calling; the adapter speaks.
    BillingVoiceAnnouncer adapter(*voice);
    // Calls go through the `Announcer` interface, as billing makes them. No bits are passed and
    // the voice setting is at its silent default, yet both announcements are heard.
    Announcer &billing = adapter;
    billing.announceLowBalance(QStringLiteral("A-12"));
    billing.announceTopUp(20);
    EXPECT_EQ(played(), wavs(QStringLiteral("A - 1 2 号机 paddc2 add 2 十 元")));
}

TEST_F(Announce, SettingBitsReadsTheVoiceOptions)
{
    EXPECT_EQ(VoiceAnnouncer::settingBits(), 0);  // default: silent
    // 33 is 32 + 1, the two bits named below. The setting is read at each call, so the change
    // counts although `settingBits()` has already returned 0 once.
    Settings().setInteger(QStringLiteral("netse"), QStringLiteral("adioCheck"), 33);
    const int bits = VoiceAnnouncer::settingBits();
    EXPECT_EQ(bits, VoiceOption::Opening | VoiceOption::LowBalance);
    voice->machineOpened(bits, 5);
    // Farewell is not among the bits of 33, so no exit5 may appear between the other two
    // announcements.
    voice->checkoutDone(bits);
    voice->lowBalance(bits, QStringLiteral("7"));
    EXPECT_EQ(played(), wavs(QStringLiteral("start8 account 5 元 7 元 号机 paddc2")));
}

} // namespace
