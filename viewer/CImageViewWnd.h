#pragma once
// The grid of image panes: the selected patient's images sorted into arrays by type and shown a page at a time in
// X by Y panes, on the 19-cell consultation board or in the dynamic-TMJ pair, as the layout mode chooses. It loads
// the images in the background (a job of the job runner), keeps the pixels of the pages around the one in view, and
// holds the drawing tool and mouse mode of all its panes. Everything but the loader's decoding runs on the GUI thread.
#include "SharedRecords.h"
#include "JobRunner.h"
#include "ViewPanels.h"
#include "ViewerMessages.h"

#include <QCursor>
#include <QFont>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class CImageWnd;
class CImageViewForm;
class CMedImage;
class CLoadingDlg;
class CDBConnection;
class CViriVedozaView;
class CToolbarDlg;
class IViewerBrowser;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
struct CONFIG_INFO;

using MedImageArray = std::vector<CMedImage*>;

class CImageViewWnd : public QWidget, public IImageGridPanel {
    Q_OBJECT
public:
    explicit CImageViewWnd(QWidget* parent = nullptr);
    ~CImageViewWnd() override;

    // ---- wiring (set by the program's panel factory; tests set what they need) ----
    void SetView(CViriVedozaView* view);                 // configuration, database, busy flags, single-image modes
    void SetBrowser(IViewerBrowser* browser) { m_pBrowser = browser; }
    void SetForm(CImageViewForm* form) { m_pForm = form; }
    void SetToolbar(CToolbarDlg* toolbar) { m_pToolbar = toolbar; }
    CViriVedozaView* View() const { return m_pView; }
    IViewerBrowser* Browser() const { return m_pBrowser; }
    CONFIG_INFO* Config() const;                         // the view's, else the grid's own (tests)
    void SetDatabase(CDBConnection* db) { m_pDb = db; }  // tests without a view; else the view's connection
    CDBConnection* Database() const;
    // The image row's stored pixel spacing for a launcher or a print ("0" when none is known).
    QString DownloadQueryImageInfo(const QString& sopInstanceUid, bool scaled) const;
    // The view's capture-import busy flag (false without a view).
    bool CaptureImportBusy() const;

    // ---- IImageGridPanel ----
    QWidget* Widget() override { return this; }
    void SetLayout(int cols, int rows, int keepPrevious, int temporary) override;
    int Columns() const override { return m_nCols; }
    int Rows() const override { return m_nRows; }
    QPoint RememberedLayout() const override { return {m_nRememberCols, m_nRememberRows}; }
    QPoint Tab11Layout() const override { return {m_nCompCols, m_nCompRows}; }
    bool Tab2Selected() const override { return m_bToggleInConsult; }
    QWidget* LastCreatedPane() const override;

    // ======== window, layouts and painting (CImageViewWnd.cpp) ========
    void LoadMagnifierSettings();
    static void CreateDirectoryTree(const QString& path);
    // Grid pane rectangles for a client size (no zoomed pane: cells 2 pixels apart; zoomed: one takes all).
    static std::vector<QRect> GridRects(int width, int height, int cols, int rows, int zoomPane);
    void LayoutPanes();
    void LayoutConsultCells();
    void LayoutDynamicPair();
    void ShowConsultAllGroups();
    void ShowConsultIntraOral();
    void ShowConsultCamera();
    void ShowConsultPano();
    void ShowConsultCeph();
    CImageWnd* Pane(int i) const { return i >= 0 && i < int(m_pPanes.size()) ? m_pPanes[size_t(i)] : nullptr; }
    int PaneCount() const { return int(m_pPanes.size()); }
    CImageWnd* ConsultCell(int i) const { return i >= 0 && i < 19 ? m_ConsultCells[size_t(i)] : nullptr; }
    CImageWnd* DynPane(int i) const { return i >= 0 && i < 2 ? m_DynPanes[size_t(i)] : nullptr; }

