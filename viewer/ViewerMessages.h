#pragma once
// Window messages of the image viewer: what a pane reports to its grid, and what other windows ask of the grid.
// Sent (never posted) with tz::SendMessage; the grid handles them in its WindowProc.
#include "WindowMessage.h"

inline constexpr UINT WM_PANE_SELECT = WM_USER + 10;        // wParam pane index, lParam 1 = add (Ctrl)
inline constexpr UINT WM_PANE_DROP = WM_USER + 11;          // wParam pane index: left release, image changed
inline constexpr UINT WM_PANE_DBLCLK = WM_USER + 15;        // wParam pane index: cell zoom
inline constexpr UINT WM_PANE_SINGLE_VIEW = WM_USER + 16;   // wParam pane kind, lParam pane index
inline constexpr UINT WM_VIEWER_ONLY_TOGGLE = WM_USER + 17;
inline constexpr UINT WM_CONSULT_STEP = WM_USER + 18;       // wParam cell (99: layer changed), lParam 1 towards the user
inline constexpr UINT WM_CONSULT_PRESS = WM_USER + 19;      // wParam pane index
inline constexpr UINT WM_PANE_MENU = WM_USER + 20;
inline constexpr UINT WM_CONSULT_MENU = WM_USER + 21;
inline constexpr UINT WM_PANE_RBUTTONDOWN = WM_USER + 22;   // not handled by the grid
inline constexpr UINT WM_PANE_RCLICK = WM_USER + 23;        // wParam pane index, 300 ms after a single right click
inline constexpr UINT WM_PANE_RDBLCLK = WM_USER + 24;       // wParam pane index: undo
inline constexpr UINT WM_PANE_ZOOMAREA_MENU = WM_USER + 25;
inline constexpr UINT WM_PANE_APPLY_LAYER = WM_USER + 26;   // the layer view's "Apply" button
inline constexpr UINT WM_PANE_CALIBRATE = 0x1400;           // to the pane itself: wParam mark id

// Pane kinds.
inline constexpr int kPaneGrid = 0;
inline constexpr int kPaneConsult = 1;
inline constexpr int kPaneDynamic = 2;

// Layout modes of the grid.
enum ViewMode {
    kModeAll = 0, kModeConsult = 1, kModeCtCapture = 2, kModePano = 3, kModeIntra = 4, kModeCamera = 5,
    kModeOverview = 6, kModeUnused = 7, kModeCtProjection = 8, kModeCeph = 9, kModeTmj = 10, kModeCompare = 11,
    kModeDynamicTmj = 12,
};

// Drawing tools and mouse modes of the panes.
enum PaneTool {
    kToolSelect = 1, kToolArrow = 2, kToolRect = 3, kToolEllipse = 4, kToolFreehand = 5, kToolPolygon = 6,
    kToolText = 7, kToolAngle = 8, kToolLength = 9, kToolCalibration = 10, kToolImplant = 11,
};
// The tools that draw with the overlay line colour (the side form shows its picker for them).
inline bool ToolUsesLineColour(int tool)
{
    switch (tool) {
    case kToolArrow: case kToolRect: case kToolEllipse: case kToolFreehand: case kToolPolygon: case kToolAngle:
    case kToolLength:
        return true;
    default:
        return false;
    }
}
enum MouseMode {
    kMouseWindowLevel = 1, kMouseZoom = 2, kMousePan = 3, kMouseDraw = 4, kMouseMagnifier = 5, kMouseReset = 7,
    kMouseCellPan = 9,
};

// ---- toolbar (dialog 154) ----
// To the toolbar: import the finished 2D captures of the incoming folder, then reload the current patient.
inline constexpr UINT WM_TOOLBAR_IMPORT_CAPTURES = WM_USER + 203;  // 1227

// Controls of the toolbar, by role.
enum ToolbarControl {
    kTbCT = 1045, kTbCTEnhanced = 1069, kTbPano = 1047, kTbPanoMulti = 1067, kTbPenwick = 1070, kTbCeph = 1058,
    kTbModel = 1068, kTbTmj = 1059, kTbXzor = 1062, kTbCamera = 1061,
    kTbViewer0 = 1049, kTbViewer1 = 1063, kTbViewer2 = 1064, kTbViewer3 = 1065, kTbViewer4 = 1066,
    kTbLayout = 1053, kTbCompare = 1060, kTbSelect = 1054, kTbAdjust = 1048, kTbReset = 1057, kTbZoom = 1051,
    kTbMove = 1055, kTbDraw = 1052, kTbMeasure = 1056, kTbHelp = 1050, kTbExit = 1005,
    kTbSep1 = 1189, kTbSep2 = 1190, kTbSep3 = 1191, kTbLogo = 1075, kTbProgressText = 1130, kTbProgress = 1131,
};

