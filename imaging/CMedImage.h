// The in-memory image: pixels, display state and DICOM dataset in the image kit, the DICOM header
// as an IMAGE_INFO record, window/level and zoom state, film-print cell copies, the overlay and the
// thumbnail. One object is used by one thread at a time.
#pragma once

#include "ImageInfo.h"
#include "IAPController.h"
#include "ImageKit.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTransform>
#include <cstdint>
#include <memory>
#include <vector>

class DcmDataset;
class DcmMetaInfo;
class DcmFileFormat;
class QWidget;
class QPainter;
class QPoint;
class CThumb;
struct CONFIG_INFO;
namespace tz {
struct ImageSettings;
}

using HIGEAR = ik::Handle;
using HIGLUT = ik::LutHandle;
using COLORREF = uint32_t;  // red, green and blue in the three low bytes

struct MED_RECT {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One print zoom-area slot: left, top, right, bottom, filled.
struct ZOOM_AREA_FRAME {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int filled = 0;
};

// Modality transform of the lookup-table set-up: slope, intercept, its table and two window ints.
struct MED_MODALITY_LUT {
    double slope = 1.0;
    double intercept = 0.0;
    HIGLUT lut = 0;
    int windowLow = 0;
    int windowHigh = 0;
};

// VOI window of the lookup-table set-up.
struct MED_VOI_LUT {
    HIGLUT lut = 0;
    int center = 0;
    int width = 0;
    double gamma = 1.0;
    HIGLUT lut2 = 0;
};

class CMedImage {
public:
    CMedImage();
    ~CMedImage();
    CMedImage(const CMedImage&) = delete;
    CMedImage& operator=(const CMedImage&) = delete;

    // ---- object ----
    void Reset();
    void ReleaseImage(bool keepAnnotated);

    // ---- display binding and window/level ----
    // The members that take settings use the current snapshot (tz::ImageSettings::Current) when given none.
    void InitDisplay(QWidget* window, bool plainFit);
    void InitDisplay(QWidget* window, bool plainFit, const tz::ImageSettings& settings);
    bool InitWindowLevel();
    void ReadPixelSpacing();
    int ApplySaveDpi(HIGEAR* image);
    int ApplySaveDpi(HIGEAR* image, const tz::ImageSettings& settings);

    // ---- DICOM element access ----
    bool GetDicomString(quint32 tag, QString& out);
    bool GetDicomPatientName(QString& out);
    bool GetDicomStringValue(quint32 tag, QString& out);
    bool GetSecondCodeValue(QString& out);
    bool InsertDicomString(quint32 tag, int vr, const QString& text, bool force);
    bool InsertDicomStringUtf8(quint32 tag, int vr, const QString& text, bool force);
    static bool InsertDicomStringToHandle(HIGEAR* image, quint32 tag, int vr, const QString& text, bool force);
    static bool InsertDicomStringUtf8ToHandle(HIGEAR* image, quint32 tag, int vr, const QString& text);
    bool UpdateDicomPatientInfo(IMAGE_INFO* record);
    bool UpdateDicomPatientInfo(IMAGE_INFO* record, const tz::ImageSettings& settings);

    // ---- raw and buffer loading ----
    bool LoadImageFromRaw(IMAGE_INFO* record, const QString& path, bool autoWindow);
    bool LoadImageFromBuffer(const uint16_t* pixels, IMAGE_INFO* record, bool asIs);
    void DrawEarLodLine(bool drawMarks);
    void DrawEarLodLine(bool drawMarks, const tz::ImageSettings& settings);

    // ---- DICOM header reading ----
    void ReadDicomInfo();

    // ---- DICOM dataset building ----
    bool CreateDicomDataset(IMAGE_INFO* record, bool withGeometry);
    bool CreateDicomDatasetForDerivedImage(HIGEAR* copy, HIGEAR* source, IMAGE_INFO* record);
    bool CreateDicomDatasetForHandle(HIGEAR* handle, IMAGE_INFO* record);

    // ---- saving DICOM files ----
    bool SaveDicomFile(const QString& path, bool compress, bool applyReadOnly, bool applyHidden,
                       bool useCompressionCode5);

