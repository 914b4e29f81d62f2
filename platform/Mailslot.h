#pragma once
// Mailslots: a named one-way inbox for datagrams from other programs of the same user. The server end is an
// AF_UNIX datagram socket at a per-user path derived from the name, mode 0600; writers send datagrams to that path.
// Receive may run on a job's thread; Open and Close belong to the object's owner (share the object to hand it on).
#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace tz {

class Mailslot {
public:
    Mailslot() = default;
    ~Mailslot();
    Mailslot(const Mailslot&) = delete;
    Mailslot& operator=(const Mailslot&) = delete;

    // <per-user runtime folder>/tz-<uid>-mailslot-<name>
    static QString SocketPath(const QString& name);

    // Creates the mailslot of that name, replacing a socket file left by an earlier owner. False when the
    // socket cannot be made or bound (the path too long, the folder not writable).
    bool Open(const QString& name);
    // Closes the socket and removes its file, unless another owner has bound the path since.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    QString Path() const { return m_path; }
    int Handle() const { return m_fd; }

    enum class ReceiveResult { Message, Timeout, Failed };
    // Waits at most timeoutMs for one datagram (an empty one counts) and stores it in *data.
    ReceiveResult Receive(QByteArray* data, int timeoutMs);

    // Sends one datagram to the mailslot of that name; false when no one holds it.
    static bool Send(const QString& name, const QByteArray& data);

private:
    int m_fd = -1;
    QString m_path;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
};

} // namespace tz
