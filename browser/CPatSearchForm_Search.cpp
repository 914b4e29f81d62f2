#include "CPatSearchForm.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CExtendedSearchDlg.h"
#include "CSelPatForm.h"
#include "CListCtrlPat.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "PatientData.h"
#include "UserActionLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {
// Chart number and name: a typed '*' is the only wildcard; outside exact mode the text may lie anywhere.
TextMatch StarOrContains(const QString& text, bool exact)
{
    if (text.contains(QLatin1Char('*')) || exact)
        return TextMatch::Star;
    return TextMatch::Contains;
}
}  // namespace

PATIENT_SEARCH CPatSearchForm::BuildPatientSearch()
{
    // Read at every search, with one opening of the file.
    const tz::IniFile::Contents ini = tz::IniFile::ReadAll(GetMainIniPath());
    const QString setting = QStringLiteral("SETTING");
    const bool exact = ini.Int(setting, QStringLiteral("Exact match"), 0) != 0;
    const int zeroFill = ini.String(setting, QStringLiteral("zerofill_flag")).trimmed().toInt();
    const int zeroDigits = ini.String(setting, QStringLiteral("zerofill_digit"), QStringLiteral("8")).trimmed().toInt();

    PATIENT_SEARCH search;
    search.order = PATIENT_SEARCH::LastStudyNewestFirst;
    auto add = [&search](PatientColumn column, const QString& text, TextMatch match) {
        search.conditions.push_back({column, text, match});
    };

    QString from, to;
    const bool dated = StudyDateRange(&from, &to);
    const QStringList codes = ImageTypeCodes();
    if (!codes.isEmpty() || dated) {
        search.byImages = true;
        search.imageTypeCodes = codes;
        search.imageDateFrom = from;
        search.imageDateTo = to;
    }

    if (m_bBirthDateChanged) {
        add(PatientColumn::BirthDate, m_dateBirth->date().toString(QStringLiteral("yyyyMMdd")), TextMatch::Equal);
        m_bBirthDateChanged = 0;
    }

    // An empty chart number matches every row (LIKE '%'), which is no condition at all.
    QString chartNo = m_editChartNo->text();
    if (exact && zeroFill == 1 && !chartNo.isEmpty() && zeroDigits > chartNo.size())
        chartNo = QString(zeroDigits - chartNo.size(), QLatin1Char('0')) + chartNo;
    if (!chartNo.isEmpty())
        add(PatientColumn::Id, chartNo, StarOrContains(chartNo, exact));

    const QString name = m_editName->text();
    if (!name.isEmpty())
        add(PatientColumn::Name, name, StarOrContains(name, exact));

    // The phone's '*' is a plain character in either mode.
    const QString phone = m_editPhone->text();
    if (!phone.isEmpty())
        add(PatientColumn::Phone, exact ? EscapeLikeText(phone) : phone, exact ? TextMatch::Pattern : TextMatch::Contains);

    const QString pid = GetDigitString(m_editResidentNo->text());
    if (!pid.isEmpty())
        add(PatientColumn::Pid, exact ? EscapeLikeText(pid) : pid, exact ? TextMatch::Pattern : TextMatch::Contains);

    const QString doctor = m_editDoctor->text();
    if (!doctor.isEmpty())
        add(PatientColumn::Doctor, doctor, doctor.contains(QLatin1Char('*')) ? TextMatch::Star : TextMatch::Equal);

    const QString sex = m_comboSex->currentText();
    if (!sex.isEmpty())
        add(PatientColumn::Sex, sex, TextMatch::Equal);

    const QString age = GetDigitString(m_editAge->text());
    if (!age.isEmpty())
        add(PatientColumn::Age, age, TextMatch::Equal);
    return search;
}

void CPatSearchForm::OnBnClickedSearch()
{
    if (!PassBusyGate())
        return;
    // A today list or refresh pass may be running (m_bSearching): no need to wait for it here, since the shared
    // connection's statement lock runs the two statements one after the other.
    if (m_pSelPat)
        m_pSelPat->PatientList()->ClearPatients();
    ShowPatientPage();

    const PATIENT_SEARCH search = BuildPatientSearch();
    CDBConnection* db = Database();
    std::vector<PATIENT_TABLE> rows;
    QString error;
    if (!db || !SearchPatients(*db, search, &rows, &error)) {
        if (!db)
            error = QStringLiteral("No database connection");
        ResetPatientPanel();
        ::MessageBox(this, QStringLiteral("%1\r\n%2").arg(GetMultiString(20, 73), error), QStringLiteral("DB Error"));
        return;
    }
    if (rows.empty()) {
        ResetPatientPanel();
        ClearSearchFields();
        return;
    }
    for (PATIENT_TABLE& r : rows)
        WriteBackAge(r);
    if (m_pSelPat)
        m_pSelPat->FillPatientList(rows);
    WriteUserActionLog(QStringLiteral("환자 검색"), rows.front().PATIENT_ID);
    ClearSearchFields();
}

void CPatSearchForm::OnBnClickedExtendedSearch()
{
    CExtendedSearchDlg dlg(this, Control(1022));
    if (dlg.exec() == QDialog::Rejected)
        return;
    LoadExtendedSearchFilter();
}

void CPatSearchForm::LoadExtendedSearchFilter()
{
    const QString ini = GetMainIniPath();
    const QString section = QLatin1String(kIniExtendedSearch);
    m_bAllImage = tz::IniFile::ReadInt(ini, section, QLatin1String(kIniAllImage), 0);
    if (!m_bAllImage) {
        for (int i = 0; i < kSearchKindCount; ++i)
            m_nKindFlags[i] = tz::IniFile::ReadInt(ini, section, QLatin1String(SearchKinds()[i].iniKey), 0);
    }
    // The mark tells whether a kind filter is on; with no kind set every image counts, so no filter shows.
    if (auto* mark = qobject_cast<QPushButton*>(Control(1022)))
        mark->setText(ImageTypeCodes().isEmpty() ? AllImagesMark() : FilteredImagesMark());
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

void CPatSearchForm::ClearSearchFields()
{
    for (QLineEdit* e : {m_editChartNo, m_editName, m_editPhone, m_editResidentNo, m_editDoctor, m_editAge})
        e->clear();
    m_comboSex->setCurrentIndex(0);
    m_checkStudyDate->setChecked(false);
    m_dateStudyFrom->setEnabled(false);
    m_dateStudyTo->setEnabled(false);
}

void CPatSearchForm::OnBnClickedIdSearch() { SearchReserveById(); }

void CPatSearchForm::SearchReserveById()
{
    // The two dates as they are: a reversed range simply finds nothing.
    const QString from = m_dateReserveFrom->date().toString(QStringLiteral("yyyyMMdd"));
    const QString to = m_dateReserveTo->date().toString(QStringLiteral("yyyyMMdd"));
    CDBConnection* db = Database();
    std::vector<ORDER_ROW> orders;
    QString error;
    if (!db || !ReadOrdersByInputDate(*db, from, to, &orders, &error)) {
        if (!db)
            error = QStringLiteral("No database connection");
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return;
    }
    if (orders.empty())
        return;
    const QString text = m_editIdSearch->text();
    std::vector<ORDER_ROW> matching;
    for (const ORDER_ROW& o : orders) {
        if (o.patientId.contains(text, Qt::CaseSensitive))
            matching.push_back(o);
    }
    FillReserveList(matching);
}
