// Match states of the listed patients and the panel's upkeep handlers.
#include "CSelPatForm.h"

void CSelPatForm::InstallUpkeepHandlers() {}
void CSelPatForm::UpdatePatientMatchAndList(const QString&, int, const QString&) {}
void CSelPatForm::UpdatePatientMatch(const QString&, int, const QString&) {}
void CSelPatForm::RefreshPatientMatchStates() {}
void CSelPatForm::OnOpenImageFolder() {}
void CSelPatForm::OnOpenProjectIni() {}
void CSelPatForm::OpenCTProjectByFileName(const QString& fileName)
{
    if (m_fnOpenCTProjectByFileName)
        m_fnOpenCTProjectByFileName(fileName);
}
