// The selected patient's images: the busy gates, the image rows in the configured order, each row's storage and
// project file, and the hand-over to the image list and the grid's loader.
#include "CSelPatForm.h"

#include "AppConfig.h"
#include "CONFIG_INFO.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CMsgDlg.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "ImageSettings.h"
#include "ImageStore.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "SysUtil.h"
#include "UserActionLog.h"

#include <QDir>
#include <QFileInfo>

// Every refusal comes before anything is cleared, so a refused call leaves the listed images as
// they were. After that the old images go, the rows are queried into the list and the grid's
// queue, and the loader starts. True means the rows were read, not that the pictures have finished
// loading.
bool CSelPatForm::LoadPatientImages(const PATIENT_TABLE& patient)
{
    // The list's records are what a running header rewrite finishes on.
    if (m_listImg && m_listImg->IsRewriting()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 3), GetMultiString(20, 106));
        return false;
    }
    m_nFaceCount = 0;
    if (m_bImagesLoading) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 3), GetMultiString(20, 4));
        return false;
    }
    if (m_pView) {
        if (m_pView->Session().m_bCTImportBusy) {
            ::MessageBox(this, GetMultiString(20, 5));
            return false;
        }
        if (m_pView->Session().m_bCTReconBusy || m_pView->Session().m_bPanoReconBusy) {
            ::MessageBox(this, GetMultiString(20, 6));
            return false;
        }
        // The 2D import clears its own flag when it ends; refusing here must not end it for the import.
        if (m_pView->Session().m_bImageImportBusy) {
            ::MessageBox(this, GetMultiString(20, 7));
            return false;
        }
    }
    if (Browser3D().IsPreparing3D()) {
        ::MessageBox(this, GetMultiString(20, 4));
        return false;
    }
    CDBConnection* db = Database();
    if (!db) {
        WriteDayLog(QStringLiteral("The images of patient %1 were not read: no database").arg(patient.PATIENT_ID), 0);
        return false;
    }

    // Blocks a second load from here on. Each way out below must see it lowered: the failed query
    // and the case without a grid do so themselves, otherwise the loader does.
    m_bImagesLoading = true;
    m_arrProjectIni.clear();
    ClearImages();
    // Needed besides ClearImages, which returns early on an empty list and then leaves the grid
    // untouched.
    if (m_pGrid) {
        if (m_pGrid->IsLoading())
            m_pGrid->StopLoadingThread();
        m_pGrid->ReleaseImages();
    }
    // Remembered apart from the patient in the details, so that deleting this one can stop the
    // loader and drop the images.
    m_LoadPatient = patient;
    m_bHasLoadPatient = true;

    if (!QueryPatientImages(patient)) {
        m_bImagesLoading = false;
        ::MessageBox(this, GetMultiString(20, 10), GetMultiString(20, 9));
        return false;
    }
    if (m_pGrid) {
        if (CImageViewForm* form = m_pGrid->Form())
            form->ShowPatientCaption(&patient);
        // Clears m_bImagesLoading at once when nothing was queued, else when the load ends.
        m_pGrid->StartLoadingThread();
    } else {
        m_bImagesLoading = false;
    }
    WriteUserActionLog(QStringLiteral("환자 영상 조회"), patient.PATIENT_ID);
    return true;
}

bool CSelPatForm::QueryPatientImages(const PATIENT_TABLE& patient)
{
    CDBConnection* db = Database();
    const tz::BrowserSettings& settings = tz::ImageSettings::Current()->browser;
    const bool newestFirst = settings.OrderNewestFirst();
    // By date, one read covers everything. Otherwise three reads run in turn, so volumes precede
    // projections and both precede the rest; the newest-first setting is handed to each read and
    // so orders rows within a group only.
    const std::vector<ImageGroup> groups = settings.ImageListByDate()
                                               ? std::vector<ImageGroup>{ImageGroup::All}
                                               : std::vector<ImageGroup>{ImageGroup::CtVolumes,
                                                                         ImageGroup::CtProjections, ImageGroup::Others};
    // Kept across all groups, so a share that failed in the first is not tried again in the third.
    QStringList failedStorages;
    for (ImageGroup group : groups) {
        std::vector<IMAGE_TABLE> rows;
        QString error;
        if (!db || !ReadPatientImages(*db, patient.PATIENT_ID, group, newestFirst, &rows, &error)) {
            WriteDayLog(QStringLiteral("The images of patient %1 could not be read: %2").arg(patient.PATIENT_ID, error),
                        0);
            return false;
        }
        const bool countsFaces = group == ImageGroup::Others || group == ImageGroup::All;
        for (const IMAGE_TABLE& row : rows) {
            // Counted before the storage is resolved, so an image on an unreachable share still
            // counts.
            if (countsFaces && row.TYPE_CODE == QLatin1String("10"))
                ++m_nFaceCount;
            QString root;
            // Only this row is dropped; the load goes on with the next.
            if (!StorageRootOf(row, &root, &failedStorages))
                continue;
            // Appended only together with the list row, which keeps both in step: if B of A, B, C
            // is skipped, entry 0 belongs to A and entry 1 to C.
            m_arrProjectIni.append(ProjectPathOf(root, row));
            m_listImg->AddImage(row);
            if (m_pGrid)
                m_pGrid->AddLoadRecord(row);
        }
    }
    return true;
}

