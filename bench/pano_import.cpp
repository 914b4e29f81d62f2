// A panorama capture from its channel text to its committed row: a 3000 x 1500 16-bit raw panorama with its
// CaptureInfo.ini in the incoming folder, "[IPC_MULTI_PANO]" handed to the view's dispatcher, timed until the import
// job has stored the DICOM file and its row (a database server of its own). Beside it, what DCMTK takes to write the
// same pixels from an uncompressed DICOM file in the transfer syntax the store wrote (read from the stored file:
// dcmcjpeg +e1 for JPEG lossless, dcmcjpls for JPEG-LS lossless, dcmconv +te for uncompressed), reported with and
// without its start-up. Floor: one cp of the raw panorama. Prints each run, the medians and the ratio; goal: at most
// 1.5.
//   pano_import [runs]
#include "ProcessHeap.h"
#include "BenchDb.h"
#include "BenchPeer.h"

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
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <QDateTime>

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

// The transfer syntax UID of a DICOM file, by dcmdump; empty when it cannot be read.
QString TransferSyntaxOf(const QString& file)
{
    const ToolResult r = RunTool("dcmdump", {"-M", "-Un", "+P", "0002,0010", file});
    const qsizetype open = r.out.indexOf('['), close = r.out.indexOf(']', open);
    return r.code == 0 && open >= 0 && close > open ? r.out.mid(open + 1, close - open - 1).trimmed() : QString();
}

// The DCMTK tool and options that write an uncompressed file in that transfer syntax; empty tool for one it has none.
QStringList PeerFor(const QString& syntax)
{
    if (syntax == QLatin1String("1.2.840.10008.1.2.4.70"))
        return {"dcmcjpeg", "+e1"};
    if (syntax == QLatin1String("1.2.840.10008.1.2.4.57"))
        return {"dcmcjpeg", "+el"};
    if (syntax == QLatin1String("1.2.840.10008.1.2.4.80"))
        return {"dcmcjpls", "+cl"};
    if (syntax == QLatin1String("1.2.840.10008.1.2.1"))
        return {"dcmconv", "+te"};
    if (syntax == QLatin1String("1.2.840.10008.1.2"))
        return {"dcmconv", "+ti"};
    return {};
}

QString NewestDicom(const QString& root)
{
    QString newest;
    QDateTime when;
    for (QDirIterator it(root, {"*.dcm"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();) {
        it.next();
        if (newest.isEmpty() || it.fileInfo().lastModified() > when) {
            newest = it.filePath();
            when = it.fileInfo().lastModified();
        }
    }
    return newest;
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
    IpcEntries entries;
    AddCaptureImports(entries);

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

    std::vector<double> ours, tools;
    QStringList peer;
    QString syntax;
    for (int run = 0; run < runs; ++run) {
        const QString capture = QDir(view.m_Cfg.m_strImagePath).filePath(QStringLiteral("Temp/slice/P1[%1]").arg(run));
        if (!Lay(capture, pixels))
            return 1;
        QElapsedTimer t;
        t.start();
        DispatchIpcText(&view, entries, QStringLiteral("[IPC_MULTI_PANO]"));
        while (view.Session().m_nImportJobsRunning > 0 || view.Session().m_bImportBusy) {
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
        ours.push_back(ms);
        if (run == 0) {
            syntax = TransferSyntaxOf(NewestDicom(view.m_Cfg.m_strImagePath));
            peer = PeerFor(syntax);
            if (peer.isEmpty()) {
                std::fprintf(stderr, "the stored file's transfer syntax \"%s\" has no peer here\n", qPrintable(syntax));
                return 1;
            }
        }

        const QString out = work.filePath(QStringLiteral("tool%1.dcm").arg(run));
        t.restart();
        const ToolResult r = RunTool(peer[0], {peer[1], plain, out});
        const double toolMs = double(t.nsecsElapsed()) / 1e6;
        if (r.code != 0 || TransferSyntaxOf(out) != syntax) {
            std::fprintf(stderr, "%s %s failed or wrote another transfer syntax\n", qPrintable(peer[0]),
                         qPrintable(peer[1]));
            return 1;
        }
        tools.push_back(toolMs);
        std::printf("run %d: pano import %.1f ms, %s %s %.1f ms\n", run + 1, ms, qPrintable(peer[0]),
                    qPrintable(peer[1]), toolMs);
    }
    const PeerSplit split{Median(ours), Median(tools), PeerStartupMs(peer[0]), 1};
    const QByteArray peerName = (peer[0] + QLatin1Char(' ') + peer[1]).toUtf8();
    std::printf("stored as %s; median of %d runs: pano import %.1f ms (goal: at most 1.5 of the peer); floor: cp of "
                "the raw panorama %.1f ms\n",
                qPrintable(syntax), runs, split.ours, CpFilesMs({work.filePath("plain.raw")}, work.filePath("cpfloor")));
    PrintPeerSplit("  ", peerName.constData(), split);
    return 0;
}
