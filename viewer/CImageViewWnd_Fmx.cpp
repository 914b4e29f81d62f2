// The image menu's split and FMX commands: crop frames in the first grid pane.
#include "CImageViewWnd.h"
#include "CImageWnd.h"

void CImageViewWnd::OnSplit() {}
void CImageViewWnd::OnFmxMouseSeries() {}
