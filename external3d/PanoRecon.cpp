/*
 * Rebuilds a panorama in two steps that run one after the other inside a single background job.
 * PreparePanoRecon fills the work folder and a PANO_RECON_STATE; PanoReconThreadProc then reads
 * that state, picks a library by device mode, lets it write the result file and checks or
 * post-processes that file. The second step relies on the first having returned true, since it
 * takes the projections, the INI copy and a positive frame height for granted. Failures go through
 * a local fail helper that ends the job at the host before a message appears. The done signal is
 * given last, after the result file has its final content.
 */
#include "PanoRecon.h"

#include "Browser3DLink.h"
#include "CPanoReconDlg.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CViriVedozaView.h"
#include "ExternalLibrary.h"
#include "FileUtil.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "JobRunner.h"
#include "MessageBox.h"
#include "Paths.h"
#include "ReconAbi.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>
#include <vector>

namespace {

const QString kTwoD = QStringLiteral("2D setting");

// Input side of the work folder: the set-up empties it of raw files and refills it, and the
// library gets its path as second argument.
QString ProjFolder(const RECON_JOB& job) { return tz::JoinPath(job.workFolder, QStringLiteral("proj")); }
// Output side: it holds the INI copy that the post-processing settings are read from, and
// 0000.raw, the file the reconstruction must produce.
QString SliceFolder(const RECON_JOB& job) { return tz::JoinPath(job.workFolder, QStringLiteral("slice")); }

// Whether a library file of the program folder is there ("does ./X.dll exist").
bool LibraryExists(const char* name)
{
    // This resolves a path without loading anything, so a file found here can still fail to load
    // later; PanoReconThreadProc handles the two cases separately.
    return !ExternalLibrary::ResolveInProgramFolder(name).empty();
}

} // namespace

namespace panorecon {

QString ProjectionBase(const QString& projectIni)
{
    // The projections share the INI's stem: "A_CaptureInfo" gives "A", and the set-up then looks
    // for "A_0000.raw", "A_0001.raw" and so on. A name without the marker is used as it stands.
    QString base = projectIni;
    base.remove(QStringLiteral("_CaptureInfo"));
    return base;
}

LIBRARY_CHOICE ChooseLibrary(int deviceMode)
{
    // Two failures stay distinguishable for the caller: any is false when the mode has no panorama
    // library, while any true with an empty file means the library belongs to the mode but is not
    // installed.
    LIBRARY_CHOICE c;
    switch (deviceMode) {
    case 1:
        c.any = true;
        // Set for the mode, not for the library found: the result is post-processed whichever of
        // the two libraries made it.
        c.postProcess = true;
        c.missingText = QStringLiteral("TeskReconKALSEN32.dll file does not exist");
        // The newer library wins when both are there.
        if (LibraryExists("Voluma32.dll")) {
            c.file = QStringLiteral("Voluma32.dll");
            c.entry = "ReconPano";
        } else if (LibraryExists("TeskReconKALSEN32.dll")) {
            c.file = QStringLiteral("TeskReconKALSEN32.dll");
            c.entry = "KALSENPanoRecon";
        }
        c.kind = 0;
        break;
    case 3:
        c.any = true;
        c.missingText = QStringLiteral("TeskReconBREVON.dll file does not exist");
        if (LibraryExists("TeskReconBREVON.dll"))
            c.file = QStringLiteral("TeskReconBREVON.dll");
        // The entry name is filled in even when the file was not found, so callers must test file
        // before using it.
        c.entry = "BREVONPanoRecon";
        c.kind = 4;
        c.logMessage = false;
        break;
    case 6:
    case 7:
    case 9:
    case 10:
        c.any = true;
        c.missingText = QStringLiteral("Voluma32.dll file does not exist");
        if (LibraryExists("Voluma32.dll"))
            c.file = QStringLiteral("Voluma32.dll");
        c.entry = "ReconPano";
        c.kind = 0;
        break;
    default:
        break;
    }
    return c;
}

POST_SETTINGS ReadPostSettings(const QString& captureInfo, const QString& programFolder)
{
    const QString params = tz::JoinPath(programFolder, QStringLiteral("ReconParamKalsenPano.ini"));
    const auto value = [&](const QString& key) {
        // The default of -1 makes a missing key look like a negative one, and both fall through to
        // the parameter file. A stored 0 counts as a real setting: Sharpen=0 in the capture's INI
        // switches sharpening off even if the parameter file says 4.
        const int v = tz::IniFile::ReadInt(captureInfo, kTwoD, key, -1);
        return v >= 0 ? v : tz::IniFile::ReadInt(params, QStringLiteral("Imaging"), key, 0);
    };
    return {value(QStringLiteral("Sharpen")), value(QStringLiteral("Enhance"))};
}

int64_t FrameWidth(int64_t length, int height)
{
    if (height <= 0 || length <= 0)
        return 0;
    // Bytes per row, then two bytes per sample; both divisions drop the remainder. With height
    // 1316, 2632000 bytes give 2000 bytes per row and a width of 1000, while anything under 2632
    // bytes gives 0.
    return length / height / 2;
}

PostResult PostProcess(const QString& rawPath, int height, const POST_SETTINGS& settings, QString* error)
{
    QFile in(rawPath);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1 cannot be opened").arg(rawPath);
        return PostResult::NoFile;
    }
    const int64_t width = FrameWidth(in.size(), height);
    // The upper bound keeps width x height within a signed 32-bit integer, because the filters
    // take both as int32_t. FrameWidth has already returned 0 for a height of 0 or less, which
    // short-circuits the test before the division by height.
    if (width <= 0 || width > 0x7FFFFFFF / height) {
        *error = QStringLiteral("%1 (%2 bytes) is shorter than one row of height %3").arg(rawPath).arg(in.size()).arg(height);
        return PostResult::ShortFile;
    }
    const bool sharpen = settings.sharpen > 0;
    const bool enhance = settings.enhance > 0;
    // The file has been checked by now, so Done still vouches for a usable frame. Leaving here
    // also means that a missing Lustrafix32 does not matter when both settings are off.
    if (!sharpen && !enhance)
        return PostResult::Done;

