/*
 * Runs one stored CT through a reconstruction library, from raw projections to slices in the job's
 * work folder. The small functions at the top turn engine, stitch mode and project INI into
 * section names, counts and a geometry; RunCTRecon uses them, and CtPasses holds the bound library
 * and the records handed to it. Steps build on each other: files are copied, the geometry read,
 * the library bound, then the passes run, and each later pass changes a few fields of the same
 * records. Every failure after the storage lookup resets the host through EndFailedJob before its
 * message. Browser3DLink at the end starts the job on the job runner.
 */
#include "CtRecon.h"

#include "AppConfig.h"
#include "Browser3DLink.h"
#include "CImageViewWnd.h"
#include "CKalsenCTReconDlg.h"
#include "CViriVedozaView.h"
#include "ExternalLibrary.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "SysUtil.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>

#include <cstdint>
#include <cstring>
#include <memory>

namespace ctrecon {

Sections SectionNames(CtReconEngine engine, const QString& newRecon)
{
    // The text is compared exactly, so only "1" selects the new names; the "0" used for a missing
    // key gives the names with a space.
    const bool byNewRecon = engine == CtReconEngine::Falmero || engine == CtReconEngine::Kalsen;
    if (byNewRecon && newRecon != QLatin1String("1"))
        return {QStringLiteral("CT settings"), QStringLiteral("Recon Settings")};
    if (byNewRecon)
        return {QStringLiteral("CTsettings"), QStringLiteral("ReconSettings")};
    return {QStringLiteral("CTSettings"), QStringLiteral("ReconSettings")};
}

int StitchParts(CtReconEngine engine, int stitchMode)
{
    // FALMERO is caught before the mode counts, so its jobs take the single-pass way whatever the
    // INI says.
    if (stitchMode == 0 || engine == CtReconEngine::Falmero || engine == CtReconEngine::None)
        return 0;
    if (engine == CtReconEngine::Kalsen)
        return 2;
    // Only V-LUMA and ARC-Z get here: mode 2 gives three parts, any other non-zero mode two.
    return stitchMode == 2 ? 3 : 2;
}

int PartCountFor(int stitchMode)
{
    return stitchMode == 1 ? 2 : stitchMode == 2 ? 3 : 0;
}

int ProjectionsPerPass(CtReconEngine engine, int stitchMode, int imageCount)
{
    // A negative count means the key is missing, while 0 is taken as a real value. Without
    // stitching a missing key gives 720.
    if (StitchParts(engine, stitchMode) == 0)
        return imageCount < 0 ? 720 : imageCount;
    // KALSEN halves the count for any non-zero mode: a missing key gives 1080 / 2 = 540 per pass.
    if (engine == CtReconEngine::Kalsen)
        return (imageCount < 0 ? 1080 : imageCount) / 2;
    // For V-LUMA and ARC-Z, 600 projections become 300 per pass in mode 1 and 200 in mode 2.
    // Integer division drops a remainder, so 601 in mode 2 also gives 200.
    const int count = imageCount < 0 ? 600 : imageCount;
    return stitchMode == 1 ? count / 2 : stitchMode == 2 ? count / 3 : count;
}

bool RenameBeforeSecondPass(int major, int /*minor*/, int build, int revision)
{
    return major > 10 || (major == 10 && (build >= 1 || revision >= 18));
}

float LeadingFloat(const QString& text)
{
    // Anchored at the start with an optional exponent: "12.5mm" gives 12.5, "1e3" gives 1000, ".5"
    // gives 0.5 and "mm12" has no match. A comma ends the number, so "3,5" gives 3.
    static const QRegularExpression number(QStringLiteral("^\\s*[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?"));
    const QRegularExpressionMatch m = number.match(text);
    if (!m.hasMatch())
        return 0.0f;
    bool ok = false;
    // The C locale keeps the point as decimal sign whatever language the system runs in. A number
    // too large for a double clears ok and gives 0.
    const double v = QLocale::c().toDouble(m.captured(0).trimmed(), &ok);
    return ok ? float(v) : 0.0f;
}

CT_GEOMETRY ReadGeometry(const QString& projectIni, CtReconEngine engine, const Sections& s)
{
    // The INI is read once, and every key below is taken from that one copy.
    const tz::IniFile::Contents ini = tz::IniFile::ReadAll(projectIni);
    const auto f = [&](const QString& section, const char* key) {
        return LeadingFloat(ini.String(section, QString::fromLatin1(key)).left(255));
    };
    const auto i = [&](const QString& section, const char* key) {
        return ini.Int(section, QString::fromLatin1(key), 0);
    };
    CT_GEOMETRY g;
    // The default -1 keeps a missing key apart from a stored 0; ProjectionsPerPass replaces only a
    // negative count by the family's default.
    g.imageCount = ini.Int(s.ct, QStringLiteral("ImageCount"), -1);
    g.DSD = f(s.ct, "DSD");
    g.DSO = f(s.ct, "DSO");
    g.rNS = i(s.recon, "rNS");
    g.rNT = i(s.recon, "rNT");
    g.rOffsetS = f(s.recon, "rOffsetS");
    g.rOffsetT = f(s.recon, "rOffsetT");
    g.Voxel_Pitch = f(s.recon, "Voxel_Pitch");
    g.Volume_Y = i(s.recon, "Volume_Y");
    g.Volume_Z = i(s.recon, "Volume_Z");
    g.Voxel_X = f(s.recon, "Voxel_X");
    g.rOffsetX = i(s.recon, "rOffsetX");
    g.rOffsetY = i(s.recon, "rOffsetY");
    g.rOffsetZ = i(s.recon, "rOffsetZ");
    g.StitchParameter = f(s.recon, "StitchParameter");
    // For FALMERO these three stay 0 even when the INI has the keys, so its record carries no
    // angle step or short scan.
    if (engine != CtReconEngine::Falmero) {
        g.stitchMode = i(s.recon, "STITCH_MODE");
        g.AngleStep = f(s.recon, "AngleStep");
        g.shortScan = i(s.recon, "ShortScan");
    }
    if (engine == CtReconEngine::VLuma || engine == CtReconEngine::ArcZ)
        g.withXray = i(s.recon, "WithXray");
    return g;
}

namespace {

// The fields both records carry, from the project INI's geometry.
template <typename Param>
Param GeometryParam(const CT_GEOMETRY& g, int n, const char* info)
{
    Param p;
    // The record crosses into a library, so its bytes are cleared before the fields are set. The
    // stitch and part fields not filled here therefore start at 0, and RunCTRecon sets them
    // between passes.
    std::memset(&p, 0, sizeof p);
    // Only the pointer is kept, so the text must stay alive for as long as the record is used.
    p.strCaptureInfo = info;
    p.N = n;
    p.StitchParameter = g.StitchParameter;
    p.DSD = g.DSD;
    p.DSO = g.DSO;
    p.rOffsetS = g.rOffsetS;
    p.rOffsetT = g.rOffsetT;
    p.Voxel_Pitch = g.Voxel_Pitch;
    p.Volume_Y = g.Volume_Y;
    p.Volume_Z = g.Volume_Z;
    p.Voxel_X = g.Voxel_X;
    p.rOffsetX = g.rOffsetX;
    p.rOffsetY = g.rOffsetY;
    p.rOffsetZ = g.rOffsetZ;
    return p;
}

} // namespace

RECON_CT_PARAM MakeReconParam(const CT_GEOMETRY& g, int n, bool mar, const char* info)
{
    RECON_CT_PARAM p = GeometryParam<RECON_CT_PARAM>(g, n, info);
    // This record takes MAR as a plain switch, the KALSEN one takes the mode number itself: a
    // reconMode of 2 arrives here as 1 and there as 2.
    p.bMAR = mar ? 1 : 0;
    p.AngleStep = g.AngleStep;
    p.bShortScan = g.shortScan != 0 ? 1 : 0;
    return p;
}

KALSEN_CT_PARAM MakeKalsenParam(const CT_GEOMETRY& g, int n, int mar, const char* info)
{
    KALSEN_CT_PARAM p = GeometryParam<KALSEN_CT_PARAM>(g, n, info);
    p.bMAR = mar;
    return p;
}

QString ParamIniName(CtReconEngine engine)
{
    switch (engine) {
    case CtReconEngine::Falmero: return QStringLiteral("ReconParamFalmeroCT.ini");
    case CtReconEngine::Kalsen: return QStringLiteral("ReconParamKalsenCT.ini");
    case CtReconEngine::VLuma: return QStringLiteral("VLumaCTParam.ini");
    case CtReconEngine::ArcZ: return QStringLiteral("ARCZCTParam.ini");
    case CtReconEngine::None: break;
    }
    return QString();
}

QString DefaultReconPath(CtReconEngine engine)
{
    switch (engine) {
    case CtReconEngine::Falmero: return QStringLiteral("FALMERO/");
    case CtReconEngine::Kalsen: return QStringLiteral("KALSEN/");
    case CtReconEngine::VLuma: return QStringLiteral("V-LUMA/");
    case CtReconEngine::ArcZ: return QStringLiteral("ARC-Z/");
    case CtReconEngine::None: break;
    }
    return QString();
}

namespace {

const char* const kVoluma = "Voluma32.dll";
const char* const kKalsenLib = "TeskReconKALSEN32.dll";

bool LibraryExists(const char* name)
{
    // Only looks for the file in the program folder; nothing is loaded, so a library found here
    // can still fail in Bind.
    return !ExternalLibrary::ResolveInProgramFolder(name).empty();
}

// ReconPath + program name below the program folder; empty when ReconPath would lead out of it.
QString ProgramFile(const QString& programFolder, const QString& reconPath, const QString& name)
{
    if (!tz::store::IsInsideRoot(reconPath))
        return QString();
    // The two are joined as they stand, so reconPath must bring its own closing separator, as the
    // defaults do: "KALSEN/" + "KALSEN_CBCT.exe".
    QString rel = reconPath + name;
    rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return QDir::cleanPath(programFolder + QLatin1Char('/') + rel);
}

QString Numbered(const QString& folder, int i)
{
    // Index 7 gives "0007.raw". Copying, renaming and the third part all build their names here,
    // so they agree on the pattern.
    return folder + QLatin1Char('/') + QString::asprintf("%04d.raw", i);
}

bool MoveOver(const QString& from, const QString& to)
{
    // QFile::rename does not replace an existing file, so the target has to go first.
    QFile::remove(to);
    return QFile::rename(from, to);
}

// The job's state across its passes: the bound library, its records and the message the library keeps.
class CtPasses {
public:
    CtPasses(IReconHost& host, CtReconEngine engine, bool voluma) : m_host(host), m_engine(engine), m_voluma(voluma) {}

