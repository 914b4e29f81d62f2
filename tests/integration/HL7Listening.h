#pragma once
// An HL7 listener on a free loopback port over a desk on scratch databases, with the shipped rule files and its log
// kept, and the senders that talk to it: hl7_send.py (python3-hl7's MLLP client and raw sockets) and hl7_many.py
// (many connections at once); every answer is parsed by python3-hl7.
#include "DeskTestCommon.h"

#include "HL7Listener.h"
#include "common/RunTool.h"
#include "common/WaitUntil.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

inline const QString kHL7Many = QStringLiteral(TZ_SOURCE_DIR "/tests/integration/hl7_many.py");
inline const QString kHL7Send = QStringLiteral(TZ_SOURCE_DIR "/tests/integration/hl7_send.py");

// A listener on a free loopback port with the shipped rule files, its log recorded.
struct ListenerOnDb {
    DeskOnDb d;
    QTemporaryDir rules;
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<QMutex> logLock = std::make_shared<QMutex>();
    std::unique_ptr<CHL7Listener> listener;

    explicit ListenerOnDb(HL7_LISTEN_SETTINGS s = Settings()) { started = Start(std::move(s)) && d.ready; }
    bool started = false;

    // On a free port, with unframed messages ended after 400 ms.
    static HL7_LISTEN_SETTINGS Settings()
    {
        HL7_LISTEN_SETTINGS s = OnFreePort();
        s.unframedEndMs = 400;
        return s;
    }
    static HL7_LISTEN_SETTINGS OnFreePort()
    {
        HL7_LISTEN_SETTINGS s;
        s.port = 0;
        return s;
    }
    bool Start(HL7_LISTEN_SETTINGS s)
    {
        listener.reset();
        if (s.ruleFolder.isEmpty())
            s.ruleFolder = rules.path();
        auto log_ = log;
        auto lock = logLock;
        listener = std::make_unique<CHL7Listener>(d.desk, nullptr, std::move(s), [log_, lock](const QString& t) {
            QMutexLocker l(lock.get());
            *log_ << t;
        });
        return listener->Start();
    }
    QStringList Log() const
    {
        QMutexLocker l(logLock.get());
        return *log;
    }
    QString LogText() const { return Log().join(QLatin1Char('\n')); }
    bool Logged(const QString& part) const
    {
        for (const QString& line : Log())
            if (line.contains(part))
                return true;
        return false;
    }

    // Runs the sender while this thread serves the listener's calls; its replies, parsed.
    QJsonArray Send(const QString& mode, const QStringList& messages, const QString& host = QStringLiteral("127.0.0.1"))
    {
        const int before = listener->MessagesHandled();
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{kHL7Send, host, QString::number(listener->Port()), mode} + messages);
        QElapsedTimer t;
        t.start();
        WaitServingEvents(p);
        const QByteArray out = p.readAllStandardOutput();
        lastError = QString::fromUtf8(p.readAllStandardError());
        // The list refill follows the answer: wait for it.
        int expected = 0;
        for (const auto& r : QJsonDocument::fromJson(out).array())
            expected += r.toObject().contains(QStringLiteral("closed")) ? 0 : 1;
        while (listener->MessagesHandled() < before + expected && t.elapsed() < 60000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::processEvents();
        return QJsonDocument::fromJson(out).array();
    }
    QString lastError;

    bool modalSeen = false;   // a modal window was open while hl7_many.py ran
    // Runs hl7_many.py while this thread serves the listener's calls (and looks out for modal windows); its output.
    QJsonDocument Run(const QStringList& args, int boundMs = 180000)
    {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"),
                QStringList{kHL7Many, args.first(), QString::number(listener->Port())} + args.mid(1));
        const bool ended = testwait::WaitUntil(
            [&] {
                if (QApplication::activeModalWidget())
                    modalSeen = true;
                return p.state() == QProcess::NotRunning;
            },
            boundMs);
        if (!ended) {
            p.kill();
            p.waitForFinished(5000);
        }
        QCoreApplication::processEvents();
        stderrText = QString::fromUtf8(p.readAllStandardError());
        return QJsonDocument::fromJson(p.readAllStandardOutput());
    }
    QString stderrText;

    // The notices the listener put on the screen.
    static QList<QWidget*> Notices()
    {
        QList<QWidget*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("HL7Notice") && w->isVisible())
                out << w;
        return out;
    }
};


// MSA-1 and MSA-2 of an answer as hl7_many.py prints them.
inline QStringList HL7Ack(const QJsonValue& v)
{
    QStringList out;
    for (const QJsonValue& x : v.toArray())
        out << x.toString();
    return out;
}
