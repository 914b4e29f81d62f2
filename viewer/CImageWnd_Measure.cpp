// Pixel spacing, calibration rulers, print zoom areas, dose texts and export of one pane's image.
#include "CImageWnd.h"
#include "CImageViewWnd.h"

CImageViewWnd* CImageWnd::Grid() const
{
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* grid = qobject_cast<CImageViewWnd*>(w))
            return grid;
    return nullptr;
}

CDBConnection* CImageWnd::Database() const
{
    CImageViewWnd* grid = Grid();
    return grid ? grid->Database() : nullptr;
}

// STUB (measure helper): filled in.
void CImageWnd::ReadStoredPixelSpacing() {}
void CImageWnd::UpdateRulerMarks() {}
void CImageWnd::OnCalibrationRuler(int) {}
void CImageWnd::CheckZoomAreaHit(const QPoint&) {}
void CImageWnd::CaptureZoomArea() {}
QString CImageWnd::QueryImageColumn(const QString&, const QString&) { return {}; }
bool CImageWnd::ExportImage(const QString&, int, const QString&, int, bool) { return false; }
bool CImageWnd::ApplyDoseInfo(CMedImage*, CDBConnection*, const QString&) { return false; }
