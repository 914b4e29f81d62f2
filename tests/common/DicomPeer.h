#pragma once
// Starts a DCMTK network tool (storescp, wlmscpfs) on a free loopback port for one test.
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

class DicomPeer
{
public:
    ~DicomPeer() { Stop(); }

    // Starts `program` with `args` followed by a free port; returns false when it never listens.
    bool Start(const QString& program, const QStringList& args, const QString& workDir = QString())
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_port = FreePort();
            m_proc.setProcessChannelMode(QProcess::MergedChannels);
            if (!workDir.isEmpty())
                m_proc.setWorkingDirectory(workDir);
            m_proc.start(program, args + QStringList{QString::number(m_port)});
            if (!m_proc.waitForStarted(10000))
                return false;
            for (int i = 0; i < 200 && m_proc.state() == QProcess::Running; ++i) {
                QTcpSocket probe;
                probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_port));
                if (probe.waitForConnected(200)) {
                    probe.abort();
                    return true;
                }
                QThread::msleep(50);
            }
            Stop();
        }
        return false;
    }

    void Stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    // Everything the tool printed so far (stops it first so the output is complete).
    QString Output()
    {
        Stop();
        m_output += m_proc.readAll();
        return QString::fromLocal8Bit(m_output);
    }

    // Waits until the tool has printed `text` at least `count` times, or the wait ends; true when it has.
    bool WaitForOutput(const QString& text, int count = 1, int waitMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            m_output += m_proc.readAll();
            if (QString::fromLocal8Bit(m_output).count(text) >= count)
                return true;
            if (timer.elapsed() > waitMs || m_proc.state() != QProcess::Running)
                return false;
            m_proc.waitForReadyRead(100);
        }
    }

    int Port() const { return m_port; }

    // A loopback port that nothing listens on at the moment of the call.
    static int FreePort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        const int port = server.serverPort();
        server.close();
        return port;
    }

private:
    QProcess m_proc;
    QByteArray m_output;
    int m_port = 0;
};
