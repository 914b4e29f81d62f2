#include "CToolbarDlg.h"

// Commands: stub until the toolbar work lands.
bool CToolbarDlg::OnCommand(int) { return false; }
void CToolbarDlg::OnLinkButton(int) {}
void CToolbarDlg::OnCompare() {}
void CToolbarDlg::OnExit() {}
void CToolbarDlg::OnAdjust() {}
void CToolbarDlg::OnSelect() {}
void CToolbarDlg::OnReset() {}
void CToolbarDlg::OnZoom() {}
void CToolbarDlg::OnMove() {}
void CToolbarDlg::OnRemoteSupport() {}
void CToolbarDlg::OnToolImplant() {}
void CToolbarDlg::OnImplantList() {}
void CToolbarDlg::OnEraser() {}
void CToolbarDlg::OnLayout(int, int) {}
bool CToolbarDlg::CanStartCapture() { return false; }
