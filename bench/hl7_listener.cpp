// ADT^A04 messages sent one after the other over one loopback MLLP connection to the HL7 listener, each waited for
// until its AA acknowledgement came back (each patient stored as an order in a scratch database of a server of its
// own, the reservation list refilled), beside socat echoing the same frames (the transport floor). Messages per
// second, medians of the runs (goal: at least 1000/s).
//   hl7_listener [runs] [messages]
#include "BenchDb.h"
#include "BenchStats.h"

#include "COrderDesk.h"
#include "CPatSearchForm.h"
#include "HL7Listener.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "common/DicomPeer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray Frame(int run, int n)
{
    const QByteArray id = QByteArray::number(run) + "-" + QByteArray::number(n);
    const QByteArray text = "MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|MSG" + id
                            + "|P|2.5.1\rEVN|A04|20240615093000\rPID|1||B" + id
                            + "^^^HOSP||DOE^JOHN||19800101|M|||1 Main St^^Town\rPV1|1|O\r";
    return "\x0b" + text + "\x1c\x0d";
}

// Sends the frames one by one on one connection, each waited for until a whole frame came back that holds expect.
// The sender is a job, so that this thread serves the listener's calls meanwhile. The seconds taken; negative with
// *failure when it failed.
double Exchange(QObject* context, int port, int run, int count, const QByteArray& expect, QString* failure)
{
    QVariant result;
    QEventLoop loop;
    tz::JobRunner::Instance().Start(
        QStringLiteral("HL7 sender"),
        [=](tz::JobContext&) {
            QTcpSocket s;
            s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
            if (!s.waitForConnected(10000))
                return QVariant(QStringLiteral("no connection"));
            s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
            QElapsedTimer t;
            t.start();
            for (int n = 0; n < count; ++n) {
                s.write(Frame(run, n));
                QByteArray answer;
                while (!answer.endsWith("\x1c\x0d")) {
                    if (!s.waitForReadyRead(30000))
                        return QVariant(QStringLiteral("no answer to message %1").arg(n));
                    answer += s.readAll();
                }
                if (!answer.contains(expect))
                    return QVariant(QStringLiteral("answer %1: %2").arg(n).arg(QString::fromLatin1(answer.left(300))));
            }
            return QVariant(double(t.nsecsElapsed()) / 1e9);
        },
        context,
        [&](const QVariant& r) {
            result = r;
            loop.quit();
        });
    // Waits without spinning, serving the listener's calls.
    loop.exec();
    if (result.typeId() == QMetaType::Double)
        return result.toDouble();
    *failure = result.toString();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1000;
    tz::SetMessageBoxRecording(true);

    BenchDb bench;
    if (!bench.Open())
        return 1;
    CPatSearchForm form;
    form.SetDatabase(&bench.db);
    COrderDesk desk(&form);
    HL7_LISTEN_SETTINGS settings;
    settings.port = 0;
    settings.ruleFolder = home.path();
    CHL7Listener listener(&desk, nullptr, settings, [](const QString& line) {
        std::fprintf(stderr, "listener: %s\n", qPrintable(line));
    });
    if (!listener.Start()) {
        std::fprintf(stderr, "the listener does not start\n");
        return 1;
    }

    // socat echoing every frame back on one connection.
    const int echoPort = DicomPeer::FreePort();
    QProcess socat;
    socat.start(QStringLiteral("socat"),
                {QStringLiteral("TCP4-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork").arg(echoPort), QStringLiteral("PIPE")});
    if (!socat.waitForStarted(10000)) {
        std::fprintf(stderr, "socat does not start\n");
        return 1;
    }
    QThread::msleep(300);

    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        QString failure;
        const double s = Exchange(&app, listener.Port(), run, count, "MSA|AA|MSG", &failure);
        std::vector<ORDER_ROW> stored;
        ReadAllOrders(bench.db, &stored);
        if (s < 0 || int(stored.size()) != (run + 1) * count || !tz::RecordedMessageBoxes().empty()) {
            std::fprintf(stderr, "run %d: %s; %d orders stored of %d, %d messages\n", run + 1, qPrintable(failure),
                         int(stored.size()), (run + 1) * count, int(tz::RecordedMessageBoxes().size()));
            return 1;
        }
        ours.push_back(count / s);
        const double e = Exchange(&app, echoPort, run, count, "ADT^A04", &failure);
        if (e < 0) {
            std::fprintf(stderr, "socat: %s\n", qPrintable(failure));
            return 1;
        }
        theirs.push_back(count / e);
        std::printf("run %d: listener %.0f messages/s (%.1f ms), socat echo %.0f messages/s (%.1f ms)\n", run + 1,
                    count / s, s * 1000, count / e, e * 1000);
    }
    socat.kill();
    socat.waitForFinished(5000);
    const double a = Median(ours), b = Median(theirs);
    std::printf("\n%d messages on one connection, median of %d runs:\n  listener (parsed, stored, list refilled, "
                "acknowledged): %.0f messages/s (goal >= 1000)\n  socat echo (transport floor): %.0f messages/s\n",
                count, runs, a, b);
    return 0;
}
