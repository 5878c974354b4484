#pragma once
// Small helpers for tests that run servers on loopback.
#include <QTcpServer>

#include "common/settings.h"

// A TCP port that was free a moment ago.
inline quint16 freeTcpPort()
{
    QTcpServer s;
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
