/*
 * Forwards the grid's requests to the patient panel, the tab window and the thumbnail strip. When
 * the needed window is gone, a request does nothing or returns a neutral value such as 0, -1,
 * false, null or an empty list. Thumbnail state is split: the highlight and project file sit in
 * the image's own thumb object, while position and scrolling belong to the strip. The list queries
 * hand out copies of records, whereas the migrate-state and UID setters change the panel's records
 * in place.
 */
#include "ViewerBrowserLink.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CSWMainWnd.h"
#include "CSWThumbWnd.h"
#include "CSelPatForm.h"
#include "CThumb.h"

ViewerBrowserLink::ViewerBrowserLink(CSelPatForm* form, CSWMainWnd* tabs, CSWThumbWnd* strip, QObject* parent)
    : QObject(parent), m_pForm(form), m_pTabs(tabs), m_pStrip(strip)
{
}

void ViewerBrowserLink::SetLoadingBusy(bool busy)
{
    // The flag is kept in the panel, not here, so code that works on the panel directly sees the
    // same state.
    if (m_pForm)
        m_pForm->m_bImagesLoading = busy;
}

bool ViewerBrowserLink::IsLoadingBusy() const
{
    return m_pForm && m_pForm->m_bImagesLoading;
}

bool ViewerBrowserLink::TakeScrollToCurrent()
{
    if (!m_pForm || !m_pForm->m_bScrollToCurrent)
        return false;
    // Reading uses the request up: a second call returns false until the panel sets the flag
    // again.
    m_pForm->m_bScrollToCurrent = false;
    return true;
}

bool ViewerBrowserLink::ResendCurrentPatient()
{
    return m_pForm && m_pForm->ResendCurrentPatient();
}

void ViewerBrowserLink::SelectTab(int tab)
{
    if (m_pTabs)
        m_pTabs->SelectTab(tab, 0, 0);
}

int ViewerBrowserLink::CurrentTab() const
{
    return m_pTabs ? m_pTabs->CurrentTab() : 0;
}

bool ViewerBrowserLink::IsTabVisible(int tab) const
{
    // A static rule of the tab window class, so the answer does not depend on the window still
    // being there.
    return CSWMainWnd::IsTabVisible(tab);
}

void ViewerBrowserLink::ClearThumbs()
{
    if (m_pStrip)
        m_pStrip->ClearThumbs();
}

void ViewerBrowserLink::AddThumb(CMedImage* image)
{
    // The strip is handed the image's own thumb object, so an image without one cannot be added.
    if (m_pStrip && image && image->m_pThumb)
        m_pStrip->AddThumb(image->m_pThumb);
}

int ViewerBrowserLink::ThumbCount() const
{
    return m_pStrip ? m_pStrip->Count() : 0;
}

CMedImage* ViewerBrowserLink::ThumbImage(int index) const
{
    // The strip may have no thumb at this index; the caller then gets null, as it does without a
    // strip.
    const CThumb* t = m_pStrip ? m_pStrip->Thumb(index) : nullptr;
    return t ? t->m_pImage : nullptr;
}

void ViewerBrowserLink::SetThumbHighlight(CMedImage* image, bool on)
{
    if (!image || !image->m_pThumb)
        return;
    // Only this image's flag changes; the caller switches the former image off with a call of its
    // own. The flag is set even without a strip, and update() merely schedules the repaint.
    image->m_pThumb->m_bCurrent = on ? 1 : 0;
    if (m_pStrip)
        m_pStrip->update();
}

void ViewerBrowserLink::SetThumbProjectFile(CMedImage* image, const QString& fileName)
{
    if (image && image->m_pThumb)
        image->m_pThumb->m_strProjectFile = fileName;
}

int ViewerBrowserLink::CurrentThumb() const
{
    // -1 stands for no strip, because 0 is a valid index.
    return m_pStrip ? m_pStrip->CurrentIndex() : -1;
}

void ViewerBrowserLink::SetCurrentThumb(int index)
{
    if (m_pStrip)
        m_pStrip->SetCurrentIndex(index);
}

int ViewerBrowserLink::ThumbScrollPos() const
{
    return m_pStrip ? m_pStrip->TopRow() : 0;
}

void ViewerBrowserLink::SetThumbScrollPos(int pos)
{
    if (m_pStrip)
        m_pStrip->SetTopRow(pos);
}

int ViewerBrowserLink::ThumbScrollLimit() const
{
    return m_pStrip ? m_pStrip->TopRowLimit() : 0;
}

void ViewerBrowserLink::EnsureThumbVisible(int index)
{
    if (m_pStrip)
        m_pStrip->EnsureVisible(index);
}

void ViewerBrowserLink::RepaintThumbs()
{
    if (m_pStrip)
        m_pStrip->RepaintFromGrid();
}

void ViewerBrowserLink::ScrollToThumb(int index)
{
    if (m_pStrip)
        m_pStrip->ScrollToThumb(index);
}