    // ======== arrays, paging and single view (CImageViewWnd_Pages.cpp) ========
    void ShowPage(int page, int scroll);
    void NextPage();
    void PrevPage();
    // Selects the first pane that shows an image, as a click on it does; nothing when none does.
    void SelectFirstImageCell();
    void UpdatePageCount();
    void GoToImage(int index);
    void ToggleSingleView(int index);
    void ShowImageByType(const IMAGE_TABLE& record);
    // The main tab that shows images of a TYPE_CODE.
    int TabOfType(const QString& code) const;
    void OpenConsultCellInTab(int cell);
    void ToggleActivePaneView();
    void SortImagesByType();
    void ClearTypeArrays();
    void ReleaseImages();
    // Empties every pane, cell and pair pane (before the images they show are freed).
    void UnbindAllPanes();
    void ReleaseAllPixelData();
    int GetTypeImageCount(int mode) const;
    void ApplyCalibrationToType(const QString& typeCode, int x, int y);
    void ClearActivePaneOverlay();
    // The array a layout mode shows (the loaded-images array for mode 6); null for modes 1 and 7.
    MedImageArray* ModeArray(int mode);
    const MedImageArray* ModeArray(int mode) const;
    // Files a new image into the arrays by its type code and sub-code (the distribution rule).
    void FileImage(CMedImage* image);
    // Places an image in a grid pane (texts on, zoom fitted, marks deselected) or empties it.
    void PlaceInPane(CImageWnd* pane, CMedImage* image);
    static void DeselectMarks(CMedImage* image);
    void AutoSharpenPage();
    // Stand-in for the automatic sharpening's two library calls (counted by tests through m_nSharpenCalls).
    void SharpenForPage(CMedImage* image, int level);

    // ======== layout-mode switch, memory window and cell zoom (CImageViewWnd_Modes.cpp) ========
    void RebuildCells(int mode, bool noReload);
    void LoadPageImages(int first, int cols, MedImageArray& array, int rows);
    void ToggleCellZoom(int cell);

    // ======== background loading and one record (CImageViewWnd_Load.cpp) ========
    // The list keeps copies of the records, so a record freed by the image list cannot be read afterwards.
    void AddLoadRecord(const IMAGE_TABLE& record);
    void StartLoadingThread();
    void StopLoadingThread();
    void ClearLoadList();

    // ======== DICOM send (through DicomSender()) ========
    // The 3D face chosen for the program's own 3D viewer: its FILE_NAME (the viewer adds ".trd") and its folder.
    QString m_strFaceFileName;
    QString m_strFacePath;
    void SetFaceFileName(const QString& name) { m_strFaceFileName = name; }
    void SetFacePath(const QString& path) { m_strFacePath = path; }
    // The records to send: copies, filled by the image list before it calls SendDicomAll.
    std::vector<IMAGE_TABLE> m_SendList;
    void SendDicomAll();
    bool IsLoading() const { return m_bLoaderRunning; }
    // Loads one record on the caller's (GUI) thread, files it, adds its thumbnail and with showNow shows the page.
    bool LoadImageRecord(const IMAGE_TABLE& record, bool showNow);
    // The patient's row (false when there is none or the query failed: *error says which, empty for none).
    bool QueryPatientInfo(const QString& patientId, PATIENT_TABLE* patient, QString* error = nullptr);

    // ======== 3D viewers (CImageViewWnd_3D.cpp; the outside 3D work installs Viewer3D()) ========
    // The patient and the record of the next 3D job, filled by its caller.
    PATIENT_TABLE m_3DPatient;
    IMAGE_TABLE m_3DImage;
    // Set by the chart bridge's request: the next job opens m_3DImage itself, not the image list's row of its study.
    int m_bUse3DImageAsIs = 0;
    // The loading window's busy and cancel flags (m_bBusy, m_bCancel) are the one-job guard of the 3D jobs.
    bool Is3DBusy() const;
    bool Is3DCancelled() const;
    CLoadingDlg* LoadingDlg() const { return m_pLoadingDlg; }
    void Start3DViewerThread(int kind, int variant);
    void Start3DProjectThread();
    void OpenCTIn3DViewer(const QString& patientId, const QString& fileName);

