#pragma once
// Two services of the selected-patient form that the toolbar calls: the compare view, and the outside program
// behind each of the five 3D-viewer buttons. Both check the browser's patient and image selection first and
// refuse with a message box when it does not fit.
#include <QString>

class CImageViewWnd;
class IViewerBrowser;

// Enters or leaves the compare view (WM_VIEWER_ONLY_TOGGLE to the grid). Always 0.
int ToggleCompareView(CImageViewWnd* grid, IViewerBrowser* browser);
// Runs the 3D-viewer entry index (0..4) of the configuration by its kind code. Always 0.
int CallLinkedProgram(CImageViewWnd* grid, IViewerBrowser* browser, int index);
// Starts a configured program path (stored form) in its own folder without arguments and without waiting;
// false when it cannot be started.
bool RunLinkedProgramPath(const QString& storedPath);
