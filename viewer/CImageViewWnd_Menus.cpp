// The panes' context menus (image, consultation, zoom area) and the undo of a right double click.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "MessageBox.h"
#include "PaneMenus.h"
#include "ViewerBrowser.h"

#include <QAction>
#include <QCursor>
#include <QMenu>

#include <algorithm>

QMenu* CImageViewWnd::MakeMenu(int resourceId)
{
    const PaneMenuResource* table = PaneMenuTable(resourceId);
    if (!table)
        return nullptr;
    PaneMenuConditions conditions;
    if (resourceId == kMenuImage) {
        const CONFIG_INFO* cfg = Config();
        conditions = ReadPaneMenuConditions(MainIniPath(), cfg ? cfg->m_nStoreKind : 0);
        conditions.inverted = m_bInverted;
        conditions.grid = m_bGrid;
        // Without an image in the first pane there is nothing to colour: the colouring entries are greyed then.
        CImageWnd* first = Pane(0);
        conditions.grayscale = first && first->Image() && first->Image()->IsGrayscale();
        conditions.implantPictures = ImplantMenuPictures();
    }
    return BuildPaneMenuFromTable(*table, conditions, this, [this](int id) { OnCommand(id); });
}

void CImageViewWnd::TrackMenu(QMenu* menu)
{
    if (!menu)
        return;
    // Shown as a popup at the cursor rather than in a local event loop: the grid keeps answering its messages
    // while the menu is open. A chosen entry runs its command while the menu is still activating it, and a command
    // may run a modal dialog, whose event loop would carry out a deleteLater of the menu under its feet: so a menu
    // is freed only when the next one is shown (or with the grid).
    if (m_pTrackedMenu && m_pTrackedMenu != menu)
        m_pTrackedMenu->deleteLater();
    m_pTrackedMenu = menu;
    menu->popup(QCursor::pos());
}

QMenu* CImageViewWnd::BuildPaneMenu()
{
    if (m_nViewMode == kModeConsult || m_nViewMode == kModeCtProjection)
        return nullptr;
    bool anyActive = false;
    if (m_nViewMode == kModeDynamicTmj) {
        for (CImageWnd* pane : m_DynPanes)
            anyActive = anyActive || (pane && pane->m_bActive);
    } else {
        const int n = std::min(PaneCount(), m_nCols * m_nRows);
        for (int i = 0; i < n; ++i)
            anyActive = anyActive || (Pane(i) && Pane(i)->m_bActive);
    }
    return anyActive ? MakeMenu(kMenuImage) : nullptr;
}

QMenu* CImageViewWnd::BuildConsultCellMenu()
{
    if (!m_pBrowser || m_pBrowser->SelectedPatientCount(nullptr) != 1) {
        ::MessageBox(this, QStringLiteral("Please select the patient first"));
        return nullptr;
    }
    const bool anyActive = std::any_of(m_ConsultCells.begin(), m_ConsultCells.end(),
                                       [](CImageWnd* cell) { return cell && cell->m_bActive; });
    return anyActive ? MakeMenu(kMenuConsult) : nullptr;
}

QMenu* CImageViewWnd::BuildZoomAreaMenu() { return MakeMenu(kMenuZoomArea); }

void CImageViewWnd::ShowPaneMenu() { TrackMenu(BuildPaneMenu()); }
void CImageViewWnd::ShowConsultCellMenu() { TrackMenu(BuildConsultCellMenu()); }
void CImageViewWnd::ShowZoomAreaMenu() { TrackMenu(BuildZoomAreaMenu()); }

void CImageViewWnd::OnUndoAnnotation(int pane)
{
    if (m_nMouseMode == kMouseZoom) {
        SetDrawTool(kToolSelect, false);
        if (m_pToolbar) {
            m_pToolbar->ReleaseModeButtons();
            m_pToolbar->SetModePressed(kTbSelect);
        }
        return;
    }
    // Only the pane that was double-clicked: a consultation cell on the board, a dynamic-TMJ pane (indexes 19
    // and 20), else a grid pane of the layout.
    CImageWnd* target = nullptr;
    if (m_nViewMode == kModeConsult)
        target = ConsultCell(pane);
    else if (pane >= 19)
        target = DynPane(pane - 19);
    else if (pane < m_nCols * m_nRows)
        target = Pane(pane);
    if (!target || !target->Image())
        return;
    target->Image()->UndoLastAnnotation();
    target->update();
}