// Commands of the toolbar's menus (and two without a menu item).
enum ToolbarCommand {
    kCmdSelect = 32793, kCmdZoom = 32794,
    kCmdArrow = 32785, kCmdRectangle = 32786, kCmdCircle = 32787, kCmdFreehand = 32788, kCmdPolygon = 32789,
    kCmdText = 32790, kCmdImplantAdd = 32871, kCmdImplantList = 32872, kCmdEraser = 32976,
    kCmdDeleteSelected = 32842, kCmdDeleteAll = 32815, kCmdSaveAnnotated = 32804, kCmdAnnotationSettings = 32813,
    kCmdLength = 32791, kCmdAngle = 32792, kCmdCalibration = 32835,
    kCmdLayout1x1 = 32796, kCmdLayout1x2 = 32802, kCmdLayout2x1 = 32862, kCmdLayout2x2 = 32797,
    kCmdLayout3x3 = 32798, kCmdLayout4x4 = 32800, kCmdLayout5x3 = 32987,
    kCmdIntraCamera = 32953, kCmdDigitalCamera = 32954,
};

// Image commands of the grid (its image menu and the consultation popup send them to CImageViewWnd::OnCommand).
enum GridCommand {
    kCmdRotateCw = 32847, kCmdRotateCcw = 32848, kCmdFlipHorz = 32849, kCmdFlipVert = 32850,
    kCmdPopupRotateCw = 32851, kCmdPopupRotateCcw = 32852, kCmdPopupFlipHorz = 32853, kCmdPopupFlipVert = 32854,
    kCmdSharpen = 32913, kCmdSmooth = 32914, kCmdInvert = 32915, kCmdMultiColoring = 32974,
    kCmdFilmColoring = 32975, kCmdAdjustImage = 32930,
    kCmdImplantEntryFirst = 34935, kCmdImplantEntryLast = 34994,  // library entry n = id - 34934
    kCmdEditMemo = 32981, kCmdDentalFormula = 1460,
    // image menu 186 (drawing and measuring entries, the grid display, the image file commands)
    kCmdMenuSelect = 32919, kCmdMenuFreehand = 32920, kCmdMenuLength = 32924, kCmdMenuCalibration = 32925,
    kCmdMenuZoom = 32927, kCmdMenuMove = 32928, kCmdMenuGrid = 32956, kCmdMenuDeleteSelected = 32922,
    kCmdMenuDeleteAll = 32923, kCmdPanoMultiLayer = 33036,
    kCmdSaveImage = 32889, kCmdExportImage = 32808, kCmdPrintImage = 32903, kCmdDicomPrinter = 32958,
    kCmdDicomSend = 32816, kCmdRunDAriv = 32832, kCmdRunTeskCeph = 32977, kCmdRetake = 32831,
    kCmdSplit = 33037, kCmdFmxMouseSeries = 33041,
    kCmdIntraOralCapture = 33033,   // consultation menu 200 item the grid removes
    kCmdZoomAreaPrint = 32983,      // zoom-area menu 32985
    kCmdApplyLayer = 35041,         // "Apply" button of the layer view
    // consultation group buttons ("+"/"-")
    kCmdGroupSensor = 400, kCmdGroupCamera = 401, kCmdGroupPanoCeph = 402,
    // dynamic-TMJ playback buttons of the FIRST (1325-1330) and SECOND (1332-1337) series
    kCmdCineFirstFastBack = 1325, kCmdCineFirstBack = 1326, kCmdCineFirstStop = 1327, kCmdCineFirstPause = 1328,
    kCmdCineFirstPlay = 1329, kCmdCineFirstFastPlay = 1330,
    kCmdCineSecondFastBack = 1332, kCmdCineSecondBack = 1333, kCmdCineSecondStop = 1334,
    kCmdCineSecondPause = 1335, kCmdCineSecondPlay = 1336, kCmdCineSecondFastPlay = 1337,
};
// Menu resources of the grid.
inline constexpr int kMenuImage = 186;
inline constexpr int kMenuConsult = 200;
inline constexpr int kMenuZoomArea = 32985;
// The image menu's implant list holds at most this many entries (34935 ..).
inline constexpr int kImplantMenuEntries = 40;

// ---- drag of a consultation image out to the cephalometric program (to the window under the cursor) ----
inline constexpr UINT WM_CEPH_DRAG_DROP = WM_USER + 1001;     // last
inline constexpr UINT WM_CEPH_DRAG_WIDTH = WM_USER + 1002;    // wParam width in pixels
inline constexpr UINT WM_CEPH_DRAG_HEIGHT = WM_USER + 1003;   // wParam height in pixels
inline constexpr UINT WM_CEPH_DRAG_SPACING = WM_USER + 1004;  // wParam spacing in 0.0001 mm (2 uncalibrated)
inline constexpr UINT WM_CEPH_DRAG_ENTER = WM_USER + 1005;    // once, when the pointer leaves the start square
inline constexpr UINT WM_CEPH_DRAG_FORMAT = WM_USER + 1006;   // wParam pixel format code
inline constexpr unsigned kCephDragPixelFormat = 0x26200A;     // 32 bpp ARGB
inline constexpr const char* kCephDragClipboardFormat = "TeskCeph_Drag";

// Processing kinds of CImageWnd::ProcessImage.
enum ProcessKind { kProcessSharpen = 0, kProcessSmooth = 1, kProcessInvert = 2, kProcessMultiColor = 3,
                   kProcessFilmColor = 4 };
