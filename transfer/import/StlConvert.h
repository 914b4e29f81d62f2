#pragma once
// The CT capture's STL conversion with its progress on the session's screen.
#include "DicomFileUtil.h"

class CJobSession;

// Runs ConvertDicomToStl with the program folder's converter; each progress step goes to the session's screen
// (the toolbar's bar: begun at position 0, set after). Blocks until the converter ends: call it from a job. A
// session without a screen shows nothing, the conversion runs all the same.
STL_CONVERT_RESULT ConvertDicomToStl(const CJobSession& js, const QString& source, int scanType);
