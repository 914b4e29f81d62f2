// Orientation and processing commands on the selected images.
#include "CImageViewWnd.h"

#include "CImageWnd.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "ViewerBrowser.h"

#include <functional>

namespace {

// The panes an orientation command visits: the consultation board in its mode, else the X by Y panes (the
// dynamic-TMJ pair never; its frames are series files that are not turned one by one).
std::vector<CImageWnd*> OrientationPanes(const CImageViewWnd& grid)
{
    if (grid.m_nViewMode == kModeConsult)
        return {grid.m_ConsultCells.begin(), grid.m_ConsultCells.end()};
    return grid.m_pPanes;
}

// The panes a processing command visits: the board, the dynamic-TMJ pair or the X by Y panes.
std::vector<CImageWnd*> ProcessingPanes(const CImageViewWnd& grid)
{
    if (grid.m_nViewMode == kModeConsult)
        return {grid.m_ConsultCells.begin(), grid.m_ConsultCells.end()};
    if (grid.m_nViewMode == kModeDynamicTmj)
        return {grid.m_DynPanes.begin(), grid.m_DynPanes.end()};
    return grid.m_pPanes;
}

void Orient(CImageViewWnd* grid, const std::function<void(CImageWnd*)>& turn)
{
    for (CImageWnd* pane : OrientationPanes(*grid)) {
        if (!pane || !pane->m_bActive)
            continue;
        turn(pane);
        CMedImage* image = pane->Image();
        if (!image)
            continue;
        if (ik::ImageIsValid(image->m_hImage))
            image->CreateThumbnail();
        image->InitWindowLevel();
        image->ZoomToFit(pane, false);
        pane->update();
    }
    if (grid->Browser())
        grid->Browser()->RepaintThumbs();
}

} // namespace

void CImageViewWnd::OnRotateClockwise()
{
    Orient(this, [](CImageWnd* pane) { pane->RotateImage(true); });
}

void CImageViewWnd::OnRotateCounterClockwise()
{
    Orient(this, [](CImageWnd* pane) { pane->RotateImage(false); });
}

void CImageViewWnd::OnFlipHorizontal()
{
    Orient(this, [](CImageWnd* pane) { pane->FlipImage(false); });
}

void CImageViewWnd::OnFlipVertical()
{
    Orient(this, [](CImageWnd* pane) { pane->FlipImage(true); });
}

void CImageViewWnd::OnSharpen() { ProcessActiveImages(kProcessSharpen); }
void CImageViewWnd::OnSmooth() { ProcessActiveImages(kProcessSmooth); }

void CImageViewWnd::OnInvert()
{
    // The flag tracks an odd number of inversions (the context menu's check mark).
    m_bInverted = !m_bInverted;
    ProcessActiveImages(kProcessInvert);
}

void CImageViewWnd::OnMultiColoring() { ProcessActiveImages(kProcessMultiColor); }
void CImageViewWnd::OnFilmColoring() { ProcessActiveImages(kProcessFilmColor); }

void CImageViewWnd::OnAdjust()
{
    if (m_pToolbar) {
        m_pToolbar->ReleaseModeButtons();
        m_pToolbar->SetModePressed(kTbAdjust);
    }
    SetMouseMode(kMouseWindowLevel);
}

void CImageViewWnd::ProcessActiveImages(int kind)
{
    for (CImageWnd* pane : ProcessingPanes(*this)) {
        if (!pane || !pane->m_bActive)
            continue;
        pane->ProcessImage(kind);
        if (CMedImage* image = pane->Image())
            image->InitWindowLevel();
    }
    if (Browser())
        Browser()->RepaintThumbs();
}
