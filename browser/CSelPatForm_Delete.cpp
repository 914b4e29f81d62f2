// Deleting the selected patients with their images.
#include "CSelPatForm.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CImageViewWnd.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CMsgDlg.h"
#include "CONFIG_INFO.h"
#include "CSWThumbWnd.h"
#include "CToolbarDlg.h"
#include "CViriVedozaView.h"
#include "ImageData.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "PatientDelete.h"

#include <QLineEdit>
#include <QPushButton>

#include <memory>

namespace {

// What the job hands back to the GUI thread: its result and its copy of the store context (the shares it connected).
struct PatientDeleteOutcome {
    // Written by the job's body and read in the completion handler; a patient's failure can stand
    // here beside ids that were deleted.
    PATIENT_DELETE_RESULT result;
    STORE_CONTEXT store;
};

} // namespace

void CSelPatForm::InstallDeleteButton()
{
    connect(m_btnDelete, &QPushButton::clicked, this, &CSelPatForm::OnBnClickedDelete);
}

// Runs in three stages: gates that can refuse the click, a loop that collects the patients and
// asks about each one with images, and a job that deletes them. The job works on copies, so later
// changes to the selection don't alter what is deleted.
void CSelPatForm::OnBnClickedDelete()
{
    const int deleteDay =
        GetPrivateProfileInt(QStringLiteral("SETTING"), QStringLiteral("deleteday"), 0, GetMainIniPath());
    CONFIG_INFO* cfg = Config();
    // Levels 0 and 2 may not delete, and a missing configuration is treated the same way.
    if (!cfg || cfg->m_nAuthority == 0 || cfg->m_nAuthority == 2) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 24), GetMultiString(20, 25));
        return;
    }
    if (m_pView) {
        // A section below zero means nothing is busy; otherwise the pair picks the refusal text.
        const auto [section, index] = m_pView->Session().BusyRefusalText();
        if (section >= 0) {
            ::MessageBox(this, GetMultiString(section, index));
            return;
        }
    }
    if (IsDeletingPatients()) {
        ::MessageBox(this, GetMultiString(20, 100), GetMultiString(20, 3));
        return;
    }
    if (::MessageBox(this, GetMultiString(20, 33), GetMultiString(20, 3), MB_YESNO) != IDYES)
        return;
    if (m_listPat->selectedItems().isEmpty()) {
        CMsgDlg::ShowSelfClosing(this, GetMultiString(20, 26), GetMultiString(19, 75));
        return;
    }
    CDBConnection* db = Database();
    if (!db) {
        WriteDayLog(QStringLiteral("No patient was deleted: no database"), 0);
        return;
    }

    // Every question is asked here, before the job starts: the lowest selected row first, as the rows are then
    // deleted; a No to a patient with images ends the collection there.
    std::vector<PATIENT_TABLE> patients;
    // With rows 2, 5 and 7 selected, 7 is asked about first. A No at 5 leaves only 7 collected,
    // and 2 is never reached.
    for (int row = m_listPat->topLevelItemCount() - 1; row >= 0; --row) {
        if (!m_listPat->topLevelItem(row)->isSelected())
            continue;
        const PATIENT_TABLE* record = m_listPat->RecordOfRow(row);
        if (!record)
            continue;
        std::vector<IMAGE_TABLE> images;
        QString error;
        // A failed read ends the collection too, but the patients gathered before it are still
        // deleted. The rows read here only decide whether to ask.
        if (!ReadPatientImageRows(*db, record->PATIENT_ID, &images, &error)) {
            ::MessageBox(this, GetMultiString(20, 23) + error, GetMultiString(20, 22));
            break;
        }
        if (!images.empty() &&
            ::MessageBox(this, GetMultiString(20, 33), GetMultiString(20, 32), MB_YESNO) != IDYES)
            break;
        patients.push_back(*record);
    }
    if (patients.empty())
        return;

    PATIENT_DELETE_REQUEST request;
    request.patients = patients;
    request.deleteDay = deleteDay;
    // The job gets its own store context, built here from the configuration, so it need not read
    // the shared one while it runs.
    request.store = STORE_CONTEXT::FromConfig(*cfg);

    CToolbarDlg* toolbar = m_pGrid ? m_pGrid->Toolbar() : nullptr;
    if (toolbar)
        toolbar->BeginProgress(int(patients.size()), QString());
    // Shared by the job's body and the completion handler, so it lives until the last of them lets
    // go.
    auto outcome = std::make_shared<PatientDeleteOutcome>();
    m_patientDeleteJob = tz::JobRunner::Instance().Start(
        QStringLiteral("patient-delete"),
        [this, db, request, outcome](tz::JobContext& job) mutable {
            request.token = job.Token();
            int done = 0;
            // Holds references to job and done, which belong to this run of the body, so it may be
            // called only while RunPatientDelete is running.
            request.onPatientDeleted = [this, &job, &done](const PATIENT_TABLE& patient) {
                // Widgets belong to the GUI thread, so the list and image cleanup is posted with
                // its own copy of the patient.
                job.Post([this, patient] { LetGoOfDeletedPatient(patient); });
                job.Progress(++done, patient.PATIENT_ID);
            };
            outcome->result = RunPatientDelete(*db, request);
            outcome->store = request.store;
            return QVariant();
        },
        this,
        [this, outcome, toolbar](const QVariant&) {
            // The pointer was taken before the job ran; it is compared with the grid's present
            // toolbar before being used.
            if (toolbar && m_pGrid && m_pGrid->Toolbar() == toolbar)
                toolbar->ShowProgress(false);
            // Shares the job connected are marked in the configuration as well, which until now
            // knew nothing of them.
            if (CONFIG_INFO* config = Config())
                outcome->store.CopyConnectedFlagsTo(*config);
            const PATIENT_DELETE_RESULT& r = outcome->result;
            for (const QString& left : r.filesLeft)
                WriteDayLog(QStringLiteral("Not removed with its patient: %1").arg(left), 0);
            for (int i : r.shareFailures)
                ::MessageBox(this, outcome->store.ShareFailureText(i), GetMultiString(20, 3));
            if (!r.dbError.isEmpty())
                ::MessageBox(this, GetMultiString(20, 23) + r.dbError, GetMultiString(20, 22));
            // Independent of the error above: if two patients went and the third failed, both
            // messages appear.
            if (!r.deletedIds.isEmpty())
                CMsgDlg::ShowSelfClosing(this, GetMultiString(19, 76), GetMultiString(19, 77));
        },
        [this, toolbar](int value, const QString& text) {
            if (toolbar && m_pGrid && m_pGrid->Toolbar() == toolbar)
                toolbar->SetProgress(value, text);
        });
    // The progress display was opened before the start, so it has to be closed here when no job
    // came of it.
    if (!m_patientDeleteJob.IsValid()) {
        if (toolbar)
            toolbar->ShowProgress(false);
        WriteDayLog(QStringLiteral("The patient delete could not be started"), 0);
    }
}