    // Loads the library and finds the entry; on failure the job's end is done and false returned.
    bool Bind()
    {
        // The choice made in the constructor decides both the library and the entry looked up, so
        // at most one of the two function pointers is ever set, and Pass picks the record by it.
        const char* name = m_voluma ? kVoluma : kKalsenLib;
        if (m_lib.Load(name)) {
            if (m_voluma)
                m_reconCT = reinterpret_cast<PFN_ReconCT>(m_lib.GetFunction("ReconCT"));
            else
                m_kalsenCT = reinterpret_cast<PFN_KALSENCTRecon>(m_lib.GetFunction("KALSENCTRecon"));
            if (m_reconCT || m_kalsenCT)
                return true;
            m_host.WriteLog(QStringLiteral("CT reconstruction: %1 has no entry %2")
                                .arg(QString::fromUtf8(m_lib.ModulePath().c_str()),
                                     QLatin1String(m_voluma ? "ReconCT" : "KALSENCTRecon")),
                            1);
        } else {
            m_host.WriteLog(QStringLiteral("CT reconstruction: %1 not loaded: %2")
                                .arg(QLatin1String(name), QString::fromUtf8(m_lib.LastError().c_str())),
                            1);
        }
        // Reached both when the library does not load and when it lacks the entry. Fail has then
        // reset the host and shown the message, so the caller only returns.
        Fail();
        return false;
    }

