#pragma once
#include "operations/machinecontrol.h"

class ClientServer;
class MachineList;

// Machine control's records through the client session server, by machine
// name; a machine without a row or without a registered connection gets
// nothing.
class ClientServerControl final : public ControlMessenger {
public:
    ClientServerControl(ClientServer &server, MachineList &list) : m_server(server), m_list(list) {}

    bool sendCommand(const QString &mi, quint16 code) override;
    bool sendText(const QString &mi, quint16 code, const QString &text, qint32 displayFlag) override;
    bool sendValue(const QString &mi, quint16 code, qint32 value) override;
    void setUnlockAll(bool on) override;

private:
    ClientServer &m_server;
    MachineList &m_list;
};
