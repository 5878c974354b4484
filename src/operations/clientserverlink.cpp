/*
 * Carries the operations' messages to the client PCs. Texts, commands and session starts look the
 * machine up by name at the moment of sending and are dropped silently when the list has no such
 * name. Waking uses the adapter address instead, while list changes and member log-ins go to the
 * callbacks, which may be empty.
 */
#include "operations/clientserverlink.h"

#include "billing/machinelist.h"
#include "clientlink/clientserver.h"
#include "common/errorlog.h"

namespace {
// Texts to the PC of the cashier's money operations: shown at once, in red.
constexpr qint32 kShowAtOnce = 255;
constexpr qint32 kRed = 0xFF0000;
} // namespace

void ClientServerLink::sendText(const QString &mi, const QString &text)
{
    if (TLlves *s = m_list.find(mi))
        m_server.SendTextToMachine(s, text, ServerCode::Message, kShowAtOnce, kRed);
}

void ClientServerLink::sendCommand(const QString &mi, int code)
{
    // The code is narrowed to 16 bits, so values above 65535 would lose their upper part.
    if (TLlves *s = m_list.find(mi))
        m_server.SendCommandToMachine(s, quint16(code));
}

void ClientServerLink::sendSessionStart(const QString &mi)
{
    if (TLlves *s = m_list.find(mi))
        m_server.SendSessionToMachine(s, ServerCode::SessionStart, true);
}

void ClientServerLink::wakeMachine(const QString &mi, const QString &adapterAddress)
{
    QString error;
    // A failed wake is only written to the error log; the caller gets no result to act on.
    if (!wakeSender.wake(adapterAddress, &error))
        WriteErrorLog(QStringLiteral("mainForm.wakeup:") + mi + QStringLiteral(": ") + error.trimmed());
}

void ClientServerLink::machinesChanged(const QStringList &mis)
{
    if (onMachinesChanged)
        onMachinesChanged(mis);
}

bool ClientServerLink::memberLogin(const QString &mi, const QString &card, const QString &password)
{
    return onMemberLogin && onMemberLogin(mi, card, password);
}
