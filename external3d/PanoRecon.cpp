// Placeholder: the panorama reconstruction is being built.
#include "Browser3DLink.h"
#include "CImageViewWnd.h"

int Browser3DLink::RunPanoReconDialog(QWidget* parent)
{
    return RefusingBrowser3D::RunPanoReconDialog(parent);
}

void Browser3DLink::StartPanoRecon(const IMAGE_TABLE&, int) {}
