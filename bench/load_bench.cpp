// Load-and-window timings: a 16-bit panoramic of 3000 x 1500 pixels and a 400-slice CT series are
// read and turned into windowed 8-bit display images (written as PGM), beside DCMTK's dcm2pnm doing
// the same conversion of the same files.
//   load_bench [slices] [slice size]
#include "ProcessHeap.h"
#include "BenchFiles.h"
#include "CMedImage.h"
#include "MessageBox.h"
#include "IkDicom.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {


// Our path: the file into the image object (header, lookup table) and the 8-bit display image out.
bool OursOne(const QString& in, const QString& out) {
    CMedImage img;
    return img.LoadImageFile(in, QString()) && ik::RenderDisplayImage(img.m_hImage).save(out, "PGM");
}

int g_failures = 0;

double TimeOurs(const QStringList& files, const QString& outDir) {
    QElapsedTimer t;
    t.start();
    int i = 0;
    for (const QString& f : files)
        if (!OursOne(f, outDir + QStringLiteral("/o%1.pgm").arg(i++))) ++g_failures;
    return t.nsecsElapsed() / 1e6;
}

double TimeDcm2pnm(const QStringList& files, const QString& outDir) {
    QElapsedTimer t;
    t.start();
    int i = 0;
    for (const QString& f : files) {
        QProcess p;
        p.start(QStringLiteral("dcm2pnm"), {QStringLiteral("+Ww"), QStringLiteral("2048"), QStringLiteral("4096"),
                                            QStringLiteral("+on"), f, outDir + QStringLiteral("/d%1.pgm").arg(i++)});
        p.waitForFinished(-1);
    }
    return t.nsecsElapsed() / 1e6;
}

// Process start-up of dcm2pnm alone, so that its conversion work can be read apart from it.
double TimeStartup(int count) {
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < count; ++i) {
        QProcess p;
        p.start(QStringLiteral("dcm2pnm"), {QStringLiteral("--version")});
        p.waitForFinished(-1);
    }
    return t.nsecsElapsed() / 1e6;
}

// The same decode and window without process start-up, to separate it from dcm2pnm's own cost.
double TimeKitOnly(const QStringList& files) {
    QElapsedTimer t;
    t.start();
    for (const QString& f : files) {
        ik::Handle h = 0;
        if (ik::LoadDicomFile(f, &h) == 0) {
            ik::DisplayContrast(h, 1.0, 0.0, 2048, 4096, 1.0);
            ik::RenderDisplayImage(h);
        }
        ik::ImageDelete(h);
    }
    return t.nsecsElapsed() / 1e6;
}

void Report(const char* what, const QStringList& files, const QString& outDir) {
    const double ours = TimeOurs(files, outDir);
    const double kit = TimeKitOnly(files);
    const double ref = TimeDcm2pnm(files, outDir);
    const double startup = TimeStartup(int(files.size()));
    const double work = std::max(1.0, ref - startup);
    std::printf("%-28s files %4d  image object %9.1f ms  kit only %9.1f ms  dcm2pnm %9.1f ms "
                "(of it start-up %9.1f ms)  ratio to dcm2pnm %.2f, to its work alone %.2f\n",
                what, int(files.size()), ours, kit, ref, startup, ref > 0 ? ours / ref : 0.0, ours / work);
}

}  // namespace

int main(int argc, char** argv) {
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
    const int slices = argc > 1 ? std::max(1, atoi(argv[1])) : 400;
    const int side = argc > 2 ? std::max(16, atoi(argv[2])) : 512;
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
    Report("panoramic 3000x1500x16", pano, out);
    Report(QStringLiteral("CT %1 slices %2x%2").arg(slices).arg(side).toLatin1().constData(), ct, out);
    if (g_failures) std::printf("%d files failed to load or write\n", g_failures);
    return g_failures ? 1 : 0;
}
