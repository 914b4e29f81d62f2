// Orientation and processing commands on the selected images.
#include "CImageViewWnd.h"

// STUB (commands helper): filled in.
void CImageViewWnd::OnRotateClockwise() {}
void CImageViewWnd::OnRotateCounterClockwise() {}
void CImageViewWnd::OnFlipHorizontal() {}
void CImageViewWnd::OnFlipVertical() {}
void CImageViewWnd::OnSharpen() {}
void CImageViewWnd::OnSmooth() {}
void CImageViewWnd::OnInvert() {}
void CImageViewWnd::OnMultiColoring() {}
void CImageViewWnd::OnFilmColoring() {}
void CImageViewWnd::OnAdjust() {}
void CImageViewWnd::ProcessActiveImages(int) {}
