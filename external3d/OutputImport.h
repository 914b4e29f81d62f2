#pragma once
// The 3D viewers' screenshots stored as 3D CT captures of the patient (image rows "07"/"00", "CT_CAPTURE"): a job of
// the main view watches the folders the viewers leave them in, from the end of its first update to shutdown.
#include "JobRunner.h"

#include <QString>

class CViriVedozaView;

// The watcher's loop (the view's m_viewerOutputWatch): every 2 s, the imports of the configured viewer kinds, while
// the view's m_bViewerWatchRun is set and the job is not cancelled.
void Viewer3DOutputWatchThreadProc(CViriVedozaView* view, tz::JobContext& job);

// The folder InVivoDental leaves its screenshots in ("C:/Tesk-Zirure/Invivo/" below the program's drives folder).
QString InVivoCaptureFolder();
