// The look-up of the program's SQL Server instance, against UDP peers written in python: a browser that answers for
// its instance only, one that never answers, and a port where nothing listens.
#include "OdbcApi.h"

#include <gtest/gtest.h>

#include <QProcess>

namespace {

// mode "browser": answers a request for QMZTESK as a SQL Server Browser does; "silent": reads and never answers.
const char* kPeer = R"(
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(('127.0.0.1', 0))
print(s.getsockname()[1], flush=True)
while True:
    data, peer = s.recvfrom(1024)
    if sys.argv[1] == 'browser' and data[:1] == b'\x04' and data[1:].rstrip(b'\0') == b'QMZTESK':
        text = b'ServerName;DBHOST;InstanceName;QMZTESK;IsClustered;No;Version;15.0.2000.5;tcp;14330;;'
        s.sendto(b'\x05' + len(text).to_bytes(2, 'little') + text, peer)
)";

struct UdpPeer {
    QProcess process;
    quint16 port = 0;
    explicit UdpPeer(const char* mode)
    {
        process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QLatin1String(kPeer), QLatin1String(mode)});
        if (process.waitForStarted(10000) && process.waitForReadyRead(10000))
            port = quint16(process.readLine().trimmed().toUInt());
    }
    ~UdpPeer()
    {
        process.kill();
        process.waitForFinished(5000);
    }
};

quint16 ClosedPort()
{
    UdpPeer gone("silent");
    const quint16 port = gone.port;
    gone.process.kill();
    gone.process.waitForFinished(5000);
    return port;
}

}  // namespace

TEST(MssqlInstanceLookUp, OnlyABrowserThatNamesTheInstanceLetsTheConnectGoOn)
{
    UdpPeer browser("browser");
    UdpPeer silent("silent");
    ASSERT_NE(browser.port, 0);
    ASSERT_NE(silent.port, 0);
    const quint16 closed = ClosedPort();
    ASSERT_NE(closed, 0);
    const struct {
        const char* name;
        quint16 port;
        const char* instance;
        bool answers;
    } rows[] = {
        {"the browser, its instance", browser.port, kMssqlInstanceName, true},
        {"the browser, another instance", browser.port, "OTHER", false},
        {"a peer that never answers", silent.port, kMssqlInstanceName, false},
        {"nothing listening", closed, kMssqlInstanceName, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString error;
        EXPECT_EQ(MssqlInstanceAnswers(QStringLiteral("127.0.0.1"), QLatin1String(row.instance), 2000, &error, row.port),
                  row.answers);
        EXPECT_EQ(error.isEmpty(), row.answers) << error.toStdString();
        if (!row.answers) {
            EXPECT_TRUE(error.contains(QLatin1String(row.instance)));
        }
    }
}
