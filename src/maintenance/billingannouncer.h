#pragma once
#include "billing/messaging.h"
#include "maintenance/voiceannouncer.h"

// Billing's announcements (low balance from the sweep, top-up during a
// package switch) spoken by the voice announcer. Billing has already checked
// the voice option bits when it calls, so the adapter passes the bit on.
class BillingVoiceAnnouncer : public Announcer {
public:
    explicit BillingVoiceAnnouncer(VoiceAnnouncer &voice) : m_voice(voice) {}

    void announceLowBalance(const QString &mi) override { m_voice.lowBalance(VoiceOption::LowBalance, mi); }
    void announceTopUp(double amount) override { m_voice.packageToppedUp(VoiceOption::TopUp, amount); }

private:
    VoiceAnnouncer &m_voice;
};
