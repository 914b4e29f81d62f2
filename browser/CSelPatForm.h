#pragma once
// Selected-patient panel, the patient page of the main tab window: the patient list, the image list of the patient
// in view and his details. Searches fill the patient list; a selected patient is shown and his images are listed,
// handed to the viewer's loader and numbered in the strip. The browser's window messages arrive here.
#include "Browser3D.h"
#include "BrowserMessages.h"
#include "JobRunner.h"
#include "SharedRecords.h"

#include <QStringList>
#include <functional>
#include <map>
#include <QWidget>
#include <vector>

class CImageViewWnd;
class CViriVedozaView;
class CListCtrlPat;
class CListCtrlImg;
class CLoadingDlg;
class CSWThumbWnd;
class CSWMainWnd;
class SelectTrd;
class CDBConnection;
struct CONFIG_INFO;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CSelPatForm : public QWidget {
    Q_OBJECT
public:
    explicit CSelPatForm(QWidget* parent = nullptr);
    ~CSelPatForm() override;

    // ---- wiring (the program's panel factory; tests set what they need) ----
    void SetViewer(CViriVedozaView* view, CImageViewWnd* grid);
    void SetTabs(CSWMainWnd* tabs) { m_pTabs = tabs; }
    CSWMainWnd* Tabs() const { return m_pTabs; }
    void SetThumbStrip(CSWThumbWnd* strip) { m_pStrip = strip; }
    // Without a view (tests): the connection and configuration to use.
    void SetContext(CDBConnection* db, CONFIG_INFO* config);
    CImageViewWnd* Grid() const { return m_pGrid; }
    CDBConnection* Database() const;
    CONFIG_INFO* Config() const;
    CViriVedozaView* View() const { return m_pView; }
    CListCtrlPat* PatientList() const { return m_listPat; }
    CListCtrlImg* ImageList() const { return m_listImg; }

    // ---- patients ----
    // Replaces the patient list by the records (copies; a chart number listed twice keeps the later record), after
    // a reconnect and with the images cleared; nobody is selected.
    void FillPatientList(const std::vector<PATIENT_TABLE>& records);
    // Adds (or overwrites) one patient at the top; with select he is selected and shown, else row 0 is selected.
    void AddPatientAndSelect(const PATIENT_TABLE& record, bool select);
    // Shows a patient in the detail fields (masked by "Hide Patient Info"), or empties them for null. Nothing while
    // images load.
    void ShowPatientInfo(const PATIENT_TABLE* patient);
    // Lists the patient's images and starts the viewer's load. False when a busy gate refused (its message shown),
    // a query failed, or there is no grid and database.
    bool LoadPatientImages(const PATIENT_TABLE& patient);
    // Empties the image list and releases what the viewer holds (the loader stopped first); nothing when the image
    // list is already empty.
    void ClearImages();
    // Reconnects the main connection (under its statement lock) and empties the lists and details.
    void ReconnectDatabase();
    // As ReconnectDatabase, then the view reloads its setting row and storage table; images cleared.
    void ReloadDatabase();
    // The detail fields read-only or editable (the chart number never).
    void SetDetailsEditable(bool editable);
    // Sends WM_SELECT_PATIENT for the last clicked patient again; false when none.
    bool ResendCurrentPatient();
    // A newly stored image of the patient in view: into the image list and the grid, loaded and shown at once.
    void AddNewImageAndShow(const IMAGE_TABLE& record);

    bool HasCurrentPatient() const { return m_bHasPatient; }
    const PATIENT_TABLE& CurrentPatient() const { return m_CurPatient; }
    bool HasLoadPatient() const { return m_bHasLoadPatient; }
    const PATIENT_TABLE& LoadPatient() const { return m_LoadPatient; }
    QString CurrentPatientId() const { return m_strCurPatientID; }
    // The image list's records, in row order (copies).
    std::vector<IMAGE_TABLE> Images() const;
    std::vector<int> SelectedImageRows() const;

    // ---- texts of the detail fields ----
    // The resident number as shown with masking on: on the Korean interface and not empty, its first six
    // characters, "-", its seventh and six asterisks; otherwise unchanged.
    static QString MaskResidentNo(const QString& pid, bool korean);
    // A phone as shown with masking on: up to and including its last '-' and one more character, the rest '*'
    // (without '-': the first character, the rest '*'); empty stays empty.
    static QString MaskPhone(const QString& phone);

    // ---- 3D viewers and reconstructions (through Browser3D()) ----
    void Open3DViewer(const IMAGE_TABLE& record, bool copyCurrent, int kind);
    void Open3DViewerDefault(const IMAGE_TABLE& record);
    // The one selected CT row of the image list in the 3D viewer; (20,14)..(20,17) when there is none or several.
    void OpenSelectedImageIn3D();
    // Opens the CT project of the image-list record with that FILE_NAME (the strip's double click on a projection)
    // in the configured 3D viewer; nothing when no record has it. The hook, when set, replaces it.
    void OpenCTProjectByFileName(const QString& fileName);
    std::function<void(const QString&)> m_fnOpenCTProjectByFileName;
    // The reconstruction engine of a [LOCAL] MODE value: the first rule whose word occurs in it.
    static CtReconEngine ReconEngineOf(const QString& modeText);

