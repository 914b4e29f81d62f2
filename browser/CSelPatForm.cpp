#include "CSelPatForm.h"
#include "CImageViewForm.h"
#include "AppMessages.h"
#include "CImageViewWnd.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "ViewerBrowser.h"
#include "LogFile.h"

#include <QContextMenuEvent>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>

CSelPatForm::CSelPatForm(QWidget* parent) : QWidget(parent)
{
    setObjectName("SelPatForm");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    m_pList = new QListWidget(this);
    m_pList->setObjectName("imageList");
    m_pList->setContextMenuPolicy(Qt::NoContextMenu);  // the form handles the right click
    lay->addWidget(m_pList);
}

void CSelPatForm::SetViewer(CViriVedozaView* view, CImageViewWnd* grid)
{
    m_pView = view;
    m_pGrid = grid;
}

bool CSelPatForm::LoadPatientImages(const PATIENT_TABLE& patient)
{
    // The loader fills the grid's arrays without a lock; emptying them now would pull them from under it.
    if (m_bImagesLoading || !m_pGrid)
        return false;
    CDBConnection* db = m_pView ? &m_pView->m_db : m_pGrid->Database();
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
    m_Images = std::move(rows);
    m_pList->clear();
    for (const IMAGE_TABLE& r : m_Images) {
        m_pList->addItem(r.FILE_NAME);
        m_pGrid->AddLoadRecord(r);
    }
    m_CurPatient = patient;
    m_bHasPatient = true;
    m_pGrid->StartLoadingThread();
    return true;
}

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
    m_Images.push_back(record);
    m_pList->addItem(record.FILE_NAME);
    if (m_pGrid) {
        m_pGrid->AddLoadRecord(record);
        m_pGrid->LoadImageRecord(record, true);
    }
}

bool CSelPatForm::event(QEvent* e)
{
    if (e->type() == WindowMessageEvent::EventType()) {
        auto* m = static_cast<WindowMessageEvent*>(e);
        if (m->message() == WM_SELECT_PATIENT) {
            const auto* p = reinterpret_cast<const PATIENT_TABLE*>(m->wParam());
            m->SetResult(p && LoadPatientImages(*p) ? 1 : 0);
            return true;
        }
    }
    return QWidget::event(e);
}

void CSelPatForm::contextMenuEvent(QContextMenuEvent* e)
{
    CMainFrame* f = FindMainFrame(this);
    if (f && f->m_pView)
        f->m_pView->SendViewMessage(WM_SHOW_IMAGE_MENU, quintptr(e->globalPos().x()), qintptr(e->globalPos().y()));
}

int CSelPatForm::ImageListAnswer(const std::vector<IMAGE_TABLE>& rows, const std::vector<int>& selected, int index,
                                 bool ctOnly, IMAGE_TABLE* record)
{
    return ::ImageListAnswer(rows, selected, index, ctOnly, record);
}
