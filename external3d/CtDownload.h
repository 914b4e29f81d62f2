#pragma once
// Copies a CT volume (one DICOM file per slice) or a 3D-face scan from its storage into TempDown, or into a folder
// the caller names, for an outside 3D program: lossy slices decoded and written uncompressed, ear-rod marks burned
// into a band of slices, slice 0 named in UTF-8 on a non-Korean interface, the chosen face scan copied beside them.
// Both run on the job's thread.
#include "Job3D.h"

// The image of job.image (TYPE_CODE "01"). targetFolder (native) empty: <TempDown>/<FILE_PATH>. keepExisting: the
// slices already there stay and are not copied again, and neither TempDown nor the destination is cleared.
// 1 when every slice is there (or the user cancelled: the caller then does not launch), 0 on a failure: a share
// that cannot be connected (its "[NFS]" box shown), an unknown STORAGE_NUM, a FILE_PATH or FILE_NAME that would
// lead outside its folder, or a slice that could not be copied, decoded, marked or saved (each logged at level 1).
int DownloadCT3D(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& targetFolder, bool keepExisting);
// The face scan job.image (TYPE_CODE "10", <FILE_NAME>.trd) for the own viewer's face mode. 1 done, 0 failed, the
// failure shown: the "[NFS]" box for a share, otherwise (19,0) in a box titled (19,1) (no face row of the study in
// the image list, an unknown storage, a folder outside the store, a scan that could not be copied).
int DownloadFace3D(JOB3D_CONTEXT& job, IJob3DHost& host, const QString& targetFolder, bool keepExisting);