    // ======== message protocol (CImageViewWnd_Messages.cpp) ========
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Right click of a pane (WM_USER+23): chooses the menu message the grid sends itself.
    void OnPaneRightClick(int pane);

    // ======== pane selection, drops, compare pick, drag out (CImageViewWnd_Select.cpp, _DragOut.cpp) ========
    void OnCellSelect(int index, bool add);
    void OnDropOnCell(int index);
    void DragImageOut(CMedImage* image);
    void SelectImageInMode11(int row);
    void PlaceComparePick();
    // The confirmation's name of a consultation cell ("Panorama", "IntraOral [3]", ...); empty for other indexes.
    static QString ConsultCellName(int cell);
    bool m_bDropPending = false;
    int m_nPressedCell = -1;
    CMedImage* m_pComparePick = nullptr;   // not owned
    int m_nCompareSource = -1;
    // ---- selection (own block) ----
    // The press on a consultation cell (OnCellSelect's last step): with the select tool and one active cell that
    // shows an image, a left release drops on the cell itself and a move out of the 20 by 20 square drags the image
    // out. Only the moves and the left release are taken meanwhile; every other event is handled as usual.
    void RunCellPress(int index);
    // ---- end selection ----
    // ---- drag out (own block) ----
    // The last of the 19 consultation rectangles (grid client coordinates) holding the point; -1 for none.
    static int DragOutTarget(const std::array<QRect, 19>& rects, const QPoint& client);
    // True when a screen point lies over one of this program's windows (they take no hand-over messages).
    static bool IsOverOwnWindow(const QPoint& global);
    // Observer of the consultation cell a drag-out is dropped on, called before OnDropOnCell (tests).
    std::function<void(int)> m_onDragOutDrop;
    // ---- end drag out ----

    // ======== consultation stepping, activation, type change, groups (CImageViewWnd_Consult.cpp) ========
    void OnCellWheel(int index, bool towards);
    void ActivateConsultCell(int index);
    bool ChangeImageType(int source, int target);
    void OnConsultSensorToggle();
    void OnConsultCameraToggle();
    void OnConsultPanoCephToggle();
    QString GetImageUid(int n) const;
    bool m_bLayerBusy = false;
    // ---- consultation (own block) ----
    // A group button (0 Sensor, 1 Camera, 2 PanoCeph): "+" shows the group ([Consultation] key "1"), "-" folds it.
    void ToggleConsultGroup(int button, const QString& key);
    // ---- end consultation ----

    // ======== dynamic-TMJ series and cine playback (CImageViewWnd_Cine.cpp) ========
    void LoadDynamicTmjSeries(int index);
    // A playback button (kCmdCineFirstFastBack .. kCmdCineSecondFastPlay).
    void OnCineButton(int id);
    // A slider moved (0 FIRST, 1 SECOND).
    void OnHScroll(int slider);
    // The pause of a playing series (0 FIRST, 1 SECOND): step 0, its player stopped.
    void PauseSeries(int series);
    // Stops both players and frees the frames (a load, the layout switch, the grid's end).
    void StopPlayersAndFreeFrames();
    MedImageArray m_FirstFrames;    // owned
    MedImageArray m_SecondFrames;   // owned
    int m_nFirstFrame = -1;
    int m_nSecondFrame = -1;
    int m_nFirstStep = 0;
    int m_nSecondStep = 0;
    bool m_bBothPlaying = false;
    int m_nPlayTurn = 0;
    // ---- cine (own block) ----
    // One pass of a series' player loop (0 FIRST, 1 SECOND): what its 15 ms GUI-thread timer runs.
    void CinePlayerTick(int series);
    // True while the series' player timer runs.
    bool IsPlayerRunning(int series) const;
    class QTimer* m_pFirstPlayer = nullptr;  // child of the grid, made at the first button press
    class QTimer* m_pSecondPlayer = nullptr;
private:
    QTimer*& PlayerOf(int series) { return series == 0 ? m_pFirstPlayer : m_pSecondPlayer; }
    MedImageArray& FramesOf(int series) { return series == 0 ? m_FirstFrames : m_SecondFrames; }
    int& FrameOf(int series) { return series == 0 ? m_nFirstFrame : m_nSecondFrame; }
    int& StepOf(int series) { return series == 0 ? m_nFirstStep : m_nSecondStep; }
    void StopPlayer(int series);
    void StartPlayer(int series);
    // Binds the series' current frame to its pane, fits it and moves the slider (no sliderMoved).
    void ShowCineFrame(int series);
    // The load-list record of a loaded image, by its SOP instance UID; null when none.
    const IMAGE_TABLE* LoadRecordOf(const CMedImage* image) const;
    // Loads frames "<base>_NNNN<suffix>.dcm" 0..count-1 into the series; false at the first that fails.
    bool LoadCineFrames(int series, const QString& base, int count, const IMAGE_TABLE& record, int done, int total);
public:
    // The playback panes, sliders and buttons; the TMJ player enables them when it has frames to play.
    void EnableCineControls(bool enable);
    // ---- end cine ----

