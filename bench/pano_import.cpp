// A panorama capture from its channel text to its committed row: a 3000 x 1500 16-bit raw panorama with its
// CaptureInfo.ini in the incoming folder, "[IPC_MULTI_PANO]" handed to the view's dispatcher, timed until the import
// job has stored the compressed DICOM file and its row (a database server of its own). Beside it, what DCMTK's
// dcmcjpeg +e1 takes to compress the same pixels from an uncompressed DICOM file. Prints both times and the ratio;
// goal: at most 1.5.
//   pano_import [runs]
#include "ProcessHeap.h"
#include "BenchDb.h"

#include "CDBQuery.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"
#include "ImageInfo.h"
#include "ImageSettings.h"
#include "Import2D.h"
#include "IniFile.h"
#include "IpcDispatcher.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "common/RunTool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kWidth = 3000;
constexpr int kHeight = 1500;

QByteArray Pixels()
{
    QByteArray b(qsizetype(kWidth) * kHeight * 2, '\0');
    auto* p = reinterpret_cast<quint16*>(b.data());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            p[size_t(y) * kWidth + x] = quint16(((x * 3 + y * 5) ^ (x * y)) % 4096);
    return b;
}

bool Lay(const QString& folder, const QByteArray& pixels)
{
    QDir().mkpath(folder);
    QFile raw(folder + "/panorama.raw");
    if (!raw.open(QIODevice::WriteOnly) || raw.write(pixels) != pixels.size())
        return false;
    const QString info = folder + "/CaptureInfo.ini";
    return tz::IniFile::WriteString(info, "Patient Info", "ChartNo", "P1")
        && tz::IniFile::WriteString(info, "2D setting", "Width", QString::number(kWidth))
        && tz::IniFile::WriteString(info, "2D setting", "Height", QString::number(kHeight));
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    tz::SetMessageBoxRecording(true);
    BenchDb bench;
    if (!bench.Open())
        return 1;
    tz::ImageSettings::Reload();
    PATIENT_TABLE patient;
    patient.PATIENT_ID = "P1";
    patient.PATIENT_NAME = "PANO^BENCH";
    if (!InsertPatient(bench.db, patient, QString()))
        return 1;
    QTemporaryDir work;
    const QByteArray pixels = Pixels();

    CViriVedozaView view;
    if (!bench.tdb->Connect(view.m_db))
        return 1;
    view.m_Cfg.m_nFileType = 0;
    view.m_Cfg.m_strImagePath = work.filePath("store");
    view.m_Cfg.m_strNfsPath = view.m_Cfg.m_strImagePath;
    view.m_Cfg.m_strTempDownPath = work.filePath("store/TempDown");
    view.m_Cfg.m_bCompress = 1;
    InstallCaptureImports();

    // The same pixels as an uncompressed DICOM file for the tool.
    const QString plain = work.filePath("plain.dcm");
    {
        QFile raw(work.filePath("plain.raw"));
        if (!raw.open(QIODevice::WriteOnly) || raw.write(pixels) != pixels.size())
            return 1;
        raw.close();
        IMAGE_INFO info;
        info.PatientID = "P1";
        info.Modality = "PX";
        info.ImageWidth = kWidth;
        info.ImageHeight = kHeight;
        CMedImage image;
        if (!image.LoadImageFromRaw(&info, raw.fileName(), true) || !image.CreateDicomDataset(&info, true)
            || !image.SaveDicomFile(plain, false, false, false, false)) {
            std::fprintf(stderr, "no uncompressed file\n");
            return 1;
        }
    }

    double ours = 1e30, tools = 1e30;
    for (int run = 0; run < runs; ++run) {
        const QString capture = QDir(view.m_Cfg.m_strImagePath).filePath(QStringLiteral("Temp/slice/P1[%1]").arg(run));
        if (!Lay(capture, pixels))
            return 1;
        QElapsedTimer t;
        t.start();
        DispatchIpcText(&view, QStringLiteral("[IPC_MULTI_PANO]"));
        while (view.m_nImportJobsRunning > 0 || view.m_bImportBusy) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        CDBQuery q(bench.db);
        if (!q.Open("SELECT COUNT(*) FROM image WHERE PATIENT_ID = 'P1'") || !q.MoveNext()
            || q.GetFieldValue(0).toInt() != run + 1) {
            std::fprintf(stderr, "the capture was not stored\n");
            return 1;
        }
        ours = std::min(ours, ms);

        const QString out = work.filePath(QStringLiteral("tool%1.dcm").arg(run));
        t.restart();
        const ToolResult r = RunTool("dcmcjpeg", {"+e1", plain, out});
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        if (r.code != 0) {
            std::fprintf(stderr, "dcmcjpeg failed\n");
            return 1;
        }
        tools = std::min(tools, toolMs);
    }
    std::printf("pano import %.1f ms, dcmcjpeg +e1 %.1f ms, ratio %.2f (goal <= 1.5)\n", ours, tools, ours / tools);
    return 0;
}
