/*
 * Passes each spoken event of the operations to the console's announcer, adding the one option bit
 * that belongs to that event. Amounts and flags go through unchanged and no setting is read here,
 * so the operation must test the cashier's voice options before it calls.
 */
#include "operations/announcervoice.h"

#include "maintenance/voiceannouncer.h"

void AnnouncerVoice::machineOpened(double deposit)
{
    m_announcer.machineOpened(VoiceOption::Opening, deposit);
}

void AnnouncerVoice::memberMachineOpened()
{
    m_announcer.memberMachineOpened(VoiceOption::Welcome);
}

void AnnouncerVoice::machineToppedUp(double amount)
{
    m_announcer.machineToppedUp(VoiceOption::TopUp, amount);
}

void AnnouncerVoice::memberCardToppedUp(double amount)
{
    m_announcer.memberCardToppedUp(VoiceOption::TopUp, amount);
}

void AnnouncerVoice::checkoutDialogShown(double charged, double change)
{
    m_announcer.checkoutDialogShown(VoiceOption::CheckoutAmount, charged, change);
}

void AnnouncerVoice::checkoutDone()
{
    m_announcer.checkoutDone(VoiceOption::Farewell);
}

void AnnouncerVoice::cardActivated(double balance)
{
    // Activation shares the Farewell bit with checkoutDone() and cardDisabled(), so one option
    // governs all three.
    m_announcer.cardActivated(VoiceOption::Farewell, balance);
}

void AnnouncerVoice::cardDisabled(bool quiet)
{
    m_announcer.cardDisabled(VoiceOption::Farewell, quiet);
}
