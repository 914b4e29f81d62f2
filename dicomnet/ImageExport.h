#pragma once
// Image > Export (32808): the image of every selected pane written to a file the user names, as JPEG, BMP, TIFF
// (annotations burned in) or DICOM; with several panes the others get a number behind the chosen name.
//
// The save dialog is a Qt file dialog (not the desktop's), titled "Export Image", modal over the viewer; its
// chosen filter (1 JPEG, 2 BMP, 3 TIFF, 4 DICOM) is the kind of every file. Files that could not be written are
// listed in a message instead of the closing confirmation.
#include "SharedRecords.h"

#include <QString>
#include <QStringList>
#include <vector>

class CImageViewWnd;

void OnImageExport(CImageViewWnd* viewer);

// ---- names (pure) ----
// The proposed file name by [SETTING] "SaveFileType" (1 for every value outside 2..7), made one safe file-name
// component: separators and control characters become "_", and so does every run of dots that would climb
// ("..") or that makes up the whole name.
QString ProposedExportName(int saveFileType, const IMAGE_TABLE& image, const PATIENT_TABLE& patient);
// The path without extension of the k-th written pane (k counts panes already written) at grid position pos:
// the base alone with one selected pane, else the base for the pane at position 0 and "<base>_<k>" for others.
QString ExportPanePath(const QString& base, int selectedCount, int gridPosition, int k);
// The chosen path without the extension of one of the dialog's kinds (".jpg", ".bmp", ".tif", ".dcm", any case);
// any other name is the base as it stands, so that a dot inside a patient's name is kept.
QString ExportBaseOf(const QString& chosenPath);
// The dialog's name filters in the order of the kinds 1..4.
QStringList ExportNameFilters();

// ---- the viewer's loaded rows ----
// The loaded row of an image loaded from imagePath: among the rows whose FILE_NAME equals the file name of that
// path exactly, the one with the image's SOP instance UID, else the first. -1 when no row has that file name.
int FindLoadedRow(const std::vector<IMAGE_TABLE>& rows, const QString& imagePath, const QString& sopInstanceUid);
