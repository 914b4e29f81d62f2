// Consultation board: stepping a cell through its group, activating a cell, re-filing an image by a drop on
// another cell, folding the groups, and the UID of an image by its position.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"

void CImageViewWnd::OnCellWheel(int, bool) {}
void CImageViewWnd::ActivateConsultCell(int) {}
bool CImageViewWnd::ChangeImageType(int, int) { return false; }
void CImageViewWnd::OnConsultSensorToggle() {}
void CImageViewWnd::OnConsultCameraToggle() {}
void CImageViewWnd::OnConsultPanoCephToggle() {}
QString CImageViewWnd::GetImageUid(int) const { return {}; }
