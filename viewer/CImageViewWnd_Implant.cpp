// The grid's implant library commands.
#include "CImageViewWnd.h"

#include "CImageWnd.h"
#include "CToolbarDlg.h"
#include "ImplantLibrary.h"
#include "ViewerBrowser.h"

#include <algorithm>

namespace {

// The grid panes of the current layout.
std::vector<CImageWnd*> ImplantLayoutPanes(const CImageViewWnd* grid)
{
    std::vector<CImageWnd*> out;
    // The grid can hold more panes than the layout shows: with 16 panes and a 2 x 2 layout only
    // the first 4 are returned.
    const int n = std::min(grid->PaneCount(), grid->Columns() * grid->Rows());
    for (int i = 0; i < n; ++i)
        if (CImageWnd* pane = grid->Pane(i))
            out.push_back(pane);
    return out;
}

void SelectImplantTool(CImageWnd* pane)
{
    pane->SetTool(kToolImplant, true);
    pane->SetMouseMode(kMouseDraw);
}

// The toolbar's implant handler (Draw pressed, tool 11 for the grid); the grid's own tool without a toolbar.
void UseImplantTool(CImageViewWnd* grid)
{
    if (CToolbarDlg* toolbar = grid->Toolbar())
        toolbar->OnToolImplant();
    else
        grid->SetDrawTool(kToolImplant, false);
}

}  // namespace

void CImageViewWnd::OnAddImplant()
{
    // The consultation board does not take the implant tool; there the command only repaints the
    // strip.
    if (m_nViewMode != kModeConsult) {
        UseImplantTool(this);
        for (CImageWnd* pane : ImplantLayoutPanes(this))
            if (pane->Image())
                SelectImplantTool(pane);
        // The two dynamic panes are not part of the grid's layout list and need their own pass.
        for (int i = 0; i < 2; ++i)
            if (CImageWnd* pane = DynPane(i); pane && pane->Image())
                SelectImplantTool(pane);
    }
    if (IViewerBrowser* browser = Browser())
        browser->RepaintThumbs();
}

void CImageViewWnd::OnImplantList()
{
    if (m_nViewMode == kModeConsult) {
        if (IViewerBrowser* browser = Browser())
            browser->RepaintThumbs();
        return;
    }
    std::vector<CImageWnd*> active;
    for (CImageWnd* pane : ImplantLayoutPanes(this))
        if (pane->m_bActive)
            active.push_back(pane);
    for (int i = 0; i < 2; ++i)
        if (CImageWnd* pane = DynPane(i); pane && pane->m_bActive)
            active.push_back(pane);
    // Only the first active pane asks for the implant, and its answer goes to every active pane.
    // With no active pane the previous choice stays.
    if (!active.empty())
        m_PaneImplant = active.front()->ChooseImplant();
    // An empty file path means that nothing was chosen, so the last used implant takes its place.
    if (m_PaneImplant.FilePath.isEmpty())
        m_PaneImplant = m_LastImplant;
    for (CImageWnd* pane : active)
        pane->SetImplantItem(m_PaneImplant);
    OnAddImplant();
}

// Turns the command id into a position counted from 1: the first id of the range gives 1.
void CImageViewWnd::OnImplantEntry(int commandId) { SelectLibraryEntry(commandId - (kCmdImplantEntryFirst - 1)); }

void CImageViewWnd::SelectLibraryEntry(int n)
{
    IMPLANT_ITEM item;
    const QStringList pictures = LibraryPictures(ImplantBaseFolder() + QStringLiteral("USER"));
    // A position outside the list, for instance after the folder has changed, leaves the item
    // empty, and that empty item is still handed to the panes.
    if (n >= 1 && n <= pictures.size()) {
        item = ParseLibraryName(pictures[n - 1]);
        item.Number = 0;
    }
    if (m_nViewMode != kModeConsult) {
        UseImplantTool(this);
        for (CImageWnd* pane : ImplantLayoutPanes(this)) {
            if (pane->Image())
                SelectImplantTool(pane);
            // Panes without an image receive the item too; only the tool change depends on an
            // image.
            pane->SetImplantItem(item);
        }
    }
    if (IViewerBrowser* browser = Browser())
        browser->RepaintThumbs();
}