// The patient shown in the details and the one whose images are loaded are tracked separately and
// may differ, so each is compared and reset on its own.
void CSelPatForm::LetGoOfDeletedPatient(const PATIENT_TABLE& patient)
{
    const QString id = patient.PATIENT_ID;
    m_listPat->RemovePatientRow(patient);
    if (m_bHasPatient && m_strCurPatientID == id) {
        m_listImg->RemoveAllImages();
        if (m_pStrip)
            m_pStrip->ClearThumbs();
        m_CurPatient = PATIENT_TABLE();
        m_bHasPatient = false;
        m_strCurPatientID.clear();
    }
    if (m_bHasLoadPatient && m_LoadPatient.PATIENT_ID == id) {
        // The loader reads its own copies; it is stopped before the images go.
        if (m_pGrid) {
            if (m_pGrid->IsLoading())
                m_pGrid->StopLoadingThread();
            m_pGrid->ReleaseImages();
        }
        m_listImg->RemoveAllImages();
        if (m_pStrip)
            m_pStrip->ClearThumbs();
        m_LoadPatient = PATIENT_TABLE();
        m_bHasLoadPatient = false;
    }
    // An empty chart number field would match an empty id, hence the first test.
    if (!id.isEmpty() && m_editChartNo->text() == id)
        ClearDetails();
}
