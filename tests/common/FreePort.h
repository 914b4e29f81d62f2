#pragma once
// A loopback port that nothing listens on at the moment of the call, for servers a test starts.
#include <QHostAddress>
#include <QTcpServer>
#include <QString>

#include <unistd.h>

namespace testnet {

inline int FreeLoopbackPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A loopback address of this test process's own (127.<1-64>.x.y from its process id): a server on a port the product
// fixes can listen there while other test programs use the same port on theirs.
inline QString OwnLoopbackAddress()
{
    const unsigned pid = unsigned(::getpid());
    return QStringLiteral("127.%1.%2.%3").arg(1 + ((pid >> 16) & 0x3F)).arg((pid >> 8) & 0xFF).arg(pid & 0xFF);
}

} // namespace testnet
