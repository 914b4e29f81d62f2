// A CT volume of 400 slices (512 x 512, 16-bit) through the series writer and the cephalometric projections, each
// beside the command-line tools doing the same work one process per slice:
//   (a) SaveSlice writing the 400 raw slices as JPEG-lossless files, beside dcmcjpeg +e1 converting the same slices
//       written first as Explicit VR Little Endian files; goal: at most 1.0. Floor: one cp of the 400 raw slices.
//   (b) MakeCephProjections on the 400 JPEG-lossless files, beside dcmdjpeg decompressing each of them; goal: at
//       most 1.5. Floor: the 400 JPEG-lossless files read once.
// Both peers run one process per slice: they are reported with and without their 400 start-ups (the median of
// `<tool> --version` runs). Prints each run, the medians and their ratios.
//   ct_series_bench [runs]
#include "ProcessHeap.h"
#include "BenchPeer.h"
#include "common/RunTool.h"

#include "CtSeriesDicom.h"
#include "IkDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dctk.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr int kSlices = 400;
constexpr int kSize = 512;

// A head-like slice: a disc of tissue with a bright ring, a gradient over the slice index and some noise.
std::vector<quint16> SlicePixels(int s)
{
    std::vector<quint16> v(size_t(kSize) * kSize);
    quint32 noise = 2463534242u + quint32(s) * 7919u;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const int dx = x - kSize / 2, dy = y - kSize / 2, r2 = dx * dx + dy * dy;
            int value = r2 < 200 * 200 ? 1000 + s : 0;
            if (r2 > 180 * 180 && r2 < 200 * 200)
                value = 2500;
            value += int(noise & 63);
            v[size_t(y) * kSize + size_t(x)] = quint16(value);
        }
    return v;
}

IMAGE_INFO BenchRecord()
{
    IMAGE_INFO r;
    r.PatientName = QStringLiteral("BENCH^CT");
    r.PatientID = QStringLiteral("B1");
    r.Modality = QStringLiteral("CT");
    r.StudyDate = QStringLiteral("20240101");
    r.StudyTime = QStringLiteral("101010");
    r.StudyInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.600");
    r.SeriesInstanceUID = QStringLiteral("1.2.826.0.1.3680043.9.7777.600.1");
    r.SeriesNumber = QStringLiteral("1");
    r.WindowCenter = QStringLiteral("1000");
    r.WindowWidth = QStringLiteral("4000");
    r.ImageWidth = kSize;
    r.ImageHeight = kSize;
    r.VoxelX = r.VoxelY = 0.2f;
    return r;
}

// The raw slices and the same slices as Explicit VR Little Endian CT files (the same header as the writer's).
bool MakeSources(const QString& rawDir, const QString& plainDir)
{
    QDir().mkpath(rawDir);
    QDir().mkpath(plainDir);
    IMAGE_INFO info = BenchRecord();
    DcmFileFormat work;
    ctdicom::PutCommonInfo(work, info, QStringLiteral("ISO_IR 100"), QStringLiteral("20240101101010000"));
    DcmDataset* ds = work.getDataset();
    for (int s = 0; s < kSlices; ++s) {
        const std::vector<quint16> px = SlicePixels(s);
        QFile raw(rawDir + QString::asprintf("/%04d.raw", s));
        const qint64 bytes = qint64(px.size() * 2);
        if (!raw.open(QIODevice::WriteOnly) || raw.write(reinterpret_cast<const char*>(px.data()), bytes) != bytes)
            return false;
        ds->putAndInsertUint16(DCM_Rows, kSize);
        ds->putAndInsertUint16(DCM_Columns, kSize);
        ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(s + 1).constData());
        char uid[100];
        ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
        ds->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
        ik::CompleteForStorage(ds);
        QString err;
        if (ik::WriteFileFormat(work, plainDir + QString::asprintf("/%04d.dcm", s), 0, &err) != 0) {
            std::fprintf(stderr, "cannot write an Explicit LE slice: %s\n", qPrintable(err));
            return false;
        }
    }
    return true;
}

