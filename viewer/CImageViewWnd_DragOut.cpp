// The drag of a consultation image out of the board, to the cephalometric program.
#include "CImageViewWnd.h"
#include "CMedImage.h"

void CImageViewWnd::DragImageOut(CMedImage*) {}
