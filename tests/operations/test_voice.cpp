// The operations' announcements spoken through the console's voice announcer.
#include "../maintenance/voicetestsupport.h"

#include "maintenance/voiceannouncer.h"
#include "operations/announcervoice.h"

using OperationsVoiceTest = VoiceTest;

// Each call's expected files stand in call order, so a changed order of calls must be matched in
// the expected list.
TEST_F(OperationsVoiceTest, EachOperationEventPlaysItsFiles)
{
    createVoiceFile("start8.wav");
    createVoiceFile("exit5.wav");
    VoiceAnnouncer announcer(*player);
    AnnouncerVoice voice(announcer);

    voice.machineOpened(10);
    voice.memberMachineOpened();
    // Amounts are spoken digit by digit: 10 as "1 十", 25 as "2 十 5", and -5 as "负" before the 5.
    voice.machineToppedUp(-5);
    voice.memberCardToppedUp(25);
    voice.checkoutDialogShown(6, 2);
    voice.checkoutDone();
    voice.cardActivated(30);
    // The two calls together add a single "exit5" to the expected files, so one flag value stays
    // silent.
    voice.cardDisabled(false);
    voice.cardDisabled(true);

    QStringList expected;
    expected << wavs("start8 account 1 十 元") << wavs("start8") << wavs("add 负 5 元") << wavs("add 2 十 5 元")
             << wavs("hellot 6 元 ch 2 元") << wavs("exit5") << wavs("kyjh start8 3 十 元") << wavs("exit5");
    EXPECT_EQ(played(), expected);
}
