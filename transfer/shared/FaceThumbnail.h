#pragma once
// The 3D-face scan's small bitmap: drawn by the outside thumbnail tool Glimpra, which lives in Glimpra_util below
// the program folder and writes target (a 122 x 80 bitmap) from source (a ".trd" scan).
#include <QString>

// The tool's path: <program folder>/Glimpra_util/Glimpra.
QString FaceThumbnailTool();
// Runs the tool with the arguments (source, target, "122", "80") and waits for it, at most waitMs; a tool that is
// still running then is ended. Nothing is reported: callers look for the target afterwards. False when the tool
// could not be started or did not end in time.
bool CreateFaceThumbnail(const QString& source, const QString& target, int waitMs = 30000);
// The same with another bitmap size (the export's larger picture).
bool RunFaceThumbnailTool(const QString& source, const QString& target, int width, int height, int waitMs);
// The scan's bitmap beside it: "x.trd" -> "x.bmp", "X.TRD" -> "X.bmp" (only the suffix changes); a name without
// ".trd" gets ".bmp" added.
QString FacePreviewPath(const QString& model);
