#pragma once
// Small helpers for tests that run servers on loopback.
#include <QTcpServer>
#include <QUdpSocket>

#include <random>
#include <set>

#include "common/settings.h"

// A loopback port that was free a moment ago, for a server another process
// will open. Ports the kernel hands out itself (the ephemeral range, from
// 32768 on Linux) are avoided: a test running beside this one makes
// outgoing connections from that range all the time and could take the port
// between this check and the server's listen. Picking at random below it
// keeps parallel tests from choosing the same port. A port is never handed
// out twice in one process: the ports of one program folder are all free
// when drawn but none is held, so without this two of them could be the same
// and the program would find its own port taken.
inline quint16 freeTcpPort()
{
    static std::mt19937 pick{std::random_device{}()};
    static std::set<quint16> handedOut;
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int tries = 0; tries < 200; ++tries) {
        const auto port = static_cast<quint16>(below(pick));
        if (handedOut.count(port))
            continue;
        QTcpServer tcp;
        QUdpSocket udp;  // beacon and wake-up ports are UDP
        if (tcp.listen(QHostAddress::LocalHost, port) && udp.bind(QHostAddress::LocalHost, port)) {
            handedOut.insert(port);
            return port;
        }
    }
    QTcpServer s;  // a crowded machine: fall back to what the kernel gives
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// Points every port and broadcast target of the current program folder at
// free loopback ports.
inline void portsOnLoopback()
{
    Settings s;
    s.setString("tcpcom", "tcpcom", QString::number(freeTcpPort()));
    s.setString("net", "beaconaddr", "127.0.0.1");
    s.setString("net", "wakeaddr", "127.0.0.1");
    for (const char *name : {"beacon", "companion", "files", "proclist", "screen", "forcedrestart"})
        s.setInteger("ports", name, freeTcpPort());
}
