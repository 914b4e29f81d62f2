// Deleting images of the image list.
#include "CListCtrlImg.h"

#include "AppConfig.h"
#include "BrowserMessages.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "DataAccess.h"
#include "ImageDelete.h"
#include "IniFile.h"
#include "MessageBox.h"

#include <QApplication>
#include <memory>

// Deletes images of the list in a background job. The selection and the thumbnail strip both lead
// to StartImageDelete, which checks rights, asks the user and copies the records before the job
// runs. FinishImageDelete then reports failures and has the panel show the patient again. Request
// and result are shared between the two, and the wait cursor set at the start must be restored
// exactly once.
void CListCtrlImg::OnDeleteImage()
{
    DeleteSelectedImages();
}

void CListCtrlImg::DeleteSelectedImages()
{
    StartImageDelete(SelectedRows(), false);
}

void CListCtrlImg::DeleteImageOfRow(int row)
{
    // The strip names its image by row; the list's selection plays no part.
    if (!Record(row))
        return;
    StartImageDelete({row}, true);
}

// The checks run in order: authority, rows and database, a running deletion, then the user's
// consent. Nothing is copied or started until all have passed.
void CListCtrlImg::StartImageDelete(const std::vector<int>& rows, bool fromThumbnail)
{
    if (!m_pConfig || m_pConfig->m_nAuthority == 0 || m_pConfig->m_nAuthority == 2) {
        ::MessageBox(this, GetMultiString(20, 25), GetMultiString(20, 24));
        return;
    }
    const int deleteDay = GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("deleteday"), 0, GetMainIniPath());
    if (rows.empty() || !m_pDB)
        return;
    if (IsDeleting()) {
        ::MessageBox(this, GetMultiString(20, 100), GetMultiString(20, 3));
        return;
    }
    if (::MessageBox(this, GetMultiString(20, 33), GetMultiString(20, 3), MB_YESNO) != IDYES)
        return;

    auto request = std::make_shared<IMAGE_DELETE_REQUEST>();
    // The job works on copies, since row numbers and record pointers may no longer fit once the
    // list is sorted or reloaded.
    request->records = RecordCopies(rows);
    if (request->records.empty())
        return;
    request->deleteDay = deleteDay;
    request->store = STORE_CONTEXT::FromConfig(*m_pConfig);
    request->source = fromThumbnail ? ImageDeleteSource::Thumbnail : ImageDeleteSource::ImageList;

    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto result = std::make_shared<IMAGE_DELETE_RESULT>();
    // The job holds the bare pointer, so the connection must outlive it.
    CDBConnection* db = m_pDB;
    m_deleteJob = tz::JobRunner::Instance().Start(
        QStringLiteral("image-delete"),
        [db, request, result](tz::JobContext&) {
            *result = RunImageDelete(*db, *request);
            return QVariant();
        },
        this, [this, request, result](const QVariant&) { FinishImageDelete(*request, *result); });
    // Without a job FinishImageDelete will not run, so the cursor is restored here.
    if (!m_deleteJob.IsValid()) {
        QApplication::restoreOverrideCursor();
        request->store.Log(QStringLiteral("The deletion of %1 images could not be started").arg(request->records.size()));
    }
}

void CListCtrlImg::FinishImageDelete(const IMAGE_DELETE_REQUEST& request, const IMAGE_DELETE_RESULT& result)
{
    QApplication::restoreOverrideCursor();
    if (result.shareFailedIndex >= 0)
        ::MessageBox(this, request.store.ShareFailureText(result.shareFailedIndex), GetMultiString(20, 3));
    // Each failed row brings two boxes, first the statement and then its error.
    for (const IMAGE_DELETE_ROW_FAILURE& failure : result.rowFailures) {
        ::AfxMessageBox(failure.statement);
        ::AfxMessageBox(failure.error);
    }
    if (result.readBack == DB_READ_ERROR)
        ::MessageBox(this, GetMultiString(20, 23) + result.readBackError, GetMultiString(20, 22));
    if (m_pConfig)
        request.store.CopyConnectedFlagsTo(*m_pConfig);

    // The panel shows the patient again on every way out (earlier rows may be gone even when the run stopped); its
    // reload rebuilds this list, the grid and the strip.
    std::unique_ptr<PATIENT_TABLE> patient =
        result.readBack == DB_FOUND ? std::make_unique<PATIENT_TABLE>(result.patient) : nullptr;
    QWidget* owner = Owner();
    // The patient is lent, not given: it is freed when this method returns, so the receiver must
    // not keep the pointer. Null is sent when the patient was not read back.
    tz::SendMessage(owner, WM_SELECT_PATIENT, reinterpret_cast<WPARAM>(patient.get()), 0);
    // Without a patient to show, no deleted image may stay listed or in the viewer.
    if (!patient) {
        // An owner of another type has no ClearImages(), so the list then empties only itself.
        if (auto* panel = qobject_cast<CSelPatForm*>(owner))
            panel->ClearImages();
        else
            RemoveAllImages();
    }
}
