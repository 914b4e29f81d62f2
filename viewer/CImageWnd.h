#pragma once
// One image pane: shows one CMedImage (or one film-print cell copy of it), draws its frame, runs the mouse tools on
// it and reports clicks to its owner with sent window messages (ViewerMessages.h). The pane never owns its image:
// the owner binds one with SetImage and must unbind it before freeing it.
#include "SharedRecords.h"
#include "ViewerMessages.h"

#include <QCursor>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>
#include <array>
#include <cstdint>
#include <vector>

class CDBConnection;
class CImageViewWnd;
class CMedImage;
class IAPController;
class IAPObject;
class QLineEdit;
class QPushButton;
class QTimer;
struct CONFIG_INFO;

class CImageWnd : public QWidget {
    Q_OBJECT
public:
    // notify receives WM_PANE_SINGLE_VIEW (the middle button); every other message goes to the parent widget.
    explicit CImageWnd(QWidget* parent = nullptr, QObject* notify = nullptr);
    ~CImageWnd() override;

    // ---- binding and painting ----
    void SetImage(CMedImage* image, bool drawInfoTexts, bool keepZoom);
    void SetImageCell(CMedImage* image, int cell);
    CMedImage* Image() const { return m_pImage; }
    // Where the magnifier pictures "zoom_%d.jpg" are kept (the print of a zoom area reads them there).
    static QString ZoomAreaFolder(const CONFIG_INFO* cfg);
    void DrawFrame();
    void SetCursors(const std::array<QCursor, 16>& cursors);
    void SetStyle(int fontSize, int lineWidth, int arrowSize, int arrowAngle, const QString& fontName,
                  QRgb textColor, QRgb lineColor, QRgb backgroundColor, int textOption1, int textOption2);
    void SetMagnifierSettings(int type, double ratio, int width, int height);
    void SetImplantItem(const IMPLANT_ITEM& item) { m_ImplantItem = item; }
    const IMPLANT_ITEM& ImplantItem() const { return m_ImplantItem; }
    // The grid this pane sits in (null outside one) and the database connection it works with (the grid's).
    CImageViewWnd* Grid() const;
    CDBConnection* Database() const;

    // ---- true size: calibration, rulers, implants (CImageWnd_Measure.cpp, CImageWnd_Implant.cpp) ----
    // Rewrites the spacing of every calibration ruler of the image and repaints its marks.
    void UpdateRulerMarks();
    // The calibration run on the ruler mark just drawn with the calibration tool.
    void OnCalibrationRuler(int markId);
    // Runs the implant library for this pane's image; an empty item when none was chosen.
    IMPLANT_ITEM ChooseImplant();
    // Places the item's picture in true size with its top left at the client point.
    void PlaceImplant(const IMPLANT_ITEM& item, int x, int y);
    // One fixed column of the image row with the UID (see ImageColumnFromName); empty when none or refused.
    QString QueryImageColumn(const QString& column, const QString& sopInstanceUid);
    // Writes the pane's image: kind 1 ".jpg", 2 ".bmp", 3 ".tif" with its marks, 4 ".dcm". False when nothing
    // was written.
    bool ExportImage(const QString& pathWithoutExtension, int kind, const QString& text, int value, bool flag);
    // Fills the X-ray dose and exposure time of an exported DICOM copy of the image (never the stored file).
    static bool ApplyDoseInfo(CMedImage* image, CDBConnection* db, const QString& exportedFile);
    // The same values for a loaded image in memory only (a preview): what it lacks, from its row or the dose table.
    static void ApplyDoseInfoToImage(CMedImage* image, CDBConnection* db);

    // ---- whole-image commands (CImageWnd_Process.cpp) ----
    // Turn or mirror the image and its stored files; false when the stored file was left as it was.
    bool RotateImage(bool clockwise);
    bool FlipImage(bool vertical);
    // kProcessSharpen .. kProcessFilmColor on the shown image only.
    void ProcessImage(int kind);

    // ---- tools ----
    void SetTool(int tool, bool configure);
    void RestoreMouseMode();
    void ResetImage();
    void ClearAnnotations();
    void DeleteSelection();
    void NotifySelect(bool add);
    void NotifyChanged();
    // Removes the temporary overlay objects (crop frames) this pane added to its image's controller.
    void RemoveOverlayObjects() { RemoveCropFrames(); }

