/*
 * Announces this machine's IPv4 address over UDP: start() picks the target and arms the timer, and
 * each tick looks the address up afresh and sends it.
 */
#include "clientlink/beacon.h"

#include "common/settings.h"

#include <QNetworkInterface>

UdpBeacon::UdpBeacon(QObject *parent) : QObject(parent)
{
    connect(&m_timer, &QTimer::timeout, this, &UdpBeacon::sendOnce);
}

void UdpBeacon::start(int intervalMs)
{
    // Replaces any earlier target, so an override must follow start().
    const Settings s;
    QHostAddress address(s.beaconAddress());
    // Text that is no IP address, such as a host name, also ends here.
    if (address.isNull())
        address = QHostAddress::Broadcast;
    setTarget(address, s.port("beacon"));
    // The first beacon leaves one interval from now, not at once.
    m_timer.start(intervalMs);
}

void UdpBeacon::setTarget(const QHostAddress &address, quint16 port)
{
    m_address = address;
    m_port = port;
}

void UdpBeacon::sendOnce()
{
    // Null until start() or setTarget() has run.
    if (m_address.isNull())
        return;
    const QByteArray text = localIPv4().toLatin1();
    m_socket.writeDatagram(text, m_address, m_port);
}

QString UdpBeacon::localIPv4()
{
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol && !a.isLoopback())
            return a.toString();
    return QStringLiteral("127.0.0.1");
}
