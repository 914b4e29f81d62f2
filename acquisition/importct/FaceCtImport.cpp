/*
 * Imports one capture that may hold a face scan, a CT volume or both. The header is built from the
 * patient record and the capture's settings, the slices are written to the store, and only then do
 * the face scan and the volume get their image rows. Projections and cephalograms follow, and the
 * capture's files are deleted last, since the earlier steps still read them. One capture stamp
 * ties the dates, UIDs and stored file names together. The session's m_CTHeader carries the series
 * header on to the cephalogram step.
 */
#include "CtImport.h"

#include "AppConfig.h"
#include "CListCtrlImg.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureScan.h"
#include "CtImportSteps.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "IniFile.h"
#include "Paths.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <mutex>

using namespace ctimport;


bool InputImageForFaceCT(const CJobSession& js, const QString& sliceFolder, const QString& projFolder)
{
    using namespace capimport;

    // 1.
    QString chartNo;
    // Leaves before the busy flag is set, so there is nothing to clear.
    if (!ChartNoOfCaptureFolder(sliceFolder, &chartNo))
        return false;
    // 2-4.
    js.Session().m_bCTImportBusy = 1;
    // The projections counted for an earlier capture say nothing about this one.
    js.Session().m_nCTSliceCount = 0;
    const QString faceFolder = QDir(sliceFolder).filePath(QStringLiteral("Face"));
    PATIENT_TABLE patient;
    QString error;
    const PatientLookup found = FindCapturePatient(js, chartNo, &patient, &error);
    if (RefuseCapturePatient(js, found, chartNo, error))
        return false;

    // 5-7. the series header
    const CT_CAPTURE capture = ReadCtCapture(sliceFolder);
    const QStringList raws = FilesEndingIn(sliceFolder, QStringLiteral(".raw"));
    // The slices are counted here but opened by number below, so they must run from 0000.raw
    // without a gap: with 0000, 0001 and 0003 the count is 3, the third step looks for 0002.raw
    // and the import fails.
    const int count = int(raws.size());
    const QString stamp = CaptureStamp();
    IMAGE_INFO info;
    FillPatientHeader(&info, chartNo, patient);
    info.StudyDescription = patient.PATIENT_EXAMNAME;
    // An empty PhysicianName is no physician: the patient's doctor stays.
    if (capture.hasPhysicianName)
        info.ReferringPhysicianName = capture.physicianName;
    // The assignments after this call replace or add to what it sets, so the order matters for
    // ExposureTime.
    FillCaptureHeader(&info, capture);
    info.ExposureTime = capture.exposureTime.left(7);
    // Direction cosines of an unrotated slice: rows run along X and columns along Y.
    info.ImageOrientationPatient = QStringLiteral("1\\0.0\\0.0\\0.0\\1\\0.0");
    info.PixelSpacing = QString::asprintf("%.3f\\%.3f", capture.voxelX, capture.voxelY);
    info.SpecificCharacterSet = capture.characterSet;
    info.InstitutionAddress = capture.institutionAddress;
    info.InstitutionName = capture.hospital;
    info.ManufacturerModelName = js.Cfg().m_strMode;
    SetCaptureDates(&info, stamp);
    SetCtUids(&info, patient.STUDY_INSTANCE_UID, stamp);

    // 8.
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());
    const QString relative = StoreRelativeFolder(chartNo, info.StudyDate, QStringLiteral("CT3D"));
    const QString storeFolder = MakeStoreFolder(folders.storeRoot, relative);
    // Slices finished so far, kept so that sliceFailed can take them out of the store again.
    QStringList written;
    const auto sliceFailed = [&] {
        // What this capture put into the store goes again: the capture stays whole in the work folder.
        for (const QString& f : written)
            QFile::remove(f);
        // The projection twin keeps its CaptureInfo.ini; only the slice folder is marked.
        MarkCtCaptureFailed(js, sliceFolder, projFolder, false, QStringLiteral("Dicom save failed"), QString());
        LogError(js, GetMultiString(19, 48) + QStringLiteral(" ") + sliceFolder);
        ShowBox(js, GetMultiString(19, 48), GetMultiString(19, 47));
        return false;
    };
    if (storeFolder.isEmpty())
        return sliceFailed();
    js.Screen()->BeginProgress(std::min(count, 0xFFFF));

    // 9-10. the slices, one series at a time through the view's writer
    bool sending = true;
    {
        // Held from the common header to the last slice, because another series using the same
        // DICOM object in between would mix its values into this one.
        std::lock_guard<std::mutex> writer(js.Session().m_dcmWorkLock);
        CreateDicomCommonInfo(js, info);
        js.Session().m_CTHeader = info;
        const std::shared_ptr<ICaptureHandOuts> handOuts = js.HandOuts();
        for (int i = 0; i < count; ++i) {
            const QString source = QDir(sliceFolder).filePath(QString::asprintf("%04d.raw", i));
            const QString target =
                QDir(storeFolder).filePath(QString::asprintf("%s_%04d.dcm", qUtf8Printable(stamp), i));
            if (!SaveCTSliceDicom(js, info, source, target, i, capture.volumeX, capture.volumeY))
                return sliceFailed();
            written << target;
            // The charts get the first slice as read back from the stored DICOM file, and a file
            // that cannot be loaded only skips this export.
            if (i == 0 && handOuts) {
                CMedImage image;
                if (image.LoadImageFile(target, QString()))
                    handOuts->ExportCTToCharts(js, &image, &info, QStringLiteral("3DCT"), stamp);
            }
            // After the first send that fails no further slice of the series is sent.
            if (sending && handOuts)
                sending = handOuts->SaveImportedDicom(js, target, stamp, i, js.Cfg().m_bSendCTDicom != 0,
                                                  info.PatientName);
            js.Screen()->StepProgress(QString::asprintf("%s ( %d / %d )", qUtf8Printable(GetMultiString(19, 55)), i + 1,
                                                 count));
        }
        // Copied again because the slice writer takes info by reference and may have changed it.
        // The cephalogram step takes the slice width and height from this copy.
        js.Session().m_CTHeader = info;
    }

    // The lambda refers to error itself, so it reports whatever the insert just before it left
    // there.
    const auto rowFailed = [&](const IMAGE_TABLE& row) {
        return TellRowFailed(js, sliceFolder, projFolder, false, row, error);
    };

    // 11. the face scan
    IMAGE_TABLE faceRow;
    bool faceStored = false;
    const QString faceScan = QDir(faceFolder).filePath(QStringLiteral("0000.trd"));
    // The face scan is optional; without 0000.trd the import goes straight on to the volume.
    if (QFileInfo(faceScan).isFile()) {
        const QString base = QDir(storeFolder).filePath(stamp);
        const bool scanMoved = MoveCaptureFile(faceScan, base + QStringLiteral(".trd"));
        // The picture is only an extra to the scan: when it is missing, the import logs that and
        // still writes the row.
        if (!MoveCaptureFile(QDir(faceFolder).filePath(QStringLiteral("0000.bmp")), base + QStringLiteral(".bmp")))
            LogInfo(js, QStringLiteral("face picture not moved: ") + faceFolder);
        KeepFaceBasePath(js, base);
        // The volume's row of one image, without the study and series the face scan does not carry.
        faceRow = VolumeRow(info, CaptureSopUid(info.SeriesInstanceUID, InstanceStamp() + QStringLiteral("1")),
                            relative, stamp, 1);
        faceRow.STUDY_UID.clear();
        faceRow.SERIES_UID.clear();
        faceRow.TYPE_CODE = QStringLiteral("10");
        // A row names a file of the store: a scan that could not be moved there gets none.
        if (!scanMoved) {
            LogError(js, QStringLiteral("face scan not moved: ") + faceScan);
        } else if (InsertImageChecked(js.Db(), faceRow, &error) != RowWrite::Done) {
            return rowFailed(faceRow);
        } else {
            faceStored = true;
            QThread::msleep(100);
            if (tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("FaceSendSet"), QStringLiteral("TrdSendTread"), 0)
                    != 0
                && js.HandOuts())
                js.HandOuts()->StartFaceUpload(js, chartNo, patient.PATIENT_NAME, patient.PATIENT_SEX,
                                               patient.PATIENT_BIRTH_DATE, patient.PATIENT_PHON2, info.StudyDate,
                                               info.StudyTime, base);
        }
    }

    // 12. the volume's row
    js.Session().m_strFovClass = FovClass(capture.volumeX, capture.voxelX, count);
    IMAGE_TABLE ctRow;
    QString projectStamp;
    bool ctStored = false;
    // Without slices there is no volume row, the patient is not marked as examined and no
    // projections are moved.
    if (count > 0) {
        // One stamp serves both the row's PROJECTINI and the moved file names; taking a second one
        // later could leave the row naming a file that does not exist. It is empty when there are
        // no projections.
        projectStamp = projFolder.isEmpty() ? QString() : ProjectStamp();
        ctRow = VolumeRow(info, CaptureSopUid(info.SeriesInstanceUID, InstanceStamp()), relative, stamp, count);
        ctRow.EXAMNAME = info.StudyDescription;
        // The dose text is passed as empty, so this memo gives the field of view or nothing.
        ctRow.MEMO = CtMemo(QString(), ShowCtInfo(), capture.volumeX, capture.voxelX, count);
        ctRow.PROJECTINI = projectStamp;
        if (InsertImageChecked(js.Db(), ctRow, &error) != RowWrite::Done)
            return rowFailed(ctRow);
        ctStored = true;

        // 13. The series is stored: a patient row that cannot be updated is told, and the capture still goes.
        MarkExaminedOrTell(js, chartNo, info.StudyDate);

        // 14. the projections and their project file beside the series
        if (!projFolder.isEmpty())
            MoveProjections(js, projFolder, capture.ctSection, storeFolder, projectStamp, ProjFolderAfter::Removed);
    }

    // 15. the cephalograms of the capture, when asked for
    if (CephImagesAsked()) {
        // A "ceph" folder that came with the capture is used as it is; otherwise the projections
        // are made from the raw slices, so this has to run before those are deleted.
        if (QFileInfo(QDir(sliceFolder).filePath(QStringLiteral("ceph"))).isDir())
            InputImageForCephInCT(js, sliceFolder);
        else if (MakeCephProjectionsFromCT(js, sliceFolder) != 0)
            InputImageForCephInCT(js, sliceFolder);
    }

    // 16. the capture's files; after the program's own reconstruction its output folder stays
    for (const QString& raw : raws)
        DeleteFileForce(raw);
    DeleteFileForce(capture.file);
    if (js.Session().m_bCTReconBusy == 0)
        QDir(sliceFolder).removeRecursively();

    // 17.
    js.Session().m_bCTImportBusy = 0;
    js.Screen()->HideProgress();
    if (ctStored) {
        // A copy for the screen: the database row is already written, and TYPE_NAME is added for
        // the display alone.
        IMAGE_TABLE record = ctRow;
        record.TYPE_NAME = QStringLiteral("CT_3D");
        js.Screen()->ShowStoredImage(record, true);
    }
    if (faceStored) {
        IMAGE_TABLE record = faceRow;
        // The stored face row has no study or series and counts one image; the shown record gets
        // the CT's values so that it appears with that study.
        record.STUDY_UID = info.StudyInstanceUID;
        record.SERIES_UID = info.SeriesInstanceUID;
        record.IMAGE_NUM = QString::number(count);
        record.TYPE_NAME = QStringLiteral("3D-FACE");
        record.EXAMNAME = info.StudyDescription;
        record.PROJECTINI = projectStamp;
        js.Screen()->ShowStoredImage(record, true);
    }
    LogInfo(js, QStringLiteral("CT capture stored: %1 (%2 slices%3) %4")
                      .arg(chartNo)
                      .arg(count)
                      .arg(faceStored ? QStringLiteral(", face scan") : QString())
                      .arg(relative));
    return true;
}
