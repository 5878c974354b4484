/*
 * Looks up a machine name in the list and hands the found session, with the code and its text or
 * value, to the client server. An unknown name returns false before the server is called; the
 * unlock-all switch needs no lookup.
 */
#include "operations/machinecontrollink.h"

#include "billing/machinelist.h"
#include "clientlink/clientserver.h"

bool ClientServerControl::sendCommand(const QString &mi, quint16 code)
{
    TLlves *s = m_list.find(mi);
    return s && m_server.SendCommandToMachine(s, code);
}

bool ClientServerControl::sendText(const QString &mi, quint16 code, const QString &text, qint32 displayFlag)
{
    TLlves *s = m_list.find(mi);
    return s && m_server.SendTextToMachine(s, text, code, displayFlag);
}

bool ClientServerControl::sendValue(const QString &mi, quint16 code, qint32 value)
{
    TLlves *s = m_list.find(mi);
    if (!s)
        return false;
    ServerRecord rec;
    rec.code = code;
    rec.catype = value;
    return m_server.SendToMachine(s, rec);
}

void ClientServerControl::setUnlockAll(bool on) { m_server.setUnlockAll(on); }
