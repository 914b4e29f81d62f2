// Placeholder until the output import lands.
#include "OutputImport.h"
void Viewer3DOutputWatchThreadProc(CViriVedozaView*, tz::JobContext&) {}
QString InVivoCaptureFolder() { return QString(); }
