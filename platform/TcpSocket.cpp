/*
 * Wraps IPv4 stream sockets in two owning objects, a connection and a listener, which close their
 * descriptor when destroyed and use -1 to mean closed. Outgoing connections resolve the host and
 * then connect; incoming ones come from Accept after a successful Listen. Reads, writes and
 * accepts wait in poll before they touch the socket, and WaitForReadable polls many sockets at
 * once. Failures come back as return values, with the reason in the optional error string.
 */
#include "TcpSocket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tz {

namespace {

QString ErrnoText(const char* what, int err)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(err)));
}

// poll on one descriptor, restarted after a signal with the time that is left.
int PollOne(int fd, short events, int timeoutMs)
{
    pollfd p{fd, events, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r;
    }
}

} // namespace

bool IsLoopbackIPv4(const QString& dotted)
{
    in_addr a{};
    return ::inet_pton(AF_INET, dotted.toLatin1().constData(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

bool ResolveIPv4(const QString& host, QString* dotted, QString* error)
{
    const QByteArray name = host.trimmed().toUtf8();
    in_addr a{};
    // Text that is already an address is handed back trimmed, without a lookup.
    if (::inet_pton(AF_INET, name.constData(), &a) == 1) {
        *dotted = QString::fromLatin1(name);
        return true;
    }
    addrinfo hints{};
    // Asking for AF_INET alone is what makes the sockaddr_in cast below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int r = ::getaddrinfo(name.constData(), nullptr, &hints, &found);
    if (r != 0 || !found) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(host, QString::fromLocal8Bit(::gai_strerror(r)));
        return false;
    }
    // The first address found is the one used. It has to be in text before freeaddrinfo releases
    // the list.
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    ::freeaddrinfo(found);
    *dotted = QString::fromLatin1(text);
    return true;
}

// ---- connection ----

TcpConnection::TcpConnection(int fd, QString peer) : m_fd(fd), m_peer(std::move(peer)) {}

std::unique_ptr<TcpConnection> TcpConnection::Connect(const QString& host, int port, int timeoutMs, QString* error)
{
    // Port 0 is refused here, unlike in Listen, where it asks for a free port.
    if (port <= 0 || port > 65535) {
        if (error)
            *error = QStringLiteral("not a port: %1").arg(port);
        return nullptr;
    }
    QString dotted;
    // The name lookup comes before the timed wait, so timeoutMs covers the connect alone.
    if (!ResolveIPv4(host, &dotted, error))
        return nullptr;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, dotted.toLatin1().constData(), &a.sin_addr);
    const QString where = QStringLiteral(" (%1:%2)").arg(dotted).arg(port);
    // Non-blocking while connecting, so an unanswered connect ends at the time limit rather than the system's.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (error)
            *error = ErrnoText("socket", errno);
        return nullptr;
    }
    // Failures after the socket exists leave through here, so the descriptor is closed on each of
    // them. Callers build the reason first, which reads errno before close can change it.
    const auto fail = [fd, error](const QString& reason) {
        if (error)
            *error = reason;
        ::close(fd);
        return std::unique_ptr<TcpConnection>();
    };
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // Interrupted, the connect goes on in the background just as one in progress does.
        if (errno != EINPROGRESS && errno != EINTR)
            return fail(ErrnoText("connect", errno) + where);
        const int ready = PollOne(fd, POLLOUT, timeoutMs);
        if (ready < 0)
            return fail(ErrnoText("poll", errno) + where);
        if (ready == 0)
            return fail(QStringLiteral("connect timed out") + where);
        // Writable means only that the attempt is over, not that it worked. SO_ERROR holds the
        // outcome: 0 for connected, or for example ECONNREFUSED.
        int soError = 0;
        socklen_t len = sizeof soError;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
            return fail(ErrnoText("getsockopt", errno) + where);
        if (soError != 0)
            return fail(ErrnoText("connect", soError) + where);
    }
    // Blocking again, as accepted connections are; every wait still goes through poll.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(ErrnoText("fcntl", errno) + where);
    // Small writes go out at once instead of waiting for earlier data to be acknowledged. The
    // result is not checked, since the connection works without the option.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return std::make_unique<TcpConnection>(fd, dotted);
}

// The descriptor stays open afterwards, so Close or the destructor still has to release it.
bool TcpConnection::ShutdownSend(QString* error)
{
    if (m_fd < 0 || ::shutdown(m_fd, SHUT_WR) != 0) {
        if (error)
            *error = m_fd < 0 ? QStringLiteral("connection closed") : ErrnoText("shutdown", errno);
        return false;
    }
    return true;
}

TcpConnection::~TcpConnection() { Close(); }

// Resetting to -1 makes a second call do nothing. Without it the destructor, running after an
// explicit Close, could close a descriptor number that has since been given to something else.
void TcpConnection::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

// maxBytes must be above zero: a zero-length recv returns 0, which would be reported as Closed.
TcpConnection::ReadResult TcpConnection::Read(QByteArray* data, int maxBytes, int timeoutMs, QString* error)
{
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("connection closed");
        return ReadResult::Failed;
    }
    const int ready = PollOne(m_fd, POLLIN, timeoutMs);
    if (ready < 0) {
        if (error)
            *error = ErrnoText("poll", errno);
        return ReadResult::Failed;
    }
    if (ready == 0)
        return ReadResult::TimedOut;
    const qsizetype before = data->size();
    // Makes room behind the bytes already held, then cuts back to what came. With 100 bytes held,
    // maxBytes 4096 and 10 received, the size goes 100, 4196, 110. On an error or the end of the
    // stream it returns to 100.
    data->resize(before + maxBytes);
    ssize_t n;
    do
        n = ::recv(m_fd, data->data() + before, size_t(maxBytes), 0);
    while (n < 0 && errno == EINTR);
    data->resize(before + (n > 0 ? n : 0));
    if (n < 0) {
        if (error)
            *error = ErrnoText("recv", errno);
        return ReadResult::Failed;
    }
    return n == 0 ? ReadResult::Closed : ReadResult::Data;
}

