// ADT^A04 messages sent one after the other over one loopback MLLP connection to the HL7 listener, each waited for
// until its AA acknowledgement came back (each patient stored as an order in a scratch database of a server of its
// own, the reservation list refilled); then the same number of messages over eight connections at once, each
// sender waiting for its answers in turn.
// Peer: socat echoing the same frames on one connection, measured in the same run. It does no work on a message,
// so it is also the floor: the loopback round trip of a frame. Messages per second, medians of the runs, and our
// figure as a share of the peer's (goal: at least 3000/s on one connection).
// The store's floor: the statement the listener sends for one order (taken from the server's general log, values
// inlined), run by the mariadb client for as many new patients, each committed on its own as the listener's is; the
// client's start cancels out (one process runs one statement, another many).
//   hl7_listener [runs] [messages]
#include "ProcessHeap.h"
#include "BenchClient.h"
#include "BenchDb.h"
#include "BenchStats.h"

#include "CDBQuery.h"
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
#include <functional>

namespace {

QByteArray Frame(const QByteArray& tag, int n)
{
    const QByteArray id = tag + "-" + QByteArray::number(n);
    const QByteArray text = "MSH|^~\\&|HIS|HOSP|RIS|CLINIC|20240615093000||ADT^A04|MSG" + id
                            + "|P|2.5.1\rEVN|A04|20240615093000\rPID|1||B" + id
                            + "^^^HOSP||DOE^JOHN||19800101|M|||1 Main St^^Town\rPV1|1|O\r";
    return "\x0b" + text + "\x1c\x0d";
}

// One sender: the frames one by one on one connection, each waited for until a whole frame came back that holds
// expect. The seconds taken, or the failure's text.
QVariant SendInTurn(int port, const QByteArray& tag, int count, const QByteArray& expect)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!s.waitForConnected(10000))
        return QVariant(QStringLiteral("no connection"));
    s.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QElapsedTimer t;
    t.start();
    for (int n = 0; n < count; ++n) {
        s.write(Frame(tag, n));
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
}

// connections senders at once, each a job sending count messages, so that this thread serves the listener's calls
// meanwhile. The seconds from their start until the last was answered; negative with *failure when one failed.
double Exchange(QObject* context, int port, int run, int connections, int count, const QByteArray& expect,
                QString* failure)
{
    QEventLoop loop;
    int left = connections;
    QElapsedTimer t;
    t.start();
    for (int c = 0; c < connections; ++c) {
        const QByteArray tag = QByteArray::number(run) + "-" + QByteArray::number(c);
        tz::JobRunner::Instance().Start(
            QStringLiteral("HL7 sender"),
            [=](tz::JobContext&) { return SendInTurn(port, tag, count, expect); }, context,
            [&](const QVariant& r) {
                if (r.typeId() != QMetaType::Double && failure->isEmpty())
                    *failure = r.toString();
                if (--left == 0)
                    loop.quit();
            });
    }
    // Waits without spinning, serving the listener's calls.
    loop.exec();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    return failure->isEmpty() ? seconds : -1;
}

