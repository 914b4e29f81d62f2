#pragma once
// The export dialog (template 188): one patient's stored images, a preview of the row clicked, the target folder and
// the format; the export button runs the export worker as a job while the dialog stays open and waits for it.
#include "ExportRun.h"
#include "ListViewLook.h"
#include "JobRunner.h"
#include "SharedRecords.h"

#include <QDialog>
#include <QString>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

class CDBConnection;
class CImageWnd;
class CLoadingDlg;
class CMedImage;
class CViriVedozaView;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
struct CONFIG_INFO;

// The export list: arrow keys move the selection first, then the dialog previews it.
using CExportList = ArrowPreviewList;

class CExportImgDlg : public QDialog {
    Q_OBJECT
public:
    enum Column {
        kColNumber = 0,
        kColFilePath = 1,
        kColFileName = 2,
        kColTypeCode = 3,
        kColTypeName = 4,
        kColTypeCodeSub = 5,
        kColTypeNameSub = 6,
        kColPos1 = 7,
        kColPos2 = 8,
        kColEmpty = 9,
        kColSopInstanceUid = 10,
        kColState = 11,
        kColImageNum = 12,
        kColStorageNum = 13,
        kColStudyDate = 14,
        kColMemo = 15,
        kColumns = 16,
    };
    enum Control {
        IDC_LIST_IMAGES = 1049,
        IDC_PREVIEW_FRAME = 1052,
        IDC_EDIT_PATIENT_INFO = 1060,
        IDC_STATIC_CT = 1137,
        IDC_PROGRESS_CT = 1136,
        IDC_STATIC_ID = 1178,
        IDC_EDIT_PATIENT_ID = 1017,
        IDC_BTN_SELECT_PATIENT = 1054,
        IDC_STATIC_FOLDER = 1179,
        IDC_EDIT_FOLDER = 1018,
        IDC_BTN_BROWSE = 1055,
        IDC_STATIC_FORMAT = 1180,
        IDC_RADIO_DICOM = 1097,
        IDC_RADIO_BMP = 1098,
        IDC_RADIO_JPG = 1099,
        IDC_RADIO_TIF = 1100,
        IDC_CHECK_MULTIFRAME = 1487,
        IDC_CHECK_HIDE = 1414,
        IDC_BTN_EXPORT = 1101,
        IDC_BTN_CLOSE = 1032,
    };

    CExportImgDlg();
    ~CExportImgDlg() override;

    void SetPatientId(const QString& patientId) { m_strPresetPatientId = patientId; }
    // Runs the dialog modally; IDOK after the close button.
    int DoModal();
    bool OnInitDialog();

    // ---- look-up, preview, folder ----
    // Button 1054 and Enter: the chart number of edit 1017 looked up and its images listed (not during a run).
    void OnSelectPatient();
    void ShowPreview(int row, Qt::KeyboardModifiers modifiers);
    void ShowPreview(int row);
    void OnNMClickImageList(int row, Qt::KeyboardModifiers modifiers);
    void PreviewSelectedRow();
    void EnableFormatControls(bool enable);
    void OnBrowseFolder();
    void OnBnClickedDicom();
    void OnBnClickedRaster();
    void OnBnClickedClose();
    // Timer 1 of the success message: closes that message when the user has not.
    void OnTimer(int id);

    // ---- the run ----
    // Button 1101: the checks, the CT question, then the worker as a job.
    void OnExport();
    bool IsBusy() const { return m_bBusy; }
    // The run's snapshot of the dialog: selected rows, patient, choices, configuration.
    EXPORT_REQUEST MakeRequest() const;

    // ---- rows ----
    int RowCount() const;
    QString Text(int row, int column) const;
    std::vector<int> SelectedRows() const;

    // ---- set by the caller before DoModal ----
    CDBConnection* m_pConnection = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;
    // The view's day log for the store's connection lines.
    QString m_strLogPath;

    // ---- state ----
    PATIENT_TABLE m_patient;
    QString m_strPresetPatientId;
    int m_nFormat = 0;  // radio 1097..1100 as 0..3, -1 when none is checked
    QString m_strPreviewPath;
    bool m_bFacePreviewed = false;
    bool m_bMultiFrameEnabled = true;
    EXPORT_RESULT m_lastResult;  // of the last finished run

    // Called with each file path the preview loads (tests count the loads).
    std::function<void(const QString& path)> m_fnOnPreviewLoad;
    // Called on the worker's thread when a row starts (tests cancel from here).
    std::function<void(int row)> m_fnOnRowStarted;

    // ---- controls ----
    CExportList* List() const { return m_listImages; }
    QLineEdit* PatientInfoEdit() const { return m_editPatientInfo; }
    QLineEdit* PatientIdEdit() const { return m_editPatientId; }
    QLineEdit* FolderEdit() const { return m_editFolder; }
    QPushButton* Button(int id) const;
    QRadioButton* Radio(int id) const;
    QCheckBox* MultiFrameBox() const { return m_checkMultiFrame; }
    QCheckBox* HideBox() const { return m_checkHide; }
    QProgressBar* CtProgress() const { return m_progressCt; }
    QLabel* CtCounter() const { return m_staticCt; }
    QLabel* ExtensionLabel() const { return m_labelExtension; }
    CImageWnd* Preview() const { return m_preview; }
    CMedImage* PreviewImage() const { return m_image.get(); }
    CLoadingDlg* LoadingDlg() const { return m_loadingDlg; }

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;

private:
    void BuildControls();
    void SetButtonsEnabled(bool enable);
    void ClearPreview();
    void AddRows(const std::vector<IMAGE_TABLE>& images, int* number);
    void EndRun(const EXPORT_RESULT& result, const STORE_CONTEXT& store);
    int CheckedFormat() const;

    CExportList* m_listImages = nullptr;     // 1049
    QFrame* m_staticPreview = nullptr;       // 1052
    CImageWnd* m_preview = nullptr;
    std::unique_ptr<CMedImage> m_image;
    QLabel* m_labelExtension = nullptr;      // the extension of an OTHER file over its picture
    QLineEdit* m_editPatientInfo = nullptr;  // 1060
    QLabel* m_staticCt = nullptr;            // 1137
    QProgressBar* m_progressCt = nullptr;    // 1136
    QLabel* m_staticId = nullptr;            // 1178
    QLineEdit* m_editPatientId = nullptr;    // 1017
    QPushButton* m_btnSelectPatient = nullptr;  // 1054
    QLabel* m_staticFolder = nullptr;        // 1179
    QLineEdit* m_editFolder = nullptr;       // 1018
    QPushButton* m_btnBrowse = nullptr;      // 1055
    QLabel* m_staticFormat = nullptr;        // 1180
    QRadioButton* m_radio[4] = {};           // 1097..1100
    QCheckBox* m_checkMultiFrame = nullptr;  // 1487
    QCheckBox* m_checkHide = nullptr;        // 1414
    QPushButton* m_btnExport = nullptr;      // 1101
    QPushButton* m_btnClose = nullptr;       // 1032
    CLoadingDlg* m_loadingDlg = nullptr;     // template 176
    tz::JobHandle m_job;
    bool m_bBusy = false;
    bool m_bInitDone = false;
    int m_successTimer = 0;
};

// The folder browser of button 1055: the chosen folder (native), empty when cancelled. Tests replace it.
using ExportFolderChooser = std::function<QString(QWidget* parent, const QString& title, const QString& initial)>;
void SetExportFolderChooser(ExportFolderChooser chooser);

// The view's export command: the dialog for that chart number over the view's connection and configuration.
void RunExportDialog(CViriVedozaView* view, const QString& patientId);
