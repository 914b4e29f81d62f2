#pragma once
// The multi CT capture import: one CT study of the newer CT units, which may carry scout images, CT slices already
// written as DICOM by the capture program, a model scan to be turned into an STL model, three face-camera pictures,
// a 3D face scan and the projections with their project file. One run goes through the study step by step over
// one context; a step that fails has marked the study (where that keeps it from being imported twice) and told
// the user, and the run stops.
#include "CaptureImport.h"
#include "ImageInfo.h"
#include "SharedRecords.h"

#include <QString>
#include <QStringList>

#include <memory>

class CJobSession;
class CMedImage;

namespace multict {

// The keys of the slice folder's CaptureInfo.ini that the run reads (sections chosen by [Recon] NewRecon).
struct STUDY_SETTINGS {
    QString file;
    QString ctSection, reconSection, patientSection;
    int scout = 0, imageType = 0, width = 0, height = 0;
    QString dap;
    int kvp = 0, ma = 0;
    QString exposureTime;
    int modelScanType = 0, modelScan = 0;
    int volumeX = 0;
    QString voxelX;
    QString name;
    QString chartNo; // as written, blanks kept
};
STUDY_SETTINGS ReadStudySettings(const QString& sliceFolder);

// The study's patient ID: ChartNo after the program's own reconstruction, else the slice folder's name up to its
// last "[", trimmed. False when there is none, or when it is empty or could not be one folder of the store.
bool StudyPatientId(const QString& sliceFolder, bool fromRecon, const QString& chartNo, QString* patientId);

// The field of view of the volume in whole millimetres: Volume_X and the slice count times the voxel size (single
// precision, cut towards zero).
struct FIELD_OF_VIEW {
    int width = 0, height = 0;
};
FIELD_OF_VIEW FieldOfView(int volumeX, const QString& voxelX, int slices);
// The CT information memo of the volume row (without the DICOM send mark).
QString StudyMemo(const STUDY_SETTINGS& settings, bool showCtInfo, int slices);
// The capture count's kind of a CT: code and column word.
struct CT_KIND {
    QString code, word;
};
CT_KIND CtKindOf(const FIELD_OF_VIEW& fov);
// The three face-camera bitmaps (left, centre, right) of a face program of that major version, and their labels.
QStringList CameraBitmaps(int faceProgramMajor);
QStringList CameraLabels();
// The major version of the face program the CT unit's camera pictures are numbered for; 0 when it has none.
int FaceProgramMajor();

// The working values of one run.
struct STUDY_RUN {
    STUDY_RUN();
    ~STUDY_RUN();
    STUDY_RUN(const STUDY_RUN&) = delete;
    STUDY_RUN& operator=(const STUDY_RUN&) = delete;

    const CJobSession* job = nullptr;
    QString sliceFolder, projFolder;
    QString captureInfo;
    STUDY_SETTINGS settings;
    QString patientId, patientName;
    bool matched = false;
    PATIENT_TABLE patient; // the listed record when matched
    int faceCount = 0, sliceCount = 0;
    QString captureStamp, captureDate;
    QString studyFolder; // relative: "<id>\<date>\CT3D\"
    QString storeRoot, storeFolder, slicePrefix;
    IMAGE_INFO header;
    QStringList sources;
    int errors = 0;
    bool keepFolders = false;
    bool cephAsked = false;
    int cephResult = 0;
    QString projectStamp;
    std::unique_ptr<CMedImage> work, volume;

    // What the steps hand on.
    QString listText;
    capimport::CaptureUndo storedSlices; // the slices' way into the store, undone while no row names them
    bool slicesSent = false;
    bool volumeLoaded = false;
    QString memo;
    QString lastSopUid;
};

// ---- steps, in the order of a run; false: the run stops (the step told and marked what it had to) ----
bool IdentifyStudy(STUDY_RUN& run);
bool ImportScouts(STUDY_RUN& run);
bool MoveSlices(STUDY_RUN& run);
void WriteModelList(STUDY_RUN& run);
void PrepareVolumeValues(STUDY_RUN& run);
bool WriteVolumeRow(STUDY_RUN& run);
bool WriteStlRow(STUDY_RUN& run);
void ImportCameraPictures(STUDY_RUN& run);
bool ImportFaceScan(STUDY_RUN& run);
void MoveStudyProjections(STUDY_RUN& run);

// A slice into the store: moved, else copied (the source then stays for the clean-up). A destination left by an
// interrupted import is taken as stored; a copy that failed is removed and never costs the source.
enum class SliceStored { Moved, Copied, AlreadyThere, Failed };
SliceStored StoreSlice(const CJobSession& js, const QString& source, const QString& destination);

// ---- shared by the steps ----
// A study UID of this import from a 17-digit stamp; each call takes the next value of the import's counter.
QString NewStudyUid(const QString& stamp);
// seriesUid + "." + the second and millisecond, never the same as the run's last one.
QString NextSopUid(STUDY_RUN& run, const QString& seriesUid);
// PATIENT_MATCH, LAST_STUDY_DATE and LAST_STUDY_DTTM of the study's patient.
bool UpdatePatient(STUDY_RUN& run, const QString& studyDate, QString* error);
// The new row, under its type name, to the panel's image list and the viewer when they show the patient.
void Publish(STUDY_RUN& run, IMAGE_TABLE record, const QString& typeName);
// The study's failure mark: [Error] Reason (and Query) and CaptureInfo.ini renamed to Error_CaptureInfo.ini in the
// slice folder and the projection folder.
void MarkStudy(STUDY_RUN& run, const QString& reason, const QString& query = QString());
// After a DICOM failure: the volume check and the study's remaining incoming files set aside.
void SetAside(STUDY_RUN& run, int failedNumber);
// The import flag cleared and the progress hidden (every end of a run once the patient is known).
void EndRun(STUDY_RUN& run);
// "%s ( %d / %d )" with the translated text (19, index).
QString ProgressText(int index, int number, int total);

} // namespace multict
