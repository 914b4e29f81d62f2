#include "CPatSearchForm.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CListCtrlPat.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "PatientData.h"
#include "SysUtil.h"
#include "UiClock.h"
#include "WaitCursor.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The first refresh pass waits for the program's start-up to settle.
constexpr int kFirstRefreshDelayMs = 5000;
// A stop waits this long for a pass's statement to end.
constexpr int kRefreshStopWaitMs = 10000;
// Below this the refresh would do little else than query.
constexpr int kMinRefreshIntervalMs = 1000;
// Longer today lists skip the per-patient image count of the match repair.
constexpr size_t kMatchRepairRowLimit = 100;

// Sets a flag for a scope and gives it back its old value on every way out.
class FlagScope {
public:
    FlagScope(int& flag, int value) : m_flag(flag), m_old(flag) { m_flag = value; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    int& m_flag;
    int m_old;
};

QString DayText(const QDate& d) { return d.toString(QStringLiteral("yyyyMMdd")); }

int SettingInt(const char* key, int defaultValue)
{
    return tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("SETTING"), QLatin1String(key), defaultValue);
}

// What a background pass's query hands back to the GUI thread.
struct RefreshResult {
    bool ran = false;
    bool ok = false;
    QString error;
    std::vector<PATIENT_TABLE> rows;
};

} // namespace

// ---- today and week ----

void CPatSearchForm::OnBnClickedToday()
{
    if (!PassBusyGate())
        return;
    if (m_bReserveSearching || m_bSearching)
        return;
    DropSearch();  // the newer list wins over a search still running
    CWaitCursor wait;
    FlagScope searching(m_bSearching, 1);
    if (m_pSelPat)
        m_pSelPat->PatientList()->ClearPatients();

    CDBConnection* db = Database();
    std::vector<PATIENT_TABLE> rows;
    QString error = QStringLiteral("No database connection");
    const bool ok =
        db && ReadPatientsOfDay(*db, DayText(Today()), PATIENT_SEARCH::LastStudyNewestFirst, &rows, &error);
    ShowQuickList(ok, error, rows, rows.size() < kMatchRepairRowLimit, !ImageTypeCodes().isEmpty());
}

void CPatSearchForm::OnBnClickedWeek()
{
    if (!PassBusyGate())
        return;
    // A refresh pass in flight needs no wait here: its rows reach the list on this thread, after this list.
    DropSearch();  // the newer list wins over a search still running
    CWaitCursor wait;
    if (m_pSelPat)
        m_pSelPat->PatientList()->ClearPatients();

    const QString to = DayText(Today());
    const QString from = DayText(UiNow().addSecs(-7 * 24 * 3600).date());
    const QStringList codes = ImageTypeCodes();
    CDBConnection* db = Database();
    std::vector<PATIENT_TABLE> rows;
    QString error = QStringLiteral("No database connection");
    bool ok = db != nullptr;
    if (ok && codes.isEmpty()) {
        ok = ReadPatientsOfPeriod(*db, from, to, &rows, &error);
    } else if (ok) {
        PATIENT_SEARCH search;
        search.byImages = true;
        search.imageTypeCodes = codes;
        search.imageDateFrom = from;
        search.imageDateTo = to;
        QString pickFrom, pickTo;
        if (StudyDateRange(&pickFrom, &pickTo)) {
            search.imageDateFrom = std::max(from, pickFrom);
            search.imageDateTo = std::min(to, pickTo);
        }
        // Dates compare as text; a period that misses the pickers' range finds nobody.
        if (search.imageDateFrom <= search.imageDateTo)
            ok = SearchPatients(*db, search, &rows, &error);
    }
    if (!ShowQuickList(ok, error, rows, false, !codes.isEmpty()))
        return;
    if (m_pSelPat) {
        CListCtrlPat* list = m_pSelPat->PatientList();
        list->clearSelection();
        list->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }
}