    const size_t count = size_t(width) * size_t(height);
    std::vector<uint16_t> pixels(count, 0);
    // Whole rows only: bytes beyond width x height samples are not read, and they are gone from
    // the file once it is rewritten.
    const qint64 bytes = qint64(count * 2);
    if (in.read(reinterpret_cast<char*>(pixels.data()), bytes) != bytes) {
        *error = QStringLiteral("%1 could not be read").arg(rawPath);
        return PostResult::Failed;
    }
    // Closed before the rewrite, since Windows does not let a file be replaced while it is held
    // open this way.
    in.close();

    ExternalLibrary lib;
    if (!lib.Load("Lustrafix32.dll")) {
        *error = QStringLiteral("Lustrafix32 : ") + QString::fromStdString(lib.LastError());
        return PostResult::NoLibrary;
    }
    auto sharpFilter = reinterpret_cast<PFN_doSharpFilter>(lib.GetFunction("doSharpFilter"));
    auto imageEnhance = reinterpret_cast<PFN_doImageEnhance>(lib.GetFunction("doImageEnhance"));
    // Both entries are required even if just one filter is wanted, so a library lacking either is
    // treated as unusable before any pixel changes.
    if (!sharpFilter || !imageEnhance) {
        *error = QStringLiteral("Lustrafix32 : an entry is missing");
        return PostResult::NoLibrary;
    }
    const int32_t w = int32_t(width);
    // Sharpens in place. The setting is scaled to a strength of setting / 10 + 0.2, so 3 becomes
    // 0.5.
    if (sharpen && !sharpFilter(pixels.data(), w, height, 0, 255, 3.0f, float(settings.sharpen) / 10.0f + 0.2f, 255)) {
        *error = QStringLiteral("Lustrafix32 : doSharpFilter refused the %1 x %2 frame").arg(w).arg(height);
        return PostResult::Failed;
    }
    if (enhance) {
        std::vector<uint16_t> out(count, 0);
        // Enhancing needs a separate output buffer and works on the already sharpened pixels, so
        // the order of the two filters matters. The strength is setting x 0.2 + 0.5: 5 becomes
        // 1.5. A refusal returns before anything is written, leaving the library's raw result on
        // disk.
        if (!imageEnhance(pixels.data(), out.data(), w, height, 0, 255, float(settings.enhance) * 0.2f + 0.5f, 255)) {
            *error = QStringLiteral("Lustrafix32 : doImageEnhance refused the %1 x %2 frame").arg(w).arg(height);
            return PostResult::Failed;
        }
        pixels.swap(out);
    }
    // Written beside and renamed: whoever reads the result never sees half a frame.
    QSaveFile save(rawPath);
    if (!save.open(QIODevice::WriteOnly) || save.write(reinterpret_cast<const char*>(pixels.data()), bytes) != bytes
        || !save.commit()) {
        *error = QStringLiteral("%1 could not be written: %2").arg(rawPath, save.errorString());
        return PostResult::Failed;
    }
    return PostResult::Done;
}

} // namespace panorecon

