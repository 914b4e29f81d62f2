// The browser's window messages to the panel, and what the panel asks of the 3D viewers and reconstructions.
#include "CSelPatForm.h"

#include "AppConfig.h"
#include "CONFIG_INFO.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CMsgDlg.h"
#include "CSWMainWnd.h"
#include "CSWThumbWnd.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "ImageStore.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "SysUtil.h"

#include <QFileInfo>

// Panel messages travel as Qt events: the value WindowProc returns is stored in the event itself,
// so a sender that still holds the event can read it after delivery. Everything else goes on to
// QWidget, without which painting, layout and focus would stop working.
bool CSelPatForm::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
        return true;
    }
    return QWidget::event(e);
}

// wParam is cast to both pointer types up front, but the message alone decides which cast is
// meaningful; using the other one would read a record as the wrong type. The pointed-to record has
// to stay valid for the whole call, and lParam is ignored. Unknown messages answer 0, the same
// value as a handled message without a result.
LRESULT CSelPatForm::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    const auto* patient = reinterpret_cast<const PATIENT_TABLE*>(wParam);
    const auto* image = reinterpret_cast<const IMAGE_TABLE*>(wParam);
    switch (message) {
    case WM_SELECT_PATIENT:
        return OnSelectPatient(patient);
    case WM_PATIENT_DBLCLK:
        if (m_pGrid)
            m_pGrid->ClearActivePaneOverlay();
        return 0;
    case WM_IMAGELIST_SORTED:
        OnImageListSorted();
        return 0;
    case WM_IMAGELIST_DBLCLK:
        if (image)
            Open3DViewer(*image, true, -1);
        return 0;
    case WM_IMAGELIST_CDREC:
        if (image)
            Open3DViewerDefault(*image);
        return 0;
    case WM_IMAGEDRAG_BEGIN:
        m_bImageDrag = true;
        m_listPat->m_bImageDragWatch = true;
        return 0;
    // A press on the patient list ends a drag just as the end message does. The release has its
    // own case below, because it must still find m_bImageDrag set to recognise a drop.
    case WM_IMAGEDRAG_END:
    case WM_PATIENTLIST_LBUTTONDOWN:
        m_bImageDrag = false;
        m_listPat->m_bImageDragWatch = false;
        return 0;
    case WM_PATIENTLIST_LBUTTONUP:
        OnPatientListButtonUp();
        return 0;
    case WM_IMAGELIST_CTRECON:
        return image ? OnCtReconRequest(*image) : 0;
    case WM_IMAGELIST_PANORECON:
        return image ? OnPanoReconRequest(*image) : 0;
    default:
        return 0;
    }
}

// Answers 1 only when an image load was started. A null patient still goes to ShowPatientInfo but
// starts no load, so the answer is 0.
LRESULT CSelPatForm::OnSelectPatient(const PATIENT_TABLE* patient)
{
    // Only the patient page acts on a selection; on another tab it is dropped.
    if (m_pTabs && m_pTabs->CurrentTab() != 0)
        return 0;
    // The refusal comes before the strip, the patient details or the load are touched, so the
    // panel keeps its present state while the list is being rewritten.
    if (m_listImg && m_listImg->IsRewriting()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 3), GetMultiString(20, 106));
        return 0;
    }
    if (m_pStrip)
        m_pStrip->SetCurrentIndex(-1);
    ShowPatientInfo(patient);
    // The patient list's record may go while the load runs; the load works on a copy.
    bool started = false;
    if (patient) {
        const PATIENT_TABLE copy = *patient;
        started = LoadPatientImages(copy);
    }
    if (m_pGrid)
        m_pGrid->ClearActivePaneOverlay();
    return started ? 1 : 0;
}

void CSelPatForm::OnPatientListButtonUp()
{
    // An ordinary click also ends in a release; the flag tells it from a drop.
    if (!m_bImageDrag)
        return;
    // The drag is ended before any message box or move starts, so a further release arriving
    // meanwhile finds no drag and cannot start a second drop.
    m_bImageDrag = false;
    m_listPat->m_bImageDragWatch = false;
    const CONFIG_INFO* cfg = Config();
    // A missing configuration counts as no authority: the drop is refused with the same message.
    if (!cfg || cfg->m_nAuthority == 0) {
        ::MessageBox(this, GetMultiString(20, 25), GetMultiString(20, 24));
        return;
    }
    // An installed hook replaces DropImagesOnPatient completely, including its check of the target
    // patient and its confirmation.
    if (m_fnMoveDroppedImages)
        m_fnMoveDroppedImages();
    else
        DropImagesOnPatient();
}

