// One paint of the intra-oral review's raw view for a 1004 x 1000 capture (copy, quarter turn, normalize, brightness,
// contrast, gamma, sharpen 5, colour picture, fit into a 500 x 400 client area with background and frame), beside
// ImageMagick's convert running a like chain on the same raw file as one process, reported with and without its
// start-up (the median of `convert --version` runs). Floor: one memory copy of the capture's pixels.
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "BitmapFilters.h"
#include "common/RunTool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {
constexpr int kWidth = 1004, kHeight = 1000, kClientW = 500, kClientH = 400;

// A 14-bit ramp across the picture with a little noise, like a sensor's dark-to-bright gradient.
QImage Capture()
{
    QImage img(kWidth, kHeight, QImage::Format_Grayscale16);
    uint32_t seed = 12345;
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<quint16*>(img.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = int((seed >> 24) % 200) - 100;
            row[x] = quint16(std::clamp(500 + x * 12 + y * 2 + noise, 0, 16383));
        }
    }
    return img;
}

struct Steps {
    std::vector<double> clone, turn, normalize, brightness, contrast, gamma, sharpen, colour, compose, total;
};

QImage Paint(const QImage& capture, Steps& s)
{
    QElapsedTimer all, t;
    all.start();
    auto lap = [&t](std::vector<double>& into) {
        into.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
    };
    t.start();
    std::unique_ptr<QImage> work = CloneBitmapPixels(capture);
    lap(s.clone);
    RotateFlipByState(*work, 0, 0, 1);
    lap(s.turn);
    NormalizeGray14(*work);
    lap(s.normalize);
    AdjustBrightness14(*work, 10);
    lap(s.brightness);
    AdjustContrast14(*work, 20);
    lap(s.contrast);
    AdjustGamma14(*work, 150);
    lap(s.gamma);
    SharpenGray14(*work, 5);
    lap(s.sharpen);
    std::unique_ptr<QImage> colour = Gray14ToArgb(*work);
    lap(s.colour);
    QImage screen(kClientW, kClientH, QImage::Format_ARGB32);
    screen.fill(QColor::fromRgba(0xFF102040));
    {
        QPainter p(&screen);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(RawViewFitRect(colour->width(), colour->height(), kClientW, kClientH), *colour, colour->rect());
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(0, 0, kClientW, kClientH);
    }
    lap(s.compose);
    s.total.push_back(double(all.nsecsElapsed()) / 1e6);
    return screen;
}
} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toLocal8Bit());
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;

    const QImage capture = Capture();
    QTemporaryDir work;
    const QString raw = work.filePath(QStringLiteral("capture.raw"));
    {
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(raw));
            return 1;
        }
        for (int y = 0; y < kHeight; ++y)
            f.write(reinterpret_cast<const char*>(capture.constScanLine(y)), kWidth * 2);
    }

    Steps s;
    Paint(capture, s);  // warm-up: first-use costs of the allocator and the painter
    s = Steps{};
    for (int i = 0; i < runs; ++i)
        Paint(capture, s);

    // The image object's share of the sharpening: level 0 is its round trip and automatic window without the mask.
    std::vector<double> level0;
    for (int i = 0; i < runs; ++i) {
        QImage copy = capture.copy();
        QElapsedTimer t;
        t.start();
        SharpenGray14(copy, 0);
        level0.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // Brightness 10 of 255 is about 4 %; gamma 150 raises to the power 1.5, which convert writes as 1 / 1.5; sharpen
    // 5 is sigma 5, amount 500 %, threshold 10 of 255.
    const QString out = work.filePath(QStringLiteral("view.rgba"));
    const QStringList args{QStringLiteral("-size"), QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                           QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-endian"),
                           QStringLiteral("LSB"), QStringLiteral("gray:") + raw, QStringLiteral("-rotate"),
                           QStringLiteral("90"), QStringLiteral("-normalize"), QStringLiteral("-brightness-contrast"),
                           QStringLiteral("4x20"), QStringLiteral("-gamma"), QStringLiteral("0.6667"),
                           QStringLiteral("-unsharp"), QStringLiteral("0x5+5+0.04"), QStringLiteral("-normalize"),
                           QStringLiteral("-resize"), QStringLiteral("401x400"), QStringLiteral("-depth"),
                           QStringLiteral("8"), QStringLiteral("rgba:") + out};
    std::vector<double> tool;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const ToolResult r = RunTool(QStringLiteral("convert"), args, {}, 600000);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        if (r.code != 0) {
            std::fprintf(stderr, "convert failed (%d): %s\n", r.code, qPrintable(r.out));
            return 1;
        }
        tool.push_back(ms);
    }

    std::printf("raw view paint of a %dx%d 14-bit capture into %dx%d, median of %d runs (ms):\n", kWidth, kHeight,
                kClientW, kClientH, runs);
    const struct {
        const char* name;
        const std::vector<double>* v;
    } rows[] = {{"clone", &s.clone},           {"quarter turn", &s.turn},  {"normalize", &s.normalize},
                {"brightness 10", &s.brightness}, {"contrast 20", &s.contrast}, {"gamma 150", &s.gamma},
                {"sharpen 5", &s.sharpen},     {"to ARGB", &s.colour},     {"fit, background, frame", &s.compose}};
    for (const auto& r : rows)
        std::printf("  %-24s %8.2f\n", r.name, Median(*r.v));
    std::printf("  (sharpen 0, for scale:  %8.2f)\n", Median(level0));
    const double ours = Median(s.total), theirs = Median(tool);
    std::printf("whole paint:              %8.2f ms\n", ours);
    std::printf("convert (one process):    %8.2f ms\n", theirs);
    std::printf("ratio %.2f (goal: at most 0.50 of convert and under 16 ms): %s\n", ours / theirs,
                ours <= 0.5 * theirs && ours < 16.0 ? "PASS" : "MISS");
    PrintPeerSplit("", "convert", {ours, theirs, PeerStartupMs(QStringLiteral("convert")), 1});
    std::printf("floor: memory copy of the capture (%lld bytes) %.3f ms\n", qlonglong(capture.sizeInBytes()),
                MemoryCopyMs(size_t(capture.sizeInBytes())));
    return 0;
}
