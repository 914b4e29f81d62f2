#pragma once
// The CD/DVD/USB dialog (template 266, "CD Recording"): a patient's images on the left, the images to be written on
// the right, the device and medium, and the burn to a disc recorder or the copy onto a removable drive. The burn and
// the copy each run as one job; the dialog cannot be closed while one runs, and it outlives its job.
#include "DiscRecording.h"
#include "JobRunner.h"
#include "ListViewLook.h"
#include "MediaPackage.h"
#include "SharedRecords.h"
#include "WindowMessage.h"

#include <QDialog>
#include <QDomDocument>
#include <QMutex>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CDBConnection;
class CImageWnd;
class CMedImage;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
struct CONFIG_INFO;

inline constexpr UINT WM_BURN_STATUS = 0x8000 + 300;    // WM_APP + 300: lParam const QString* (status text)
inline constexpr UINT WM_BURN_FINISHED = 0x8000 + 301;  // WM_APP + 301: wParam HRESULT, lParam const QString* or 0
inline constexpr UINT WM_MEDIA_CHANGED = 0x8000 + 302;  // WM_APP + 302, posted by the dialog to itself

using CBurnImageList = ArrowPreviewList;

// What a burn job takes from the dialog: read on the GUI thread before it starts.
struct BURN_REQUEST {
    MEDIA_PACKAGE_REQUEST package;
    QString stagingFolder;    // <IMAGE_PATH>/TempDown/QMZTESK
    bool hasDevice = false;   // an entry of the device list is selected
    QString recorderId;       // its recorder's unique id; empty for a removable drive
    QString volumeLabel;
    bool closeMedia = true;
};

// What a copy job takes from the dialog.
struct USB_COPY_REQUEST {
    MEDIA_PACKAGE_REQUEST package;
    QString driveRoot;  // the selected removable drive
};

class CBurnCDDlg : public QDialog {
    Q_OBJECT
public:
    enum Column {
        kColTypeName = 0,
        kColFileName = 1,
        kColStudyDate = 2,
        kColStudyTime = 3,
        kColTypeCode = 4,
        kColStorage = 5,
        kColFilePath = 6,
        kColPatient = 7,      // burn list only
        kColPatientName = 8,  // burn list only
        kImageColumns = 7,
        kBurnColumns = 9,
    };
    enum Control {
        IDC_CLOSE = 2,
        IDC_BUTTON1 = 1000,
        IDC_DELETE = 1001,
        IDC_DEVICE = 1002,
        IDC_VOLUME_LABEL = 1378,
        IDC_MEDIA_TEXT = 1379,
        IDC_MAX_TEXT = 1380,
        IDC_CAPACITY = 1381,
        IDC_BURN_PROGRESS = 1382,
        IDC_BUFFER_PROGRESS = 1383,
        IDC_ESTIMATED = 1384,
        IDC_TIME_LEFT = 1385,
        IDC_BURN_PROGRESS_TEXT = 1386,
        IDC_BUFFER_PROGRESS_TEXT = 1387,
        IDC_EJECT = 1388,
        IDC_BURN = 1389,
        IDC_IMAGE_LIST = 1390,
        IDC_BURN_LIST = 1391,
        IDC_ADD = 1392,
        IDC_PREVIEW_FRAME = 1393,
        IDC_PATIENT_ID = 1394,
        IDC_COPY = 1395,
    };

    CBurnCDDlg();
    ~CBurnCDDlg() override;

    void SetPatientID(const QString& id) { m_patient.PATIENT_ID = id; }
    void SetPatientName(const QString& name) { m_patient.PATIENT_NAME = name; }
    int DoModal();
    bool OnInitDialog();

