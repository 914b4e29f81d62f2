#pragma once
// The ViriVedoza.ini values the image object uses while it loads, paints, prints and saves, read from the file in
// one pass and shared as an immutable snapshot: a worker thread keeps the snapshot it took while the GUI thread
// loads a new one. Keys, sections and defaults are those of the single reads they replace.
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

namespace tz {

namespace IniFile {
class Contents;
}

// Zoom and view of the displayed image.
struct DisplaySettings {
    int deviceMode = -1;                // [LOCAL] MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ) as GetDeviceModeFor
    int panoramaDisplay = 85;           // [DISPLAY] PANORAMA_DISPLAY
    std::optional<int> oneShotCephZoom; // [DISPLAY] ONESHOTCEP_ZOOM; none when missing or empty (callers' defaults differ)
    bool logoDisplay = false;           // [DISPLAY] LogoDisplay
    bool fastMouseWheel = false;        // [SETTING] MouseWheelEvent
    int sharpenLevel = 1;               // [SETTING] Sharpen level(1,2,3)
};

// Information texts written over the image in the viewer.
struct InfoTextSettings {
    int infoTextSize = 12;                                                      // [DISPLAY] Info Text Size
    bool showZoom = true, showWindowWidth = true, showWindowLevel = true;       // [PATIENT_INFO] ShowZoom, ...
    bool showId = true, showName = true, showStudyDate = true, showStudyTime = true;
    QString timeSeparation, dateSeparation;                                     // at most 260 characters
    int studyDateType = 0;
    bool showAge = true, showBirth = false, showGeneratorValue = true;
    int hospitalFontSize = 45;                                                  // [SETTING] FontSize
    bool showHosName = false, showDoctor = false, showModality = false;
    bool showExposureTime = false, showDap = false;                             // ShowDap defaults to 0 here
};

// Print pages, the export information band and the DICOM print image.
struct PageSettings {
    QString dateSeparation;             // [PATIENT_INFO] DateSeparation
    bool dateTakenCaption = true;       // [PATIENT_INFO] "DateTaken=1" reads "1" (default "1")
    int studyDateType = 0;              // [PATIENT_INFO] StudyDateType
    int printFontSize = 45;             // [PRINT] FontSize
    int hospitalNameGap = 0;            // [PRINT] HospitalNameGap
    bool ruler = false;                 // [SAVE] Ruler
    QString cephSpacingForPrint;        // [SETTING] ChangeCephPixelspacingWhenPrint
    int printLogoWidth = 160;           // [Dicom_Print] Print_LogoWidth
    int viewLogoWidth = 160;            // [Dicom_Print] View_LogoWidth (also the viewer's logo)
    int patientInfoSize = 45;           // [Dicom_Print] PatientInfoSize
    QString logoPos = QStringLiteral("right");     // [Dicom_Print] LogoPos, lower case
    QString patientInfoPos = QStringLiteral("left"); // [Dicom_Print] PatientInfoPos, lower case
    bool exportShowDap = true;          // [PATIENT_INFO] ShowDap as the export band reads it (default 1)
};

// Flags applied when a file is saved.
struct SaveSettings {
    int setDpi = -1;                    // [SAVE] SetDPI
    bool fileReadOnly = true;           // [SETTING] FileReadOnly
    bool fileHidden = true;             // [SETTING] FileHidden
};

// Values used while an image is loaded or stored.
struct LoadSettings {
    int extendedZoomPixel = 0;          // [SAVE] ExtendedZoomPixel
    int printZoomArea = 0;              // [SAVE] PrintZoomArea
    int intraFixValue = 0;              // [DISPLAY] intra_fix_value
    int intraWidth = 128;               // [DISPLAY] intra_width
    int intraCenter = 256;              // [DISPLAY] intra_center
    bool cameraChangeResolution = false; // [CAMERA] ChangeResolution
    bool cameraSaveJpgImage = false;    // [CAMERA] save_jpg_image
    int cameraChangeWidth = 800;        // [CAMERA] ChangeWidth
    int cameraChangeHeight = 600;       // [CAMERA] ChangeHeight
    bool saveGifImage = false;          // [SETTING] Save Gif Image
    bool ctChangeModality = false;      // [Dicom_CT] ChangeModality
    QString ctModality = QStringLiteral("CT"); // [Dicom_CT] Modality, at most 260 characters
};

// Raw and 3D loading.
struct Raw3DSettings {
    int earLodYCoordinate = 624;        // [3D] EarLodYCoordinate
    int earLodGap = 1;                  // [3D] EarLodGap
};

// Interface language as the DICOM text and name handling need it.
struct LanguageSettings {
    std::optional<QString> value;       // [LOCAL] LANGUAGE(KOREA,JAPAN,USA,RUSSIA), at most 259 characters
    // As GetLanguageIndex (a missing value counts as "USA").
    int Index() const;
    // As GetDicomCharacterSet (a missing value counts as "KOREA"; a Thai locale gives "ISO_IR 192").
    QString DicomCharacterSet() const;
};

// The overlay's grid.
struct GridSettings {
    int gap = 30;                       // [DISPLAY] Grid Gap
    int thickness = 1;                  // [DISPLAY] Grid Thickness
};

struct ImageSettings {
    DisplaySettings display;
    InfoTextSettings infoText;
    PageSettings page;
    SaveSettings save;
    LoadSettings load;
    Raw3DSettings raw3d;
    LanguageSettings language;
    GridSettings grid;

    // The values of a file read before (defaults for what it lacks).
    static ImageSettings FromContents(const IniFile::Contents& ini);
    // One read of the given file.
    static ImageSettings FromFile(const QString& iniPath);

    // The snapshot of <program folder>/ViriVedoza.ini. The first call loads the file; later calls load it again only
    // when one stat shows it changed (size, modification or change time, inode) or the program folder moved.
    // Callable from any thread; a snapshot never changes once handed out.
    static std::shared_ptr<const ImageSettings> Current();
    // Loads the file now, whatever its stat says: a settings dialog calls it after its last write.
    static std::shared_ptr<const ImageSettings> Reload();
    // How many times the file was loaded into a snapshot by Current and Reload.
    static std::uint64_t FileLoads();
};

} // namespace tz
