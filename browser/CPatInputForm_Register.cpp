#include "CPatInputForm.h"

#include <QComboBox>

void CPatInputForm::LoadStaffList() {}

QStringList CPatInputForm::StaffList() const
{
    QStringList out;
    for (int i = 0; i < m_comboDoctor->count(); ++i)
        out << m_comboDoctor->itemText(i);
    return out;
}

void CPatInputForm::OnBnClickedRegister() {}
void CPatInputForm::OnBnClickedReset() {}
void CPatInputForm::SetAutoChartNumber() {}
void CPatInputForm::ClearAfterRegistration() {}
