#pragma once
#include <QString>

#include "common/settings.h"

class Tplaymp3;


// The console's spoken announcements, one function per event. Each takes
// plain values and the voice option bits (`adioCheck`, read by the caller,
// e.g. with VoiceAnnouncer::settingBits()), builds the announcement on the
// player and queues it; nothing waits for sound. Call them on the thread
// that owns the player (the GUI thread), after the operation succeeded.
// Amounts are spoken from MoneyText (the program's shortest decimal text).
class VoiceAnnouncer {
public:
    explicit VoiceAnnouncer(Tplaymp3 &player) : m_player(player) {}

    // The current `adioCheck` of the settings file.
    static int settingBits();

    // Cashier opened a machine: "start8", "account", deposit (yufei − yaofeis).
    void machineOpened(int adioCheck, double deposit);
    // A member logged in on a machine from the console: "start8".
    void memberMachineOpened(int adioCheck);
    // Top-up of a running machine: "add", "负" when negative, |amount|.
    void machineToppedUp(int adioCheck, double amount);
    // Top-up of a member card: "add", amount.
    void memberCardToppedUp(int adioCheck, double amount);
    // Change to a time package or overnight: "add", the amount added.
    void packageToppedUp(int adioCheck, double amountAdded);
    // Checkout dialog shown: "hellot", charged; "ch", change when above 0.
    // The text form speaks the dialog's texts as they are shown.
    void checkoutDialogShown(int adioCheck, double charged, double change);
    void checkoutDialogShown(int adioCheck, const QString &chargedText, const QString &changeText);
    // Checkout done: "exit5".
    void checkoutDone(int adioCheck);
    // Card activated by command: "kyjh", "start8", balance; only when
    // "start8.wav" exists in the voice folder.
    void cardActivated(int adioCheck, double balance);
    // Card disabled by command: "exit5"; only when "exit5.wav" exists and
    // the caller does not ask for quiet.
    void cardDisabled(int adioCheck, bool quiet);
    // Low balance of a machine: its name (letter by letter unless it is only
    // digits and "."; then its spoken number form), "号机", "paddc2".
    void lowBalance(int adioCheck, const QString &machineName);
    // A customer calls the attendant (always spoken): the spoken form of the
    // machine name after its first "-" (the whole name without "-"; nothing
    // when that part is empty), then "呼叫网管".
    void staffCalled(const QString &machineName);
    // The same with the number part already taken from the name (the client
    // link's call-for-staff signal carries it).
    void staffCalledNumber(const QString &machineNumber);
    // Checkout from the phone client (always spoken): "exit5" on its own.
    void phoneCheckout();

    // The number part of a machine name read for the attendant call.
    static QString machineNumberPart(const QString &machineName);
    // Whether a machine name is read as a number (only digits and ".").
    static bool isNumericName(const QString &machineName);

private:
    void speakAmount(const QString &lead, const QString &amountText);

    Tplaymp3 &m_player;
};
