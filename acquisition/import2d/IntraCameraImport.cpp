/*
 * Turns one intra-oral image or one camera photo of a finished capture into a stored .dcm file, an
 * image row and an updated display. Both entry functions follow the same path: read the capture
 * file's keys, look up the patient, build the header and UIDs, load the pixels, write the file,
 * export it, then pass to a shared ending that writes the row and deletes the source. A failure
 * before that deletion returns an empty text and leaves the source where it was. Intra-oral images
 * of one capture share a study through the session, so their calls depend on index and order;
 * photos do not.
 */
#include "IntraCameraImport.h"

#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CMedImage.h"
#include "CSelPatForm.h"
#include "Session.h"
#include "CaptureImport.h"
#include "CaptureInfoFile.h"
#include "ImageData.h"
#include "ImageInfo.h"
#include "ImageKit.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "ViewGeometry.h"
#include "WindowMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <atomic>
#include <mutex>

namespace {

using capimport::DeleteFileForce;
using capimport::ShowBox;

const QString kPatientInfo = QStringLiteral("Patient Info");
const QString kTwoD = QStringLiteral("2D setting");
// Six direction cosines as DICOM writes them: the row runs along (1, 0, 0) and the column along
// (0, 1, 0). The doubled backslashes are single separators in the value.
const QString kOrientation = QStringLiteral("1\\0.0\\0.0\\0.0\\1\\0.0");

// Process-lifetime study counters: every intra-oral capture, and every photo, is a study of its own.
std::atomic<int> g_intraStudyCounter{0};
// Counted apart from the intra-oral studies. The post-increment is atomic, so two photos stamped
// in the same millisecond still pass different numbers to CaptureStudyUid.
std::atomic<int> g_cameraStudyCounter{0};

// The "%02d%03d" second-and-millisecond parts the SOP UIDs of the current intra-oral capture used; one import runs
// at a time, the lock only keeps the set whole.
std::mutex g_intraSopLock;
// Holds values from 0 to 59999 and outlives a single call: UniqueSecondAndMs fills it image by
// image and empties it when a new capture starts.
QSet<int> g_intraSopUsed;

// The size counts a closing character, as a text buffer would, so 260 keeps at most 259
// characters. A missing key gives an empty text, which the callers replace with their own default.
QString MainIniText(const QString& section, const QString& key, int size)
{
    return tz::IniFile::ReadString(GetMainIniPath(), section, key, QString()).left(size - 1);
}

int MainIniInt(const QString& section, const QString& key, int def)
{
    return tz::IniFile::ReadInt(GetMainIniPath(), section, key, def);
}

// A SOP UID part of this moment that no image of the current capture has: the next free millisecond otherwise.
QString UniqueSecondAndMs(const QDateTime& now, bool newCapture)
{
    std::lock_guard<std::mutex> lock(g_intraSopLock);
    // A new capture gets a new series UID, so parts used under the former series may come back
    // without two SOP UIDs being equal.
    if (newCapture)
        g_intraSopUsed.clear();
    // The minute is left out, so the same value returns every 60 seconds; the set is what keeps
    // two images of one capture apart then. At 5 s and 7 ms, v is 5007.
    int v = now.time().second() * 1000 + now.time().msec();
    // Steps one millisecond at a time and wraps from 59999 to 0, so the seconds part never reaches
    // 60. If 12345 is taken the result is 12346. The bound on tries equals the number of possible
    // values, so the loop ends even when all are used.
    for (int tries = 0; g_intraSopUsed.contains(v) && tries < 60000; ++tries)
        v = (v + 1) % 60000;
    g_intraSopUsed.insert(v);
    // Zero padding keeps the part five digits wide: 5007 becomes "05007", and 12346 becomes
    // "12346".
    return QString::asprintf("%02d%03d", v / 1000, v % 1000);
}

// The shared ending of a stored intra-oral image or photo: its row, the patient, the panels, the source file.
// False (the stored file removed, the source kept for a later run) when the row could not be inserted.
bool RecordStoredImage(const CJobSession& js, const IMAGE_TABLE& row, const QString& typeName,
                       const QString& typeNameSub, const QString& storedPath, const QString& sourcePath,
                       const QString& infoLine)
{
    using namespace capimport;
    QString error;
    // Anything but Done ends the import of this image. NotDone and the remaining outcomes differ
    // only in what happens to the stored file below.
    if (const RowWrite w = InsertImageChecked(js.Db(), row, &error); w != RowWrite::Done) {
        const QString line = GetMultiString(19, 24) + error;
        LogError(js, QStringLiteral("%1DB Error : INSERT INTO image (%2)").arg(line, row.SOPINSTANCE_UID));
        // A later run stores the image again under a new name; this copy would be nobody's, unless the row may
        // still appear.
        if (w == RowWrite::NotDone)
            DeleteFileForce(storedPath);
        ShowBox(js, line, QStringLiteral("DB Error"));
        ShowBox(js, QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, ...) VALUES (%1, ...)").arg(row.SOPINSTANCE_UID));
        // Returning here skips the panels and the deletion of the source, so the next run finds
        // the image again.
        return false;
    }
    // The photo import passes an empty infoLine and so logs no insert line.
    if (!infoLine.isEmpty())
        LogInfo(js, infoLine);
    // The image is stored and listed: a failed patient update is reported, not a reason to import it again.
    if (!MarkPatientExamined(js, row.PATIENT_ID, row.STUDY_DATE, &error)) {
        const QString line = QStringLiteral("Patient Update Fail\r\n") + error;
        LogError(js, line + QStringLiteral("DB Error : UPDATE patient"));
        ShowBox(js, line, QStringLiteral("DB Error"));
        ShowBox(js, QStringLiteral("UPDATE patient SET PATIENT_MATCH = 'Y', LAST_STUDY_DATE = ?, LAST_STUDY_DTTM = ? "
                           "WHERE PATIENT_ID = ?  [%1]").arg(row.PATIENT_ID));
    } else {
        LogInfo(js, QStringLiteral("Update patient database"));
    }
    // Works on a copy because the row is already in the database: the type texts are added and the
    // exam name and memo blanked for the display alone.
    IMAGE_TABLE record = row;
    record.TYPE_NAME = typeName;
    record.TYPE_NAME_SUB = typeNameSub;
    record.EXAMNAME.clear();
    record.MEMO.clear();
    js.Screen()->ShowStoredImage(record, false);
    // Must stay last. Once the source is gone the image cannot be imported again, so it goes only
    // after the row is in; deleting it earlier would lose the retry after a database error.
    DeleteFileForce(sourcePath);
    return true;
}

// The patient keys of a capture file into the header, and where the image file's own keys are.
struct CaptureImageKeys {
    // Same text as the header's PatientID at the time of reading; the patient lookup, the store
    // folder and the viewer comparison use this one.
    QString chartNo;
    // Taken from the image file's name, not from its place in the run; it becomes the instance
    // number and the four-digit ending of the stored name.
    int imageNumber = 0;
    QString section; // "Image Info = %02d" of the image number
};
// Fills only the four patient fields of info and returns the rest. The patient lookup has not run
// yet, so these are the capture file's own claims about the patient.
CaptureImageKeys ReadCaptureIdentity(const QString& captureFile, const QString& imagePath, IMAGE_INFO* info)
{
    const auto text = [&captureFile](const char* key) {
        return capinfo::ReadText(captureFile, kPatientInfo, QLatin1String(key), QString(), 128);
    };
    info->PatientID = text("ChartNo");
    info->PatientName = text("Name");
    info->PatientSex = text("Sex");
    info->PatientAge = text("Age");
    // The values follow the member order of CaptureImageKeys; reordering the members means
    // reordering them here too.
    return {info->PatientID, capinfo::ImageNumber(imagePath), capinfo::ImageSectionName(imagePath)};
}

} // namespace

