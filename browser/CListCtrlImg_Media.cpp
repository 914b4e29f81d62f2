// The image list's 2D CD recording.
#include "CListCtrlImg.h"

void CListCtrlImg::OnRecord2DCD() {}
void CListCtrlImg::Record2DCD() {}