    // ---- lists ----
    void FillPatientImageList();
    void AddPreselectedImage();
    void AddImageToBurnList(const QString& fileName);
    void OnBnClickedAdd();
    void OnBnClickedDelete();
    void ShowPreview(bool left, int row);
    void ShowPreview(bool left, int row, Qt::KeyboardModifiers modifiers);
    // Appends an element for every image row of the patient named fileName (FILE_NAME, TYPE_NAME, TYPE_NAME_SUB).
    void AddXmlEntry(const QString& fileName);
    // Where the XML list is written when rows are deleted; empty when the chart number is no single safe name.
    QString XmlFilePath() const;

    // ---- device, medium, capacity ----
    void FillDeviceList();
    void OnCbnSelchangeDevice();
    void UpdateMediaKind();
    void UpdateCapacity();
    void UpdateUsbCapacity();

    // ---- burn and copy ----
    void OnBnClickedBurn();
    void OnBnClickedCopy();
    bool IsCancelRequested();
    bool IsBurning() const { return m_bBurning; }
    bool IsCopying() const { return m_bCopying; }
    bool IsBusy() const { return m_bBurning || m_bCopying; }
    LRESULT OnBurnUpdate(int action, const BURN_PROGRESS* progress);
    LRESULT OnBurnStatus(const QString* text);
    LRESULT OnBurnFinished(HRESULT hr, const QString* text);
    LRESULT OnMediaChanged();
    bool OnDeviceChange(WPARAM event, const DEV_BROADCAST_VOLUME* data);
    // The burn and copy requests as the presses take them (GUI thread).
    BURN_REQUEST MakeBurnRequest();
    USB_COPY_REQUEST MakeCopyRequest();

    // ---- rows and controls ----
    int RowCount(bool left) const;
    QString Text(bool left, int row, int column) const;
    CBurnImageList* List(bool left) const { return left ? m_listImages : m_listBurn; }
    // The disc bytes of a burn-list row's file (its CFileObject); 0 for a row that is not there.
    std::uint64_t RowDiscSize(int row) const;
    QWidget* Control(int id) const;
    QPushButton* Button(int id) const;
    QComboBox* DeviceCombo() const { return m_comboDevice; }
    QProgressBar* CapacityBar() const { return m_progressCapacity; }
    QProgressBar* BurnBar() const { return m_progressBurn; }
    QProgressBar* BufferBar() const { return m_progressBuffer; }
    QString StaticText(int id) const;
    CImageWnd* Preview(bool left) const { return left ? m_wndPreviewLeft : m_wndPreviewRight; }
    const QDomDocument& Xml() const { return m_xml; }
    int MediaKind() const { return m_nMediaKind; }
    bool BurnAllowed() const { return m_bBurnAllowed; }

    // ---- set by the opener before DoModal ----
    CDBConnection* m_pDBConn = nullptr;
    CONFIG_INFO* m_pConfig = nullptr;
    QString m_strPreselectedPath;
    QString m_strVolumeLabel;  // "%Y_%m_%d_" of the day the dialog was made; the opener appends the name
    QString m_strLogPath;

    // ---- state ----
    PATIENT_TABLE m_patient;
    int m_nMediaKind = -1;
    bool m_bBurnAllowed = false;
    const bool m_bCloseMedia = true;
    bool m_bEject = true;
    QString m_strPreviewPath;

    // Tests: each preview load's path; each progress event before it is answered; the job's start.
    std::function<void(const QString&)> m_fnOnPreviewLoad;
    std::function<void(int action)> m_fnOnBurnUpdate;
    std::function<void()> m_fnOnJobStarted;

public slots:
    void reject() override;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildControls();
    void SetUpColumns(CBurnImageList* list, int columns);
    std::vector<IMAGE_TABLE> QueryImages(const QString& patientId, bool* ok);
    void AppendBurnRow(const IMAGE_TABLE& r, bool atTop);
    void UpdateBurnButton();
    void EnableForJob(bool enable);
    void ClearPreview(bool left);
    bool RefuseWhileBusy();
    void SetCapacityBar(int position, bool error);
    void ShowCapacity(std::uint64_t capacity, const QString& name);
    QString ResolveSource(const QString& storageNum, const QString& filePath, const QString& fileName,
                          bool* shareFailed);
    MEDIA_PACKAGE_REQUEST MakePackageRequest();
    void SaveXml();
    void EndBurn();
    void EndCopy(const QStringList& notWritten, const QString& refused);
    void ReleaseRecorders();
    CDiscRecorder* SelectedRecorder() const;
    QString SelectedDriveRoot() const;