// Compares the full two-character text, so "1" does not match "01". Any other value, including the
// photo import's default "00", gives an empty text.
QString CameraPositionName(const QString& position)
{
    if (position == QLatin1String("01"))
        return QStringLiteral("[LEFT]");
    if (position == QLatin1String("02"))
        return QStringLiteral("[CENTER]");
    if (position == QLatin1String("03"))
        return QStringLiteral("[RIGHT]");
    return QString();
}

// The index is the zero-based place of the image in its capture: 0 starts a new study, a later one
// joins the study kept in the session. Returns the stored path, or an empty text when a step up to
// the row insert fails; a failed patient update still counts as stored.
QString InputImageForIntraOral(const CJobSession& js, const QString& imagePath, const QString& baseName,
                               const QString& captureFile, int index)
{
    using namespace capimport;
    const auto step = [&js](const QString& text) { LogInfo(js, text); };
    step(QStringLiteral("Start Save IO Image(InputImageForIntraOral)"));
    step(QStringLiteral("File name : %1").arg(imagePath));
    step(QStringLiteral("Ini Path : %1").arg(captureFile));
    step(QStringLiteral("File Index : %1").arg(index + 1));
    step(QStringLiteral("InputImageForIntraOral 1"));
    // 2. patient keys, the image's number and section
    IMAGE_INFO info;
    // The references below point into keys, which therefore has to live until the end of the
    // function; the text lambda holds such a reference as well.
    const CaptureImageKeys keys = ReadCaptureIdentity(captureFile, imagePath, &info);
    const QString& chartNo = keys.chartNo;
    const int imageNumber = keys.imageNumber;
    const QString& section = keys.section;
    const auto text = [&captureFile, &section](const QString& key, int size, const QString& def = {}) {
        return capinfo::ReadText(captureFile, section, key, def, size);
    };
    step(QStringLiteral("InputImageForIntraOral 4"));
    step(QStringLiteral("InputImageForIntraOral 5"));
    step(QStringLiteral("InputImageForIntraOral 6"));

    // 3. patient
    PATIENT_TABLE patient;
    QString error;
    const PatientLookup found = FindCapturePatient(js, chartNo, &patient, &error);
    step(QStringLiteral("InputImageForIntraOral 7"));
    // Has to come before the header is filled and before a UID is made: a refused first image then
    // leaves the session's header untouched, which the newCapture test relies on.
    if (RefuseCapturePatient(js, found, chartNo, error))
        return QString();
    FillPatientHeader(&info, chartNo, patient);
    // May be empty; the fallback "Intraoral" is set further down, after the session copy of the
    // header has been taken.
    info.StudyDescription = patient.PATIENT_EXAMNAME;
    step(QStringLiteral("InputImageForIntraOral 8"));

    // 4. the image's own keys
    const int width = capinfo::ReadInt(captureFile, section, QStringLiteral("Width"), 0);
    const int height = capinfo::ReadInt(captureFile, section, QStringLiteral("Height"), 0);
    const QString position = text(QStringLiteral("Position"), 128);
    const double spacingX = capinfo::ReadDecimal(captureFile, section, QStringLiteral("SpacingX"), 128);
    const double spacingY = capinfo::ReadDecimal(captureFile, section, QStringLiteral("SpacingY"), 128);
    const QString kvp = text(QStringLiteral("KVP"), 256);
    const QString ma = text(QStringLiteral("MA"), 256);
    const QString studyName = text(QStringLiteral("StudyName"), 256);

    // 5. dates and UIDs: the images of one capture share its study and series, a new capture makes new ones (also
    // when its first image failed before they were made)
    const QDateTime now = QDateTime::currentDateTime();
    // Seventeen digits, from the year down to the millisecond. The same moment feeds the dates,
    // the study UID and the SOP part, so they agree with one another.
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    SetCaptureDates(&info, stamp);
    info.SeriesNumber = QStringLiteral("1");
    info.InstanceNumber = QString::number(imageNumber);
    info.ImageWidth = width;
    info.ImageHeight = height;
    // Example: image 0 is refused for its patient, so the session still names the previous capture
    // file. Image 1 of the new file then differs from it and opens a new study instead of joining
    // the old one. An index of 0 always starts anew, even for the same file name.
    const bool newCapture = index == 0 || js.Session().m_strIntraCaptureFile != captureFile
        || js.Session().m_IntraCaptureHeader.SeriesInstanceUID.isEmpty();
    if (newCapture) {
        info.StudyInstanceUID = CaptureStudyUid(stamp, g_intraStudyCounter++);
        info.SeriesInstanceUID = CaptureSeriesUid(info.StudyInstanceUID, 1);
        // Copied only after both UIDs are set, because an empty series UID in the session means
        // that no study has been made yet. Later images take just the two UIDs from this copy, not
        // its other fields.
        js.Session().m_IntraCaptureHeader = info;
        js.Session().m_strIntraCaptureFile = captureFile;
    } else {
        info.StudyInstanceUID = js.Session().m_IntraCaptureHeader.StudyInstanceUID;
        info.SeriesInstanceUID = js.Session().m_IntraCaptureHeader.SeriesInstanceUID;
    }
    // The call also clears the used parts when newCapture is true, so it must run once per image
    // and with the same flag that chose the series above.
    info.SOPInstanceUID = CaptureSopUid(info.SeriesInstanceUID, UniqueSecondAndMs(now, newCapture));

    // 6.
    const QString modality = MainIniText(QStringLiteral("Dicom_Intra"), QStringLiteral("Modality"), 260);
    info.Modality = modality.isEmpty() ? QStringLiteral("IO") : modality;
    if (info.StudyDescription.isEmpty())
        info.StudyDescription = QStringLiteral("Intraoral");
    info.InstitutionName = js.Cfg().m_strHospitalName;
    info.ImageOrientationPatient = kOrientation;
    // Three decimals each, parted by one backslash: 0.02 and 0.02 give "0.020\0.020".
    info.PixelSpacing = QString::asprintf("%.3f\\%.3f", spacingX, spacingY);
    info.KVP = kvp;
    info.XZorTubeCurrent = ma;
    step(QStringLiteral("InputImageForIntraOral 9"));

    // 7. the image
    CMedImage image;
    image.m_strLogPath = js.LogFilePath();
    bool loaded = false;
    // The ending is lowered first, so ".RAW" takes this branch too.
    if (QFileInfo(imagePath).suffix().toLower() == QLatin1String("raw")) {
        step(QStringLiteral("InputImageForIntraOral 9-1 file : ") + imagePath);
        // The header goes in with the pixels, so the width and height from the capture file must
        // be in info before this call.
        loaded = image.LoadImageFromRaw(&info, imagePath, true);
        step(QStringLiteral("InputImageForIntraOral 9-2"));
    } else {
        loaded = image.LoadImageFile(imagePath, imagePath);
        if (loaded)
            step(QStringLiteral("LoadImageFile : ") + imagePath);
        else
            js.WriteLog(QStringLiteral("LoadImageFile Fail!!!!!!!!!!!!!!!!!!!!!!"), 0);
        // Center 128 with width 256 spans the whole range of 8-bit gray values. The raw branch
        // does not set these two fields here.
        info.WindowCenter = QStringLiteral("128");
        info.WindowWidth = QStringLiteral("256");
    }
    step(QStringLiteral("InputImageForIntraOral 10"));
    if (!loaded) {
        const QString line = GetMultiString(19, 23) + imagePath;
        LogError(js, line + QStringLiteral(" File Error 2"));
        js.Screen()->HideProgress();
        ShowBox(js, image.m_strMessage.isEmpty() ? line : line + QStringLiteral("\r\n") + image.m_strMessage,
                QStringLiteral(" File Error1"));
        return QString();
    }

    // 8.
    info.ManufacturerModelName = js.Cfg().m_strMode;
    info.RescaleIntercept = QStringLiteral("0.0");
    info.RescaleSlope = QStringLiteral("1.0");
    step(QStringLiteral("InputImageForIntraOral 11"));
    // Builds the dataset from info, so the header fields have to be set above this line.
    if (!image.CreateDicomDataset(&info, false)) {
        LogError(js, QStringLiteral("Dicom information is not created"));
        return QString();
    }
    step(QStringLiteral("InputImageForIntraOral 12"));

    // 9. the store
    const QString relative = StoreRelativeFolder(chartNo, info.StudyDate, QStringLiteral("MULTI_2D"));
    const QString folder = MakeStoreFolder(CaptureFolders(js.Cfg()).storeRoot, relative);
    // The number is padded to four digits: base name "A" and image 3 give "A_0003.dcm". A longer
    // number is kept whole, not cut.
    const QString fileName = QStringLiteral("%1_%2.dcm").arg(baseName).arg(imageNumber, 4, 10, QLatin1Char('0'));
    const QString stored = folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
    const bool compress = js.Cfg().m_bCompress != 0;
    // An empty path means the folder could not be had; the test short-circuits, so no save is
    // tried with an empty name.
    if (stored.isEmpty() || !image.SaveDicomFile(stored, compress, true, true, false)) {
        const QString shown = stored.isEmpty() ? relative + fileName : stored;
        const QString line = GetMultiString(19, 5) + shown;
        LogError(js, line + QStringLiteral("File Error 3save file : ") + shown);
        ShowBox(js, line, QStringLiteral("File Error"));
        return QString();
    }
    step(QStringLiteral("InputImageForIntraOral 13"));

    // 10. the clinic's filters, on the stored pixels
    const int smooth = MainIniInt(QStringLiteral("TWAIN"), QStringLiteral("Smooth"), 0);
    const int sharpen = MainIniInt(QStringLiteral("TWAIN"), QStringLiteral("Sharpen"), 0);
    // With both levels at 0, the default, the file stays as first saved and is not read again.
    if (smooth != 0 || sharpen != 0) {
        image.ReleaseImage(false);
        // The filters run on what was stored rather than on the source. If reloading fails, the
        // unfiltered file stays in the store and the import goes on. Smoothing comes before
        // sharpening, and the result is saved over the same path.
        if (image.LoadImageFile(stored, stored)) {
            if (smooth != 0)
                image.SmoothByLevel(smooth);
            if (sharpen != 0)
                image.SharpenByLevel(sharpen);
            image.SaveDicomFile(stored, compress, true, true, false);
        }
    }
    step(QStringLiteral("InputImageForIntraOral 14"));

    // 11.
    ExportToCharts(js, &image, &info, QStringLiteral("IO"), index);
    step(QStringLiteral("InputImageForIntraOral 15"));
    // Only after the chart export, which is handed this image.
    image.ReleaseImage(false);

    // 12-17. the row carries the image's own position, and so does what the panels and the viewer get
    IMAGE_TABLE row = CaptureImageRow(info, fileName, relative, QStringLiteral("05"), position);
    // Set on the row itself, so the database gets the study name; the shared ending blanks it only
    // in the copy for the panels.
    row.EXAMNAME = studyName;
    step(QStringLiteral("InputImageForIntraOral 16"));
    // The sub type is the position in brackets: "11" is shown as "[11]", and an empty position as
    // "[]".
    if (!RecordStoredImage(js, row, QStringLiteral("INTRA_ORAL"), QLatin1Char('[') + position + QLatin1Char(']'),
                           stored, imagePath, QStringLiteral("Insert intra-oral image")))
        return QString();
    step(QStringLiteral("InputImageForIntraOral 17"));
    step(QStringLiteral("End Save IO Image(InputImageForIntraOral)"));
    return stored;
}

