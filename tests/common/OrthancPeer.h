#pragma once
// An Orthanc server of the test's own: its configuration, storage and index in a temporary folder, DICOM and HTTP on
// free loopback ports, asked over its REST interface what it has stored.
#include "common/DicomPeer.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QElapsedTimer>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

class OrthancPeer
{
public:
    ~OrthancPeer() { Stop(); }

    bool Start(const QString& aeTitle = QStringLiteral("ORTHANC"))
    {
        m_dicomPort = DicomPeer::FreePort();
        m_httpPort = DicomPeer::FreePort();
        while (m_httpPort == m_dicomPort)
            m_httpPort = DicomPeer::FreePort();
        const QString db = m_dir.filePath(QStringLiteral("db"));
        QJsonObject cfg{{QStringLiteral("Name"), QStringLiteral("TZTEST")},
                        {QStringLiteral("StorageDirectory"), db},
                        {QStringLiteral("IndexDirectory"), db},
                        {QStringLiteral("HttpPort"), m_httpPort},
                        {QStringLiteral("DicomPort"), m_dicomPort},
                        {QStringLiteral("DicomAet"), aeTitle},
                        {QStringLiteral("RemoteAccessAllowed"), false},
                        {QStringLiteral("AuthenticationEnabled"), false},
                        {QStringLiteral("DicomCheckCalledAet"), false},
                        {QStringLiteral("Plugins"), QJsonArray()},
                        {QStringLiteral("StableAge"), 1}};
        const QString path = m_dir.filePath(QStringLiteral("orthanc.json"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(cfg).toJson()) <= 0)
            return false;
        f.close();
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(QStringLiteral("Orthanc"), {QStringLiteral("--verbose"), path});
        if (!m_proc.waitForStarted(10000))
            return false;
        for (int i = 0; i < 300 && m_proc.state() == QProcess::Running; ++i) {
            if (Get(QStringLiteral("/system")).isObject())
                return true;
            QThread::msleep(100);
        }
        return false;
    }

    void Stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000)) {
                m_proc.kill();
                m_proc.waitForFinished(5000);
            }
        }
    }

    int DicomPort() const { return m_dicomPort; }

    // Associations the server received so far from a calling AE title (its log says so, one line each).
    int AssociationsFrom(const QString& callingAeTitle)
    {
        return Log().count(QStringLiteral("Association Received from AET %1 ").arg(callingAeTitle));
    }

    // What the server logged so far.
    QString Log()
    {
        Drain();
        return QString::fromLocal8Bit(m_log);
    }

    // The stored instances' ids.
    QStringList Instances()
    {
        QStringList ids;
        for (const QJsonValue& v : Get(QStringLiteral("/instances")).array())
            ids << v.toString();
        return ids;
    }
    // The main tags of an instance by name (e.g. "SOPInstanceUID").
    QJsonObject Tags(const QString& instance) { return Get(QStringLiteral("/instances/%1/simplified-tags").arg(instance)).object(); }
    // The SOP Instance UIDs of every stored instance.
    QStringList InstanceUids()
    {
        QStringList uids;
        for (const QString& id : Instances())
            uids << Tags(id).value(QStringLiteral("SOPInstanceUID")).toString();
        uids.sort();
        return uids;
    }

    // The stored DICOM file of an instance as the server keeps it; empty when it has none.
    QByteArray File(const QString& instance) { return Body(QStringLiteral("/instances/%1/file").arg(instance)); }

    // One GET over a plain connection (HTTP/1.0: the server closes it after the answer); the JSON body, or an
    // empty document when the server did not answer with 200.
    QJsonDocument Get(const QString& route)
    {
        const QByteArray body = Body(route);
        return body.isNull() ? QJsonDocument() : QJsonDocument::fromJson(body);
    }

    // The body of a GET answered with 200; null otherwise.
    QByteArray Body(const QString& route)
    {
        QTcpSocket socket;
        socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(m_httpPort));
        if (!socket.waitForConnected(3000))
            return {};
        socket.write("GET " + route.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
        socket.waitForBytesWritten(3000);
        QByteArray answer;
        QElapsedTimer timer;
        timer.start();
        while (socket.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 10000) {
            socket.waitForReadyRead(200);
            answer += socket.readAll();
        }
        answer += socket.readAll();
        const int split = answer.indexOf("\r\n\r\n");
        if (split < 0 || !answer.startsWith("HTTP/1.") || answer.mid(9, 3) != "200")
            return {};
        return answer.mid(split + 4);
    }

private:
    // Takes what the server wrote into its pipe (nothing reads it while no event loop runs).
    void Drain()
    {
        m_log += m_proc.readAll();
        while (m_proc.state() == QProcess::Running && m_proc.waitForReadyRead(50))
            m_log += m_proc.readAll();
    }

    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_log;
    int m_dicomPort = 0;
    int m_httpPort = 0;
};