bool CPatSearchForm::PassingRows(std::vector<PATIENT_TABLE>& rows, bool repairMatch,
                                 std::vector<PATIENT_TABLE>* passing)
{
    CDBConnection* db = Database();
    if (!db)
        return false;
    const QStringList codes = ImageTypeCodes();
    QString from, to;
    StudyDateRange(&from, &to);
    const QDate today = Today();
    for (PATIENT_TABLE& row : rows) {
        if (!codes.isEmpty()) {
            QString error;
            const int has = PatientHasImageOf(*db, row.PATIENT_ID, codes, from, to, &error);
            if (has < 0) {
                ResetPatientPanel();
                ::MessageBox(this, GetMultiString(20, 73) + QStringLiteral("\r\n") + error, QStringLiteral("DB Error"));
                return false;
            }
            if (has == 0)
                continue;
        }
        WriteBackAge(row, today);
        // A patient whose images were all deleted still reads as matched; short lists mend that on the way.
        if (repairMatch && row.PATIENT_MATCH == QLatin1String("Y") && CountPatientImages(*db, row.PATIENT_ID) == 0) {
            row.PATIENT_MATCH = QStringLiteral("N");
            SetPatientMatch(*db, row.PATIENT_ID, row.PATIENT_MATCH);
        }
        passing->push_back(row);
    }
    return true;
}

bool CPatSearchForm::ShowQuickList(bool ok, const QString& error, std::vector<PATIENT_TABLE>& rows, bool repairMatch,
                                   bool filtered)
{
    if (!ok) {
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return false;
    }
    if (rows.empty()) {
        ResetPatientPanel();
        ShowPatientPage();
        return false;
    }
    std::vector<PATIENT_TABLE> passing;
    if (!PassingRows(rows, repairMatch, &passing))
        return false;
    ShowPatientPage();
    if (filtered && passing.empty())
        ResetPatientPanel();
    else if (m_pSelPat)
        m_pSelPat->FillPatientList(passing);
    return true;
}

// ---- refresh ----

void CPatSearchForm::StartRefreshThread(int seconds)
{
    m_bRefreshRunning = 1;
    m_nRefreshIntervalMs = seconds * 1000;
    if (!m_refreshTick)
        m_refreshTick = connect(m_refreshTimer, &QTimer::timeout, this, [this] { OnRefreshTimer(); });
    m_bFirstRefreshWait = true;
    ScheduleRefreshPass(kFirstRefreshDelayMs);
}

void CPatSearchForm::ScheduleRefreshPass(int delayMs)
{
    m_refreshTimer->start(delayMs);
}

bool CPatSearchForm::RefreshMustWait() const
{
    if (m_bSearching || IsSearchRunning())
        return true;
    const CImageViewWnd* grid = m_pGrid ? m_pGrid : (m_pSelPat ? m_pSelPat->Grid() : nullptr);
    if (grid && grid->IsLoading())
        return true;
    if (m_pSelPat && (m_pSelPat->m_bShowingPatient || m_pSelPat->m_bImagesLoading))
        return true;
    if (m_pView && m_pView->Session().BusyRefusalText().first >= 0)
        return true;
    return IsCaptureProgramRunning();
}