// Returns the stored path or an empty text, like the intra-oral import, but keeps nothing in the
// session: photos may come in any order, and index serves only the chart export.
QString InputImageForCamera(const CJobSession& js, const QString& imagePath, const QString& baseName,
                            const QString& captureFile, int index)
{
    using namespace capimport;
    LogInfo(js, QStringLiteral("Start InputImageForCamera"));
    // 2. patient keys, the photo's number and section
    IMAGE_INFO info;
    const CaptureImageKeys keys = ReadCaptureIdentity(captureFile, imagePath, &info);
    const QString& chartNo = keys.chartNo;
    const int imageNumber = keys.imageNumber;
    const QString& section = keys.section;
    const auto text = [&captureFile, &section](const QString& key, int size, const QString& def = {}) {
        return capinfo::ReadText(captureFile, section, key, def, size);
    };

    // A photo belongs to a known patient, as every other capture does.
    PATIENT_TABLE patient;
    QString error;
    if (RefuseCapturePatient(js, FindCapturePatient(js, chartNo, &patient, &error), chartNo, error))
        return QString();

    // 3. what the viewer knows of its patient: the one whose images it shows
    const PATIENT_TABLE shown = js.Screen()->LoadedPatient();
    // The accession number, birth date and doctor are copied only when the viewer shows this same
    // chart number. Otherwise they are not set here, so another patient's data cannot slip into
    // the header.
    if (shown.PATIENT_ID == chartNo) {
        info.AccessionNumber = shown.PATIENT_APPLYNO;
        info.PatientBirthDate = shown.PATIENT_BIRTH_DATE;
        info.ReferringPhysicianName = shown.PATIENT_DOCTOR;
    }

    // 4.
    const int width = capinfo::ReadInt(captureFile, section, QStringLiteral("Width"), 0);
    const int height = capinfo::ReadInt(captureFile, section, QStringLiteral("Height"), 0);
    // "00" stands in for a missing key and has no name in CameraPositionName, so the panels get an
    // empty sub type.
    const QString position = text(QStringLiteral("Position"), 128, QStringLiteral("00"));
    const double spacingX = capinfo::ReadDecimal(captureFile, section, QStringLiteral("SpacingX"), 128);
    const double spacingY = capinfo::ReadDecimal(captureFile, section, QStringLiteral("SpacingY"), 128);
    info.KVP = text(QStringLiteral("KVP"), 256, QStringLiteral("0"));
    info.XZorTubeCurrent = text(QStringLiteral("MA"), 256, QStringLiteral("0"));
    info.ImageWidth = width;
    info.ImageHeight = height;

    // 5. every photo is a study of its own
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    SetCaptureDates(&info, stamp);
    info.SeriesNumber = QStringLiteral("1");
    info.InstanceNumber = QString::number(imageNumber);
    // A fresh study and series for every photo, so the series number can stay 1 and the image
    // number alone tells the SOP UID apart.
    info.StudyInstanceUID = CaptureStudyUid(stamp, g_cameraStudyCounter++);
    info.SeriesInstanceUID = CaptureSeriesUid(info.StudyInstanceUID, 1);
    // The helper that made the series UID from the study UID is used one level further down, with
    // the image number as its last argument.
    info.SOPInstanceUID = CaptureSeriesUid(info.SeriesInstanceUID, imageNumber);

    // 6.
    const QString modality = MainIniText(QStringLiteral("Dicom_Camera"), QStringLiteral("Modality"), 260);
    info.Modality = modality.isEmpty() ? QStringLiteral("IO") : modality;
    info.StudyDescription = QStringLiteral("CAMERA");
    info.InstitutionName = js.Cfg().m_strHospitalName;
    info.ImageOrientationPatient = kOrientation;
    info.PixelSpacing = QString::asprintf("%.3f\\%.3f", spacingX, spacingY);

    // 7. the bitmap (through the download folder when the store is a network share)
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());
    CMedImage image;
    image.m_strLogPath = js.LogFilePath();
    bool loaded = false;
    if (js.Cfg().m_nFileType == 1) {
        const QString copy = QDir(folders.download).filePath(QFileInfo(imagePath).fileName());
        QDir().mkpath(folders.download);
        // QFile::copy does not overwrite, so a copy left by an earlier run would make it fail.
        if (QFileInfo::exists(copy))
            DeleteFileForce(copy);
        if (folders.download.isEmpty() || !QFile::copy(imagePath, copy)) {
            js.WriteLog(QStringLiteral("[ERR]%1 file copy error , src : %2 , dst : %3 ")
                               .arg(GetViewLogTimeStamp(), imagePath, copy),
                           0);
            // The source stays in place; this failure is only logged, with no box shown.
            return QString();
        }
        loaded = image.LoadImageFile(copy, QString());
        // Removed whether or not loading worked; the pixels come from the loaded image from here
        // on.
        DeleteFileForce(copy);
    } else {
        loaded = image.LoadImageFile(imagePath, QString());
    }
    if (!loaded) {
        js.WriteLog(QStringLiteral("[ERR]%1 Image load fail, fail path : %2").arg(GetViewLogTimeStamp(), imagePath),
                       0);
        js.Screen()->HideProgress();
        const QString line = GetMultiString(19, 23) + imagePath;
        ShowBox(js, image.m_strMessage.isEmpty() ? line : line + QStringLiteral("\r\n") + image.m_strMessage,
                QStringLiteral("File Error"));
        return QString();
    }

    // 8.
    info.ManufacturerModelName = js.Cfg().m_strMode;
    info.RescaleIntercept = QStringLiteral("0.0");
    info.RescaleSlope = QStringLiteral("1.0");
    if (!image.CreateDicomDataset(&info, true)) {
        LogError(js, QStringLiteral("Dicom information is not created"));
        ShowBox(js, QStringLiteral("Dicom information is not created"));
        return QString();
    }

    // 9-10. the store: JPEG data under the DICOM name, or DICOM, reduced to the clinic's size when asked
    const QString relative = StoreRelativeFolder(chartNo, info.StudyDate, QStringLiteral("MULTI_2D"));
    const QString folder = MakeStoreFolder(folders.storeRoot, relative);
    const QString fileName = QStringLiteral("%1_%2.dcm").arg(baseName).arg(imageNumber, 4, 10, QLatin1Char('0'));
    const QString stored = folder.isEmpty() ? QString() : QDir(folder).filePath(fileName);
    const bool changeResolution = MainIniInt(QStringLiteral("CAMERA"), QStringLiteral("ChangeResolution"), 1) != 0;
    // When set, this wins over ChangeResolution: the JPEG branch exports the image at its loaded
    // size.
    const bool saveJpeg = MainIniInt(QStringLiteral("CAMERA"), QStringLiteral("save_jpg_image"), 0) != 0;
    bool saved = false;
    if (stored.isEmpty()) {
        saved = false;
    } else if (saveJpeg) {
        // Only the name's ending changes: the store's folders keep their case.
        const QString jpeg = QDir(folder).filePath(QStringLiteral("%1_%2.jpg").arg(baseName).arg(imageNumber, 4, 10, QLatin1Char('0')));
        // Written under a .jpg name first, then moved to the .dcm name that the image row will
        // carry.
        saved = image.ExportImageFile(jpeg, false, QString(), false, false, true);
        if (saved) {
            // QFile::rename refuses an existing target, so an older file of that name has to go
            // first.
            QFile::remove(stored);
            QFile::rename(jpeg, stored);
        }
    } else {
        if (changeResolution) {
            const int maxWidth = MainIniInt(QStringLiteral("CAMERA"), QStringLiteral("ChangeWidth"), 800);
            const int maxHeight = MainIniInt(QStringLiteral("CAMERA"), QStringLiteral("ChangeHeight"), 600);
            int w = 0, h = 0;
            // Gets the real size and the clinic's limits, 800 by 600 unless set otherwise, and
            // hands back the target in w and h. An image already at its target size is not
            // resampled.
            ViewGeometry::CameraTargetSize(image.m_nWidth, image.m_nHeight, maxWidth, maxHeight, &w, &h);
            if (w != image.m_nWidth || h != image.m_nHeight)
                image.ResizeImage(w, h);
        }
        // The second argument is the compress flag, fixed to false: the clinic's compression
        // setting, which the intra-oral import follows, does not apply to photos.
        saved = image.SaveDicomFile(stored, false, true, true, true);
    }
    if (!saved) {
        // Without a folder there is no full path to show, so the message names the relative one.
        const QString line = GetMultiString(19, 5) + (stored.isEmpty() ? relative + fileName : stored);
        LogError(js, line + QStringLiteral("File Error"));
        ShowBox(js, line, QStringLiteral("File Error"));
        return QString();
    }

    // 11.
    ExportToCharts(js, &image, &info, QStringLiteral("VI"), index);
    // Must follow the chart export, which still takes the image.
    image.ReleaseImage(false);

    // 12-17. the row's position is what the panels and the viewer get too
    const IMAGE_TABLE row = CaptureImageRow(info, fileName, relative, QStringLiteral("06"), position);
    if (!RecordStoredImage(js, row, QStringLiteral("CAMERA"), CameraPositionName(position), stored, imagePath,
                           QString()))
        return QString();
    LogInfo(js, QStringLiteral("End InputImageForCamera"));
    return stored;
}
