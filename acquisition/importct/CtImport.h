#pragma once
// The CT capture imports. A CT capture program leaves each finished capture as a slice folder
// ("<work>/slice/<chart>[...]" with its CaptureInfo.ini) and perhaps a projection twin under "<work>/proj"; the
// entries find them, import each, set aside the ones that failed before and answer the capture program. The
// reconstructed volume becomes a JPEG-lossless CT series in the patient's study with one image row, the projections
// and their project file go beside it, a face scan becomes a 3D-face row, and the lateral and frontal cephalograms
// of the capture are stored when asked for.
#include "ImageInfo.h"
#include "JobRunner.h"

#include <QString>


class CJobSession;
class CMedImage;
struct IpcEntries;

// ---- the view's CT series writer (hold the session's m_dcmWorkLock from the first call to the last slice) ----
// The header common to the series into the view's working DICOM object. Always true.
bool CreateDicomCommonInfo(const CJobSession& js, IMAGE_INFO& info);
// One slice of the series written as dicomPath from rawPath (raw samples or a DICOM file). False when it was not
// written (logged; a box "Error dicom(save)\n<path>" when the file could not be written).
bool SaveCTSliceDicom(const CJobSession& js, IMAGE_INFO& info, const QString& rawPath, const QString& dicomPath,
                      int index, int width, int height);

// ---- entries (an import job's thread) ----
// "[IPC_FALMERO]": every capture of the store's work folder by the single CT import. 0.
int SearchIncomeFolderForCT(const CJobSession& js, const tz::CancelToken& token = tz::CancelToken());
// "[IPC_MULTI_CT__]" (variant 0: face scan and 3D CT) and "[IPC_MULTI_CT_1]" (variant 1: multi CT studies, also
// the program's own reconstruction finishing). The result of the last import that ran (non-zero done), 0 when none
// ran; variant 1 counts the scan's capture when its last study went in.
int SearchIncomeFolderForMultiCT(const CJobSession& js, int variant, const tz::CancelToken& token = tz::CancelToken());
// Moves the files of a failed capture (its slice folder and its projection twin) under the view's backup root.
void BackupCaptureFiles(const CJobSession& js, const QString& sliceFolder);

// ---- imports of one capture (true when it was stored) ----
bool InputImageForCT(const CJobSession& js, const QString& sliceFolder, const QString& projFolder);
bool InputImageForFaceCT(const CJobSession& js, const QString& sliceFolder, const QString& projFolder);
// One multi CT study: 1 when it went through (also with projections left unmoved), 0 when nothing was imported or
// a failure stopped it.
int InputImageForMultiCT(const CJobSession& js, const QString& sliceFolder, const QString& projFolder);
// The two cephalometric projections of the capture's slices into "<slice folder>/ceph"; the view's CT slice count
// gets the number of slices used. Non-zero when made.
int MakeCephProjectionsFromCT(const CJobSession& js, const QString& sliceFolder);
// The lateral and frontal cephalograms of "<slice folder>/ceph" stored beside the CT of the view's CT header.
void InputImageForCephInCT(const CJobSession& js, const QString& sliceFolder);

// ---- pieces of the imports ----
// The projection twin of a slice folder: every "slice" of the path replaced by "proj".
QString ProjTwinOf(const QString& sliceFolder);
// The chart number of a slice folder's name: between its last separator and its last "[", trimmed; false when
// either is missing.
bool ChartNoOfCaptureFolder(const QString& sliceFolder, QString* chartNo);
// Where failed captures are set aside: "QMZTESK_Temp" beside the work folder.
QString BackupRootFor(const QString& workFolder);
// The CT memo: the dose text when dap is set, else "FOV %d x %d, Voxel %.2fmm" with showCtInfo and a volume
// width, else empty.
QString CtMemo(const QString& dap, bool showCtInfo, int volumeX, double voxelX, int slices);
// The field-of-view class of a CT series: "02" narrower than 160 mm, else "03" deeper than 80 mm, else "00".
QString FovClass(int volumeX, double voxelX, int slices);
// A cephalogram's time: the CT's "HHMMSS" less minutes, on the clock (wrapping past midnight).
QString CephImageTime(const QString& ctStudyTime, int minutesBefore);
// [Imaging] CephImage of any of the three CT parameter files in the program folder.
bool CephImagesAsked();

// The CT imports as the dispatcher's "[IPC_FALMERO]", "[IPC_MULTI_CT__]" and "[IPC_MULTI_CT_1]" entries.
void AddCtImports(IpcEntries& entries);
