#pragma once
// Peers on the shared-memory text channel for tests: the test executable starts a copy of itself in a peer role
// and can kill it (SIGKILL) at a chosen point. An executable that uses them runs ChannelPeerRoleIfAsked() from a
// static initialiser, so the copy takes its role before any test starts.
#include "IpcChannel.h"
#include "Process.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace tz {

struct IpcChannelTestAccess {
    static bool Lock(IpcChannel& channel, int timeoutMs) { return channel.Lock(timeoutMs); }
};

} // namespace tz

namespace channel_peer {

// How long a peer stays in its role when nobody kills it.
constexpr int kPeerLifeMs = 120000;

// 120 copies of one letter; a text mixed of two of them was torn.
inline QString FloodText(int i)
{
    return QString(120, QLatin1Char(char('a' + i % 26)));
}

inline void Report(const char* file, const QByteArray& line)
{
    const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        std::_Exit(4);
    const QByteArray data = line + '\n';
    const bool ok = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    ::close(fd);
    if (!ok)
        std::_Exit(4);
}

// Roles, on the channel $TZ_CHANNEL_PEER_NAME; the report file $TZ_CHANNEL_PEER_FILE gets "ready" once the role is
// in place:
//   hold    takes the senders' lock and keeps it
//   listen  waits on the channel and reports each text it receives, one a line
//   send    sends $TZ_CHANNEL_PEER_TEXT once; exit 0 when sent, 1 when the send failed
//   flood   sends FloodText(0), FloodText(1), ... without a pause
// Exit 2: the channel did not open; 3: the lock was not taken.
inline void ChannelPeerRoleIfAsked()
{
    const char* role = std::getenv("TZ_CHANNEL_PEER");
    if (!role)
        return;
    const char* file = std::getenv("TZ_CHANNEL_PEER_FILE");
    const QString name = QString::fromUtf8(std::getenv("TZ_CHANNEL_PEER_NAME"));
    const QByteArray r(role);
    tz::IpcChannel channel;
    if (!file || !channel.Open(name))
        std::_Exit(2);
    QElapsedTimer life;
    life.start();
    if (r == "hold") {
        if (!tz::IpcChannelTestAccess::Lock(channel, 5000))
            std::_Exit(3);
        Report(file, "ready");
        while (life.elapsed() < kPeerLifeMs)
            QThread::msleep(100);
    } else if (r == "listen") {
        uint64_t gen = channel.Generation();
        Report(file, "ready");
        while (life.elapsed() < kPeerLifeMs) {
            QString text;
            if (channel.Wait(&gen, &text, 60000))
                Report(file, text.toLocal8Bit());
        }
    } else if (r == "send") {
        std::_Exit(channel.Send(QString::fromLocal8Bit(std::getenv("TZ_CHANNEL_PEER_TEXT")), 2000) ? 0 : 1);
    } else if (r == "flood") {
        for (int i = 0; life.elapsed() < kPeerLifeMs; ++i) {
            if (!channel.Send(FloodText(i), 5000))
                std::_Exit(1);
            if (i == 0)
                Report(file, "ready");
        }
    }
    std::_Exit(0);
}

// A peer process in one role; killed when the object goes.
class Peer {
public:
    Peer(const char* role, const QString& channelName, const QString& reportFile, const QString& text = QString())
        : m_file(reportFile)
    {
        QFile::remove(m_file);
        qputenv("TZ_CHANNEL_PEER", role);
        qputenv("TZ_CHANNEL_PEER_NAME", channelName.toUtf8());
        qputenv("TZ_CHANNEL_PEER_FILE", QFile::encodeName(m_file));
        qputenv("TZ_CHANNEL_PEER_TEXT", text.toLocal8Bit());
        m_pid = tz::StartProcess(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")), {});
        for (const char* v : {"TZ_CHANNEL_PEER", "TZ_CHANNEL_PEER_NAME", "TZ_CHANNEL_PEER_FILE", "TZ_CHANNEL_PEER_TEXT"})
            qunsetenv(v);
    }
    ~Peer() { Kill(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t Pid() const { return m_pid; }
    bool Started() const { return m_pid > 0; }
    void Kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        tz::WaitForProcess(m_pid, 10000);
        m_pid = -1;
    }
    // The exit code (128 + signal when a signal ended it), or -1 when it was still running after timeoutMs.
    int WaitExit(int timeoutMs)
    {
        int code = -1;
        if (m_pid <= 0 || tz::WaitForProcess(m_pid, timeoutMs, &code) != tz::WaitResult::Exited)
            return -1;
        m_pid = -1;
        return code;
    }
    QStringList Lines() const
    {
        QFile f(m_file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLocal8Bit(f.readAll()).split(QLatin1Char('\n'));
        lines.removeLast(); // after the last newline; a line still being written is not taken
        return lines;
    }
    bool WaitForLine(const QString& line, int timeoutMs) const
    {
        QElapsedTimer t;
        t.start();
        do {
            if (Lines().contains(line))
                return true;
            QThread::msleep(10);
        } while (t.elapsed() < timeoutMs);
        return false;
    }
    bool WaitReady(int timeoutMs = 10000) const { return WaitForLine(QStringLiteral("ready"), timeoutMs); }

private:
    QString m_file;
    pid_t m_pid = -1;
};

// A channel namespace of one test; its mappings are removed afterwards.
class Namespace {
public:
    explicit Namespace(const char* tag)
        : m_ns(QByteArray(tag) + QByteArray::number(::getpid()) + '-' + QByteArray::number(Counter()++))
    {
        qputenv("TESK_ZIRURE_IPC_NAMESPACE", m_ns);
    }
    ~Namespace()
    {
        QDir shm(QStringLiteral("/dev/shm"));
        for (const QString& f : shm.entryList({QStringLiteral("tz-%1-%2-*").arg(::getuid()).arg(QString::fromLatin1(m_ns))}, QDir::Files))
            shm.remove(f);
        qunsetenv("TESK_ZIRURE_IPC_NAMESPACE");
    }
    Namespace(const Namespace&) = delete;
    Namespace& operator=(const Namespace&) = delete;

    // The file in /dev/shm behind a channel of that name.
    QString MappingFile(const QString& name) const
    {
        return QStringLiteral("/dev/shm/tz-%1-%2-%3").arg(::getuid()).arg(QString::fromLatin1(m_ns), name);
    }

private:
    static int& Counter()
    {
        static int n = 0;
        return n;
    }
    QByteArray m_ns;
};

} // namespace channel_peer