    // ---- image file loading and display lookup table ----
    bool LoadImageFile(const QString& path, const QString& companionPath);
    bool LoadImageFileQuick(const QString& path);
    bool EnsureImageLoaded();
    bool IsGrayscale();
    bool ApplyModalityAndVoiLut();
    bool ApplyCellModalityAndVoiLut(int cell);
    bool SaveThumbnailFile(const QString& source, const QString& thumbnailPath);
    bool SaveJpegCopyAndThumbnail(const QString& path, const QString& companionPath, bool copy,
                                  const QString& copyPath);
    static bool TransformImageFile(CMedImage* image, const QString& path, int operation);
    static bool HasMultiLayerFile(const CMedImage* image);
    bool HasMultiLayerFile() const { return HasMultiLayerFile(this); }

    // The thumbnail type belongs to the browser, which sets this deleter; the image owns m_pThumb.
    static void (*s_pfnDeleteThumb)(CThumb*);

    // ---- members (declaration order of the image object) ----
    QWidget* m_pWnd = nullptr;
    HIGEAR m_hImage = 0;
    HIGEAR m_hCellImage[6] = {0, 0, 0, 0, 0, 0};
    HIGEAR m_hColorBase = 0;
    bool m_bLoaded = false;
    MED_RECT m_rcUpdate{0, 0, -1, -1};
    bool m_bFitted = false;
    bool m_bHasPixelSpacing = false;
    int m_nPixelSpacingX = 0;
    int m_nPixelSpacingY = 0;
    bool m_bDicomPixelSpacing = false;
    int m_nDicomPixelSpacingRow = 0;
    int m_nDicomPixelSpacingCol = 0;
    char m_szFilePathA[1024] = {};
    char m_szSavePathA[1024] = {};
    int m_nLastResult = 0;
    QString m_strMessage;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nBitsPerPixel = 0;
    double m_dZoom = 0.0;
    double m_dCellZoom[6] = {0, 0, 0, 0, 0, 0};
    double m_dFitZoom = 1.0;
    bool m_bColor = false;
    bool m_bColorDisplay = false;
    bool m_bMultiFrame = false;
    int m_nWindowCenter = 0;
    int m_nWindowWidth = 0;
    int m_nDefaultWindowCenter = 0;
    int m_nDefaultWindowWidth = 0;
    int m_nBrightness = 0;
    int m_nDefaultBrightness = 0;
    double m_dContrast = 1.0;
    double m_dDefaultContrast = 1.0;
    double m_dRescaleSlope = 1.0;
    double m_dRescaleIntercept = 1.0;
    ik::ScrollInfo m_ScrollInfo;
    ik::ScrollInfo m_CellScrollInfo[6];
    bool m_bShowWindowText = true;
    bool m_bToothIdInside = false;
    CThumb* m_pThumb = nullptr;
    QString m_strToothId;
    bool m_bHasDataset = false;
    IMAGE_INFO m_Info;
    QString m_strTypeCode;
    QString m_strTypeCodeSub;
    unsigned int m_nZoomPercent = 100;
    unsigned int m_nZoomPercentPano = 100;
    unsigned int m_nZoomPercentIntra = 100;
    unsigned int m_nZoomPercentCamera = 100;
    unsigned int m_nZoomPercentTmj = 100;
    QString m_strFilePath;
    QString m_strFileName;
    QString m_strJpegPath;
    QString m_strThumbPath;
    int m_nImageNum = 0;
    int m_nImageNumHalf = 0;
    bool m_bDropped = false;
    bool m_bHideMultiLayer = false;
    bool m_bFilmColoring = false;
    bool m_bMultiColoring = false;
    HIGEAR m_hLoadedCopy = 0;
    HIGEAR m_hDisplayImage = 0;
    HIGEAR m_hWork1 = 0;
    HIGEAR m_hWork2 = 0;
    int m_bPrintZoomArea = 0;
    ZOOM_AREA_FRAME m_ZoomAreaFrame[4];
    HIGLUT m_hDisplayLut = 0;
    MED_MODALITY_LUT m_ModalityLut;
    MED_VOI_LUT m_VoiLut;
    DcmDataset* m_pDataset = nullptr;
    std::unique_ptr<DcmFileFormat> m_FileFormat;  // created with the object, never null
    DcmMetaInfo* m_pMetaInfo = nullptr;
    QImage* m_pLogo = nullptr;  // owned
    int m_nLogoWidth = 0;
    int m_nLogoHeight = 0;
    IAPController m_Overlay;
    COLORREF m_crBackground = 0;
    QStringList m_AnnotationIds;
    CONFIG_INFO* m_pConfig = nullptr;
    bool m_bShowOverlay = false;
    bool m_bShowInfoText = true;
    int m_nPrintLayout1 = 0;
    int m_nPrintLayout2 = 0;
    MED_RECT m_rcCell[6];
    int m_nCurrentCell = 7;
    QString m_strLogPath;

