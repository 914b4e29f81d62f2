#include "TmjImport.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CSelPatForm.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureInfoFile.h"
#include "CaptureScan.h"
#include "FileUtil.h"
#include "ImageData.h"
#include "ImageInfo.h"
#include "MessageBox.h"
#include "Paths.h"
#include "TmjCompose.h"
#include "WindowMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

namespace {

using capimport::DeleteFileForce;
using capimport::ShowBox;

const QString kTwoD = QStringLiteral("2D setting");
const QString kPatientInfo = QStringLiteral("Patient Info");

// The TMJ study counter (process lifetime): two captures of one millisecond still get two studies.
std::atomic<int> g_tmjStudyCounter{0};

// The folder of the projection frames: the capture folder's place under the incoming folder, taken under the
// projection root. Empty when the capture folder does not lie in the incoming folder.
QString ProjectionFolder(const capimport::CAPTURE_FOLDERS& folders, const QString& captureFolder)
{
    const QString folder = QDir::cleanPath(captureFolder);
    const QString incoming = QDir::cleanPath(folders.incoming);
    if (incoming.isEmpty() || !folder.startsWith(incoming + QLatin1Char('/')))
        return QString();
    return QDir::cleanPath(folders.projRoot) + folder.mid(incoming.size());
}

} // namespace

int SearchIncomeFolderForMultiTmj(const CJobSession& js, const tz::CancelToken& token)
{
    using namespace capimport;
    const auto keepGoing = [&js, &token] { return !token.IsCancelled() && !js.IsClosing(); };
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());

    struct Entry {
        QString folder, captureFile;
    };
    std::vector<Entry> work;
    const QDir incoming(folders.incoming);
    QStringList names = incoming.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    SortCaptureNames(names);
    for (const QString& name : names) {
        if (!keepGoing())
            break;
        const QString folder = incoming.filePath(name);
        if (!QFileInfo(folder).isDir())
            continue;
        const QString captureFile = FindFileNoCase(folder, QStringLiteral("CaptureInfo.ini"));
        if (captureFile.isEmpty() || FindFileNoCase(folder, QStringLiteral("0000A.raw")).isEmpty())
            continue;
        work.push_back({folder, captureFile});
    }
    if (work.empty())
        return 0;

    const int count = int(work.size());
    js.Screen()->BeginProgress(count);
    for (int i = 0; i < count; ++i) {
        if (!keepGoing())
            break;
        js.Screen()->StepProgress(QString::asprintf("Multi TMJ Data Loading ( %d / %d )", i, count));
        InputImageForMultiTmj(js, work[size_t(i)].folder, work[size_t(i)].captureFile);
    }
    js.Screen()->HideProgress();
    // The dispatcher runs this import without the import-busy flag: that flag belongs to the other imports.
    return 0;
}