double Ms(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it, so the figures are what a clinic sees
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir work;
    if (!work.isValid())
        return 1;
    const QString rawDir = work.filePath("raw"), plainDir = work.filePath("plain");
    if (!MakeSources(rawDir, plainDir))
        return 1;

    std::vector<double> writer, cjpeg, ceph, djpeg;
    double readFloor = 0, cpFloor = 0;
    for (int run = 0; run < runs; ++run) {
        // (a) the writer
        const QString slices = work.filePath(QStringLiteral("slices%1").arg(run));
        QDir().mkpath(slices);
        QElapsedTimer t;
        t.start();
        IMAGE_INFO info = BenchRecord();
        DcmFileFormat series;
        ctdicom::PutCommonInfo(series, info, QStringLiteral("ISO_IR 100"), QStringLiteral("20240101101010000"));
        for (int s = 0; s < kSlices; ++s) {
            QString err;
            const ctdicom::SliceStatus st =
                ctdicom::SaveSlice(series, info, rawDir + QString::asprintf("/%04d.raw", s),
                                   slices + QString::asprintf("/%04d.dcm", s), s, kSize, kSize, &err);
            if (st != ctdicom::SliceStatus::Written) {
                std::fprintf(stderr, "SaveSlice %d: %s\n", s, qPrintable(err));
                return 1;
            }
        }
        writer.push_back(Ms(t));

        const QString tools = work.filePath(QStringLiteral("cjpeg%1").arg(run));
        QDir().mkpath(tools);
        t.restart();
        for (int s = 0; s < kSlices; ++s) {
            const QString name = QString::asprintf("/%04d.dcm", s);
            if (RunTool("dcmcjpeg", {"+e1", plainDir + name, tools + name}).code != 0) {
                std::fprintf(stderr, "dcmcjpeg failed on %s\n", qPrintable(plainDir + name));
                return 1;
            }
        }
        cjpeg.push_back(Ms(t));

        // (b) the projections over the writer's files
        int count = 0;
        t.restart();
        if (ctdicom::MakeCephProjections(slices, 0, 0, &count) != 1 || count != kSlices) {
            std::fprintf(stderr, "MakeCephProjections used %d slices\n", count);
            return 1;
        }
        ceph.push_back(Ms(t));

        const QString decoded = work.filePath(QStringLiteral("djpeg%1").arg(run));
        QDir().mkpath(decoded);
        t.restart();
        for (int s = 0; s < kSlices; ++s) {
            const QString name = QString::asprintf("/%04d.dcm", s);
            if (RunTool("dcmdjpeg", {slices + name, decoded + name}).code != 0) {
                std::fprintf(stderr, "dcmdjpeg failed on %s\n", qPrintable(slices + name));
                return 1;
            }
        }
        djpeg.push_back(Ms(t));

        std::printf("run %d: SaveSlice x%d %.1f ms, dcmcjpeg +e1 %.1f ms; MakeCephProjections %.1f ms, dcmdjpeg "
                    "%.1f ms\n",
                    run + 1, kSlices, writer.back(), cjpeg.back(), ceph.back(), djpeg.back());
        std::fflush(stdout);
        if (run == runs - 1) {
            QStringList written, raws;
            for (int k = 0; k < kSlices; ++k) {
                written << slices + QString::asprintf("/%04d.dcm", k);
                raws << rawDir + QString::asprintf("/%04d.raw", k);
            }
            readFloor = ReadFilesMs(written);
            cpFloor = CpFilesMs(raws, work.filePath("cpfloor"));
        }
        for (const QString& dir : {slices, tools, decoded})
            QDir(dir).removeRecursively();
    }
    const PeerSplit a{Median(writer), Median(cjpeg), PeerStartupMs(QStringLiteral("dcmcjpeg")), kSlices};
    const PeerSplit b{Median(ceph), Median(djpeg), PeerStartupMs(QStringLiteral("dcmdjpeg")), kSlices};
    std::printf("median of %d runs, %d slices of %dx%d:\n", runs, kSlices, kSize, kSize);
    std::printf("  (a) SaveSlice %.1f ms (goal: at most 1.00 of the peer); floor: cp of the raw slices %.1f ms\n",
                a.ours, cpFloor);
    PrintPeerSplit("      ", "dcmcjpeg +e1", a);
    std::printf("  (b) MakeCephProjections %.1f ms (goal: at most 1.50 of the peer); floor: the slices read once "
                "%.1f ms\n", b.ours, readFloor);
    PrintPeerSplit("      ", "dcmdjpeg", b);
    return 0;
}
