// The study's scout images, its CT slices with the volume row, and the model scan's STL model.
#include "MultiCtImport.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureScan.h"
#include "CtImport.h"
#include "CtImportSteps.h"
#include "ImageData.h"
#include "IniFile.h"
#include "Paths.h"
#include "StlConvert.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>

#include <cstdio>
#include <mutex>

using namespace capimport;

namespace multict {

namespace {

// Four digits with leading zeros, so slice 7 is 0007.dcm. MoveSlices uses the same number on both
// sides: behind the slice folder for the source and behind slicePrefix for the destination.
QString Numbered(int i) { return QString::asprintf("%04d.dcm", i); }

// A capture stamp of now that is not taken.
QString StampOtherThan(const QString& taken)
{
    // The stamp follows the clock, so waiting a millisecond at a time lets it move on from the
    // taken one. The wait is bounded to 50 tries, so it cannot hold up the import for long.
    QString stamp = ctimport::CaptureStamp();
    for (int i = 0; stamp == taken && i < 50; ++i) {
        QThread::msleep(1);
        stamp = ctimport::CaptureStamp();
    }
    return stamp;
}

// The CT unit writes "0" (padded "0 ") where a study has no description.
void ClearNoDescription(IMAGE_INFO& h)
{
    // Trimming makes "0" and the padded "0 " alike, while a real description such as "10" is kept.
    if (h.StudyDescription.trimmed() == QLatin1String("0"))
        h.StudyDescription.clear();
}

// A row of the study folder from a header: the volume's values, the study's patient, its exam name and project stamp.
IMAGE_TABLE StudyRow(const STUDY_RUN& run, const IMAGE_INFO& h, const QString& sop, const QString& fileName)
{
    IMAGE_TABLE row = ctimport::VolumeRow(h, sop, run.studyFolder, fileName, run.sliceCount);
    // Set after VolumeRow has filled the row, so these values win over its own. The patient comes
    // from the run and not from the header; the callers add type codes and memo afterwards.
    row.PATIENT_ID = run.patientId;
    row.MODALITY = h.Modality;
    row.EXAMNAME = h.StudyDescription;
    row.PROJECTINI = run.projectStamp;
    return row;
}

// A row that could not be inserted: the study marked with the statement, the reason and the statement shown.
QString TellRowFailed(STUDY_RUN& run, const IMAGE_TABLE& row, const QString& error)
{
    // Built once, so that the study's mark, the box and, through the return value, the log line of
    // WriteVolumeRow all carry the same statement.
    const QString statement = ctimport::ImageInsertText(row);
    MarkStudy(run, QStringLiteral("Query Error"), statement);
    ShowBox(*run.job, GetMultiString(19, 49) + error);
    ShowBox(*run.job, statement);
    return statement;
}

// The slices go back where the capture program left them, so that the study is set aside whole.
void TakeSlicesBack(STUDY_RUN& run)
{
    // storedSlices holds what MoveSlices recorded: source and destination of each renamed slice,
    // and the destination of each copied one. WriteVolumeRow empties it once the row exists, and
    // from then on there is nothing to take back.
    run.storedSlices.Revert();
}

} // namespace

// The result tells the caller what an undo has to do: after Moved the source is gone, after Copied
// it is still there, and with AlreadyThere neither file was touched.
SliceStored StoreSlice(const CJobSession& js, const QString& source, const QString& destination)
{
    // On POSIX systems rename() silently replaces an existing target, so an occupied destination
    // has to be caught before it.
    if (QFileInfo::exists(destination))
        return SliceStored::AlreadyThere;
    // A plain rename: where it cannot move the file (another file system) the copy below does.
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(destination).constData()) == 0)
        return SliceStored::Moved;
    // The rename also fails when there is no source, and then a copy cannot help either.
    if (!QFileInfo::exists(source))
        return SliceStored::Failed;
    LogError(js, QStringLiteral("CT DCM file move error #1,  proj : ") + source + QStringLiteral(" dst : ") + destination);
    if (QFile::copy(source, destination))
        return SliceStored::Copied;
    // A partial file left here would make the next attempt answer AlreadyThere and pass a broken
    // slice as stored.
    QFile::remove(destination);
    LogError(js, QStringLiteral("CT DCM file copy error #,  proj : ") + source + QStringLiteral(" dst : ") + destination);
    return SliceStored::Failed;
}

