#include "CImageViewWnd.h"
#include "CImageWnd.h"

// Layout-mode switch and cell zoom.
void CImageViewWnd::RebuildCells(int mode, bool) { m_nViewMode = mode; }
void CImageViewWnd::ToggleCellZoom(int) {}