void CSelPatForm::OnImageListSorted()
{
    // Only the list of the patient the viewer shows is the grid's to follow.
    const IMAGE_TABLE* first = m_listImg->Record(0);
    if (!first || !m_bHasLoadPatient || m_LoadPatient.PATIENT_ID != first->PATIENT_ID)
        return;
    // The grid shows the images in the list's new order: the rows are queued again after the old order and the
    // grid keeps the second half.
    if (!m_pGrid || m_pGrid->IsLoading() || m_pGrid->m_LoadList.empty())
        return;
    // Without this every image would be filed a second time beside its old place.
    m_pGrid->ClearTypeArrays();
    // The records are added in row order, and the sort runs once, after the last of them.
    for (const IMAGE_TABLE& record : m_listImg->RecordCopies())
        m_pGrid->AddLoadRecord(record);
    m_pGrid->SortImagesByType();
}

// ---- 3D viewers ----

namespace {
// Codes are compared as whole text, so "01" matches but "1" does not. Open3DViewer uses the answer
// to choose between a 3D viewer and the grid.
bool Is3DRecord(const IMAGE_TABLE& record)
{
    static const QStringList kinds = {QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("10"),
                                      QStringLiteral("11"), QStringLiteral("12")};
    return kinds.contains(record.TYPE_CODE);
}
}  // namespace

void CSelPatForm::Open3DViewer(const IMAGE_TABLE& record, bool copyCurrent, int kind)
{
    if (!Is3DRecord(record)) {
        // A 2D image has no 3D viewer: the grid shows it.
        if (m_pGrid)
            m_pGrid->ShowImageByType(record);
        return;
    }
    // The viewer gets m_CurPatient, the patient whose details are shown, and not m_LoadPatient,
    // the one whose images were loaded.
    Browser3D().Open3DViewer(this, m_CurPatient, record, copyCurrent, kind, m_nFaceCount);
}

void CSelPatForm::Open3DViewerDefault(const IMAGE_TABLE& record)
{
    Browser3D().Open3DViewerDefault(this, m_CurPatient, record);
}

void CSelPatForm::OpenSelectedImageIn3D()
{
    // GetCTImage fills the local record and reports the outcome as a number. 0 and -1 share text
    // 15, -2 gives 16 and -3 gives 17; any other answer leaves text at 0, which here means no
    // error, and the record is opened.
    IMAGE_TABLE record;
    const int answer = m_listImg->GetCTImage(-1, &record);
    int text = 0;
    if (answer == 0 || answer == -1)
        text = 15;
    else if (answer == -2)
        text = 16;
    else if (answer == -3)
        text = 17;
    if (text) {
        ::MessageBox(this, GetMultiString(20, text), GetMultiString(20, 14));
        return;
    }
    Open3DViewer(record, true, -1);
}


// ---- reconstructions ----

CtReconEngine CSelPatForm::ReconEngineOf(const QString& modeText)
{
    // The search is case-sensitive and the first hit wins: a text holding both "KALSEN" and
    // "V-LUMA" yields Kalsen. Without a hit the result is None, on which OnCtReconRequest stops
    // before its dialog.
    if (modeText.contains(QLatin1String("FALMERO")))
        return CtReconEngine::Falmero;
    if (modeText.contains(QLatin1String("KALSEN")))
        return CtReconEngine::Kalsen;
    if (modeText.contains(QLatin1String("V-LUMA")))
        return CtReconEngine::VLuma;
    if (modeText.contains(QLatin1String("ARC-Z")))
        return CtReconEngine::ArcZ;
    return CtReconEngine::None;
}

