/*
 * Builds the steps a CT capture import is put together from, between reading the slice folder's
 * CaptureInfo.ini and writing the image row. ReadCtCapture turns that file into one CT_CAPTURE,
 * which FillCaptureHeader copies into the DICOM header; SetCtUids then names the study and series,
 * and VolumeRow makes the database row from the finished header. MoveProjections takes the
 * projection frames and their project file to the store under one shared stamp. The failure
 * helpers leave the reason on disk, hide the progress and clear the session's m_bCTImportBusy, so
 * a caller has only to return after them.
 */
#include "CtImportSteps.h"

#include "AppConfig.h"
#include "CListCtrlImg.h"
#include "CSelPatForm.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureInfoFile.h"
#include "CaptureScan.h"
#include "CtImport.h"
#include "DicomUid.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "WindowMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <atomic>

namespace ctimport {

namespace {
// One counter for the CT imports of the process: two captures of one millisecond still get two studies.
std::atomic<int> g_ctStudyCounter{0};
} // namespace

QString CaptureFileOf(const QString& folder)
{
    return FindFileNoCase(folder, QStringLiteral("CaptureInfo.ini"));
}

// An empty folder path counts as having no error file, so a capture without a projection twin can
// be asked about too.
bool HasErrorFile(const QString& folder)
{
    return !folder.isEmpty() && !FindFileNoCase(folder, capinfo::ErrorFileName()).isEmpty();
}

// NewRecon is read first because it decides the section names that nearly all later reads depend
// on. Keys that are absent come back as empty text or 0; nothing here reports a failure, so a
// caller has to judge the values itself.
CT_CAPTURE ReadCtCapture(const QString& sliceFolder)
{
    CT_CAPTURE c;
    c.file = CaptureFileOf(sliceFolder);
    // With no file found the path is still filled in, so c.file is never empty and the reads below
    // run against a missing file and yield their fallbacks.
    if (c.file.isEmpty())
        c.file = QDir(sliceFolder).filePath(QStringLiteral("CaptureInfo.ini"));
    c.newRecon = capinfo::IsNewRecon(c.file);
    c.ctSection = capinfo::SectionName(capinfo::Section::CT, c.newRecon);
    c.reconSection = capinfo::SectionName(capinfo::Section::Recon, c.newRecon);
    c.patientSection = capinfo::SectionName(capinfo::Section::Patient, c.newRecon);
    const auto text = [&c](const QString& section, const char* key, int buffer = 256) {
        return capinfo::ReadText(c.file, section, QLatin1String(key), QString(), buffer);
    };
    c.chartNo = text(c.patientSection, "ChartNo", 128).trimmed();
    c.dsd = text(c.ctSection, "DSD");
    c.dso = text(c.ctSection, "DSO");
    c.kvp = text(c.ctSection, "KVP");
    c.ma = text(c.ctSection, "MA");
    c.exposureTime = text(c.ctSection, "Exposure_time");
    c.fieldOfView = text(c.ctSection, "Field_of_view");
    c.dap = text(c.ctSection, "DAP");
    c.windowCenter = text(c.reconSection, "Window_Center");
    c.windowWidth = text(c.reconSection, "Window_Width");
    c.rescaleIntercept = text(c.reconSection, "Rescale_Intercept");
    c.rescaleSlope = text(c.reconSection, "Rescale_slope");
    // The X and Y spacings are needed as numbers for the field of view and the pixel spacing; Z
    // stays text because it goes unchanged into SliceThickness.
    c.voxelX = capinfo::ReadDecimal(c.file, c.reconSection, QStringLiteral("Voxel_X"), 256);
    c.voxelY = capinfo::ReadDecimal(c.file, c.reconSection, QStringLiteral("Voxel_Y"), 256);
    c.voxelZ = text(c.reconSection, "Voxel_Z");
    c.volumeX = capinfo::ReadInt(c.file, c.reconSection, QStringLiteral("Volume_X"), 0);
    c.volumeY = capinfo::ReadInt(c.file, c.reconSection, QStringLiteral("Volume_Y"), 0);
    // The hospital is written under the run-together name by every capture program version; older files have it
    // only under their own patient section.
    c.hospital = text(QStringLiteral("PatientInfo"), "Hospital");
    if (c.hospital.isEmpty())
        c.hospital = text(c.patientSection, "Hospital");
    // A marker text unlikely to be a real name tells an absent key from a written one. Absent and
    // empty both end as hasPhysicianName false, and the name is cleared then so that the marker
    // cannot reach a header.
    const QString noValue = QStringLiteral("\x01none");
    c.physicianName = capinfo::ReadText(c.file, c.patientSection, QStringLiteral("PhysicianName"), noValue, 256);
    c.hasPhysicianName = c.physicianName != noValue && !c.physicianName.isEmpty();
    if (!c.hasPhysicianName)
        c.physicianName.clear();
    c.characterSet = capinfo::ReadText(c.file, c.patientSection, QStringLiteral("CharacterSet"),
                                       QStringLiteral("ISO 2022 IR 6"), 256);
    c.institutionAddress = text(c.patientSection, "InstitutionAddress");
    return c;
}

// Overwrites these header fields even with empty values, so anything a caller wants different,
// such as a shortened exposure time, has to be set after this call. The fixed series number 1
// agrees with the series UID made in SetCtUids and with VolumeRow.
void FillCaptureHeader(IMAGE_INFO* info, const CT_CAPTURE& c)
{
    info->DistanceSourceToDetector = c.dsd;
    info->DistanceSourceToPatient = c.dso;
    info->KVP = c.kvp;
    info->XZorTubeCurrent = c.ma;
    info->ExposureTime = c.exposureTime;
    info->FieldOfViewDimensions = c.fieldOfView;
    info->ImageAndFluoroscopyAreaDoseProduct = c.dap;
    info->WindowCenter = c.windowCenter;
    info->WindowWidth = c.windowWidth;
    info->RescaleIntercept = c.rescaleIntercept;
    info->RescaleSlope = c.rescaleSlope;
    info->SliceThickness = c.voxelZ;
    info->ImageWidth = c.volumeX;
    info->ImageHeight = c.volumeY;
    info->VoxelX = float(c.voxelX);
    info->VoxelY = float(c.voxelY);
    info->Modality = QStringLiteral("CT");
    info->SeriesNumber = QStringLiteral("1");
}

void SetCtUids(IMAGE_INFO* info, const QString& orderStudyUid, const QString& stamp)
{
    // Made even when the order's UID is used, since the series UID below is derived from it. The
    // atomic counter gives imports on different threads different numbers for the same stamp.
    const QString fresh = capimport::CaptureStudyUid(stamp, g_ctStudyCounter++);
    // An order UID that is blank or not a valid UID is passed over for the fresh one instead of
    // spoiling the series.
    const bool reuse = !orderStudyUid.trimmed().isEmpty() && tz::IsValidUid(orderStudyUid.trimmed());
    info->StudyInstanceUID = reuse ? orderStudyUid.trimmed() : fresh;
    // Under the order's study the series is this capture's own: the fresh study UID names it.
    info->SeriesInstanceUID = capimport::CaptureSeriesUid(fresh, 1);
}

// At 7 seconds and 45 milliseconds this gives "07045". The value repeats every minute, so it tells
// instances apart only together with a series UID.
QString InstanceStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("sszzz"));
}