    // ---- window messages (WindowProc) ----
    // Handles the browser's messages; the result as the sender reads it.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    // ---- state ----
    // Set before the load list is filled; the grid clears it when its load ends, on every way out.
    bool m_bImagesLoading = false;
    bool m_bShowingPatient = false;
    bool m_bEditMode = false;
    bool m_bImageDrag = false;
    // Set while a captured image is converted.
    bool m_bConverting = false;
    // The next page load scrolls the strip to the current image.
    bool m_bScrollToCurrent = false;
    int m_nFaceCount = 0;
    // One path per loaded image row: its project file, else its folder.
    QStringList m_arrProjectIni;
    // The last reconstruction request (the workers get their own copies).
    CT_RECON_REQUEST m_ReconRequest;
    int m_nReconChoice = 0;
    // When set, replaces DropImagesOnPatient for the drop of dragged images on a patient.
    std::function<void()> m_fnMoveDroppedImages;

    // ---- match states and panel upkeep (CSelPatForm_Match.cpp) ----
    // PATIENT_MATCH ('Y' for bMatch 1, else 'N') and MIGRATE_STATE of the patient in the database; a listed
    // patient's record, box and column 6 ("CURRENT" / "예약") follow, and his images or details are shown again.
    void UpdatePatientMatchAndList(const QString& patientId, int bMatch, const QString& migrateState);
    // The same update without the list and panel upkeep (the record's MIGRATE_STATE only); false (its message
    // shown) when the update failed.
    bool UpdatePatientMatch(const QString& patientId, int bMatch, const QString& migrateState);
    // Every listed patient's stored match state written back and shown.
    void RefreshPatientMatchStates();
    // Commands 32966 (Ctrl+Shift+F) and 32963 (Ctrl+Shift+O): the selected image's folder or project file opened
    // by the desktop.
    void OnOpenImageFolder();
    void OnOpenProjectIni();
    // Opens a file or folder with the desktop's handler (an argument vector, no shell). Tests replace it.
    std::function<void(const QString& path)> m_fnShellOpen;
    void ShellOpen(const QString& path);

    // ---- dropping image rows on a patient (CSelPatForm_Move.cpp) ----
    // The drop of dragged image rows on the patient list: confirmation, then the image list's move.
    void DropImagesOnPatient();
    // The move's end, on the GUI thread: the match states and the target shown (WM_PATIENT_DBLCLK).
    void OnImagesMoved(const PATIENT_TABLE& target);

    // ---- patient delete (CSelPatForm_Delete.cpp) ----
    // Button 1090: the selected patients with their images, after the checks and confirmations.
    void OnBnClickedDelete();
    bool IsDeletingPatients() const { return m_patientDeleteJob.IsValid() && !m_patientDeleteJob.IsSettled(); }
    tz::JobHandle m_patientDeleteJob;

    // ---- patient edit (CSelPatForm_Edit.cpp) ----
    // Button 1089: refused while a capture import or a reconstruction runs, else EditPatient.
    void OnBnClickedEdit();
    // One click: into edit mode, or the save (a job), then the DICOM rewrite of the listed images and the list row.
    void EditPatient();
    // From the save's start until its end, the DICOM rewrite included.
    bool IsEditingPatient() const { return m_bEditSaving; }
    tz::JobHandle m_editJob;

    // ---- capture hand-off (the acquisition work installs the handlers at start-up) ----
    // Hands the selected patient to a capture program and starts its launcher; false on a refusal (its message
    // shown) or when no handler is installed.
    bool CallCaptureSW(const QString& program, int flag);
    // The free-FOV geometry of the patient's newest panorama for the CT capture programs; 1 when he has one.
    int PreparePanoFreeFOV(const QString& patientId);
    // Before an acquisition the program takes itself (a scanner source, a sensor program): no reconstruction, no
    // capture program open, one patient selected, free disk space. False after a refusal (its message shown) or
    // when no handler is installed.
    bool PrepareCapture();
    // Hands the selected patient to a sensor program that takes its orders from InputData.xml; the program runs and
    // its DICOM series is imported in the background. A refusal shows its message.
    void CallCaptureSWWithInputData(const QString& program);
    std::function<bool(CSelPatForm*, const QString&, int)> m_fnCallCaptureSW;
    std::function<bool(CSelPatForm*)> m_fnPrepareCapture;
    std::function<void(CSelPatForm*, const QString&)> m_fnCallCaptureSWWithInputData;
    std::function<int(CSelPatForm*, const QString&)> m_fnPreparePanoFreeFOV;
    // The capture program of the last hand-off written in this run ("BeforeCalled" of the next one).
    QString m_strBeforeCalled;
    // Set by every hand-off that passed its checks; the signature text of a capture reads them.
    QString m_strSignImagePath;
    QString m_strSignSubFolder;
    QString m_strSignFileName;
    QString m_strSignPatientID;

