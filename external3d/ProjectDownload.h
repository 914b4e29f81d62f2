#pragma once
// A saved 3D project (an image row "02" in its study's PRJ folder) fetched into TempDown with the slices of the
// study's CT volume, for the viewer family that saved it: the script-driven viewers (kinds 0, 1, 2), the own
// viewer (kind 8) and the VURA module (kind 3). They run on the project job's thread.
#include "Job3D.h"

// job.image is the project record; its CT row is the first record of job.imageList with TYPE_CODE "01" and the
// project's STUDY_UID. 1 when everything is in place (or the user cancelled: the caller then launches nothing),
// 0 on a failure, whose box was shown.
int DownloadCTProject(JOB3D_CONTEXT& job, IJob3DHost& host);
int DownloadTesk3DProject(JOB3D_CONTEXT& job, IJob3DHost& host);
int DownloadVuraProject(JOB3D_CONTEXT& job, IJob3DHost& host);
