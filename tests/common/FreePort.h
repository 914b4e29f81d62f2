#pragma once
// A loopback port that nothing listens on at the moment of the call, for servers a test starts.
#include <QHostAddress>
#include <QTcpServer>

namespace testnet {

inline int FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace testnet
