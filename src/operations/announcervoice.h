#pragma once
#include "operations/operationsports.h"

class VoiceAnnouncer;

// OperationsVoice on the console's voice announcer. The operations have
// already checked the option bits, so each call passes its own bit on.
class AnnouncerVoice final : public OperationsVoice {
public:
    explicit AnnouncerVoice(VoiceAnnouncer &announcer) : m_announcer(announcer) {}
    void machineOpened(double deposit) override;
    void memberMachineOpened() override;
    void machineToppedUp(double amount) override;
    void memberCardToppedUp(double amount) override;
    void checkoutDialogShown(double charged, double change) override;
    void checkoutDone() override;
    void cardActivated(double balance) override;
    void cardDisabled(bool quiet) override;

private:
    VoiceAnnouncer &m_announcer;
};
