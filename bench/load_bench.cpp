// Load-and-window timings: a 16-bit panoramic of 3000 x 1500 pixels and a CT series are read and turned
// into windowed 8-bit display images written as PGM, by four ways on the same files in the same run:
//   image object  the program's path: CMedImage loads the file (header, lookup table), the display image
//                 is rendered and written;
//   kit alone     the image kit's load, window, render and write, without the image object around it;
//   dcm2pnm       the peer: DCMTK's converter doing the same conversion, one process per file; shown with
//                 its process start-up and without it (start-up timed apart on `dcm2pnm --version`);
//   floor         reading the file's bytes and writing a PGM of the same size: the I/O no way can avoid.
// Every figure is the median of several rounds, after one round that is not counted.
//   load_bench [slices] [slice size] [rounds]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "BenchStats.h"
#include "CMedImage.h"
#include "MessageBox.h"
#include "IkDicom.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

int g_failures = 0;

QString OutName(const QString& dir, const char* tag, int i) {
    return dir + QStringLiteral("/%1%2.pgm").arg(QLatin1String(tag)).arg(i);
}

// The display image as a binary PGM, written the way the floor writes its bytes, so that both ways pay the same
// for the file and Qt's image writer (a write per row) is not counted against either. Other formats go through
// Qt's writer.
bool WritePgm(const QImage& image, const QString& out) {
    if (image.format() != QImage::Format_Grayscale8) return !image.isNull() && image.save(out, "PGM");
    const int w = image.width(), h = image.height();
    QByteArray bytes = "P5\n" + QByteArray::number(w) + " " + QByteArray::number(h) + "\n255\n";
    const qsizetype head = bytes.size();
    bytes.resize(head + qsizetype(w) * h);
    for (int y = 0; y < h; ++y) std::memcpy(bytes.data() + head + qsizetype(y) * w, image.constScanLine(y), size_t(w));
    QFile f(out);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Our path: the file into the image object and the 8-bit display image out.
bool OursOne(const QString& in, const QString& out) {
    CMedImage img;
    return img.LoadImageFile(in, QString()) && WritePgm(ik::RenderDisplayImage(img.m_hImage), out);
}

// The same decode, window and write through the kit alone.
bool KitOne(const QString& in, const QString& out) {
    ik::Handle h = 0;
    bool ok = ik::LoadDicomFile(in, &h) == 0;
    if (ok) {
        ik::DisplayContrast(h, 1.0, 0.0, 2048, 4096, 1.0);
        ok = WritePgm(ik::RenderDisplayImage(h), out);
    }
    ik::ImageDelete(h);
    return ok;
}

bool Dcm2pnmOne(const QString& in, const QString& out) {
    QProcess p;
    p.start(QStringLiteral("dcm2pnm"),
            {QStringLiteral("+Ww"), QStringLiteral("2048"), QStringLiteral("4096"), QStringLiteral("+on"), in, out});
    return p.waitForFinished(-1) && p.exitCode() == 0;
}

// Process start-up of dcm2pnm alone, so that its conversion work can be read apart from it.
bool StartupOne(const QString&, const QString&) {
    QProcess p;
    p.start(QStringLiteral("dcm2pnm"), {QStringLiteral("--version")});
    return p.waitForFinished(-1);
}

// The file's bytes in and a PGM of the picture's size out, nothing decoded.
bool FloorOne(const QString& in, const QString& out, int pixels) {
    QFile f(in);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const QByteArray bytes = f.readAll();
    QFile o(out);
    if (!o.open(QIODevice::WriteOnly)) return false;
    const QByteArray head = QByteArrayLiteral("P5\n1 1\n255\n");
    return !bytes.isEmpty() && o.write(head) == head.size() &&
           o.write(QByteArray(pixels, '\0')) == pixels;
}

// Median over rounds of the time the whole list takes; the first round warms caches and is not counted.
double Time(const QStringList& files, int rounds, const std::function<bool(const QString&, const QString&)>& one,
            const QString& outDir, const char* tag) {
    std::vector<double> runs;
    for (int round = 0; round <= rounds; ++round) {
        QElapsedTimer t;
        t.start();
        int i = 0;
        for (const QString& f : files)
            if (!one(f, OutName(outDir, tag, i++))) ++g_failures;
        if (round > 0) runs.push_back(t.nsecsElapsed() / 1e6);
    }
    return Median(runs);
}

void Report(const char* what, const QStringList& files, int pixels, int rounds, const QString& outDir) {
    const double ours = Time(files, rounds, OursOne, outDir, "o");
    const double kit = Time(files, rounds, KitOne, outDir, "k");
    const double ref = Time(files, rounds, Dcm2pnmOne, outDir, "d");
    const double startup = Time(files, rounds, StartupOne, outDir, "s");
    const double floor = Time(
        files, rounds, [pixels](const QString& in, const QString& out) { return FloorOne(in, out, pixels); }, outDir,
        "f");
    const double work = std::max(0.001, ref - startup);
    std::printf("%s, %d files, medians of %d rounds\n", what, int(files.size()), rounds);
    std::printf("  image object %9.2f ms   kit alone %9.2f ms   ratio %.2f\n", ours, kit, kit > 0 ? ours / kit : 0.0);
    std::printf("  dcm2pnm      %9.2f ms with start-up (%.2f ms of it start-up), %9.2f ms without\n", ref, startup,
                work);
    std::printf("  ratio to dcm2pnm: image object %.3f with start-up, %.2f without; kit alone %.3f, %.2f\n",
                ref > 0 ? ours / ref : 0.0, ours / work, ref > 0 ? kit / ref : 0.0, kit / work);
    std::printf("  floor (file read + PGM written) %9.2f ms: image object %.1fx, kit alone %.1fx\n", floor,
                floor > 0 ? ours / floor : 0.0, floor > 0 ? kit / floor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
    const int slices = argc > 1 ? std::max(1, atoi(argv[1])) : 400;
    const int side = argc > 2 ? std::max(16, atoi(argv[2])) : 512;
    const int rounds = argc > 3 ? std::max(1, atoi(argv[3])) : 5;
    QTemporaryDir dir;
    qputenv("TESK_ZIRURE_HOME", dir.path().toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("out")));
    const QString out = dir.filePath(QStringLiteral("out"));

    const QStringList pano{WriteBenchDicom(dir.filePath(QStringLiteral("pano.dcm")), 3000, 1500, 0, false, QStringLiteral("0.2\\0.2"))};
    QStringList ct;
    for (int i = 0; i < slices; ++i)
        ct << WriteBenchDicom(dir.filePath(QStringLiteral("ct_%1.dcm").arg(i, 4, 10, QLatin1Char('0'))), side, side, i, true,
                              QStringLiteral("0.2\\0.2"));

    std::printf("load + window to 8 bits, PGM written (lower is better)\n");
    Report("panoramic 3000x1500x16", pano, 3000 * 1500, std::max(rounds, 5), out);
    Report(QStringLiteral("CT %1 slices %2x%2").arg(slices).arg(side).toLatin1().constData(), ct, side * side, rounds,
           out);
    if (g_failures) std::printf("%d files failed to load or write\n", g_failures);
    return g_failures ? 1 : 0;
}
