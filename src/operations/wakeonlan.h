#pragma once
#include <QByteArray>
#include <QHostAddress>
#include <QString>

// Wake-on-LAN for the PC opened at the console: the 102-byte packet (six
// 0xFF bytes, then the adapter address sixteen times) sent once by UDP
// broadcast to setting net/wakeaddr, port ports/wake (default 9).

// The address must be "xx-xx-xx-xx-xx-xx" (17 characters, hexadecimal
// pairs). False for any other form.
bool BuildWakePacket(const QString &adapterAddress, QByteArray *packet);

class WakeOnLanSender {
public:
    static constexpr quint16 kDefaultPort = 9;
    // The shown text of a malformed address.
    static QString badAddressText();
    // Reads the target and port from the settings file.
    WakeOnLanSender();
    WakeOnLanSender(const QHostAddress &target, quint16 port) : m_target(target), m_port(port) {}
    // Sends the packet; false with *error set (the text to show) on failure.
    bool wake(const QString &adapterAddress, QString *error = nullptr) const;

private:
    QHostAddress m_target;
    quint16 m_port = kDefaultPort;
};
