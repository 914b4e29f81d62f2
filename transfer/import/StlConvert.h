#pragma once
// The CT capture's STL conversion with its progress on the main view's toolbar.
#include "DicomFileUtil.h"

class CViriVedozaView;

// Runs ConvertDicomToStl with the program folder's converter; each progress step goes to the GUI thread, onto the
// view's toolbar (BeginProgress at position 0, SetProgress after). Blocks until the converter ends: call it from a
// job. A view without a toolbar shows nothing, the conversion runs all the same.
STL_CONVERT_RESULT ConvertDicomToStl(CViriVedozaView* view, const QString& source, int scanType);