bool PreparePanoRecon(RECON_JOB& job, IReconHost& host, PANO_RECON_STATE* state)
{
    // The job is ended at the host before the message is shown, so the strip and flags are not
    // held while a box waits for the user. panel selects the titled message on the patient panel
    // instead of the plain application one.
    const auto fail = [&](const QString& text, bool panel) {
        recon::EndFailedJob(host, false);
        if (panel)
            host.PanelMessage(text, GetMultiString(20, 3));
        else
            host.AppMessage(text);
        return false;
    };
    // 1-2.
    host.ShowStrip(true);
    host.SetLabel(GetMultiString(19, 78));
    if (!recon::StorageFolder(host, job.store, job.record.STORAGE_NUM, &state->storageFolder)) {
        recon::EndFailedJob(host, false);
        return false;
    }
    // 3.
    const QString proj = ProjFolder(job);
    const QString slice = SliceFolder(job);
    QDir().mkpath(proj);
    QDir().mkpath(slice);
    host.SetLabel(GetMultiString(19, 79));
    // 4-6. A record whose names would lead out of its storage gives no path: it is missing like any other.
    state->projectIni = tz::store::StoredPath(state->storageFolder, job.record.FILE_PATH, job.record.PROJECTINI,
                                              QStringLiteral(".ini"));
    const QString captureInfo = tz::JoinPath(slice, QStringLiteral("CaptureInfo.ini"));
    host.WriteLog(QStringLiteral("Panorecon ini  : ") + captureInfo, 0);
    if (state->projectIni.isEmpty() || !QFileInfo(state->projectIni).isFile())
        return fail(GetMultiString(19, 80), true);
    // The reconstruction step later reads Sharpen and Enhance from this copy, so it must be in
    // place before that step runs.
    if (!recon::CopyOver(state->projectIni, captureInfo))
        return fail(QStringLiteral("CaptureInfo.ini copy error : ") + captureInfo, false);
    // 7.
    const auto value = [&](const char* key, int def) {
        return tz::IniFile::ReadInt(state->projectIni, kTwoD, QString::fromLatin1(key), def);
    };
    state->m_nPanoImageCount = value("ImageCount", 2800);
    state->m_nPanoProjWidth = value("ProjWidth", 60);
    state->m_nPanoProjHeight = value("ProjHeight", 1316);
    state->m_nPanoImageCountForRecon = value("ImageCountForRecon", 2800);
    state->m_nPanoTrajMode = value("Traj_Mode", 1);
    // The height is the divisor that turns the result's length into a width, so the job stops
    // here, before the long copying starts.
    if (state->m_nPanoProjHeight <= 0)
        return fail(QStringLiteral("ProjHeight %1 in %2: no panorama can be made")
                        .arg(state->m_nPanoProjHeight)
                        .arg(state->projectIni),
                    false);
    const int count = std::max(0, state->m_nPanoImageCount);
    // 8-9.
    host.SetRange(count);
    const QString pattern = tz::JoinPath(proj, QStringLiteral("*raw"));
    // Projections of an earlier job would otherwise mix with this one's: after a job with 2800
    // files, one with 2000 would still find 2000.raw to 2799.raw in the folder.
    DeleteFilesByPattern(pattern);
    host.WriteLog(QStringLiteral("Panorecon raw  : ") + pattern, 0);
    // 10-11.
    const QString base = panorecon::ProjectionBase(job.record.PROJECTINI);
    const QString folder = state->storageFolder;
    const QString filePath = job.record.FILE_PATH;
    const QString total = QString::number(count);
    const QString stepText = GetMultiString(19, 81);
    // Numbering starts at 0 on both sides, so 2800 projections are 0000 to 2799, while the label
    // counts from 1. The capture's base name is dropped on the way, leaving plain numbers in the
    // work folder.
    state->copied = recon::CopyNumbered(
        host, count,
        [&](int n) { return tz::store::StoredPath(folder, filePath, base + QString::asprintf("_%04d.raw", n)); },
        [&](int n) { return tz::JoinPath(proj, QString::asprintf("%04d.raw", n)); },
        [&](int n) { return QStringLiteral("%1 ( %2 / %3 )").arg(stepText).arg(n + 1).arg(total); });
    if (count > 0)
        host.WriteLog(QStringLiteral("Panorecon raw copy : ") + tz::JoinPath(proj, QString::asprintf("%04d.raw", count - 1)), 0);
    // A reconstruction from part of the projections would be stored as if it were the patient's panorama.
    if (state->copied < count)
        return fail(QStringLiteral("RawImage Copy error"), false);
    // 12.
    host.SetPanoReconBusy(true);
    host.SetLabel(GetMultiString(19, 82));
    host.SetRange(101);
    host.SetPanoReconRunning(true);
    return true;
}

