#include "CImageViewWnd.h"
#include "CImageWnd.h"

// The grid's message protocol.
LRESULT CImageViewWnd::WindowProc(UINT, WPARAM, LPARAM) { return 0; }
void CImageViewWnd::OnCellSelect(int, bool) {}
void CImageViewWnd::OnDropOnCell(int) {}
