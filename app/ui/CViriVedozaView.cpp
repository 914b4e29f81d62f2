#include "CViriVedozaView.h"
#include "AppMessages.h"
#include "BrowserPanels.h"
#include "CMainFrame.h"
#include "ViewerPanels.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimerEvent>

namespace {
// Posted view message until delivered on the user-interface thread.
class ViewMessageEvent : public QEvent {
public:
    static QEvent::Type Type()
    {
        static const int t = QEvent::registerEventType();
        return QEvent::Type(t);
    }
    ViewMessageEvent(unsigned m, quintptr w, qintptr l) : QEvent(Type()), msg(m), wParam(w), lParam(l) {}
    unsigned msg;
    quintptr wParam;
    qintptr lParam;
};
}  // namespace

CViriVedozaView::CViriVedozaView(QWidget* parent) : QWidget(parent)
{
    setObjectName("ViriVedozaView");
}

CViriVedozaView::~CViriVedozaView()
{
    OnDestroy();
}

bool CViriVedozaView::OnInitialUpdate()
{
    m_pFrame = FindMainFrame(this);
    if (m_pFrame)
        m_pFrame->m_pView = this;
    CreatePanels();
    PostViewMessage(WM_VIEW_INIT_DONE, 0, 0);
    m_nSavedTab = -1;
    return true;
}

void CViriVedozaView::CreatePanels()
{
    m_pSearchWnd = new CSWSearchWnd(this);
    m_pSearchWnd->setGeometry(1, 1, 200, 600);
    m_pMainWnd = new CSWMainWnd(this);
    m_pMainWnd->setGeometry(205, 1, 400, 600);
    m_pThumbWnd = new CSWThumbWnd(this);
    m_pThumbWnd->setGeometry(608, 1, 150, 600);
    m_pToolbarDlg = new CToolbarDlg(this);
    m_pSearchWnd->show();
    m_pMainWnd->show();
    m_pThumbWnd->show();
    m_pToolbarDlg->show();
    OnSize();
}

void CViriVedozaView::OnDestroy()
{
    if (m_bDestroyed)
        return;
    m_bDestroyed = true;
    m_bProjectCleanupRun = 0;
    m_bDeleteByDaysRun = 0;
    m_bDeleteByYearsRun = 0;
}

std::pair<int, int> CViriVedozaView::BusyRefusalText() const
{
    if (m_bCTImportBusy)
        return {20, 5};
    if (m_bCTReconBusy || m_bPanoReconBusy)
        return {20, 6};
    if (m_bImageImportBusy)
        return {20, 7};
    return {-1, -1};
}

long CViriVedozaView::WindowProc(unsigned msg, quintptr wParam, qintptr lParam)
{
    Q_UNUSED(wParam);
    Q_UNUSED(lParam);
    switch (msg) {
    case WM_VIEW_INIT_DONE:
        return 0;
    default:
        return 0;
    }
}

long CViriVedozaView::SendViewMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    return WindowProc(msg, wParam, lParam);
}

void CViriVedozaView::PostViewMessage(unsigned msg, quintptr wParam, qintptr lParam)
{
    QCoreApplication::postEvent(this, new ViewMessageEvent(msg, wParam, lParam));
}

bool CViriVedozaView::event(QEvent* e)
{
    if (e->type() == ViewMessageEvent::Type()) {
        auto* m = static_cast<ViewMessageEvent*>(e);
        WindowProc(m->msg, m->wParam, m->lParam);
        return true;
    }
    return QWidget::event(e);
}

void CViriVedozaView::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    OnSize();
}

void CViriVedozaView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(224, 224, 224));
}

void CViriVedozaView::OnSize()
{
    if (!m_pMainWnd)
        return;
    const int W = width();
    const int H = height();
    const int T = m_pToolbarDlg->height();
    const int S = m_nSearchTabWidth;
    if (!m_bSingleImageMode && !m_bViewerOnlyMode) {
        m_pToolbarDlg->setGeometry(0, 0, W - 160, T);
        m_pSearchWnd->setGeometry(5, T + 5, S - 5, H - T - 10);
        m_pThumbWnd->setGeometry(W - 155, 5, 150, H - 10);
        m_pMainWnd->setGeometry(S + 5, T + 5, W - S - 165, H - T - 10);
        return;
    }
    const bool left = (m_Cfg.m_strFullScreenToolbarPos == QLatin1String("LEFT"));
    const int TW = m_pToolbarDlg->width();
    if (left)
        m_pToolbarDlg->setGeometry(0, 0, TW, H);
    else
        m_pToolbarDlg->setGeometry(0, 0, W - 150, T);
    int R;
    if (m_bViewerOnlyMode) {
        m_pThumbWnd->setGeometry(W - 155, 5, 150, H - 10);
        R = W - 150;
    } else {
        R = left ? W - 5 : W - 150;
    }
    if (left)
        m_pMainWnd->setGeometry(QRect(QPoint(TW + 5, 0), QPoint(R - 1, H - 1)));
    else
        m_pMainWnd->setGeometry(QRect(QPoint(0, T), QPoint(R - 1, H - 1)));
}

