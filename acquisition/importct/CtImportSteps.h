#pragma once
// What the single CT and the face scan with 3D CT imports share: the capture's settings, the files of its folders,
// the stamps and UIDs of its series, and the way a failed capture is marked and told.
#include "ImageInfo.h"
#include "SharedRecords.h"

#include <QString>
#include <QStringList>

class CJobSession;

namespace ctimport {

// The keys of a slice folder's CaptureInfo.ini (sections chosen by [Recon] NewRecon).
struct CT_CAPTURE {
    QString file;  // the CaptureInfo.ini
    bool newRecon = false;
    QString ctSection, reconSection, patientSection;
    QString chartNo;  // of the patient section (the reconstruction's own output)
    QString dsd, dso, kvp, ma, exposureTime, fieldOfView, dap;
    QString windowCenter, windowWidth, rescaleIntercept, rescaleSlope;
    double voxelX = 0.0, voxelY = 0.0;
    QString voxelZ;
    int volumeX = 0, volumeY = 0;
    // The face scan import's patient values.
    QString hospital, physicianName, characterSet, institutionAddress;
    bool hasPhysicianName = false;
};
CT_CAPTURE ReadCtCapture(const QString& sliceFolder);

// The CaptureInfo.ini of a folder (found without regard to case), empty when it has none.
QString CaptureFileOf(const QString& folder);
// Error_CaptureInfo.ini of a folder exists.
bool HasErrorFile(const QString& folder);

// The capture's acquisition values into the header (CT and Recon keys, the slice size and pixel spacing).
void FillCaptureHeader(IMAGE_INFO* info, const CT_CAPTURE& capture);
// A study UID of this import: the order's when the patient's list record carries one, else a new one of the stamp.
// The series UID is always the capture's own, so a second capture of the same order never shares it.
void SetCtUids(IMAGE_INFO* info, const QString& orderStudyUid, const QString& stamp);

// "%02d%03d" of the current second and millisecond.
QString InstanceStamp();
// Local time stamps.
QString CaptureStamp();  // 17 digits
QString ProjectStamp();  // 14 digits

// The failure of a capture: [Error] Reason (and Query) into the slice folder's CaptureInfo.ini, renamed to
// Error_CaptureInfo.ini, the projection twin's renamed too when alsoProj; the progress hidden and the import flag
// cleared. The boxes are the caller's.
void MarkCtCaptureFailed(const CJobSession& js, const QString& sliceFolder, const QString& projFolder, bool alsoProj,
                         const QString& reason, const QString& query);

// What becomes of the projection folder once its files were moved.
enum class ProjFolderAfter {
    Kept,
    Emptied,            // everything inside deleted, the folder stays
    Removed,            // deleted with everything inside
    RemovedWhenAllMoved // deleted only when every file went; else nothing of it is touched
};
// The log texts of a failed move, each followed by the source and " dst : " and the target.
struct PROJECTION_TEXTS {
    QString frame = QStringLiteral(" proj file move error,  proj : ");
    QString project = QStringLiteral(" project file move error : ");
};
// The projections (ImageCount of ctSection in the projection folder's CaptureInfo.ini) and the project file into
// the study folder as "<projectStamp>_%04d.raw" and "<projectStamp>.ini", never over a file already there. The moves
// that fail are logged and left; their number is returned.
int MoveProjections(const CJobSession& js, const QString& projFolder, const QString& ctSection,
                    const QString& storeFolder, const QString& projectStamp, ProjFolderAfter after,
                    const PROJECTION_TEXTS& texts = PROJECTION_TEXTS());

// The CT volume's image row of a series (TYPE_CODE '01'); memo, exam name and project stamp are the caller's.
IMAGE_TABLE VolumeRow(const IMAGE_INFO& info, const QString& sopInstanceUid, const QString& relativeFolder,
                      const QString& stamp, int slices);
// [SETTING] ShowCTInfo of the main INI (default on).
bool ShowCtInfo();
// Marks the patient as examined; a failure is told (the progress hidden and the import flag cleared) and the
// import goes on.
void MarkExaminedOrTell(const CJobSession& js, const QString& chartNo, const QString& studyDate);
// The statement text of the patient update as the failure boxes show it.
QString PatientUpdateText(const QString& chartNo, const QString& studyDate);
// The panel's image list keeps the stored face scan's base path (its upload command reads it).
void KeepFaceBasePath(const CJobSession& js, const QString& basePath);
// The failure of a row: the capture marked with "Query Error" and the statement, the reason and the statement
// shown. False, for the caller to return.
bool TellRowFailed(const CJobSession& js, const QString& sliceFolder, const QString& projFolder, bool alsoProj,
                   const IMAGE_TABLE& row, const QString& error);

// The statement text of an image row as the failure boxes and the [Error] Query key show it.
QString ImageInsertText(const IMAGE_TABLE& row);

} // namespace ctimport