    // One call of the entry with a fresh copy of the current record.
    bool Pass(int mode, const QString& proj, const QString& slice)
    {
        // The UTF-8 copies are named variables so that the pointers stay valid through the call.
        const QByteArray p = proj.toUtf8(), s = slice.toUtf8();
        // Zero counts as failure, so a call without a bound entry fails too.
        int32_t result = 0;
        if (m_reconCT)
            result = m_reconCT(mode, p.constData(), s.constData(), geometry.rNS, geometry.rNT, m_message, recon, 0);
        else if (m_kalsenCT)
            result = m_kalsenCT(mode, p.constData(), s.constData(), geometry.rNS, geometry.rNT, m_message, kalsen, 0);
        m_host.WriteLog(QStringLiteral("CT reconstruction pass: mode %1, %2 -> %3, result %4")
                            .arg(mode).arg(proj, slice).arg(result),
                        2);
        return result != 0;
    }

    // The library's own message, kept through the passes.
    QString Message() const { return QString::fromUtf8(m_message); }

    // A failed pass or binding: the strip and the busy flag go back before the box.
    void Fail()
    {
        recon::EndFailedJob(m_host, true);
        m_host.AppMessage(GetMultiString(20, 35));
        m_lib.Unload();
    }

    // The end of a successful job: unlike Fail it leaves the strip and the busy flag alone, since
    // the import still follows.
    void Release() { m_lib.Unload(); }
    bool KalsenEntry() const { return m_kalsenCT != nullptr; }