QString CaptureStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

// Exact only to the second: two captures stored within one second get the same stamp, which is why
// MoveProjections refuses a target that already exists.
QString ProjectStamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
}

void MarkCtCaptureFailed(const CJobSession& js, const QString& sliceFolder, const QString& projFolder, bool alsoProj,
                         const QString& reason, const QString& query)
{
    const QString file = CaptureFileOf(sliceFolder);
    QString error;
    // A folder that has no CaptureInfo.ini, for instance one already renamed, is passed over
    // without a log line, and the cleanup at the end still runs.
    if (!file.isEmpty() && !capinfo::MarkCaptureFailed(file, reason, query, &error))
        capimport::LogError(js, QStringLiteral("cannot mark %1 as failed: %2").arg(file, error));
    // The twin's file is only renamed; the reason and the query stand in the slice folder's file
    // alone.
    if (alsoProj && !projFolder.isEmpty()) {
        const QString projFile = CaptureFileOf(projFolder);
        if (!projFile.isEmpty() && !capinfo::RenameToErrorFile(projFile, &error))
            capimport::LogError(js, QStringLiteral("cannot mark %1 as failed: %2").arg(projFile, error));
    }
    js.Screen()->HideProgress();
    js.Session().m_bCTImportBusy = 0;
}

int MoveProjections(const CJobSession& js, const QString& projFolder, const QString& ctSection,
                    const QString& storeFolder, const QString& projectStamp, ProjFolderAfter after,
                    const PROJECTION_TEXTS& texts)
{
    const QString projFile = CaptureFileOf(projFolder);
    // A missing or negative count becomes 0, and then only the project file is moved. The upper
    // bound keeps a damaged count from driving the loop, and a log line for each failed move,
    // without end.
    const int count = std::clamp(capinfo::ReadInt(projFile, ctSection, QStringLiteral("ImageCount"), 0), 0, 100000);
    js.Screen()->BeginProgress(count);
    const QDir from(projFolder), to(storeFolder);
    int failed = 0;
    const auto move = [&](const QString& source, const QString& target, const QString& text) {
        // A target already there is another capture's of the same second: never replaced.
        if (!source.isEmpty() && !QFileInfo::exists(target) && capimport::MoveCaptureFile(source, target))
            return;
        // Also reached with an empty source, which is how a projection folder without a
        // CaptureInfo.ini counts as one failure.
        ++failed;
        capimport::LogError(js, text + source + QStringLiteral(" dst : ") + target);
    };
    // Frame numbers start at 0: with ImageCount 3 the files 0000.raw to 0002.raw become
    // "<stamp>_0000.raw" to "<stamp>_0002.raw". A failed frame does not stop the ones after it.
    for (int j = 0; j < count; ++j)  {
        move(from.filePath(QString::asprintf("%04d.raw", j)),
             to.filePath(QString::asprintf("%s_%04d.raw", qUtf8Printable(projectStamp), j)), texts.frame);
        js.Screen()->StepProgress(QString::asprintf("%s ( %d / %d )", qUtf8Printable(GetMultiString(19, 89)),
                                                        j + 1, count));
    }
    // The project file goes last, after its ImageCount has been read, and takes the bare stamp as
    // its name, the same text the image row keeps in PROJECTINI.
    move(projFile, to.filePath(projectStamp + QStringLiteral(".ini")), texts.project);
    switch (after) {
    case ProjFolderAfter::Kept:
        break;
    case ProjFolderAfter::Emptied:
        DeleteFolderTree(projFolder);
        break;
    case ProjFolderAfter::Removed:
        QDir(projFolder).removeRecursively();
        break;
    // The project file counts as well: with all frames moved but the .ini left behind, failed is 1
    // and the folder stays.
    case ProjFolderAfter::RemovedWhenAllMoved:
        if (failed == 0)
            QDir(projFolder).removeRecursively();
        break;
    }
    return failed;
}