bool ViewerBrowserLink::ThumbClickInProgress() const
{
    return m_pStrip && m_pStrip->ClickInProgress();
}

void ViewerBrowserLink::AddNewImageAndShow(const IMAGE_TABLE& record)
{
    if (m_pForm)
        m_pForm->AddNewImageAndShow(record);
}

int ViewerBrowserLink::SelectedPatientCount(PATIENT_TABLE* patient) const
{
    // Without a panel *patient is left untouched, so the caller must look at the count before
    // using it.
    return m_pForm ? m_pForm->PatientList()->GetSelectedPatient(patient) : 0;
}

bool ViewerBrowserLink::HasCurrentPatient() const { return m_pForm && m_pForm->HasCurrentPatient(); }
bool ViewerBrowserLink::IsConvertingCapture() const { return m_pForm && m_pForm->m_bConverting; }

int ViewerBrowserLink::FirstSelectedImageRow() const
{
    if (!m_pForm)
        return -1;
    const std::vector<int> rows = m_pForm->ImageList()->SelectedRows();
    // The first row in the order SelectedRows() returns them; -1 when nothing is selected.
    return rows.empty() ? -1 : rows.front();
}

int ViewerBrowserLink::GetCTImage(int index, IMAGE_TABLE* record) const
{
    return m_pForm ? m_pForm->ImageList()->GetCTImage(index, record) : 0;
}

int ViewerBrowserLink::GetImage(int index, IMAGE_TABLE* record) const
{
    return m_pForm ? m_pForm->ImageList()->GetImage(index, record) : 0;
}

void ViewerBrowserLink::OpenCTProjectByFileName(const QString& fileName)
{
    if (m_pForm)
        m_pForm->OpenCTProjectByFileName(fileName);
}

// The last argument is unnamed because it has no effect on how the record is opened.
void ViewerBrowserLink::Open3DViewer(const IMAGE_TABLE& record, int kind, bool)
{
    if (m_pForm) {
        // The panel opens a 3D record and hands a 2D one to its grid.
        m_pForm->Open3DViewer(record, true, kind);
        return;
    }
    // Without a panel the grid takes the record itself, and kind is dropped on this path.
    if (CImageViewWnd* grid = m_pTabs ? m_pTabs->Grid() : nullptr)
        grid->ShowImageByType(record);
}

void ViewerBrowserLink::LaunchDAriv()
{
    // Sent as a command of the image list, so the launch runs through the list's own command
    // handler.
    if (m_pForm)
        m_pForm->ImageList()->OnCommand(kCmdImgLaunchDAriv);
}

void ViewerBrowserLink::LaunchTeskCeph()
{
    if (m_pForm)
        m_pForm->ImageList()->OnCommand(kCmdImgLaunchTeskCeph);
}

void ViewerBrowserLink::AddImageToList(const IMAGE_TABLE& record)
{
    if (m_pForm)
        m_pForm->ImageList()->AddImage(record);
}

std::vector<IMAGE_TABLE> ViewerBrowserLink::ImageListRecords() const
{
    // The records are returned by value: changing them does not change the panel.
    return m_pForm ? m_pForm->Images() : std::vector<IMAGE_TABLE>();
}

std::vector<PATIENT_TABLE> ViewerBrowserLink::PatientListRecords() const
{
    std::vector<PATIENT_TABLE> rows;
    if (!m_pForm)
        return rows;
    CListCtrlPat* list = m_pForm->PatientList();
    for (int i = 0; i < list->RecordCount(); ++i)
        if (const PATIENT_TABLE* p = list->Record(i))
            rows.push_back(*p);
    return rows;
}

bool ViewerBrowserLink::FindListedPatient(const QString& patientId, PATIENT_TABLE* patient) const
{
    if (!m_pForm)
        return false;
    CListCtrlPat* list = m_pForm->PatientList();
    const int i = list->FindRecord(patientId);
    if (i < 0)
        return false;
    // patient is optional for callers who only ask whether the ID is listed; it is written only on
    // success.
    if (patient)
        *patient = *list->Record(i);
    return true;
}

void ViewerBrowserLink::SetListedPatientMigrateState(const QString& patientId, const QString& state)
{
    if (!m_pForm)
        return;
    CListCtrlPat* list = m_pForm->PatientList();
    // No stop at the first match: each listed record with this ID gets the state. Only the records
    // in memory change here; nothing is stored or repainted.
    for (int i = 0; i < list->RecordCount(); ++i)
        if (PATIENT_TABLE* record = list->Record(i); record && record->PATIENT_ID == patientId)
            record->MIGRATE_STATE = state;
}

void ViewerBrowserLink::RenameListedImageUid(const QString& oldUid, const QString& newUid)
{
    // An empty old UID would match every record that has no UID and give them all the same new
    // one.
    if (!m_pForm || oldUid.isEmpty())
        return;
    for (const auto& record : m_pForm->ImageList()->Records())
        if (record && record->SOPINSTANCE_UID == oldUid)
            record->SOPINSTANCE_UID = newUid;
}