// Fills m_ReconRequest step by step: record, storage root, engine, engine settings, then the
// user's choice. Every path answers 0, so the sender cannot tell a started reconstruction from a
// cancelled one, and an early return leaves the request partly filled.
LRESULT CSelPatForm::OnCtReconRequest(const IMAGE_TABLE& record)
{
    // The worker gets its own copy; the list's record may be gone by the time it reads it.
    m_ReconRequest = CT_RECON_REQUEST();
    m_ReconRequest.record = record;

    CONFIG_INFO* cfg = Config();
    QString root;
    if (record.STORAGE_NUM == QLatin1String("0")) {
        root = cfg ? cfg->MainImageRoot() : QString();
    } else {
        // Storage numbers and paths are parallel lists. With numbers {"1", "2"}, a record on
        // storage "2" gives i = 1 and needs at least two paths. Without a configuration i is -1,
        // so the branch that dereferences cfg is reached only when cfg exists.
        const qsizetype i = cfg ? cfg->m_arrStorageNo.indexOf(record.STORAGE_NUM) : -1;
        if (i < 0 || i >= cfg->m_arrStoragePath.size()) {
            // An unlisted storage is only logged and the request goes on with an empty root,
            // whereas a listed storage whose root comes back empty ends the request below.
            WriteDayLog(QStringLiteral("CT reconstruction of %1: storage %2 is not in the storage table")
                            .arg(record.SOPINSTANCE_UID, record.STORAGE_NUM),
                        0);
        } else {
            root = ::StorageRootOf(*cfg, record.STORAGE_NUM);
            if (root.isEmpty()) {
                if (m_pGrid && m_pGrid->Toolbar())
                    m_pGrid->Toolbar()->ShowProgress(false);
                ShowShareFailure(int(i));
                return 0;
            }
        }
    }
    m_ReconRequest.storageRoot = root;

    const CtReconEngine engine = ReconEngineOf(tz::ImageSettings::Current()->browser.deviceModeText);
    if (engine == CtReconEngine::None)
        return 0;
    m_ReconRequest.engine = engine;
    // Only this engine takes settings from the image's project file; for the others these fields
    // keep the values of a fresh request.
    if (engine == CtReconEngine::Falmero) {
        const QString project = tz::store::StoredPath(root, record.FILE_PATH, record.PROJECTINI, QStringLiteral(".ini"));
        const bool newRecon = tz::IniFile::ReadString(project, QStringLiteral("Recon"), QStringLiteral("NewRecon"),
                                                      QStringLiteral("0"))
                              == QLatin1String("1");
        // The two section names differ only by a blank, and NewRecon selects between them: exactly
        // "1" reads "Reconsettings", anything else, or no entry, reads "Recon settings".
        const QString section = newRecon ? QStringLiteral("Reconsettings") : QStringLiteral("Recon settings");
        // A missing key and an empty project path both give 0.
        const auto value = [&](const char* key) {
            return project.isEmpty() ? 0 : tz::IniFile::ReadInt(project, section, QString::fromLatin1(key), 0);
        };
        m_ReconRequest.sharpenMode = value("SHARPEN_MODE");
        m_ReconRequest.medianMode = value("MEDIAN_MODE");
        m_ReconRequest.medianMode1 = value("MEDIAN_MODE1");
        m_ReconRequest.iterValue = value("IterValue");
    }
    const int choice = Browser3D().RunCTReconDialog(this);
    // A negative choice means no start; m_nReconChoice then keeps its earlier value.
    if (choice < 0)
        return 0;
    m_nReconChoice = choice;
    m_ReconRequest.choice = choice;
    Browser3D().StartCTRecon(this, m_ReconRequest);
    return 0;
}

LRESULT CSelPatForm::OnPanoReconRequest(const IMAGE_TABLE& record)
{
    // Resetting the request drops the root, engine and settings of an earlier CT request. The
    // panoramic start takes the record and the choice as arguments, so the choice is not put in
    // the request.
    m_ReconRequest = CT_RECON_REQUEST();
    m_ReconRequest.record = record;
    const int choice = Browser3D().RunPanoReconDialog(this);
    if (choice < 0)
        return 0;
    m_nReconChoice = choice;
    Browser3D().StartPanoRecon(this, record, choice);
    return 0;
}
