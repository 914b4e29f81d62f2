// The grid's implant library commands.
#include "CImageViewWnd.h"

// STUB (implant helper): filled in.
void CImageViewWnd::OnAddImplant() {}
void CImageViewWnd::OnImplantList() {}
void CImageViewWnd::OnImplantEntry(int) {}
void CImageViewWnd::SelectLibraryEntry(int) {}
