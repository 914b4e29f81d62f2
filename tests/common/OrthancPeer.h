#pragma once
// An Orthanc server of the test's own: its configuration, storage and index in a temporary folder, DICOM and HTTP on
// free loopback ports, asked over its REST interface what it has stored.
#include "common/DicomPeer.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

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
        m_log += m_proc.readAll();
        return QString::fromLocal8Bit(m_log).count(QStringLiteral("Association Received from AET %1 ").arg(callingAeTitle));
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

    QJsonDocument Get(const QString& route)
    {
        QNetworkAccessManager net;
        QNetworkReply* reply = net.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_httpPort).arg(route))));
        QEventLoop loop;
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->isFinished() && reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
        reply->deleteLater();
        return QJsonDocument::fromJson(body);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
    QByteArray m_log;
    int m_dicomPort = 0;
    int m_httpPort = 0;
};