QString InputImageForMultiTmj(const CJobSession& js, const QString& captureFolder, const QString& captureFile)
{
    using namespace capimport;

    // 1. The viewer's TMJ player enables the cine controls again when it loads a dynamic TMJ.
    js.Screen()->EnableCineControls(false);
    const QString baseName = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());

    // 2.
    const auto text = [&captureFile](const QString& section, const QString& key) {
        return capinfo::ReadText(captureFile, section, key, QString(), 256);
    };
    const auto integer = [&captureFile](const QString& key) { return capinfo::ReadInt(captureFile, kTwoD, key, 0); };
    const QString chartNo = text(kPatientInfo, QStringLiteral("ChartNo"));
    if (chartNo.isEmpty() || text(kPatientInfo, QStringLiteral("Name")).isEmpty()
        || text(kPatientInfo, QStringLiteral("Sex")).isEmpty() || text(kPatientInfo, QStringLiteral("Age")).isEmpty()) {
        const QString line = QStringLiteral("Ini Error(data is not enough)");
        LogError(js, line + QStringLiteral(" ") + captureFile);
        ShowBox(js, line);
        return QString();
    }

    // 3. A chart number that cannot be one folder of the store never can: the capture is set aside. An unknown
    // patient's capture stays as it is: once the patient is registered a later run imports it.
    PATIENT_TABLE patient;
    QString error;
    const PatientLookup found = FindCapturePatient(js, chartNo, &patient, &error);
    if (!IsChartFolderName(chartNo))
        capinfo::RenameToErrorFile(captureFile);
    if (RefuseCapturePatient(js, found, chartNo, error))
        return QString();

    // 4.
    const int width = integer(QStringLiteral("Width"));
    const int height = integer(QStringLiteral("Height"));
    if (width <= 0 || height <= 0 || qint64(width) * height > (qint64(1) << 28)) {
        const QString line = GetMultiString(19, 23) + captureFile;
        LogError(js, QStringLiteral("%1 (Width %2, Height %3) File Error").arg(line).arg(width).arg(height));
        ShowBox(js, line, QStringLiteral("File Error"));
        return QString();
    }
    const int countA = integer(QStringLiteral("ProjCountA"));
    const int countB = integer(QStringLiteral("ProjCountB"));
    const int total = std::clamp(std::max(countA, 0) + std::max(countB, 0), 0, 0xFFFF);

    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    const QString studyDate = stamp.left(8);
    const QString studyTime = stamp.mid(8, 6);
    const QString studyUid = CaptureStudyUid(stamp, g_tmjStudyCounter++);
    const QString seriesUid = CaptureSeriesUid(studyUid, 1);
    // Every file of the capture has a UID of its own: the cover (the row's) under the series, the frames of each
    // side under a branch of their own.
    const QString coverUid = CaptureSeriesUid(seriesUid, 1);
    const QString sideRoot[2] = {CaptureSeriesUid(seriesUid, 2), CaptureSeriesUid(seriesUid, 3)};

    IMAGE_INFO info;
    FillPatientHeader(&info, chartNo, patient);
    info.ImageWidth = width;
    info.ImageHeight = height;
    info.KVP = QString::number(integer(QStringLiteral("KVP")));
    info.XZorTubeCurrent = QString::number(integer(QStringLiteral("MA")));
    SetCaptureDates(&info, stamp);
    info.SeriesNumber = QStringLiteral("1");
    info.StudyInstanceUID = studyUid;
    info.SeriesInstanceUID = seriesUid;
    info.Modality = QStringLiteral("DX");
    info.StudyDescription = patient.PATIENT_EXAMNAME.isEmpty() ? QStringLiteral("TMJ") : patient.PATIENT_EXAMNAME;
    info.InstitutionName = js.Cfg().m_strHospitalName;
    info.ImageOrientationPatient = QStringLiteral("1\\0.0\\0.0\\0.0\\1\\0.0");
    info.PixelSpacing = QString::asprintf("%.3f\\%.3f", capinfo::ReadDecimal(captureFile, kTwoD, QStringLiteral("SpacingX"), 256),
                                          capinfo::ReadDecimal(captureFile, kTwoD, QStringLiteral("SpacingY"), 256));
    info.WindowCenter = QStringLiteral("128");
    info.WindowWidth = QStringLiteral("256");
    info.RescaleIntercept = QStringLiteral("0");
    info.RescaleSlope = QStringLiteral("1");
    info.ManufacturerModelName = js.Cfg().m_strMode;

    const QString relative = StoreRelativeFolder(chartNo, studyDate, QStringLiteral("MULTI_2D"));
    const QString storeFolder = MakeStoreFolder(folders.storeRoot, relative);
    CaptureUndo undo;
    // reason: why the loader refused the file, shown below the line
    const auto fileError = [&](int index, const QString& path, const QString& reason = QString()) {
        const QString line = GetMultiString(19, index) + path;
        LogError(js, line + QStringLiteral(" File Error"));
        undo.Revert();
        js.Screen()->HideProgress();
        ShowBox(js, reason.isEmpty() ? line : line + QStringLiteral("\r\n") + reason, QStringLiteral("File Error"));
        return QString();
    };
    if (storeFolder.isEmpty())
        return fileError(5, tz::JoinPath(folders.storeRoot, relative));

    // 5-7. the frames of side A, then of side B
    js.Screen()->BeginProgress(total);
    QString lastFrame;
    const int counts[2] = {countA, countB};
    for (int side = 0; side < 2; ++side) {
        if (counts[side] == 0)
            continue;
        const QChar letter = side == 0 ? QLatin1Char('A') : QLatin1Char('B');
        const QStringList frames = FilesEndingIn(captureFolder, QString(letter) + QStringLiteral(".raw"));
        for (int k = 0; k < frames.size(); ++k) {
            const QString& frame = frames[k];
            lastFrame = frame;
            CMedImage image;
            if (!image.LoadImageFromRaw(&info, frame, true))
                return fileError(23, frame, image.m_strMessage);
            info.InstanceNumber = QString::number(k);
            info.SOPInstanceUID = CaptureSeriesUid(sideRoot[side], k);
            image.CreateDicomDataset(&info, true);
            const QString stored =
                QDir(storeFolder).filePath(QStringLiteral("%1_%2%3.dcm").arg(baseName).arg(k, 4, 10, QLatin1Char('0')).arg(letter));
            if (!image.SaveDicomFile(stored, false, true, true, false)) {
                // A side-A frame that cannot be saved sets the capture aside, as the capture program expects.
                if (side == 0)
                    capinfo::RenameToErrorFile(captureFile);
                return fileError(5, stored);
            }
            undo.made << stored;
            image.ReleaseImage(false);
            js.Screen()->StepProgress(QString::asprintf("%s ( %d / %d )", qUtf8Printable(GetMultiString(19, 55)),
                                                 (side == 0 ? 0 : countA) + k + 1, total));
        }
    }

    // 8. the cover
    const QString caption = QStringLiteral("%1-%2-%3 / %4:%5:%6")
                                .arg(studyDate.left(4), studyDate.mid(4, 2), studyDate.mid(6, 2), studyTime.left(2),
                                     studyTime.mid(2, 2), studyTime.mid(4, 2));
    int coverWidth = 0, coverHeight = 0;
    const QString coverRaw = ComposeTmjRaw(captureFolder, caption, width, height, &coverWidth, &coverHeight);
    if (coverRaw.isEmpty())
        return fileError(23, lastFrame.isEmpty() ? QDir(captureFolder).filePath(QStringLiteral("0000A.raw")) : lastFrame);
    undo.made << coverRaw;
    const QString coverName = baseName + QStringLiteral("_0000.dcm");
    const QString cover = QDir(storeFolder).filePath(coverName);
    {
        info.ImageWidth = coverWidth;
        info.ImageHeight = coverHeight;
        CMedImage image;
        if (!image.LoadImageFromRaw(&info, coverRaw, false))
            return fileError(23, coverRaw, image.m_strMessage);
        info.InstanceNumber = QStringLiteral("1");
        info.SOPInstanceUID = coverUid;
        image.CreateDicomDataset(&info, true);
        if (!image.SaveDicomFile(cover, false, true, true, false))
            return fileError(5, cover);
        undo.made << cover;
        image.ReleaseImage(false);
    }

    // 10. the projection frames beside the frames (a frame that cannot move stays where it is)
    js.Screen()->BeginProgress(total);
    const QString projFolder = ProjectionFolder(folders, captureFolder);
    if (!projFolder.isEmpty()) {
        int moved = 0;
        for (const QString& from : FilesEndingIn(projFolder, QStringLiteral(".raw"))) {
            js.Screen()->StepProgress(QString::asprintf("%s ( %d / %d )", qUtf8Printable(GetMultiString(19, 89)), moved, total));
            const QString to = QDir(storeFolder).filePath(baseName + QLatin1Char('_') + QFileInfo(from).fileName());
            if (MoveCaptureFile(from, to)) {
                undo.moved.emplace_back(from, to);
                ++moved;
            } else {
                LogError(js, QStringLiteral(" proj file move error,  proj : %1 dst : %2").arg(from, to));
            }
        }
    }

    // 11. The viewer's player reads the frame counts from this copy; the original goes only once the row is in.
    const QString projectFile = QDir(storeFolder).filePath(baseName + QStringLiteral("_CaptureInfo.ini"));
    QFile::remove(projectFile);
    if (!QFile::copy(captureFile, projectFile))
        return fileError(5, projectFile);
    undo.made << projectFile;

    // 12. the row
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = coverUid;
    row.STUDY_UID = studyUid;
    row.SERIES_UID = seriesUid;
    row.PATIENT_ID = chartNo;
    row.SERIES_NUM = QStringLiteral("1");
    row.IMAGE_NUM = QStringLiteral("1");
    row.FILE_NAME = coverName;
    row.FILE_PATH = relative;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = QStringLiteral("09");
    row.TYPE_CODE_SUB = QStringLiteral("00");
    row.STUDY_DATE = studyDate;
    row.STUDY_TIME = studyTime;
    row.MODALITY = QStringLiteral("DX");
    row.PROJECTINI = baseName + QStringLiteral("_CaptureInfo");
    if (const RowWrite w = InsertImageChecked(js.Db(), row, &error); w != RowWrite::Done) {
        const QString line = GetMultiString(19, 24) + error;
        LogError(js, QStringLiteral("%1 DB Error INSERT INTO image (%2)").arg(line, row.SOPINSTANCE_UID));
        // Nothing of the capture stays in the store: the next run finds it as the capture program left it. A row
        // that may still appear keeps its files.
        if (w == RowWrite::NotDone)
            undo.Revert();
        js.Screen()->HideProgress();
        ShowBox(js, line, QStringLiteral("DB Error"));
        return QString();
    }

    // 9, 13. The image is stored: a patient row that cannot be updated is told, and the capture still goes.
    if (!MarkPatientExamined(js, chartNo, studyDate, &error)) {
        const QString line = QStringLiteral("Patient Update Fail\r\n") + error;
        LogError(js, line);
        ShowBox(js, line, QStringLiteral("DB Error"));
    }

    // 14-15.
    IMAGE_TABLE record = row;
    record.TYPE_NAME = QStringLiteral("DYNAMIC-TMJ");
    js.Screen()->ShowStoredImage(record, true);

    // 16. The capture folder stays, empty; the capture file goes with the rest.
    DeleteFolderTree(captureFolder);
    js.Screen()->HideProgress();
    return projectFile;
}
