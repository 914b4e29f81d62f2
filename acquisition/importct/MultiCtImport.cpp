/*
 * Imports one CT study from its slice folder and projection folder into the store, the database
 * and the screen. InputImageForMultiCT creates one STUDY_RUN and hands it from step to step; each
 * step reads what earlier ones left there, so their order matters. IdentifyStudy comes first, as
 * it supplies the settings, the patient and the file counts that decide which later steps run.
 * Incoming files are deleted only at the end, and only when run.errors is still zero. The small
 * functions in between work out sizes, texts and UIDs for the steps, and the session carries the
 * busy flag and the last header beyond the run.
 */
#include "MultiCtImport.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureInfoFile.h"
#include "CaptureScan.h"
#include "CtImport.h"
#include "CtImportSteps.h"
#include "FileUtil.h"
#include "IniFile.h"
#include "PatientData.h"
#include "Paths.h"
#include "SysUtil.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <atomic>

namespace multict {

namespace {
// The counter of this import's study UIDs, for the whole run of the program.
std::atomic<int> g_uidCounter{0};
} // namespace

// Defined here and not in the header, because the header only declares CMedImage and the
// unique_ptr members need the full type to destroy it.
STUDY_RUN::STUDY_RUN() = default;
STUDY_RUN::~STUDY_RUN() = default;

// Works out the file first, then the section names, then the values, as each depends on the one
// before. Without a capture file the path still names CaptureInfo.ini in the folder.
STUDY_SETTINGS ReadStudySettings(const QString& sliceFolder)
{
    STUDY_SETTINGS s;
    s.file = ctimport::CaptureFileOf(sliceFolder);
    if (s.file.isEmpty())
        s.file = QDir(sliceFolder).filePath(QStringLiteral("CaptureInfo.ini"));
    const bool newRecon = capinfo::IsNewRecon(s.file);
    s.ctSection = capinfo::SectionName(capinfo::Section::CT, newRecon);
    s.reconSection = capinfo::SectionName(capinfo::Section::Recon, newRecon);
    s.patientSection = capinfo::SectionName(capinfo::Section::Patient, newRecon);
    const auto number = [&s](const QString& section, const char* key) {
        return capinfo::ReadInt(s.file, section, QLatin1String(key), 0);
    };
    const auto text = [&s](const QString& section, const char* key, int buffer) {
        return capinfo::ReadText(s.file, section, QLatin1String(key), QString(), buffer);
    };
    s.scout = number(s.ctSection, "Scout");
    s.imageType = number(s.ctSection, "ImageType");
    s.width = number(s.ctSection, "Width");
    s.height = number(s.ctSection, "Height");
    s.dap = text(s.ctSection, "DAP", 256);
    s.kvp = number(s.ctSection, "KVP");
    s.ma = number(s.ctSection, "MA");
    s.exposureTime = text(s.ctSection, "Exposure_time", 260);
    s.modelScanType = number(s.ctSection, "ModelScanType");
    // ModelScan is read from a fixed section, whatever names were chosen above.
    s.modelScan = number(QStringLiteral("ReconSettings"), "ModelScan");
    s.volumeX = number(s.reconSection, "Volume_X");
    s.voxelX = text(s.reconSection, "Voxel_X", 256);
    s.name = text(s.patientSection, "Name", 128);
    s.chartNo = text(s.patientSection, "ChartNo", 128);
    return s;
}

// The chart number is used as it stands after a reconstruction; otherwise the folder name replaces
// it. *patientId is written only on success.
bool StudyPatientId(const QString& sliceFolder, bool fromRecon, const QString& chartNo, QString* patientId)
{
    QString id = chartNo;
    if (!fromRecon && !ChartNoOfCaptureFolder(sliceFolder, &id))
        return false;
    // The ID becomes a folder of the store: an empty one would put the study in the store root.
    if (!capimport::IsChartFolderName(id))
        return false;
    *patientId = id;
    return true;
}

// An empty or blank voxel size counts as 0 and gives 0 x 0. With Volume_X 500, voxel 0.25 and 350
// slices the width is 125 and the height 87, cut from 87.5.
FIELD_OF_VIEW FieldOfView(int volumeX, const QString& voxelX, int slices)
{
    const float voxel = voxelX.trimmed().isEmpty() ? 0.0f : float(std::atof(voxelX.toLatin1().constData()));
    return {int(float(volumeX) * voxel), int(float(slices) * voxel)};
}

// A DAP value selects the long text with the exposure data. Without one, the short text needs both
// a volume size and a voxel size, for example "FOV 125 x 87, Voxel 0.25mm"; if either is missing
// the memo is empty.
QString StudyMemo(const STUDY_SETTINGS& s, bool showCtInfo, int slices)
{
    if (!showCtInfo)
        return QString();
    const FIELD_OF_VIEW fov = FieldOfView(s.volumeX, s.voxelX, slices);
    const float voxel = float(std::atof(s.voxelX.toLatin1().constData()));
    if (!s.dap.isEmpty()) {
        // Only the first seven characters of the exposure time are converted to a number.
        const double exposure = std::atof(s.exposureTime.left(7).toLatin1().constData());
        const double dap = std::atof(s.dap.toLatin1().constData());
        return QString::asprintf("FOV %d x %d, Voxel %0.2fmm, %dkV, %dmA, %.2fs, DAP %.2fdGy*cm2", fov.width,
                                 fov.height, double(voxel), s.kvp, s.ma, exposure, dap);
    }
    if (s.volumeX != 0 && !s.voxelX.isEmpty())
        return QString::asprintf("FOV %d x %d, Voxel %.2fmm", fov.width, fov.height, double(voxel));
    return QString();
}

// The width is tested first, so 100 x 100 gives "02" although its height is above 90. 125 x 100
// gives "03" and 125 x 87 gives "00"; a width of exactly 120 and a height of exactly 90 belong to
// "00" too.
CT_KIND CtKindOf(const FIELD_OF_VIEW& fov)
{
    // Compared as the capture count always compared them: a negative size is a huge one.
    if (unsigned(fov.width) < 120u)
        return {QStringLiteral("02"), QStringLiteral("ct_fov")};
    if (unsigned(fov.height) > 90u)
        return {QStringLiteral("03"), QStringLiteral("ct_stich")};
    return {QStringLiteral("00"), QStringLiteral("ct")};
}

// Each list runs left, centre, right, matching CameraLabels index by index. Version 11 is the
// first to use the new numbers.
QStringList CameraBitmaps(int faceProgramMajor)
{
    if (faceProgramMajor >= 11)
        return {QStringLiteral("CCW_0016.bmp"), QStringLiteral("CCW_0128.bmp"), QStringLiteral("CCW_0235.bmp")};
    return {QStringLiteral("CCW_0004.bmp"), QStringLiteral("CCW_0061.bmp"), QStringLiteral("CCW_0120.bmp")};
}

QStringList CameraLabels()
{
    return {QStringLiteral("[LEFT]"), QStringLiteral("[CENTER]"), QStringLiteral("[RIGHT]")};
}

// Reads the folder of the face program from its settings file and takes the major number from the
// version of the program file there.
int FaceProgramMajor()
{
    const QString program = tz::ProgramFolder();
    const QString reconPath = tz::IniFile::ReadString(tz::JoinPath(program, QStringLiteral("VLumaFaceParam.ini")),
                                                      QStringLiteral("Setting"), QStringLiteral("ReconPath"),
                                                      QStringLiteral("V-LUMA/"))
                                  .left(259);
    // Starts at 0, which is below 11, so a version that cannot be read selects the old picture
    // names.
    std::uint16_t major = 0;
    // A face program without version text counts as an old one: its pictures are numbered the old way.
    GetModuleVersionString(tz::JoinPath(program, reconPath + QStringLiteral("VLUMA_Face3D.exe")), &major, nullptr,
                           nullptr, nullptr);
    return major;
}

// The counter is atomic and read and raised in one step, so two calls with the same stamp, even
// from two threads, still pass different numbers.
QString NewStudyUid(const QString& stamp)
{
    return capimport::CaptureStudyUid(stamp, g_uidCounter++);
}

QString NextSopUid(STUDY_RUN& run, const QString& seriesUid)
{
    QString uid = capimport::CaptureSopUid(seriesUid, ctimport::InstanceStamp());
    // Two images of one series within a millisecond would share a UID: wait for the next one.
    for (int i = 0; uid == run.lastSopUid && i < 50; ++i) {
        QThread::msleep(1);
        uid = capimport::CaptureSopUid(seriesUid, ctimport::InstanceStamp());
    }
    // Kept in the run for the next call to compare with, so every image of a series has to take
    // its UID through this function.
    run.lastSopUid = uid;
    return uid;
}

bool UpdatePatient(STUDY_RUN& run, const QString& studyDate, QString* error)
{
    return capimport::MarkPatientExamined(*run.job, run.patientId, studyDate, error);
}

// The record comes by value, so setting the type name leaves the caller's row as it was.
void Publish(STUDY_RUN& run, IMAGE_TABLE record, const QString& typeName)
{
    record.TYPE_NAME = typeName;
    run.job->Screen()->ShowStoredImage(record, true);
}

void MarkStudy(STUDY_RUN& run, const QString& reason, const QString& query)
{
    ctimport::MarkCtCaptureFailed(*run.job, run.sliceFolder, run.projFolder, true, reason, query);
}

// The volume size is read from the renamed capture file, so MarkStudy has to run before this.
void SetAside(STUDY_RUN& run, int failedNumber)
{
    const QString marked = FindFileNoCase(run.sliceFolder, capinfo::ErrorFileName());
    const QString recon = capinfo::IsNewRecon(marked) ? QStringLiteral("Reconsettings") : QStringLiteral("Recon settings");
    // 400 stands in when the key is missing. With a volume of 400 and 380 slices the shortfall is
    // logged; with 400 slices nothing is.
    const int volumeZ = capinfo::ReadInt(marked, recon, QStringLiteral("Voulume_Z"), 400);
    if (run.sliceCount < volumeZ)
        capimport::LogError(*run.job, QString::asprintf("image volume : %d image count :%d error image num %d", volumeZ,
                                                        run.sliceCount, failedNumber));
    capimport::ShowBox(*run.job, QStringLiteral("Image File Backup"));
    // The backup root is worked out once and kept in the session, so later studies use the same
    // one.
    if (run.job->Session().m_strBackupRoot.isEmpty())
        run.job->Session().m_strBackupRoot = BackupRootFor(capimport::CaptureFolders(run.job->Cfg()).work);
    BackupCaptureFiles(*run.job, run.sliceFolder);
}

void EndRun(STUDY_RUN& run)
{
    run.job->Session().m_bCTImportBusy = 0;
    run.job->Screen()->HideProgress();
}

QString ProgressText(int index, int number, int total)
{
    // asprintf reads %s as UTF-8, hence the conversion. The converted text lives until the call
    // ends, so it must not be kept in a pointer beforehand.
    return QString::asprintf("%s ( %d / %d )", qUtf8Printable(GetMultiString(19, index)), number, total);
}

// Fills the settings, patient and file counts of the run. It returns false for a study without a
// usable ID and for one with nothing to import; neither is marked.
bool IdentifyStudy(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    run.settings = ReadStudySettings(run.sliceFolder);
    run.captureInfo = run.settings.file;
    // The session's reconstruction flag decides whether the chart number or the folder name
    // supplies the ID.
    if (!StudyPatientId(run.sliceFolder, js.Session().m_bCTReconBusy != 0, run.settings.chartNo, &run.patientId)) {
        capimport::LogError(js, QStringLiteral("CT study without a usable patient ID left in place: ") + run.sliceFolder);
        return false;
    }
    // Set only once the ID is accepted, so the return above has no flag to clear, while exits
    // after this point do.
    js.Session().m_bCTImportBusy = 1;

    run.patientName = run.settings.name;
    run.matched = js.Screen()->FindListedPatient(run.patientId, &run.patient);
    // The name in the patient list takes precedence over the one in the capture file.
    if (run.matched) {
        run.patientName = run.patient.PATIENT_NAME;
    } else {
        // Not listed: the patient row still gives what the face upload needs; the study's own name stays.
        QString error;
        // A read error is only logged; the import goes on with the ID and the study's own name.
        if (ReadPatient(js.Db(), run.patientId, &run.patient, &error) == DB_READ_ERROR)
            capimport::LogError(js, QStringLiteral("patient %1 not read: %2").arg(run.patientId, error));
    }

    run.faceCount = int(FilesEndingIn(QDir(run.sliceFolder).filePath(QStringLiteral("Face")), QStringLiteral(".trd")).size());
    run.sliceCount = int(FilesEndingIn(run.sliceFolder, QStringLiteral(".dcm")).size());
    // With no face scan, no slices and a Scout value other than 0 the run ends here, with the flag
    // cleared again.
    if (run.faceCount == 0 && run.sliceCount == 0 && run.settings.scout != 0) {
        EndRun(run);
        return false;
    }
    return true;
}

} // namespace multict

