// 500 scheduled steps of today on wlmscpfs, queried and stored as orders by the order desk's modality worklist query
// on a scratch database (a server of its own), beside DCMTK's findscu fetching the same steps from the same server.
// findscu is one process a run: it is reported with and without its start-up (the median of `findscu --version`
// runs). Floor: echoscu against the same server over loopback (a start, an association and an echo). Each run starts
// from an empty orderlist; medians of the wall time are reported with the ratio (goal: at most 2x findscu's).
//   worklist_query [runs] [steps]
#include "ProcessHeap.h"
#include "BenchDb.h"
#include "BenchPeer.h"

#include "COrderDesk.h"
#include "CPatSearchForm.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "common/WorklistPeer.h"

#include <QApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 500;
    tz::SetMessageBoxRecording(true);

    BenchDb bench;
    if (!bench.Open())
        return 1;

    const QString today = QDate::currentDate().toString(QStringLiteral("yyyyMMdd"));
    const QString station = QStringLiteral("TZSTATION");
    WorklistPeer peer;
    std::vector<WorklistStep> steps;
    for (int i = 0; i < count; ++i) {
        WorklistStep s;
        s.patientId = QStringLiteral("C%1").arg(i, 6, 10, QLatin1Char('0'));
        s.accession = QStringLiteral("ACC%1").arg(i, 6, 10, QLatin1Char('0'));
        s.name = i % 2 ? QStringLiteral("김^민수%1").arg(i) : QStringLiteral("Doe^Jane%1").arg(i);
        s.charset = QStringLiteral("ISO_IR 192");
        s.sex = i % 2 ? QStringLiteral("M") : QStringLiteral("F");
        s.birthDate = QStringLiteral("19800101");
        s.studyUid = QStringLiteral("1.2.826.0.1.3680043.9.7777.%1").arg(1000 + i);
        s.procedureDescription = QStringLiteral("Panorama");
        s.referringPhysician = QStringLiteral("Lee^Doctor");
        s.stationAe = station;
        s.startDate = today;
        s.startTime = QString::asprintf("%02d%02d00", 8 + i % 10, i % 60);
        s.modality = QStringLiteral("PX");
        steps.push_back(s);
    }
    QString error;
    if (!peer.Add(steps, &error)) {
        std::fprintf(stderr, "cannot write the worklist files: %s\n", qPrintable(error));
        return 1;
    }
    if (!peer.Start()) {
        std::fprintf(stderr, "wlmscpfs does not start\n");
        return 1;
    }

    CPatSearchForm form;
    form.SetDatabase(&bench.db);
    COrderDesk desk(&form);
    WORKLIST_NODE node;
    node.host = QStringLiteral("127.0.0.1");
    node.port = peer.Port();
    node.serverAe = peer.AeTitle();
    node.myAe = station;
    desk.SetWorklistNode(node);

    const QStringList findscuArgs = {
        QStringLiteral("-W"), QStringLiteral("-aet"), station, QStringLiteral("-aec"), peer.AeTitle(),
        QStringLiteral("-k"), QStringLiteral("(0040,0100)[0].ScheduledStationAETitle=%1").arg(station),
        QStringLiteral("-k"), QStringLiteral("(0040,0100)[0].ScheduledProcedureStepStartDate=%1").arg(today),
        QStringLiteral("-k"), QStringLiteral("(0040,0100)[0].ScheduledProcedureStepStartTime=000000-"),
        QStringLiteral("-k"), QStringLiteral("(0040,0100)[0].Modality"),
        QStringLiteral("-k"), QStringLiteral("AccessionNumber"), QStringLiteral("-k"), QStringLiteral("PatientID"),
        QStringLiteral("-k"), QStringLiteral("PatientName"), QStringLiteral("-k"), QStringLiteral("PatientSex"),
        QStringLiteral("-k"), QStringLiteral("PatientBirthDate"), QStringLiteral("-k"), QStringLiteral("StudyInstanceUID"),
        QStringLiteral("-k"), QStringLiteral("ReferringPhysicianName"),
        QStringLiteral("-k"), QStringLiteral("RequestedProcedureDescription"),
        QStringLiteral("-k"), QStringLiteral("CurrentPatientLocation"),
        QStringLiteral("127.0.0.1"), QString::number(peer.Port())};

    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        if (!DeleteAllOrders(bench.db, &error)) {
            std::fprintf(stderr, "cannot empty orderlist: %s\n", qPrintable(error));
            return 1;
        }
        QElapsedTimer t;
        t.start();
        const bool sent = desk.QueryModalityWorklist(QString());
        const double ms = double(t.nsecsElapsed()) / 1e6;
        std::vector<ORDER_ROW> stored;
        ReadAllOrders(bench.db, &stored);
        if (!sent || int(stored.size()) != count || !tz::RecordedMessageBoxes().empty()) {
            std::fprintf(stderr, "the query stored %d of %d orders (%d messages)\n", int(stored.size()), count,
                         int(tz::RecordedMessageBoxes().size()));
            return 1;
        }
        ours.push_back(ms);

        t.restart();
        const ToolResult r = RunTool(QStringLiteral("findscu"), findscuArgs);
        const double fms = double(t.nsecsElapsed()) / 1e6;
        if (r.code != 0) {
            std::fprintf(stderr, "findscu failed: %s\n", qPrintable(r.out.left(2000)));
            return 1;
        }
        theirs.push_back(fms);
        std::printf("run %d: query and store %.1f ms, findscu %.1f ms\n", run + 1, ms, fms);
    }
    const double a = Median(ours), b = Median(theirs);
    const double echo = PeerStartupMs(QStringLiteral("echoscu"), {QStringLiteral("-aet"), station, QStringLiteral("-aec"),
                                                                  peer.AeTitle(), QStringLiteral("127.0.0.1"),
                                                                  QString::number(peer.Port())}, 5);
    std::printf("\n%d steps, median of %d runs:\n  QueryModalityWorklist (query + %d orders stored): %.1f ms\n"
                "  findscu (query only): %.1f ms\n  ratio: %.2fx (goal <= 2x)\n",
                count, runs, count, a, b, b > 0 ? a / b : 0.0);
    PrintPeerSplit("  ", "findscu", {a, b, PeerStartupMs(QStringLiteral("findscu")), 1});
    std::printf("  floor: echoscu over loopback %.1f ms\n", echo);
    return 0;
}
