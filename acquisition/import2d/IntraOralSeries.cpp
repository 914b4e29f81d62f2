#include "IntraOralSeries.h"

#include "AppConfig.h"
#include "CListCtrlImg.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "CViriVedozaView.h"
#include "CaptureImport.h"
#include "DicomPatch.h"
#include "FileUtil.h"
#include "IkDicom.h"
#include "ImageData.h"
#include "ImageInfo.h"
#include "ImageKit.h"
#include "MessageBox.h"
#include "Paths.h"
#include "PatientData.h"
#include "WindowMessage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <vector>

namespace {

using capimport::DeleteFileForce;
using capimport::ShowBox;

constexpr quint32 T(quint16 group, quint16 element)
{
    return ik::MakeTag(group, element);
}

const QString kOrientation = QStringLiteral("1\\0.0\\0.0\\0.0\\1\\0.0");

// One row of the position table: the position and its tooth codes.
struct PositionRow {
    const char* position;
    std::vector<const char*> teeth;
};

// The teeth of region T-11170.
const std::vector<PositionRow>& UpperList()
{
    static const std::vector<PositionRow> rows{
        {"07", {"T-54210", "T-54220", "T-54650"}},
        {"06", {"T-54230", "T-54240", "T-54640"}},
        {"05", {"T-54250", "T-54260", "T-54630"}},
        {"04", {"T-54270", "T-54280", "T-54290", "T-54300", "T-54610", "T-54620", "T-54660", "T-54670"}},
        {"03", {"T-54310", "T-54320", "T-54680"}},
        {"02", {"T-54330", "T-54340", "T-54690"}},
        {"01", {"T-54350", "T-54360", "T-54700"}},
    };
    return rows;
}

// The teeth of region T-11180.
const std::vector<PositionRow>& LowerList()
{
    static const std::vector<PositionRow> rows{
        {"14", {"T-54370", "T-54380", "T-54800"}},
        {"13", {"T-54390", "T-54400", "T-54790"}},
        {"12", {"T-54410", "T-54420", "T-54780"}},
        {"11", {"T-54430", "T-54440", "T-54450", "T-54460", "T-54710", "T-54720", "T-54760", "T-54770"}},
        {"10", {"T-54470", "T-54480", "T-54730"}},
        {"09", {"T-54490", "T-54500", "T-54740"}},
        {"08", {"T-54510", "T-54520", "T-54750"}},
    };
    return rows;
}

QString FindPosition(const std::vector<PositionRow>& list, const QString& tooth)
{
    for (const PositionRow& row : list)
        for (const char* code : row.teeth)
            if (tooth == QLatin1String(code))
                return QLatin1String(row.position);
    return QString();
}

QString WithoutBlanks(QString text)
{
    text.removeIf([](QChar c) { return c.isSpace(); });
    return text;
}

// Loads a DICOM file keeping the character set it declares: the loader gives a file without one the interface
// language's set (its header record keeps the file's own), but the names written into it must follow the file's
// own. False when the file is no DICOM or does not load (the loader's own message is spared for a file that is no
// DICOM at all).
bool LoadOwnDicom(CMedImage* image, const QString& path)
{
    std::vector<DicomPatch::ElementText> probe{{0x0008, 0x0018, {}}};
    if (!DicomPatch::ReadElementTexts(path, probe).ok)
        return false;
    if (!image->LoadImageFile(path, QString()))
        return false;
    image->InsertDicomString(T(0x0008, 0x0005), ik::kVrCS, image->m_Info.SpecificCharacterSet.trimmed(), true);
    return true;
}

QString Numbered(const QString& baseName, int index)
{
    return QStringLiteral("%1_%2.dcm").arg(baseName).arg(index, 4, 10, QLatin1Char('0'));
}

// The copy of a stored image sent to the intra-oral node: dated now where the file has no date or time, left in
// the download folder. Its result is not used.
void SendToIntraOralNode(const CJobSession& js, const QString& stored, const QString& baseName, int index)
{
    using namespace capimport;
    const QString now = GetCurrentDateTimeString(2);
    const QString date = now.left(8);
    const QString time = now.mid(8, 6);
    const QString download = CaptureFolders(js.Cfg()).download;
    if (download.isEmpty()) {
        LogError(js, QStringLiteral("Dicom Send skipped: no download folder"));
        return;
    }
    QDir().mkpath(download);
    const QString copy = QDir(download).filePath(Numbered(baseName, index));
    CMedImage image;
    image.m_strLogPath = js.LogFilePath();
    bool loaded = false;
    if (js.Cfg().m_nFileType == 0) {
        loaded = LoadOwnDicom(&image, stored);
    } else {
        // The store is a network share: the copy is read locally.
        if (QFileInfo::exists(copy))
            DeleteFileForce(copy);
        if (!QFile::copy(stored, copy)) {
            LogError(js, QStringLiteral("Dicom Send copy failed : cannot copy %1 to %2").arg(stored, copy));
            return;
        }
        loaded = LoadOwnDicom(&image, copy);
        DeleteFileForce(copy);
    }
    if (!loaded) {
        LogError(js, QStringLiteral("Dicom Send skipped: cannot load %1").arg(stored));
        return;
    }
    QString value;
    if (!image.GetDicomString(T(0x0008, 0x0020), value) || value.isEmpty())
        image.InsertDicomString(T(0x0008, 0x0020), ik::kVrDA, date, true);
    if (!image.GetDicomString(T(0x0008, 0x0030), value) || value.isEmpty())
        image.InsertDicomString(T(0x0008, 0x0030), ik::kVrTM, time, true);
    QString sop;
    image.GetDicomString(T(0x0008, 0x0018), sop);
    // Written beside the copy and handed to the shared send, which puts it under the copy name.
    const QString prepared = copy + QStringLiteral(".part");
    const bool saved = image.SaveDicomFile(prepared, false, false, false, false);
    image.ReleaseImage(false);
    if (!saved) {
        LogError(js, QStringLiteral("Dicom Send skipped: cannot write %1").arg(prepared));
        DeleteFileForce(prepared);
        return;
    }
    SendStoredCopy(js, prepared, copy, 3, false, QString(), sop);
    DeleteFileForce(prepared);
}

// A base name of now that differs from the previous one, so that no two files of a series share a name.
QString NextBaseName(const QString& previous)
{
    QString name = GetCurrentDateTimeString(2);
    while (name == previous) {
        QThread::msleep(1);
        name = GetCurrentDateTimeString(2);
    }
    return name;
}

} // namespace

