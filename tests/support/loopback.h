#pragma once
// Small helpers for tests that run servers on loopback.
#include <QTcpServer>

// A TCP port that was free a moment ago.
inline quint16 freeTcpPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}