// After false, part of the data may already have gone out and the amount is not reported, so
// sending the same data again could repeat bytes. Empty data returns true without looking at the
// socket.
bool TcpConnection::WriteAll(const QByteArray& data, int timeoutMs, QString* error)
{
    qsizetype sent = 0;
    while (sent < data.size()) {
        if (m_fd < 0 || PollOne(m_fd, POLLOUT, timeoutMs) <= 0) {
            if (error)
                *error = QStringLiteral("send timed out");
            return false;
        }
        // No SIGPIPE for a peer that left: the error comes back here. Only what fits now is taken, so a peer that
        // stops reading holds the sender no longer than the poll above.
        const ssize_t n =
            ::send(m_fd, data.constData() + sent, size_t(data.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            // With nothing accepted this time, the loop goes back to poll and waits for room
            // again.
            if (errno == EINTR || errno == EAGAIN)
                continue;
            if (error)
                *error = ErrnoText("send", errno);
            return false;
        }
        // send may take less than offered: if 60000 of 100000 bytes fit, the next round starts at
        // offset 60000 with 40000 left.
        sent += n;
    }
    return true;
}

// ---- listener ----

TcpListener::~TcpListener() { Close(); }

void TcpListener::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

bool TcpListener::Listen(const QString& address, int port, int backlog, QString* error)
{
    // An earlier socket is given up first, even when the new address then turns out to be
    // unusable.
    Close();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(quint16(port));
    // The range test precedes any use of the narrowed port; 65536 would otherwise have become 0
    // and bound a free port.
    if (port < 0 || port > 65535 || ::inet_pton(AF_INET, address.toLatin1().constData(), &a.sin_addr) != 1) {
        if (error)
            *error = QStringLiteral("not an IPv4 address and port: %1:%2").arg(address).arg(port);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = ErrnoText("socket", errno);
        return false;
    }
    // Lets a restarted server bind its port while old connections on it are still in TIME_WAIT.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
        if (error)
            *error = ErrnoText("bind/listen", errno) + QStringLiteral(" (%1:%2)").arg(address).arg(port);
        ::close(fd);
        return false;
    }
    // Asks the system for the bound port, because a request for port 0 is only settled by bind.
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    // Members are set once everything has worked, so a failed Listen leaves IsListening false.
    m_fd = fd;
    m_port = ntohs(bound.sin_port);
    m_address = address;
    return true;
}

bool TcpListener::HasPendingConnection() const
{
    // A zero timeout makes poll return at once; a poll error counts as no connection.
    return m_fd >= 0 && PollOne(m_fd, POLLIN, 0) > 0;
}

TcpListener::AcceptResult TcpListener::Accept(int timeoutMs, std::unique_ptr<TcpConnection>* connection,
                                              QString* error)
{
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("not listening");
        return AcceptResult::Failed;
    }
    const int ready = PollOne(m_fd, POLLIN, timeoutMs);
    if (ready == 0)
        return AcceptResult::TimedOut;
    if (ready < 0) {
        if (error)
            *error = ErrnoText("poll", errno);
        return AcceptResult::Failed;
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    // Close-on-exec is asked for again because an accepted socket does not take it from the
    // listener.
    const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        // A connection the peer dropped before it was taken is no failure of the listener.
        if (errno == EAGAIN || errno == ECONNABORTED || errno == EINTR)
            return AcceptResult::TimedOut;
        if (error)
            *error = ErrnoText("accept", errno);
        return AcceptResult::Failed;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    *connection = std::make_unique<TcpConnection>(fd, QString::fromLatin1(text));
    return AcceptResult::Accepted;
}

// ---- many peers ----

bool WaitForReadable(const TcpListener* listener, const std::vector<TcpConnection*>& connections, int timeoutMs,
                     bool* listenerReady, std::vector<char>* readable, QString* error)
{
    std::vector<pollfd> fds;
    fds.reserve(connections.size() + 1);
    // Entry i matches connections[i], and the listener goes last so that back() finds it below. A
    // null or closed connection becomes -1, which poll skips.
    for (const TcpConnection* c : connections)
        fds.push_back(pollfd{c ? c->m_fd : -1, POLLIN, 0});
    const bool listening = listener && listener->m_fd >= 0;
    if (listening)
        fds.push_back(pollfd{listener->m_fd, POLLIN, 0});
    int r;
    do
        r = ::poll(fds.data(), nfds_t(fds.size()), timeoutMs);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        if (error)
            *error = ErrnoText("poll", errno);
        return false;
    }
    // The outputs are written only after poll succeeded; on false they keep their old contents.
    readable->assign(connections.size(), 0);
    for (size_t i = 0; i < connections.size(); ++i)
        // A closed connection counts as readable: its read then tells so.
        (*readable)[i] = fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
    *listenerReady = listening && (fds.back().revents & POLLIN) != 0;
    return true;
}

} // namespace tz