// Finds the root folder for a record's storage number. Number 0 is the main image root and always
// succeeds, even with an empty root when there is no configuration; other numbers are looked up in
// the storage table.
bool CSelPatForm::StorageRootOf(const IMAGE_TABLE& record, QString* root, QStringList* failed)
{
    CONFIG_INFO* cfg = Config();
    if (record.STORAGE_NUM == QLatin1String("0")) {
        *root = cfg ? cfg->MainImageRoot() : QString();
        return true;
    }
    const qsizetype i = cfg ? cfg->m_arrStorageNo.indexOf(record.STORAGE_NUM) : -1;
    // Without a configuration the index is -1, so the first test also keeps cfg from being
    // dereferenced. The second covers a number that has no matching entry in the path list.
    if (i < 0 || i >= cfg->m_arrStoragePath.size()) {
        WriteDayLog(QStringLiteral("Image %1 names storage %2, which is not in the storage table; it is not loaded")
                        .arg(record.SOPINSTANCE_UID, record.STORAGE_NUM),
                    0);
        return false;
    }
    if (failed && failed->contains(record.STORAGE_NUM))
        return false;
    *root = ::StorageRootOf(*cfg, record.STORAGE_NUM);
    if (!root->isEmpty())
        return true;
    // One message per storage and load: every row of that share would fail the same way.
    if (failed)
        failed->append(record.STORAGE_NUM);
    ShowShareFailure(int(i));
    return false;
}

// Uses value(), which yields an empty text where one of the parallel lists is shorter than the
// index.
void CSelPatForm::ShowShareFailure(int i)
{
    const CONFIG_INFO* cfg = Config();
    if (!cfg)
        return;
    ::MessageBox(this,
                 StorageFailureText(cfg->m_arrStoragePath.value(i), cfg->m_arrStorageLocalPath.value(i),
                                    cfg->m_arrStorageNickname.value(i)),
                 GetMultiString(20, 3));
}

// Gives either an existing project file or, failing that, the image's folder with a trailing
// slash, so the two kinds of result can be told apart.
QString CSelPatForm::ProjectPathOf(const QString& root, const IMAGE_TABLE& record)
{
    if (!record.PROJECTINI.isEmpty()) {
        const QString ini = tz::store::StoredPath(root, record.FILE_PATH, record.PROJECTINI, QStringLiteral(".ini"));
        if (!ini.isEmpty() && QFileInfo(ini).isFile())
            return ini;
    }
    QString folder = record.FILE_PATH;
    folder.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // cleanPath strips a trailing slash, so it is added afterwards: a FILE_PATH of A\B ends as
    // A/B/ below the root.
    return QDir::cleanPath(tz::ToNativePath(root) + QLatin1Char('/') + folder) + QLatin1Char('/');
}

// Empties list and grid together. With no records listed it does nothing, so a caller that must
// stop the loader in any case has to do that itself.
void CSelPatForm::ClearImages()
{
    if (m_listImg->RecordCount() == 0)
        return;
    // The loader reads its own copies; it is stopped and joined before the records and images go.
    if (m_pGrid && m_pGrid->IsLoading())
        m_pGrid->StopLoadingThread();
    m_listImg->RemoveAllImages();
    if (m_pGrid)
        m_pGrid->ReleaseImages();
}

// Adds one image to what is already shown, without clearing or querying again. Without a grid it
// only appears in the list.
void CSelPatForm::AddNewImageAndShow(const IMAGE_TABLE& record)
{
    m_listImg->AddImage(record);
    if (m_pGrid) {
        // The record joins the grid's records before its load is requested, the same order as in a
        // full load.
        m_pGrid->AddLoadRecord(record);
        m_pGrid->LoadImageRecord(record, true);
    }
}