    CT_GEOMETRY geometry;
    RECON_CT_PARAM recon{};
    KALSEN_CT_PARAM kalsen{};

private:
    IReconHost& m_host;
    CtReconEngine m_engine;
    bool m_voluma;
    ExternalLibrary m_lib;
    PFN_ReconCT m_reconCT = nullptr;
    PFN_KALSENCTRecon m_kalsenCT = nullptr;
    // One buffer serves every pass and is not cleared between them, so Message has to be read
    // after the pass it belongs to.
    char m_message[kReconMessageSize] = {};
};

// The first N projection copies give way to the next N (the newer programs read the second half from the start).
void RenameSecondHalf(IReconHost& host, const QString& projFolder, int n, bool haveVersion, int major, int minor,
                      int build, int revision)
{
    if (!haveVersion) {
        host.WriteLog(QStringLiteral("CT reconstruction: the reconstruction program has no version; the projections "
                                     "stay where they were copied"),
                      2);
        return;
    }
    // The older programs keep all projections at their copied numbers, so nothing moves.
    if (!RenameBeforeSecondPass(major, minor, build, revision))
        return;
    for (int i = 0; i < n; ++i) {
        // With n = 540, 0540.raw becomes 0000.raw and 1079.raw becomes 0539.raw. Each target is
        // removed first because rename does not overwrite. Sources start at n and targets end at n
        // - 1, so no source is lost on the way.
        QFile::remove(Numbered(projFolder, i));
        QFile::rename(Numbered(projFolder, n + i), Numbered(projFolder, i));
    }
}

void RemoveFolders(const QStringList& folders)
{
    for (const QString& f : folders)
        QDir(f).removeRecursively();
}

} // namespace

bool RunCTRecon(CtReconEngine engine, RECON_JOB& job, IReconHost& host)
{
    // Leaves before the host is touched, so there is no strip to take back.
    if (engine == CtReconEngine::None)
        return false;
    const QString T = job.workFolder;
    const QString P = job.programFolder;
    const QString projFolder = T + QStringLiteral("/proj");
    const QString sliceFolder = T + QStringLiteral("/slice");
    const bool kalsenFamily = engine == CtReconEngine::Kalsen;
    const bool vlumaFamily = engine == CtReconEngine::VLuma || engine == CtReconEngine::ArcZ;

    host.ShowStrip(true);
    host.SetLabel(QStringLiteral("저장장소 연결"));
    QString storage;
    if (!recon::StorageFolder(host, job.store, job.record.STORAGE_NUM, &storage))
        return false;

    QDir().mkpath(projFolder);
    QDir().mkpath(sliceFolder);

    const QString project =
        tz::store::StoredPath(storage, job.record.FILE_PATH, job.record.PROJECTINI, QStringLiteral(".ini"));
    // Which section names apply is itself stored in the project INI, so this is read before
    // anything else from it. An empty path, tested only below, counts as "0".
    const Sections sections = SectionNames(
        engine, project.isEmpty() ? QStringLiteral("0")
                                  : tz::IniFile::ReadString(project, QStringLiteral("Recon"), QStringLiteral("NewRecon"),
                                                            QStringLiteral("0")));
    const QString info = sliceFolder + QStringLiteral("/CaptureInfo.ini");
    if (project.isEmpty() || !QFileInfo(project).isFile()) {
        host.WriteLog(QStringLiteral("CT reconstruction: no project file %1").arg(project), 1);
        recon::EndFailedJob(host, true);
        host.PanelMessage(GetMultiString(19, 80), GetMultiString(20, 3));
        return false;
    }
    // The library gets the path of this copy in its record, not that of the stored file.
    recon::CopyOver(project, info);
    if (kalsenFamily)
        recon::CopyOver(info, projFolder + QStringLiteral("/CaptureInfo.ini"));

    // A negative count becomes 0, so the range and the copy loop never see it.
    const int C = std::max(0, tz::IniFile::ReadInt(project, sections.ct, QStringLiteral("ImageCount"), 0));
    host.SetRange(C);
    // Projections left by an earlier, longer job would otherwise remain beside the new ones under
    // valid numbers.
    for (const QString& name : QDir(projFolder).entryList({QStringLiteral("*.raw")}, QDir::Files))
        QFile::remove(QDir(projFolder).filePath(name));
    const QString label = GetMultiString(19, 81);
    // Stored projections are named <PROJECTINI>_0000.raw upwards and land in the work folder as
    // 0000.raw upwards. Numbers start at 0, the label counts from 1.
    const int copied = recon::CopyNumbered(
        host, C,
        [&](int i) {
            return tz::store::StoredPath(storage, job.record.FILE_PATH,
                                         job.record.PROJECTINI + QString::asprintf("_%04d", i), QStringLiteral(".raw"));
        },
        [&](int i) { return Numbered(projFolder, i); },
        [&](int i) { return QStringLiteral("%1( %2 / %3 )").arg(label).arg(i + 1).arg(C); });
    // The passes address projections by number, so an incomplete set ends the job before any
    // library is loaded.
    if (copied < C) {
        host.WriteLog(QStringLiteral("CT reconstruction: %1 of %2 projections copied").arg(copied).arg(C), 1);
        recon::EndFailedJob(host, true);
        host.AppMessage(QStringLiteral("RawImage Copy error"));
        return false;
    }

    host.SetLabel(GetMultiString(19, 82));
    // A successful job returns with the flag still set; only the failure ways below give it back.
    host.SetCTReconBusy(true);

    const CT_GEOMETRY g = ReadGeometry(project, engine, sections);
    // C counts all copied projections, N those of one pass: 1080 stitched KALSEN projections give
    // C = 1080 and N = 540.
    const int N = ProjectionsPerPass(engine, g.stitchMode, g.imageCount);
    const int parts = StitchParts(engine, g.stitchMode);
    const bool stitching = parts > 0;
    // 100 on the channel starts the import. With a top of 101 the 100 of a partial pass is not yet
    // the end; the range goes back to 100 just before the merge pass.
    host.SetRange(stitching ? 101 : 100);

    // V-LUMA and ARC-Z always use Voluma32.dll, KALSEN prefers it when it is there, and FALMERO
    // always uses the KALSEN library. The result also decides the names of the part folders.
    const bool voluma = vlumaFamily || (kalsenFamily && LibraryExists(kVoluma));
    // A single pass writes straight into the slice folder; stitched parts go to subfolders, so
    // that the merge pass can put its result there.
    QString firstSlice = sliceFolder;
    if (stitching)
        firstSlice += voluma ? QStringLiteral("/1") : QStringLiteral("/SliceDown");

    // The family's reconstruction program: looked for, and read for its version.
    const QString reconPath =
        tz::IniFile::ReadString(P + QLatin1Char('/') + ParamIniName(engine), QStringLiteral("Setting"),
                                QStringLiteral("ReconPath"), DefaultReconPath(engine))
            .left(260);
    QString program;
    switch (engine) {
    case CtReconEngine::Falmero: program = ProgramFile(P, reconPath, QStringLiteral("FALMERO_CBCT.exe")); break;
    case CtReconEngine::Kalsen:
        program = ProgramFile(P, reconPath, QStringLiteral("KALSEN_CBCT.exe"));
        // The second program name is tried only when the first is not a file.
        if (program.isEmpty() || !QFileInfo(program).isFile())
            program = ProgramFile(P, reconPath, QStringLiteral("KALSENX_CBCT.exe"));
        break;
    case CtReconEngine::VLuma: program = ProgramFile(P, reconPath, QStringLiteral("VLUMA_CBCT.exe")); break;
    case CtReconEngine::ArcZ: program = ProgramFile(P, reconPath, QStringLiteral("ARCZ_CBCT.exe")); break;
    case CtReconEngine::None: break;
    }
    // V-LUMA and ARC-Z run without the program; for them it only serves to tell the version.
    if (!vlumaFamily && (program.isEmpty() || !QFileInfo(program).isFile())) {
        host.WriteLog(QStringLiteral("CT reconstruction: no reconstruction program below %1").arg(reconPath), 1);
        recon::EndFailedJob(host, true);
        host.AppMessage(QStringLiteral("ReconCT file does not exist."));
        return false;
    }
    std::uint16_t major = 0, minor = 0, build = 0, revision = 0;
    // FALMERO is left out because the version only matters before a second pass, which it never
    // has.
    const bool haveVersion = engine != CtReconEngine::Falmero && !program.isEmpty()
                             && !GetModuleVersionString(program, &major, &minor, &build, &revision).isEmpty();

    // Binding: FALMERO and KALSEN check the library files first.
    if (engine == CtReconEngine::Falmero && !LibraryExists(kKalsenLib)) {
        recon::EndFailedJob(host, true);
        host.AppMessage(QStringLiteral("TeskReconKALSEN32.dll file does not exist"));
        return false;
    }
    // Either library is enough for KALSEN, so this stops only when both are absent.
    if (kalsenFamily && !LibraryExists(kKalsenLib) && !LibraryExists(kVoluma)) {
        recon::EndFailedJob(host, true);
        host.AppMessage(voluma ? QStringLiteral("Voluma32.dll file does not exist")
                               : QStringLiteral("TeskReconKALSEN32.dll file does not exist"));
        return false;
    }
    CtPasses passes(host, engine, voluma);
    if (!passes.Bind())
        return false;

    // Both records point into this array, so it must live until the last pass has returned.
    const QByteArray infoUtf8 = info.toUtf8();
    passes.geometry = g;
    // Both records are filled whichever entry was bound; Pass hands over only the matching one.
    passes.recon = MakeReconParam(g, N, job.reconMode != 0, infoUtf8.constData());
    passes.kalsen = MakeKalsenParam(g, N, job.reconMode, infoUtf8.constData());
    passes.recon.bStitch = stitching ? 1 : 0;
    passes.kalsen.bStitch = stitching ? 1 : 0;
    // KALSEN carries its part count from the first pass on. For V-LUMA and ARC-Z it is still 0 in
    // the first pass and set before the second.
    if (kalsenFamily)
        passes.recon.nPartCount = 2;

    // FALMERO's message is logged at level 0, KALSEN's at level 2 and only from its own entry;
    // passes through Voluma32.dll add no message here.
    const auto logMessage = [&] {
        if (engine == CtReconEngine::Falmero)
            host.WriteLog(passes.Message(), 0);
        else if (kalsenFamily && passes.KalsenEntry())
            host.WriteLog(passes.Message(), 2);
    };

    // First pass.
    bool ok = passes.Pass(kReconPassPart, projFolder, firstSlice);
    logMessage();
    if (!ok) {
        passes.Fail();
        return false;
    }
    // Without stitching this pass was the whole job, and its slices are already in the slice
    // folder.
    if (!stitching) {
        passes.Release();
        return true;
    }

    // Second part.
    passes.kalsen.bPart = 1;
    if (kalsenFamily)
        passes.recon.bPart = 1;
    else
        passes.recon.nPartCount = PartCountFor(g.stitchMode);
    // Must come after the first pass, because it deletes the projections that pass has read.
    RenameSecondHalf(host, projFolder, N, haveVersion, major, minor, build, revision);
    // Replaces the part flag for these two families: with WithXray 0 the second part carries 1 and
    // a third part 0, otherwise the second carries 0 and the third 1.
    if (vlumaFamily)
        passes.recon.bPart = g.withXray == 0 ? 1 : 0;
    const QString secondSlice = sliceFolder + (voluma ? QStringLiteral("/2") : QStringLiteral("/SliceUp"));
    ok = passes.Pass(kReconPassPart, projFolder, secondSlice);
    if (kalsenFamily)
        logMessage();
    if (!ok) {
        passes.Fail();
        return false;
    }

    // Third part (V-LUMA, ARC-Z with three parts): the last third of the projections in a folder of its own.
    if (vlumaFamily && passes.recon.nPartCount == 3) {
        passes.recon.bPart = g.withXray != 0 ? 1 : 0;
        const QString third = projFolder + QStringLiteral("/3");
        QDir().mkpath(third);
        // With 600 projections N is 200, so 0400.raw to 0599.raw become 3/0000.raw to 3/0199.raw.
        // The rename before the second pass touched only numbers below 400, so these are still in
        // place.
        for (int i = 0; i < N; ++i)
            MoveOver(Numbered(projFolder, 2 * N + i), Numbered(third, i));
        // Unlike the first two parts, a failure here is only logged and the job goes on.
        if (!passes.Pass(kReconPassPart, third, sliceFolder + QStringLiteral("/3")))
            host.WriteLog(QStringLiteral("CT reconstruction: the third part failed; the merge pass runs"), 1);
    }

    // Merge pass: at 0..100 its 100 starts the import.
    host.SetRange(100);
    // The merge is told apart by its mode and by the cleared stitch switch; the part fields keep
    // their last values.
    passes.recon.bStitch = 0;
    passes.kalsen.bStitch = 0;
    // The slice folder is both input and output: the parts lie in its subfolders and the job's
    // result is expected in the folder itself.
    if (!passes.Pass(kReconPassMerge, sliceFolder, sliceFolder)) {
        passes.Fail();
        return false;
    }
    // Done only after a successful merge, since the part slices are its input. KALSEN clears both
    // pairs of names because either library may have written them; removing a folder that does not
    // exist does no harm.
    if (kalsenFamily)
        RemoveFolders({sliceFolder + QStringLiteral("/SliceUp"), sliceFolder + QStringLiteral("/SliceDown"),
                       sliceFolder + QStringLiteral("/1"), sliceFolder + QStringLiteral("/2")});
    else
        RemoveFolders({sliceFolder + QStringLiteral("/1"), sliceFolder + QStringLiteral("/2"),
                       sliceFolder + QStringLiteral("/3")});
    passes.Release();
    return true;
}

} // namespace ctrecon

