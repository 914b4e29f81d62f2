// The panes' context menus (image, consultation, zoom area) and the undo of a right double click.
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"

#include <QMenu>

void CImageViewWnd::ShowPaneMenu() {}
void CImageViewWnd::ShowConsultCellMenu() {}
void CImageViewWnd::ShowZoomAreaMenu() {}
void CImageViewWnd::OnUndoAnnotation() {}
QMenu* CImageViewWnd::BuildPaneMenu() { return nullptr; }
QMenu* CImageViewWnd::BuildConsultCellMenu() { return nullptr; }
QMenu* CImageViewWnd::BuildZoomAreaMenu() { return nullptr; }