    // Members of the file loader.
    QString m_strCompanionPath;
    QString m_strJpegFolder;
    char m_szTargetPathA[1024] = {};
    bool m_bColorAdjustReady = false;

    // ===== Drawing, view state, processing, export, page composition, pixel conversions,
    // ===== CT slice export (imaging/CMedImage_Draw|View|Process|Export|Print|Pixel|CtExport.cpp)
    // Painting into the bound window's client area; false when no window is bound. The settings are those of the
    // current snapshot unless given.
    bool Draw(QPainter* dc);
    bool Draw(QPainter* dc, const tz::ImageSettings& settings);
    static void DrawOutlinedText(QPainter* dc, int x, int y, const QString& text);

    void ZoomToFit(QWidget* window, bool plainFit);
    void ZoomToFit(QWidget* window, bool plainFit, const tz::ImageSettings& settings);
    void SetBackgroundColor(COLORREF color);
    bool ResetToOriginal();
    bool SetWindowLevel(int center, int width);
    bool AdjustWindowWidth(int delta);
    bool AdjustWindowCenter(int delta);
    bool SetWindowWidth(int width);  // acts on s_pHistogramImage
    bool SetWindowCenter();          // s_nHistogramCenter on s_pHistogramImage
    void SyncOverlayScroll(HIGEAR image, QWidget* window, IAPController* controller);
    bool ScrollBy(QWidget* window, const QPoint* delta);
    bool ZoomByWheel(bool zoomIn, QWidget* window);
    bool CreateThumbnail();

    void Flip(bool vertical);
    void Rotate(bool clockwise);
    void Sharpen();
    void SharpenByLevel(int level);
    void Smooth();
    // A smoothing of the whole image whose strength is level (0: none).
    void SmoothByLevel(int level);
    // Resamples the pixels to width x height (nearest sample); false when the image or the size is not valid.
    bool ResizeImage(int width, int height);
    void Invert();
    void ApplyMultiColoring();
    void ApplyFilmColoring();
    bool AdjustColorBrightness(QWidget* window, bool increase);
    bool AdjustColorContrast(QWidget* window, bool increase);
    static void MultiColorMapPixel(double v, uint8_t* rgb);
    static void FilmColorMapPixel(double v, uint8_t* rgb);

    bool ExportImageFile(const QString& path, bool withInfo, const QString& infoText, bool withPatientText,
                         bool hideIdentity, bool noLogoAndRuler);
    bool ExportJpegWithInfo(const QString& path, const QString& infoText);

    void PrintImagePage(HIGEAR* out, const QString& hospitalName, bool withText, bool paperFit,
                        unsigned paperHeightMm, unsigned paperWidthMm);
    void PrintImagePageWithInfoLayout(HIGEAR* out, const QString& hospitalName, bool withText,
                                      unsigned paperHeightMm, unsigned paperWidthMm, float spacingMm);
    void DrawInfoOverlayForExport(HIGEAR* out, const QString& caption, bool withText, unsigned maxHeightMm,
                                  bool plain);
    void ComposeDicomPrintImage(HIGEAR* image, const QString& header, float fontSize);

    void ConvertRgbToGray(HIGEAR* image);
    QImage* CreateGdiplusBitmap();  // owned by the caller; null when rendering fails
    void CopyPixelsTo16Bit(int width, uint16_t* dest, int height);
    // The displayed 8-bit levels (after the window) as l * 16383 / 255 into width x height packed samples; what
    // the image does not cover is 0.
    void CopyPixelsTo8Bit(uint16_t* buffer, int width, int height);

