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
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <memory>

namespace {
// A stop waits this long for a search's statement to end.
constexpr int kSearchStopWaitMs = 10000;

// What a search's query hands back to the GUI thread.
struct SearchResult {
    bool ok = false;
    QString error;
    std::vector<PATIENT_TABLE> rows;
};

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
    // A search still running is replaced: its outcome is dropped when it comes.
    const int generation = ++m_nSearchGeneration;
    if (m_searchJob.IsValid()) {
        m_searchJob.Cancel();
        EndSearch();
    }
    if (m_pSelPat)
        m_pSelPat->PatientList()->ClearPatients();
    ShowPatientPage();

    const PATIENT_SEARCH search = BuildPatientSearch();
    CDBConnection* db = Database();
    if (!db) {
        std::vector<PATIENT_TABLE> none;
        ShowSearchOutcome(false, QStringLiteral("No database connection"), none);
        emit SearchFinished();
        return;
    }

    // Only the query leaves this thread (a stalled server must not freeze the window); the shared connection's
    // statement lock keeps it apart from this thread's statements, a refresh pass's included.
    auto result = std::make_shared<SearchResult>();
    m_searchJob = tz::JobRunner::Instance().Start(
        QStringLiteral("patient search"),
        [db, search, result](tz::JobContext& job) {
            // Replaced or stopped before it began: nobody waits for its rows.
            if (!job.IsCancelled())
                result->ok = SearchPatients(*db, search, &result->rows, &result->error);
            return QVariant();
        },
        this,
        [this, generation, result](const QVariant&) {
            // Every cancel raises the generation, so a search still current here ran its query.
            if (generation != m_nSearchGeneration)
                return;
            EndSearch();
            ShowSearchOutcome(result->ok, result->error, result->rows);
            emit SearchFinished();
        });
    if (!m_searchJob.IsValid()) {
        // No thread to be had: the search runs here, as it must run somewhere.
        result->ok = SearchPatients(*db, search, &result->rows, &result->error);
        ShowSearchOutcome(result->ok, result->error, result->rows);
        emit SearchFinished();
        return;
    }
    // Replaced searches still use the connection until their statement ends: a stop waits for them too.
    std::erase_if(m_searchJobs, [](const tz::JobHandle& j) { return j.IsFinished(); });
    m_searchJobs.push_back(m_searchJob);
    if (m_pSelPat)
        m_pSelPat->PatientList()->setCursor(Qt::BusyCursor);
}

void CPatSearchForm::ShowSearchOutcome(bool ok, const QString& error, std::vector<PATIENT_TABLE>& rows)
{
    if (!ok) {
        ResetPatientPanel();
        ::MessageBox(this, QStringLiteral("%1\r\n%2").arg(GetMultiString(20, 73), error), QStringLiteral("DB Error"));
        return;
    }
    if (rows.empty()) {
        ResetPatientPanel();
        ClearSearchFields();
        return;
    }
    const QDate today = Today();
    for (PATIENT_TABLE& r : rows)
        WriteBackAge(r, today);
    if (m_pSelPat)
        m_pSelPat->FillPatientList(rows);
    WriteUserActionLog(QStringLiteral("환자 검색"), rows.front().PATIENT_ID);
    ClearSearchFields();
}

void CPatSearchForm::EndSearch()
{
    if (m_searchJob.IsValid() && m_pSelPat)
        m_pSelPat->PatientList()->unsetCursor();
    m_searchJob = tz::JobHandle();
}

void CPatSearchForm::DropSearch()
{
    if (!m_searchJob.IsValid())
        return;
    ++m_nSearchGeneration;
    m_searchJob.Cancel();
    EndSearch();
    emit SearchFinished();
}

void CPatSearchForm::StopSearch()
{
    DropSearch();
    // A statement in progress ends by itself; past the bound a job is left to finish on its own.
    QElapsedTimer waited;
    waited.start();
    for (const tz::JobHandle& job : m_searchJobs) {
        job.Cancel();
        job.Wait(int(std::max<qint64>(0, kSearchStopWaitMs - waited.elapsed())));
    }
    m_searchJobs.clear();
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
