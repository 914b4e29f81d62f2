#pragma once
// A saved 3D project (an image row "02" in its study's PRJ folder) fetched into TempDown with the slices of the
// study's CT volume, for the viewer family that saved it: the script-driven viewers (kinds 0, 1, 2), the own
// viewer (kind 8) and the VURA module (kind 3). They run on the project job's thread.
#include "Job3D.h"

// job.image is the project record; its CT row is the first record of job.imageList with TYPE_CODE "01" and the
// project's STUDY_UID. Each row is read from the storage its STORAGE_NUM names. TempDown is cleared first (the
// screenshots the output watcher has not taken in yet stay). 1 when everything is in place (or the user cancelled:
// the caller then launches nothing), 0 on a failure, whose box was shown: the "[NFS]" box for a share that cannot
// be connected, otherwise (19,0) titled (19,1) with the reason logged at level 1 (no CT row, an unknown storage, a
// folder or name that would lead outside its folder, a project file or slice that could not be placed).
int DownloadCTProject(JOB3D_CONTEXT& job, IJob3DHost& host);
int DownloadTesk3DProject(JOB3D_CONTEXT& job, IJob3DHost& host);
int DownloadVuraProject(JOB3D_CONTEXT& job, IJob3DHost& host);
