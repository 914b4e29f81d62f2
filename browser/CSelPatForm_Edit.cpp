// The selected-patient panel's patient edit (button 1089).
#include "CSelPatForm.h"

void CSelPatForm::InstallEditButton() {}
void CSelPatForm::OnBnClickedEdit() {}
void CSelPatForm::EditPatient() {}
