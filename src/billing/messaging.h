#pragma once
#include <QString>

#include "common/protocolcodes.h"

// What billing needs from the client link: texts and commands to one PC.
// The client link implements it with its records; tests record the calls.
class MachineMessenger {
public:
    virtual ~MachineMessenger() = default;
    // Sends `code` (ServerCode) with `text` (empty for commands) to machine `mi`.
    virtual void sendToMachine(const QString &mi, int code, const QString &text, quint32 color = 0) = 0;
};

// What billing needs from the voice player.
class Announcer {
public:
    virtual ~Announcer() = default;
    // Machine name, "号机", low-balance warning.
    virtual void announceLowBalance(const QString &mi) = 0;
    // "add" and the amount added (top-up during a package switch).
    virtual void announceTopUp(double amount) = 0;
};
