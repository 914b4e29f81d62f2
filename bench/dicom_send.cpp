// 500 CT slices (512x512, uncompressed) sent over one association to storescp by SendDicomFiles, beside DCMTK's
// storescu sending the same files to the same peer. Both runs are repeated; medians of the wall time are reported
// with the throughput ratio (goal: at least 1.0x storescu's).
#include "ProcessHeap.h"
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CONFIG_INFO.h"
#include "DicomStoreClient.h"
#include "MessageBox.h"
#include "common/DicomPeer.h"
#include "common/RunTool.h"

#include "BenchStats.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, atoi(argv[1])) : 500;
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;

    QTemporaryDir work;
    const QString jpg = work.filePath("slice.jpg"), packed = work.filePath("packed.dcm"), slice = work.filePath("slice.dcm");
    if (RunTool("convert", {"-size", "512x512", "gradient:black-white", "-depth", "8", jpg}).code != 0
        || RunTool("img2dcm", {jpg, packed, "-k", "PatientID=P1", "-k", "Modality=CT"}).code != 0
        || RunTool("dcmdjpeg", {packed, slice}).code != 0) {
        std::fprintf(stderr, "cannot make the slice with ImageMagick and DCMTK\n");
        return 1;
    }
    QStringList files;
    QDir().mkpath(work.filePath("series"));
    for (int k = 0; k < count; ++k) {
        const QString f = work.filePath(QStringLiteral("series/ct_%1.dcm").arg(k, 4, 10, QLatin1Char('0')));
        if (!QFile::copy(slice, f))
            return 1;
        files << f;
    }
    // Every slice its own instance.
    if (RunTool("dcmodify", QStringList{"-nb", "-gin"} + files, {}, 600000).code != 0) {
        std::fprintf(stderr, "dcmodify failed\n");
        return 1;
    }
    qint64 bytes = 0;
    for (const QString& f : files)
        bytes += QFileInfo(f).size();

    tz::SetMessageBoxRecording(true);
    CImageViewWnd grid;
    std::vector<double> ours, theirs;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir out;
        DicomPeer peer;
        if (!peer.Start("storescp", {"-od", out.path()})) {
            std::fprintf(stderr, "storescp did not start\n");
            return 1;
        }
        CONFIG_INFO* cfg = grid.Config();
        cfg->m_strDicomServerIP[kDicomCtNode] = "127.0.0.1";
        cfg->m_nDicomServerPort[kDicomCtNode] = peer.Port();
        cfg->m_strDicomServerAE[kDicomCtNode] = "STORESCP";
        cfg->m_strDicomMyAE[kDicomCtNode] = "BENCH";
        QElapsedTimer t;
        t.start();
        if (SendDicomFiles(&grid, &files, 1) != 1) {
            std::fprintf(stderr, "SendDicomFiles failed\n");
            return 1;
        }
        ours.push_back(t.nsecsElapsed() / 1e9);

        t.restart();
        const ToolResult r = RunTool("storescu", QStringList{"-aec", "STORESCP", "-aet", "BENCH", "127.0.0.1",
                                                             QString::number(peer.Port())} + files, {}, 600000);
        if (r.code != 0) {
            std::fprintf(stderr, "storescu failed: %s\n", qPrintable(r.out));
            return 1;
        }
        theirs.push_back(t.nsecsElapsed() / 1e9);
    }
    const double a = Median(ours), b = Median(theirs);
    const double mb = bytes / 1e6;
    std::printf("%d slices, %.1f MB, %d runs (median)\n", count, mb, runs);
    std::printf("SendDicomFiles: %.3f s  %.1f MB/s\n", a, mb / a);
    std::printf("storescu:       %.3f s  %.1f MB/s\n", b, mb / b);
    std::printf("throughput ratio (ours / storescu): %.2fx\n", b / a);
    return 0;
}