    // ---- crop frames, arch and the cut (CImageWnd_Crop.cpp) ----
    void CreateFmxFrames();
    void CreateFilmFrames(int sizeIndex, int count);
    bool m_bSplit = false;        // set by the grid's split command only
    int m_nCropKind = 2;          // 1 draws one frame, any other value a frame and its mirror
    bool m_bCropDrawing = false;  // the next left drag draws a crop frame
    // ---- crop (own block) ----
    // The cut's steps: the frame's area of the rendered image drawn upright into target (the frame's size); one
    // piece stored as intra-oral image n + 1 of the source image's patient; the store of its DICOM file and row.
    void CropToBitmap(QImage& target, const QImage& source, IAPObject* frame);
    bool SaveCropImage(const QImage& piece, int n);
    // A frame's box in image pixels: the overlay's world is centred on the image, so the box goes through the
    // client area and the display's own image-to-client mapping.
    QRectF FrameImageRect(IAPObject* frame);
    bool StoreCropAsIntraOral(const QString& dicomFile, IMAGE_TABLE* record, const PATIENT_TABLE& patient, int n);
    // PATIENT_ID of the shown image's row (its DICOM header when it has none).
    QString SourcePatientId();
    // One patient selected in the list, and it is the source image's; else a message and false.
    bool CheckCropPatient(PATIENT_TABLE* patient);
    const std::array<QPoint, 4>& ArchPoints() const { return m_ptArch; }
    const std::array<QRect, 3>& ArchHandles() const { return m_rcArchHandles; }
    std::array<QRect, 14> m_rcFmxFrames{};  // client rectangles of the last FMX layout
    QPoint m_ptCropStart;                   // press of a drawn frame and its mirror
    QPoint m_ptMirrorStart;
    bool m_bCropStarted = false;
    int m_nCropStored = 0;                  // pieces the last cut stored
    QString m_strCropError;                 // why the last cut or piece failed; empty when it did not
    // ---- end crop ----

    // ---- multi-layer view (CImageWnd_Layer.cpp) ----
    void LoadFullPixels();
    void ShowLayer();
    void ApplyLayerToImage();
    void FreeLayerBuffers();
    // A push button on parent at rect (parent's client coordinates), after `after` in z-order; out: the button.
    static void CreateKitButton(QWidget* parent, int id, const QRect& rect, const QString& caption, QWidget* after,
                                QPushButton** button);
    bool m_bMultiLayerActive = false;
    bool m_bLayerLoading = false;   // loading guard of a pick
    int m_nRegionWidth = 0;
    int m_nRegionHeight = 0;
    // ---- layer (own block) ----
    // The pane's pick: the dragged rectangle in client and in image pixels.
    QRect m_rcLayerClient;
    QRect m_rcLayerImage;
    // The panorama's 16-bit pixels as stored (width x height), loaded once per image (the path says which) when a
    // region is first applied to it.
    std::vector<uint16_t> m_FullPixels;
    int m_nFullWidth = 0;
    int m_nFullHeight = 0;
    QString m_strFullPixelsPath;
    // The region of each of the 31 layers (region width x height each); empty when the layer file was unusable.
    std::vector<std::vector<uint16_t>> m_LayerBuffers;
    std::vector<uint16_t> m_DisplayBuffer;  // the region as shown (ShownWidth columns)
    int m_nWidthCut = 0;
    bool m_bLayerApplied = false;  // set while the shown region is written back
    // A region of all 31 layers and the panorama's pixels to write it into: what an Apply needs.
    bool CanApplyLayer() const;
    // ---- end layer ----
    void SetMouseMode(int mode) { m_nMouseMode = mode; }