void CViriVedozaView::SetSingleImageMode(int flag)
{
    if (!m_pMainWnd || !m_pFrame)
        return;
    CImageViewWnd* grid = m_pFrame->m_pImageViewWnd;
    if (flag) {
        m_bSingleImageMode = 1;
        if (grid)
            grid->SetLayout(1, 1, 0, 0);
        m_pSearchWnd->hide();
        m_pThumbWnd->hide();
        m_pToolbarDlg->resize(60, 60);
        m_pToolbarDlg->UpdateButtonsForView(0, 0, 1);
        m_pToolbarDlg->repaint();
        m_pMainWnd->LayoutTabs();
        m_pMainWnd->ShowTabs(false);
        m_pMainWnd->m_bSingleMode = 1;
        m_pMainWnd->LayoutTabs();
        OnSize();
    } else {
        m_bSingleImageMode = 0;
        if (grid) {
            if (grid->m_nRememberX != -1 && grid->m_nRememberY != -1)
                grid->SetLayout(grid->m_nRememberX, grid->m_nRememberY, 0, 0);
            else
                grid->SetLayout(1, 1, 0, 0);
        }
        m_pSearchWnd->show();
        m_pThumbWnd->show();
        m_pToolbarDlg->hide();
        m_pToolbarDlg->resize(qMax(0, width() - 160), m_pToolbarDlg->height());
        m_pToolbarDlg->UpdateButtonsForView(1, 0, 0);
        m_pToolbarDlg->show();
        m_pMainWnd->ShowTabs(true);
        m_pMainWnd->m_bSingleMode = 0;
        m_pMainWnd->LayoutTabs();
        if (grid && grid->m_bTab2)
            m_pMainWnd->SelectTab(2, 0, 0);
        OnSize();
        if (m_bDirectFullScreen)
            m_pMainWnd->SelectTab(0, 0, 0);
    }
}

void CViriVedozaView::SetViewerOnlyMode(int flag)
{
    if (!m_pMainWnd || !m_pFrame)
        return;
    CImageViewWnd* grid = m_pFrame->m_pImageViewWnd;
    if (flag) {
        m_bViewerOnlyMode = 1;
        if (grid) {
            m_nSavedLayoutX = grid->m_nCols;
            m_nSavedLayoutY = grid->m_nRows;
        }
        m_pSearchWnd->hide();
        m_pThumbWnd->show();
        m_pToolbarDlg->resize(60, 60);
        m_pToolbarDlg->UpdateButtonsForView(0, 1, 0);
        m_pToolbarDlg->repaint();
        m_pMainWnd->LayoutTabs();
        m_pMainWnd->ShowTabs(false);
        m_pMainWnd->m_bSingleMode = 1;
        m_pMainWnd->LayoutTabs();
        m_nSavedTab = m_pMainWnd->m_nCurTab;
        m_pMainWnd->SelectTab(11, 0, 0);
        if (grid)
            grid->SetLayout(grid->m_nTab11X, grid->m_nTab11Y, 1, 0);
        OnSize();
    } else {
        m_bViewerOnlyMode = 0;
        m_pSearchWnd->show();
        m_pToolbarDlg->hide();
        m_pToolbarDlg->resize(qMax(0, width() - 160), m_pToolbarDlg->height());
        m_pToolbarDlg->UpdateButtonsForView(1, 1, 0);
        m_pToolbarDlg->show();
        m_pMainWnd->ShowTabs(true);
        m_pMainWnd->m_bSingleMode = 0;
        m_pMainWnd->LayoutTabs();
        m_pMainWnd->SelectTab(m_nSavedTab, 0, 0);
        if (grid)
            grid->SetLayout(m_nSavedLayoutX, m_nSavedLayoutY, 1, 0);
        OnSize();
    }
}

void CViriVedozaView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_nProjectSavedTimer)
        OnTimer(kProjectSavedTimerId);
    else
        QWidget::timerEvent(e);
}

void CViriVedozaView::OnTimer(int id)
{
    if (id != kProjectSavedTimerId)
        return;
    if (m_nProjectSavedTimer) {
        killTimer(m_nProjectSavedTimer);
        m_nProjectSavedTimer = 0;
    }
}

void CViriVedozaView::OnCommand(int id)
{
    if (id == ID_PROGRAM_SETTINGS)
        OnProgramSettings();
    else if (id == ID_PROGRAM_HISTORY)
        OnProgramHistory();
}

void CViriVedozaView::OnProgramSettings() {}
void CViriVedozaView::OnProgramHistory() {}
