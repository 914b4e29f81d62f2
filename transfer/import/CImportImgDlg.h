#pragma once
// The import dialog (template 155): the files a user gathers for one patient, each with an image type, beside the
// patient's stored images; a preview of the row picked; the type combos with the 2D / 3D mode. It runs modally on
// the GUI thread over the view's connection and configuration; the view reads the close results afterwards.
#include "ListViewLook.h"
#include "SharedRecords.h"

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QTreeWidget>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

class CDBConnection;
namespace tz {
class JobContext;
}
class CImageWnd;
class CLoadingDlg;
class CMedImage;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
struct CONFIG_INFO;

// The import list: arrow keys move the selection first, then the dialog previews it.
using CImportList = ArrowPreviewList;

class CImportImgDlg : public QDialog {
    Q_OBJECT
public:
    // Columns of the import list.
    enum Column {
        kColNumber = 0,
        kColFolder = 1,
        kColFileName = 2,
        kColTypeCode = 3,
        kColTypeName = 4,
        kColTypeCodeSub = 5,
        kColTypeNameSub = 6,
        kColPos1 = 7,
        kColPos2 = 8,
        kColTypeIndex = 9,
        kColSopInstanceUid = 10,
        kColState = 11,
        kColImageNum = 12,
        kColStorageNum = 13,
        kColProjectIni = 14,
        kColOrigin = 15,
        kColumns = kImportListColumns,
    };
    // Control ids of the template that commands are routed by.
    enum Control {
        IDC_LIST_IMPORT = 1049,
        IDC_PREVIEW_FRAME = 1052,
        IDC_EDIT_PATIENT = 1060,
        IDC_BTN_LOAD = 1057,
        IDC_STATIC_TYPE = 1181,
        IDC_COMBO_TYPE = 1002,
        IDC_COMBO_SUBTYPE = 1003,
        IDC_BTN_INPUT = 1056,
        IDC_BTN_DELETE = 1033,
        IDC_BTN_CLOSE = 1032,
        IDC_RADIO_2D = 1399,
        IDC_RADIO_3D = 1400,
        ID_IMPORT_DELETE = 32824,  // the list's pop-up entry
    };

    CImportImgDlg();
    ~CImportImgDlg() override;

    // Runs the dialog modally: IDOK after the close button, IDCANCEL after Escape or the window's close.
    int DoModal();
    // The start of a run (the first show calls it; tests may call it themselves).
    bool OnInitDialog();

    // ---- the frame ----
    void OnBnClickedClose();
    // Index of the first type with that code pair, 0 when none (as for the first type).
    int FindImageTypeIndex(const QString& typeCode, const QString& typeCodeSub) const;
    // The sub-type combo's type into every selected row; stored rows become "CURRENT".
    void ApplyTypeToSelection();
    // The list's pop-up with its delete entry, at the global point; nothing without a selected row.
    void OnNMRClickImportList(const QPoint& global);
    // A command of the dialog's buttons and menu.
    void OnCommand(int id);

    // ---- loading and registering files ----
    // Button 1057 (and Enter): the chosen files become new rows, or a chosen CT series is copied into the store
    // and registered at once.
    void LoadImportFiles();
    // Button 1056: every new row is stored and registered, every stored row gets its type written back.
    void InputImages();
    // Appends a new row for a chosen file (type "Unknown"), numbered after the last row, selected and focused.
    int AddLoadedFileRow(const QString& path);
    // The next row number: the last row's number plus one.
    int NextRowNumber() const;
    // The files a patient was made from (m_pPendingDicomFiles), taken over as the dialog starts: a CT series (the
    // first file's Modality "CT") copied into a CT3D folder of its own and registered at once, any other files added
    // as new rows for the user to type.
    void ImportCT3DFolder();
    // Button 1033, pop-up entry 32824 and the Delete key: the selected rows deleted (none while a run works).
    void OnDeleteImages();
    void DeleteSelectedImages();
    // True while a load or a run is working: the dialog does not close then.
    bool IsBusy() const { return m_bBusy; }

    // ---- lists and preview ----
    // The patient's stored images: CT volumes, CT projections, then the others by type.
    void FillExistingImageList();
    // Shows the row in the preview (nothing while Ctrl or Shift is held, nothing twice) and brings the combos in line.
    void ShowPreview(int row, Qt::KeyboardModifiers modifiers);
    void ShowPreview(int row);
    void OnNMClickImportList(int row, Qt::KeyboardModifiers modifiers);
    // After an arrow key in the list: the one selected row previewed.
    void PreviewFocusedSelection();
    void SyncTypeCombos(int row);
    void OnCbnSelchangeMainType();
    void OnCbnSelchangeSubType();
    // 1399 (2D) or 1400 (3D).
    void OnImageModeRadio(int id);
    // The file the preview would show for the row (see ShowPreview); empty when none. May run the face tool.
    // *shareFailed is set when the row's storage share could not be connected (its message shown).
    QString PreviewPathOf(int row, bool* shareFailed = nullptr);

    QString GetPatientId() const { return m_patient.PATIENT_ID; }
    QString GetMigrateState() const { return m_strMigrateState; }

    // ---- rows ----
    int RowCount() const;
    QString Text(int row, int column) const;
    void SetText(int row, int column, const QString& text);
    // Appends a row of 16 texts; its index.
    int AppendRow(const QStringList& texts);
    std::vector<int> SelectedRows() const;