// Statements per second of the logged one for count new patients (its chart and order numbers replaced each
// time), in one client process, the process's start cancelled out; -1 on failure.
double StoreFloorPerSecond(const Client& client, const QString& statement, const QString& chartNo,
                           const QString& applyNo, int count, const QString& dir, int round)
{
    const auto script = [&](int first, int n) {
        QString text;
        for (int i = first; i < first + n; ++i) {
            const QString id = QStringLiteral("F%1-%2").arg(round).arg(i);
            QString one = statement;
            one.replace(QLatin1Char('\'') + chartNo + QLatin1Char('\''), QLatin1Char('\'') + id + QLatin1Char('\''));
            one.replace(QLatin1Char('\'') + applyNo + QLatin1Char('\''),
                        QStringLiteral("'F%1%2'").arg(round).arg(i, 9, 10, QLatin1Char('0')));
            text += one + QStringLiteral(";\n");
        }
        const QString path = QStringLiteral("%1/floor-%2-%3.sql").arg(dir).arg(round).arg(first);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0)
            return QString();
        return path;
    };
    const QString once = script(0, 1), many = script(1, count + 1);
    if (once.isEmpty() || many.isEmpty())
        return -1;
    const double a = client.Run(QString(), nullptr, {}, once);
    const double b = a < 0 ? -1 : client.Run(QString(), nullptr, {}, many);
    if (a < 0 || b < 0 || b <= a)
        return -1;
    return count / ((b - a) / 1000.0);
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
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

    // Chart numbers "B<run>-<connection>-<n>": the eight-connection runs count on from runs, so none repeats.
    constexpr int kConnections = 8;
    int stored = 0;
    const auto storedAll = [&](int added, const QString& failure, const char* what, int run) {
        std::vector<ORDER_ROW> rows;
        ReadAllOrders(bench.db, &rows);
        stored += added;
        if (!failure.isEmpty() || int(rows.size()) != stored || !tz::RecordedMessageBoxes().empty()) {
            std::fprintf(stderr, "%s run %d: %s; %d orders stored of %d, %d messages\n", what, run + 1,
                         qPrintable(failure), int(rows.size()), stored, int(tz::RecordedMessageBoxes().size()));
            return false;
        }
        return true;
    };
    std::vector<double> ours, theirs, many;
    for (int run = 0; run < runs; ++run) {
        QString failure;
        const double s = Exchange(&app, listener.Port(), run, 1, count, "MSA|AA|MSG", &failure);
        if (!storedAll(count, failure, "one connection", run))
            return 1;
        ours.push_back(count / s);
        const double e = Exchange(&app, echoPort, run, 1, count, "ADT^A04", &failure);
        if (e < 0) {
            std::fprintf(stderr, "socat: %s\n", qPrintable(failure));
            return 1;
        }
        theirs.push_back(count / e);
        // The same number of messages spread over eight connections at once.
        const int each = std::max(1, count / kConnections);
        const double m = Exchange(&app, listener.Port(), runs + run, kConnections, each, "MSA|AA|MSG", &failure);
        if (!storedAll(each * kConnections, failure, "eight connections", run))
            return 1;
        many.push_back(each * kConnections / m);
        std::printf("run %d: listener %.0f messages/s (%.1f ms), %d connections %.0f messages/s (%.1f ms), "
                    "socat echo %.0f messages/s (%.1f ms)\n",
                    run + 1, count / s, s * 1000, kConnections, each * kConnections / m, m * 1000, count / e,
                    e * 1000);
    }
    socat.kill();
    socat.waitForFinished(5000);

    // The store's floor: the listener's own statement for one new patient, then as many through the client.
    QString failure;
    const QString statement = LoggedExecute(bench.db, [&] {
        return Exchange(&app, listener.Port(), 2 * runs, 1, 1, "MSA|AA|MSG", &failure) >= 0;
    }, QStringLiteral("INSERT INTO orderlist"));
    // Chart number "B<2*runs>-0-0": the log shows the statement with its markers, so the values are those stored
    // for it, in the statement's column order, then the chart number twice and the order number (its conditions).
    const QString chartNo = QStringLiteral("B%1-0-0").arg(2 * runs);
    QString applyNo, inlined;
    const qsizetype open = statement.indexOf(QLatin1Char('(')), close = statement.indexOf(QLatin1Char(')'));
    if (open > 0 && close > open) {
        const QString columns = statement.mid(open + 1, close - open - 1);
        CDBQuery q(bench.db);
        if (q.Open(QStringLiteral("SELECT %1 FROM orderlist WHERE PATIENT_ID = ?").arg(columns), {chartNo}) && q.MoveNext()) {
            QStringList values;
            for (int i = 0; i < int(columns.count(QLatin1Char(',')) + 1); ++i)
                values << q.GetFieldValue(i);
            applyNo = values.value(0);
            values << chartNo << chartNo << applyNo;
            inlined = statement;
            qsizetype at = 0;
            for (const QString& v : values) {
                at = inlined.indexOf(QLatin1Char('?'), at);
                if (at < 0)
                    break;
                QString quoted = v;
                quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('\''), QStringLiteral("\\'"));
                quoted = QLatin1Char('\'') + quoted + QLatin1Char('\'');
                inlined.replace(at, 1, quoted);
                at += quoted.size();
            }
            if (inlined.contains(QLatin1Char('?')))
                inlined.clear();
        }
    }
    const QString optionFile = home.filePath(QStringLiteral("client.cnf"));
    std::vector<double> floors;
    if (inlined.isEmpty() || applyNo.isEmpty() || !bench.WriteClientOptions(optionFile)) {
        std::fprintf(stderr, "the listener's statement was not found in the general log: %s\n", qPrintable(failure));
        return 1;
    }
    const Client client{*bench.tdb, optionFile};
    for (int run = 0; run < runs; ++run) {
        const double f = StoreFloorPerSecond(client, inlined, chartNo, applyNo, count, home.path(), run);
        if (f < 0)
            return 1;
        floors.push_back(f);
    }

    const double a = Median(ours), b = Median(theirs), c = Median(many), d = Median(floors);
    std::printf("\n%d messages, median of %d runs:\n  listener, one connection (parsed, stored, list refilled, "
                "acknowledged): %.0f messages/s (goal >= 3000)\n  listener, %d connections at once: %.0f "
                "acknowledgements/s\n  peer and floor, socat echo of the same frames on one connection (loopback "
                "round trip): %.0f messages/s\n  ratio listener / socat: %.3f\n"
                "  store floor, the listener's statement for one new patient through the mariadb client, each "
                "committed: %.0f statements/s\n  ratio listener / store floor: %.3f\n",
                count, runs, a, kConnections, c, b, a / b, d, a / d);
    return 0;
}
