/*
 * Turns database records into images filed in the grid, either one at a time or as a background
 * job over the load list. Both ways share two steps: DecodeRecord finds the storage, reads the
 * file and returns a Decoded result, then FinishRecord adds the record's data, files the image and
 * feeds the strip. In the background the first step runs in the job and the second is posted back
 * to the grid. A generation number ties posted calls to their load; raising it makes calls still
 * queued from an earlier load do nothing. EndLoad puts the busy state back after a finished,
 * cancelled or stopped load.
 */
#include "CImageViewWnd.h"
#include "CDBConnection.h"
#include "CImageWnd.h"
#include "CLoadingDlg.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "ImageStore.h"
#include "AppConfig.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "NetworkShare.h"
#include "PatientData.h"
#include "Paths.h"
#include "ViewerBrowser.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

// Background loading of a patient's images and the loading of one record. The decoding half runs on the job's
// thread and touches only its own copies; everything that reaches the grid runs on the GUI thread.

namespace {

// What decoding needs of the configuration, copied so the job never reads the view's record.
struct LoadEnv {
    QString appPath;
    QString imageRoot;
    // The value 1 makes decoding work with copies in the TempDown folder under the application
    // path.
    int fileType = 0;
    bool projectViewer = false;  // an outside 3D viewer of kind 3 is configured
    // These lists are parallel: position i describes the same storage in each of them. They are
    // read with value(i), which gives an empty string where a list is shorter.
    QStringList storageNo, storageNick, storagePath, storageUser, storagePassword, storageLocal, storageConnected;
    // Per load: 0 not tried, 1 connected, 2 failed (reported once, later records fail quietly).
    std::vector<int> storageState;