bool ImportScouts(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    const STUDY_SETTINGS& s = run.settings;
    // 1.
    const int count = int(FilesEndingIn(run.sliceFolder, QStringLiteral(".raw")).size());
    // 2. Scouts taken past midnight go under the later date; the slices keep the study folder of the run.
    IMAGE_INFO& h = run.header;
    h.ImageWidth = s.width;
    h.ImageHeight = s.height;
    h.Modality = QStringLiteral("DX");
    h.ImageOrientationPatient = QStringLiteral("1\\0.0\\0.0\\0.0\\1\\0.0");
    // Scouts and slices are named alike under their stamps: the run's own stamp would put a scout where a slice goes.
    const QString stamp = StampOtherThan(run.captureStamp);
    h.StudyDate = stamp.left(8);
    h.StudyTime = stamp.mid(8, 6);
    h.SeriesNumber = QStringLiteral("1");
    // A study UID already in the header is kept, so the scouts join that study; the series UID
    // below is made anew either way.
    if (h.StudyInstanceUID.isEmpty())
        h.StudyInstanceUID = NewStudyUid(stamp);
    h.SeriesInstanceUID = CaptureSeriesUid(h.StudyInstanceUID, 1);
    const QString relative = StoreRelativeFolder(run.patientId, h.StudyDate, QStringLiteral("CT3D"));
    // An empty result means there is no folder to write to. It is tested inside the loop, where it
    // counts as a failed save of the first scout.
    const QString folder = MakeStoreFolder(run.storeRoot, relative);

    // 3.
    run.sources.clear();
    // Held until the function returns, so that no other holder of this lock can write between the
    // common values set here and the last scout saved.
    std::lock_guard<std::mutex> writer(js.Session().m_dcmWorkLock);
    CreateDicomCommonInfo(js, h);
    // 4.
    for (int i = 0; i < count; ++i) {
        // Scouts are opened by number and not from the listing that gave the count: three .raw
        // files have to be 0000.raw to 0002.raw, without a gap.
        const QString raw = QDir(run.sliceFolder).filePath(QString::asprintf("%04d.raw", i));
        const QString name = QString::asprintf("%s_%04d.dcm", qUtf8Printable(stamp), i);
        // The file carries the UID its row names.
        h.SOPInstanceUID = NextSopUid(run, h.SeriesInstanceUID);
        const bool written = !folder.isEmpty()
                             && SaveCTSliceDicom(js, h, raw, QDir(folder).filePath(name), i, s.width, s.height);
        // Taken before the header's field is cleared, because the row still needs it. Clearing
        // keeps one scout's UID from lingering in the shared header.
        const QString sop = h.SOPInstanceUID;
        h.SOPInstanceUID.clear();
        if (!written) {
            MarkStudy(run, QStringLiteral("Dicom file save failed"));
            ShowBox(js, GetMultiString(19, 48), GetMultiString(19, 47));
            // i is also the number of scouts finished before this one: a failure on 0002.raw
            // passes 2.
            SetAside(run, i);
            return false;
        }
        run.sources << raw;
        js.Screen()->StepProgress(ProgressText(55, i + 1, count));

        IMAGE_TABLE row = StudyRow(run, h, sop, name);
        // The scout's own number, as its file's Instance Number.
        row.IMAGE_NUM = QString::number(i + 1);
        row.FILE_PATH = relative;
        row.TYPE_CODE = QStringLiteral("04");
        row.TYPE_CODE_SUB = QString::asprintf("%02d", s.imageType);
        // Replaces the run's project stamp that StudyRow put in; without a projection folder it
        // stays empty.
        row.PROJECTINI = run.projFolder.isEmpty() ? QString() : ctimport::ProjectStamp();
        QString error;
        if (InsertImageChecked(js.Db(), row, &error) != RowWrite::Done) {
            TellRowFailed(run, row, error);
            return false;
        }
        // The result is not looked at: a patient who cannot be marked does not stop the remaining
        // scouts.
        ctimport::MarkExaminedOrTell(js, run.patientId, h.StudyDate);
    }
    return true;
}