int PanoReconThreadProc(RECON_JOB& job, IReconHost& host, const PANO_RECON_STATE& state)
{
    const auto fail = [&](const QStringList& texts, int result) {
        recon::EndFailedJob(host, false);
        for (const QString& t : texts)
            host.AppMessage(t);
        return result;
    };
    // 1.
    PanoReconParam param{};
    param.ImageCountForRecon = state.m_nPanoImageCountForRecon;
    param.Traj_Mode = state.m_nPanoTrajMode;
    param.OptimalStitching = job.reconMode != 0 ? 1 : 0;

    const panorecon::LIBRARY_CHOICE choice = panorecon::ChooseLibrary(job.deviceMode);
    if (!choice.any) {
        host.WriteLog(QStringLiteral("Panorecon : no panorama library for MODE \"%1\"").arg(job.modeText), 0);
        return fail({GetMultiString(20, 35)}, 0);
    }
    // The one exit with -1; the other failures return 0, as success does, so 0 alone does not tell
    // that a panorama was made.
    if (choice.file.isEmpty())
        return fail({choice.missingText}, -1);

    // A result left by an earlier job must not pass for this one's.
    const QString proj = ProjFolder(job);
    const QString slice = SliceFolder(job);
    const QString result = tz::JoinPath(slice, QStringLiteral("0000.raw"));
    if (QFileInfo::exists(result) && !QFile::remove(result))
        return fail({QStringLiteral("%1 could not be removed").arg(result)}, 0);

    ExternalLibrary lib;
    if (!lib.Load(choice.file.toStdString())) {
        const QString why = QString::fromStdString(lib.LastError());
        host.WriteLog(QStringLiteral("Panorecon : %1 : %2").arg(choice.file, why), 0);
        QStringList texts;
        // Modes other than 1 and 3 show the loader's reason in a message of its own ahead of the
        // general one; for 1 and 3 the reason goes to the log alone.
        if (job.deviceMode != 1 && job.deviceMode != 3)
            texts << QStringLiteral("AfxLoadLibrary loding fail : %1").arg(why);
        texts << GetMultiString(20, 35);
        return fail(texts, 0);
    }
    auto entry = reinterpret_cast<PFN_ReconPano>(lib.GetFunction(choice.entry));
    if (!entry) {
        host.WriteLog(QStringLiteral("Panorecon : %1 has no entry %2").arg(choice.file, QLatin1String(choice.entry)), 0);
        return fail({GetMultiString(20, 35)}, 0);
    }
    char message[kReconMessageSize] = {};
    // The UTF-8 texts are kept in named variables because the library receives bare pointers into
    // them, which must stay valid for the whole call.
    const QByteArray projText = proj.toUtf8();
    const QByteArray sliceText = slice.toUtf8();
    const int32_t ok = entry(choice.kind, projText.constData(), sliceText.constData(), state.m_nPanoProjWidth,
                             state.m_nPanoProjHeight, message, param, 0);
    // Ends the text inside the buffer even if the library filled it completely, so converting it
    // for the log cannot run past the end.
    message[kReconMessageSize - 1] = '\0';
    if (choice.logMessage)
        host.WriteLog(QString::fromUtf8(message), 0);

    QString error;
    panorecon::PostResult post = panorecon::PostResult::Done;
    if (choice.postProcess) {
        post = panorecon::PostProcess(result, state.m_nPanoProjHeight,
                                      panorecon::ReadPostSettings(tz::JoinPath(slice, QStringLiteral("CaptureInfo.ini")),
                                                                  job.programFolder),
                                      &error);
    } else {
        // Without post-processing nothing has opened the result yet, so the same existence and
        // length tests are made here from the file's size alone.
        const QFileInfo info(result);
        if (!info.isFile()) {
            post = panorecon::PostResult::NoFile;
            error = QStringLiteral("%1 does not exist").arg(result);
        } else if (panorecon::FrameWidth(info.size(), state.m_nPanoProjHeight) <= 0) {
            post = panorecon::PostResult::ShortFile;
            error = QStringLiteral("%1 (%2 bytes) is shorter than one row of height %3")
                        .arg(result)
                        .arg(info.size())
                        .arg(state.m_nPanoProjHeight);
        }
    }
    lib.Unload();
    // The library's own verdict comes before the state of the file: a zero return fails the job
    // whatever post says.
    if (!ok)
        return fail({GetMultiString(20, 35)}, 0);
    switch (post) {
    case panorecon::PostResult::Done:
        break;
    case panorecon::PostResult::NoFile:
    case panorecon::PostResult::ShortFile:
        // Nothing usable to store: the import must not take it.
        host.WriteLog(QStringLiteral("Panorecon result : ") + error, 0);
        QFile::remove(result);
        return fail({QStringLiteral("The reconstructed panorama cannot be used:\n") + error}, 0);
    case panorecon::PostResult::NoLibrary:
    case panorecon::PostResult::Failed:
        // The reconstruction itself stands; it is stored without the post-processing.
        host.WriteLog(QStringLiteral("Panorecon post-processing skipped : ") + error, 0);
        break;
    }
    // Comes after the filters have rewritten the file, so an import waiting for this signal does
    // not pick up the unfiltered frame.
    host.SignalPanoReconDone();
    return 0;
}

