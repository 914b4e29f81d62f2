// The viewer's load: 30 DCMTK-written images (panoramas, intra-orals, camera pictures) through the grid's
// background loader to all thumbnails and the first 2x2 page, beside `dcm2pnm +Syv 80` (an 80-pixel-high scaled
// copy, what a thumbnail is) on the same files, one process per file: the peer is reported with and without its 30
// start-ups (the median of `dcm2pnm --version` runs). Floor: the 30 files read once. Medians of the
// runs. Then the resident memory after paging through 200 images, which should stay within one page of full images
// above the start.
//   viewer_bench [images for the memory run] [runs]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "BenchPeer.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "MessageBox.h"
#include "RecordingBrowser.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// The grid's view of the browser: the tests' recording one, which keeps the thumbnails it is given.
using Strip = RecordingBrowser;


long RssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

struct Set {
    std::vector<IMAGE_TABLE> records;
    QStringList files;
};

Set MakeStore(const QString& root, int count) {
    Set s;
    QDir().mkpath(root + QStringLiteral("/B1"));
    for (int i = 0; i < count; ++i) {
        const int kind = i % 3;  // panorama, intra-oral, camera
        const QString code = kind == 0 ? QStringLiteral("03") : kind == 1 ? QStringLiteral("05") : QStringLiteral("06");
        const int w = kind == 0 ? 2800 : kind == 1 ? 1300 : 1600, h = kind == 0 ? 1400 : 1000 + (kind == 2) * 200;
        const QString name = QStringLiteral("img%1.dcm").arg(i);
        s.files << WriteBenchDicom(root + QStringLiteral("/B1/") + name, w, h, i, false, QStringLiteral("0.1\\0.1"));
        IMAGE_TABLE r;
        r.SOPINSTANCE_UID = QStringLiteral("1.2.3.%1").arg(i);
        r.PATIENT_ID = QStringLiteral("B1");
        r.TYPE_CODE = code;
        r.TYPE_CODE_SUB = QStringLiteral("00");
        r.FILE_NAME = name;
        r.FILE_PATH = QStringLiteral("B1\\");
        r.STORAGE_NUM = QStringLiteral("0");
        s.records.push_back(r);
    }
    return s;
}

void Layout(CImageViewWnd& grid, int cols, int rows) {
    grid.SetLayout(cols, rows, 0, 0);
    grid.m_nCols = cols;
    grid.m_nRows = rows;
    while (grid.PaneCount() < cols * rows) grid.m_pPanes.push_back(new CImageWnd(&grid, &grid));
}

// Runs the loader over the records and returns ms to all thumbnails plus the first page shown.
double LoadAll(CImageViewWnd& grid, Strip& strip, const Set& s) {
    QElapsedTimer t;
    t.start();
    for (const IMAGE_TABLE& r : s.records) grid.AddLoadRecord(r);
    grid.StartLoadingThread();
    while (grid.IsLoading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    grid.UpdatePageCount();
    grid.ShowPage(1, 0);
    const double ms = t.nsecsElapsed() / 1e6;
    if (strip.ThumbCount() != int(s.records.size()))
        std::printf("warning: %d of %zu thumbnails\n", strip.ThumbCount(), s.records.size());
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tz::SetMessageBoxRecording(true);
    const int memCount = argc > 1 ? std::max(8, atoi(argv[1])) : 200;
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("store"));

    // 1. Thirty images: thumbnails and the first page, from files without their side copies.
    Set s = MakeStore(root, 30);
    for (const QString& f : s.files) QFile::remove(f.left(f.size() - 3) + QStringLiteral("jpg"));
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    std::vector<double> oursRuns, theirsRuns;
    for (int run = 0; run < runs; ++run) {
        {
            Strip strip;
            CImageViewWnd grid;
            grid.SetBrowser(&strip);
            grid.Config()->m_strAppPath = dir.path();
            grid.Config()->m_strImagePath = root;
            grid.m_nViewMode = kModeAll;
            Layout(grid, 2, 2);
            oursRuns.push_back(LoadAll(grid, strip, s));
            grid.ReleaseImages();
        }
        for (const QString& f : s.files) QFile::remove(f.left(f.size() - 3) + QStringLiteral("jpg"));
        QElapsedTimer t;
        t.start();
        int i = 0;
        for (const QString& f : s.files) {
            RunTool(QStringLiteral("dcm2pnm"), {QStringLiteral("+Syv"), QStringLiteral("80"), QStringLiteral("+on"), f,
                                                dir.filePath(QStringLiteral("d%1.pgm").arg(i++))});
        }
        theirsRuns.push_back(t.nsecsElapsed() / 1e6);
        std::printf("run %d: grid %.1f ms, dcm2pnm +Syv 80 %.1f ms\n", run + 1, oursRuns.back(), theirsRuns.back());
    }
    const PeerSplit peer{Median(oursRuns), Median(theirsRuns), PeerStartupMs(QStringLiteral("dcm2pnm")),
                         int(s.files.size())};
    std::printf("30 images to thumbnails and first 2x2 page, median of %d runs: %.1f ms (goal: ratio <= 1.0)\n", runs,
                peer.ours);
    PrintPeerSplit("  ", "dcm2pnm +Syv 80", peer);
    std::printf("  floor: the 30 files read once %.1f ms\n", ReadFilesMs(s.files));

    // 2. Memory while paging through many images with the page memory window.
    Set m = MakeStore(dir.filePath(QStringLiteral("mem")), memCount);
    Strip strip;
    CImageViewWnd grid;
    grid.SetBrowser(&strip);
    grid.Config()->m_strAppPath = dir.path();
    grid.Config()->m_strImagePath = dir.filePath(QStringLiteral("mem"));
    grid.m_nViewMode = kModeAll;
    Layout(grid, 2, 2);
    // One page of full images, as a measure: their decoded pixels (RSS differences hide in reused heap).
    long onePage = 0;
    for (int k = 0; k < 4; ++k) {
        CMedImage image;
        if (image.LoadImageFile(m.files[size_t(k)], QString()))
            onePage += long(image.m_nWidth) * image.m_nHeight * std::max(1, image.m_nBitsPerPixel / 8) / 1024;
    }
    const long start = RssKb();
    LoadAll(grid, strip, m);
    long peak = 0;
    while (grid.m_nCurPage < grid.m_nPageCount) {
        grid.NextPage();
        peak = std::max(peak, RssKb());
    }
    const long end = RssKb();
    std::printf("paging %d images: RSS start %ld kB, peak %ld kB, end %ld kB; one page of full images ~%ld kB; "
                "growth %ld kB (goal <= one page)\n", memCount, start, peak, end, onePage, end - start);
    grid.ReleaseImages();
    return 0;
}