    // newSeriesUid: the copy becomes a slice of that series with a new SOP Instance UID (not with hideIdentity,
    // which renews every UID anyway).
    bool ExportCtSeries(const QString& source, const QString& destination, bool hideIdentity,
                        const QString& newSeriesUid = QString());
    bool PatchDicomFilePatientInfo(const QString& source, const QString& destination, bool hideIdentity);

    // Thumbnail as drawn by CreateThumbnail; the browser copies it into its CThumb through s_pfnApplyThumb.
    struct ThumbData {
        QImage bitmap;
        int width = 0, height = 0;
        QString typeCode, typeCodeSub, dateLabel, fileName, ctFileName;
        int imageNum = 0, imageNumHalf = 0;
    };
    ThumbData m_ThumbData;
    static void (*s_pfnApplyThumb)(CMedImage* image, const ThumbData& data);

    // Window/level tool shared state: its current image and centre value.
    static CMedImage* s_pHistogramImage;
    static int s_nHistogramCenter;

    QWidget* m_pWheelWnd = nullptr;
    int m_nAddedPageWidth = 0;   // left by the page compositions for life-size printing
    int m_nAddedPageHeight = 0;
    int m_nRawWidth = 0;         // written by ConvertRgbToGray (row width in bytes of its gray block)
    int m_nRawHeight = 0;
    QString m_strWindowWidthText;   // decimal window texts of the magnifier print
    QString m_strWindowCenterText;
    QString m_strLastExportError;
    // ===== end of drawing/view/processing/export block

    // ===== Annotation marks, annotated copies, overlay attachment and film-print cells
    // ===== (imaging/CMedImage_Annot*.cpp)
    // Marks of the image (the mark store of platform/imagemarks, keyed by m_hImage) plus overlay objects.
    int GetAnnotationMarkCount();
    void SetArrowTool(COLORREF lineColor, int lineWidth, int arrowSize, int arrowAngle);
    void SetRectangleTool(COLORREF lineColor, int lineWidth);
    void SetEllipseTool(COLORREF lineColor, int lineWidth);
    void SetPolygonTool(COLORREF lineColor, int lineWidth);
    void SetTextTool(bool bold, COLORREF textColor, int fontSize, const QString& fontName, bool italic);
    void SetAngleTool(bool bold, COLORREF lineColor, int fontSize, int lineWidth, const QString& fontName,
                      COLORREF textColor, bool italic);
    void SetCalibrationRulerTool(bool bold, COLORREF color, int lineWidth, const QString& fontName, bool italic);
    void ClearMarkTool();  // the select tool: presses pick and move marks
    void DeleteAllAnnotations(QWidget* window);
    void UndoLastAnnotation();
    void DeleteSelectedMarks();
    void DeselectAllMarksAndPaint(QWidget* window);
    void DeselectAllMarks();
    // Where the image kit paints `image` into `client` (zoom, centring, scroll): image pixels to client.
    static QTransform ImageToClientTransform(HIGEAR image, const QRect& client);
    // Paints the marks of `image` over its picture as ik::PaintDisplay placed it.
    static void PaintAnnotationMarks(QPainter& painter, HIGEAR image, const QRect& client);

    // Burns every mark shown into `picture`, a rendering of the image at its own pixel size: the annotation
    // marks of `marksOf` (the image or a copy of it) and the overlay objects. The overlay's view is left as it was.
    void BurnShownMarks(HIGEAR marksOf, QImage& picture);
    // Whether anything would be burned in: a counted mark or an overlay object.
    bool HasShownMarks(HIGEAR marksOf) const;
    // A new image of the picture with every mark shown burned in (owned by the caller); 0 when nothing is
    // drawn on the image.
    HIGEAR CreateMarkedPicture();

    // Saves the image with its marks and overlay objects burned in as a new DICOM image.
    bool CreateAnnotatedImage(int instanceNumber, const QString& studyDate, const QString& studyTime,
                              const QString& uidSuffix, const QString& outputPath, int windowWidth,
                              int windowCenter);
    // Root of the annotated copies' UIDs: the program's UID root, which start-up and the program settings take
    // from [DICOM] "DerivedImageUidRoot" of the main configuration file.
    static QString DerivedImageUidRoot();