    // ======== pane menus and undo (CImageViewWnd_Menus.cpp) ========
    void ShowPaneMenu();
    void ShowConsultCellMenu();
    void ShowZoomAreaMenu();
    // WM_USER+24: wParam the double-clicked pane (consultation cell in mode 1, 19/20 a dynamic-TMJ pane).
    void OnUndoAnnotation(int pane);
    // The menus as they would be shown now (null when none is shown); each action's data is its command id and
    // triggering it runs OnCommand. The caller owns the menu.
    QMenu* BuildPaneMenu();
    QMenu* BuildConsultCellMenu();
    QMenu* BuildZoomAreaMenu();
    // Commands whose handlers other work installs; an empty one does nothing.
    std::function<void()> m_fnExportImages;      // 32808
    std::function<void()> m_fnDicomSend;         // 32816
    std::function<void()> m_fnDicomPrinter;      // 32958
    std::function<void()> m_fnZoomAreaPrint;     // 32983
    QStringList m_arrDicomPrintFiles;            // what the last magnifier print handed to its job
    std::function<void()> m_fnRetake;            // 32831
    // The viewer's own cephalometric hand-offs; without them the image list's launchers serve the commands.
    std::function<void()> m_fnRunTeskCeph;       // 32977
    std::function<void()> m_fnRunDAriv;          // 32832
    void OnRunTeskCeph();
    void OnRunDAriv();
    void OnRetake();
    // False, after telling why in a box of the grid, while a capture, import or reconstruction of the view runs
    // or no image store is configured.
    bool CanStartCapture();
    // What refuses a capture now: the view's job ((20,5), (20,6), (20,7)), then no image store (20,87); {-1, -1}
    // when nothing does. The toolbar's capture buttons ask the same.
    static std::pair<int, int> CaptureRefusalText(const CViriVedozaView* view, const CONFIG_INFO* cfg);
    // ---- menus (own block) ----
private:
    // The table's menu for the grid's state of now; its actions run OnCommand when triggered.
    QMenu* MakeMenu(int resourceId);
    // Pops the menu up at the cursor; the grid frees it when it shows the next one.
    void TrackMenu(QMenu* menu);
    QPointer<QMenu> m_pTrackedMenu;  // the last pop-up menu shown; freed when the next one is shown
public:

    // ---- end menus ----

    // ======== FMX and split commands (CImageViewWnd_Fmx.cpp) ========
    void OnSplit();
    void OnFmxMouseSeries();
    // ---- fmx (own block) ----
    // The film-size chooser, made on first use; a child of the grid, so it lives as long as the grid.
    class PanoFMX* FmxDialog();
    class PanoFMX* m_pPanoFmx = nullptr;
    // ---- end fmx ----

    // ======== multi-layer view (CImageViewWnd_Layer.cpp) ========
    // The release that ends a layer pick: the layer view in the second pane with its "Apply" button.
    void MakeLayerView();
    // WM_USER+18 with 99: the first pane's layer follows the second pane's, the view shows it.
    void RefreshLayerView();
    // WM_USER+26: the shown layer written into the panorama of the first pane and its file saved.
    void OnApplyLayer();
    // Frees the layer view and its button (leaving the layout, a new pick, the grid's end).
    void ReleaseLayerView();
    CMedImage* m_pLayerView = nullptr;     // owned; shares no pixels with the panorama
    QPushButton* m_pApplyButton = nullptr;
    // ---- layer (own block) ----

