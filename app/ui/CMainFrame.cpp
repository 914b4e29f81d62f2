#include "CMainFrame.h"
#include "AppMessages.h"
#include "CViriVedozaView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QPointer>

namespace {
QPointer<CMainFrame> g_frame;
}

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent)
{
    setObjectName("MainFrame");
    g_frame = this;
}

CMainFrame::~CMainFrame()
{
    if (m_pView)
        m_pView->OnDestroy();
}

CMainFrame* CMainFrame::Instance()
{
    return g_frame.data();
}

bool CMainFrame::LoadFrame()
{
    PreCreateWindow();
    if (!OnCreate())
        return false;
    m_pOwnedView = new CViriVedozaView(this);
    setCentralWidget(m_pOwnedView);
    m_pOwnedView->OnInitialUpdate();
    return true;
}

void CMainFrame::PreCreateWindow()
{
    setWindowTitle(QStringLiteral("Tesk-Zirure"));
    setMinimumSize(1020, 800);
}

bool CMainFrame::OnCreate()
{
    QMenuBar* bar = menuBar();
    m_menuProgram = bar->addMenu(QStringLiteral("Program"));
    m_menuImage = bar->addMenu(QStringLiteral("Image"));
    m_menuHelp = bar->addMenu(QStringLiteral("Help"));
    return true;
}

void CMainFrame::OnCommand(int id)
{
    if (m_pView)
        m_pView->OnCommand(id);
}

quintptr CMainFrame::FrameHandle() const
{
    return quintptr(winId());
}

long CMainFrame::OnProjectSavedNotification(quintptr wParam, qintptr)
{
    if (wParam != FrameHandle() && m_pView)
        m_pView->SendViewMessage(WM_PROJECT_SAVED, 0, 0);
    return 0;
}

long CMainFrame::OnTesk3DOpen(quintptr wParam, qintptr)
{
    if (wParam != FrameHandle())
        m_bTesk3DOpened = 1;
    return 0;
}

long CMainFrame::OnRegisteredMessage(const QString&, quintptr, qintptr)
{
    return 0;
}

bool CMainFrame::OnCopyData(quintptr, quint32, const QByteArray&)
{
    return false;
}

bool CMainFrame::OnClose()
{
    return true;
}

void CMainFrame::closeEvent(QCloseEvent* e)
{
    if (!OnClose()) {
        e->ignore();
        return;
    }
    if (m_pView)
        m_pView->OnDestroy();
    e->accept();
}

bool IsOutside3DModuleRunning()
{
    return false;
}
