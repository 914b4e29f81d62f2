// What the chart bridge's "downloadall" does for one stored picture, on a 16-bit 3000 x 1500 panorama: load it,
// save it full size as a BMP and as a 240-pixel-high thumbnail BMP, free it; beside dcmj2pnm --write-bmp turning the
// same file into a BMP with the same window (one process per run, as a chart program would start it). The bridge too
// is one process per command in use, but here its work runs inside this process: both sides are reported with their
// start-up (the bridge's: qmzbridge ending on a command with no work; dcmj2pnm's: `dcmj2pnm --version`; medians) and
// without it. Floor: one memory copy of the panorama's 16-bit pixels. Prints each run, the medians and their ratios
// (goal: at most 1.00).
//   bridge_download [runs]
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "common/RunTool.h"

#include "BridgeState.h"
#include "SearchDownload.h"
#include "IkDicom.h"
#include "MessageBox.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {
constexpr int kWidth = 3000;
constexpr int kHeight = 1500;
constexpr int kCenter = 2100;
constexpr int kWidthWindow = 3600;

// A panorama-like picture of 12 bits: an arch of bright teeth over a darker band, a gradient and some noise.
bool MakePanorama(const QString& path)
{
    const ik::Handle h = ik::ImageCreate(ik::PixelFormat::Gray16, kWidth, kHeight);
    if (!h)
        return false;
    ik::SetSignificantBits(h, 12);
    auto* p = reinterpret_cast<quint16*>(ik::PixelData(h));
    quint32 noise = 2463534242u;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double dx = (x - kWidth / 2) / double(kWidth / 2);
            const int arch = int(kHeight * (0.35 + 0.25 * dx * dx));
            int v = 600 + x * 800 / kWidth;
            if (y > arch && y < arch + 350)
                v += 1800 + ((x / 60) % 2) * 600;
            v += int(noise % 200);
            p[size_t(y) * kWidth + size_t(x)] = quint16(std::min(v, 4095));
        }
    bool ok = ik::DicomDatasetCreate(h) == 0;
    const auto put = [&](quint16 g, quint16 e, int vr, const char* text) {
        ok = ok && ik::DicomInsert(h, ik::MakeTag(g, e), vr, text) == 0;
    };
    put(0x0008, 0x0060, ik::kVrCS, "PX");
    put(0x0010, 0x0010, ik::kVrPN, "BENCH^PANO");
    put(0x0010, 0x0020, ik::kVrLO, "B-1");
    put(0x0008, 0x0020, ik::kVrDA, "20240131");
    put(0x0008, 0x0030, ik::kVrTM, "101010");
    put(0x0028, 0x0030, ik::kVrDS, "0.1\\0.1");
    put(0x0028, 0x1050, ik::kVrDS, QByteArray::number(kCenter).constData());
    put(0x0028, 0x1051, ik::kVrDS, QByteArray::number(kWidthWindow).constData());
    ok = ok && ik::SaveDicomFile(h, path, 0) == 0;
    ik::ImageDelete(h);
    return ok;
}

// The bridge's work for one file of "downloadall" (pano.bmp and panot.bmp); false when a step fails.
bool Download(const QString& source, const QString& folder)
{
    BridgeState state;
    return Save2DImage(state, source, folder, 2, QStringLiteral("bmp"));
}

bool Dcmj2pnm(const QString& source, const QString& folder)
{
    return RunTool(QStringLiteral("dcmj2pnm"),
                   {QStringLiteral("--write-bmp"), QStringLiteral("+Ww"), QString::number(kCenter),
                    QString::number(kWidthWindow), source, folder + QStringLiteral("/pano_dcmtk.bmp")})
               .code == 0;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    tz::SetMessageBoxRecording(true);  // a failed load reports here, not in a box
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString source = work.filePath(QStringLiteral("pano.dcm"));
    if (!MakePanorama(source)) {
        std::fprintf(stderr, "cannot write the panorama\n");
        return 1;
    }
    // One untimed round each: the file in the page cache, the libraries loaded.
    if (!Download(source, work.path()) || !Dcmj2pnm(source, work.path())) {
        std::fprintf(stderr, "the first round failed (is dcmj2pnm installed?)\n");
        return 1;
    }
    std::vector<double> ours, dcmtk;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        if (!Download(source, work.path())) {
            std::fprintf(stderr, "run %d: the bridge failed\n", r + 1);
            return 1;
        }
        ours.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        if (!Dcmj2pnm(source, work.path())) {
            std::fprintf(stderr, "run %d: dcmj2pnm failed\n", r + 1);
            return 1;
        }
        dcmtk.push_back(t.nsecsElapsed() / 1e6);
        std::printf("run %d: bridge %.1f ms, dcmj2pnm %.1f ms\n", r + 1, ours.back(), dcmtk.back());
    }
    // The bridge's own start: a command it ends on without work, with a program folder of its own.
    QTemporaryDir bridgeHome;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(bridgeHome.path()));
    const double bridgeStart = PeerStartupMs(QStringLiteral(TZ_BINARY_DIR "/qmzbridge"), {QStringLiteral("nothing")});
    qunsetenv("TESK_ZIRURE_HOME");
    const PeerSplit peer{Median(ours), Median(dcmtk), PeerStartupMs(QStringLiteral("dcmj2pnm")), 1};
    std::printf("%dx%d 16-bit panorama (%lld bytes), median of %d runs:\n", kWidth, kHeight,
                QFileInfo(source).size(), runs);
    std::printf("  bridge (load, BMP, thumbnail BMP, free) %.1f ms in this process; its start-up %.1f ms, with it "
                "%.1f ms (goal: <= 1.0x the peer)\n",
                peer.ours, bridgeStart, peer.ours + bridgeStart);
    PrintPeerSplit("  ", "dcmj2pnm --write-bmp", peer);
    std::printf("  both with their start-up: ratio %.2f; floor: memory copy of the pixels %.2f ms\n",
                (peer.ours + bridgeStart) / peer.peer, MemoryCopyMs(size_t(kWidth) * kHeight * 2));
    return 0;
}
