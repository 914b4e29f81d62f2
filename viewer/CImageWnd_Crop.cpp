// Crop frames of a pane: the FMX layout along an arch, film-size frames, frames drawn by hand, and the cut of the
// frames into new intra-oral images.
#include "CImageWnd.h"
#include "CMedImage.h"

void CImageWnd::CreateFmxFrames() {}
void CImageWnd::CreateFilmFrames(int, int) {}
void CImageWnd::CropFramePress(const QPoint&) {}
void CImageWnd::CropFrameRelease(const QPoint&) {}
void CImageWnd::CutCropFramesAt(const QPoint&) {}
void CImageWnd::MoveArchHandle(const QPoint&) {}
