// The file list of a CT volume row of 70,000 slices (none on disk), as a move or delete resolves it, source and
// moved side. No tool resolves our rows, so there is no peer; floor: the same number of path strings (root, folder,
// numbered name) formatted into two lists. Prints each run, the median and the floor; what a move of such a row costs
// before it touches a file.
// Measured (8-core machine, others' builds beside it): 37.6 s while each path was looked for in the list so far,
// 0.35 s with a set.
//   image_files [slices] [runs]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "BenchStats.h"
#include "ImageFiles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int slices = argc > 1 ? std::max(1, atoi(argv[1])) : 70000;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    QTemporaryDir root;
    const IMAGE_TABLE row = BenchCtRow(QStringLiteral("1.2.826.0.1.3680043.9.7777.6.1"), slices);
    std::vector<double> times, floors;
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
        times.push_back(ms);
        t.restart();
        QStringList a, b;
        a.reserve(slices + 1);
        b.reserve(slices + 1);
        for (int k = 0; k <= slices; ++k) {
            a << root.path() + QStringLiteral("/P1/20240101/") + QString::asprintf("CT_1_%04d.dcm", k);
            b << root.path() + QStringLiteral("/P2/20240101/") + QString::asprintf("CT_1_%04d.dcm", k);
        }
        floors.push_back(double(t.nsecsElapsed()) / 1e6);
        std::printf("run %d: %d slices resolved twice in %.1f ms\n", run + 1, slices, ms);
    }
    std::printf("median of %d runs: %.1f ms; floor: %d path strings formatted %.1f ms\n", runs, Median(times),
                2 * (slices + 1), Median(floors));
    return 0;
}
