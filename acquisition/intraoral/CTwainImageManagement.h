#pragma once
// The review dialog of intra-oral captures taken by the program itself (scanner source or sensor program): each
// capture is shown large, turned or mirrored, given its tooth group or FDI teeth, adjusted, deleted when failed,
// and all are saved together as a capture folder that the 2D import stores. Modeless; hiding keeps the images.
#include "IPC_Handler.h"
#include "ImageControls.h"
#include "JobRunner.h"
#include "Planaris2DApi.h"

#include <QDateTime>
#include <QDialog>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CRawViewer;
class QComboBox;
class QListWidget;
class QScrollBar;
class QToolButton;
class planaris2Dengine;

// What a capture dialog keeps about the capture as a whole: the pixel spacing of [TWAIN] Spacing and the time of
// the save under way.
class CaptureInformation {
public:
    QString m_strSpacing = QStringLiteral("0");
    QDateTime m_CaptureTime;
};

// Control ids of the dialog's template; each control's object name is its id.
enum : int {
    IDD_TWAIN_IMAGE_MANAGEMENT = 288,
    IDC_TWAIN_LOGO = 1075,
    IDC_TWAIN_CHART_FRAME = 1042,
    IDC_TWAIN_LIST = 1129,
    IDC_TWAIN_VIEW = 1322,
    IDC_TWAIN_DELETE = 1231,
    IDC_TWAIN_SAVE = 1003,
    IDC_TWAIN_CW = 1004,
    IDC_TWAIN_CCW = 1005,
    IDC_TWAIN_HFLIP = 1006,
    IDC_TWAIN_VFLIP = 1007,
    IDC_TWAIN_SAVE_INFO = 1008,
    IDC_TWAIN_ORIGINAL = 1009,
    IDC_TWAIN_DEFAULT_PARAM = 1014,
    IDC_TWAIN_SHARPEN_LABEL = 1349,
    IDC_TWAIN_SHARPEN = 1010,
    IDC_TWAIN_PERIO_LEVEL = 1011,
    IDC_TWAIN_ENDO_LEVEL = 1012,
    IDC_TWAIN_DEJ_LEVEL = 1013,
    IDC_TWAIN_PERIO = 1461,
    IDC_TWAIN_ENDO = 1416,
    IDC_TWAIN_DEJ = 1462,
    IDC_TWAIN_BRIGHTNESS_LABEL = 1350,
    IDC_TWAIN_CONTRAST_LABEL = 1351,
    IDC_TWAIN_GAMMA_LABEL = 1352,
    IDC_TWAIN_SHARPEN_SCROLL_LABEL = 1353,
    IDC_TWAIN_BRIGHTNESS = 1463,
    IDC_TWAIN_CONTRAST = 1464,
    IDC_TWAIN_GAMMA = 1465,
    IDC_TWAIN_SHARPEN_SCROLL = 1466,
    IDC_TWAIN_INVERT = 1194,
    IDC_TWAIN_BLUE1 = 1116,
    IDC_TWAIN_BLUE2 = 1195,
    IDC_TWAIN_COLOR1 = 1196,
    IDC_TWAIN_COLOR2 = 1197,
    IDC_TWAIN_TOOTH_FIRST = 1428, // 1428..1459, index = id - 1428
    IDC_TWAIN_TOOTH_LAST = 1459,
};

class CTwainImageManagement : public QDialog, public CaptureInformation, public IPC_Handler {
    Q_OBJECT
public:
    // Builds the controls hidden and initialises them from ./info_INTRA.ini; GDI+ mode, no engine.
    explicit CTwainImageManagement(QWidget* parent);
    // Stops and joins the save's confirmation wait, then releases the engine and the images.
    ~CTwainImageManagement() override;

    void SetPatientInfo(const QString& chartNo, const QString& name, const QString& sex, const QString& age,
                        const QString& saveFolder);
    void SetLogPath(const QString& path);
    // 0: the dialog filters the samples itself; 1: the 2D engine processes each image's file.
    void SetProcessingMode(int mode);
    // A capture of 16-bit samples (rows top-down) and its unprocessed copy; both are copied.
    void RegisterImage(const uint16_t* samples, int width, int height, const uint16_t* unprocessed, int unprocessedWidth,
                       int unprocessedHeight);
    // A capture file processed by the engine (engine mode); nothing is added when the engine cannot load it.
    void RegisterImage(const QString& path);
    // "Save and Exit".
    void OnBnClickedButtonSave();
    // The record of the first selected item, or null. In engine mode the engine reprocesses its file first.
    BitmapEx* GetSelectedImage();

