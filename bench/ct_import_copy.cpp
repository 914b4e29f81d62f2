// A CT series of 400 slices copied from an outside folder into the store with another patient's ID and name by
// CopyCtSeries, beside the same work with the command-line tools: one cp of the slices, then one dcmodify of the ID
// and name over the copies. Floor: the cp alone (the copy without the new header). Prints each run, the medians and
// their ratio; goal: at most 1.0.
//   ct_import_copy [runs]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "BenchSlice.h"
#include "BenchPeer.h"

#include "CtSeriesCopy.h"
#include "ImageSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kSlices = 400;
const char* kStudy = "1.2.826.0.1.3680043.9.7777.42";
} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir work;
    // Default settings of a program folder of its own: stored files get the read-only and hidden marks.
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(work.path()));
    tz::ImageSettings::Reload();
    const QString slice = MakeGradientSlice(work, {"Modality=CT", QStringLiteral("StudyInstanceUID=%1").arg(kStudy)});
    if (slice.isEmpty())
        return 1;
    const QString source = work.filePath("outside/CT");
    QStringList sourceFiles;
    if (!LayCtSlices(slice, source, kSlices, &sourceFiles))
        return 1;

    std::vector<double> ours, tools;
    for (int run = 0; run < runs; ++run) {
        CT_COPY_REQUEST req;
        req.sourceFolder = source;
        req.studyUid = kStudy;
        req.destFolder = work.filePath(QStringLiteral("store%1/P2/20240305/CT3D/101112").arg(run));
        req.stamp = QStringLiteral("20240305101112%1").arg(run, 3, 10, QLatin1Char('0'));
        req.patientId = "P2";
        req.patientName = "NEW^PAT";
        req.otherPatient = true;
        req.alreadyStored = [](const QString&) { return false; };
        QElapsedTimer t;
        t.start();
        const CT_COPY_RESULT res = CopyCtSeries(req, {});
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (res.written != kSlices) {
            std::fprintf(stderr, "CopyCtSeries wrote %d of %d slices: %s\n", res.written, kSlices,
                         qPrintable(res.error));
            return 1;
        }

        const QString to = work.filePath(QStringLiteral("tools%1/P2/20240305/CT3D/101112").arg(run));
        if (!QDir().mkpath(to))
            return 1;
        QStringList copies;
        for (const QString& f : sourceFiles)
            copies << to + "/" + QFileInfo(f).fileName();
        t.restart();
        const bool ok = RunTool("cp", sourceFiles + QStringList{to}).code == 0 &&
                        RunTool("dcmodify", QStringList{"-nb", "-m", "(0010,0020)=P2", "-m", "(0010,0010)=NEW^PAT"} +
                                                copies).code == 0;
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        if (!ok) {
            std::fprintf(stderr, "cp or dcmodify failed\n");
            return 1;
        }
        ours.push_back(ms);
        tools.push_back(toolMs);
        std::printf("run %d: CopyCtSeries %.1f ms, cp + dcmodify %.1f ms\n", run + 1, ms, toolMs);
    }
    const double a = Median(ours), b = Median(tools);
    std::printf("median of %d runs: CopyCtSeries %.1f ms, cp + dcmodify %.1f ms, ratio %.2f (goal: at most 1.00); "
                "floor: cp of the slices %.1f ms\n",
                runs, a, b, a / b, CpFilesMs(sourceFiles, work.filePath("cpfloor")));
    return 0;
}
