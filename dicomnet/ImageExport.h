#pragma once
// Image > Export (32808): the image of every selected pane written to a file the user names, as JPEG, BMP, TIFF
// (annotations burned in) or DICOM; with several panes the others get a number behind the chosen name.
#include "SharedRecords.h"

#include <QString>

class CImageViewWnd;

void OnImageExport(CImageViewWnd* viewer);

// ---- names (pure) ----
// The proposed file name by [SETTING] "SaveFileType" (1 for every value outside 2..7), made one safe file-name
// component (no separators, no "..", no control characters).
QString ProposedExportName(int saveFileType, const IMAGE_TABLE& image, const PATIENT_TABLE& patient);
// The path without extension of the k-th written pane (k counts panes already written) at grid position pos:
// the base alone with one selected pane, else the base for the pane at position 0 and "<base>_<k>" for others.
QString ExportPanePath(const QString& base, int selectedCount, int gridPosition, int k);
// The chosen path up to its last "." in the file name, or the whole path when the name has none.
QString ExportBaseOf(const QString& chosenPath);