    // ---- end layer ----

    // ======== drawing and measuring tools (CImageViewWnd_Tools.cpp) ========
    void SetDrawTool(int tool, bool erase);
    void SetMouseMode(int mode);
    void SetGrid(bool on);
    void ApplyOverlayAppearance(bool askFirst);
    void DeleteAllAnnotations();
    void DeleteSelectedAnnotations();
    void OnToolSelect();
    void OnToolFreehand();
    void OnToolErase();
    void OnDeleteSelected();
    void OnDeleteAll();
    void OnToolLength();
    void OnToolCalibration();
    void OnMouseZoom();
    void OnMousePan();
    void OnToggleGrid();

    // ---- toolbar, side form and histogram ----
    CToolbarDlg* Toolbar() const { return m_pToolbar; }
    CImageViewForm* Form() const { return m_pForm; }
    // Refreshes the toolbar's histogram window when it exists: update, range from the image, update.
    void RefreshHistogram();
    // The Draw menu's save of the annotated image: the annotated-save work installs it; nothing until then.
    std::function<void()> m_fnSaveAnnotatedImage;
    void SaveAnnotatedImage();

    // ======== image commands of the grid's menus (CImageViewWnd_Commands.cpp) ========
    // Runs a grid command (GridCommand, kCmdImplantAdd, kCmdImplantList); false for an id that is not the grid's.
    bool OnCommand(int id);
    // Orientation and processing of the selected images (CImageViewWnd_Process.cpp).
    void OnRotateClockwise();
    void OnRotateCounterClockwise();
    void OnFlipHorizontal();
    void OnFlipVertical();
    void OnSharpen();
    void OnSmooth();
    void OnInvert();
    void OnMultiColoring();
    void OnFilmColoring();
    void OnAdjust();
    void ProcessActiveImages(int kind);
    // Implant and crown library (CImageViewWnd_Implant.cpp).
    void OnAddImplant();
    void OnImplantList();
    void OnImplantEntry(int commandId);
    void SelectLibraryEntry(int n);
    // Memo and tooth numbers (CImageViewWnd_Memo.cpp).
    void OnEditMemo();
    void OnDentalFormula();

    // ======== members: window, layouts ========
    int m_nViewMode = kModeOverview;
    int m_nCols = 0;
    int m_nRows = 0;
    std::vector<QRect> m_pPaneRects;
    std::vector<CImageWnd*> m_pPanes;
    int m_nPrevCols = 1;
    int m_nPrevRows = 1;
    // The grid the view returns to when it leaves its single-image mode (-1 none): the one shown when the grid
    // asked for that mode. Kept apart from m_nPrev*, which the single view itself sets to 1 by 1.
    int m_nRememberCols = -1;
    int m_nRememberRows = -1;
    // Asks the view to enter or leave its single-image mode, remembering the grid first.
    void SetViewSingleImageMode(bool on);
    int m_nZoomPane = -1;
    int m_nSavedCols = 1;
    int m_nSavedRows = 1;
    int m_nCompCols = 2;
    int m_nCompRows = 1;
    bool m_bTempLayout = false;
    std::array<CImageWnd*, 19> m_ConsultCells{};
    std::array<QRect, 19> m_ConsultRects{};
    int m_nConsultSubLayout = 0;
    bool m_bConsultOverview = true;
    int m_nPendingSubLayout = -1;
    QRect m_rcIntraFrame, m_rcCameraFrame, m_rcPanoFrame, m_rcCephFrame, m_rcGroupFrame;
    std::array<QPushButton*, 3> m_GroupButtons{};  // ids 400, 401, 402
    int m_nActiveConsultCell = -1;
    std::array<CImageWnd*, 2> m_DynPanes{};
    std::array<QRect, 2> m_DynFrames{};
    std::array<QLabel*, 2> m_DynLabels{};
    std::array<QSlider*, 2> m_DynSliders{};          // ids 1324, 1331
    std::array<QPushButton*, 12> m_DynButtons{};     // ids 1325-1330, 1332-1337
    std::array<QCursor, 16> m_Cursors;
    QFont m_fontLabel, m_fontMark, m_fontPair;
    std::array<int, 16> m_nPaneThumb{};              // strip index shown by each grid pane
    int m_nDrawTool = kToolSelect;
    int m_nMouseMode = kMouseDraw;
    int m_nMagType = 1;
    double m_dMagRatio = 0.0;
    int m_nMagWidth = 60;
    int m_nMagHeight = 60;
    bool m_bClicked = false;
    bool m_bGrid = false;
    bool m_bInverted = false;
    PATIENT_TABLE m_CurPatient;
    IMAGE_TABLE m_CurImage;
    IMPLANT_ITEM m_LastImplant;
    IMPLANT_ITEM m_PaneImplant;
    CLoadingDlg* m_pLoadingDlg = nullptr;
    bool m_bSingleView = false;
    bool m_bViewerOnly = false;
    bool m_bToggleInConsult = false;

