#pragma once
// Plain IPv4 TCP: a listening socket and its accepted connections, for servers that run their loop on a job's
// thread, and outgoing connections for clients on such a thread. Every wait is bounded (poll), so the loop can look
// at its cancel token between waits.
#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace tz {

class TcpConnection;
class TcpListener;

// Waits at most timeoutMs until a connection waits at the listener (when one is given) or one of the connections has
// something to read: bytes, its end or an error. *listenerReady and (*readable)[i] say which. False with *error when
// the wait itself failed. One thread serves many peers with it.
bool WaitForReadable(const TcpListener* listener, const std::vector<TcpConnection*>& connections, int timeoutMs,
                     bool* listenerReady, std::vector<char>* readable, QString* error = nullptr);

// Dotted IPv4 form of a host name or address; false when it has none.
bool ResolveIPv4(const QString& host, QString* dotted, QString* error = nullptr);
// Whether a dotted IPv4 address is in 127.0.0.0/8.
bool IsLoopbackIPv4(const QString& dotted);

class TcpConnection {
public:
    explicit TcpConnection(int fd, QString peer);
    ~TcpConnection();
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    // Connects to host (a name or dotted IPv4 address) and port, waiting at most timeoutMs for the peer to take the
    // connection; null with the reason in *error when the host has no address, the peer refused or did not answer.
    static std::unique_ptr<TcpConnection> Connect(const QString& host, int port, int timeoutMs,
                                                  QString* error = nullptr);

    // The peer's dotted IPv4 address.
    QString PeerAddress() const { return m_peer; }

    enum class ReadResult { Data, Closed, TimedOut, Failed };
    // Appends what arrives (at most maxBytes) to *data, waiting at most timeoutMs. Closed: the peer ended its
    // sending side.
    ReadResult Read(QByteArray* data, int maxBytes, int timeoutMs, QString* error = nullptr);
    // Sends every byte, each wait for room bounded by timeoutMs. False when the peer is gone or stalled.
    bool WriteAll(const QByteArray& data, int timeoutMs, QString* error = nullptr);
    // Ends this side's sending (the peer reads the end of the stream); reading stays possible.
    bool ShutdownSend(QString* error = nullptr);
    void Close();

private:
    friend bool WaitForReadable(const TcpListener*, const std::vector<TcpConnection*>&, int, bool*,
                                std::vector<char>*, QString*);
    int m_fd;
    QString m_peer;
};

class TcpListener {
public:
    TcpListener() = default;
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // Binds a dotted IPv4 address ("0.0.0.0": every interface) and port (0: any free one) and listens.
    bool Listen(const QString& address, int port, int backlog, QString* error = nullptr);
    bool IsListening() const { return m_fd >= 0; }
    // The bound port (the one chosen when 0 was asked).
    int Port() const { return m_port; }
    QString Address() const { return m_address; }

    enum class AcceptResult { Accepted, TimedOut, Failed };
    // Waits at most timeoutMs for a connection.
    AcceptResult Accept(int timeoutMs, std::unique_ptr<TcpConnection>* connection, QString* error = nullptr);
    // Whether a connection waits to be accepted (does not wait).
    bool HasPendingConnection() const;
    void Close();

private:
    friend bool WaitForReadable(const TcpListener*, const std::vector<TcpConnection*>&, int, bool*,
                                std::vector<char>*, QString*);
    int m_fd = -1;
    int m_port = 0;
    QString m_address;
};

} // namespace tz
