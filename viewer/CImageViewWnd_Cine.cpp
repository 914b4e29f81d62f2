// Dynamic-TMJ series: the two frame series of one record and their players.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"

void CImageViewWnd::LoadDynamicTmjSeries(int) {}
void CImageViewWnd::OnCineButton(int) {}
void CImageViewWnd::OnHScroll(int) {}
void CImageViewWnd::PauseSeries(int) {}
void CImageViewWnd::StopPlayersAndFreeFrames() {}