    // ---- set by the view before DoModal ----
    CDBConnection* m_pDB = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;
    PATIENT_TABLE m_patient;
    QStringList* m_pPendingDicomFiles = nullptr;
    QString m_strLogPath;

    // ---- results the view reads after the dialog closed ----
    int m_nListCount = 0;
    bool m_bImagesChanged = false;
    QString m_strMigrateState = QStringLiteral("N");

    // ---- state ----
    QString m_strPreviewPath;
    int m_nImageMode = 0;
    QString m_strImportStamp;
    QString m_strCT3DFolder;
    std::vector<IMAGE_TYPE> m_arrImageTypes;
    std::vector<IMAGE_TABLE> m_arrImageRecords;

    // Called with each file path the preview loads (tests count the loads).
    std::function<void(const QString& path)> m_fnOnPreviewLoad;

    // ---- controls (by template id) ----
    CImportList* List() const { return m_listImport; }
    QComboBox* TypeCombo() const { return m_comboType; }
    QComboBox* SubTypeCombo() const { return m_comboSubType; }
    QLineEdit* PatientEdit() const { return m_editPatient; }
    QPushButton* Button(int id) const;
    QRadioButton* Radio(int id) const;
    CImageWnd* Preview() const { return m_wndPreview; }
    CMedImage* PreviewImage() const { return m_imgPreview.get(); }
    CLoadingDlg* LoadingDlg() const { return m_loadingDlg; }
    // The type record behind a combo entry; null when none.
    const IMAGE_TYPE* TypeOf(QComboBox* combo, int index) const;

public slots:
    void reject() override;

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    // Runs work as a job while the dialog waits with its controls disabled; its posts and boxes still arrive.
    QVariant RunWorkWaiting(const QString& name, std::function<QVariant(tz::JobContext&)> work,
                            std::function<void(int)> onProgress = {});
    void SetControlsEnabled(bool enabled);
    // The store root (native) after the checks every load and run begins with; empty (and the box shown) when
    // one fails.
    QString CheckedStoreRoot();
    // timeFolder (HHMMSS) empty: the slices go into <ID>/<date>/CT3D, otherwise into a folder of that name below.
    void LoadCtSeries(const QStringList& chosen, const QString& stamp, const QString& date,
                      const QString& timeFolder = QString());
    void PrepareTypeCombosForNewRows();
    // Every way of closing sets the results the view reads.
    void SetCloseResults();
    void ClearPreview();
    // Fills the combos: the 2D or 3D main types, and the sub-type combo with one entry for the first main type.
    void AddType(QComboBox* combo, int index, const QString& text);
    void FillSubTypes(const QString& typeCode);
    // Root of a stored row's storage number; empty (the "[NFS]" box shown for a share that cannot be connected)
    // when there is none.
    QString StoredRootOf(const QString& storageNum, bool* shareFailed);
    QString FaceThumbnailFor(const QString& source);

    CImportList* m_listImport = nullptr;  // 1049
    QFrame* m_staticPreview = nullptr;    // 1052
    CImageWnd* m_wndPreview = nullptr;
    std::unique_ptr<CMedImage> m_imgPreview;
    QLineEdit* m_editPatient = nullptr;   // 1060
    QLabel* m_staticType = nullptr;       // 1181
    QComboBox* m_comboType = nullptr;     // 1002
    QComboBox* m_comboSubType = nullptr;  // 1003
    QPushButton* m_btnLoad = nullptr;     // 1057
    QPushButton* m_btnInput = nullptr;    // 1056
    QPushButton* m_btnDelete = nullptr;   // 1033
    QPushButton* m_btnClose = nullptr;    // 1032
    QRadioButton* m_radio2D = nullptr;    // 1399
    QRadioButton* m_radio3D = nullptr;    // 1400
    CLoadingDlg* m_loadingDlg = nullptr;  // template 176
    bool m_bInitDone = false;
    bool m_bBusy = false;
    bool m_bClosed = false;
};

// The open-file dialog of the load button: the chosen paths, empty when cancelled. Tests replace it.
using ImportFileChooser = std::function<QStringList(QWidget* parent, const QString& filter)>;
void SetImportFileChooser(ImportFileChooser chooser);
QStringList ChooseImportFiles(QWidget* parent, const QString& filter);
// The filter text of the load button's open dialog for the selected main type.
QString ImportFileFilter(bool ct3d);

// The question when a DICOM file names another patient (template 276): 1401 overwrite / add, 1403 cancel,
// IDCANCEL when closed another way.
class ImportCT3Dwarning : public QDialog {
    Q_OBJECT
public:
    enum { IDC_OVERWRITE = 1401, IDC_CANCEL = 1403 };
    explicit ImportCT3Dwarning(QWidget* parent = nullptr);
    int DoModal();
    bool OnInitDialog();
    void OnBnClickedOverwrite();
    void OnBnClickedCancel();
    QLabel* Text() const { return m_text; }
    QPushButton* OverwriteButton() const { return m_btnOverwrite; }
    QPushButton* CancelButton() const { return m_btnCancel; }

public slots:
    void reject() override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QLabel* m_text = nullptr;
    QPushButton* m_btnOverwrite = nullptr;
    QPushButton* m_btnCancel = nullptr;
};
