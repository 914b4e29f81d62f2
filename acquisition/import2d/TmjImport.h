#pragma once
// The dynamic TMJ capture: the frames of sides A and B become DICOM files, a cover of the first frame of each side
// becomes the image row (DYNAMIC-TMJ), and the projection frames and the capture file go beside them into the
// store, where the viewer's TMJ player reads the frame counts back.
#include "JobRunner.h"

#include <QString>

class CJobSession;

// One run over the incoming folder ("[IPC_MULTI_TMJ2]"): every sub-folder holding CaptureInfo.ini and 0000A.raw
// is imported, in name order; stops between captures when token is cancelled. Returns 0.
int SearchIncomeFolderForMultiTmj(const CJobSession& js, const tz::CancelToken& token = tz::CancelToken());
// One capture folder; the stored capture file's path, or an empty text when the capture was not stored.
QString InputImageForMultiTmj(const CJobSession& js, const QString& captureFolder, const QString& captureFile);
