// The panorama reconstruction's own work, beside the tools that do the like:
//  (1) 2800 panorama projections (60 x 1316 16-bit samples each) copied into the work folder by the job's copy step,
//      beside one cp of the same files (cp is also the floor); goal: at most 1.2 times cp's time.
//  (2) the post-processing of a 3000 x 1316 16-bit result (read, sharpen and enhance with Lustrafix32, rewrite),
//      beside ImageMagick's convert -unsharp 0x3+<amount>+0 on the same raw file (one process a run, reported with
//      and without its start-up); goal: at most 1.0 times. Floor: one memory copy of the frame.
// Prints the median of the runs and the ratios.
//   pano_recon [runs]
#include "ProcessHeap.h"
#include "PanoRecon.h"
#include "ReconJob.h"

#include "BenchPeer.h"
#include "common/RunTool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kProjections = 2800;
constexpr int kProjWidth = 60;
constexpr int kHeight = 1316;
constexpr int kFrameWidth = 3000;
constexpr int kSharpen = 5; // amount 5 / 10 + 0.2
constexpr int kEnhance = 2;

class QuietHost final : public IReconHost {
public:
    void ShowStrip(bool) override {}
    void SetLabel(const QString&) override {}
    void SetRange(int) override {}
    void Step(const QString&) override {}
    void PanelMessage(const QString&, const QString&) override {}
    void AppMessage(const QString&) override {}
    void WriteLog(const QString&, int) override {}
    void SetCTReconBusy(bool) override {}
    void SetPanoReconBusy(bool) override {}
    void SetPanoReconRunning(bool) override {}
    void SignalPanoReconDone() override {}
    void SharesConnected(const STORE_CONTEXT&) override {}
};

bool Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray Samples(int w, int h, int seed)
{
    QByteArray b(qsizetype(w) * h * 2, '\0');
    auto* p = reinterpret_cast<quint16*>(b.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[size_t(y) * size_t(w) + size_t(x)] = quint16(((x * 13 + y * 7 + seed) ^ (x * y / 5)) % 4096 + 200);
    return b;
}

void Empty(const QString& folder)
{
    QDir d(folder);
    d.removeRecursively();
    QDir().mkpath(folder);
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir, home;
    if (!dir.isValid() || !home.isValid())
        return 1;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    if (!QFile::copy(QStringLiteral(TZ_BINARY_DIR "/Lustrafix32.so"), home.filePath("Lustrafix32.so"))) {
        std::fprintf(stderr, "Lustrafix32.so not built\n");
        return 1;
    }

    // (1) the projections
    const QString src = dir.filePath("store"), ours = dir.filePath("proj_ours"), theirs = dir.filePath("proj_cp");
    QDir().mkpath(src);
    QStringList cpArgs;
    for (int n = 0; n < kProjections; ++n) {
        const QString f = QDir(src).filePath(QString::asprintf("20240101_%04d.raw", n));
        if (!Write(f, Samples(kProjWidth, kHeight, n)))
            return 1;
        cpArgs << f;
    }
    QuietHost host;
    std::vector<double> copyOurs, copyCp;
    for (int r = 0; r < runs; ++r) {
        Empty(ours);
        QElapsedTimer t;
        t.start();
        const int copied = recon::CopyNumbered(
            host, kProjections,
            [&](int n) { return QDir(src).filePath(QString::asprintf("20240101_%04d.raw", n)); },
            [&](int n) { return QDir(ours).filePath(QString::asprintf("%04d.raw", n)); },
            [&](int n) { return QStringLiteral("copy ( %1 / %2 )").arg(n + 1).arg(kProjections); });
        copyOurs.push_back(t.nsecsElapsed() / 1e6);
        if (copied != kProjections)
            return 1;
        Empty(theirs);
        t.restart();
        const ToolResult cp = RunTool(QStringLiteral("cp"), cpArgs + QStringList{theirs});
        copyCp.push_back(t.nsecsElapsed() / 1e6);
        if (cp.code != 0) {
            std::fprintf(stderr, "cp: %s\n", qPrintable(cp.out));
            return 1;
        }
    }

    // (2) the post-processing
    const QString in = dir.filePath("in.raw"), work = dir.filePath("0000.raw"), out = dir.filePath("out.raw");
    if (!Write(in, Samples(kFrameWidth, kHeight, 1)))
        return 1;
    const float amount = float(kSharpen) / 10.0f + 0.2f;
    std::vector<double> postOurs, postIm;
    for (int r = 0; r < runs; ++r) {
        QFile::remove(work);
        QFile::copy(in, work);
        QElapsedTimer t;
        t.start();
        QString error;
        const panorecon::PostResult result = panorecon::PostProcess(work, kHeight, {kSharpen, kEnhance}, &error);
        postOurs.push_back(t.nsecsElapsed() / 1e6);
        if (result != panorecon::PostResult::Done) {
            std::fprintf(stderr, "post-processing: %s\n", qPrintable(error));
            return 1;
        }
        t.restart();
        const ToolResult im = RunTool(QStringLiteral("convert"),
                                      {QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-size"),
                                       QStringLiteral("%1x%2").arg(kFrameWidth).arg(kHeight), "gray:" + in,
                                       QStringLiteral("-unsharp"), QStringLiteral("0x3+%1+0").arg(double(amount)),
                                       "gray:" + out});
        postIm.push_back(t.nsecsElapsed() / 1e6);
        if (im.code != 0) {
            std::fprintf(stderr, "convert: %s\n", qPrintable(im.out));
            return 1;
        }
    }

    const double co = Median(copyOurs), cc = Median(copyCp), po = Median(postOurs), pi = Median(postIm);
    std::printf("projections: %d x %d x %d 16-bit, %d runs\n", kProjections, kProjWidth, kHeight, runs);
    std::printf("  job copy step  %9.1f ms\n  cp             %9.1f ms\n  ratio          %9.2f (goal <= 1.2)\n", co, cc,
                co / cc);
    std::printf("post-processing: %d x %d 16-bit, sharpen %d (amount %.1f) and enhance %d\n", kFrameWidth, kHeight,
                kSharpen, double(amount), kEnhance);
    std::printf("  Lustrafix32    %9.1f ms\n  convert        %9.1f ms\n  ratio          %9.2f (goal <= 1.0)\n", po, pi,
                po / pi);
    PrintPeerSplit("  ", "convert", {po, pi, PeerStartupMs(QStringLiteral("convert")), 1});
    std::printf("  floor: memory copy of the frame %.2f ms\n", MemoryCopyMs(size_t(kFrameWidth) * kHeight * 2));
    return 0;
}
