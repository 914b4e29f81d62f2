// The multi-layer view of a panorama: the layer region in the second grid pane and its "Apply".
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"

#include <QPushButton>

void CImageViewWnd::MakeLayerView() {}
void CImageViewWnd::RefreshLayerView() {}
void CImageViewWnd::OnApplyLayer() {}
void CImageViewWnd::ReleaseLayerView() {}