QString GetIntraOralPosition(const QString& regionCode, const QString& toothCode)
{
    QString position;
    if (regionCode == QLatin1String("T-11170")) {
        position = FindPosition(UpperList(), toothCode);
    } else if (regionCode == QLatin1String("T-11180")) {
        position = FindPosition(LowerList(), toothCode);
    } else {
        position = FindPosition(UpperList(), toothCode);
        if (position.isEmpty())
            position = FindPosition(LowerList(), toothCode);
    }
    return position.isEmpty() ? QStringLiteral("01") : position;
}

QString InputDicomForIntraOral(const CJobSession& js, const QString& sourcePath, const QString& baseName,
                               const QString& patientId, const QString& patientName, int index)
{
    using namespace capimport;
    // The patient ID names a folder of the store.
    if (RefuseCapturePatient(js, PatientLookup::Found, patientId, QString()))
        return QString();

    // 1. the source and a copy of its header
    CMedImage image;
    image.m_strLogPath = js.LogFilePath();
    const bool loaded = LoadOwnDicom(&image, sourcePath);
    IMAGE_INFO info = image.m_Info;

    // 2. what the stored file and the header copy get
    info.PatientName = patientName;
    info.PatientID = patientId;
    info.InstanceNumber = QString::number(index);
    info.InstitutionName = js.Cfg().m_strHospitalName;
    info.StudyDescription = QStringLiteral("Intraoral");
    info.ImageOrientationPatient = kOrientation;
    if (loaded) {
        image.InsertDicomString(T(0x0010, 0x0010), ik::kVrPN, info.PatientName, true);
        image.InsertDicomString(T(0x0010, 0x0020), ik::kVrLO, info.PatientID, true);
        image.InsertDicomString(T(0x0020, 0x0013), ik::kVrIS, info.InstanceNumber, true);
        image.InsertDicomString(T(0x0008, 0x0080), ik::kVrLO, info.InstitutionName, true);
    }

    // 3. the tooth position: the codes sit in sequences, so the first and the second are taken in dataset order,
    // nested items included
    QString position = QStringLiteral("00");
    if (loaded) {
        const QList<QByteArray> codes = ik::DicomFindAll(image.m_hImage, T(0x0008, 0x0100));
        QString second;
        image.GetSecondCodeValue(second);
        second = WithoutBlanks(second);
        if (!second.isEmpty())
            position = GetIntraOralPosition(WithoutBlanks(QString::fromUtf8(codes.value(0))), second);
    }

    // 4. the store; the file's Study Date is a folder level too, so it must be one
    const QString relative = StoreRelativeFolder(patientId, info.StudyDate, QStringLiteral("MULTI_2D"));
    const QString fileName = Numbered(baseName, index);
    const QString storeRoot = CaptureFolders(js.Cfg()).storeRoot;
    const bool usableDate = info.StudyDate.isEmpty() || IsChartFolderName(info.StudyDate);
    const QString folder = loaded && usableDate ? MakeStoreFolder(storeRoot, relative) : QString();
    const QString stored = folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
    // A file of that name is another image's: it is never written over.
    if (stored.isEmpty() || QFileInfo::exists(stored)
        || !image.SaveDicomFile(stored, js.Cfg().m_bCompress != 0, true, true, false)) {
        const QString shown = stored.isEmpty()
            ? QDir::cleanPath(QDir(storeRoot).filePath(QString(relative).replace(QLatin1Char('\\'), QLatin1Char('/'))
                                                       + fileName))
            : stored;
        // A file that did not load says why below the line.
        const QString line = GetMultiString(19, 5) + shown;
        ShowBox(js, image.m_strMessage.isEmpty() ? line : line + QStringLiteral("\r\n") + image.m_strMessage,
                QStringLiteral("File Error"));
        return QString();
    }

    // A file without its UIDs got new ones from the writer: the row names those of the stored file.
    if (info.SOPInstanceUID.isEmpty() || info.StudyInstanceUID.isEmpty() || info.SeriesInstanceUID.isEmpty()) {
        std::vector<DicomPatch::ElementText> uids{{0x0008, 0x0018, {}}, {0x0020, 0x000D, {}}, {0x0020, 0x000E, {}}};
        if (DicomPatch::ReadElementTexts(stored, uids).ok) {
            info.SOPInstanceUID = uids[0].value;
            info.StudyInstanceUID = uids[1].value;
            info.SeriesInstanceUID = uids[2].value;
        }
    }

    // 5.
    ExportToCharts(js, &image, &info, QStringLiteral("IO"), index);
    image.ReleaseImage(false);

    // 6. the patient is examined; a failure is shown and the image goes on
    QString error;
    if (!MarkPatientExamined(js, patientId, info.StudyDate, &error)) {
        js.Screen()->HideProgress();
        js.Session().m_bCTImportBusy = 0;
        ShowBox(js, QStringLiteral("Patient Update Fail\r\n") + error, QStringLiteral("DB Error"));
        ShowBox(js, QStringLiteral("UPDATE patient SET PATIENT_MATCH = 'Y', LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? "
                           "WHERE PATIENT_ID = ?  [%1]").arg(patientId),
            QString());
    }

    // 7. the image row
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = info.SOPInstanceUID;
    row.STUDY_UID = info.StudyInstanceUID;
    row.SERIES_UID = info.SeriesInstanceUID;
    row.PATIENT_ID = patientId;
    row.SERIES_NUM = info.SeriesNumber;
    row.IMAGE_NUM = info.InstanceNumber;
    row.FILE_NAME = fileName;
    row.FILE_PATH = relative;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = QStringLiteral("05");
    row.TYPE_CODE_SUB = position;
    row.STUDY_DATE = info.StudyDate;
    row.STUDY_TIME = info.StudyTime;
    row.MODALITY = info.Modality;
    if (const RowWrite w = InsertImageChecked(js.Db(), row, &error); w != RowWrite::Done) {
        // The source stays in the output folder; a stored file without its row would be nobody's (unless the row
        // may still appear).
        if (w == RowWrite::NotDone)
            DeleteFileForce(stored);
        ShowBox(js, GetMultiString(19, 24) + error, QStringLiteral("DB Error"));
        ShowBox(js, QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, STUDY_UID, SERIES_UID, PATIENT_ID, SERIES_NUM, "
                           "IMAGE_NUM, FILE_NAME, FILE_PATH, STORAGE_NUM, TYPE_CODE, TYPE_CODE_SUB, STUDY_DATE, "
                           "STUDY_TIME, MODALITY) VALUES (?, ...)  [%1]").arg(row.SOPINSTANCE_UID),
            QString());
        return QString();
    }

    // 8.
    if (!SetPatientLastStudy(js.Db(), patientId, info.StudyDate, GetCurrentDateTimeString(6), &error)) {
        ShowBox(js, QStringLiteral("Patient Update Fail\r\n") + error, QStringLiteral("DB Error"));
        ShowBox(js, QStringLiteral("UPDATE patient SET LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? WHERE PATIENT_ID = ?  [%1]")
                .arg(patientId),
            QString());
        return QString();
    }

    // 9-11. the patient list, the image list and the viewer
    IMAGE_TABLE record = row;
    record.TYPE_NAME = QStringLiteral("INTRA_ORAL");
    record.TYPE_NAME_SUB = QStringLiteral("00");
    js.Screen()->ShowStoredImage(record, false);

    // 12.
    DeleteFileForce(sourcePath);
    return stored;
}

