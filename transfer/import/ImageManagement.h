#pragma once
// The main view's image-management commands (the patient list's pop-up: import, export, move). The program's
// start-up installs them as the view's command handler; the import runs its dialog modally and brings the patient
// panel up to date afterwards.
#include <QString>
#include <functional>

class CImportImgDlg;
class CSelPatForm;
class CSWMainWnd;
class CViriVedozaView;

// What the commands hand on to dialogs of their own. Unset: the step is not offered.
struct IMAGE_MANAGEMENT_HOOKS {
    // The export dialog for a chart number, run modally.
    std::function<void(CViriVedozaView* view, const QString& patientId)> runExportDialog;
    // The move dialog with the left chart number preset, run modally.
    std::function<void(CViriVedozaView* view, const QString& presetId)> runMoveDialog;
    // Called with the import dialog before it runs (tests drive it from here).
    std::function<void(CImportImgDlg& dialog)> beforeImportDialog;
};
IMAGE_MANAGEMENT_HOOKS& ImageManagementHooks();

// Makes the view's commands 32780, 32781 and 32856 run the functions below.
void InstallImageManagementCommands(CViriVedozaView* view);

// Command 32780: the import, after the checks (authority, one selected patient).
void OnImageImport(CViriVedozaView* view);
void RunImageImport(CViriVedozaView* view);
// Command 32781: the export dialog for the one selected patient.
void OnImageExport(CViriVedozaView* view);
// Command 32856: the move dialog with the first selected patient on the left, then the panel's match states and
// that patient shown again.
void OnImageMove(CViriVedozaView* view);
void AfterImageMove(CSelPatForm* form, const QString& presetId);

// The patient panel after an import that changed images: the imported patient's match value (listCount > 0) and
// migration state written, and his row and page shown again (or the selected row's state when another one is
// selected).
void ApplyImportResults(CSelPatForm* form, CSWMainWnd* tabs, const QString& patientId, int listCount,
                        const QString& migrateState);
