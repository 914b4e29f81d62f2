#include "CImageViewWnd.h"
#include "CImageWnd.h"

// Image arrays, paging, single view and the page memory window.
void CImageViewWnd::ShowPage(int, int) {}
void CImageViewWnd::NextPage() {}
void CImageViewWnd::PrevPage() {}
void CImageViewWnd::UpdatePageCount() {}
void CImageViewWnd::GoToImage(int) {}
void CImageViewWnd::ToggleSingleView(int) {}
void CImageViewWnd::ShowImageByType(const IMAGE_TABLE&) {}
void CImageViewWnd::OpenConsultCellInTab(int) {}
void CImageViewWnd::ToggleActivePaneView() {}
void CImageViewWnd::SortImagesByType() {}
void CImageViewWnd::ClearTypeArrays() {}
void CImageViewWnd::ReleaseImages() {}
void CImageViewWnd::ReleaseAllPixelData() {}
int CImageViewWnd::GetTypeImageCount(int) const { return 0; }
void CImageViewWnd::ApplyCalibrationToType(const QString&, int, int) {}
void CImageViewWnd::ClearActivePaneOverlay() {}
MedImageArray* CImageViewWnd::ModeArray(int) { return nullptr; }
const MedImageArray* CImageViewWnd::ModeArray(int) const { return nullptr; }
void CImageViewWnd::FileImage(CMedImage*) {}
void CImageViewWnd::PlaceInPane(CImageWnd*, CMedImage*) {}
void CImageViewWnd::DeselectMarks(CMedImage*) {}
void CImageViewWnd::AutoSharpenPage() {}
void CImageViewWnd::SharpenForPage(CMedImage*, int) {}
void CImageViewWnd::LoadPageImages(int, int, MedImageArray&, int) {}
