// Placeholder until the project downloads land.
#include "ProjectDownload.h"
int DownloadCTProject(JOB3D_CONTEXT&, IJob3DHost&) { return 0; }
int DownloadTesk3DProject(JOB3D_CONTEXT&, IJob3DHost&) { return 0; }
int DownloadVuraProject(JOB3D_CONTEXT&, IJob3DHost&) { return 0; }
