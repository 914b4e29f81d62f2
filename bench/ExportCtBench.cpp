// A stored CT series of 400 slices (512 x 512, 16-bit signed) exported as JPEG slices by RunExport, beside the same
// work with the command-line tool: one dcmj2pnm +oj per slice, reported with and without its 400 start-ups (the
// median of `dcmj2pnm --version` runs). Floor: the 400 slices read once. Prints each run, the medians
// and their ratios; goal: at most 1.0.
//   export_ct_bench [runs]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "BenchPeer.h"
#include "BenchStats.h"
#include "common/RunTool.h"

#include "ExportRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
// Builds one synthetic slice, lays it out as a small store and then times two exporters in turn
// over the same slices. Each round runs RunExport in this process first, then the tool once per
// slice, and deletes both outputs before the next round. Only the two timings of each round are
// kept, and their medians feed the peer split printed at the end. A failed step ends the program
// with 1, so no median is ever printed from incomplete rounds.
constexpr int kSlices = 400;
constexpr int kSize = 512;

// One slice by dump2dcm from a dump text and the raw pixels: signed values from -1024 up, rescaled as CT is.
QString MakeSignedSlice(const QTemporaryDir& work)
{
    // Two bytes a pixel, 524288 in all; the buffer may start uninitialized because the loops below
    // set each byte.
    QByteArray pixels(kSize * kSize * 2, Qt::Uninitialized);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            // The ramp wraps at 4096, so values stay within -1024 to 3071 and fit qint16. At x =
            // 511, y = 511 the sum 5110 wraps to 1014 and is stored as -10.
            const qint16 v = qint16((x * 7 + y * 3) % 4096 - 1024);
            const int at = (y * kSize + x) * 2;
            // Low byte first, as the little endian file needs: -1024 is 0xFC00 and becomes 00 FC.
            pixels[at] = char(v & 0xff);
            pixels[at + 1] = char((v >> 8) & 0xff);
        }
    const QString raw = work.filePath("pixels.raw"), dump = work.filePath("slice.dump"),
                  slice = work.filePath("slice.dcm");
    QFile r(raw), d(dump);
    if (!r.open(QIODevice::WriteOnly) || r.write(pixels) != pixels.size() || !d.open(QIODevice::WriteOnly))
        return QString();
    // Closing flushes the pixels to disk, since dump2dcm opens this file by its path from another
    // process.
    r.close();
    // One arg(kSize) fills both %1 marks, rows and columns alike; %2 then takes the path of the
    // raw pixels.
    const QString text = QStringLiteral(
        "(0008,0016) UI =CTImageStorage\n"
        "(0008,0018) UI [1.2.826.0.1.3680043.9.7777.500.1]\n"
        "(0008,0060) CS [CT]\n"
        "(0010,0010) PN [BENCH^CT]\n"
        "(0010,0020) LO [B1]\n"
        "(0020,000d) UI [1.2.826.0.1.3680043.9.7777.500]\n"
        "(0020,000e) UI [1.2.826.0.1.3680043.9.7777.500.2]\n"
        "(0020,0013) IS [1]\n"
        "(0028,0002) US 1\n"
        "(0028,0004) CS [MONOCHROME2]\n"
        "(0028,0010) US %1\n"
        "(0028,0011) US %1\n"
        "(0028,0100) US 16\n"
        "(0028,0101) US 16\n"
        "(0028,0102) US 15\n"
        "(0028,0103) US 1\n"
        "(0028,1050) DS [40]\n"
        "(0028,1051) DS [400]\n"
        "(0028,1052) DS [0]\n"
        "(0028,1053) DS [1]\n"
        "(7fe0,0010) OW =%2\n").arg(kSize).arg(raw);
    d.write(text.toUtf8());
    d.close();
    const ToolResult made = RunTool("dump2dcm", {"+te", dump, slice});
    if (made.code != 0) {
        std::fprintf(stderr, "dump2dcm: %s\n", qPrintable(made.out));
        return QString();
    }
    return slice;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    // Must come before QGuiApplication, which picks its platform plugin when constructed; a
    // platform already set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // Text that is not a number gives 0 from atoi and is raised to 1, so the medians have at least
    // one run.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir work;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(work.path()));
    const QString slice = MakeSignedSlice(work);
    if (slice.isEmpty())
        return 1;
    const QString root = work.filePath("store");
    QStringList slices;
    if (!LayCtSlices(slice, root + "/P1/20240101", kSlices, &slices))
        return 1;

    std::vector<double> ours, tools;
    for (int run = 0; run < runs; ++run) {
        EXPORT_REQUEST rq;
        // The row's path has to name the folder laid out under root above, P1/20240101, here with
        // backslashes.
        rq.rows.push_back({0, "P1\\20240101\\", "CT_1", "CT_3D", QString::number(kSlices), "0", "20240101"});
        rq.patientId = "B1";
        rq.patientName = "BENCH^CT";
        rq.format = kExportJpeg;
        rq.targetFolder = work.filePath(QStringLiteral("ours%1/").arg(run));
        rq.store.mainRoot = root;
        QElapsedTimer t;
        t.start();
        const EXPORT_RESULT res = RunExport(rq, {});
        const double ms = double(t.nsecsElapsed()) / 1e6;
        // The count is checked too, so that an export that skipped slices cannot pass as a fast
        // one.
        if (!res.ok || res.written.size() != kSlices) {
            std::fprintf(stderr, "RunExport wrote %lld of %d slices\n", qlonglong(res.written.size()), kSlices);
            return 1;
        }

        const QString to = work.filePath(QStringLiteral("tools%1").arg(run));
        // Made before the timer restarts, so creating the folder is not charged to the tool.
        QDir().mkpath(to);
        t.restart();
        for (int i = 0; i < kSlices; ++i) {
            if (RunTool("dcmj2pnm", {"+oj", slices[i], to + QString::asprintf("/%04d.jpg", i)}).code != 0) {
                std::fprintf(stderr, "dcmj2pnm failed on %s\n", qPrintable(slices[i]));
                return 1;
            }
        }
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        ours.push_back(ms);
        tools.push_back(toolMs);
        std::printf("run %d: RunExport %.1f ms, dcmj2pnm +oj %.1f ms\n", run + 1, ms, toolMs);
        QDir(rq.targetFolder).removeRecursively();
        QDir(to).removeRecursively();
    }
    // With 400 starts, a start-up of 5 ms takes 2000 ms off the tool's median.
    const PeerSplit peer{Median(ours), Median(tools), PeerStartupMs(QStringLiteral("dcmj2pnm")), kSlices};
    std::printf("median of %d runs, %d slices of %dx%d: RunExport %.1f ms (goal: at most 1.00 of the peer)\n", runs,
                kSlices, kSize, kSize, peer.ours);
    PrintPeerSplit("  ", "dcmj2pnm +oj", peer);
    std::printf("  floor: the %d slices read once %.1f ms\n", kSlices, ReadFilesMs(slices));
    return 0;
}
