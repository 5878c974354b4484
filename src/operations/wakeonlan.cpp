/*
 * Builds a wake packet from an adapter address and sends it as a single datagram. The address is
 * checked before a socket is made, and both kinds of failure give the caller a text to show.
 */
#include "operations/wakeonlan.h"

#include <QUdpSocket>

#include "common/settings.h"

bool BuildWakePacket(const QString &adapterAddress, QByteArray *packet)
{
    if (adapterAddress.size() != 17)
        return false;
    QByteArray mac;
    for (int group = 0; group < 6; ++group) {
        const int at = group * 3;
        // Pairs start at 0, 3, 6, 9, 12 and 15; the last has no dash after it.
        if (group < 5 && adapterAddress.at(at + 2) != QLatin1Char('-'))
            return false;
        bool ok = false;
        const QString pair = adapterAddress.mid(at, 2);
        const uint byte = pair.toUInt(&ok, 16);
        // Signs are excluded because toUInt would read "+5" as a number.
        if (!ok || pair.size() != 2 || pair.startsWith(QLatin1Char('+')) || pair.startsWith(QLatin1Char('-')))
            return false;
        mac.append(char(byte));
    }
    QByteArray p(6, char(0xFF));
    for (int i = 0; i < 16; ++i)
        p.append(mac);
    *packet = p;
    return true;
}

QString WakeOnLanSender::badAddressText()
{
    return QStringLiteral("\r\n网卡地址错误.不能打开该电脑。");
}

WakeOnLanSender::WakeOnLanSender()
{
    const Settings s;
    m_target = QHostAddress(s.wakeAddress());
    const int port = s.integer(QStringLiteral("ports"), QStringLiteral("wake"), kDefaultPort);
    // Checked before the cast, which would turn 70000 into 4464.
    m_port = port > 0 && port < 65536 ? quint16(port) : kDefaultPort;
}

bool WakeOnLanSender::wake(const QString &adapterAddress, QString *error) const
{
    QByteArray packet;
    if (!BuildWakePacket(adapterAddress, &packet)) {
        if (error)
            *error = badAddressText();
        return false;
    }
    QUdpSocket socket;
    const qint64 sent = socket.writeDatagram(packet, m_target, m_port);
    // Success means the datagram was handed over whole, not that the PC woke.
    if (sent != packet.size()) {
        if (error)
            *error = QStringLiteral("\r\nWindows socket函数'%1'错误: %2 (%3)")
                         .arg(QStringLiteral("sendto"), socket.errorString())
                         .arg(int(socket.error()));
        return false;
    }
    return true;
}