void ImportIntraOralDicomSeries(const CJobSession& js, const QString& outputFolder, const QString& patientId,
                                const QString& patientName)
{
    using namespace capimport;
    const QString folder = tz::ToNativePath(outputFolder);

    // 1.
    QStringList sources;
    // Matched and ordered without regard to case, as a Windows listing is.
    const QFileInfoList listed = QDir(folder).entryInfoList({QStringLiteral("P*.dcm")}, QDir::Files | QDir::NoSymLinks,
                                                           QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& f : listed) {
        if (js.IsClosing())
            break;
        sources << f.absoluteFilePath();
    }
    // Shutting down: what was not looked at stays where the acquisition left it.
    bool stopped = js.IsClosing();
    QStringList notStored;

    const int count = int(sources.size());
    if (count == 0 || stopped) {
        // 2.
        js.Screen()->HideProgress();
    } else if (RefuseCapturePatient(js, PatientLookup::Found, patientId, QString())) {
        // An ID that cannot be a store folder stores nothing; the refusal is shown once for the series.
        js.Screen()->HideProgress();
        notStored = sources;
    } else {
        // 3.-5.
        js.Screen()->BeginProgress(count);
        QString baseName;
        for (int i = 0; i < count; ++i) {
            if (js.IsClosing()) {
                stopped = true;
                break;
            }
            js.Session().m_bImageImportBusy = 1;
            baseName = NextBaseName(baseName);
            const QString stored = InputDicomForIntraOral(js, sources[i], baseName, patientId, patientName, i);
            const QString progress = QStringLiteral("Intra-oral Data Loading ( %1 / %2 )").arg(i).arg(count);
            if (stored.isEmpty())
                notStored << sources[i];
            else if (js.Cfg().m_bSendDicom != 0)
                SendToIntraOralNode(js, stored, baseName, i);
            js.Screen()->StepProgress(progress);
            js.Session().m_bImageImportBusy = 0;
        }
        js.Screen()->HideProgress();
    }
    if (!notStored.isEmpty())
        LogError(js, QStringLiteral("Intra-oral series of %1: %2 of %3 files not stored, kept in %4")
                           .arg(patientId)
                           .arg(notStored.size())
                           .arg(count)
                           .arg(folder));

    // 6.
    js.Session().m_bPanoReconBusy = 0;
    js.Screen()->ResendCurrentPatient(true);

    // 7.
    if (!stopped)
        CViriVedozaView::DeleteFolderContentsRecursive(folder, notStored);
}