// Brings the slices into the store one by one and records each, so that a failure part way can be
// undone. It has to run before WriteModelList, PrepareVolumeValues and WriteVolumeRow, which use
// the list text, the sent flag and the stored first slice it leaves behind.
bool MoveSlices(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    const int count = run.sliceCount;
    LogInfo(js, QStringLiteral("input ct 1"));
    LogInfo(js, QStringLiteral("imgcount : %1").arg(count));
    const std::shared_ptr<ICaptureHandOuts> handOuts = js.HandOuts();
    const bool sendSwitch = js.Cfg().m_bSendCTDicom != 0;
    bool sending = true;

    std::lock_guard<std::mutex> writer(js.Session().m_dcmWorkLock);
    for (int i = 0; i < count; ++i) {
        const QString source = QDir(run.sliceFolder).filePath(Numbered(i));
        const QString destination = run.slicePrefix + Numbered(i);
        // One destination path per line, ended by CR LF; WriteModelList writes this text out as it
        // stands.
        run.listText += destination + QStringLiteral("\r\n");
        LogInfo(js, QStringLiteral("SrcFilePath : ") + source);

        const SliceStored stored = StoreSlice(js, source, destination);
        if (stored == SliceStored::Failed) {
            // The slices go back before SetAside is called, so that it finds the slice folder
            // whole again.
            TakeSlicesBack(run);
            MarkStudy(run, QStringLiteral("Dicom file save failed"));
            ShowBox(js, GetMultiString(19, 48), GetMultiString(19, 47));
            js.SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]"));
            LogError(js, QStringLiteral("CT DCM file move error,  proj : ") + source + QStringLiteral(" dst : ")
                               + destination);
            LogError(js, GetMultiString(19, 47) + GetMultiString(19, 48));
            SetAside(run, i);
            return false;
        }
        // AlreadyThere is recorded nowhere: that file was in the store before this step, so an
        // undo must not remove it.
        if (stored == SliceStored::Moved)
            run.storedSlices.moved.emplace_back(source, destination);
        else if (stored == SliceStored::Copied)
            run.storedSlices.made << destination;

        // After the first send that fails no further slice of the series is sent.
        if (sending && handOuts)
            sending = handOuts->SaveImportedDicom(js, destination, run.captureStamp, i, sendSwitch, run.patientName);
        run.sources << source;
        LogInfo(js, QStringLiteral("CreateDicomCommonInfo"));
        CreateDicomCommonInfo(js, run.header);
        LogInfo(js, QStringLiteral("CreateDicomCommonInfo end"));
        // The first slice is read from the store, since a rename has taken it out of the slice
        // folder. It is loaded before the charts export, which is given the loaded image.
        if (i == 0) {
            run.work->ReleaseImage(false);
            run.work->LoadImageFile(run.slicePrefix + Numbered(0), QString());
            if (handOuts)
                handOuts->ExportCTToCharts(js, run.work.get(), &run.header, QStringLiteral("3DCT"), run.captureStamp);
        }
        js.Screen()->StepProgress(ProgressText(55, i + 1, count));
    }
    // A failed send does not fail the import; it only clears this flag, and with it the mark in
    // the memo.
    run.slicesSent = sendSwitch && sending && handOuts && count > 0;
    return true;
}

void WriteModelList(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    const QString list = QDir(run.storeFolder).filePath(run.captureStamp + QStringLiteral(".txt"));
    // Written whole, however many slices it names.
    QSaveFile file(list);
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
    // leaves no half list under the final name.
    if (!file.open(QIODevice::WriteOnly) || file.write(run.listText.toLocal8Bit()) < 0 || !file.commit()) {
        LogError(js, QStringLiteral("STL slice list not written, no model made: %1 (%2)").arg(list, file.errorString()));
        return;
    }
    const STL_CONVERT_RESULT result = ConvertDicomToStl(js, list, run.settings.modelScanType);
    if (!result.ok)
        LogError(js, QStringLiteral("STL model not made: ") + result.error);
}

// Fills the memo and project stamp that WriteVolumeRow puts into its row, so it comes before that
// call, and after MoveSlices because the memo depends on slicesSent.
void PrepareVolumeValues(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    run.projectStamp = run.projFolder.isEmpty() ? QString() : ctimport::ProjectStamp();
    LogInfo(js, QStringLiteral("exposuretime : ") + run.settings.exposureTime.left(7));
    // The sent mark is appended below only while markdicomsend is 0, which is also what a missing
    // entry reads as.
    run.memo = StudyMemo(run.settings, ctimport::ShowCtInfo(), run.sliceCount);
    // Only a series that went out is marked as sent.
    if (run.slicesSent
        && tz::IniFile::ReadInt(GetMainIniPath(), QStringLiteral("Dicom_Setting"), QStringLiteral("markdicomsend"), 0)
               == 0)
        run.memo += QStringLiteral(" [Dicom Send]");
    js.Session().m_strCaptureCountCode.clear();
    const CT_KIND kind = CtKindOf(FieldOfView(run.settings.volumeX, run.settings.voxelX, run.sliceCount));
    js.Session().m_strCaptureCountCode = kind.code;
    js.Session().m_strCaptureCountWord = kind.word;
}

