#pragma once
// Peers on the shared-memory text channel for tests: the channel peer tools/ipc_peer (TZ_IPC_PEER) in a role,
// killed (SIGKILL) at a chosen point or when the object goes. Its lines go to a report file: "ready" once the role
// is in place, then each text a listener receives.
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

namespace channel_peer {

// How long a peer stays in its role when nobody kills it.
constexpr int kPeerLifeMs = 120000;

// 120 copies of one letter, as the peer's flood sends them; a text mixed of two of them was torn.
inline QString FloodText(int i)
{
    return QString(120, QLatin1Char(char('a' + i % 26)));
}

// A peer process in one role; killed when the object goes.
class Peer {
public:
    // Roles: "listen", "hold" (the senders' lock, for as long as the peer lives), "flood", "send" (the texts, one
    // after another; exit 0 when all were sent, 1 when a send failed), "send-1ms" (the same, 1 ms apart), "hold-ms" (the lock for the first text's
    // milliseconds, then exit).
    Peer(const char* role, const QString& channelName, const QString& reportFile, const QStringList& texts = {})
        : m_file(reportFile)
    {
        QFile::remove(m_file);
        QStringList args{QStringLiteral("--name"), channelName, QStringLiteral("--out"), m_file};
        const QByteArray r(role);
        if (r == "hold")
            args << QStringLiteral("hold") << QString::number(kPeerLifeMs);
        else if (r == "hold-ms")
            args << QStringLiteral("hold") << texts.value(0);
        else if (r == "send")
            args << QStringLiteral("send") << QStringLiteral("--lock-ms") << QStringLiteral("2000") << texts;
        else if (r == "send-1ms")
            args << QStringLiteral("send") << QStringLiteral("--gap-ms") << QStringLiteral("1") << texts;
        else if (r == "listen")
            args << QStringLiteral("listen") << QStringLiteral("--timeout-ms") << QString::number(kPeerLifeMs);
        else
            args << QString::fromLatin1(role);
        m_pid = tz::StartProcess(QStringLiteral(TZ_IPC_PEER), args);
    }
    Peer(const char* role, const QString& channelName, const QString& reportFile, const QString& text)
        : Peer(role, channelName, reportFile, QStringList{text})
    {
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