    QMutex m_cs;
    bool m_bCancel = false;
    bool m_bBurning = false;
    bool m_bCopying = false;
    std::shared_ptr<std::atomic<bool>> m_alive;
    tz::JobHandle m_job;
    QDomDocument m_xml;
    QString m_statusOnce;  // the disc service's failure, shown once

    std::vector<std::unique_ptr<CDiscRecorder>> m_recorders;  // item data of the device list, by index
    std::unique_ptr<DiscMediaWatcher> m_watcher;
    std::unique_ptr<CMedImage> m_imgPreview;

    CBurnImageList* m_listImages = nullptr;  // 1390
    CBurnImageList* m_listBurn = nullptr;    // 1391
    QPushButton* m_btnAdd = nullptr;         // 1392
    QPushButton* m_btnDelete = nullptr;      // 1001
    QFrame* m_framePreview = nullptr;        // 1393
    QGroupBox* m_groupDevice = nullptr;
    QComboBox* m_comboDevice = nullptr;      // 1002
    QLineEdit* m_editVolumeLabel = nullptr;  // 1378
    QLabel* m_staticMedia = nullptr;         // 1379
    QLabel* m_staticCapacity = nullptr;      // 1380
    QProgressBar* m_progressCapacity = nullptr;  // 1381
    QLabel* m_staticStatus = nullptr;        // 1386
    QProgressBar* m_progressBurn = nullptr;  // 1382
    QLabel* m_staticEstimated = nullptr;     // 1384
    QLabel* m_staticTimeLeft = nullptr;      // 1385
    QLabel* m_staticBuffer = nullptr;        // 1387
    QProgressBar* m_progressBuffer = nullptr;  // 1383
    QCheckBox* m_checkEject = nullptr;       // 1388
    QPushButton* m_btnBurn = nullptr;        // 1389
    QPushButton* m_btnCopy = nullptr;        // 1395
    QPushButton* m_btnClose = nullptr;       // 2
    QLineEdit* m_editPatientId = nullptr;    // 1394
    QPushButton* m_btnButton1 = nullptr;     // 1000
    CImageWnd* m_wndPreviewLeft = nullptr;
    CImageWnd* m_wndPreviewRight = nullptr;
};

// How a copy ended: refused before anything was written (its reason), or the names of what was not written.
struct USB_COPY_RESULT {
    QString refused;
    QStringList notWritten;
};

// The dialog as a job sees it: messages are sent only while it lives.
struct MEDIA_DIALOG_LINK {
    CBurnCDDlg* dialog = nullptr;
    std::shared_ptr<std::atomic<bool>> alive;
    LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void Box(const QString& text) const;
};

// The burn job: stages the package, then writes it to the selected recorder. Talks to the dialog only through
// SendMessage (WM_BURN_STATUS, WM_BURN_FINISHED; the write's WM_BURN_UPDATE).
void BurnThreadProc(const MEDIA_DIALOG_LINK& link, const BURN_REQUEST& request, tz::JobContext& job);
// The file-system image of the staging folder, as a stream to write; false after its message.
bool CreateMediaFileSystem(const MEDIA_DIALOG_LINK& link, const BURN_REQUEST& request, int mediaType,
                           std::shared_ptr<DiscImageStream>* stream, std::uint64_t* imageBytes);
// The copy job: the package on the selected removable drive.
USB_COPY_RESULT UsbCopyThreadProc(const MEDIA_DIALOG_LINK& link, const USB_COPY_REQUEST& request,
                                  tz::JobContext& job);

// Installs the dialog as the program's CD/DVD/USB service.
void InstallPatientMedia();
