// The study's face-camera pictures, its 3D face scan and its projections with the project file.
#include "MultiCtImport.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CtImport.h"
#include "CtImportSteps.h"
#include "IkDicom.h"
#include "ImageData.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace capimport;

namespace multict {

namespace {

// The group goes into the upper 16 bits and the element into the lower, so T(0x0020, 0x000D) gives
// 0x0020000D.
constexpr quint32 T(quint16 group, quint16 element) { return (quint32(group) << 16) | element; }

// The switches of all three steps below are read here, so each call names its own default: camera
// pictures and face upload are off by default, moving the projections is on.
int MainIniInt(const char* section, const char* key, int def)
{
    return tz::IniFile::ReadInt(GetMainIniPath(), QLatin1String(section), QLatin1String(key), def);
}

} // namespace

// Copies the three bitmaps into the store, then turns each copy into a DICOM file, a database row
// and an entry on the screen. A picture that fails is logged and skipped; no failure here stops
// the run or raises run.errors.
void ImportCameraPictures(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    // 1. The pictures lie in the projection folder; the path keeps its case, only "slice" becomes "proj".
    QString camera = QDir(run.sliceFolder).filePath(QStringLiteral("camera"));
    camera.replace(QStringLiteral("slice"), QStringLiteral("proj"), Qt::CaseInsensitive);
    if (!QFileInfo(camera).isDir() || MainIniInt("SETTING", "FaceCameraSave", 0) == 0)
        return;
    // 2.
    run.keepFolders = true;
    // bitmaps and labels are parallel lists: index k picks the source file, the label and the row
    // number k + 1, so their order has to stay the same.
    const QStringList bitmaps = CameraBitmaps(FaceProgramMajor());
    const QStringList labels = CameraLabels();
    // 3.
    const QString relative = StoreRelativeFolder(run.patientId, run.captureDate, QStringLiteral("MULTI_2D"));
    const QString folder = MakeStoreFolder(run.storeRoot, relative);
    if (folder.isEmpty()) {
        LogError(js, QStringLiteral("camera pictures not stored, no folder: ") + relative);
        return;
    }
    // One stamp names all three bitmaps and DICOM files. For k = 1 they are the stamp followed by
    // "1.bmp" and by "1_0001.dcm".
    const QString stamp = ctimport::CaptureStamp();
    const auto storedBitmap = [&](int k) { return QDir(folder).filePath(stamp + QString::number(k) + QStringLiteral(".bmp")); };
    for (int k = 0; k < 3; ++k) {
        // QFile::copy does not overwrite, so a file of the same name has to go first. The result
        // of the copy is not looked at here; a missing picture is reported by the load in the next
        // loop.
        QFile::remove(storedBitmap(k));
        QFile::copy(QDir(camera).filePath(bitmaps[k]), storedBitmap(k));
    }
    // 4.
    IMAGE_INFO& h = run.header;
    for (int k = 0; k < 3; ++k) {
        CMedImage& image = *run.work;
        // The three pictures share the work image of the run, so it is emptied before each load
        // and again on the way out.
        image.ReleaseImage(false);
        if (!image.LoadImageFile(storedBitmap(k), QString())) {
            LogError(js, QStringLiteral("camera picture not loaded: ") + QDir(camera).filePath(bitmaps[k]));
            if (!image.m_strMessage.isEmpty())
                ShowBox(js, image.m_strMessage, QStringLiteral("File Error"));
            image.ReleaseImage(false);
            continue;
        }
        // This changes the header of the run itself, not a copy. ImportFaceScan, which runs next,
        // sets the modality again when there is a scan.
        h.Modality.clear();
        image.CreateDicomDataset(&h, true);
        const QString fileName = stamp + QString::number(k) + QString::asprintf("_%04d.dcm", k);
        const QString dicomPath = QDir(folder).filePath(fileName);
        // The UIDs are built from a fresh stamp, and NewStudyUid also moves its counter on, so
        // each picture becomes a study of its own.
        const QString pictureStamp = ctimport::CaptureStamp();
        const QString studyUid = NewStudyUid(pictureStamp);
        const QString seriesUid = CaptureSeriesUid(studyUid, h.SeriesNumber.toInt());
        const QString sopUid = CaptureSopUid(seriesUid, h.InstanceNumber);
        const QDateTime now = QDateTime::currentDateTime();
        const QString date = now.toString(QStringLiteral("yyyyMMdd"));
        const QString time = now.toString(QStringLiteral("hhmmss"));
        // These values replace what CreateDicomDataset took from the header, so they have to be
        // set after it and before the file is saved. The row below gets the same UIDs, date and
        // time.
        image.InsertDicomString(T(0x0020, 0x000D), ik::kVrUI, studyUid, true);
        image.InsertDicomString(T(0x0020, 0x000E), ik::kVrUI, seriesUid, true);
        image.InsertDicomString(T(0x0008, 0x0018), ik::kVrUI, sopUid, true);
        image.InsertDicomString(T(0x0008, 0x0020), ik::kVrDA, date, true);
        image.InsertDicomString(T(0x0008, 0x0030), ik::kVrTM, time, true);
        const bool saved = image.SaveDicomFile(dicomPath, js.Cfg().m_bCompress != 0, true, true, false);
        image.ReleaseImage(false);
        // A row names a file of the store.
        if (!saved) {
            LogError(js, QStringLiteral("camera picture not written: ") + dicomPath);
            continue;
        }

        // The UIDs and dates go into a copy, because run.header must keep the study's own UIDs for
        // the steps that follow.
        IMAGE_INFO picture = h;
        picture.SOPInstanceUID = sopUid;
        picture.StudyInstanceUID = studyUid;
        picture.SeriesInstanceUID = seriesUid;
        picture.PatientID = run.patientId;
        picture.StudyDate = date;
        picture.StudyTime = time;
        IMAGE_TABLE row = CaptureImageRow(picture, fileName, relative, QStringLiteral("06"), QString::asprintf("%02d", k + 1));
        QString error;
        if (InsertImageChecked(js.Db(), row, &error) != RowWrite::Done) {
            LogError(js, QStringLiteral("camera picture row not written: ") + error);
            continue;
        }
        // The fields set from here on are for the display only: the row is already in the database
        // and does not receive them.
        IMAGE_TABLE record = row;
        record.SERIES_NUM = QStringLiteral("1");
        record.TYPE_NAME_SUB = labels[k];
        record.EXAMNAME = h.StudyDescription;
        record.PROJECTINI = run.projectStamp;
        Publish(run, record, QStringLiteral("CAMERA"));
    }
}

// Moves the scan into the store, records it, shows it and starts the upload if that is switched
// on. No scan, or one that cannot be moved, still returns true so that the run goes on; only a row
// that was not written returns false and stops it.
bool ImportFaceScan(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    // 5.
    const QString face = QDir(run.sliceFolder).filePath(QStringLiteral("Face"));
    const QString scan = QDir(face).filePath(QStringLiteral("0000.trd"));
    if (!QFileInfo(scan).isFile())
        return true;
    // 6.
    run.keepFolders = true;
    IMAGE_INFO& h = run.header;
    h.Modality = QStringLiteral("CT");
    const QString stamp = ctimport::CaptureStamp();
    // The first eight digits are the date and the next six the time: 20240131093015123 gives
    // 20240131 and 093015. Both stay in run.header and go on to the row and the upload.
    h.StudyDate = stamp.left(8);
    h.StudyTime = stamp.mid(8, 6);
    // 7.
    const QString base = QDir(run.storeFolder).filePath(stamp);
    if (!MoveCaptureFile(scan, base + QStringLiteral(".trd"))) {
        // Recorded it would name a file the store does not hold; the scan stays in the kept folder.
        LogError(js, QStringLiteral("face scan not moved, no row: ") + scan);
        return true;
    }
    // The picture is optional: without it the scan is still recorded, and only a log entry tells
    // of it.
    if (!MoveCaptureFile(QDir(face).filePath(QStringLiteral("0000.bmp")), base + QStringLiteral(".bmp")))
        LogInfo(js, QStringLiteral("face scan without its picture: ") + face);
    ctimport::KeepFaceBasePath(js, base);

    // 8. The volume's row of one image, without the study and series a face scan does not carry.
    IMAGE_TABLE row = ctimport::VolumeRow(
        h, CaptureSopUid(h.SeriesInstanceUID, ctimport::InstanceStamp() + QStringLiteral("1")), run.studyFolder, stamp, 1);
    row.STUDY_UID.clear();
    row.SERIES_UID.clear();
    row.PATIENT_ID = run.patientId;
    row.TYPE_CODE = QStringLiteral("10");
    QString error;
    if (InsertCaptureRow(js, row, CAPTURE_VALUES(), &error) != RowWrite::Done) {
        // The statement is built as text for the failure mark and the second message box.
        const QString statement = ctimport::ImageInsertText(row);
        MarkStudy(run, QStringLiteral("Query Error"), statement);
        ShowBox(js, GetMultiString(19, 49) + error);
        ShowBox(js, statement);
        return false;
    }

    // 9.
    IMAGE_TABLE record = row;
    // The stored row has no study or series UID, but the screen gets both, taken from the header.
    record.STUDY_UID = h.StudyInstanceUID;
    record.SERIES_UID = h.SeriesInstanceUID;
    record.IMAGE_NUM = h.InstanceNumber;
    record.EXAMNAME = h.StudyDescription;
    record.PROJECTINI = run.projectStamp;
    Publish(run, record, QStringLiteral("3D-FACE"));

    // 10.
    QThread::msleep(100);
    // The upload is started only after the row was written, and only when the job has a hand-out
    // object.
    if (MainIniInt("FaceSendSet", "TrdSendTread", 0) != 0 && js.HandOuts())
        js.HandOuts()->StartFaceUpload(js, run.patientId, run.patientName, run.patient.PATIENT_SEX,
                                       run.patient.PATIENT_BIRTH_DATE, run.patient.PATIENT_PHON2, h.StudyDate,
                                       h.StudyTime, base);
    return true;
}

// Has to run after the camera and face steps: the pictures are read from the projection folder,
// and both steps may set keepFolders, which decides here whether that folder may be removed.
void MoveStudyProjections(STUDY_RUN& run)
{
    // 1.
    if (MainIniInt("SETTING", "MoveProjection", 1) == 0 || run.projFolder.isEmpty())
        return;
    // 2-5. Frames that could not be moved stay with the projection folder.
    run.captureInfo = ctimport::CaptureFileOf(run.projFolder);
    ctimport::PROJECTION_TEXTS texts;
    texts.frame = QStringLiteral("ct proj file move error,  proj : ");
    texts.project = QStringLiteral(" Captureinfo.ini file move error,  proj : ");
    // The count of files not moved is added to run.errors. Any value above zero makes
    // InputImageForMultiCT keep the incoming files and mark the study.
    run.errors += ctimport::MoveProjections(*run.job, run.projFolder, run.settings.ctSection, run.storeFolder,
                                            run.projectStamp,
                                            run.keepFolders ? ctimport::ProjFolderAfter::Kept
                                                            : ctimport::ProjFolderAfter::RemovedWhenAllMoved,
                                            texts);
}

} // namespace multict
