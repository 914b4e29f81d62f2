#pragma once
// Test helper: a MariaDB server of the test's own (tools/testdb.sh on a folder of its own, its own port), for tests
// that kill, stop or restart the server while the program's connection is live. The shared fixture server is never
// touched. Use with TestDb(..., server.FactsPath()) for a scratch database and program folder on it.
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

class PrivateDbServer {
public:
    PrivateDbServer() { Start(); }
    ~PrivateDbServer()
    {
        if (!m_dir.isValid())
            return;
        Continue();
        Script(QStringLiteral("stop"));
    }

    bool ok() const { return error.isEmpty(); }
    QString FactsPath() const { return m_dir.filePath(QStringLiteral("testdb.env")); }
    // The port its facts file names now; 0 when there is none.
    int FactsPort() const
    {
        QFile f(FactsPath());
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (line.startsWith("port="))
                return line.mid(5).trimmed().toInt();
        return 0;
    }

    // Starts the server, or starts it again after Kill: same port, data and account.
    bool Start()
    {
        if (!m_dir.isValid()) {
            error = QStringLiteral("cannot make a folder for the private server");
            return false;
        }
        if (!Script(QStringLiteral("start")))
            return false;
        // Its clients keep the port of the first start: a server back on another one is out of their reach.
        const int port = FactsPort();
        if (m_port > 0 && port != m_port) {
            error = QStringLiteral("the private server came back on port %1 instead of %2").arg(port).arg(m_port);
            return false;
        }
        m_port = port;
        m_pid = ReadPid();
        if (m_pid <= 0)
            error = QStringLiteral("the private server wrote no process id");
        return m_pid > 0;
    }

    // SIGKILL, then waits until the process is gone (a zombie counts as gone: nobody here reaps it). Its first
    // thread turns zombie while the others may still be ending and holding its files and its port: a start right
    // then would find the port taken. Gone means every thread ended.
    bool Kill()
    {
        if (m_pid <= 0 || ::kill(pid_t(m_pid), SIGKILL) != 0)
            return false;
        QElapsedTimer t;
        t.start();
        while (AnyThreadRunning(m_pid)) {
            if (t.elapsed() > 30000)
                return false;
            QThread::msleep(20);
        }
        return true;
    }
    // SIGSTOP and SIGCONT: the server keeps its connections but answers nothing while stopped.
    // kill() returns before every thread of the server has stopped: wait until all of them show as stopped, or a
    // thread still running could answer the next statement.
    bool Stop()
    {
        if (m_pid <= 0 || ::kill(pid_t(m_pid), SIGSTOP) != 0)
            return false;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
        for (int i = 0; i < 500; ++i) {
            bool all = true;
            for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const char state = StateOf(tasks + QLatin1Char('/') + t);
                if (state == 0)
                    continue;  // the thread ended
                all = all && (state == 'T' || state == 't');
            }
            if (all)
                return true;
            ::usleep(10000);
        }
        return false;
    }
    bool Continue() { return m_pid > 0 && ::kill(pid_t(m_pid), SIGCONT) == 0; }

    // The state letter of a process or thread folder of /proc (R, S, T, Z ...); 0 when it is gone.
    static char StateOf(const QString& procFolder)
    {
        QFile stat(procFolder + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return 0;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && close + 2 < line.size() ? line[close + 2] : '?';
    }

    QString error;

private:
    bool Script(const QString& command)
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral("bash"), {QStringLiteral(TZ_SOURCE_DIR "/tools/testdb.sh"), command, m_dir.path()});
        if (!p.waitForFinished(180000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error = QStringLiteral("testdb.sh %1 failed: %2").arg(command, QString::fromLocal8Bit(p.readAll()));
            return false;
        }
        return true;
    }

    qint64 ReadPid() const
    {
        QFile f(m_dir.filePath(QStringLiteral("mysqld.pid")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    }

    static bool AnyThreadRunning(qint64 pid)
    {
        if (::kill(pid_t(pid), 0) != 0)
            return false;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (Running(tasks + QLatin1Char('/') + t))
                return true;
        return false;
    }

    // A process or thread folder of /proc: there, and neither zombie nor dead.
    static bool Running(const QString& procFolder)
    {
        const char state = StateOf(procFolder);
        return state != 0 && state != 'Z' && state != 'X';
    }

    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    int m_port = 0;
};
