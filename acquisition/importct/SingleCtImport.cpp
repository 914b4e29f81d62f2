#include "CtImport.h"

#include "AppConfig.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureScan.h"
#include "CtImportSteps.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

#include <mutex>

using namespace ctimport;

bool InputImageForCT(const CJobSession& js, const QString& sliceFolder, const QString& projFolder)
{
    using namespace capimport;
    const CT_CAPTURE capture = ReadCtCapture(sliceFolder);
    const bool fromRecon = js.Session().m_bCTReconBusy != 0;

    // 2. the patient: the reconstruction's own output names it in its file, a capture program's folder by its name
    QString chartNo;
    if (fromRecon)
        chartNo = capture.chartNo;
    else if (!ChartNoOfCaptureFolder(sliceFolder, &chartNo))
        return false;

    // 3-4.
    js.Session().m_bCTImportBusy = 1;
    PATIENT_TABLE patient;
    QString error;
    const PatientLookup found = FindCapturePatient(js, chartNo, &patient, &error);
    if (RefuseCapturePatient(js, found, chartNo, error))
        return false;

    // 5-7. the series header
    const QStringList sources = FilesEndingIn(sliceFolder, QStringLiteral(".dcm"));
    const int count = int(sources.size());
    const QString stamp = CaptureStamp();
    IMAGE_INFO info;
    FillPatientHeader(&info, chartNo, patient);
    info.PhysicianIdSequence = patient.PHYSICIAN_ID_SEQUENCE;
    info.StudyDescription = patient.PATIENT_EXAMNAME;
    FillCaptureHeader(&info, capture);
    SetCaptureDates(&info, stamp);
    SetCtUids(&info, patient.STUDY_INSTANCE_UID, stamp);

    // 8.
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());
    const QString relative = StoreRelativeFolder(chartNo, info.StudyDate, QStringLiteral("CT3D"));
    const QString storeFolder = MakeStoreFolder(folders.storeRoot, relative);
    const auto sliceFailed = [&](const QStringList& written) {
        // What this capture put into the store goes again: the capture stays whole in the work folder.
        for (const QString& f : written)
            QFile::remove(f);
        MarkCtCaptureFailed(js, sliceFolder, projFolder, true, QStringLiteral("Dicom file save failed"), QString());
        LogError(js, GetMultiString(19, 48) + QStringLiteral(" ") + sliceFolder);
        ShowBox(js, GetMultiString(19, 48), GetMultiString(19, 47));
        return false;
    };
    if (storeFolder.isEmpty())
        return sliceFailed({});

    // 9-11. the slices, one series at a time through the view's writer
    js.Screen()->BeginProgress(count);
    QStringList written;
    {
        std::lock_guard<std::mutex> writer(js.Session().m_dcmWorkLock);
        CreateDicomCommonInfo(js, info);
        for (int i = 0; i < count; ++i) {
            const QString source = QDir(sliceFolder).filePath(QString::asprintf("%04d.dcm", i));
            const QString target =
                QDir(storeFolder).filePath(QString::asprintf("%s_%04d.dcm", qUtf8Printable(stamp), i));
            if (!SaveCTSliceDicom(js, info, source, target, i, capture.volumeX, capture.volumeY))
                return sliceFailed(written);
            written << target;
            js.Screen()->StepProgress(QString::asprintf("%s ( %d / %d )", qUtf8Printable(GetMultiString(19, 55)), i + 1,
                                                 count));
        }
    }

    // 12-13. the volume's row
    const QString projectStamp = projFolder.isEmpty() ? QString() : ProjectStamp();
    IMAGE_TABLE row = VolumeRow(info, CaptureSeriesUid(info.SeriesInstanceUID, count), relative, stamp, count);
    row.EXAMNAME = patient.PATIENT_EXAMNAME;
    row.MEMO = CtMemo(capture.dap, ShowCtInfo(), capture.volumeX, capture.voxelX, count);
    row.PROJECTINI = projectStamp;
    info.SOPInstanceUID = row.SOPINSTANCE_UID;
    info.InstanceNumber = row.IMAGE_NUM;
    if (const RowWrite w = InsertImageChecked(js.Db(), row, &error); w != RowWrite::Done) {
        // Slices a row may still name stay.
        if (w == RowWrite::NotDone)
            for (const QString& f : written)
                QFile::remove(f);
        return TellRowFailed(js, sliceFolder, projFolder, true, row, error);
    }
    js.Session().m_CTHeader = info;

    // 14. The series is stored: a patient row that cannot be updated is told, and the capture still goes.
    MarkExaminedOrTell(js, chartNo, info.StudyDate);

    // 15. the projections and their project file beside the series; the projection folder stays, empty
    if (!projFolder.isEmpty())
        MoveProjections(js, projFolder, capture.ctSection, storeFolder, projectStamp, ProjFolderAfter::Emptied);

    // 16. the capture's files; the reconstruction's output folder keeps whatever else it holds
    for (const QString& source : sources)
        DeleteFileForce(source);
    DeleteFileForce(capture.file);
    if (!fromRecon)
        DeleteFolderTree(sliceFolder);

    // 17-20.
    js.Session().m_bCTImportBusy = 0;
    js.Screen()->HideProgress();
    IMAGE_TABLE record = row;
    record.TYPE_NAME = QStringLiteral("CT_3D");
    record.MEMO.clear();
    js.Screen()->ShowStoredImage(record, true);
    LogInfo(js, QStringLiteral("CT series stored: %1 (%2 slices) %3").arg(chartNo).arg(count).arg(relative));
    return true;
}
