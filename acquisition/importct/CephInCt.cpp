/*
 * Turns up to two 16-bit raw projections from the ceph folder of a CT capture into DICOM files,
 * stores them and shows them in the viewer. Patient data, date and time come from the CT header
 * held in the session, so that header must be filled before the call; the column count comes from
 * the capture file. Each view goes through the whole chain (build header, load, save, move to the
 * store, insert the row, show) before the next one starts. A view stored earlier therefore stays
 * when a later one fails.
 */
#include "CtImport.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureInfoFile.h"
#include "CaptureScan.h"
#include "CtImportSteps.h"
#include "IkDicom.h"
#include "ImageInfo.h"
#include "IniFile.h"
#include "Paths.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>

namespace {

// One per capture, for the process's lifetime: two captures whose CT has the same date and time still get studies
// of their own.
std::atomic<int> g_cephCaptureCounter{0};

// The largest side a DICOM image may have (Rows and Columns are 16-bit).
constexpr int kMaxSide = 0xFFFF;

// sub goes into the database row, name only into the record handed to the screen.
struct CephView {
    const char* sub;
    const char* name;
};
// The index is the view number k, which also picks the raw file (0000 or 0001), the image time and
// the UID component. The order here has to match all of them.
constexpr CephView kViews[2] = {{"00", "[LATERAL]"}, {"01", "[FRONTAL]"}};

} // namespace

