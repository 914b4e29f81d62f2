#pragma once
// A grid of cols x rows panes for tests that drive a bare grid: SetLayout, then panes made up to that count (a grid
// without a view makes none of its own).
#include "CImageViewWnd.h"
#include "CImageWnd.h"

inline void LayoutGridPanes(CImageViewWnd* grid, int cols, int rows)
{
    grid->SetLayout(cols, rows, 0, 0);
    grid->m_nCols = cols;
    grid->m_nRows = rows;
    while (grid->PaneCount() < cols * rows) {
        auto* pane = new CImageWnd(grid, grid);
        pane->m_nIndex = grid->PaneCount();
        grid->m_pPanes.push_back(pane);
    }
}

// The same with every pane 200 x 150 pixels in grid order and none selected.
inline void LayoutGridPanesUnselected(CImageViewWnd* grid, int cols, int rows)
{
    LayoutGridPanes(grid, cols, rows);
    for (int i = 0; i < grid->PaneCount(); ++i) {
        grid->Pane(i)->setGeometry((i % cols) * 200, (i / cols) * 150, 200, 150);
        grid->Pane(i)->m_bActive = false;
    }
}
