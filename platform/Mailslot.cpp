/*
 * Carries datagrams between programs of one user over AF_UNIX sockets that are found by a file
 * path. Open binds a socket at the path SocketPath derives from the name, Receive polls that
 * socket and takes one datagram, and Send uses a short-lived socket of its own, so a sender needs
 * no object. Open also remembers device and inode of the bound file; Close compares them before it
 * removes the file.
 */
#include "Mailslot.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tz {

namespace {
// Datagrams of a mailslot are small; a longer one is cut to this size.
constexpr size_t kMaxDatagram = 65536;

// sun_path must hold the encoded path and a terminating zero, so a path of exactly
// sizeof(sun_path) bytes is refused too. The zeroed struct supplies the terminator.
bool MakeAddress(const QString& path, sockaddr_un* addr)
{
    const QByteArray bytes = QFile::encodeName(path);
    *addr = sockaddr_un {};
    if (bytes.isEmpty() || size_t(bytes.size()) >= sizeof(addr->sun_path))
        return false;
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, bytes.constData(), size_t(bytes.size()));
    return true;
}
} // namespace

Mailslot::~Mailslot()
{
    Close();
}

QString Mailslot::SocketPath(const QString& name)
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    // The name is filled in last, so a "%1" inside it stays plain text. The uid keeps users apart
    // where the fallback is a shared temp folder.
    return dir + QStringLiteral("/tz-%1-mailslot-%2").arg(uint(getuid())).arg(name);
}

bool Mailslot::Open(const QString& name)
{
    Close();
    const QString path = SocketPath(name);
    sockaddr_un addr;
    if (!MakeAddress(path, &addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ::unlink(addr.sun_path);
    // bind fails with EADDRINUSE on an existing file, even one whose owner is gone, hence the
    // unlink before it.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return false;
    }
    // Not through the umask: that is the whole process's, and other threads create files meanwhile.
    ::chmod(addr.sun_path, 0600);
    struct stat st {};
    if (::stat(addr.sun_path, &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void Mailslot::Close()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    m_fd = -1;
    const QByteArray file = QFile::encodeName(m_path);
    struct stat st {};
    // Another inode or device means that a later owner has bound the path again; the file is then
    // left to it.
    if (::stat(file.constData(), &st) == 0 && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(file.constData());
    m_path.clear();
}

Mailslot::ReceiveResult Mailslot::Receive(QByteArray* data, int timeoutMs)
{
    if (m_fd < 0)
        return ReceiveResult::Failed;
    pollfd p {m_fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    // A signal counts as Timeout, so the call can return before timeoutMs is over.
    if (ready == 0 || (ready < 0 && errno == EINTR))
        return ReceiveResult::Timeout;
    if (ready < 0)
        return ReceiveResult::Failed;
    QByteArray buf(qsizetype(kMaxDatagram), Qt::Uninitialized);
    // MSG_DONTWAIT keeps the time limit: if another reader took the datagram after poll, recv
    // gives EAGAIN instead of blocking.
    const ssize_t n = ::recv(m_fd, buf.data(), kMaxDatagram, MSG_DONTWAIT);
    if (n < 0)
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? ReceiveResult::Timeout
                                                                          : ReceiveResult::Failed;
    buf.truncate(qsizetype(n));
    if (data)
        *data = buf;
    return ReceiveResult::Message;
}

bool Mailslot::Send(const QString& name, const QByteArray& data)
{
    sockaddr_un addr;
    if (!MakeAddress(SocketPath(name), &addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const ssize_t n = ::sendto(fd, data.constData(), size_t(data.size()), 0, reinterpret_cast<sockaddr*>(&addr),
                               sizeof(addr));
    ::close(fd);
    return n == ssize_t(data.size());
}

} // namespace tz
