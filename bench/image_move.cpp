// Moving a CT volume to another patient: 400 slices (one small img2dcm slice copied 400 times), 600 raw projections
// and a project file, moved with RunImageMove on a scratch database of a server of its own, beside what the same
// work costs with the command-line tools: dcmodify of the patient name and ID on the 400 slices and mv of the 1,000
// files. Floor: one cp of the 400 slices (a rewrite writes their bytes at least once). Prints each run, the medians
// and the ratio; goal: at most 1.5.
//   image_move [runs]
#include "ProcessHeap.h"
#include "BenchDb.h"
#include "BenchFiles.h"
#include "BenchPeer.h"
#include "BenchSlice.h"

#include "CONFIG_INFO.h"
#include "ImageData.h"
#include "ImageMove.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "common/RunTool.h"
#include "PatientData.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSlices = 400;
constexpr int kRaws = 600;

// The volume in folder: slices from one template, raws, and the project that counts them.
bool Lay(const QString& slice, const QString& folder)
{
    if (!LayCtSlices(slice, folder, kSlices))
        return false;
    const QByteArray raw(64 * 1024, '\x11');
    for (int i = 0; i < kRaws; ++i) {
        QFile f(folder + QString::asprintf("/proj_%04d.raw", i));
        if (!f.open(QIODevice::WriteOnly) || f.write(raw) != raw.size())
            return false;
    }
    QFile ini(folder + "/proj.ini");
    return ini.open(QIODevice::WriteOnly) &&
           ini.write("[Recon]\r\nNewRecon=1\r\n[CTsettings]\r\nImageCount=" + QByteArray::number(kRaws) + "\r\n") > 0;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    tz::SetMessageBoxRecording(true);
    BenchDb bench;
    if (!bench.Open())
        return 1;
    tz::ImageSettings::Reload();
    QTemporaryDir work;
    const QString slice = MakeGradientSlice(work);
    if (slice.isEmpty())
        return 1;
    PATIENT_TABLE target;
    target.PATIENT_ID = "P2";
    target.PATIENT_NAME = "NEW^PAT";
    target.PATIENT_BIRTH_DATE = "19800101";
    target.PATIENT_SEX = "F";
    target.PATIENT_AGE = "44";
    PATIENT_TABLE source = target;
    source.PATIENT_ID = "P1";
    if (!InsertPatient(bench.db, source, QString()) || !InsertPatient(bench.db, target, QString()))
        return 1;

    std::vector<double> ours, tools;
    QStringList movedSlices;
    for (int run = 0; run < runs; ++run) {
        // Ours: the store, the row, the move.
        const QString root = work.filePath(QStringLiteral("store%1").arg(run));
        if (!Lay(slice, root + "/P1/20240101"))
            return 1;
        IMAGE_TABLE row = BenchCtRow(QStringLiteral("1.2.826.0.1.3680043.9.7777.5.%1").arg(run), kSlices);
        row.PROJECTINI = "proj";
        if (!InsertImage(bench.db, row))
            return 1;
        CONFIG_INFO cfg;
        cfg.m_strImagePath = root;
        IMAGE_MOVE_REQUEST req;
        req.records = {row};
        req.target = target;
        req.store = STORE_CONTEXT::FromConfig(cfg, QString());
        req.progressLabel = "Moving";
        QElapsedTimer t;
        t.start();
        const IMAGE_MOVE_RESULT res = RunImageMove(bench.db, req);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (res.movedUids.size() != 1 || QDir(root + "/P2/20240101").entryList(QDir::Files).size() != kSlices + kRaws + 1) {
            std::fprintf(stderr, "the move did not place every file\n");
            return 1;
        }
        ours.push_back(ms);

        // The tools: dcmodify in place on the slices, then mv of every file into the new folder.
        const QString from = work.filePath(QStringLiteral("tools%1/P1/20240101").arg(run));
        const QString to = work.filePath(QStringLiteral("tools%1/P2/20240101").arg(run));
        if (!Lay(slice, from) || !QDir().mkpath(to))
            return 1;
        QStringList slices, all;
        for (int k = 0; k < kSlices; ++k)
            slices << from + QString::asprintf("/CT_1_%04d.dcm", k);
        for (const QString& name : QDir(from).entryList(QDir::Files))
            all << from + "/" + name;
        t.restart();
        const bool ok = RunTool("dcmodify", QStringList{"-nb", "-m", "(0010,0010)=NEW^PAT", "-m", "(0010,0020)=P2"} +
                                                slices).code == 0 &&
                        RunTool("mv", all + QStringList{to}).code == 0;
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        if (!ok) {
            std::fprintf(stderr, "dcmodify or mv failed\n");
            return 1;
        }
        tools.push_back(toolMs);
        movedSlices.clear();
        for (const QString& f : slices)
            movedSlices << to + f.mid(from.size());
        std::printf("run %d: RunImageMove %.1f ms, dcmodify + mv %.1f ms\n", run + 1, ms, toolMs);
    }
    const double a = Median(ours), b = Median(tools);
    std::printf("median of %d runs: RunImageMove %.1f ms, dcmodify + mv %.1f ms, ratio %.2f (goal: at most 1.50); "
                "floor: cp of the slices %.1f ms\n",
                runs, a, b, a / b, CpFilesMs(movedSlices, work.filePath("cpfloor")));
    return 0;
}
