#pragma once
#include <QString>
#include <QStringList>

#include "common/prompter.h"
#include "common/protocolcodes.h"
#include "common/settings.h"

// The small interfaces the cashier operations talk through. The client link
// implements MachineLink, the voice player sits behind OperationsVoice
// (AnnouncerVoice below); tests record the calls.

// Talking to the customer PCs and to the phone clients.
class MachineLink {
public:
    virtual ~MachineLink() = default;
    // A text shown on the PC (code 299, display flag 255, colour 0xFF0000).
    virtual void sendText(const QString &mi, const QString &text) = 0;
    // A command without text (ServerCode::Restart, ServerCode::Shutdown ...).
    virtual void sendCommand(const QString &mi, int code) = 0;
    // The session start notice (code 126) after the cashier opened the PC.
    virtual void sendSessionStart(const QString &mi) = 0;
    // Wake-on-LAN for the PC's adapter address (called only when the
    // address has more than five characters).
    virtual void wakeMachine(const QString &mi, const QString &adapterAddress) = 0;
    // The phone clients must learn the new state of these machines.
    virtual void machinesChanged(const QStringList &mis) = 0;
    // Runs the client log-in handler for a member at machine `mi` with the
    // request text "<card>;<password>;0;" as if the PC had sent it. True
    // when the member was logged in.
    virtual bool memberLogin(const QString &mi, const QString &card, const QString &password) = 0;
};

// The spoken announcements of the operations. The operations check the
// voice option bits (`adioCheck`) themselves and call only what must be
// spoken.
class OperationsVoice {
public:
    virtual ~OperationsVoice() = default;
    virtual void machineOpened(double deposit) = 0;          // "start8", "account", deposit
    virtual void memberMachineOpened() = 0;                  // "start8"
    virtual void machineToppedUp(double amount) = 0;         // "add", ["负"], |amount|
    virtual void memberCardToppedUp(double amount) = 0;      // "add", amount
    virtual void checkoutDialogShown(double charged, double change) = 0; // "hellot", charged, ["ch", change]
    virtual void checkoutDone() = 0;                         // "exit5"
    virtual void cardActivated(double balance) = 0;          // "kyjh", "start8", balance
    virtual void cardDisabled(bool quiet) = 0;               // "exit5" unless quiet
};


// A prompter for requests nobody is watching (companion programs): every
// question is answered No, every message is kept for the caller.
class SilentPrompter final : public Prompter {
public:
    QStringList messages;
    void showMessage(const QString &text, const QString &) override { messages << text; }
    bool askYesNo(const QString &text, const QString &) override
    {
        messages << text;
        return false;
    }
    std::optional<QString> askValue(const QString &prompt, const QString &, const QString &) override
    {
        messages << prompt;
        return std::nullopt;
    }
};
