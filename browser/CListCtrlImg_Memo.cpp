// Memo edits and the DICOM send hand-off of the image list.
#include "CListCtrlImg.h"

void CListCtrlImg::OnEditMemo() {}
bool CListCtrlImg::EditMemoOfRow(int, const QString&) { return false; }
void CListCtrlImg::OnSendDicom() {}
