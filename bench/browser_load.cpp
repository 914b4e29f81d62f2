// A patient's images from the selection to both lists filled: a patient with 1,000 image rows of every kind,
// WM_SELECT_PATIENT sent to the selected-patient panel until its image list holds all rows, in the "NORMAL" (three
// queries) and "DATE" (one query) orders. The peer: the mariadb client running the same statements against the same
// server, shown whole (process start and log-in included) and alone (one process runs the statements once, another
// several times in a row; the difference per extra run cancels the start). The floor: one round trip of "SELECT 1"
// on the program's connection. Goal: at most 1.3 times the client's statements alone. Starts a database server of
// its own (tools/testdb.sh).
//   browser_load [runs]
#include "ProcessHeap.h"
#include "BenchStats.h"
#include "BenchDb.h"
#include "BenchClient.h"

#include "BrowserMessages.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "IniFile.h"
#include "ImageData.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "PatientData.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 1000;
const char* const kTypes[][2] = {{"01", "00"}, {"02", "00"}, {"03", "00"}, {"04", "00"}, {"05", "03"},
                                  {"06", "01"}, {"07", "00"}, {"08", "00"}, {"10", "00"}};

bool Seed(CDBConnection& db, const QString& patientId)
{
    PATIENT_TABLE p;
    p.PATIENT_ID = patientId;
    p.PATIENT_NAME = QStringLiteral("Bench Patient");
    p.PATIENT_BIRTH_DATE = QStringLiteral("19700101");
    if (!InsertPatient(db, p, QString()))
        return false;
    // The face kind has no image_type row in a fresh schema: give it one, as a site that uses faces has.
    db.Execute(QStringLiteral("INSERT IGNORE INTO image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME) VALUES "
                              "('10', '00', 'FACE_3D')"));
    for (int i = 0; i < kRows; ++i) {
        const auto& t = kTypes[i % (sizeof kTypes / sizeof kTypes[0])];
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = QStringLiteral("1.2.826.0.1.3680043.9.7777.9.%1").arg(i + 1);
        r.STUDY_UID = QStringLiteral("1.2.826.0.1.3680043.9.7777.8.%1").arg(i / 20);
        r.SERIES_UID = r.SOPINSTANCE_UID + QStringLiteral(".1");
        r.PATIENT_ID = patientId;
        r.SERIES_NUM = QStringLiteral("1");
        r.IMAGE_NUM = QStringLiteral("1");
        r.FILE_NAME = QStringLiteral("img%1.dcm").arg(i, 5, 10, QLatin1Char('0'));
        r.FILE_PATH = patientId + QStringLiteral("\\");
        r.STORAGE_NUM = QStringLiteral("0");
        r.TYPE_CODE = QString::fromLatin1(t[0]);
        r.TYPE_CODE_SUB = QString::fromLatin1(t[1]);
        r.STUDY_DATE = QStringLiteral("2024%1%2").arg(1 + i % 12, 2, 10, QLatin1Char('0')).arg(1 + i % 28, 2, 10,
                                                                                              QLatin1Char('0'));
        r.STUDY_TIME = QStringLiteral("%1%2%3").arg(8 + i % 10, 2, 10, QLatin1Char('0')).arg(i % 60, 2, 10,
                                                                                            QLatin1Char('0')).arg(QStringLiteral("00"));
        r.MODALITY = QStringLiteral("DX");
        r.EXAMNAME = QStringLiteral("Exam %1").arg(i % 7);
        if (!InsertImage(db, r))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    tz::SetMessageBoxRecording(true);

    BenchDb bench;
    if (!bench.Open())
        return 1;
    CDBConnection& db = bench.db;
    const TestDb& tdb = *bench.tdb;
    const QString patientId = QStringLiteral("BENCH1");
    if (!Seed(db, patientId)) {
        std::fprintf(stderr, "seeding failed: %s\n", qPrintable(db.GetDBErrorText()));
        return 1;
    }

    QTemporaryDir dir;
    const QString optionFile = dir.filePath(QStringLiteral("client.cnf"));
    if (!bench.WriteClientOptions(optionFile))
        return 1;

    CONFIG_INFO config;
    CSelPatForm form;
    form.SetContext(&db, &config);
    form.resize(900, 700);
    PATIENT_TABLE patient;
    ReadPatient(db, patientId, &patient);
    form.FillPatientList({patient});
    PATIENT_TABLE* listed = form.PatientList()->Record(0);
    if (!listed) {
        std::fprintf(stderr, "the patient is not listed\n");
        return 1;
    }

    const double floorMs = ConnectionFloorMs(db, 45);
    if (floorMs < 0)
        return 1;
    std::printf("floor: \"SELECT 1\" round trip on the program's connection %.3f ms\n", floorMs);
    const Client mariadb{tdb, optionFile};
    const auto runClient = [&mariadb](const QString& statements) { return mariadb.Run(statements); };
    constexpr int kClientCopies = 4;

    bool ok = true;
    for (const char* order : {"NORMAL", "DATE"}) {
        tz::IniFile::WriteString(tdb.home() + QStringLiteral("/ViriVedoza.ini"), QStringLiteral("DISPLAY"),
                                 QStringLiteral("ImageListOrder(NORMAL,DATE)"), QString::fromLatin1(order));
        tz::ImageSettings::Reload();
        const bool byDate = QLatin1String(order) == QLatin1String("DATE");
        QStringList statements;
        const std::vector<ImageGroup> groups = byDate ? std::vector<ImageGroup>{ImageGroup::All}
                                                      : std::vector<ImageGroup>{ImageGroup::CtVolumes,
                                                                                ImageGroup::CtProjections,
                                                                                ImageGroup::Others};
        for (ImageGroup g : groups)
            statements << PatientImagesSql(g, true).replace(QLatin1Char('?'), QLatin1Char('\'') + patientId + '\'');
        const QString script = statements.join(QStringLiteral(";\n")) + QLatin1Char(';');

        std::vector<double> ours, client, clientAlone;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            t.start();
            tz::SendMessage(&form, WM_SELECT_PATIENT, WPARAM(listed), 0);
            const double ms = t.nsecsElapsed() / 1e6;
            if (form.ImageList()->RecordCount() != kRows) {
                std::fprintf(stderr, "%s: %d rows listed, not %d\n", order, form.ImageList()->RecordCount(), kRows);
                return 1;
            }
            ours.push_back(ms);
            const double c = mariadb.Run(script);
            if (c < 0)
                return 1;
            client.push_back(c);
            const double alone = ClientScriptAloneMs(runClient, script, kClientCopies);
            if (alone < 0)
                return 1;
            clientAlone.push_back(alone);
            QCoreApplication::processEvents();
        }
        const double a = Median(ours), whole = Median(client), b = Median(clientAlone);
        const double ratio = b > 0 ? a / b : 1e9;
        std::printf("%-6s  lists filled %8.1f ms   mariadb client %8.1f ms whole, %8.1f ms statements alone   "
                    "ratio %.2f (to the whole %.2f)  (goal <= 1.30)   floor %.3f ms\n",
                    order, a, whole, b, ratio, a / whole, floorMs);
        ok = ok && ratio <= 1.3;
    }
    return ok ? 0 : 2;
}