// ---- the requests from the patient panel ----

int Browser3DLink::RunPanoReconDialog(QWidget* parent)
{
    // A refusal and a cancelled dialog both give -1, so the caller needs one test before starting
    // a job with the returned mode.
    if (RefuseReconWhileBusy(parent, m_panoReconJob, &CSession::m_bPanoReconBusy))
        return -1;
    CPanoReconDlg dlg(parent);
    if (dlg.DoModal() != IDOK)
        return -1;
    return dlg.m_nReconMode;
}

void Browser3DLink::StartPanoRecon(QWidget* parent, const IMAGE_TABLE& record, int choice)
{
    QWidget* panel = parent;
    CImageViewWnd* grid = GridOf(panel);
    CViriVedozaView* view = grid ? grid->View() : nullptr;
    // Leaves without a message when the panel has no view or the previous job is still going;
    // replacing the handle then would lose track of that job.
    if (!view || (m_panoReconJob.IsValid() && !m_panoReconJob.IsFinished()))
        return;
    // Shared ownership, because the job's lambda copies both pointers and uses them after this
    // function has returned.
    auto job = std::make_shared<RECON_JOB>(MakeReconJob(view, record, choice));
    auto host = std::make_shared<ViewReconHost>(view, panel);
    // A signal left by an earlier job that ended before its 100 % would let this job's import start before its
    // post-processing is done.
    view->Session().m_hPanoReconDone.Wait(0);
    m_panoReconJob = tz::JobRunner::Instance().Start(
        QStringLiteral("panorama reconstruction"),
        [job, host](tz::JobContext&) {
            // Lives on the job's own stack: the set-up fills it and the reconstruction reads it,
            // so no other thread touches it.
            PANO_RECON_STATE state;
            if (!PreparePanoRecon(*job, *host, &state))
                return QVariant(0);
            return QVariant(PanoReconThreadProc(*job, *host, state));
        },
        view);
}
