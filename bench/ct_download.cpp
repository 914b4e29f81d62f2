// A CT volume of 400 slices (512 x 512, 16-bit) downloaded into TempDown for an outside 3D viewer, beside the
// command-line tools doing the same work:
//   (a) plain slices: DownloadCT3D beside one cp of the same files (cp is also the floor); goal: at most 1.2.
//   (b) lossy (JPEG extended) slices: DownloadCT3D, which writes them uncompressed, beside dcmdjpeg per slice;
//       goal: at most 1.0. Floor: (a)'s cp of the plain slices, the uncompressed bytes it writes.
// Each peer is reported with and without its start-ups (one for cp, 400 for dcmdjpeg; the median of
// `<tool> --version` runs). The slices are made once (numpy and pydicom, dcmcjpeg for one lossy slice that the
// volume repeats). Prints each run, the medians and their ratios.
//   ct_download [runs]
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "common/RunTool.h"

#include "CtDownload.h"
#include "IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kSlices = 400;
constexpr int kSize = 512;
const char* kFilePath = "B1\\20240101\\CT\\";

class BenchHost : public IJob3DHost {
public:
    bool IsCancelled() const override { return false; }
    void SetProgressRange(int) override {}
    void SetProgressPos(int) override {}
    void ShowMessage(const QString& text, const QString&) override
    {
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    }
    void WriteLog(const QString& text, int level) override
    {
        if (level == 1)
            std::fprintf(stderr, "log: %s\n", qPrintable(text));
    }
    bool StartProgram(const QString&, const QStringList&, const QString&, QString*) override { return false; }
    int ChooseR2GateProject(const QString&, QString*) override { return 2; }
    void StartTesk3DWait() override {}
    int AskMessage(const QString&, const QString&, unsigned) override { return 7; }  // IDNO
    void Sleep(int) override {}
    CDBConnection* Database() override { return nullptr; }
    void RegisterVuraProjects(const IMAGE_TABLE&) override {}
    void Start3DModuleWatch(const IMAGE_TABLE&) override {}
};

// 400 distinct slices, Explicit VR Little Endian, 12 bits stored in 16.
bool MakePlainSlices(const QString& folder)
{
    static const char* script =
        "import sys, numpy as np, pydicom\n"
        "from pydicom.dataset import Dataset, FileMetaDataset\n"
        "from pydicom.uid import ExplicitVRLittleEndian, generate_uid\n"
        "folder, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])\n"
        "y, x = np.mgrid[0:size, 0:size]\n"
        "study, series = generate_uid(), generate_uid()\n"
        "for i in range(n):\n"
        "    m = FileMetaDataset(); m.MediaStorageSOPClassUID = '1.2.840.10008.5.1.4.1.1.2'\n"
        "    m.MediaStorageSOPInstanceUID = generate_uid(); m.TransferSyntaxUID = ExplicitVRLittleEndian\n"
        "    ds = Dataset(); ds.file_meta = m; ds.is_little_endian = True; ds.is_implicit_VR = False\n"
        "    ds.SOPClassUID = m.MediaStorageSOPClassUID; ds.SOPInstanceUID = m.MediaStorageSOPInstanceUID\n"
        "    ds.StudyInstanceUID = study; ds.SeriesInstanceUID = series; ds.Modality = 'CT'\n"
        "    ds.PatientName = 'BENCH^CT'; ds.PatientID = 'B1'; ds.InstanceNumber = i + 1\n"
        "    ds.Rows = size; ds.Columns = size; ds.SamplesPerPixel = 1; ds.PhotometricInterpretation = 'MONOCHROME2'\n"
        "    ds.BitsAllocated = 16; ds.BitsStored = 12; ds.HighBit = 11; ds.PixelRepresentation = 0\n"
        "    ds.PixelData = ((x * 7 + y * 3 + i * 11) % 4096).astype('<u2').tobytes()\n"
        "    ds.save_as('%s/CT_1_%04d.dcm' % (folder, i), write_like_original=False)\n";
    QDir().mkpath(folder);
    const ToolResult r = RunTool(QStringLiteral("/usr/bin/python3"),
                                 {QStringLiteral("-c"), QString::fromLatin1(script), folder,
                                  QString::number(kSlices), QString::number(kSize)},
                                 {}, 600000);
    if (r.code != 0)
        std::fprintf(stderr, "cannot make the slices: %s\n", qPrintable(r.out));
    return r.code == 0;
}

// The lossy volume: the first plain slice compressed with the extended process, repeated.
bool MakeLossySlices(const QString& plainFolder, const QString& folder)
{
    QDir().mkpath(folder);
    const QString first = folder + QStringLiteral("/CT_1_0000.dcm");
    const ToolResult r =
        RunTool(QStringLiteral("dcmcjpeg"), {QStringLiteral("+ee"), plainFolder + "/CT_1_0000.dcm", first});
    if (r.code != 0) {
        std::fprintf(stderr, "dcmcjpeg failed: %s\n", qPrintable(r.out));
        return false;
    }
    for (int i = 1; i < kSlices; ++i)
        if (!QFile::copy(first, folder + QString::asprintf("/CT_1_%04d.dcm", i)))
            return false;
    return true;
}

