// The order-intake run (button 1015, "[IPC_ORDERLIST]", the polling) and the polling job.
#include "COrderDesk.h"

#include "AppConfig.h"
#include "CPatSearchForm.h"
#include "CViriVedozaView.h"
#include "IniFile.h"
#include "WindowMessage.h"

#include <QThread>

namespace {

constexpr int kFirstPollDelayMs = 5000;
// A run waits once this long for a patient search of the form to end.
constexpr int kSearchPauseMs = 1000;
// Bound of the wait for a polling run at stop: a run's worklist queries alone may wait 15 s to connect and 45 s
// for the association before each DIMSE wait of 30 s.
constexpr int kPollStopWaitMs = 150000;

const QString kWorklist = QStringLiteral("Worklist");

// Every busy flag of the view that keeps an intake run out.
bool ViewBusy(const CPatSearchForm* form)
{
    const CViriVedozaView* view = form->View();
    return view && view->Session().BusyRefusalText().first >= 0;
}

void SetSearchButtonEnabled(CPatSearchForm* form, bool enabled)
{
    tz::RunOnGuiThread([form, enabled] {
        if (QWidget* button = form->Control(1015))
            button->setEnabled(enabled);
    });
}

} // namespace

bool IsNonEmptyText(const QString& text) { return !text.isEmpty(); }

ORDER_SOURCES COrderDesk::OrderSources() const
{
    ORDER_SOURCES s;
    if (const CViriVedozaView* view = m_pForm->View()) {
        s.pacs = view->m_bOcsPacs != 0;
        s.kivo = view->m_bOcsKivo != 0;
        s.db = view->m_bOcsDb != 0;
        s.ini = view->m_bOcsIni != 0;
        return s;
    }
    const QString ocs = tz::IniFile::ReadString(GetMainIniPath(), QStringLiteral("LOCAL"),
                                                QStringLiteral("OCS(PACS,KIVO,DB,INI)"))
                            .left(128);
    s.pacs = ocs.contains(QLatin1String("PACS"));
    s.kivo = ocs.contains(QLatin1String("KIVO"));
    s.db = ocs.contains(QLatin1String("DB")) && ReservationDatabase() != nullptr;
    s.ini = ocs.contains(QLatin1String("INI"));
    return s;
}

void COrderDesk::OnBnClickedReserveSearch()
{
    CPatSearchForm* form = m_pForm;
    if (!form->PassBusyGate())
        return;
    SetSearchButtonEnabled(form, false);
    // A run in progress enables the button again when it ends.
    if (!form->TryBeginReserveRun())
        return;
    // Only the polling job pauses: on the GUI thread the search's result could not arrive during the pause, and
    // the statements take turns on the connection anyway.
    if (form->m_bSearching && !tz::IsGuiThread())
        QThread::msleep(kSearchPauseMs);

    const ORDER_SOURCES sources = OrderSources();
    if (sources.pacs) {
        QueryModalityWorklist(QString());
        for (const char* key : {"PanoModality", "CephModality"}) {
            const QString modality =
                tz::IniFile::ReadString(GetMainIniPath(), kWorklist, QLatin1String(key)).left(260);
            if (IsNonEmptyText(modality))
                QueryModalityWorklist(modality);
        }
    }
    if (sources.kivo)
        QueryKivoWorklist();
    if (sources.db)
        ImportOrderListToPatient(true);
    if (sources.ini)
        ImportChartArgumentFiles();

    SearchReserveList();
    const CViriVedozaView* view = form->View();
    const bool autoInsert =
        view ? view->m_Cfg.m_bWorklistAutoInsert != 0
             : tz::IniFile::ReadInt(GetMainIniPath(), kWorklist, QStringLiteral("Auto Insert"), 0) != 0;
    if (autoInsert)
        RegisterListedOrders();

    SetSearchButtonEnabled(form, true);
    form->EndReserveRun();
    ++m_nIntakeRuns;
}

// ---- polling ----

void COrderDesk::StartWorklistTimer(int seconds)
{
    StopWorklistTimer();
    // Below one second there is no usable interval (the setting's default is -1).
    if (seconds < 1)
        return;
    m_nWorklistIntervalMs = seconds * 1000;
    m_bWorklistTimerOn = true;
    m_pollJob = tz::JobRunner::Instance().Start(
        QStringLiteral("Order polling"),
        [this](tz::JobContext& job) { return QVariant(WorklistTimerThreadProc(job.Token())); }, this);
}

void COrderDesk::StopWorklistTimer()
{
    m_bWorklistTimerOn = false;
    if (!m_pollJob.IsValid())
        return;
    m_pollJob.Cancel();
    // A run in progress finishes first; its list updates and message boxes wait on this thread meanwhile.
    if (!WaitServingGuiCalls(m_pollJob, kPollStopWaitMs))
        WriteLog(QStringLiteral("Order polling did not stop"));
    m_pollJob = tz::JobHandle();
}

bool COrderDesk::IsWorklistTimerActive() const { return m_pollJob.IsValid() && !m_pollJob.IsFinished(); }

int COrderDesk::WorklistTimerThreadProc(const tz::CancelToken& token)
{
    CPatSearchForm* form = m_pForm;
    if (!token.SleepFor(kFirstPollDelayMs))
        return 0;
    for (;;) {
        while (form->m_bReserveSearching || ViewBusy(form)) {
            if (!token.SleepFor(m_nWorklistIntervalMs))
                return 0;
        }
        OnBnClickedReserveSearch();
        if (form->m_bClosing)
            return 0;
        if (tz::IniFile::ReadInt(GetMainIniPath(), kWorklist, QStringLiteral("Use Timer"), 0) == 0)
            return 0;
        if (!m_bWorklistTimerOn || token.IsCancelled())
            return 0;
        if (!token.SleepFor(m_nWorklistIntervalMs))
            return 0;
    }
}
