// Stand-in for the device maker's reconstruction libraries, for tests and for trying the reconstruction jobs by
// hand. Built three times, under the names the jobs load: Voluma32 (ReconCT, ReconPano), TeskReconKALSEN32
// (KALSENCTRecon, KALSENPanoRecon) and TeskReconBREVON (BREVONPanoRecon). Each call:
//
//  - appends one line to $TZ_RECON_RECORD (when set): "entry=<name>" and then "key=value" fields, tab-separated:
//    the CT entries mode, proj, slice, rNS, rNT, info, N, stitch, part, mar, partCount, StitchParameter, DSD, DSO,
//    rOffsetS, rOffsetT, Voxel_Pitch, Volume_Y, Volume_Z, Voxel_X, rOffsetX, rOffsetY, rOffsetZ, AngleStep,
//    shortScan, last; the panorama entries kind, proj, slice, width, height, count, traj, optimal, projections
//    (the number of "NNNN.raw" files in the projection folder), last. "last" is the 4-byte argument after the record;
//  - CT, in a pass that ends the job (stitch flag 0): copies every *.dcm of $TZ_RECON_SLICES into the slice folder;
//    in a part pass it writes "part.txt" there (the folder made when missing);
//  - panorama: writes <slice>/0000.raw, $TZ_RECON_PANO_WIDTH (default 1000) samples by ProjHeight rows, a ramp;
//  - sends "[IPC_CT__RECON:50]" (or "[IPC_PANORECON:50]") on the program's channel, and "...:100]" when the pass
//    ends the job, unless $TZ_RECON_IPC is "0";
//  - leaves "<entry> pass <mode>" in the message buffer and returns $TZ_RECON_RESULT (default 1).
// $TZ_RECON_FAIL_<ENTRY> (the entry's name in capitals) makes that entry alone return 0.
#include "IpcChannel.h"
#include "ReconAbi.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define RECON_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;

QString Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? QString::fromUtf8(v) : QString();
}

int EnvInt(const char* name, int def)
{
    bool ok = false;
    const int v = Env(name).toInt(&ok);
    return ok ? v : def;
}

QString F(const char* key, const QString& value) { return QString::fromLatin1(key) + QLatin1Char('=') + value; }
QString F(const char* key, double value) { return F(key, QString::number(value, 'g', 9)); }
QString F(const char* key, int value) { return F(key, QString::number(value)); }

void Record(const QStringList& fields)
{
    const QString file = Env("TZ_RECON_RECORD");
    if (file.isEmpty())
        return;
    QFile f(file);
    if (f.open(QIODevice::Append))
        f.write((fields.join(QLatin1Char('\t')) + QLatin1Char('\n')).toUtf8());
}