// A failed load takes the slices back, and so does an insert known not to have happened. Once the
// row exists they stay, even where a later step makes this return false.
bool WriteVolumeRow(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    // 1.
    run.volume = std::make_unique<CMedImage>();
    if (!run.volume->LoadImageFile(run.slicePrefix + Numbered(0), QString())) {
        js.SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]"));
        LogError(js, QStringLiteral("CT file(0000.dcm) load fail"));
        if (!run.volume->m_strMessage.isEmpty())
            ShowBox(js, run.volume->m_strMessage, QStringLiteral("File Error"));
        TakeSlicesBack(run);
        MarkStudy(run, QStringLiteral("CT file(0000.dcm) load fail"));
        return false;
    }
    // Tells WriteStlRow that it can take its header from the volume instead of from run.header.
    run.volumeLoaded = true;
    // 2.
    run.header = run.volume->m_Info;
    ClearNoDescription(run.header);
    // The row stands for the whole series, so its instance number is the slice count: 300 slices
    // give "300".
    run.header.InstanceNumber = QString::number(run.sliceCount);
    const IMAGE_INFO& h = run.header;

    // 3.
    IMAGE_TABLE row = StudyRow(run, h, h.SOPInstanceUID, run.captureStamp);
    row.MEMO = run.memo;
    CAPTURE_VALUES values;
    values.kvp = QString::number(run.settings.kvp);
    values.ma = QString::number(run.settings.ma);
    values.exposureTime = run.settings.exposureTime.left(7);
    values.dose = run.settings.dap;
    QString error;
    if (const RowWrite w = InsertCaptureRow(js, row, values, &error); w != RowWrite::Done) {
        // Slices a row may still name stay in the store.
        if (w == RowWrite::NotDone)
            TakeSlicesBack(run);
        const QString statement = TellRowFailed(run, row, error);
        js.SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]"));
        LogError(js, GetMultiString(19, 49) + error + QStringLiteral("DB query : ") + statement);
        return false;
    }
    // The row names the slices now: they stay in the store whatever follows.
    run.storedSlices = CaptureUndo();

    // 4.
    if (!UpdatePatient(run, h.StudyDate, &error)) {
        // The volume's row is already in the database and is not withdrawn; the study is marked
        // and Publish is not reached.
        const QString statement = ctimport::PatientUpdateText(run.patientId, h.StudyDate);
        ShowBox(js, QStringLiteral("Patient Update Fail\r\n") + error, QStringLiteral("DB Error"));
        ShowBox(js, statement);
        LogError(js, QStringLiteral("Patient Update Fail\r\n") + error + QStringLiteral("DB Error")
                           + QStringLiteral("DB query : ") + statement);
        MarkStudy(run, QStringLiteral("Patient Update Fail"), statement);
        return false;
    }

    // 5.
    Publish(run, row, QStringLiteral("CT_3D"));
    return true;
}

// Needs the model that WriteModelList had made. A missing one is no failure: the result is true
// and no row is written.
bool WriteStlRow(STUDY_RUN& run)
{
    const CJobSession& js = *run.job;
    const QString model = QDir(run.storeFolder).filePath(run.captureStamp + QStringLiteral(".stl"));
    // A row names a file of the store.
    if (!QFileInfo(model).isFile()) {
        LogError(js, QStringLiteral("no STL model, no row: ") + model);
        return true;
    }
    // 3-4.
    IMAGE_INFO h = run.volumeLoaded ? run.volume->m_Info : run.header;
    // A fresh stamp gives the model its own study date, time and UIDs, while its file name keeps
    // the run's capture stamp.
    const QString stamp = ctimport::CaptureStamp();
    h.StudyDate = stamp.left(8);
    h.StudyTime = stamp.mid(8, 6);
    h.SeriesNumber = QStringLiteral("1");
    h.StudyInstanceUID = NewStudyUid(stamp);
    h.SeriesInstanceUID = CaptureSeriesUid(h.StudyInstanceUID, 1);
    h.SOPInstanceUID = NextSopUid(run, h.SeriesInstanceUID);
    ClearNoDescription(h);
    h.InstanceNumber = QString::number(run.sliceCount);
    // From here on run.header describes the model and no longer the volume.
    run.header = h;

    // 5.
    IMAGE_TABLE row = StudyRow(run, h, h.SOPInstanceUID, run.captureStamp + QStringLiteral(".stl"));
    row.TYPE_CODE = QStringLiteral("11");
    row.MEMO = QStringLiteral("STL");
    QString error;
    if (InsertCaptureRow(js, row, CAPTURE_VALUES(), &error) != RowWrite::Done) {
        const QString statement = ctimport::ImageInsertText(row);
        ShowBox(js, QStringLiteral("[ERR] : ") + statement);
        LogError(js, GetMultiString(19, 49) + error + QStringLiteral("DB query : ") + statement);
        MarkStudy(run, QStringLiteral("Query Error"), statement);
        return false;
    }
    // 6.
    Publish(run, row, QStringLiteral("STL"));
    return true;
}

} // namespace multict
