#include "CPatSearchForm.h"

#include "AppConfig.h"
#include "IniFile.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QPushButton>

void CPatSearchForm::OnBnClickedSearch() {}
void CPatSearchForm::OnBnClickedExtendedSearch() {}

void CPatSearchForm::LoadExtendedSearchFilter()
{
    const QString ini = GetMainIniPath();
    const QString section = QLatin1String(kIniExtendedSearch);
    m_bAllImage = tz::IniFile::ReadInt(ini, section, QLatin1String(kIniAllImage), 0);
    if (!m_bAllImage) {
        for (int i = 0; i < kSearchKindCount; ++i)
            m_nKindFlags[i] = tz::IniFile::ReadInt(ini, section, QLatin1String(SearchKinds()[i].iniKey), 0);
    }
}

QStringList CPatSearchForm::ImageTypeCodes() const
{
    QStringList codes;
    if (m_bAllImage)
        return codes;
    for (int i = 0; i < kSearchKindCount; ++i) {
        if (m_nKindFlags[i])
            codes << QLatin1String(SearchKinds()[i].code);
    }
    return codes;
}

bool CPatSearchForm::StudyDateRange(QString* from, QString* to) const
{
    from->clear();
    to->clear();
    if (!m_checkStudyDate->isChecked())
        return false;
    QDate a = m_dateStudyFrom->date(), b = m_dateStudyTo->date();
    if (b < a)
        std::swap(a, b);
    *from = a.toString(QStringLiteral("yyyyMMdd"));
    *to = b.toString(QStringLiteral("yyyyMMdd"));
    return true;
}

void CPatSearchForm::ClearSearchFields() {}
void CPatSearchForm::OnBnClickedIdSearch() {}
void CPatSearchForm::SearchReserveById() {}
