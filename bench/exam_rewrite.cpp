// The exam name of a CT volume of 400 slices (one small img2dcm slice copied 400 times) rewritten with
// RunHeaderRewrite on a scratch database of a server of its own, beside dcmodify of the same element on the same
// files (one process for all of them). Floor: one cp of the 400 slices (a rewrite writes their bytes at least once).
// Each run works on fresh copies. Prints both medians and the ratio; goal: at most 1.5.
//   exam_rewrite [runs]
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "BenchDb.h"
#include "BenchFiles.h"
#include "BenchSlice.h"

#include "CONFIG_INFO.h"
#include "HeaderRewrite.h"
#include "ImageData.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "common/RunTool.h"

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

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    tz::SetMessageBoxRecording(true);
    BenchDb bench;
    if (!bench.Open())
        return 1;
    tz::ImageSettings::Reload();
    QTemporaryDir work;
    const QString slice = MakeGradientSlice(work, {"StudyDescription=Check"});
    if (slice.isEmpty())
        return 1;

    std::vector<double> ours, tools;
    for (int run = 0; run < runs; ++run) {
        const QString root = work.filePath(QStringLiteral("store%1").arg(run));
        QStringList files;
        if (!LayCtSlices(slice, root + "/P1/20240101", kSlices, &files))
            return 1;
        IMAGE_TABLE row = BenchCtRow(QStringLiteral("1.2.826.0.1.3680043.9.7777.6.%1").arg(run), kSlices);
        row.EXAMNAME = "Check";
        if (!InsertImage(bench.db, row))
            return 1;
        CONFIG_INFO cfg;
        cfg.m_strImagePath = root;
        HEADER_REWRITE_REQUEST req;
        req.kind = HeaderRewriteKind::ExamName;
        req.records = {row};
        req.examName = "Implant plan";
        req.store = STORE_CONTEXT::FromConfig(cfg, QString());
        req.progressLabel = "Rewriting";
        QElapsedTimer t;
        t.start();
        const HEADER_REWRITE_RESULT res = RunHeaderRewrite(&bench.db, req);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (res.updatedUids.size() != 1 || !res.messages.empty()) {
            std::fprintf(stderr, "the rewrite did not change every file\n");
            return 1;
        }
        ours.push_back(ms);

        QStringList toolFiles;
        if (!LayCtSlices(slice, work.filePath(QStringLiteral("tools%1").arg(run)), kSlices, &toolFiles))
            return 1;
        t.restart();
        const bool ok =
            RunTool("dcmodify", QStringList{"-nb", "-m", "(0008,1030)=Implant plan"} + toolFiles).code == 0;
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        if (!ok) {
            std::fprintf(stderr, "dcmodify failed\n");
            return 1;
        }
        tools.push_back(toolMs);
        std::printf("run %d: RunHeaderRewrite %.1f ms, dcmodify %.1f ms\n", run + 1, ms, toolMs);
    }
    const double a = Median(ours), b = Median(tools);
    QStringList files;
    LayCtSlices(slice, work.filePath("floor"), kSlices, &files);
    std::printf("median: RunHeaderRewrite %.1f ms, dcmodify %.1f ms, ratio %.2f (goal: at most 1.50); floor: cp of "
                "the slices %.1f ms\n",
                a, b, a / b, CpFilesMs(files, work.filePath("cpfloor")));
    return 0;
}
