// The multi-layer pick of a panorama: a 2900 x 1400 16-bit panorama with a synthetic 31-layer companion (about
// 250 MB), picked on its pane (the layer file read whole, the region of each layer kept, layer 15 shown), beside
// `cat` of the same layer file to /dev/null (a process a run, whose start-up is lost in the read), which is also the
// floor; the same file read once in this process is printed beside it. Goal: a pick takes at most 1.5 times the
// plain read.
//   layer_bench [runs]
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "BenchFiles.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "MessageBox.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMouseEvent>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kW = 2900;
constexpr int kH = 1400;

bool WriteLayerFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    std::vector<uint16_t> layer(size_t(kW) * kH);
    for (int l = 0; l < 31; ++l) {
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                layer[size_t(y) * kW + size_t(x)] = uint16_t(l * 2048 + (y % 32) * 64 + x % 64);
        const qint64 bytes = qint64(layer.size() * 2);
        if (f.write(reinterpret_cast<const char*>(layer.data()), bytes) != bytes)
            return false;
    }
    return true;
}

void Mouse(QWidget* w, QEvent::Type type, QPoint at)
{
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

double CatMs(const QString& path)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("cat"), {path});
    p.waitForFinished(-1);
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tz::SetMessageBoxRecording(true);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("P1"));
    QDir().mkpath(folder);
    const QString pano = WriteBenchDicom(folder + QStringLiteral("/BENCH_0001.dcm"), kW, kH, 0, false,
                                         QStringLiteral("0.1\\0.1"));
    const QString raw = folder + QStringLiteral("/BENCH_Multi-Layer.raw");
    if (!WriteLayerFile(raw)) {
        std::printf("the layer file could not be written\n");
        return 1;
    }

    CImageViewWnd grid;
    grid.Config()->m_strImagePath = dir.path();
    grid.SetLayout(1, 2, 0, 0);
    grid.m_nViewMode = kModePano;
    grid.m_bTempLayout = true;
    CImageWnd* first = grid.Pane(0);
    CImageWnd* second = grid.Pane(1);
    if (!first || !second)
        return 1;
    first->setGeometry(0, 0, 725, 350);
    second->setGeometry(0, 352, 725, 350);
    auto* image = new CMedImage;
    if (!image->LoadImageFile(pano, QString())) {
        std::printf("the panorama could not be loaded\n");
        return 1;
    }
    grid.m_arrLoaded.push_back(image);
    first->SetImage(image, true, false);
    grid.m_onWindowProc = [&](UINT message, WPARAM wParam, LPARAM) {
        if (message == WM_PANE_DROP && wParam == 0 && first->m_bLayerLoading)
            grid.MakeLayerView();
    };

    // Warm the page cache for both.
    CatMs(raw);
    QElapsedTimer full;
    full.start();
    first->LoadFullPixels();
    const double fullMs = full.nsecsElapsed() / 1e6;
    if (first->m_FullPixels.size() != size_t(kW) * kH) {
        std::printf("the panorama's stored pixels could not be read\n");
        return 1;
    }
    std::vector<double> picks, cats;
    double firstPick = 0;
    for (int i = 0; i <= runs; ++i) {
        QElapsedTimer t;
        t.start();
        Mouse(first, QEvent::MouseButtonPress, QPoint(100 + i, 80));
        Mouse(first, QEvent::MouseButtonRelease, QPoint(301 + i, 180));
        const double ms = t.nsecsElapsed() / 1e6;
        if (!first->m_bMultiLayerShown || first->m_nLayerCount != 31) {
            std::printf("the pick did not show a region\n");
            return 1;
        }
        if (i == 0)
            firstPick = ms;  // the first layer view in the pane
        else
            picks.push_back(ms);
        cats.push_back(CatMs(raw));
    }
    const double pick = Median(picks), cat = Median(cats);
    std::printf("layer file %lld bytes; region %dx%d image pixels (shown %d columns)\n",
                static_cast<long long>(QFileInfo(raw).size()), first->m_nRegionWidth, first->m_nRegionHeight,
                first->m_nRegionWidth + first->m_nWidthCut);
    std::printf("the panorama's stored pixels (read once per image, for the first Apply): %.1f ms; first pick: "
                "%.1f ms\n", fullMs, firstPick);
    std::printf("pick median of %d: %.1f ms; cat median: %.1f ms; ratio %.2f (goal <= 1.5)\n", runs, pick, cat,
                cat > 0 ? pick / cat : 0.0);
    std::printf("floor: the layer file read once in this process, median %.1f ms\n", ReadFilesMs({raw}, runs));
    grid.ReleaseLayerView();
    return 0;
}