    void AttachOverlay(QWidget* window);
    void AttachOverlayToCell(QWidget* window, int cell);
    void ZoomCellToFitRect(int cell, MED_RECT* rect);
    void FitCellWindowToImage(int cell);
    bool ScrollCellBy(QWidget* window, const QPoint& delta);
    bool EnsureCellImageLoaded(int cell);
    bool LoadCellImage(const QString& path, const QString& companionPath, int cell);
    void ReadCellDicomInfo(int cell);
    bool IsCellImageGrayscale(int cell);
    void ReleaseCellImages();
    // Opaque gray (mean of red, green and blue) of every source pixel into the destination.
    static void ConvertBitmapToGrayscale(const QImage& source, QImage& destination);

    HIGEAR m_hCellAux[6] = {0, 0, 0, 0, 0, 0};          // freed with the cell copies
    double m_dCellFitZoom[6] = {0, 0, 0, 0, 0, 0};      // cell fit zoom before the type percentage
    HIGEAR m_hZoomAreaImage = 0;  // the print zoom-area composite made by the pane; saved instead of the image

    // ===== State the viewer keeps on the image
    bool m_bShown = false;          // bound to a pane; drawn as its thumbnail's highlight
    bool m_bShowExamName = true;    // draw m_strToothId (the tooth numbers of EXAMNAME) as the caption
    bool m_bAutoSharpened = false;  // the page display sharpened it once while loaded
    bool m_bGrid = false;           // measuring grid; copied into the overlay controller at every paint
    bool m_bLayerView = false;      // a layer of the multi-layer companion is shown
    HIGEAR m_hLayerImage = 0;       // that companion layer image
    // m_bShowInfoText is the flag that the grid shows the image (information texts drawn); m_nImageNum and
    // m_nImageNumHalf are a CT volume's slice count and current slice.
    // ===== end of annotation/overlay/cell block

    // ===== Multi-layer view of a panorama (imaging/CMedImage_Layer.cpp)
    // The focal-layer companion of an image file: its file name less "_0001.dcm", then "_Multi-Layer.raw", in the
    // same folder (the file HasMultiLayerFile looks for).
    static QString MultiLayerFilePath(const QString& imagePath);
    // The stored 16-bit gray pixel data of a single-frame DICOM file, decoded when compressed, row by row as
    // stored. False (and *error says why) for anything else: nothing is written to disk on the way.
    static bool ReadStoredGray16(const QString& path, std::vector<uint16_t>* pixels, int* width, int* height,
                                 QString* error);
    // Writes stored-form 16-bit values into m_hImage in place (its dataset and display kept); the display shows
    // them from then on. False when the image is no 16-bit gray image of that size.
    bool ReplaceGray16Pixels(const uint16_t* pixels, int width, int height);
    // SaveDicomFile to a temporary name beside path, then that file takes path's place with path's permissions
    // and hidden mark. Anything short of that leaves path as it was; *error then says why.
    bool SaveDicomFileReplacing(const QString& path, QString* error);
    // ===== end of multi-layer block

    // ===== Print zoom areas (the pane's capture when the magnifier ends)
    int m_nZoomAreaNext = 0;          // slot the next capture fills: 0, 1, 2, 3, then 0 again
    int m_nZoomAreaLayout = 0;        // the larger of the grid's column and row counts at the last capture
    // ===== end of print zoom-area block

private:
    void FreeHandle(HIGEAR& h);
    void LogError(const QString& message);
    bool BuildDataset(HIGEAR target, IMAGE_INFO* record, bool withGeometry, int variant);
    void LayoutZoomAreaSlots();
    bool LoadByKit(bool dicomFirst);
    void ResizeCameraPicture();
    void ApplyBackground(HIGEAR h, COLORREF color);
    bool ApplyLutTo(HIGEAR h, bool intraKeys);
    void WriteThumbnail(const QString& source, const QString& companion, const QString& target);
    void ReadPixelSpacingOf(HIGEAR h);
    static bool IsGrayscaleHandle(HIGEAR h);
};

// Copies the imaging layer's error list to the image's log, then clears the list.
void LogImageGearErrors(CMedImage* image);
// Converts a wide text to the 8-bit code page into a 1024-byte buffer, zero-terminated.
void WideToAnsiBuffer(const QString& text, char* buffer);
// Formats into an 8-bit buffer of at least 251 bytes.
void FormatAnsi(char* buffer, const char* format, ...);