void CPatSearchForm::OnRefreshTimer()
{
    if (!m_bRefreshRunning)
        return;
    if (m_bFirstRefreshWait) {
        m_bFirstRefreshWait = false;
        m_bClosing = 0;
    }
    if (RefreshMustWait()) {
        ScheduleRefreshPass(std::max(m_nRefreshIntervalMs, kMinRefreshIntervalMs));
        return;
    }
    CDBConnection* db = Database();
    if (m_bReserveSearching || !db) {
        ContinueRefresh();
        return;
    }

    // Only the query leaves this thread: the shared connection's statement lock keeps it apart from the
    // statements of this thread, and the rows come back here, where the list alone is touched.
    m_bSearching = 1;
    m_bRefreshPassRunning = true;
    const int generation = m_nRefreshGeneration;
    const QString day = DayText(Today());
    auto result = std::make_shared<RefreshResult>();
    m_refreshJob = tz::JobRunner::Instance().Start(
        QStringLiteral("patient refresh"),
        [db, day, result](tz::JobContext& job) {
            if (!job.IsCancelled()) {
                result->ran = true;
                result->ok = ReadPatientsOfDay(*db, day, PATIENT_SEARCH::InputNewestFirst, &result->rows, &result->error);
            }
            return QVariant();
        },
        this,
        [this, generation, result](const QVariant&) {
            if (generation != m_nRefreshGeneration)
                return;  // stopped meanwhile: the stop has already put the flags back
            m_refreshJob = tz::JobHandle();
            if (result->ran && !result->ok)
                ::MessageBox(this, GetMultiString(20, 23) + result->error, GetMultiString(20, 22));
            else if (result->ran)
                AppendRefreshRows(result->rows);
            m_bRefreshPassRunning = false;
            m_bSearching = 0;
            ContinueRefresh();
        });
    if (!m_refreshJob.IsValid()) {
        m_bRefreshPassRunning = false;
        m_bSearching = 0;
        ContinueRefresh();
    }
}

void CPatSearchForm::ContinueRefresh()
{
    if (m_bClosing || SettingInt("Use Refresh", 0) == 0 || !m_bRefreshRunning) {
        m_bRefreshRunning = 0;
        m_refreshTimer->stop();
        return;
    }
    ScheduleRefreshPass(std::max(m_nRefreshIntervalMs, kMinRefreshIntervalMs));
}

void CPatSearchForm::RefreshTodayList()
{
    if (!PassBusyGate())
        return;
    if (m_bReserveSearching)
        return;
    CWaitCursor wait;
    FlagScope searching(m_bSearching, 1);
    CDBConnection* db = Database();
    std::vector<PATIENT_TABLE> rows;
    QString error = QStringLiteral("No database connection");
    if (!db || !ReadPatientsOfDay(*db, DayText(Today()), PATIENT_SEARCH::InputNewestFirst, &rows, &error)) {
        ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
        return;
    }
    AppendRefreshRows(rows);
}

void CPatSearchForm::AppendRefreshRows(std::vector<PATIENT_TABLE>& rows)
{
    if (!m_pSelPat || rows.empty())
        return;
    CListCtrlPat* list = m_pSelPat->PatientList();
    // Chart numbers compare without regard to case. One set of the listed ones: a pass runs every few seconds
    // over a list that may hold a long search result.
    QSet<QString> listed;
    int selectedRow = -1;
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        listed.insert(list->topLevelItem(row)->text(0).toCaseFolded());
        if (selectedRow < 0 && list->topLevelItem(row)->isSelected())
            selectedRow = row;
    }

    std::vector<PATIENT_TABLE> fresh;
    const QDate today = Today();
    for (PATIENT_TABLE& row : rows) {
        const QString key = row.PATIENT_ID.toCaseFolded();
        if (listed.contains(key))
            continue;
        listed.insert(key);
        WriteBackAge(row, today);
        fresh.push_back(row);
    }
    list->AppendPatients(fresh);

    // New rows go at the end, so the remembered row is still the user's.
    list->clearSelection();
    if (selectedRow >= 0)
        list->selectionModel()->setCurrentIndex(list->model()->index(selectedRow, 0),
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    if (SettingInt("UseImageRefresh", 0) != 0)
        list->ResendCurrentPatient();
}

void CPatSearchForm::StopRefreshThread()
{
    m_bRefreshRunning = 0;
    m_bFirstRefreshWait = false;
    ++m_nRefreshGeneration;
    if (m_refreshTimer)
        m_refreshTimer->stop();
    if (m_refreshJob.IsValid()) {
        m_refreshJob.Cancel();
        // A statement in progress ends by itself; past the bound the job is left to finish on its own.
        m_refreshJob.Wait(kRefreshStopWaitMs);
        m_refreshJob = tz::JobHandle();
    }
    if (m_bRefreshPassRunning) {
        m_bRefreshPassRunning = false;
        m_bSearching = 0;
    }
}
