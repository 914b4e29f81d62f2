// Turning, mirroring and processing one pane's image.
#include "CImageWnd.h"

// STUB (commands helper): filled in.
bool CImageWnd::RotateImage(bool) { return false; }
bool CImageWnd::FlipImage(bool) { return false; }
void CImageWnd::ProcessImage(int) {}
