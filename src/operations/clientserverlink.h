#pragma once
#include <functional>

#include "operations/operationsports.h"
#include "operations/wakeonlan.h"

class ClientServer;
class MachineList;

// MachineLink on the client session server: texts, commands and the
// session start go out through the server's senders, wake-on-LAN through a
// UDP broadcast. The phone-client update and the member log-in are handed
// to whoever provides them (the composition root); without them nothing
// happens and a log-in counts as refused.
class ClientServerLink final : public MachineLink {
public:
    ClientServerLink(ClientServer &server, MachineList &list) : m_server(server), m_list(list) {}

    std::function<void(const QStringList &)> onMachinesChanged;
    std::function<bool(const QString &mi, const QString &card, const QString &password)> onMemberLogin;
    // Where wake-on-LAN goes (read from the settings by default).
    WakeOnLanSender wakeSender;

    void sendText(const QString &mi, const QString &text) override;
    void sendCommand(const QString &mi, int code) override;
    void sendSessionStart(const QString &mi) override;
    void wakeMachine(const QString &mi, const QString &adapterAddress) override;
    void machinesChanged(const QStringList &mis) override;
    bool memberLogin(const QString &mi, const QString &card, const QString &password) override;

private:
    ClientServer &m_server;
    MachineList &m_list;
};