QStringList SliceFiles(const QString& folder)
{
    QStringList files;
    for (int i = 0; i < kSlices; ++i)
        files << folder + QString::asprintf("/CT_1_%04d.dcm", i);
    return files;
}

JOB3D_CONTEXT BenchJob(const QString& home, const QString& store)
{
    JOB3D_CONTEXT job;
    job.cfg.m_strAppPath = home;
    job.cfg.m_strLocalTempDownPath = home + QStringLiteral("/TempDown");
    job.cfg.m_strTempDownPath = job.cfg.m_strLocalTempDownPath;
    job.cfg.m_strImagePath = store;
    job.cfg.m_strNfsPath = store;
    job.cfg.m_strIniPath = home + QStringLiteral("/ViriVedoza.ini");
    job.iniPath = job.cfg.m_strIniPath;
    job.store = STORE_CONTEXT::FromConfig(job.cfg, QString());
    job.image.PATIENT_ID = QStringLiteral("B1");
    job.image.STUDY_UID = QStringLiteral("1.2.3");
    job.image.IMAGE_NUM = QString::number(kSlices);
    job.image.FILE_NAME = QStringLiteral("CT_1");
    job.image.FILE_PATH = QString::fromLatin1(kFilePath);
    job.image.STORAGE_NUM = QStringLiteral("0");
    job.image.TYPE_CODE = QStringLiteral("01");
    return job;
}

// One pass of each side; false when a side failed.
bool RunPair(const QString& home, const QString& store, bool lossy, int run, double* oursMs, double* toolsMs)
{
    const QString dest = home + QStringLiteral("/TempDown/B1/20240101/CT");
    QDir(dest).removeRecursively();
    JOB3D_CONTEXT job = BenchJob(home, store);
    BenchHost host;
    QElapsedTimer t;
    t.start();
    const int result = DownloadCT3D(job, host, QString(), false);
    *oursMs = double(t.nsecsElapsed()) / 1e6;
    if (result != 1 || QDir(dest).entryList(QDir::Files).size() != kSlices) {
        std::fprintf(stderr, "DownloadCT3D gave %d\n", result);
        return false;
    }

    const QString to = home + QStringLiteral("/tools%1").arg(run);
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    const QStringList sources = SliceFiles(store + QStringLiteral("/B1/20240101/CT"));
    t.restart();
    bool ok = true;
    if (!lossy) {
        ok = RunTool(QStringLiteral("cp"), sources + QStringList{to}).code == 0;
    } else {
        for (const QString& s : sources)
            if (RunTool(QStringLiteral("dcmdjpeg"), {s, to + QLatin1Char('/') + QFileInfo(s).fileName()}).code != 0) {
                ok = false;
                break;
            }
    }
    *toolsMs = double(t.nsecsElapsed()) / 1e6;
    QDir(to).removeRecursively();
    if (!ok)
        std::fprintf(stderr, "the tools failed\n");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir work;
    const QString home = work.filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home));
    // A Korean interface: slice 0 is copied like the others.
    tz::IniFile::WriteString(home + QStringLiteral("/ViriVedoza.ini"), QStringLiteral("LOCAL"),
                             QStringLiteral("LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), QStringLiteral("KOREA"));
    const QString plainStore = work.filePath(QStringLiteral("plain"));
    const QString lossyStore = work.filePath(QStringLiteral("lossy"));
    const QString volume = QStringLiteral("/B1/20240101/CT");
    if (!MakePlainSlices(plainStore + volume) || !MakeLossySlices(plainStore + volume, lossyStore + volume))
        return 1;

    struct Side {
        const char* name;
        const char* tool;
        QString store;
        bool lossy;
        double goal;
    };
    const Side sides[] = {{"plain slices", "cp", plainStore, false, 1.2},
                          {"lossy slices", "dcmdjpeg per slice", lossyStore, true, 1.0}};
    double plainCp = 0;
    for (const Side& side : sides) {
        std::vector<double> ours, tools;
        for (int run = 0; run < runs; ++run) {
            double a = 0, b = 0;
            if (!RunPair(home, side.store, side.lossy, run, &a, &b))
                return 1;
            ours.push_back(a);
            tools.push_back(b);
            std::printf("%s, run %d: DownloadCT3D %.1f ms, %s %.1f ms\n", side.name, run + 1, a, side.tool, b);
        }
        const PeerSplit peer{Median(ours), Median(tools),
                             PeerStartupMs(QString::fromLatin1(side.lossy ? "dcmdjpeg" : "cp")),
                             side.lossy ? kSlices : 1};
        if (!side.lossy)
            plainCp = peer.peer;
        std::printf("%s, median of %d runs: DownloadCT3D %.1f ms (goal: at most %.2f of the peer); floor: cp of the "
                    "plain slices %.1f ms\n",
                    side.name, runs, peer.ours, side.goal, plainCp);
        PrintPeerSplit("  ", side.tool, peer);
    }
    return 0;
}
