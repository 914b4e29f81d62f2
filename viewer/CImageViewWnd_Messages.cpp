/*
 * Turns the messages of the panes and of other windows into calls of the grid's handlers, and
 * carries out the single-view, viewer-only and right-click requests. A right click on a selected
 * pane does not open a menu directly but sends the grid a menu message, which is dispatched here
 * in turn. The single-view and viewer-only flags are kept in the grid and passed on to the view
 * when there is one.
 */
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CViriVedozaView.h"

// The grid's message protocol: what the panes report and what other windows ask of the grid.

LRESULT CImageViewWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The hook runs before the dispatch and for unhandled messages too; the switch follows
    // whatever it does.
    if (m_onWindowProc)
        m_onWindowProc(message, wParam, lParam);
    // Mostly the pane number, but WM_PANE_SINGLE_VIEW carries the pane kind here and the index in
    // lParam.
    const int index = int(wParam);
    switch (message) {
    case WM_COMMAND:  // the image menu and the consultation popup
        return OnCommand(int(wParam & 0xFFFF)) ? 1 : 0;
    case WM_PANE_SELECT:
        OnCellSelect(index, lParam == 1);
        break;
    case WM_PANE_DROP:
        OnDropOnCell(index);
        break;
    case WM_PANE_DBLCLK:
        ToggleCellZoom(index);
        break;
    case WM_PANE_SINGLE_VIEW:
        SingleViewToggle(index, int(lParam));
        break;
    case WM_VIEWER_ONLY_TOGGLE:
        ViewerOnlyToggle();
        break;
    case WM_PANE_RCLICK:
        OnPaneRightClick(index);
        break;
    case WM_CONSULT_STEP:
        OnCellWheel(index, lParam == 1);
        break;
    case WM_CONSULT_PRESS:
        ActivateConsultCell(index);
        break;
    case WM_PANE_MENU:
        ShowPaneMenu();
        break;
    case WM_CONSULT_MENU:
        ShowConsultCellMenu();
        break;
    case WM_PANE_RDBLCLK:
        OnUndoAnnotation(index);
        break;
    case WM_PANE_ZOOMAREA_MENU:
        ShowZoomAreaMenu();
        break;
    case WM_PANE_APPLY_LAYER:
        OnApplyLayer();
        break;
    default:  // WM_USER+12 to +14 and +22 change nothing here
        break;
    }
    return 0;
}

void CImageViewWnd::SingleViewToggle(int kind, int index)
{
    m_bToggleInConsult = m_nViewMode == kModeConsult;
    // In viewer-only mode the request just ends that mode; the single-view flag stays as it was.
    if (m_bViewerOnly) {
        m_bViewerOnly = false;
        if (m_pView)
            m_pView->SetViewerOnlyMode(0);
        return;
    }
    m_bSingleView = !m_bSingleView;

    // The ranges follow the cell numbers that RebuildCells fills: index 5, for example, opens the
    // intra-oral group.
    if (kind == kPaneConsult && m_bSingleView) {
        if (index == 0)
            ShowConsultPano();
        else if (index == 1)
            ShowConsultCeph();
        else if (index >= 2 && index <= 15)
            ShowConsultIntraOral();
        else if (index >= 16 && index <= 18)
            ShowConsultCamera();
    } else if (kind != kPaneDynamic && !m_bConsultOverview) {
        ShowConsultAllGroups();
    }

    for (int i = 0; i < PaneCount(); ++i)
        if (m_pPanes[size_t(i)]->m_bActive) {
            // Pages count from 1 and panes from 0: pane 1 on page 3 of a 2 x 2 layout gives 2 * 4
            // + 1 = 9.
            m_nFirstIndex = (m_nCurPage - 1) * m_nCols * m_nRows + i;
            break;
        }

    SetViewSingleImageMode(m_bSingleView);
}

void CImageViewWnd::ViewerOnlyToggle()
{
    m_bViewerOnly = !m_bViewerOnly;
    if (m_pView)
        m_pView->SetViewerOnlyMode(m_bViewerOnly ? 1 : 0);
}

void CImageViewWnd::OnPaneRightClick(int pane)
{
    if (m_nViewMode == kModeConsult) {
        if (CImageWnd* cell = ConsultCell(pane); cell && cell->m_bActive)
            tz::SendMessage(this, WM_CONSULT_MENU, 0, 0);
        return;
    }
    if (m_nMouseMode == kMouseZoom)
        return;
    if (CImageWnd* p = Pane(pane); p && p->m_bActive)
        tz::SendMessage(this, p->m_bZoomAreaHit ? WM_PANE_ZOOMAREA_MENU : WM_PANE_MENU, 0, 0);
    for (CImageWnd* dyn : m_DynPanes)
        if (dyn && dyn->m_bActive) {
            tz::SendMessage(this, WM_PANE_MENU, 0, 0);
            break;
        }
}

void CImageViewWnd::SetViewSingleImageMode(bool on)
{
    // A 1 x 1 layout is not remembered, as it would overwrite the larger size stored earlier.
    if (on && !(m_nCols == 1 && m_nRows == 1)) {
        m_nRememberCols = m_nCols;
        m_nRememberRows = m_nRows;
    }
    if (m_pView)
        m_pView->SetSingleImageMode(on ? 1 : 0);
}
