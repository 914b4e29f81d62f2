// The multi-layer pick of a panorama: a region of the focal layers, stepped with the wheel.
#include "CImageWnd.h"
#include "CMedImage.h"

#include <QPushButton>

bool CImageWnd::StartMultiLayerPick(const QPoint&) { return false; }
void CImageWnd::LoadFullPixels() {}
void CImageWnd::ShowLayer() {}
void CImageWnd::ApplyLayerToImage() {}
void CImageWnd::FreeLayerBuffers() {}
void CImageWnd::CreateKitButton(QWidget*, int, const QRect&, const QString&, QWidget*, QPushButton** button)
{
    if (button)
        *button = nullptr;
}
