#pragma once
// Starts a DCMTK network tool (storescp, wlmscpfs) on a free loopback port for one test.
#include "common/FreePort.h"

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
            if (WaitListening(m_proc, m_port))
                return true;
            Stop();
        }
        return false;
    }

    void Stop() { StopProcess(m_proc); }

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
        return WaitForProcessOutput(m_proc, &m_output, text, count, waitMs);
    }

    int Port() const { return m_port; }

    // True once something listens on the loopback port, false when the process ended or ten seconds passed.
    static bool WaitListening(const QProcess& proc, int port)
    {
        for (int i = 0; i < 200 && proc.state() == QProcess::Running; ++i) {
            QTcpSocket probe;
            probe.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            if (probe.waitForConnected(200)) {
                probe.abort();
                return true;
            }
            QThread::msleep(50);
        }
        return false;
    }

    // Asks the process to end, then kills it when it does not.
    static void StopProcess(QProcess& proc)
    {
        if (proc.state() != QProcess::NotRunning) {
            proc.terminate();
            if (!proc.waitForFinished(5000)) {
                proc.kill();
                proc.waitForFinished(5000);
            }
        }
    }

    // Reads the process's output into *output until text stands there count times; false when the wait ends or
    // the process does.
    static bool WaitForProcessOutput(QProcess& proc, QByteArray* output, const QString& text, int count, int waitMs)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            *output += proc.readAll();
            if (QString::fromLocal8Bit(*output).count(text) >= count)
                return true;
            if (timer.elapsed() > waitMs || proc.state() != QProcess::Running)
                return false;
            proc.waitForReadyRead(100);
        }
    }

    // A loopback port that nothing listens on at the moment of the call.
    static int FreePort() { return testnet::FreeLoopbackPort(); }

private:
    QProcess m_proc;
    QByteArray m_output;
    int m_port = 0;
};