    // ======== members: arrays and paging ========
    MedImageArray m_arrLoaded;        // owns the images
    MedImageArray m_arrCtVolume;      // '01'
    MedImageArray m_arrAll;           // every type but '01'
    MedImageArray m_arrCtCapture;     // '07'
    MedImageArray m_arrPano;          // '03'
    MedImageArray m_arrCeph;          // '04'
    MedImageArray m_arrIntra;         // '05'
    MedImageArray m_arrCamera;        // '06'
    MedImageArray m_arrCtProjection;  // '02'
    MedImageArray m_arrTmj;           // '08'
    MedImageArray m_arrDynTmj;        // '09'
    MedImageArray m_arrCompare;       // one entry per pane; may hold null
    std::array<MedImageArray, 14> m_arrIntraPos;
    std::array<MedImageArray, 3> m_arrCameraPos;
    int m_nFirstIndex = 0;
    int m_nPageCount = 0;
    int m_nCurPage = 1;
    int m_nCurImage = 0;
    int m_nLoadedFrom = 0;            // memory window [from, to)
    int m_nLoadedTo = 0;
    const MedImageArray* m_pLoadedArray = nullptr;  // the array the memory window indexes
    int m_nMultiLayerIndex = -1;
    std::array<int, 19> m_nConsultShown{};          // per consultation cell: shown index, -1 none
    std::array<int, 2> m_nDynShown{-1, -1};
    int m_nSharpenCalls = 0;

    // ======== members: loading ========
    std::vector<IMAGE_TABLE> m_LoadList;
    int m_nLoadCount = 0;
    bool m_bLoaderRunning = false;
    bool m_bStopLoader = false;
    bool m_bWindowedMemory = false;
    tz::JobHandle m_LoaderJob;
    unsigned m_nLoadGeneration = 0;   // results of an abandoned load carry an old number and are dropped

    // ---- grid tools, mode switch and cell zoom (own block) ----
    // Tooth numbers (EXAMNAME) of the first image row whose column ("FILE_NAME" or "SOPINSTANCE_UID") equals
    // value; empty when there is none, the query fails or the column is another.
    QString QueryExamName(const QString& column, const QString& value);
    // Opens the 3D project of loaded image k (a CT projection's double click); installed by the program.
    std::function<void(int)> m_fnStart3DProject;
    // The overlay controller a pane works on: the one it keeps, else its image's; null without an image.
    static class IAPController* PaneOverlay(CImageWnd* pane);
    // The panes the current display mode shows: the 19 cells, the pair, or the X by Y panes.
    std::vector<CImageWnd*> ModePanes() const;
    // Back to the file as loaded, fitted again (mouse mode 7).
    void RefitPane(CImageWnd* pane, bool plainFit, bool rebuildThumb);
    // One cell of the consultation board filled from its source array, or emptied.
    void FillConsultCell(int cell, MedImageArray* source, bool infoTexts, bool keepZoom, bool fit, bool toothNumbers,
                         bool reload);
    void PrepareShownImage(CMedImage* image);

