#include "AppMessages.h"
#include "BrowserPanels.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "ViewerPanels.h"
#include "AppConfig.h"
#include "SysUtil.h"
#include "MessageBox.h"
#include "NetworkShare.h"
#include "Paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimerEvent>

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
    const QString title = GetMultiString(20, 3);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->isVisible() && w->windowTitle() == title) {
            w->close();
            break;
        }
    }
    if (m_nProjectSavedTimer) {
        killTimer(m_nProjectSavedTimer);
        m_nProjectSavedTimer = 0;
    }
}

void CViriVedozaView::OnCommand(int id)
{
    switch (id) {
    case ID_PROGRAM_SETTINGS:
        OnProgramSettings();
        break;
    case ID_PROGRAM_HISTORY:
        OnProgramHistory();
        break;
    case ID_IMAGE_IMPORT:
    case ID_IMAGE_EXPORT:
    case ID_IMAGE_MOVE:
        if (m_imageCommandHandler)
            m_imageCommandHandler(id);
        break;
    default:
        break;
    }
}

void CViriVedozaView::TrackImageManagementMenu(int x, int y)
{
    if (!m_pImageMenu) {
        m_pImageMenu = new QMenu(this);
        m_pImageMenu->setObjectName("imageManagementMenu");
        const std::pair<int, int> items[] = {{ID_IMAGE_IMPORT, 5}, {ID_IMAGE_EXPORT, 6}, {ID_IMAGE_MOVE, 8}};
        for (const auto& it : items) {
            QAction* a = m_pImageMenu->addAction(QString());
            a->setData(it.first);
            connect(a, &QAction::triggered, this, [this, id = it.first] { OnCommand(id); });
        }
    }
    const QList<QAction*> acts = m_pImageMenu->actions();
    const int texts[] = {5, 6, 8};
    for (int i = 0; i < acts.size() && i < 3; ++i)
        acts[i]->setText(GetMultiString(14, texts[i]));
    m_pImageMenu->popup(QPoint(x, y));
}

void CViriVedozaView::OnNewExam()
{
    if (m_pFrame && m_pFrame->m_pPatSearchForm)
        m_pFrame->m_pPatSearchForm->ShowOrders(m_pFrame->m_strNewExamApplyNo);
}

bool CViriVedozaView::ConnectImageStorage()
{
    int error = 0;
    return ConnectNetworkShare(m_Cfg.m_strNfsPath, m_Cfg.m_strNfsID, m_Cfg.m_strNfsPassword, &error);
}
