/*
 * Switches the main view between its normal arrangement and two compact ones, single image and
 * viewer only, and handles the view's timer, menu commands and new-exam notice. Both mode switches
 * work alike: set the flag, show or hide the side panels, resize the toolbar, set the tab window's
 * single mode, then call OnSize last so that the layout sees the finished state. The image menu
 * feeds its choices into OnCommand, the same entry that dispatches the program commands.
 */
#include "AppMessages.h"
#include "CMainFrame.h"
#include "CViriVedozaView.h"
#include "AppConfig.h"
#include "SysUtil.h"
#include "MessageBox.h"
#include "NetworkShare.h"
#include "Paths.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QTimerEvent>

// Nonzero enters the mode, zero leaves it. Without a main tab window it returns before touching
// m_bSingleImageMode, so the flag changes only together with the panels.
void CViriVedozaView::SetSingleImageMode(int flag)
{
    if (!m_panels.mainWnd)
        return;
    IImageGridPanel* grid = m_panels.imageGrid;
    IMainTabPanel* tabs = m_panels.mainWnd;
    QWidget* toolbar = ToolbarWidget();
    if (flag) {
        m_bSingleImageMode = 1;
        if (grid)
            grid->SetLayout(1, 1, 0, 0);
        m_panels.searchWnd->hide();
        m_panels.thumbWnd->hide();
        toolbar->resize(60, 60);
        m_panels.toolbar->UpdateButtonsForView(0, 0, 1);
        toolbar->repaint();
        tabs->LayoutTabs();
        tabs->ShowTabs(false);
        tabs->SetSingleMode(1);
        tabs->LayoutTabs();
        OnSize();
    } else {
        m_bSingleImageMode = 0;
        if (grid) {
            // Both numbers must be set for the remembered layout to count: (2, 3) brings back 2
            // columns by 3 rows, while (-1, 3) falls back to a single pane.
            const QPoint remembered = grid->RememberedLayout();
            if (remembered.x() != -1 && remembered.y() != -1)
                grid->SetLayout(remembered.x(), remembered.y(), 0, 0);
            else
                grid->SetLayout(1, 1, 0, 0);
        }
        m_panels.searchWnd->show();
        m_panels.thumbWnd->show();
        // Hidden while its size and buttons change, so the half-updated toolbar is not painted.
        toolbar->hide();
        // The bound keeps the width from going negative: a view 1000 wide gives 840, one 100 wide
        // gives 0.
        toolbar->resize(qMax(0, width() - 160), toolbar->height());
        m_panels.toolbar->UpdateButtonsForView(1, 0, 0);
        toolbar->show();
        tabs->ShowTabs(true);
        tabs->SetSingleMode(0);
        tabs->LayoutTabs();
        if (grid && grid->Tab2Selected())
            tabs->SelectTab(2, 0, 0);
        OnSize();
        // Comes after the tab 2 choice, so tab 0 wins when both conditions hold.
        if (m_bDirectFullScreen)
            tabs->SelectTab(0, 0, 0);
    }
}

// Entering saves the grid layout and the current tab, and leaving restores them, so the calls must
// come in pairs. A second entry in a row would save tab 11 and its layout over the user's own.
void CViriVedozaView::SetViewerOnlyMode(int flag)
{
    if (!m_panels.mainWnd)
        return;
    IImageGridPanel* grid = m_panels.imageGrid;
    IMainTabPanel* tabs = m_panels.mainWnd;
    QWidget* toolbar = ToolbarWidget();
    if (flag) {
        m_bViewerOnlyMode = 1;
        if (grid) {
            // Must be read before the layout of tab 11 is applied below, which replaces these
            // numbers.
            m_nSavedLayoutX = grid->Columns();
            m_nSavedLayoutY = grid->Rows();
        }
        m_panels.searchWnd->hide();
        m_panels.thumbWnd->show();
        toolbar->resize(60, 60);
        m_panels.toolbar->UpdateButtonsForView(0, 1, 0);
        toolbar->repaint();
        tabs->LayoutTabs();
        tabs->ShowTabs(false);
        tabs->SetSingleMode(1);
        tabs->LayoutTabs();
        // Read before the switch to tab 11, otherwise leaving the mode would return to 11.
        m_nSavedTab = tabs->CurrentTab();
        tabs->SelectTab(11, 0, 0);
        if (grid)
            grid->SetLayout(grid->Tab11Layout().x(), grid->Tab11Layout().y(), 1, 0);
        OnSize();
    } else {
        m_bViewerOnlyMode = 0;
        m_panels.searchWnd->show();
        toolbar->hide();
        toolbar->resize(qMax(0, width() - 160), toolbar->height());
        m_panels.toolbar->UpdateButtonsForView(1, 1, 0);
        toolbar->show();
        tabs->ShowTabs(true);
        tabs->SetSingleMode(0);
        tabs->LayoutTabs();
        tabs->SelectTab(m_nSavedTab, 0, 0);
        if (grid)
            grid->SetLayout(m_nSavedLayoutX, m_nSavedLayoutY, 1, 0);
        OnSize();
    }
}

// Qt hands out its own timer ids at run time, so the running one is translated to the fixed id
// that OnTimer expects. Timer ids are never 0, so a zeroed m_nProjectSavedTimer matches no event.
void CViriVedozaView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_nProjectSavedTimer)
        OnTimer(kProjectSavedTimerId);
    else
        QWidget::timerEvent(e);
}

// Finds the notice by its window title, in the current text, and closes only the first visible
// match. The timer ends even when no such window is open.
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
    // Killing the timer makes it fire once; zeroing the id keeps a later call from killing an id
    // that Qt may have given to another timer.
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
        // Without a handler the three image commands do nothing.
        if (m_imageCommandHandler)
            m_imageCommandHandler(id);
        break;
    default:
        break;
    }
}

// The menu is built on first use and kept as a child of the view. The texts are fetched again at
// each opening, so they follow a change in the text table. x and y are screen coordinates.
void CViriVedozaView::TrackImageManagementMenu(int x, int y)
{
    if (!m_pImageMenu) {
        m_pImageMenu = new QMenu(this);
        m_pImageMenu->setObjectName("imageManagementMenu");
        const std::pair<int, int> items[] = {{ID_IMAGE_IMPORT, 5}, {ID_IMAGE_EXPORT, 6}, {ID_IMAGE_MOVE, 8}};
        for (const auto& it : items) {
            QAction* a = m_pImageMenu->addAction(QString());
            a->setData(it.first);
            // The id is captured by value because the items array is gone by the time the action
            // fires.
            connect(a, &QAction::triggered, this, [this, id = it.first] { OnCommand(id); });
        }
    }
    const QList<QAction*> acts = m_pImageMenu->actions();
    // Must keep the order of the items above, since texts are matched to actions by position.
    const int texts[] = {5, 6, 8};
    for (int i = 0; i < acts.size() && i < 3; ++i)
        acts[i]->setText(GetMultiString(14, texts[i]));
    // popup returns at once; the choice arrives later through the triggered signal.
    m_pImageMenu->popup(QPoint(x, y));
}

void CViriVedozaView::OnNewExam()
{
    if (m_pFrame && m_panels.patSearch)
        m_panels.patSearch->ShowOrdersByApplyNo(m_pFrame->m_strNewExamApplyNo);
}

// Reports only success or failure; the error code is not passed on to the caller.
bool CViriVedozaView::ConnectImageStorage()
{
    int error = 0;
    return ConnectNetworkShare(m_Cfg.m_strNfsPath, m_Cfg.m_strNfsID, m_Cfg.m_strNfsPassword, &error);
}
