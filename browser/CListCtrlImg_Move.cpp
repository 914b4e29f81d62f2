// Moving the image list's selected images to another patient.
#include "CListCtrlImg.h"

void CListCtrlImg::StartMoveImages(const PATIENT_TABLE&) {}
