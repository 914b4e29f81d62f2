#include "CSettingDlg.h"

CSettingDlg::CSettingDlg(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("CSettingDlg"));
}

CSettingDlg::~CSettingDlg() = default;

bool CSettingDlg::LoadSettings()
{
    return true;
}

void CSettingDlg::SaveSettings()
{
    hide();
}

void CSettingDlg::SetLastMaxTemperature(int temperature)
{
    m_nLastMaxTemperature = temperature;
}
