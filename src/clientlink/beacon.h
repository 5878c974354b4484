#pragma once
#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

// The UDP beacon that lets client agents find the server: every 5 s the
// server's IPv4 address as dotted text (nothing else) to net/beaconaddr on
// ports/beacon (255.255.255.255:3030 by default). Errors are ignored.
class UdpBeacon : public QObject {
    Q_OBJECT
public:
    explicit UdpBeacon(QObject *parent = nullptr);

    // Reads the target from the settings and starts the 5-second timer.
    void start(int intervalMs = 5000);
    void stop() { m_timer.stop(); }
    // Sends one beacon now.
    void sendOnce();
    // Overrides the settings (tests).
    void setTarget(const QHostAddress &address, quint16 port);
    // The local IPv4 address announced (first non-loopback one, else 127.0.0.1).
    static QString localIPv4();

private:
    QTimer m_timer;
    QUdpSocket m_socket;
    QHostAddress m_address;
    quint16 m_port = 3030;
};
