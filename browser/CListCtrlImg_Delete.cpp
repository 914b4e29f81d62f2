// Deleting images of the image list.
#include "CListCtrlImg.h"

void CListCtrlImg::OnDeleteImage() {}
void CListCtrlImg::DeleteSelectedImages() {}
void CListCtrlImg::DeleteImageOfRow(int) {}