// Returns 1 when the run reached its end and 0 when a step stopped it. Steps that return void
// cannot stop the run.
int InputImageForMultiCT(const CJobSession& js, const QString& sliceFolder, const QString& projFolder)
{
    using namespace multict;
    STUDY_RUN run;
    run.job = &js;
    run.sliceFolder = sliceFolder;
    run.projFolder = projFolder;
    run.work = std::make_unique<CMedImage>();

    // 1.
    if (!IdentifyStudy(run))
        return 0;

    // 2. the study folder of the store
    run.captureStamp = ctimport::CaptureStamp();
    // The date comes from the same stamp as the slice prefix, so folder and file names agree even
    // if midnight passes during the import.
    run.captureDate = run.captureStamp.left(8);
    run.studyFolder = capimport::StoreRelativeFolder(run.patientId, run.captureDate, QStringLiteral("CT3D"));
    run.storeRoot = capimport::CaptureFolders(js.Cfg()).storeRoot;
    run.storeFolder = capimport::MakeStoreFolder(run.storeRoot, run.studyFolder);
    if (run.storeFolder.isEmpty()) {
        // The store may be back for the next scan: the study stays as it is, unmarked.
        capimport::LogError(js, QStringLiteral("store folder not made: ") + run.storeRoot + QLatin1Char('/') + run.studyFolder);
        EndRun(run);
        capimport::ShowBox(js, GetMultiString(19, 48), GetMultiString(19, 47));
        return 0;
    }
    run.slicePrefix = QDir(run.storeFolder).filePath(run.captureStamp + QLatin1Char('_'));
    run.sources.clear();
    js.Screen()->BeginProgress(run.sliceCount);
    capimport::FillPatientHeader(&run.header, run.patientId, run.patient);
    // Has to follow FillPatientHeader, so that the name chosen by IdentifyStudy is the one that
    // stays, also for a patient who is not listed.
    run.header.PatientName = run.patientName;

    // 3. the cephalograms asked for: made from the slices while they are still here
    js.Session().m_nCTSliceCount = 0;
    // Has to come before MoveSlices, which takes the slices out of the folder. A ceph folder that
    // already exists counts as a result of 1 and nothing is made again.
    run.cephAsked = CephImagesAsked();
    if (run.cephAsked)
        run.cephResult = QFileInfo(QDir(sliceFolder).filePath(QStringLiteral("ceph"))).isDir()
                             ? 1
                             : MakeCephProjectionsFromCT(js, sliceFolder);

    // 4-11.
    if (run.settings.scout != 0 && !ImportScouts(run))
        return 0;
    if (!MoveSlices(run))
        return 0;
    if (run.settings.modelScan != 0)
        WriteModelList(run);
    PrepareVolumeValues(run);
    // Without slices there is no volume row, but the run goes on, so a study with only a face scan
    // is still stored.
    if (run.sliceCount != 0 && !WriteVolumeRow(run))
        return 0;
    if (run.settings.modelScan != 0 && !WriteStlRow(run))
        return 0;
    ImportCameraPictures(run);
    if (!ImportFaceScan(run))
        return 0;
    MoveStudyProjections(run);

    // 12-13.
    js.Session().m_CTHeader = run.header;
    if (run.cephAsked && run.cephResult != 0 && QFileInfo(QDir(sliceFolder).filePath(QStringLiteral("ceph"))).isDir())
        InputImageForCephInCT(js, sliceFolder);

    // 14. the incoming files; with a file not moved all of them stay, and the study is marked so that a later scan
    // sets it aside instead of importing it a second time
    if (run.errors == 0) {
        // Files that were moved are gone already; this removes the sources that are still in
        // place.
        for (const QString& source : run.sources)
            if (QFileInfo::exists(source))
                capimport::DeleteFileForce(source);
        if (const QString info = ctimport::CaptureFileOf(sliceFolder); !info.isEmpty())
            capimport::DeleteFileForce(info);
        // The folder stays after the program's own reconstruction, and also when the camera or
        // face step asked to keep it.
        if (js.Session().m_bCTReconBusy == 0 && !run.keepFolders)
            QDir(sliceFolder).removeRecursively();
    } else {
        capimport::LogError(js, QStringLiteral("%1 file(s) of the CT study not moved; the study stays marked in %2")
                                      .arg(run.errors)
                                      .arg(sliceFolder));
        MarkStudy(run, QStringLiteral("Projection move failed"));
    }

    // 15.
    EndRun(run);
    js.Screen()->MarkListedCurrent(run.patientId, true);
    capimport::LogInfo(js, QStringLiteral("CT study stored: %1 (%2 slices) %3")
                                 .arg(run.patientId)
                                 .arg(run.sliceCount)
                                 .arg(run.studyFolder));
    // Also reached when files could not be moved: 1 says that the study is stored, not that its
    // incoming files are gone.
    return 1;
}