void Send(const char* marker, int percent)
{
    if (Env("TZ_RECON_IPC") == QLatin1String("0"))
        return;
    tz::IpcChannel channel;
    if (channel.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY")))
        channel.Send(QStringLiteral("%1%2]").arg(QLatin1String(marker)).arg(percent));
}

int32_t Result(const char* entry, char* message, int mode)
{
    if (message)
        std::snprintf(message, kReconMessageSize, "%s pass %d", entry, mode);
    const QByteArray fail = QByteArray("TZ_RECON_FAIL_") + QByteArray(entry).toUpper();
    if (std::getenv(fail.constData()))
        return 0;
    return EnvInt("TZ_RECON_RESULT", 1);
}

void DeliverSlices(const QString& sliceFolder, bool final)
{
    QDir().mkpath(sliceFolder);
    if (!final) {
        QFile part(QDir(sliceFolder).filePath(QStringLiteral("part.txt")));
        if (part.open(QIODevice::WriteOnly))
            part.write("part pass\n");
        return;
    }
    const QString from = Env("TZ_RECON_SLICES");
    if (from.isEmpty())
        return;
    const QDir source(from);
    for (const QString& name : source.entryList({QStringLiteral("*.dcm")}, QDir::Files, QDir::Name)) {
        const QString target = QDir(sliceFolder).filePath(name);
        QFile::remove(target);
        QFile::copy(source.filePath(name), target);
    }
}

template <typename P>
QStringList CtFields(const char* entry, int32_t mode, const char* proj, const char* slice, int32_t rNS, int32_t rNT,
                     const P& p)
{
    return {F("entry", QString::fromLatin1(entry)),
            F("mode", int(mode)),
            F("proj", QString::fromUtf8(proj ? proj : "")),
            F("slice", QString::fromUtf8(slice ? slice : "")),
            F("rNS", int(rNS)),
            F("rNT", int(rNT)),
            F("info", QString::fromUtf8(p.strCaptureInfo ? p.strCaptureInfo : "")),
            F("N", int(p.N)),
            F("stitch", int(p.bStitch)),
            F("part", int(p.bPart)),
            F("mar", int(p.bMAR)),
            F("StitchParameter", double(p.StitchParameter)),
            F("DSD", double(p.DSD)),
            F("DSO", double(p.DSO)),
            F("rOffsetS", double(p.rOffsetS)),
            F("rOffsetT", double(p.rOffsetT)),
            F("Voxel_Pitch", double(p.Voxel_Pitch)),
            F("Volume_Y", int(p.Volume_Y)),
            F("Volume_Z", int(p.Volume_Z)),
            F("Voxel_X", double(p.Voxel_X)),
            F("rOffsetX", int(p.rOffsetX)),
            F("rOffsetY", int(p.rOffsetY)),
            F("rOffsetZ", int(p.rOffsetZ))};
}

int32_t CtPass(const char* entry, int32_t mode, const char* slice, bool final, char* message, QStringList fields)
{
    Record(fields);
    DeliverSlices(QString::fromUtf8(slice ? slice : ""), final);
    Send("[IPC_CT__RECON:", 50);
    if (final)
        Send("[IPC_CT__RECON:", 100);
    return Result(entry, message, mode);
}

int32_t PanoPass(const char* entry, int32_t kind, const char* proj, const char* slice, int32_t width, int32_t height,
                 char* message, const PanoReconParam& p, int32_t last)
{
    const QString projFolder = QString::fromUtf8(proj ? proj : "");
    const QString sliceFolder = QString::fromUtf8(slice ? slice : "");
    const int projections = int(QDir(projFolder).entryList({QStringLiteral("[0-9][0-9][0-9][0-9].raw")}, QDir::Files).size());
    Record({F("entry", QString::fromLatin1(entry)), F("kind", int(kind)), F("proj", projFolder), F("slice", sliceFolder),
            F("width", int(width)), F("height", int(height)), F("count", int(p.ImageCountForRecon)),
            F("traj", int(p.Traj_Mode)), F("optimal", int(p.OptimalStitching)), F("projections", projections),
            F("last", int(last))});
    const int outWidth = EnvInt("TZ_RECON_PANO_WIDTH", 1000);
    if (height > 0 && outWidth > 0) {
        QDir().mkpath(sliceFolder);
        QByteArray samples(qsizetype(outWidth) * height * 2, '\0');
        auto* s = reinterpret_cast<unsigned char*>(samples.data());
        for (qsizetype i = 0; i < qsizetype(outWidth) * height; ++i) {
            const unsigned v = unsigned((i % outWidth) * 4000 / outWidth + (i / outWidth) % 64);
            s[2 * i] = uchar(v & 0xFF);
            s[2 * i + 1] = uchar(v >> 8);
        }
        QSaveFile out(QDir(sliceFolder).filePath(QStringLiteral("0000.raw")));
        if (out.open(QIODevice::WriteOnly)) {
            out.write(samples);
            out.commit();
        }
    }
    Send("[IPC_PANORECON:", 50);
    Send("[IPC_PANORECON:", 100);
    return Result(entry, message, kind);
}

} // namespace

#if defined(TZ_RECON_VOLUMA)
RECON_EXPORT int32_t ReconCT(int32_t mode, const char* proj, const char* slice, int32_t rNS, int32_t rNT, char* message,
                             RECON_CT_PARAM p, int32_t last)
{
    std::lock_guard<std::mutex> lock(g_lock);
    QStringList fields = CtFields("ReconCT", mode, proj, slice, rNS, rNT, p);
    fields << F("partCount", int(p.nPartCount)) << F("AngleStep", double(p.AngleStep))
           << F("shortScan", int(p.bShortScan)) << F("last", int(last));
    return CtPass("ReconCT", mode, slice, p.bStitch == 0, message, fields);
}

RECON_EXPORT int32_t ReconPano(int32_t kind, const char* proj, const char* slice, int32_t width, int32_t height,
                               char* message, PanoReconParam p, int32_t last)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return PanoPass("ReconPano", kind, proj, slice, width, height, message, p, last);
}
#endif

#if defined(TZ_RECON_KALSEN)
RECON_EXPORT int32_t KALSENCTRecon(int32_t mode, const char* proj, const char* slice, int32_t rNS, int32_t rNT,
                                   char* message, KALSEN_CT_PARAM p, int32_t last)
{
    std::lock_guard<std::mutex> lock(g_lock);
    QStringList fields = CtFields("KALSENCTRecon", mode, proj, slice, rNS, rNT, p);
    fields << F("last", int(last));
    return CtPass("KALSENCTRecon", mode, slice, p.bStitch == 0, message, fields);
}

RECON_EXPORT int32_t KALSENPanoRecon(int32_t kind, const char* proj, const char* slice, int32_t width, int32_t height,
                                     char* message, PanoReconParam p, int32_t last)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return PanoPass("KALSENPanoRecon", kind, proj, slice, width, height, message, p, last);
}
#endif

#if defined(TZ_RECON_BREVON)
RECON_EXPORT int32_t BREVONPanoRecon(int32_t kind, const char* proj, const char* slice, int32_t width, int32_t height,
                                     char* message, PanoReconParam p, int32_t last)
{
    std::lock_guard<std::mutex> lock(g_lock);
    return PanoPass("BREVONPanoRecon", kind, proj, slice, width, height, message, p, last);
}
#endif