    static LoadEnv From(const CONFIG_INFO* cfg) {
        LoadEnv env;
        // Without a configuration the image root stays empty, and DecodeRecord then reports an
        // error instead of building a path.
        if (!cfg) return env;
        env.appPath = cfg->m_strAppPath;
        env.fileType = cfg->m_nFileType;
        env.imageRoot = cfg->MainImageRoot();
        // The configured count is capped at kMaxViewers so that the loop cannot run past the array
        // of kinds.
        for (int i = 0; i < std::min(cfg->m_nViewerCount, kMaxViewers); ++i)
            if (cfg->m_nViewerKind[i] == 3) env.projectViewer = true;
        env.storageNo = cfg->m_arrStorageNo;
        env.storageNick = cfg->m_arrStorageNickname;
        env.storagePath = cfg->m_arrStoragePath;
        env.storageUser = cfg->m_arrStorageID;
        env.storagePassword = cfg->m_arrStoragePwd;
        env.storageLocal = cfg->m_arrStorageLocalPath;
        env.storageConnected = cfg->m_arrStorageConnected;
        env.storageState.assign(size_t(env.storageNo.size()), 0);
        // A storage already marked "Y" starts as connected, and no new connection is attempted for
        // it.
        for (int i = 0; i < env.storageNo.size(); ++i)
            if (env.storageConnected.value(i) == QLatin1String("Y")) env.storageState[size_t(i)] = 1;
        return env;
    }
    QString AppFile(const QString& name) const { return QDir(appPath).filePath(name); }
    QString TempDown() const { return QDir(appPath).filePath(QStringLiteral("TempDown")); }
};

// Carries one record's result from decoding to the grid. A null image means failure, with the
// reason in error; the storage indexes can be set in either case.
struct Decoded {
    std::unique_ptr<CMedImage> image;
    QString projectFile;
    QString error;            // for the log; never holds a password
    QString loadError;        // the loader's reason when the file did not load: the grid tells the user
    int connectedStorage = -1;  // a storage this record connected (its flag becomes "Y")
    int failedStorage = -1;     // a storage whose connection failed for the first time in this load
};

// The storage folder of a record; empty with an error when it has none.
QString StorageRoot(const IMAGE_TABLE& rec, LoadEnv& env, Decoded& out) {
    // Storage "0" is the main image root and needs no connection. Any other number is looked up in
    // the copied list.
    if (rec.STORAGE_NUM == QLatin1String("0")) return env.imageRoot;
    const int i = env.storageNo.indexOf(rec.STORAGE_NUM);
    if (i < 0) {
        out.error = QStringLiteral("unknown storage %1").arg(rec.STORAGE_NUM);
        return QString();
    }
    // A reference, so the outcome stays in env for the later records of the same load. If ten
    // records lie on an unreachable storage, the first tries to connect and the other nine return
    // at once.
    int& state = env.storageState[size_t(i)];
    if (state == 2) {
        out.error = QStringLiteral("storage %1 is not connected").arg(rec.STORAGE_NUM);
        return QString();
    }
    if (state == 0) {
        QString detail;
        if (tz::ConnectShare(env.storagePath.value(i), env.storageUser.value(i), env.storagePassword.value(i),
                             &detail) != tz::kShareOk) {
            state = 2;
            // Set only on the attempt that failed, which is what limits the user's message to one
            // per storage and load.
            out.failedStorage = i;
            out.error = QStringLiteral("storage %1 cannot be connected: %2").arg(rec.STORAGE_NUM, detail);
            return QString();
        }
        state = 1;
        out.connectedStorage = i;
    }
    return env.storagePath.value(i);
}

bool Exists(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

// Decodes one record into a new image (no grid state is read or written).
Decoded DecodeRecord(const IMAGE_TABLE& rec, LoadEnv& env) {
    Decoded out;
    const QString root = StorageRoot(rec, env, out);
    if (root.isEmpty()) {
        if (out.error.isEmpty()) out.error = QStringLiteral("no image root");
        return out;
    }
    // Path and name come from the database row. They are checked before any path is built from
    // them, and a record that fails is not read at all.
    if (!tz::store::IsInsideRoot(rec.FILE_PATH) || !tz::store::IsInsideRoot(rec.FILE_NAME) || rec.FILE_NAME.isEmpty()) {
        out.error = QStringLiteral("stored path leaves its storage: %1%2").arg(rec.FILE_PATH, rec.FILE_NAME);
        return out;
    }
    auto image = std::make_unique<CMedImage>();
    image->m_strTypeCode = rec.TYPE_CODE;
    image->m_strTypeCodeSub = rec.TYPE_CODE_SUB;
    image->m_strFileName = rec.FILE_NAME;
    const QString& code = rec.TYPE_CODE;
    const QString stored = tz::store::StoredPath(root, rec.FILE_PATH, rec.FILE_NAME);
    bool ok = false;
    // Keeps a missing file apart from one that cannot be decoded: a missing file sets error here,
    // while a failed load leaves its reason in the image's message.
    auto loadIfThere = [&](const QString& path, const QString& second) {
        if (!Exists(path)) {
            out.error = QStringLiteral("file missing: %1").arg(path);
            return false;
        }
        return image->LoadImageFile(path, second);
    };
    if (code == QLatin1String("01")) {
        QString thumb = tz::store::StoredPath(root, rec.FILE_PATH, rec.FILE_NAME, QStringLiteral(".jpg"));
        const int count = rec.IMAGE_NUM.toInt();
        // The middle slice supplies the thumbnail. For 401 slices the integer division gives 200;
        // text that is not a number gives 0 for both values.
        const int middle = count / 2;
        const QString slice = tz::store::CtSlicePath(root, rec.FILE_PATH, rec.FILE_NAME, middle);
        if (!Exists(thumb) && Exists(slice)) image->SaveThumbnailFile(slice, thumb);
        if (env.fileType == 1 && Exists(thumb)) {
            QDir().mkpath(env.TempDown());
            const QString copy = QDir(env.TempDown()).filePath(rec.FILE_NAME + QStringLiteral(".jpg"));
            // QFile::copy does not overwrite, so a leftover copy has to go first.
            QFile::remove(copy);
            QFile::copy(thumb, copy);
            // From here on thumb names the local copy, so the renewal below replaces the copy and
            // not the file in the storage.
            thumb = copy;
        }
        if (Exists(thumb)) {
            ok = image->LoadImageFile(thumb, stored);
            if (ok && Exists(slice)) {
                // Renewed through a temporary file so an unreadable middle slice keeps the old thumbnail.
                const QString fresh = thumb + QStringLiteral(".new.jpg");
                // A leftover from an earlier run is removed first; otherwise the existence test
                // below could take it for a fresh result.
                QFile::remove(fresh);
                CMedImage maker;
                maker.SaveThumbnailFile(slice, fresh);
                if (Exists(fresh)) {
                    // QFile::rename does not replace an existing file, so the old thumbnail is
                    // removed first. The image was loaded from that old file and has to be loaded
                    // again.
                    QFile::remove(thumb);
                    QFile::rename(fresh, thumb);
                    ok = image->LoadImageFile(thumb, stored);
                }
            }
            image->m_nImageNum = count;
            image->m_nImageNumHalf = middle;
        } else {
            // With neither a thumbnail nor a readable middle slice to make one from, a stock
            // picture from the application folder stands in, and the slice counts are still set.
            ok = loadIfThere(env.AppFile(QStringLiteral("ThumbCT.bmp")), QString());
            image->m_nImageNum = count;
            image->m_nImageNumHalf = middle;
        }
    } else if (code == QLatin1String("10")) {
        ok = loadIfThere(tz::store::StoredPath(root, rec.FILE_PATH, rec.FILE_NAME, QStringLiteral(".bmp")), QString());
    } else if (code == QLatin1String("02") && env.projectViewer) {
        out.projectFile = rec.FILE_NAME;
        ok = loadIfThere(env.AppFile(QStringLiteral("ThumbCTProj.bmp")), QString());
    } else if (code == QLatin1String("09")) {
        ok = loadIfThere(stored, QString());
    } else if (rec.FILE_NAME.right(3).toLower() == QLatin1String("xml")) {
        out.projectFile = rec.FILE_NAME;
        ok = loadIfThere(env.AppFile(QStringLiteral("ThumbCTProj.bmp")), QString());
    } else if (rec.FILE_NAME.right(3).toLower() == QLatin1String("stl")) {
        // The record's own file is not opened here; the strip and the grid get a stock picture for
        // it.
        ok = loadIfThere(env.AppFile(QStringLiteral("STL.bmp")), QString());
    } else if (!Exists(stored)) {
        out.error = QStringLiteral("file missing: %1").arg(stored);
    } else if (env.fileType == 1) {
        QDir().mkpath(env.TempDown());
        const QString copy = QDir(env.TempDown()).filePath(tz::store::FileNameOf(stored));
        image->SaveJpegCopyAndThumbnail(stored, rec.FILE_PATH, true, copy);
        // Success is read from the image handle, since the result of the save call is not used.
        ok = ik::ImageIsValid(image->m_hImage);
    } else {
        image->SaveJpegCopyAndThumbnail(stored, rec.FILE_PATH, false, QString());
        ok = ik::ImageIsValid(image->m_hImage);
    }
    if (!ok) {
        // Empty when the file was simply missing, because the loader never ran. The callers then
        // write to the log without showing a message box.
        out.loadError = image->m_strMessage;
        // A more precise reason set earlier is kept.
        if (out.error.isEmpty()) out.error = QStringLiteral("cannot load %1").arg(stored);
        return out;
    }
    out.image = std::move(image);
    return out;
}

QString ShareFailureText(const LoadEnv& env, int i) {
    return QStringLiteral("%1\r\n[NFS] %2\r\n%3 %4\r\n%5 %6")
        .arg(GetMultiString(20, 97), env.storagePath.value(i), GetMultiString(20, 98), env.storageLocal.value(i),
             GetMultiString(20, 99), env.storageNick.value(i));
}

} // namespace

void CImageViewWnd::AddLoadRecord(const IMAGE_TABLE& record) { m_LoadList.push_back(record); }

void CImageViewWnd::ClearLoadList() { m_LoadList.clear(); }

void CImageViewWnd::LogLoad(const QString& text) { WriteProgramLog(QStringLiteral("[viewer] ") + text); }

// True only if a patient row was read. An empty id, a missing database or a missing target gives
// false with an empty error text; a lost connection also fills the error.
bool CImageViewWnd::QueryPatientInfo(const QString& patientId, PATIENT_TABLE* patient, QString* error) {
    if (error) error->clear();
    CDBConnection* db = Database();
    if (!db || !patient || patientId.isEmpty()) return false;
    if (!db->IsConnected()) {
        if (error) *error = GetMultiString(19, 84);
        return false;
    }
    return ReadPatient(*db, patientId, patient, error) > 0;
}

void CImageViewWnd::OnShareFailed(const QString& storageNo, const QString& text) {
    // The log receives only the storage number, while the full text with the paths goes to the
    // user.
    LogLoad(QStringLiteral("storage %1 cannot be connected").arg(storageNo));
    MessageBox(this, text, GetMultiString(20, 3), MB_OK);
}

// Completes a decoded image and hands it to the grid. The callers have already released ownership,
// so the raw pointer must not be freed here. FileImage runs before the validity check and
// therefore receives the image even when the result is false.
bool CImageViewWnd::FinishRecord(CMedImage* image, const IMAGE_TABLE& rec, const QString& projectFile, bool showNow) {
    // The records of one load usually share a patient, so the name is looked up once and kept. A
    // failed lookup is kept too, as an empty name, and is not repeated for each record.
    if (rec.PATIENT_ID != m_strPatientCacheId || m_strPatientCacheId.isEmpty()) {
        PATIENT_TABLE patient;
        m_strPatientCacheName = QueryPatientInfo(rec.PATIENT_ID, &patient) ? patient.PATIENT_NAME : QString();
        m_strPatientCacheId = rec.PATIENT_ID;
    }
    image->m_Info.PatientName = m_strPatientCacheName;
    image->m_strTypeCode = rec.TYPE_CODE;
    image->m_strTypeCodeSub = rec.TYPE_CODE_SUB;
    if (const CONFIG_INFO* cfg = Config()) {
        image->m_nZoomPercent = unsigned(cfg->m_nDefaultDisplay);
        image->m_nZoomPercentPano = unsigned(cfg->m_nPanoramaDisplay);
        image->m_nZoomPercentIntra = unsigned(cfg->m_nSensorDisplay);
        image->m_nZoomPercentCamera = unsigned(cfg->m_nCameraDisplay);
        image->m_nZoomPercentTmj = unsigned(cfg->m_nTmjDisplay);
    }
    image->m_Info.SOPInstanceUID = rec.SOPINSTANCE_UID;
    image->m_Info.StudyDate = rec.STUDY_DATE;
    image->m_Info.StudyTime = rec.STUDY_TIME;
    const double sx = rec.PIXELSPACING_X.trimmed().toDouble();
    const double sy = rec.PIXELSPACING_Y.trimmed().toDouble();
    // A positive spacing in the record wins over the one read from the file. It is stored as an
    // integer in units of 1/100000: "0.125" becomes 12500. Empty or unreadable text converts to 0
    // and falls back to the file's value, separately for each axis.
    if (sx > 0.0) {
        image->m_bDicomPixelSpacing = image->m_bHasPixelSpacing = true;
        image->m_nPixelSpacingX = int(sx * 100000.0);
    } else {
        image->m_nPixelSpacingX = image->m_nDicomPixelSpacingRow;
    }
    if (sy > 0.0) {
        image->m_bDicomPixelSpacing = image->m_bHasPixelSpacing = true;
        image->m_nPixelSpacingY = int(sy * 100000.0);
    } else {
        image->m_nPixelSpacingY = image->m_nDicomPixelSpacingCol;
    }
    FileImage(image);
    if (!ik::ImageIsValid(image->m_hImage)) return false;
    image->CreateThumbnail();
    if (m_pBrowser && !projectFile.isEmpty()) m_pBrowser->SetThumbProjectFile(image, projectFile);
    const QString& code = rec.TYPE_CODE;
    bool strip = false;
    // Decides whether the thumbnail belongs in the strip of the current view. An image of another
    // type is still filed and appears once its view is opened; modes not listed add nothing.
    switch (m_nViewMode) {
    case kModeOverview: strip = true; break;
    case kModeAll: strip = code != QLatin1String("02"); break;
    case kModeCtCapture: strip = code == QLatin1String("07"); break;
    case kModePano: strip = code == QLatin1String("03"); break;
    case kModeIntra: strip = code == QLatin1String("05"); break;
    case kModeCamera: strip = code == QLatin1String("06"); break;
    case kModeCtProjection: strip = code == QLatin1String("02"); break;
    case kModeCeph: strip = code == QLatin1String("04"); break;
    case kModeTmj: strip = code == QLatin1String("08"); break;
    case kModeDynamicTmj: strip = code == QLatin1String("09"); break;
    default: break;
    }
    if (strip && m_pBrowser) m_pBrowser->AddThumb(image);
    if (showNow && m_nViewMode != kModeOverview && m_nViewMode != kModeDynamicTmj) {
        UpdatePageCount();
        // The page number may still be 0 before anything is shown, so page 1 is the least that is
        // requested. While a capture import is busy the page is left alone.
        if (!CaptureImportBusy()) ShowPage(std::max(1, m_nCurPage), 0);
    }
    // This has to come last: the thumbnail and the page display above need the pixels.
    if (m_bWindowedMemory) image->ReleaseImage(true);
    return true;
}

// Loads one record at once on the calling thread, with the same two steps as the background job.
// The environment is built anew for the call, so a storage that failed during an earlier load is
// tried again.
bool CImageViewWnd::LoadImageRecord(const IMAGE_TABLE& record, bool showNow) {
    CONFIG_INFO* cfg = Config();
    LoadEnv env = LoadEnv::From(cfg);
    Decoded d = DecodeRecord(record, env);
    // Written back to the configuration so that the next environment starts with this storage as
    // connected.
    if (cfg && d.connectedStorage >= 0 && d.connectedStorage < cfg->m_arrStorageConnected.size())
        cfg->m_arrStorageConnected[d.connectedStorage] = QStringLiteral("Y");
    if (d.failedStorage >= 0) OnShareFailed(record.STORAGE_NUM, ShareFailureText(env, d.failedStorage));
    if (!d.image) {
        LogLoad(QStringLiteral("record %1 not loaded: %2").arg(record.SOPINSTANCE_UID, d.error));
        if (!d.loadError.isEmpty()) MessageBox(this, d.loadError);
        return false;
    }
    return FinishRecord(d.image.release(), record, d.projectFile, showNow);
}

// Resets the busy state of the grid, browser, dialog and toolbar. releasePixels is true only for a
// load that ran to its end; just that case frees the pixels and rebuilds the panes, while a
// cancelled, stopped or unstarted load skips both.
void CImageViewWnd::EndLoad(bool releasePixels) {
    if (releasePixels && m_bWindowedMemory) ReleaseAllPixelData();
    m_bLoaderRunning = false;
    // Qt keeps override cursors on a stack, so the flag makes sure that exactly the one pushed by
    // StartLoadingThread is popped.
    if (m_bLoadCursor) {
        QApplication::restoreOverrideCursor();
        m_bLoadCursor = false;
    }
    if (m_pLoadingDlg) {
        m_pLoadingDlg->hide();
        m_pLoadingDlg->m_bCancel = 0;
        m_pLoadingDlg->m_bBusy = 0;
    }
    if (m_pBrowser) m_pBrowser->SetLoadingBusy(false);
    if (m_pToolbar) m_pToolbar->ReleaseModeButtons();
    SetDrawTool(kToolSelect, false);
    SetMouseMode(kMouseDraw);
    // A tab that shows panes shows the new patient's first page at once (the overview and the compare view
    // show none of their own).
    if (releasePixels && m_nViewMode != kModeOverview && m_nViewMode != kModeUnused && m_nViewMode != kModeCompare)
        RebuildCells(m_nViewMode, false);
}

// Starts the background job for the records gathered by AddLoadRecord. An empty list ends here,
// before any cursor, flag or generation has been changed that EndLoad would have to undo.
void CImageViewWnd::StartLoadingThread() {
    m_bWindowedMemory = false;
    m_nLoadCount = int(m_LoadList.size());
    if (m_LoadList.empty()) {
        if (m_pBrowser) m_pBrowser->SetLoadingBusy(false);
        return;
    }
    m_bLoaderRunning = true;
    m_bStopLoader = false;
    // The job's posted calls carry this copy and compare it with the member when they run.
    const unsigned generation = ++m_nLoadGeneration;
    // Forces a new name lookup, since the patient's data may have changed since the last load.
    m_strPatientCacheId.clear();
    if (!m_bLoadCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_bLoadCursor = true;
    }
    if (m_pLoadingDlg) {
        m_pLoadingDlg->m_bCancel = 0;
        m_pLoadingDlg->hide();
    }
    m_bWindowedMemory = true;
    // The job works on its own copies of the list and the configuration, so clearing the list or
    // editing the settings meanwhile does not reach it. The lambda is mutable because decoding
    // updates the storage states in env.
    std::vector<IMAGE_TABLE> records = m_LoadList;
    LoadEnv env = LoadEnv::From(Config());
    auto work = [this, generation, records = std::move(records), env = std::move(env)](tz::JobContext& job) mutable {
        // Copies from the previous load are removed once, before the first record writes a new
        // one.
        if (env.fileType == 1) QDir(env.TempDown()).removeRecursively();
        for (size_t i = 0; i < records.size(); ++i) {
            // Cancelling takes effect between records; a decode that has begun is finished first.
            if (job.IsCancelled()) break;
            Decoded d = DecodeRecord(records[i], env);
            if (d.failedStorage >= 0) {
                const QString text = ShareFailureText(env, d.failedStorage);
                const QString no = records[i].STORAGE_NUM;
                // Message boxes belong to the GUI thread, so the text is built here and only shown
                // there.
                job.Post([this, generation, no, text] {
                    if (generation == m_nLoadGeneration) OnShareFailed(no, text);
                });
            }
            // Owned by the call until the grid takes it; a dropped call frees it.
            auto holder = std::make_shared<Decoded>(std::move(d));
            const IMAGE_TABLE record = records[i];
            const int index = int(i);
            job.Post([this, generation, holder, record, index] {
                if (generation != m_nLoadGeneration) return;
                if (m_pLoadingDlg && m_pLoadingDlg->m_bCancel) {
                    // The user cancelled: end here, as a stop does, but without freeing the pixels.
                    m_LoaderJob.Cancel();
                    // Raising the generation drops the results still queued, including the job's
                    // own EndLoad call, so the end is made right here.
                    ++m_nLoadGeneration;
                    EndLoad(false);
                    return;
                }
                CONFIG_INFO* cfg = Config();
                const int c = holder->connectedStorage;
                if (cfg && c >= 0 && c < cfg->m_arrStorageConnected.size())
                    cfg->m_arrStorageConnected[c] = QStringLiteral("Y");
                // One record that fails is logged and the load goes on with the next.
                if (!holder->image) {
                    LogLoad(QStringLiteral("record %1 not loaded: %2").arg(record.SOPINSTANCE_UID, holder->error));
                    if (!holder->loadError.isEmpty()) MessageBox(this, holder->loadError);
                } else if (!FinishRecord(holder->image.release(), record, holder->projectFile, false)) {
                    LogLoad(QStringLiteral("record %1 has no valid image").arg(record.SOPINSTANCE_UID));
                }
                if (m_pLoadingDlg) m_pLoadingDlg->SetProgressPos(index);
            });
        }
        // Posted after the records, and also after a cancelled loop. It does nothing if a cancel
        // or a stop has already raised the generation and ended the load.
        job.Post([this, generation] {
            if (generation == m_nLoadGeneration) EndLoad(true);
        });
        return QVariant();
    };
    m_LoaderJob = tz::JobRunner::Instance().Start(QStringLiteral("image loader"), std::move(work), this);
    // If the job did not start, no posted call will ever come, so the cursor and flags set above
    // are undone here.
    if (!m_LoaderJob.IsValid()) {
        LogLoad(QStringLiteral("the image loader could not be started"));
        EndLoad(false);
    }
}

// Without a job only the list is cleared, and a job that has already ended is left as it is. A
// running one is cancelled and waited for, which can hold up the caller for as long as 2 seconds.
void CImageViewWnd::StopLoadingThread() {
    if (!m_LoaderJob.IsValid()) {
        ClearLoadList();
        return;
    }
    if (!m_bLoaderRunning) return;
    m_bStopLoader = true;
    m_LoaderJob.Cancel();
    const bool stopped = m_LoaderJob.Wait(2000);
    // Images it decoded before the stop may still be queued for the GUI thread: with a new generation they are
    // dropped, and the end it posted with them, so the end is made here.
    ++m_nLoadGeneration;
    // Dropping the handle makes a second stop take the short way at the top.
    m_LoaderJob = tz::JobHandle();
    if (!stopped) {
        ClearLoadList();
        LogLoad(QStringLiteral("the image loader did not stop within 2000 ms and was given up"));
    }
    // Pixels are kept and no panes are rebuilt, because the load did not complete.
    EndLoad(false);
}
