// Deleting the selected patients with their images.
#include "CSelPatForm.h"

void CSelPatForm::InstallDeleteButton() {}
void CSelPatForm::OnBnClickedDelete() {}
