#pragma once
// Tests build grids without showing them: the panes of a layout, the 19 consultation cells and the dynamic-TMJ
// pair are added here wherever the grid did not make them itself.
#include "CImageViewWnd.h"
#include "CImageWnd.h"

inline void AddGridPanes(CImageViewWnd* grid, int cols, int rows)
{
    grid->SetLayout(cols, rows, 0, 0);
    for (int i = grid->PaneCount(); i < cols * rows; ++i) {
        auto* pane = new CImageWnd(grid);
        pane->m_nIndex = i;
        pane->m_nGroup = kPaneGrid;
        grid->m_pPanes.push_back(pane);
    }
    for (int i = 0; i < 19; ++i)
        if (!grid->m_ConsultCells[size_t(i)]) {
            auto* cell = new CImageWnd(grid);
            cell->m_nIndex = i;
            cell->m_nGroup = kPaneConsult;
            grid->m_ConsultCells[size_t(i)] = cell;
        }
    for (int i = 0; i < 2; ++i)
        if (!grid->m_DynPanes[size_t(i)]) {
            auto* pane = new CImageWnd(grid);
            pane->m_nIndex = 19 + i;
            pane->m_nGroup = kPaneDynamic;
            grid->m_DynPanes[size_t(i)] = pane;
        }
}
