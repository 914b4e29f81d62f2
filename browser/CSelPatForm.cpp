#include "CSelPatForm.h"
// Interim: the panel's contract with the old load path; the panel is being written.
#include "AppMessages.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "LogFile.h"
#include "ViewerBrowser.h"

#include <QContextMenuEvent>
#include <QVBoxLayout>

CSelPatForm::CSelPatForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("SelPatForm");
    auto* lay = new QVBoxLayout(this);
    m_listPat = new CListCtrlPat(this);
    m_listImg = new CListCtrlImg(this);
    lay->addWidget(m_listPat);
    lay->addWidget(m_listImg);
}

CSelPatForm::~CSelPatForm() = default;

void CSelPatForm::SetViewer(CViriVedozaView* view, CImageViewWnd* grid)
{
    m_pView = view;
    m_pGrid = grid;
}

void CSelPatForm::SetContext(CDBConnection* db, CONFIG_INFO* config)
{
    m_pDB = db;
    m_pConfig = config;
}

CDBConnection* CSelPatForm::Database() const
{
    if (m_pView)
        return &m_pView->m_db;
    return m_pDB ? m_pDB : (m_pGrid ? m_pGrid->Database() : nullptr);
}

CONFIG_INFO* CSelPatForm::Config() const
{
    return m_pView ? &m_pView->m_Cfg : m_pConfig;
}

void CSelPatForm::FillPatientList(const std::vector<PATIENT_TABLE>&) {}
void CSelPatForm::AddPatientAndSelect(const PATIENT_TABLE&, bool) {}
void CSelPatForm::ShowPatientInfo(const PATIENT_TABLE*) {}

bool CSelPatForm::LoadPatientImages(const PATIENT_TABLE& patient)
{
    if (m_bImagesLoading || !m_pGrid)
        return false;
    CDBConnection* db = Database();
    if (!db)
        return false;
    std::vector<IMAGE_TABLE> rows;
    QString error;
    if (!ReadPatientImages(*db, patient.PATIENT_ID, ImageGroup::All, true, &rows, &error)) {
        WriteDayLog(QStringLiteral("Image rows of patient %1 not read: %2").arg(patient.PATIENT_ID, error), 0);
        return false;
    }
    m_pGrid->ReleaseImages();
    if (CImageViewForm* form = m_pGrid->Form())
        form->ShowPatientCaption(&patient);
    m_bImagesLoading = true;
    m_listImg->RemoveAllImages();
    for (const IMAGE_TABLE& r : rows) {
        m_listImg->AddImage(r);
        m_pGrid->AddLoadRecord(r);
    }
    m_CurPatient = patient;
    m_bHasPatient = true;
    m_pGrid->StartLoadingThread();
    return true;
}

void CSelPatForm::ClearImages() {}
void CSelPatForm::ReconnectDatabase() {}
void CSelPatForm::ReloadDatabase() {}
void CSelPatForm::SetDetailsEditable(bool) {}

bool CSelPatForm::ResendCurrentPatient()
{
    if (!m_bHasPatient)
        return false;
    PATIENT_TABLE again = m_CurPatient;
    tz::SendMessage(this, WM_SELECT_PATIENT, WPARAM(&again), 0);
    return true;
}

void CSelPatForm::AddNewImageAndShow(const IMAGE_TABLE& record)
{
    m_listImg->AddImage(record);
    if (m_pGrid) {
        m_pGrid->AddLoadRecord(record);
        m_pGrid->LoadImageRecord(record, true);
    }
}

std::vector<IMAGE_TABLE> CSelPatForm::Images() const
{
    return m_listImg->RecordCopies();
}

std::vector<int> CSelPatForm::SelectedImageRows() const
{
    return m_listImg->SelectedRows();
}

int CSelPatForm::ImageListAnswer(const std::vector<IMAGE_TABLE>& rows, const std::vector<int>& selected, int index,
                                 bool ctOnly, IMAGE_TABLE* record)
{
    return ::ImageListAnswer(rows, selected, index, ctOnly, record);
}

QString CSelPatForm::MaskResidentNo(const QString& pid, bool) { return pid; }
QString CSelPatForm::MaskPhone(const QString& phone) { return phone; }
void CSelPatForm::Open3DViewer(const IMAGE_TABLE&, bool, int) {}
void CSelPatForm::Open3DViewerDefault(const IMAGE_TABLE&) {}
void CSelPatForm::OpenSelectedImageIn3D() {}
void CSelPatForm::OpenCTProjectByFileName(const QString& fileName)
{
    if (m_fnOpenCTProjectByFileName)
        m_fnOpenCTProjectByFileName(fileName);
}
CtReconEngine CSelPatForm::ReconEngineOf(const QString&) { return CtReconEngine::None; }

LRESULT CSelPatForm::WindowProc(UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_SELECT_PATIENT) {
        const auto* p = reinterpret_cast<const PATIENT_TABLE*>(wParam);
        return p && LoadPatientImages(*p) ? 1 : 0;
    }
    return 0;
}

QWidget* CSelPatForm::Control(int) const { return nullptr; }

bool CSelPatForm::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        m->SetResult(WindowProc(m->message(), m->wParam(), m->lParam()));
        return true;
    }
    return QWidget::event(e);
}

bool CSelPatForm::eventFilter(QObject* watched, QEvent* e) { return QWidget::eventFilter(watched, e); }
void CSelPatForm::resizeEvent(QResizeEvent* e) { QWidget::resizeEvent(e); }
void CSelPatForm::keyPressEvent(QKeyEvent* e) { QWidget::keyPressEvent(e); }
void CSelPatForm::BuildControls() {}
void CSelPatForm::LayoutControls() {}
bool CSelPatForm::QueryPatientImages(const PATIENT_TABLE&) { return false; }
QString CSelPatForm::StorageRootOf(const IMAGE_TABLE&, bool* known) { if (known) *known = false; return {}; }
void CSelPatForm::OnSelectPatient(const PATIENT_TABLE*) {}
void CSelPatForm::OnCtReconRequest(const IMAGE_TABLE&) {}
void CSelPatForm::OnPanoReconRequest(const IMAGE_TABLE&) {}
void CSelPatForm::OnPatientListButtonUp() {}
bool CSelPatForm::RefreshRunning() const { return false; }
