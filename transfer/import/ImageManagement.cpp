/*
 * Carries out the patient list's import, export and move commands for one main view. A handler
 * kept in the view picks the command by id; the command turns away authority 0, then looks up the
 * patient form and works from the selection in its list. Export and move pass a chart number to
 * dialogs set as hooks, while import fills its own dialog from the selected record. When an import
 * changed images, the match state is written back to the list and the panel; a move is followed by
 * showing the patient again. The hooks are one shared object, so they must be set before a command
 * runs.
 */
#include "ImageManagement.h"

#include "AppConfig.h"
#include "AppMessages.h"
#include "BrowserMessages.h"
#include "CImportImgDlg.h"
#include "CListCtrlPat.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "MessageBox.h"
#include "NewPatientFromDicom.h"

#include <QTreeWidget>

namespace {

// Null for a null view and also when the main window is of another type, so callers must be ready
// for no tabs.
CSWMainWnd* TabsOf(CViriVedozaView* view)
{
    return view ? dynamic_cast<CSWMainWnd*>(view->MainWnd()) : nullptr;
}

CSelPatForm* FormOf(CViriVedozaView* view)
{
    CSWMainWnd* tabs = TabsOf(view);
    return tabs ? tabs->SelPatForm() : nullptr;
}

// Authority 0 may use none of the three commands.
bool Refused(CViriVedozaView* view)
{
    // True means the user has been told already and the caller just has to stop. The view must not
    // be null here.
    if (view->m_Cfg.m_nAuthority != 0)
        return false;
    ::MessageBox(view, GetMultiString(20, 25), GetMultiString(20, 24));
    return true;
}

// The topmost selected row, -1 when none.
int FirstSelectedRow(const CListCtrlPat* list)
{
    // Rows are tried from the top, so with several selected the uppermost one counts, whichever
    // was clicked first.
    for (int r = 0; r < list->topLevelItemCount(); ++r)
        if (list->topLevelItem(r)->isSelected())
            return r;
    return -1;
}

}  // namespace

IMAGE_MANAGEMENT_HOOKS& ImageManagementHooks()
{
    // Made at the first call and returned by reference: what start-up or a test sets here is what
    // the commands read later.
    static IMAGE_MANAGEMENT_HOOKS hooks;
    return hooks;
}

void InstallImageManagementCommands(CViriVedozaView* view)
{
    // The handler holds a plain pointer to the view it is stored in, so it must not be copied to
    // anything that outlives that view.
    view->m_imageCommandHandler = [view](int id) {
        switch (id) {
        case ID_IMAGE_IMPORT: OnImageImport(view); break;
        case ID_IMAGE_EXPORT: OnImageExport(view); break;
        case ID_IMAGE_MOVE: OnImageMove(view); break;
        default: break;
        }
    };
}

void OnImageImport(CViriVedozaView* view)
{
    // The dialog is modal on the GUI thread: no second import can start while it is open.
    RunImageImport(view);
}

void RunImageImport(CViriVedozaView* view)
{
    // Emptied before the first check. The dialog gets a pointer to this same list, so whatever it
    // finds there was added during this command.
    view->m_arrPendingDicomFiles.clear();
    if (Refused(view))
        return;
    CSelPatForm* form = FormOf(view);
    if (!form)
        return;
    CListCtrlPat* list = form->PatientList();
    const int selected = list->GetSelectedPatient();
    if (selected == 0) {
        if (!CreatePatientFromDicomFiles(view))
            return;
    } else if (selected > 1) {
        ::MessageBox(view, GetMultiString(19, 50), GetMultiString(19, 51));
        return;
    }
    // The row is looked up after the branch above because creating a patient can change the list
    // and its selection.
    const PATIENT_TABLE* record = list->RecordOfRow(FirstSelectedRow(list));
    if (!record)
        return;

    CImportImgDlg dialog;
    dialog.m_pDB = &view->m_db;
    dialog.m_pConfig = &view->m_Cfg;
    dialog.m_pPendingDicomFiles = &view->m_arrPendingDicomFiles;
    dialog.m_strLogPath = view->LogFilePath();
    dialog.m_patient = *record;
    if (const auto& before = ImageManagementHooks().beforeImportDialog)
        before(dialog);
    dialog.DoModal();
    if (dialog.m_bImagesChanged)
        ApplyImportResults(form, TabsOf(view), dialog.GetPatientId(), dialog.m_nListCount, dialog.GetMigrateState());
}