    // ---- state the owner sets and reads ----
    int m_nIndex = 0;             // index in the owner; wParam of every message
    int m_nGroup = kPaneGrid;     // pane kind: 0 grid, 1 consultation cell, 2 dynamic-TMJ pane
    bool m_bActive = false;       // selected (green frame)
    bool m_bGrid = false;         // measuring grid
    bool m_bErase = false;        // with tool 1: a click or rubber band deletes what it selects
    bool m_bSeries[3] = {false, false, false};  // second/third: wheel pages the owner, press sends WM_CONSULT_PRESS
    bool m_bGroupView = false;    // the consultation board shows only this cell's group
    int m_nTool = kToolSelect;
    int m_nMouseMode = kMouseDraw;
    int m_nSavedMode = kMouseDraw;
    int m_nSavedTool = kToolSelect;
    bool m_bTempZoom = false;
    bool m_bTempPan = false;
    bool m_bButtonDown = false;
    bool m_bZoomAreaHit = false;  // the right release landed in a recorded zoom area
    int m_nZoomAreaIndex = -1;
    bool m_bMagnifierActive = false;
    bool m_bMagnifierMoved = false;
    bool m_bRulerContinuing = false;
    bool m_bFirstPress = false;
    bool m_bClickConsumed = false;
    bool m_bDoubleClick = false;  // a right double click was seen while the click timer ran
    int m_nMarkCounter = 0;
    int m_nCurrentLayer = 15;     // multi-layer layer shown, 0 to 30
    int m_nLayerCount = 0;
    bool m_bMultiLayerShown = false;
    bool m_bArchShown = false;
    int m_nDraggedHandle = -1;
    QPoint m_ptLast;              // last drag point; (0,0) means none
    QPointF m_ptPress;
    QRect m_rcTracker{-1, -1, -1, -1};
    std::vector<IAPObject*> m_CropFrames;  // owned by the controller
    IAPController* m_pOverlay = nullptr;   // the bound image's controller
    IMPLANT_ITEM m_ImplantItem;
    QRgb m_crText = qRgb(0, 255, 0);
    QRgb m_crLine = qRgb(0, 255, 0);
    QRgb m_crBackground = qRgb(0, 0, 0);
    QRgb m_crLabelBackground = qRgb(0, 255, 0);  // text labels ([Background] of the appearance settings)
    QRgb m_crRuler = qRgb(255, 0, 0);
    int m_nFontSize = 13;
    int m_nLineWidth = 2;
    int m_nArrowSize = 20;
    int m_nArrowAngle = 20;
    QString m_strFontName = QStringLiteral("Arial");
    int m_nTextOption1 = 0;
    int m_nTextOption2 = 0;
    int m_nMagType = 1;
    double m_dMagRatio = 0.0;
    int m_nMagWidth = 60;
    int m_nMagHeight = 60;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    CMedImage* m_pImage = nullptr;
    QPointer<QObject> m_pNotify;
    std::array<QCursor, 16> m_Cursors;
    QTimer* m_pClickTimer = nullptr;  // the 300 ms wait for a second right click
    // ---- pane tools (private) ----
    bool InSecondGroup() const;
    void SendToParent(UINT message, WPARAM wParam, LPARAM lParam);
    QPointF ClientToImage(const QPointF& client) const;
    void ConfigureTool();
    void RecordFinishedMark(int markId);
    void StartDrag();
    void EndDrag();
    void ZoomByDrag(int dx, int dy);
    void WindowLevelByDrag(int dx, int dy);
    void PanBy(int dx, int dy);
    void BeginMagnifier();
    void OnClickTimer();
    void UpdatePaneCursor(const QPoint& client);
    void ShowObjectSize(const IAPObject* object);
    void HideObjectSize();
    void RemoveCropFrames();
    // Call sites of the crop-frame, arch and multi-layer work to come; the true-size work fills the others.
    void ReadStoredPixelSpacing();
    void PlaceImplantAt(const QPoint& client);
    void CheckZoomAreaHit(const QPoint& client);
    void CaptureZoomArea();
    void CropFramePress(const QPoint& client);
    void CropFrameRelease(const QPoint& client);
    void CutCropFramesAt(const QPoint& client);
    void MoveArchHandle(const QPoint& client);
    bool StartMultiLayerPick(const QPoint& client);
    // The text tool's entry (CImageWnd_Text.cpp): opened after the release when a text mark waits for its text;
    // closing it with keep finishes the mark with what was typed, without it drops the mark. False: none was open.
    void OpenTextEntry(const QPointF& release);
    bool CloseTextEntry(bool keep);
    void DropTextEntry();
    QPointer<QLineEdit> m_pTextEntry;

    int m_nSavedQuality[2] = {0, 0};  // display quality option put aside during a drag
    bool m_bDragging = false;
    bool m_bMarkPress = false;        // the left press went to the image's marks
    bool m_bOverlayOnly = false;      // next paint composes the overlay over the stored picture
    std::array<QPoint, 4> m_ptArch{};
    std::array<QRect, 3> m_rcArchHandles{};
    std::vector<IAPObject*> m_EmptyCropFrames;  // placeholders of deleted crop frames, owned here
};