void InputImageForCephInCT(const CJobSession& js, const QString& sliceFolder)
{
    using namespace capimport;
    const IMAGE_INFO ct = js.Session().m_CTHeader;

    // 1. times and the store folder
    const QString cephIni = tz::JoinPath(tz::ProgramFolder(), QStringLiteral("CephinCT.ini"));
    // Minutes for the lateral (LaMinute) and frontal (PaMinute) view, 0 as the fallback. They are
    // combined with the CT's study time, in the order of kViews.
    const int laMinute = tz::IniFile::ReadInt(cephIni, QStringLiteral("CepTime"), QStringLiteral("LaMinute"), 0);
    const int paMinute = tz::IniFile::ReadInt(cephIni, QStringLiteral("CepTime"), QStringLiteral("PaMinute"), 0);
    const QString imageTime[2] = {CephImageTime(ct.StudyTime, laMinute), CephImageTime(ct.StudyTime, paMinute)};
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());
    const QString relative = StoreRelativeFolder(ct.PatientID, ct.StudyDate, QStringLiteral("MULTI_2D"));
    // A chart number that cannot be a store folder gets none: its moves fail below.
    const QString storeFolder =
        IsChartFolderName(ct.PatientID) ? MakeStoreFolder(folders.storeRoot, relative) : QString();
    // The run goes on without a store folder: the DICOM file is still written beside the raw one,
    // then the moves fail and are reported.
    if (storeFolder.isEmpty())
        LogError(js, QStringLiteral("Ceph store folder not made : %1 %2").arg(folders.storeRoot, relative));

    // 2. the width of both images
    const QString captureFile = FindFileNoCase(sliceFolder, QStringLiteral("CaptureInfo.ini"));
    const QString recon = capinfo::SectionName(capinfo::Section::Recon, capinfo::IsNewRecon(captureFile));
    const int volumeX = capinfo::ReadInt(captureFile, recon, QStringLiteral("Volume_X"), 0);
    int slices = capinfo::ReadInt(captureFile, recon, QStringLiteral("Volume_Z"), 0);
    // A slice count in the session takes precedence over the capture file's. It serves only the
    // comparison logged below, never the image size.
    if (js.Session().m_nCTSliceCount != 0)
        slices = js.Session().m_nCTSliceCount;

    const QString cephFolder = QDir(sliceFolder).filePath(QStringLiteral("ceph"));
    // The study is the capture's, the last component the view: the two images differ only there.
    const QString captureUid = CaptureStudyUid(ct.StudyDate + ct.StudyTime, g_cephCaptureCounter++);
    // Counts over both views and is not reset between them.
    int movesDone = 0;

    // 3.
    for (int k = 0; k < 2; ++k) {
        const QString number = QStringLiteral("%1").arg(k, 4, 10, QLatin1Char('0'));
        const QString rawPath = QDir(cephFolder).filePath(number + QStringLiteral(".raw"));
        const QString dcmPath = QDir(cephFolder).filePath(number + QStringLiteral(".dcm"));
        // A missing file skips this view only, so 0001.raw is imported even without 0000.raw.
        if (!QFileInfo(rawPath).isFile())
            continue;

        // The rows are the raw file's own: the slice count says nothing about a projection's height.
        const qint64 length = QFileInfo(rawPath).size();
        // Two bytes a sample, and an incomplete last row is dropped: 960500 bytes at 600 columns
        // give 1600, then 800 rows. A width of 0 gives 0 rows instead of a division by zero, and
        // is refused below.
        const qint64 rows = volumeX > 0 ? length / volumeX / 2 : 0;
        if (slices != 0 && slices != rows)
            LogInfo(js, QStringLiteral("Ceph %1 : %2 rows of %3 columns, %4 CT slices")
                              .arg(rawPath).arg(rows).arg(volumeX).arg(slices));
        // Only reports; the caller has to return by itself. Text 23 is used for a raw file that
        // cannot be used, 5 for a DICOM file that cannot be written.
        const auto fileError = [&](int index, const QString& path, const QString& reason = QString()) {
            const QString line = GetMultiString(19, index) + path;
            LogError(js, line + QStringLiteral(" File Error"));
            ShowBox(js, reason.isEmpty() ? line : line + QStringLiteral("\r\n") + reason, QStringLiteral("File Error"));
        };

        IMAGE_INFO info;
        info.ImageWidth = volumeX;
        // Narrowed before the range check, but that check tests the 64-bit rows, so a cut-off
        // height never reaches the loader.
        info.ImageHeight = int(rows);
        info.Rows = QString::number(rows);
        info.Columns = QString::number(volumeX);
        info.SeriesNumber = QStringLiteral("1");
        info.InstanceNumber = QStringLiteral("1");
        info.StudyInstanceUID = CaptureSeriesUid(captureUid, k);
        info.SeriesInstanceUID = CaptureSeriesUid(info.StudyInstanceUID, 1);
        info.SOPInstanceUID =
            CaptureSopUid(info.SeriesInstanceUID, ctimport::InstanceStamp());
        info.PatientName = ct.PatientName;
        info.PatientID = ct.PatientID;
        info.StudyDate = ct.StudyDate;
        info.KVP = ct.KVP;
        info.StudyTime = imageTime[k];
        info.ContentTime = imageTime[k];
        info.Modality = QStringLiteral("DX");
        // The samples are 16-bit, all of them significant.
        info.BitsAllocated = QStringLiteral("16");
        info.BitsStored = QStringLiteral("16");
        // A stored sample of 1000 reads as 1000 * 0.10 + 0 = 100.
        info.RescaleSlope = QStringLiteral("0.10");
        // A slope is only read together with its intercept.
        info.RescaleIntercept = QStringLiteral("0");

        // 4. A width or height no image can have is refused before the file is read.
        CMedImage image;
        // Zero rows also means a file shorter than one row. The return ends the whole run: a bad
        // 0000.raw keeps 0001.raw from being tried.
        if (volumeX <= 0 || volumeX > kMaxSide || rows <= 0 || rows > kMaxSide) {
            fileError(23, rawPath);
            return;
        }
        if (!image.LoadImageFromRaw(&info, rawPath, true)) {
            // Copied before the release, so the text shown does not depend on what the release
            // does to the image.
            const QString reason = image.m_strMessage;
            image.ReleaseImage(false);
            fileError(23, rawPath, reason);
            return;
        }
        if (!image.CreateDicomDataset(&info, true)) {
            const QString line = QStringLiteral("Dicom information is not created");
            LogError(js, line + QStringLiteral(" ") + rawPath);
            ShowBox(js, line);
            return;
        }
        // Instance Creation Time and Content Time get the view's own time. They go into the
        // dataset just created, so this has to stay between creating and saving.
        image.InsertDicomString(ik::MakeTag(0x0008, 0x0013), ik::kVrTM, imageTime[k], true);
        image.InsertDicomString(ik::MakeTag(0x0008, 0x0033), ik::kVrTM, imageTime[k], true);
        if (!image.SaveDicomFile(dcmPath, false, true, true, false)) {
            image.ReleaseImage(false);
            fileError(5, dcmPath);
            return;
        }
        image.ReleaseImage(false);

        // 5.
        const QString fileName = QStringLiteral("%1_%2.dcm").arg(ct.StudyTime, number);
        // With no store folder the target is empty and no move is tried; it counts as a failure
        // and is logged.
        const auto move = [&](const QString& from, const QString& name) {
            const QString to = storeFolder.isEmpty() ? QString() : QDir(storeFolder).filePath(name);
            if (!to.isEmpty() && MoveCaptureFile(from, to)) {
                ++movesDone;
                return true;
            }
            LogError(js, QStringLiteral("Ceph file move error : %1 -> %2").arg(from, to));
            return false;
        };
        // The raw file's result is not looked at: the row depends on the DICOM file alone.
        move(rawPath, QStringLiteral("%1_%2.raw").arg(ct.StudyTime, number));
        const bool dicomStored = move(dcmPath, fileName);
        // True only while nothing at all has been moved. If 0000 moved and both moves of 0001
        // fail, the count is still 2: no box appears and the second view is just skipped below.
        if (movesDone == 0) {
            ShowBox(js, QStringLiteral("Ceph File Move error"));
            return;
        }
        // A row names a file of the store: without its DICOM file the image has none.
        if (!dicomStored)
            continue;

        // 6.
        IMAGE_TABLE row;
        // The UIDs are taken from the header the DICOM file was written with, so row and file name
        // the same image.
        row.SOPINSTANCE_UID = info.SOPInstanceUID;
        row.STUDY_UID = info.StudyInstanceUID;
        row.SERIES_UID = info.SeriesInstanceUID;
        row.PATIENT_ID = info.PatientID;
        row.SERIES_NUM = QStringLiteral("1");
        row.IMAGE_NUM = QStringLiteral("1");
        row.FILE_NAME = fileName;
        row.FILE_PATH = relative;
        row.STORAGE_NUM = QStringLiteral("0");
        row.TYPE_CODE = QStringLiteral("04");
        row.TYPE_CODE_SUB = QLatin1String(kViews[k].sub);
        row.STUDY_DATE = ct.StudyDate;
        row.STUDY_TIME = imageTime[k];
        row.MODALITY = QStringLiteral("DX");
        QString error;
        if (InsertCaptureRow(js, row, CAPTURE_VALUES{}, &error) != RowWrite::Done) {
            const QString line = QStringLiteral("DB errorCeph Insert Fail\n") + error;
            ShowBox(js, line);
            js.WriteLog(line, 0);
        }

        // 7-9.
        IMAGE_TABLE record = row;
        record.TYPE_NAME = QStringLiteral("CEPHALO");
        record.TYPE_NAME_SUB = QLatin1String(kViews[k].name);
        js.Screen()->ShowStoredImage(record, true);
    }
}