bool FalmeroCTReconThreadProc(RECON_JOB& job, IReconHost& host)
{
    // The four entries differ only in the engine they pass on; all other differences between the
    // families are decided inside RunCTRecon.
    return ctrecon::RunCTRecon(CtReconEngine::Falmero, job, host);
}

bool KalsenCTReconThreadProc(RECON_JOB& job, IReconHost& host)
{
    return ctrecon::RunCTRecon(CtReconEngine::Kalsen, job, host);
}

bool VLumaCTReconThreadProc(RECON_JOB& job, IReconHost& host)
{
    return ctrecon::RunCTRecon(CtReconEngine::VLuma, job, host);
}

bool ArcZCTReconThreadProc(RECON_JOB& job, IReconHost& host)
{
    return ctrecon::RunCTRecon(CtReconEngine::ArcZ, job, host);
}

// ---- the panel's requests ----

int Browser3DLink::RunCTReconDialog(QWidget* parent)
{
    // -1 stands for both a refused and a cancelled request, so the caller must test for it before
    // using the value as a mode.
    if (RefuseReconWhileBusy(parent, m_ctReconJob, &CSession::m_bCTReconBusy))
        return -1;
    CKalsenCTReconDlg dlg(parent);
    if (dlg.DoModal() != IDOK)
        return -1;
    return dlg.m_nReconMode;
}

void Browser3DLink::StartCTRecon(QWidget* parent, const CT_RECON_REQUEST& request)
{
    if (request.engine == CtReconEngine::None)
        return;
    if (m_ctReconJob.IsValid() && !m_ctReconJob.IsFinished())
        return;  // the dialog refused already; a second request never shares the work folder
    CImageViewWnd* grid = GridOf(parent);
    // Without a grid the view is null and is passed on as such to the job and the host.
    CViriVedozaView* view = grid ? grid->View() : nullptr;
    // Job and host are shared pointers captured by value: this function returns at once, and the
    // running task keeps both alive until it ends.
    auto job = std::make_shared<RECON_JOB>(MakeReconJob(view, request.record, request.choice));
    auto host = std::make_shared<ViewReconHost>(view, parent);
    const CtReconEngine engine = request.engine;
    // The handle is kept because the check above and the one before the dialog use it to see
    // whether a job is still running.
    m_ctReconJob = tz::JobRunner::Instance().Start(QStringLiteral("CT reconstruction"),
                                                   [job, host, engine](tz::JobContext&) {
                                                       return QVariant(ctrecon::RunCTRecon(engine, *job, *host));
                                                   });
}
