#pragma once
// An HL7 listener on a free loopback port over a desk on scratch databases, with the shipped rule files and its log
// kept, and hl7_many.py (raw sockets, every answer parsed by python3-hl7) to send to it.
#include "DeskTestCommon.h"

#include "HL7Listener.h"
#include "common/WaitUntil.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>

inline const QString kHL7Many = QStringLiteral(TZ_SOURCE_DIR "/tests/integration/hl7_many.py");

// The listener and its desk; the form is the owner of the listener's notices.
struct HL7ListenerOnDesk {
    DeskOnDb d;
    QTemporaryDir rules;
    std::shared_ptr<QStringList> log = std::make_shared<QStringList>();
    std::shared_ptr<QMutex> lock = std::make_shared<QMutex>();
    std::unique_ptr<CHL7Listener> listener;
    bool started = false;
    bool modalSeen = false;   // a modal window was open while a sender ran

    explicit HL7ListenerOnDesk(HL7_LISTEN_SETTINGS s = {})
    {
        s.port = 0;
        s.ruleFolder = rules.path();
        listener = std::make_unique<CHL7Listener>(d.desk, nullptr, s, [log = log, lock = lock](const QString& t) {
            QMutexLocker l(lock.get());
            *log << t;
        });
        started = d.ready && listener->Start();
    }
    ~HL7ListenerOnDesk() { listener.reset(); }

    QString Log() const
    {
        QMutexLocker l(lock.get());
        return log->join(QLatin1Char('\n'));
    }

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
