// The file list of a CT volume row of 70,000 slices (none on disk), as a move or delete resolves it, source and
// moved side. Prints the time of each run; what a move of such a row costs before it touches a file.
// Measured (8-core machine, others' builds beside it): 37.6 s while each path was looked for in the list so far,
// 0.35 s with a set.
//   image_files [slices] [runs]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "ImageFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int slices = argc > 1 ? std::max(1, atoi(argv[1])) : 70000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir root;
    const IMAGE_TABLE row = BenchCtRow(QStringLiteral("1.2.826.0.1.3680043.9.7777.6.1"), slices);
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        IMAGE_FILES src, dst;
        if (!ResolveImageFiles(root.path(), row, &src) ||
            !ResolveMovedImageFiles(root.path(), row, QStringLiteral("P2\\20240101\\"), &dst) ||
            src.files.size() != size_t(slices) + 1 || dst.files.size() != src.files.size()) {
            std::fprintf(stderr, "the files of the row were not resolved\n");
            return 1;
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        best = std::min(best, ms);
        std::printf("run %d: %d slices resolved twice in %.1f ms\n", run + 1, slices, ms);
    }
    std::printf("best: %.1f ms\n", best);
    return 0;
}
