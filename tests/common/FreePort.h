#pragma once
// A loopback port that nothing listens on at the moment of the call, for servers a test starts.
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QString>

#include <random>

#include <unistd.h>

namespace testnet {

// The port is picked below the range the system hands out to outgoing connections: a port from that range may
// become the local end of some other program's connection (a busy suite opens many) before the test's server binds
// it. Falls back to any free port when the range leaves no room below it.
inline int FreeLoopbackPort()
{
    int low = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = range.readAll().simplified().split(' ');
        bool ok = false;
        const int first = parts.value(0).toInt(&ok);
        if (ok)
            low = first;
    }
    constexpr int kFloor = 10000;
    if (low - kFloor >= 1000) {
        std::mt19937 pick(std::random_device{}() ^ unsigned(::getpid()));
        std::uniform_int_distribution<int> ports(kFloor, low - 1);
        for (int attempt = 0; attempt < 200; ++attempt) {
            QTcpServer probe;
            const int port = ports(pick);
            if (probe.listen(QHostAddress::LocalHost, quint16(port)))
                return port;
        }
    }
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
