// Choosing a library picture for a pane and placing it in true size.
#include "CImageWnd.h"

// STUB (implant helper): filled in.
IMPLANT_ITEM CImageWnd::ChooseImplant() { return {}; }
void CImageWnd::PlaceImplant(const IMPLANT_ITEM&, int, int) {}
void CImageWnd::PlaceImplantAt(const QPoint&) {}
