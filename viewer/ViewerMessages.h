#pragma once
// Window messages of the image viewer: what a pane reports to its grid, and what other windows ask of the grid.
// Sent (never posted) with tz::SendMessage; the grid handles them in its WindowProc.
#include "WindowMessage.h"

inline constexpr UINT WM_PANE_SELECT = WM_USER + 10;        // wParam pane index, lParam 1 = add (Ctrl)
inline constexpr UINT WM_PANE_DROP = WM_USER + 11;          // wParam pane index: left release, image changed
inline constexpr UINT WM_PANE_DBLCLK = WM_USER + 15;        // wParam pane index: cell zoom
inline constexpr UINT WM_PANE_SINGLE_VIEW = WM_USER + 16;   // wParam pane kind, lParam pane index
inline constexpr UINT WM_VIEWER_ONLY_TOGGLE = WM_USER + 17;
inline constexpr UINT WM_CONSULT_STEP = WM_USER + 18;       // wParam cell (99: layer changed), lParam 0 fwd, 1 back
inline constexpr UINT WM_CONSULT_PRESS = WM_USER + 19;      // wParam pane index
inline constexpr UINT WM_PANE_MENU = WM_USER + 20;
inline constexpr UINT WM_CONSULT_MENU = WM_USER + 21;
inline constexpr UINT WM_PANE_RBUTTONDOWN = WM_USER + 22;   // not handled by the grid
inline constexpr UINT WM_PANE_RCLICK = WM_USER + 23;        // wParam pane index, 300 ms after a single right click
inline constexpr UINT WM_PANE_RDBLCLK = WM_USER + 24;       // wParam pane index: undo
inline constexpr UINT WM_PANE_ZOOMAREA_MENU = WM_USER + 25;
inline constexpr UINT WM_PANE_SAVE_DICOM = WM_USER + 26;    // wParam pane index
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
enum MouseMode {
    kMouseWindowLevel = 1, kMouseZoom = 2, kMousePan = 3, kMouseDraw = 4, kMouseMagnifier = 5, kMouseReset = 7,
    kMouseCellPan = 9,
};