    // ---- arrays, paging and loading (private) ----
private:
    int PageSize() const;
    MedImageArray* TypeArray(const QString& code);
    MedImageArray* ConsultCellArray(int cell);
    void DistributeImage(CMedImage* image);
    void EmptyTypeArrays();
    void FillGridPage(const MedImageArray& array);
    void RestoreTemporaryLayout();
    void ShowAlone(int firstIndex);
    void SetActivePane(int index);
    // The GUI half of loading one record: identity, spacing, filing, thumbnail, strip, page, memory.
    bool FinishRecord(CMedImage* image, const IMAGE_TABLE& record, const QString& projectFile, bool showNow);
    void OnShareFailed(const QString& storageNo, const QString& text);
    void EndLoad(bool releasePixels);
    void LogLoad(const QString& text);
    bool m_bInShowPage = false;
    bool m_bLoadCursor = false;
    QString m_strPatientCacheId;
    QString m_strPatientCacheName;
public:
    // ---- end arrays, paging and loading ----

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void CreateChildren();

    // ---- grid window, layouts and messages (private) ----
public:
    // Observer of every message WindowProc receives, before it is handled (tests record what the grid sends itself).
    std::function<void(UINT, WPARAM, LPARAM)> m_onWindowProc;
    // Ctrl+P: the printing work installs these; until then the shortcut does nothing. The consultation board
    // prints itself as a screen picture, every other mode prints the selected images.
    std::function<void()> m_printConsultScreen;
    std::function<void()> m_printSelectedImages;
    // Window timers by their window id (1 and 2 close the self-closing message windows titled 20/61 and 19/13).
    void SetTimer(int id, int periodMs);
    void KillTimer(int id);
    bool HasTimer(int id) const { return m_timers.count(id) != 0; }
    void OnTimer(int id);
    // Closes (queued) this program's first top-level window with the given title; nothing for an empty title.
    static bool CloseOwnWindowTitled(const QString& title);
    // The caption of the box that timer id closes: (20,61) for 1 (save, export), (19,13) for 2 (print, send); empty
    // for other ids. Every window with these timers closes the same boxes.
    static QString SelfClosingBoxTitle(int id);
    // The last used implant from the configuration: the default picture or the one named by LastImplantPath.
    static IMPLANT_ITEM LastImplantFromConfig(const QString& iniPath, const QString& programFolder);
    // The consultation rectangles for a client size, sub-layout and group flags (cells, frames, group buttons).
    struct ConsultGeometry {
        std::array<QRect, 19> cells{};
        QRect intraFrame, cameraFrame, panoFrame, cephFrame, groupFrame;
        std::array<QRect, 3> buttons{};
    };
    static ConsultGeometry ConsultRects(int width, int height, int subLayout, bool sensor, bool camera,
                                        bool panoCeph);
    // The dynamic-TMJ pair for a client size: frames, panes, sliders, buttons (6 per pane), labels.
    struct DynamicGeometry {
        std::array<QRect, 2> frames{}, panes{}, sliders{}, labels{};
        std::array<QRect, 12> buttons{};
    };
    static DynamicGeometry DynamicRects(int width, int height);
    QString MainIniPath() const;
    void OnPrintAccelerator();

private:
    void OnSizeLayout();
    void ShowConsultGroup(int subLayout, int first, int last);
    void UpdateGroupButtons();
    void SingleViewToggle(int kind, int index);
    void ViewerOnlyToggle();
    std::map<int, int> m_timers;  // window id -> Qt timer id
    // ---- end of grid window, layouts and messages ----
    CViriVedozaView* m_pView = nullptr;
    IViewerBrowser* m_pBrowser = nullptr;
    CImageViewForm* m_pForm = nullptr;
    CToolbarDlg* m_pToolbar = nullptr;
    std::unique_ptr<CONFIG_INFO> m_pOwnConfig;  // used when no view is set
    CDBConnection* m_pDb = nullptr;
};
