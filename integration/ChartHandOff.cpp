// The chart bridge's hand-off: the patient it left (a chart patient file, or an order of the reservation
// database) is stored as a patient, listed and selected, and the main window is brought forward. The hand-off is
// consumed only once the patient is stored (or refused by rule), so a failed store loses nothing: the bridge's
// repeats, or the next hand-off, find it again.
#include "COrderDesk.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CListCtrlPat.h"
#include "CPatSearchForm.h"
#include "CSelPatForm.h"
#include "DbBackend.h"
#include "IniFile.h"
#include "MessageBox.h"
#include "OrderData.h"
#include "PatientData.h"
#include "UiClock.h"
#include "WindowMessage.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <memory>

namespace {

// How long the main window stays above the others after a hand-off.
constexpr int kTopMostMs = 5000;

// The same hand-off, unchanged, gives the same key; empty when it cannot be told apart (then it is never taken
// for a repeat).
QString HandOffKey(const CHART_HANDOFF& handOff)
{
    if (!handOff.file.isEmpty()) {
        const QFileInfo info(handOff.file);
        if (!info.exists())
            return {};
        return QStringLiteral("file|%1|%2|%3")
            .arg(handOff.file)
            .arg(info.size())
            .arg(info.lastModified().toMSecsSinceEpoch());
    }
    if (!handOff.applyNo.isEmpty())
        return QStringLiteral("order|") + handOff.applyNo;
    return {};
}

// Makes the window top-most or normal again, in place, and shows it.
void SetStaysOnTop(QWidget* window, bool on)
{
    if (window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) != on) {
        // Changing the flags re-creates the native window; it keeps its place, size and state.
        const QRect geometry = window->geometry();
        const Qt::WindowStates state = window->windowState();
        window->setWindowFlag(Qt::WindowStaysOnTopHint, on);
        if (state == Qt::WindowNoState)
            window->setGeometry(geometry);
        else
            window->setWindowState(state);
    }
    window->show();
}

// The stored patient fills what the hand-off left open.
void FillGapsFromStored(PATIENT_TABLE& record, const PATIENT_TABLE& stored)
{
    static QString PATIENT_TABLE::* const kFields[] = {
        &PATIENT_TABLE::PATIENT_SEX,    &PATIENT_TABLE::PATIENT_BIRTH_DATE, &PATIENT_TABLE::PATIENT_ADDR,
        &PATIENT_TABLE::PATIENT_PID,    &PATIENT_TABLE::PATIENT_DOCTOR,     &PATIENT_TABLE::PATIENT_PHON1,
        &PATIENT_TABLE::PATIENT_PHON2,  &PATIENT_TABLE::PATIENT_EXAMNAME,
    };
    for (QString PATIENT_TABLE::* field : kFields) {
        if ((record.*field).isEmpty())
            record.*field = stored.*field;
    }
    // A chart that does not know the age sends 0 (or nothing, or no number at all).
    if (ParseLeadingInt(record.PATIENT_AGE) <= 0)
        record.PATIENT_AGE = stored.PATIENT_AGE;
}

void ApplyDefaults(PATIENT_TABLE& record)
{
    if (record.PATIENT_SEX.isEmpty())
        record.PATIENT_SEX = QStringLiteral("M");
    if (ParseLeadingInt(record.PATIENT_AGE) < 1)
        record.PATIENT_AGE = QStringLiteral("1");
}

// Raised for the length of a hand-off.
class RunningFlag {
public:
    explicit RunningFlag(bool& flag) : m_flag(flag) { m_flag = true; }
    ~RunningFlag() { m_flag = false; }
    RunningFlag(const RunningFlag&) = delete;
    RunningFlag& operator=(const RunningFlag&) = delete;

private:
    bool& m_flag;
};

} // namespace

