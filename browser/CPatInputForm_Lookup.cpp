#include "CPatInputForm.h"
#include "CPatSelDlg.h"

void CPatInputForm::OnBnClickedSearch() {}
void CPatInputForm::FillFromPatient(const PATIENT_TABLE&) {}