void ApplyImportResults(CSelPatForm* form, CSWMainWnd* tabs, const QString& patientId, int listCount,
                        const QString& migrateState)
{
    if (!form)
        return;
    const int match = listCount > 0 ? 1 : 0;
    // The panel already shows the imported patient: the form updates itself and the list, and the
    // selected row is left out of it.
    if (form->HasCurrentPatient() && form->CurrentPatient().PATIENT_ID == patientId) {
        if (tabs)
            tabs->SelectTab(0, 0, 0);
        form->UpdatePatientMatchAndList(patientId, match, migrateState);
        return;
    }
    CListCtrlPat* list = form->PatientList();
    const int row = FirstSelectedRow(list);
    PATIENT_TABLE* record = list->RecordOfRow(row);
    if (!record)
        return;
    // The selected row's record is changed in place. A listCount of 3 gives match 1, "Y" and
    // "CURRENT"; 0 gives "N" and "EXIST".
    record->PATIENT_MATCH = match ? QStringLiteral("Y") : QStringLiteral("N");
    list->ShowMatchState(list->RecordIndexOfRow(row), match == 1,
                         match ? QStringLiteral("CURRENT") : QStringLiteral("EXIST"));
    if (record->PATIENT_ID == patientId) {
        // The panel's calls may rebuild the list: work on a copy.
        const PATIENT_TABLE copy = *record;
        if (form->UpdatePatientMatch(patientId, match, migrateState))
            form->ShowPatientInfo(&copy);
    }
}

void OnImageExport(CViriVedozaView* view)
{
    if (Refused(view))
        return;
    CSelPatForm* form = FormOf(view);
    if (!form)
        return;
    CListCtrlPat* list = form->PatientList();
    // Must come before the row look-up below: FirstSelectedRow gives -1 without a selection, which
    // names no item.
    if (list->GetSelectedPatient() != 1) {
        ::MessageBox(view, GetMultiString(19, 50), GetMultiString(19, 51));
        return;
    }
    const QString patientId = list->topLevelItem(FirstSelectedRow(list))->text(0);
    if (const auto& run = ImageManagementHooks().runExportDialog)
        run(view, patientId);
}

void OnImageMove(CViriVedozaView* view)
{
    if (Refused(view))
        return;
    CSelPatForm* form = FormOf(view);
    if (!form)
        return;
    // Tested before anything else happens, so that without a move dialog the panel is not
    // refreshed for nothing.
    const auto& run = ImageManagementHooks().runMoveDialog;
    if (!run)
        return;
    CListCtrlPat* list = form->PatientList();
    const int row = FirstSelectedRow(list);
    // Unlike the export, a move needs no selection; the dialog then starts with an empty chart
    // number.
    const QString preset = row >= 0 ? list->topLevelItem(row)->text(0) : QString();
    run(view, preset);
    AfterImageMove(form, preset);
}

void AfterImageMove(CSelPatForm* form, const QString& presetId)
{
    if (!form)
        return;
    CListCtrlPat* list = form->PatientList();
    // The record is searched by id after the dialog has closed, not carried over from before it.
    // The first match ends the loop.
    const PATIENT_TABLE* found = nullptr;
    for (int i = 0; i < list->RecordCount() && !found; ++i)
        if (const PATIENT_TABLE* r = list->Record(i); r && r->PATIENT_ID == presetId)
            found = r;
    // Copied out before the refresh, since the pointer leads into the list's own records. Without
    // a match an empty record is shown.
    const PATIENT_TABLE shown = found ? *found : PATIENT_TABLE();
    form->RefreshPatientMatchStates();
    PATIENT_TABLE copy = shown;
    // The message is handled by a direct call, not posted, so the local copy still exists while
    // its address is in use.
    form->WindowProc(WM_PATIENT_DBLCLK, reinterpret_cast<WPARAM>(&copy), 0);
}
