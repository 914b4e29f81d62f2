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

// The viewer's grid and panes: values read on mouse, wheel, page and layout events.
struct ViewerSettings {
    int wwlSensitivity = 1;             // [SETTING] WWLSensitivity
    bool continuousRuler = false;       // [SETTING] ContinuousRuler
    int multiLayerOption = 2;           // [SETTING] multilayer_option
    int autoSharpenLevel = 0;           // [SETTING] AutoSharpenLevel
    int useTwain = 0;                   // [TWAIN] UseTwain
    QString implantSizePoint = QStringLiteral("6");      // [Implant] Size point
    QString implantRotationPoint = QStringLiteral("15"); // [Implant] Rotation point
    QString tabMode = QStringLiteral("1023");            // [LOCAL] TABMODE
    bool consultSensor = true;          // [Consultation] Sensor
    bool consultCamera = true;          // [Consultation] Camera
    bool consultPanoCeph = true;        // [Consultation] PanoCeph
    int consultPatientInfo = 0;         // [DISPLAY] ConsultationPatientInfo(Sensor,Camera)
    int magType = 1;                    // [Overlay Mag] Type
    double magRatio = 0.0;              // [Overlay Mag] Ratio (text read as a number)
    int magWidth = 60;                  // [Overlay Mag] Width
    int magHeight = 60;                 // [Overlay Mag] Height
    // Overlay appearance, colours as red | green << 8 | blue << 16.
    std::uint32_t backgroundColor = 0x00FF00;  // [Background] Red/Green/Blue Color
    std::uint32_t fontColor = 0x00FF00;        // [Overlay Font] Red/Green/Blue Color
    QString fontName = QStringLiteral("Arial"); // [Overlay Font] Font Name, at most 256 characters
    int fontSize = 10;                          // [Overlay Font] Font Size
    bool fontBold = false;                      // [Overlay Font] Bold
    bool fontItalic = false;                    // [Overlay Font] Italic
    std::uint32_t lineColor = 0x00FF00;        // [Overlay Line] Red/Green/Blue Color
    int lineWidth = 2;                          // [Overlay Line] Width
    int arrowSize = 20;                         // [Overlay Arrow] Size
    int arrowAngle = 20;                        // [Overlay Arrow] Angle

    // TABMODE bit n - 2 for tabs 2 and above; tabs 0 and 1 are always shown.
    bool IsTabEnabled(int tab) const;
    // TABMODE as a number: its leading digits (none: 0), low 16 bits kept.
    int TabModeBits() const;
};

// The patient browser's lists, strip and tab row.
struct BrowserSettings {
    bool showThumbnailDate = true;      // [DISPLAY] ShowThumbnailDate
    bool useIntraoralNumber = false;    // [SETTING] useIntraoralnumber
    int ctWheelSlice = 1;               // [SETTING] ct_wheel_slice
    bool thumbDelete = true;            // [SETTING] ThumbDelete
    QString orderBy = QStringLiteral("DESC");             // [SETTING] orderby, at most 260 characters, as written
    QString imageListOrder = QStringLiteral("NORMAL");    // [DISPLAY] ImageListOrder(NORMAL,DATE)
    int patientListTextSize = 0;        // [DISPLAY] PatientList Text Size (tenths of a point, 0 = the list's font)
    int trdSendPopupMenu = 0;           // [FaceSendSet] TrdSendPopupMenu
    int sendFlag = 0;                   // [Dicom_Setting] SendFlag
    QString deviceModeText;             // [LOCAL] MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ) as written

    // The sort word of the image queries: "ASC" or "DESC" (any case); anything else is "DESC".
    bool OrderNewestFirst() const;
    // "DATE" lists all images in one date order; any other value is the three groups of "NORMAL".
    bool ImageListByDate() const;
};

struct ImageSettings {
    BrowserSettings browser;
    DisplaySettings display;
    InfoTextSettings infoText;
    PageSettings page;
    SaveSettings save;
    LoadSettings load;
    Raw3DSettings raw3d;
    LanguageSettings language;
    GridSettings grid;
    ViewerSettings viewer;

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