    // Tooth chart.
    void OnBnClickedCapturegroup(int id);
    void ToggleButtongroup(int index);
    int GetSelectedCategory();
    // Orientation, deletion, selection.
    void OnBnClickedButtonCw();
    void OnBnClickedButtonCcw();
    void OnBnClickedButtonHFlip();
    void OnBnClickedButtonVFlip();
    void OnBnClickedDelete();
    void DeleteSelectedImage();
    void RemoveRecordAt(int n);
    void OnLvnItemchangedList();
    // Processing controls.
    void OnHScroll(int id);
    void OnBnClickedOriginalImage();
    void OnBnClickedDefaultParam();
    void OnBnClickedSaveCaptureInfo();
    void OnCbnSelchangeSharpen();
    void OnBnClickedPerio();
    void OnBnClickedEndo();
    void OnBnClickedDej();
    void OnCbnSelchangePerio();
    void OnCbnSelchangeEndo();
    void OnCbnSelchangeDej();
    void OnBnClickedInvert();
    void OnBnClickedBlue1();
    void OnBnClickedBlue2();
    void OnBnClickedColor1();
    void OnBnClickedColor2();
    void SelectLocalFilter(int index);
    // The engine.
    void CreateImageProcessor();
    bool LoadSelectedIntoProcessor(int n);
    bool LoadFileIntoProcessor(const QString& path);
    void ApplyProcessorSettings();
    void RefreshProcessedImage();
    void DestroyImageProcessor();
    // Thumbnails.
    QImage MakeDisplayBitmap(const BitmapEx& record) const;
    void UpdateThumbnail(BitmapEx* record);

    // The save's parts.
    bool WriteCaptureInfo(const QString& captureFolder);
    void SaveCapturedImages(const QString& captureFolder, const QString& unprocessedFolder);
    // The confirmation wait of a save: sends "[IPC_MULTI_INTR]" at once and at steps 0, 100, 200 and 300 of a
    // loop of stepMs sleeps, until successFile exists (then deletes it: 1) or step 300 has passed (0) or the token is
    // cancelled (0).
    static int CheckSaveImageLoop(const QString& successFile, const std::function<void()>& send,
                                  const tz::CancelToken& token, int stepMs = 100);

    // Labels count every image of the process.
    static int s_nImageCounter;
    // The step of the confirmation loop (tests shorten it).
    static int s_nCheckStepMs;

    // State (the dialog's own, kept open for its owner and tests).
    std::vector<QImage> m_Thumbnails;                 // by image-list index; deleted images keep theirs
    std::vector<std::unique_ptr<BitmapEx>> m_Records; // list order
    std::vector<std::unique_ptr<BitmapEx>> m_Removed;
    QStringList m_FilePaths;                          // engine mode, list order
    std::unique_ptr<planaris2Dengine> m_pEngine;
    P2DHANDLE m_hProcessor = nullptr;
    int m_nSaving = 0;
    int m_nProcessingMode = 0;
    int m_nFdiUi = 0;
    int m_nEngineBusy = 0;
    int m_nStartBrightness = 0, m_nStartContrast = 0, m_nStartGamma = 200, m_nStartSharpen = 0;
    int m_GroupRotation[32] = {};
    int m_nGroupCount = 14;
    QString m_strChartNo, m_strName, m_strSex, m_strAge, m_strSaveFolder, m_strSlicePath;
    QString m_strLogPath;
    CBitmapButtonGp* m_pMarked = nullptr;
    CBitmapButtonGp* m_ToothButtons[32] = {};
    QListWidget* m_pList = nullptr;
    CRawViewer* m_pViewer = nullptr;
    CImageFrame* m_pChartFrame = nullptr;
    QComboBox* m_pSharpen = nullptr;
    QComboBox* m_pLevel[3] = {};       // Perio, Endo, DEJ
    QToolButton* m_pLocal[3] = {};     // Perio, Endo, DEJ
    QToolButton* m_pColour[5] = {};    // Invert, Blue1, Blue2, Color1, Color2
    QScrollBar* m_pScroll[4] = {};     // brightness, contrast, gamma, sharpen
    int m_nInitWidth = 0, m_nInitHeight = 0, m_nPrevWidth = 0, m_nPrevHeight = 0;
    tz::JobHandle m_checkJob;
    // Files the engine could not load: a paint does not retry them (it would show the failure on every paint).
    QSet<QString> m_FailedFiles;

    QWidget* Control(int id) const;
    CBitmapButtonGp* Button(int id) const;
    int SelectedIndex() const;
    void WriteLog(const QString& text) const;
    // ./info_INTRA.ini, beside the main configuration file.
    static QString InfoIni();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void reject() override; // Esc and close: OnCancel

private:
    void OnInitDialog();
    void OnCancel();
    void LayoutToothGroupButtons();
    void InitProcessingControls();
    void SetScrollPositions(int brightness, int contrast, int gamma, int sharpen);
    void ApplyValuesToSelected(int brightness, int contrast, int gamma, int sharpen);
    void AddRecord(std::unique_ptr<BitmapEx> record, const QString& filePath, const QString& label);
    void ApplySharpenList();
    void ApplyLevel(int filter);
    void SetColourAlgo(int n);
    // The processor's processed picture; null without a loaded processor or picture.
    QImage ProcessedPicture() const;
    // The record's picture becomes the processor's; false when there is none.
    bool TakeProcessedPicture(BitmapEx* record);
    // "[counter] date time" of an image added now.
    static QString NextLabel();
    void Rotate(int quarterTurns, const char* name);
    void Mirror(bool vertical);
    void StartCheckSaveImage();
    bool IsEngineMode() const { return m_nProcessingMode == 1; }
};
