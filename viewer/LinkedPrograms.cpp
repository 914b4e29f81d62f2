#include "LinkedPrograms.h"

// Stub until the compare and linked-program work lands.
int ToggleCompareView(CImageViewWnd*, IViewerBrowser*) { return 0; }
int CallLinkedProgram(CImageViewWnd*, IViewerBrowser*, int) { return 0; }
bool RunLinkedProgramPath(const QString&) { return false; }
