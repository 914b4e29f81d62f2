// The drop of image rows on the patient list and the end of a move.
#include "CSelPatForm.h"

void CSelPatForm::DropImagesOnPatient() {}
void CSelPatForm::OnImagesMoved(const PATIENT_TABLE&) {}
