// Pane selection, drops on a pane or cell, and the compare view's pick.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"

void CImageViewWnd::OnCellSelect(int index, bool add)
{
    CImageWnd* clicked = Pane(index);
    if (!clicked)
        return;
    if (add) {
        clicked->m_bActive = !clicked->m_bActive;
    } else {
        for (CImageWnd* p : m_pPanes)
            p->m_bActive = p == clicked;
    }
    for (CImageWnd* p : m_pPanes)
        p->DrawFrame();
    if (clicked->Image())
        m_nCurImage = m_nFirstIndex + index;
    if (!add && m_nViewMode != kModeConsult)
        RefreshHistogram();
}
void CImageViewWnd::OnDropOnCell(int) {}

void CImageViewWnd::SelectImageInMode11(int) {}

void CImageViewWnd::PlaceComparePick() {}

QString CImageViewWnd::ConsultCellName(int) { return {}; }
