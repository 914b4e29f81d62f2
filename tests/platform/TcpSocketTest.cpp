// The plain TCP layer: addresses, a listener with bounded accepts, and a connection's reads, writes and end, against
// Qt's own socket as the peer.
#include "TcpSocket.h"

#include <gtest/gtest.h>

#include <QTcpSocket>

TEST(TcpSocket, AddressesAreResolvedAndLoopbackRecognised)
{
    struct Case {
        const char* host;
        bool resolves;
        const char* dotted;   // nullptr: any
    };
    // The padded address expects its blanks to be trimmed, and .invalid is a reserved top-level
    // domain that does not resolve.
    const Case cases[] = {
        {"127.0.0.1", true, "127.0.0.1"}, {" 10.1.2.3 ", true, "10.1.2.3"}, {"localhost", true, nullptr},
        {"no-such-host.invalid", false, nullptr}, {"", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        QString dotted, error;
        EXPECT_EQ(tz::ResolveIPv4(QLatin1String(c.host), &dotted, &error), c.resolves);
        if (c.resolves && c.dotted) {
            EXPECT_EQ(dotted, QLatin1String(c.dotted));
        }
        if (!c.resolves) {
            EXPECT_FALSE(error.isEmpty());
        }
    }
    EXPECT_TRUE(tz::IsLoopbackIPv4("127.0.0.1"));
    // The whole 127.x.x.x block is loopback, while the name localhost is not recognised: the check
    // wants a dotted address and resolves nothing.
    EXPECT_TRUE(tz::IsLoopbackIPv4("127.10.0.3"));
    EXPECT_FALSE(tz::IsLoopbackIPv4("128.0.0.1"));
    EXPECT_FALSE(tz::IsLoopbackIPv4("0.0.0.0"));
    EXPECT_FALSE(tz::IsLoopbackIPv4("localhost"));
}

TEST(TcpSocket, ListenRefusesBadAddressesAndATakenPort)
{
    tz::TcpListener first;
    // Port 0 lets the system pick a free port, so parallel runs do not collide; Port() then tells
    // which one it was.
    ASSERT_TRUE(first.Listen("127.0.0.1", 0, 5));
    EXPECT_GT(first.Port(), 0);
    QString error;
    tz::TcpListener second;
    EXPECT_FALSE(second.Listen("127.0.0.1", first.Port(), 5, &error));
    EXPECT_TRUE(error.contains(QString::number(first.Port()))) << error.toStdString();
    EXPECT_FALSE(second.Listen("localhost", 0, 5, &error));
    // A port has 16 bits, so 70000 lies above the highest one, 65535.
    EXPECT_FALSE(second.Listen("127.0.0.1", 70000, 5, &error));
    EXPECT_FALSE(second.IsListening());

    std::unique_ptr<tz::TcpConnection> none;
    EXPECT_EQ(first.Accept(50, &none), tz::TcpListener::AcceptResult::TimedOut);
    EXPECT_EQ(none, nullptr);
    // A listener that never got to listen fails, which a caller can tell from a quiet one that
    // timed out.
    EXPECT_EQ(second.Accept(50, &none), tz::TcpListener::AcceptResult::Failed);
}

TEST(TcpSocket, AConnectionReadsWritesAndSeesThePeersEnd)
{
    tz::TcpListener listener;
    ASSERT_TRUE(listener.Listen("127.0.0.1", 0, 5));
    QTcpSocket peer;
    // The system completes the handshake from the listen queue, so the peer is connected before
    // Accept is called and one thread can play both sides.
    peer.connectToHost(QStringLiteral("127.0.0.1"), quint16(listener.Port()));
    ASSERT_TRUE(peer.waitForConnected(5000));
    EXPECT_TRUE(listener.HasPendingConnection());
    std::unique_ptr<tz::TcpConnection> c;
    ASSERT_EQ(listener.Accept(5000, &c), tz::TcpListener::AcceptResult::Accepted);
    EXPECT_EQ(c->PeerAddress(), "127.0.0.1");

    QByteArray got;
    EXPECT_EQ(c->Read(&got, 100, 50), tz::TcpConnection::ReadResult::TimedOut);
    peer.write("hello");
    ASSERT_TRUE(peer.waitForBytesWritten(5000));
    // TCP keeps no message borders, so the read repeats: hello may come as hel and lo. A timeout
    // or a close ends the loop, and the comparison then fails.
    while (got.size() < 5 && c->Read(&got, 3, 5000) == tz::TcpConnection::ReadResult::Data) {
    }
    EXPECT_EQ(got, "hello");   // in pieces of at most 3, appended

    // Within what the peer's buffers take while it does not read yet.
    const QByteArray big(60000, 'z');
    QByteArray echoed;
    ASSERT_TRUE(c->WriteAll(big, 5000));
    // The peer takes in data only while it waits here. If bytes go missing, the wait runs out and
    // the comparison fails instead of the test hanging.
    while (echoed.size() < big.size() && peer.waitForReadyRead(5000))
        echoed += peer.readAll();
    EXPECT_EQ(echoed, big);

    peer.disconnectFromHost();
    QByteArray rest;
    tz::TcpConnection::ReadResult r;
    // The end is seen only by reading, and data still queued would come first, so the loop reads
    // until something other than data is reported.
    do
        r = c->Read(&rest, 100, 5000);
    while (r == tz::TcpConnection::ReadResult::Data);
    EXPECT_EQ(r, tz::TcpConnection::ReadResult::Closed);
}