bool COrderDesk::SelectPatientFromChart()
{
    // Widgets and message boxes: the GUI thread's work.
    if (QThread::currentThread() != QCoreApplication::instance()->thread())
        return tz::RunOnGuiThreadResult<bool>([this] { return SelectPatientFromChart(); });
    // The bridge repeats its signal while a box of this hand-off is up: those repeats are this hand-off.
    if (m_bHandOffRunning || !m_pForm)
        return false;
    RunningFlag running(m_bHandOffRunning);

    const QString ini = GetMainIniPath();
    const int showOnePatient = tz::IniFile::ReadInt(ini, QStringLiteral("SETTING"), QStringLiteral("showonepatient"), 0);
    QString source = tz::IniFile::ReadString(ini, QStringLiteral("LOCAL"), QStringLiteral("OCS(PACS,KIVO,DB,INI)"));
    if (source.isEmpty())
        source = QStringLiteral("INI");

    CHART_HANDOFF handOff;
    PATIENT_TABLE record;
    if (source == QLatin1String("INI"))
        record = GetPatientInfoFromINI(&handOff);
    else if (source == QLatin1String("DB"))
        record = GetPatientInfoFromDB(&handOff);
    else
        return false;
    if (record.PATIENT_ID.isEmpty()) {
        // Nobody to store: it would block every later hand-off of its source, so it goes as it always did.
        if (!handOff.IsEmpty())
            ConsumeHandOff(handOff);
        return false;
    }
    const QString key = HandOffKey(handOff);
    // A hand-off file written anew while this one was handled is the next hand-off, not this one.
    const auto consume = [this, &handOff, &key] {
        if (handOff.file.isEmpty() || HandOffKey(handOff) == key)
            ConsumeHandOff(handOff);
    };

    if (showOnePatient != 0) {
        if (CSelPatForm* selPat = m_pForm->SelPatForm()) {
            selPat->PatientList()->ClearPatients();
            selPat->m_bEditMode = false;
            selPat->update();
        }
    }

    // A failed statement leaves the hand-off in place; its box is shown once, not at every repeat of it.
    const auto fail = [this, &key](int text, const QString& error) {
        if (key.isEmpty() || key != m_strFailedHandOff)
            ::MessageBox(BoxOwner(), GetMultiString(20, text) + error, GetMultiString(20, 22));
        m_strFailedHandOff = key;
        return false;
    };

    CDBConnection* db = MainDatabase();
    if (!db)
        return fail(23, QStringLiteral("No database connection"));
    QString error;
    PATIENT_TABLE stored;
    const int found = ReadChartPatient(*db, record.PATIENT_ID, &stored, &error);
    if (found == DB_READ_ERROR)
        return fail(23, error);
    if (found == DB_FOUND) {
        const int mayRename =
            tz::IniFile::ReadInt(ini, QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), 1);
        if (mayRename == 0 && stored.PATIENT_NAME != record.PATIENT_NAME) {
            ::MessageBox(BoxOwner(),
                         GetMultiString(19, 66)
                             + QStringLiteral("\r\nInput failed : ID - %1 / Name - %2")
                                   .arg(record.PATIENT_ID, record.PATIENT_NAME),
                         QString(), MB_ICONERROR);
            // Refused by rule: repeats would only show the same refusal.
            consume();
            m_strFailedHandOff.clear();
            return false;
        }
        FillGapsFromStored(record, stored);
    }
    ApplyDefaults(record);

    const int count = CountPatientsWithId(*db, record.PATIENT_ID, &error);
    if (count < 0)
        return fail(81, error);
    const bool onlySortByImageDate =
        tz::IniFile::ReadInt(ini, QStringLiteral("SETTING"), QStringLiteral("only_sort_by_image_date"), 0) != 0;
    const QString now = UiNow().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The listed record shows the row as it now is.
    PATIENT_TABLE listed = record;
    if (count == 0) {
        if (!InsertChartPatient(*db, record, now, onlySortByImageDate, &error))
            return fail(82, error);
        listed.MIGRATE_STATE = QStringLiteral("N");
        if (onlySortByImageDate)
            listed.INPUT_DATE.clear();
    } else {
        if (!UpdateChartPatient(*db, record, now, onlySortByImageDate, &error))
            return fail(83, error);
        if (found == DB_FOUND) {
            listed.PATIENT_MATCH = stored.PATIENT_MATCH;
            listed.LAST_STUDY_DATE = stored.LAST_STUDY_DATE;
            if (onlySortByImageDate)
                listed.INPUT_DATE = stored.INPUT_DATE;
        }
    }
    consume();
    m_strFailedHandOff.clear();

    m_pForm->ShowPatientPage();
    if (CSelPatForm* selPat = m_pForm->SelPatForm())
        selPat->AddPatientAndSelect(listed, true);

    QWidget* window = m_pForm->window();
    if (tz::IniFile::ReadInt(ini, QStringLiteral("DISPLAY"), QStringLiteral("TopMost"), 0) != 0) {
        StartTopMostReset(window);
    } else if (!window->isActiveWindow()) {
        if (tz::IniFile::ReadInt(ini, QStringLiteral("DISPLAY"), QStringLiteral("DisplayMaximized"), 1) != 0)
            window->showMaximized();
        else
            window->showNormal();
        window->raise();
        window->activateWindow();
    }
    return true;
}

void COrderDesk::ConsumeHandOff(const CHART_HANDOFF& handOff)
{
    // A failed delete is not reported: the hand-off then comes again and is stored again.
    if (!handOff.file.isEmpty())
        QFile::remove(handOff.file);
    if (!handOff.applyNo.isEmpty()) {
        if (CDBConnection* reservation = ReservationDatabase())
            DeleteOrder(*reservation, handOff.applyNo);
    }
}

void COrderDesk::StartTopMostReset(QWidget* mainWindow)
{
    if (!mainWindow)
        return;
    // The window stays top-most until 5 s after the last hand-off: an earlier reset would end that too soon.
    m_topMostJob.Cancel();
    SetStaysOnTop(mainWindow, true);
    // The job's own token, known once it has started; a reset cancelled after its wait ended does nothing.
    auto token = std::make_shared<tz::CancelToken>();
    const QPointer<QWidget> window(mainWindow);
    m_topMostJob = tz::JobRunner::Instance().Start(
        QStringLiteral("top-most reset"),
        [](tz::JobContext& job) { return QVariant(TopMostResetThreadProc(job.Token())); }, mainWindow,
        [token, window](const QVariant& waited) {
            if (!waited.toBool() || token->IsCancelled() || !window)
                return;
            SetStaysOnTop(window, false);
        });
    if (!m_topMostJob.IsValid()) {
        // Without the reset the window would stay above every other for good.
        SetStaysOnTop(mainWindow, false);
        return;
    }
    *token = m_topMostJob.Token();
}

bool COrderDesk::TopMostResetThreadProc(const tz::CancelToken& token)
{
    return token.SleepFor(kTopMostMs);
}