    // ---- 3D-face chooser (SelectTrd.cpp) ----
    // The panel's chooser (dialog 277), made on first use and kept; the 3D-viewer start fills its inputs and runs it.
    SelectTrd* FaceChooser();

    // Controls by their template ids (1020 patient list, 1021 image list, 1046.. fields, 1089/1090 buttons,
    // 1061..1063 groups); null for others.
    QWidget* Control(int id) const;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void BuildControls();
    // Wiring of the upkeep handlers (CSelPatForm_Match.cpp) and of the delete button (CSelPatForm_Delete.cpp).
    void InstallUpkeepHandlers();
    void InstallDeleteButton();
    void InstallEditButton();
    // ---- patient delete: helpers (CSelPatForm_Delete.cpp) ----
    // A deleted patient leaves the list, and the image list, viewer and details when they show him.
    void LetGoOfDeletedPatient(const PATIENT_TABLE& patient);
    // ---- patient edit ----
    // The record a save writes: the shown patient with the fields' texts.
    PATIENT_TABLE EditedPatientFromFields() const;
    // The save's end on the GUI thread after the UPDATE: the refusal, or the DICOM rewrite and then FinishEdit.
    void OnEditSaved(const PATIENT_TABLE& shown, const PATIENT_TABLE& edited, bool ok, const QString& error);
    // The list row, the panel (when it still edits that patient) and the saved notice.
    void FinishEdit(const PATIENT_TABLE& shown, const PATIENT_TABLE& edited);
    // Rewrites the row of that chart number and its record, whichever rows are selected; false when not listed.
    bool UpdatePatientRow(const QString& patientId, const PATIENT_TABLE& edited);
    // Set from the save's start until its end (the DICOM rewrite included).
    bool m_bEditSaving = false;
    void LayoutControls();
    // Reads the patient's rows in the configured order into both lists; false when a query failed.
    bool QueryPatientImages(const PATIENT_TABLE& patient);
    // The storage root of a row. False (the row is not loaded) when STORAGE_NUM names no storage (logged) or its
    // share cannot be connected (the "[NFS]" message, once per storage in *failed).
    bool StorageRootOf(const IMAGE_TABLE& record, QString* root, QStringList* failed);
    // The "[NFS]" message of storage table entry i.
    void ShowShareFailure(int i);
    // The record's project file (root/FILE_PATH/PROJECTINI.ini) when it exists, else its folder.
    static QString ProjectPathOf(const QString& root, const IMAGE_TABLE& record);
    LRESULT OnSelectPatient(const PATIENT_TABLE* patient);
    LRESULT OnCtReconRequest(const IMAGE_TABLE& record);
    LRESULT OnPanoReconRequest(const IMAGE_TABLE& record);
    void OnPatientListButtonUp();
    void OnImageListSorted();
    // Empties the details and forgets the patient (ShowPatientInfo of null).
    void ClearDetails();
    bool HandleKey(QObject* watched, QKeyEvent* key);
    void InstallKeyFilter(QWidget* root);

    CViriVedozaView* m_pView = nullptr;
    CImageViewWnd* m_pGrid = nullptr;
    CSWMainWnd* m_pTabs = nullptr;
    CSWThumbWnd* m_pStrip = nullptr;
    CDBConnection* m_pDB = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;

    CListCtrlPat* m_listPat = nullptr;
    CListCtrlImg* m_listImg = nullptr;
    CLoadingDlg* m_loadingDlg = nullptr;
    QGroupBox* m_groupPat = nullptr;    // 1061
    QGroupBox* m_groupImg = nullptr;    // 1062
    QGroupBox* m_groupDetail = nullptr; // 1063
    QLineEdit* m_editChartNo = nullptr;     // 1046
    QLineEdit* m_editName = nullptr;        // 1047
    QLineEdit* m_editBirth = nullptr;       // 1009
    QLineEdit* m_editAge = nullptr;         // 1010
    QLineEdit* m_editResidentNo = nullptr;  // 1012 (hidden)
    QLineEdit* m_editDoctor = nullptr;      // 1013
    QLineEdit* m_editAddress = nullptr;     // 1015
    QLineEdit* m_editHomePhone = nullptr;   // 1016
    QLineEdit* m_editMobile = nullptr;      // 1017
    QComboBox* m_comboSex = nullptr;        // 1002
    QPushButton* m_btnEdit = nullptr;       // 1089
    QPushButton* m_btnDelete = nullptr;     // 1090
    std::vector<QLabel*> m_labels;
    std::map<int, QWidget*> m_controls;
    // Set while an arrow key is handed to the patient list, so the filter lets that delivery through.
    bool m_bForwardingKey = false;

    PATIENT_TABLE m_CurPatient;
    bool m_bHasPatient = false;
    PATIENT_TABLE m_LoadPatient;
    bool m_bHasLoadPatient = false;
    QString m_strCurPatientID;
    QString m_strPhone1, m_strPhone2, m_strPid;  // unmasked
    SelectTrd* m_selectTrd = nullptr;  // child of the panel
};