// One row stands for the whole series, so IMAGE_NUM holds the number of slices and not the
// position of an image. The study, series and patient values come from info, which must have its
// UIDs and dates by now.
IMAGE_TABLE VolumeRow(const IMAGE_INFO& info, const QString& sopInstanceUid, const QString& relativeFolder,
                      const QString& stamp, int slices)
{
    IMAGE_TABLE row = capimport::CaptureImageRow(info, stamp, relativeFolder, QStringLiteral("01"), QStringLiteral("00"));
    row.SOPINSTANCE_UID = sopInstanceUid;
    row.SERIES_NUM = QStringLiteral("1");
    row.IMAGE_NUM = QString::number(slices);
    row.MODALITY = QStringLiteral("CT");
    return row;
}

bool ShowCtInfo()
{
    return tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("SETTING"), QStringLiteral("ShowCTInfo"), 1) != 0;
}

// The progress is hidden before the boxes appear: first the database's reason, then the statement.
// Nothing is returned, as the series is already stored and its import is not undone for this.
void MarkExaminedOrTell(const CJobSession& js, const QString& chartNo, const QString& studyDate)
{
    QString error;
    if (capimport::MarkPatientExamined(js, chartNo, studyDate, &error))
        return;
    js.Screen()->HideProgress();
    js.Session().m_bCTImportBusy = 0;
    const QString line = QStringLiteral("Patient Update Fail\r\n") + error;
    capimport::LogError(js, line);
    capimport::ShowBox(js, line, QStringLiteral("DB Error"));
    capimport::ShowBox(js, PatientUpdateText(chartNo, studyDate));
}

// Text for display only; the "?" stays in it as the place of the time value.
QString PatientUpdateText(const QString& chartNo, const QString& studyDate)
{
    return QStringLiteral("UPDATE patient SET PATIENT_MATCH = 'Y', LAST_STUDY_DATE = '%1', "
                          "LAST_STUDY_DTTM = ? WHERE PATIENT_ID = '%2'")
        .arg(studyDate, chartNo);
}

void KeepFaceBasePath(const CJobSession& js, const QString& basePath)
{
    js.Screen()->SetFaceBasePath(basePath);
}

// The capture is marked on disk before the boxes are shown, and the same statement text goes into
// the file and the second box.
bool TellRowFailed(const CJobSession& js, const QString& sliceFolder, const QString& projFolder, bool alsoProj,
                   const IMAGE_TABLE& row, const QString& error)
{
    const QString statement = ImageInsertText(row);
    MarkCtCaptureFailed(js, sliceFolder, projFolder, alsoProj, QStringLiteral("Query Error"), statement);
    capimport::LogError(js, GetMultiString(19, 49) + error);
    capimport::ShowBox(js, GetMultiString(19, 49) + error);
    capimport::ShowBox(js, statement);
    return false;
}

// For reading, not for running: values are put between quotes without escaping. The first arg call
// fills %1 to %9 and the second the eight markers left, %10 to %17, so the order of the fields
// must follow the column list.
QString ImageInsertText(const IMAGE_TABLE& row)
{
    return QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, "
                          "IMAGE_NUM, FILE_NAME, FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, "
                          "STUDY_TIME, MODALITY, EXAMNAME, MEMO, PROJECTINI) VALUES ('%1', '%2', '%3', '%4', '%5', "
                          "'%6', '%7', '%8', '%9', '%10', '%11', '%12', '%13', '%14', '%15', '%16', '%17')")
        .arg(row.SOPINSTANCE_UID, row.STUDY_UID, row.SERIES_UID, row.PATIENT_ID, row.SERIES_NUM, row.IMAGE_NUM,
             row.FILE_NAME, row.FILE_PATH, row.STORAGE_NUM)
        .arg(row.TYPE_CODE, row.TYPE_CODE_SUB, row.STUDY_DATE, row.STUDY_TIME, row.MODALITY, row.EXAMNAME, row.MEMO,
             row.PROJECTINI);
}

} // namespace ctimport
