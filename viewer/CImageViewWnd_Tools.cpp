#include "CImageViewWnd.h"
#include "CImageWnd.h"

// Drawing and measuring tools, wheel and keys of the grid.
void CImageViewWnd::SetDrawTool(int, bool) {}
void CImageViewWnd::SetMouseMode(int) {}
void CImageViewWnd::SetGrid(bool) {}
void CImageViewWnd::ApplyOverlayAppearance(bool) {}
void CImageViewWnd::DeleteAllAnnotations() {}
void CImageViewWnd::DeleteSelectedAnnotations() {}
void CImageViewWnd::OnToolSelect() {}
void CImageViewWnd::OnToolFreehand() {}
void CImageViewWnd::OnToolErase() {}
void CImageViewWnd::OnDeleteSelected() {}
void CImageViewWnd::OnDeleteAll() {}
void CImageViewWnd::OnToolLength() {}
void CImageViewWnd::OnToolCalibration() {}
void CImageViewWnd::OnMouseZoom() {}
void CImageViewWnd::OnMousePan() {}
void CImageViewWnd::OnToggleGrid() {}
void CImageViewWnd::wheelEvent(QWheelEvent*) {}
void CImageViewWnd::keyPressEvent(QKeyEvent*) {}
