#pragma once
// Copies a CT volume (one DICOM file per slice) or a 3D-face scan from its storage into TempDown, or into a folder
// the caller names, for an outside 3D program: lossy slices decoded and written uncompressed, ear-rod marks burned
// into a band of slices, slice 0 named in UTF-8 on a non-Korean interface, the chosen face scan copied beside them.
// Both run on the job's thread.
#include "Job3D.h"

// The image of job.image (TYPE_CODE "01"). targetFolder (native) empty: <TempDown>/<FILE_PATH>. keepExisting: the
// slices already there stay and are not copied again, and neither TempDown nor the destination is cleared.
// 1 when every slice is there (or the user cancelled: the caller then does not launch), 0 on a failure: a share
// that cannot be connected (its "[NFS]" box shown), an unknown STORAGE_NUM, or a slice that could not be copied,
// decoded, marked or saved.
int DownloadCT3D(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& targetFolder, bool keepExisting);
// The face scan job.image (TYPE_CODE "10", <FILE_NAME>.trd) for the own viewer's face mode. 1 done, 0 failed (the
// failure shown: (19,0) in a box titled (19,1) when the study has no face row in the image list).
int DownloadFace3D(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& targetFolder, bool keepExisting);
