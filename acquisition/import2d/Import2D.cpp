/*
 * Imports waiting 2D captures into the image store. A run first takes a panorama the program
 * reconstructed itself, then scans the incoming folder and hands each image to the importer of its
 * kind; the one for panoramic, cephalometric and TMJ images is defined here. It goes from
 * CaptureInfo.ini and the patient through the raw pixels to a DICOM file, side files and a
 * database row, and returns an empty string on failure. Both share session fields: the
 * reconstruction flag steers the importer, which in turn leaves the word and code for the capture
 * count.
 */
#include "Import2D.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "Session.h"
#include "CaptureCount.h"
#include "CaptureImport.h"
#include "CaptureInfoFile.h"
#include "CaptureScan.h"
#include "CSWMainWnd.h"
#include "CSelPatForm.h"
#include "DicomFileUtil.h"
#include "DicomPatch.h"
#include "FileUtil.h"
#include "ImageInfo.h"
#include "IniFile.h"
#include "IntraCameraImport.h"
#include "TmjImport.h"
#include "UiClock.h"
#include "IpcDispatcher.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "Paths.h"
#include "RawCapture.h"
#include "WindowMessage.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <atomic>
#include <utility>
#include <vector>

namespace {

using capimport::DeleteFileForce;
using capimport::ShowBox;

// Sections of CaptureInfo.ini, in the spelling with blanks. They are not sections of the main ini
// file, which IniText and IniInt read.
const QString kTwoD = QStringLiteral("2D setting");
const QString kPatientInfo = QStringLiteral("Patient Info");


// The study counter of the panoramic, cephalometric and TMJ imports (process lifetime).
std::atomic<int> g_studyCounter{0};

// What differs between the kinds. The section names the place in the main ini file where a site
// can set its own modality; modality and description are used when the ini file or the patient
// record gives none. The type code goes into the database row, the type name only into the record
// shown on screen.
struct KindInfo {
    const char* section;
    const char* modality;
    const char* description;
    const char* iPro;
    const char* typeCode;
    const char* typeName;
};

KindInfo KindOf(int kind, bool tmjPanorama)
{
    if (kind == kCaptureCeph)
        return {"Dicom_Cephalo", "DX", "CEPHALO", "CE", "04", "CEPHALO"};
    if (kind == kCaptureTmj)
        return {"Dicom_TMJ", "PX", "TMJ", "PA", "08", "TMJ"};
    // A panorama taken in TMJ mode keeps the panoramic ini section, modality and description, but
    // is filed under the type code 08 of the TMJ images instead of 03.
    if (tmjPanorama)
        return {"Dicom_Panorama", "PX", "PANORAMA", "PA", "08", "TMJ"};
    return {"Dicom_Panorama", "PX", "PANORAMA", "PA", "03", "PANORAMA"};
}

QString CephViewName(int imageType)
{
    static const char* const names[] = {"[LATERAL]", "[FRONTAL]", "[SMV]", "[CARPUS]", "[WATERS VIEW]"};
    // The image type comes straight from CaptureInfo.ini, so it is checked before it indexes the
    // table: 1 gives "[FRONTAL]", while 5 or -1 gives an empty text.
    return imageType >= 0 && imageType <= 4 ? QLatin1String(names[imageType]) : QString();
}

// The file name with `from` replaced by `to` without regard to case; the folders keep their case.
QString ReplaceInFileName(const QString& path, const QString& from, const QString& to)
{
    // Only the last part of the path is changed, so a folder that happens to be called panorama
    // stays as it is: "in/panorama/Panorama.raw" becomes "in/panorama/0001.raw". A name without
    // the searched text is kept, and callers compare the result with their input to notice that.
    const QFileInfo fi(path);
    QString name = fi.fileName();
    name.replace(from, to, Qt::CaseInsensitive);
    return fi.dir().filePath(name);
}

// The stored file's name with its ".dcm" ending replaced.
QString Beside(const QString& storedPath, const QString& ending)
{
    QString p = storedPath;
    // "x_0001.dcm" with the ending "_raw" becomes "x_0001_raw". A path with another ending is kept
    // whole and only extended.
    if (p.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive))
        p.chop(4);
    return p + ending;
}

// A value an IS element can hold: an optional sign and up to 12 digits.
bool IsIntegerString(const QString& text)
{
    // A sign and eleven digits together fill the 12 characters an IS value may have. Blanks around
    // the number match too, so callers trim before they store the text. A decimal such as "14.1"
    // does not match.
    static const QRegularExpression integer(QStringLiteral("^\\s*[+-]?\\d{1,11}\\s*$"));
    return integer.match(text).hasMatch();
}

QString MainIni()
{
    return GetMainIniPath();
}

QString IniText(const QString& section, const QString& key, const QString& def = QString())
{
    return tz::IniFile::ReadString(MainIni(), section, key, def);
}

int IniInt(const QString& section, const QString& key, int def)
{
    return tz::IniFile::ReadInt(MainIni(), section, key, def);
}

} // namespace

// Builds the memo in layers. With "70", "10" and "14.1", no dose and show2DInfo set, it is "70kV,
// 10mA, 14.10s". A dose text brings the exposure line even when show2DInfo is off. Auto panorama
// then replaces whatever was there, and the multi-layer note is appended last, so both together
// give "Auto Panorama Multi-Layer".
QString CaptureMemo(const QString& kvp, const QString& ma, const QString& exposure, const QString& dap, bool show2DInfo,
                    bool autoPanorama, bool multiLayer)
{
    QString memo;
    const int kv = kvp.trimmed().toInt();
    const int mA = ma.trimmed().toInt();
    // strtod takes the leading number and gives 0 for a text without one, so an odd exposure text
    // still yields a memo.
    const double seconds = std::strtod(exposure.toLatin1().constData(), nullptr);
    if (!dap.isEmpty())
        memo = QString::asprintf("%dkV, %dmA, %.2fs, DAP %.2fdGy*cm2", kv, mA, seconds,
                                 std::strtod(dap.toLatin1().constData(), nullptr));
    else if (show2DInfo)
        memo = QString::asprintf("%dkV, %dmA, %.2fs", kv, mA, seconds);
    if (autoPanorama)
        memo = QStringLiteral("Auto Panorama");
    if (multiLayer)
        memo += QStringLiteral(" Multi-Layer");
    return memo;
}

QString CaptureGeometryText(const QString& pInit, const QString& traj, const QString& imageCount,
                            const QString& projWidth, QString teethMode)
{
    const int count = imageCount.trimmed().toInt();
    // The mode "-1" is also the default for a missing key. With 2800 frames it becomes "1"; with
    // 2600 it stays "-1", but the text is still built because the count is above 2500.
    if (teethMode == QLatin1String("-1") && count > 2700)
        teethMode = QStringLiteral("1");
    // At 2500 frames or fewer only mode "1" gets a text, so an ordinary short capture leaves the
    // geometry field empty.
    if (count <= 2500 && teethMode != QLatin1String("1"))
        return QString();
    return QStringList{pInit, traj, imageCount, projWidth, teethMode}.join(QLatin1Char('/'));
}

int NextSeriesNumber(const QString& lastAccession, int lastSeries, const QString& applyNo)
{
    // Images of one accession number in a row count up, and a change starts again at 1: after "A7"
    // with series 3, another "A7" gets 4 and "A8" gets 1. Only the last accession is remembered,
    // so going back to "A7" after "A8" starts at 1 again.
    return lastAccession == applyNo ? lastSeries + 1 : 1;
}

// Carries one image through numbered steps and returns the path of the stored file. Up to the save
// a failure simply ends the import, as the store holds no file of this image yet. From the save
// on, new and moved files are noted in an undo list, so that a refused database row can take them
// back. The capture's own folder is deleted only after the row has been written. An imageNumber of
// 0 marks the program's own reconstruction and keeps its projection frames from being moved.
QString InputImageForPanoCepTMJ(const CJobSession& js, const QString& imagePath, const QString& baseName,
                                const QString& captureFile, int imageNumber, int kind)
{
    using namespace capimport;
    LogInfo(js, QStringLiteral("Start InputImageForPanoCepTMJ"));
    // Checked first because the readers fall back to defaults for a missing file; the import would
    // otherwise go on with an empty chart number and no size.
    if (!QFileInfo::exists(captureFile)) {
        LogError(js, QStringLiteral("pano 1.Captureinfo.ini file not exist, ini path : %1").arg(captureFile));
        return QString();
    }
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());
    const auto text = [&captureFile](const QString& section, const QString& key, const QString& def, int size) {
        return capinfo::ReadText(captureFile, section, key, def, size);
    };
    const auto integer = [&captureFile](const QString& key, int def = 0) {
        return capinfo::ReadInt(captureFile, kTwoD, key, def);
    };

    // 2. patient
    const QString chartNo = text(kPatientInfo, QStringLiteral("ChartNo"), QString(), 128);
    PATIENT_TABLE patient;
    QString error;
    const PatientLookup found = FindCapturePatient(js, chartNo, &patient, &error);
    // An unknown patient or an unusable chart number sets the capture aside: a later run would fail the same way.
    if (found != PatientLookup::QueryFailed && (found == PatientLookup::Missing || !IsChartFolderName(chartNo)))
        capinfo::RenameToErrorFile(captureFile);
    // A failed query ends the import here too, but CaptureInfo.ini keeps its name in that case, so
    // a later run can find the capture again.
    if (RefuseCapturePatient(js, found, chartNo, error))
        return QString();

    // 3. image size
    const QFileInfo image(imagePath);
    // The file name counts as well as the kind: an image called panorama gets the panoramic
    // treatment even when another kind was passed.
    const bool panorama = kind == kCapturePano || image.fileName().contains(QLatin1String("panorama"), Qt::CaseInsensitive);
    int width = integer(QStringLiteral("Width"));
    int height = integer(QStringLiteral("Height"));
    auto refuseSize = [&](const QString& why) {
        const QString line = GetMultiString(19, 23) + imagePath + QStringLiteral(" (") + why + QLatin1Char(')');
        LogError(js, line + QStringLiteral(" File Error"));
        js.Screen()->HideProgress();
        ShowBox(js, line, QStringLiteral("File Error"));
        return QString();
    };
    // Tested before the size is derived, since that calculation starts from the length of the
    // image file.
    if (!image.isFile())
        return refuseSize(QStringLiteral("no image file"));
    // A missing Width reads as 0 and lands here. Only panoramas have this way out; other kinds
    // without a size are refused below.
    if (panorama && width <= 0) {
        if (!rawcap::DerivePanoramaSize(image.size(), integer(QStringLiteral("ProjHeight")), &width, &height))
            return refuseSize(QStringLiteral("neither Width nor a usable ProjHeight"));
        // Height is written before Width because a missing Width is what triggers the derivation.
        // If the work stops between the two writes, the next run derives the size again.
        capinfo::WriteInt(captureFile, kTwoD, QStringLiteral("Height"), height);
        capinfo::WriteInt(captureFile, kTwoD, QStringLiteral("Width"), width);
    }
    if (width <= 0 || height <= 0)
        return refuseSize(QStringLiteral("no image size"));
    // The raw file itself is widened to the width AlignedWidth gives, and the new Width goes back
    // into CaptureInfo.ini. File and key have to change together: a later run that read the old
    // width against the padded file would see shifted rows.
    if (width % 8 != 0) {
        const int wide = rawcap::AlignedWidth(width);
        if (!rawcap::PadRawImageWidth(imagePath, width, height, wide, &error))
            return refuseSize(error);
        width = wide;
        capinfo::WriteInt(captureFile, kTwoD, QStringLiteral("Width"), width);
    }

    // 4. the remaining keys, the header, the series and the UIDs
    const QString isTmj = text(kTwoD, QStringLiteral("IsTMJ"), QStringLiteral("0"), 128);
    // Any text other than "0" counts as TMJ mode, and a missing key reads as "0". The flag is
    // meant for panoramas only; a capture of the TMJ kind gets its values through its kind.
    const bool tmjPanorama = kind == kCapturePano && isTmj != QLatin1String("0");
    const KindInfo k = KindOf(kind, tmjPanorama);
    const double spacingX = capinfo::ReadDecimal(captureFile, kTwoD, QStringLiteral("SpacingX"), 128);
    const double spacingY = capinfo::ReadDecimal(captureFile, kTwoD, QStringLiteral("SpacingY"), 128);
    const QString kvp = text(kTwoD, QStringLiteral("KVP"), QString(), 256);
    const QString ma = text(kTwoD, QStringLiteral("MA"), QString(), 256);
    const QString dap = text(kTwoD, QStringLiteral("DAP"), QString(), 256);
    // Cut to seven characters here, so the header, the memo and the database values all work from
    // the same shortened text.
    const QString exposure = text(kTwoD, QStringLiteral("Exposure_time"), QStringLiteral("0"), 260).left(7);
    const QString pInit = text(kTwoD, QStringLiteral("PInitValue"), QString(), 256);
    const QString traj = text(kTwoD, QStringLiteral("Traj_Mode"), QString(), 256);
    const QString imageCountText = text(kTwoD, QStringLiteral("ImageCount"), QString(), 256);
    const QString projWidth = text(kTwoD, QStringLiteral("ProjWidth"), QString(), 256);
    const QString teethMode = text(kTwoD, QStringLiteral("TeethMode"), QStringLiteral("-1"), 256);
    const bool autoLandmark = integer(QStringLiteral("AutoLandmark")) != 0;
    const bool isChild = integer(QStringLiteral("IsChild")) != 0;
    const int sinusMode = integer(QStringLiteral("SinusMode"));
    const bool autoPanorama = integer(QStringLiteral("AutoPanorama")) != 0;
    const int imageType = integer(QStringLiteral("ImageType"));

    // The clock is read once, and the dates, the UIDs and the row all use this one value. Separate
    // readings could fall on both sides of midnight and give the file and its row different study
    // dates.
    const QDateTime now = UiNow();
    const QString stamp = now.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
    // The stamp has 17 digits: the first eight are the date, the next six the time, and the last
    // three the milliseconds.
    const QString studyDate = stamp.left(8);
    const QString studyTime = stamp.mid(8, 6);
    const QString lastAsse = IniText(QStringLiteral("PACS_SEND"), QStringLiteral("last_asse")).left(255);
    const int seriesNumber = NextSeriesNumber(lastAsse, IniInt(QStringLiteral("PACS_SEND"), QStringLiteral("last_series_num"), 1),
                                              patient.PATIENT_APPLYNO);
    if (lastAsse != patient.PATIENT_APPLYNO)
        WriteIniString(QStringLiteral("PACS_SEND"), QStringLiteral("last_asse"), IniValueText(patient.PATIENT_APPLYNO), MainIni());
    // The number is saved before the image is loaded or stored, so a failed import uses it up and
    // leaves a gap in the series, but a number is not handed out twice in a row for the same
    // accession.
    WriteIniString(QStringLiteral("PACS_SEND"), QStringLiteral("last_series_num"), QString::number(seriesNumber), MainIni());

    QString studyUid;
    if (IniInt(QStringLiteral("Worklist"), QStringLiteral("assession_uid_use"), 0) != 0)
        studyUid = AccessionStudyUid(patient.PATIENT_APPLYNO);
    // Covers both a switched-off setting and an accession number that gives no UID. The counter is
    // raised only on this path, and it keeps two captures with the same time stamp apart.
    if (studyUid.isEmpty())
        studyUid = CaptureStudyUid(stamp, g_studyCounter++);
    const QString seriesUid = CaptureSeriesUid(studyUid, seriesNumber);
    // Seconds and milliseconds as five digits: second 7 and millisecond 42 give "07042". The
    // series UID in front carries the rest of the identity.
    const QString sopUid = CaptureSopUid(seriesUid, now.toString(QStringLiteral("sszzz")));

    IMAGE_INFO info;
    FillPatientHeader(&info, chartNo, patient);
    info.PhysicianIdSequence = patient.PHYSICIAN_ID_SEQUENCE;
    SetCaptureDates(&info, stamp);
    info.SeriesNumber = QString::number(seriesNumber);
    info.InstanceNumber = QString::number(imageNumber);
    info.StudyInstanceUID = studyUid;
    info.SeriesInstanceUID = seriesUid;
    info.SOPInstanceUID = sopUid;
    info.KVP = kvp;
    // Exposure Time and X-Ray Tube Current are integer strings in a DICOM file; a capture's decimal seconds stay in
    // the row, where the viewer's dose table finds them.
    info.XZorTubeCurrent = IsIntegerString(ma) ? ma.trimmed() : QString();
    info.ExposureTime = IsIntegerString(exposure) ? exposure.trimmed() : QString();
    if (!dap.isEmpty())
        info.ImageAndFluoroscopyAreaDoseProduct = dap;
    info.CaptureGeometry = panorama ? CaptureGeometryText(pInit, traj, imageCountText, projWidth, teethMode) : QString();
    info.ImageWidth = width;
    info.ImageHeight = height;

    // 5.
    const QString modality = IniText(QLatin1String(k.section), QStringLiteral("Modality")).left(259);
    // A modality set in the main ini file wins over the built-in one. The row later copies
    // info.Modality, so file and database agree.
    info.Modality = modality.isEmpty() ? QLatin1String(k.modality) : modality;
    info.StudyDescription = patient.PATIENT_EXAMNAME.isEmpty() ? QLatin1String(k.description) : patient.PATIENT_EXAMNAME;
    info.BodyPartExamined = js.Cfg().m_strBodyPart;
    info.InstitutionName = js.Cfg().m_strHospitalName;
    info.ImageOrientationPatient = QStringLiteral("1\\0.0\\0.0\\0.0\\1\\0.0");
    info.PixelSpacing = QString::asprintf("%.3f\\%.3f", spacingX, spacingY);
    // Starting window for all kinds; step 8 may replace it for panoramas and cephalograms before
    // the dataset is created.
    info.WindowCenter = QStringLiteral("128");
    info.WindowWidth = QStringLiteral("256");
    // Slope 1 and intercept 0 leave the stored pixel values as they are.
    info.RescaleIntercept = QStringLiteral("0");
    info.RescaleSlope = QStringLiteral("1");

    // 6.
    CMedImage a;
    // Nothing has been written to the store at this point, so a failure needs no undo.
    if (!a.LoadImageFromRaw(&info, imagePath, true)) {
        const QString line = GetMultiString(19, 23) + imagePath;
        LogError(js, line + QStringLiteral(" File Error"));
        js.Screen()->HideProgress();
        ShowBox(js, a.m_strMessage.isEmpty() ? line : line + QStringLiteral("\r\n") + a.m_strMessage,
                QStringLiteral("File Error"));
        return QString();
    }

    // 7. the second exposure of a panorama, as a gray picture
    const QString second = ReplaceInFileName(imagePath, kind == kCaptureCeph ? QStringLiteral("cephalo")
                                                                              : QStringLiteral("panorama"),
                                             QStringLiteral("0001"));
    QImage secondPicture;
    // The comparison with imagePath guards against a name without the searched word, where the
    // replacement changes nothing and the main image would be taken for its own second exposure.
    if (panorama && second != imagePath && QFileInfo(second).isFile()) {
        const int h2 = integer(QStringLiteral("Height"));
        const qint64 length = QFileInfo(second).size();
        // The width follows from the file length at two bytes a pixel: 4,000,000 bytes at a height
        // of 1000 give 2000 columns. Width from CaptureInfo.ini may be the padded one, and the
        // second file was not padded. The height test comes first to avoid a division by zero.
        if (h2 > 0 && length / h2 / 2 > 0)
            secondPicture = rawcap::GrayPictureFromRaw(second, int(length / h2 / 2), h2);
    }

    // 8.
    info.ManufacturerModelName = js.Cfg().m_strMode;
    // Panoramas and cephalograms each have their own switch and pair of values. These have to be
    // in info before CreateDicomDataset receives it.
    if (panorama && IniInt(QStringLiteral("DISPLAY"), QStringLiteral("ChangePanoWL"), 0) != 0) {
        info.WindowCenter = QString::number(IniInt(QStringLiteral("DISPLAY"), QStringLiteral("PANO_Window Center"), 128));
        info.WindowWidth = QString::number(IniInt(QStringLiteral("DISPLAY"), QStringLiteral("PANO_Window Width"), 256));
    } else if (kind == kCaptureCeph && IniInt(QStringLiteral("DISPLAY"), QStringLiteral("ChangeCephWL"), 0) != 0) {
        info.WindowCenter = QString::number(IniInt(QStringLiteral("DISPLAY"), QStringLiteral("CEPH_Window Center"), 128));
        info.WindowWidth = QString::number(IniInt(QStringLiteral("DISPLAY"), QStringLiteral("CEPH_Window Width"), 256));
    }

    // 9.
    if (!a.CreateDicomDataset(&info, true)) {
        const QString line = QStringLiteral("Dicom information is not created");
        LogError(js, line);
        ShowBox(js, line);
        return QString();
    }

    // 10.
    const QString relative = StoreRelativeFolder(chartNo, studyDate, QStringLiteral("MULTI_2D"));
    const QString storeFolder = MakeStoreFolder(folders.storeRoot, relative);
    const QString fileName = QStringLiteral("%1_%2.dcm").arg(baseName).arg(imageNumber, 4, 10, QLatin1Char('0'));
    // An empty store folder leaves this path empty, which makes saved false further down, so a
    // folder that could not be made is reported together with a failed save in step 16.
    const QString stored = storeFolder.isEmpty() ? QString() : QDir(storeFolder).filePath(fileName);

    // 11-12.
    const int sharpen = IniInt(QStringLiteral("DISPLAY"), QStringLiteral("panosharpen"), 0);
    // Sharpening is done on the image in memory, so it must come before the save; the raw file of
    // the capture is not touched.
    if (panorama && sharpen > 0)
        a.SharpenByLevel(sharpen);
    // The empty path is tested first, so SaveDicomFile is not called without a target. The steps
    // up to 15 check saved themselves, and the failure is reported once in step 16.
    bool saved = !stored.isEmpty() && a.SaveDicomFile(stored, js.Cfg().m_bCompress != 0, true, true, false);
    // Files made in the store and files moved into it are kept in separate lists, because the
    // capture still has the originals of the first but has lost those of the second.
    CaptureUndo undo;
    if (saved)
        undo.made << stored;

    // 13. landmarks
    if (saved && autoLandmark) {
        const QString from = ReplaceInFileName(imagePath, QStringLiteral(".raw"), QStringLiteral(".auto"));
        const QString to = Beside(stored, QStringLiteral(".auto"));
        // QFile::copy does not overwrite, so an older file of that name has to go first. A missing
        // landmark file makes the copy fail, and the image is then stored without landmarks.
        QFile::remove(to);
        if (QFile::copy(from, to))
            undo.made << to;
    }
    // 14. multi-layer stack
    bool multiLayer = false;
    if (saved) {
        const QFileInfoList entries = image.dir().entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& e : entries) {
            // The first file by name that contains "0000_" is taken as the stack. The break below
            // ends the search even when its copy failed, and the memo then carries no multi-layer
            // note.
            if (!e.fileName().contains(QLatin1String("0000_")))
                continue;
            const QString to = QDir(storeFolder).filePath(baseName + QStringLiteral("_Multi-Layer.raw"));
            QFile::remove(to);
            if (QFile::copy(e.filePath(), to)) {
                undo.made << to;
                multiLayer = true;
            }
            break;
        }
    }
    // 15. a child's image carries the private mark; the stored file is replaced only by a complete re-save
    if (saved && isChild) {
        const QString temp = Beside(stored, QStringLiteral("_temp.dcm"));
        QFile::remove(temp);
        if (QFile::copy(stored, temp)) {
            QString childError;
            if (!ResaveDicomWithChildTag(temp, &childError)) {
                LogError(js, QStringLiteral("IsChild re-save failed, the image is kept without it : ") + childError);
                QFile::remove(stored);
                QFile::copy(temp, stored);
            }
            QFile::remove(temp);
        }
    }
    // 16.
    if (!saved) {
        const QString line = GetMultiString(19, 5) + stored;
        LogError(js, line + QStringLiteral("File Error"));
        undo.Revert();
        ShowBox(js, line, QStringLiteral("File Error"));
        return QString();
    }

    // 17. side files of the second exposure
    if (kind == kCaptureCeph && second != imagePath && QFileInfo(second).isFile()) {
        const QString to = Beside(stored, QStringLiteral("_raw"));
        // The cephalogram's second file is moved as raw data, unlike the panorama's, which is
        // saved as a JPEG picture. It is entered as moved, with both paths, so that undoing can
        // bring it back.
        if (MoveCaptureFile(second, to))
            undo.moved.emplace_back(second, to);
    } else if (!secondPicture.isNull()) {
        const QString to = Beside(stored, QStringLiteral("_ori.jpg"));
        if (secondPicture.save(to, "JPG"))
            undo.made << to;
    }

    // 18.
    ExportToCharts(js, &a, &info, QLatin1String(k.iPro), imageNumber);

    // 19. projection frames for a later reconstruction
    const int imageCount = integer(QStringLiteral("ImageCount"));
    // Moving the frames is on unless the main ini file says otherwise. It also needs an ordinary
    // panorama with a frame count: sinus captures, the program's own reconstruction and image
    // number 0 are left out.
    const bool moveProjection = IniInt(QStringLiteral("SETTING"), QStringLiteral("MoveProjection"), 1) != 0;
    bool framesMoved = false;
    if (moveProjection && sinusMode == 0 && kind == kCapturePano && !js.Session().m_bPanoReconBusy && imageCount != 0
        && imageNumber != 0) {
        QString frameFolder = image.absolutePath();
        const QString sliceRoot = QDir::cleanPath(folders.incoming);
        // The frames lie under the projection root in a folder with the same relative path as the
        // image: for an image in "in/c1" they are looked for in "proj/c1". The slash in the test
        // keeps "in2" from passing as a folder inside "in".
        if (frameFolder.startsWith(sliceRoot + QLatin1Char('/')))
            frameFolder = QDir::cleanPath(folders.projRoot) + frameFolder.mid(sliceRoot.size());
        if (QFileInfo(QDir(frameFolder).filePath(QStringLiteral("0000.raw"))).isFile()) {
            js.Screen()->BeginProgress(imageCount);
            bool all = true;
            for (int j = 0; j < imageCount; ++j) {
                const QString from = QDir(frameFolder).filePath(QString::asprintf("%04d.raw", j));
                const QString to = QDir(storeFolder).filePath(QStringLiteral("%1_%2.raw").arg(baseName).arg(j, 4, 10, QLatin1Char('0')));
                if (MoveCaptureFile(from, to)) {
                    undo.moved.emplace_back(from, to);
                } else {
                    // One frame that cannot be moved does not stop the others. It only keeps the
                    // frame folder from being deleted below, so the remaining file is not lost.
                    all = false;
                    LogError(js, QStringLiteral(" proj file move error,  proj : %1 dst : %2").arg(from, to));
                }
                js.Screen()->StepProgress(QStringLiteral("%1 ( %2 / %3 )").arg(GetMultiString(19, 89)).arg(j + 1).arg(imageCount));
            }
            const QString projectFile = QDir(storeFolder).filePath(baseName + QStringLiteral("_CaptureInfo.ini"));
            // After this move captureFile no longer exists at its old path, so every key has to be
            // read before this point. The caller allows for it by checking that the file is there
            // before removing it.
            if (MoveCaptureFile(captureFile, projectFile)) {
                undo.moved.emplace_back(captureFile, projectFile);
            } else {
                LogError(js, QStringLiteral(" Captureinfo.ini file move error,  proj : %1 dst : %2").arg(captureFile, projectFile));
            }
            if (all)
                DeleteFolderTree(frameFolder);
            framesMoved = true;
        }
    }

    // 20.
    const QString memo = CaptureMemo(kvp, ma, exposure, dap,
                                     IniInt(QStringLiteral("SETTING"), QStringLiteral("Show2DInfo"), 0) != 0,
                                     autoPanorama, multiLayer);

    // 21. the row
    IMAGE_TABLE row;
    row.SOPINSTANCE_UID = info.SOPInstanceUID;
    row.STUDY_UID = info.StudyInstanceUID;
    row.SERIES_UID = info.SeriesInstanceUID;
    row.PATIENT_ID = chartNo;
    row.SERIES_NUM = QString::number(seriesNumber);
    row.MEMO = memo;
    row.IMAGE_NUM = QString::number(imageNumber);
    row.FILE_NAME = fileName;
    row.FILE_PATH = relative;
    row.STORAGE_NUM = QStringLiteral("0");
    row.TYPE_CODE = QLatin1String(k.typeCode);
    // The cephalometric view as two digits, so image type 3 gives "03"; the other kinds have "00".
    row.TYPE_CODE_SUB = kind == kCaptureCeph ? QString::asprintf("%02d", imageType) : QStringLiteral("00");
    row.STUDY_DATE = studyDate;
    row.STUDY_TIME = studyTime;
    row.MODALITY = info.Modality;
    // The name is stored without ".ini". It is set only when frames went into the store, so a row
    // without it has none to reconstruct from.
    if (kind == kCapturePano && sinusMode == 0 && framesMoved && !tmjPanorama && imageNumber != 0)
        row.PROJECTINI = baseName + QStringLiteral("_CaptureInfo");
    // Cleared so that a code left by an earlier panorama does not survive a capture that sets
    // none.
    js.Session().m_strCaptureCountCode.clear();
    CAPTURE_VALUES values{kvp, ma, exposure, dap};
    if (const RowWrite w = InsertCaptureRow(js, row, values, &error); w != RowWrite::Done) {
        const QString line = GetMultiString(19, 24) + error;
        LogError(js, QStringLiteral("%1 DB Error INSERT INTO image (%2)").arg(line, row.SOPINSTANCE_UID));
        // Nothing of the capture stays half in the store: the next run finds it as the capture program left it.
        // A row that may still appear keeps its files.
        if (w == RowWrite::NotDone)
            undo.Revert();
        ShowBox(js, line, QStringLiteral("DB Error"));
        return QString();
    }
    // Set only once the row is in the database. The folder run reads these fields after its loop,
    // so they describe the last panorama or cephalogram stored.
    if (kind == kCapturePano) {
        js.Session().m_strCaptureCountWord = tmjPanorama ? QStringLiteral("pano_tmj") : QStringLiteral("pano");
        js.Session().m_strCaptureCountCode = tmjPanorama ? QStringLiteral("11") : QStringLiteral("10");
    } else if (kind == kCaptureCeph) {
        js.Session().m_strCaptureCountWord = QStringLiteral("ceph");
    }

    // 22.
    MarkPatientExamined(js, chartNo, studyDate);

    // 23-24.
    IMAGE_TABLE record = row;
    // The screen gets its own copy with the view as a text instead of a code and without the memo.
    // The row itself has already been written and is not affected.
    record.TYPE_CODE_SUB = QStringLiteral("00");
    record.TYPE_NAME = QLatin1String(k.typeName);
    record.TYPE_NAME_SUB = kind == kCaptureCeph ? CephViewName(imageType) : QString();
    record.MEMO.clear();
    js.Screen()->ShowStoredImage(record, panorama && !js.Session().m_bPanoReconBusy && imageCount != 0);

    // 25. the capture folder (only the reconstruction's own files when the image lay in the incoming folder itself)
    if (!(kind == kCaptureCeph && IniInt(QStringLiteral("Projection"), QStringLiteral("DeleteCephImg"), 1) == 0)) {
        const QString folder = image.absolutePath();
        // When the image lies directly in the incoming folder, deleting that folder would take
        // every other waiting capture with it, so only the image and its second exposure are
        // removed.
        if (QDir::cleanPath(folder) == QDir::cleanPath(folders.incoming)) {
            for (const QString& f : {image.fileName(), QFileInfo(second).fileName()})
                QFile::remove(QDir(folder).filePath(f));
        } else {
            DeleteFolderTree(folder);
        }
    }
    LogInfo(js, QStringLiteral("End InputImageForPanoCepTMJ"));
    return stored;
}

int SearchIncomeFolderForPanoCepIntraCamera(const CJobSession& js, const tz::CancelToken& token)
{
    using namespace capimport;
    LogInfo(js, QStringLiteral("Start SearchIncomeFolderForPanoCepIntraCamera"));
    const CAPTURE_FOLDERS folders = CaptureFolders(js.Cfg());
    // Asked by the scan before each entry and by the import loop before each image, so a stop
    // takes effect between images and not in the middle of one.
    const auto keepGoing = [&js, &token] { return !token.IsCancelled() && !js.IsClosing(); };

    // 2-3. the program's own reconstructed panorama
    if (js.Session().m_bPanoReconBusy) {
        // The reconstruction leaves panorama.raw in the incoming folder itself, where the scan
        // below, which only looks into sub-folders, would not find it. It is therefore imported
        // here.
        js.WriteLog(QStringLiteral("progress 101"), 0);
        QString error;
        const QString reconPanorama = QDir(folders.incoming).filePath(QStringLiteral("panorama.raw"));
        if (!rawcap::PrepareReconstructedPanorama(folders.incoming, &error))
            LogError(js, QStringLiteral("reconstructed panorama : ") + error);
        DeleteFilesByPattern(tz::JoinPath(folders.projRoot, QStringLiteral("*.*")));
        // Runs while the reconstruction flag is still set and passes image number 0; either one
        // keeps the importer from moving projection frames. The result is not looked at, and the
        // scan follows in any case.
        if (QFileInfo(reconPanorama).isFile())
            InputImageForPanoCepTMJ(js, reconPanorama, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")),
                                    QDir(folders.incoming).filePath(QStringLiteral("CaptureInfo.ini")), 0, kCapturePano);
        // Cleared before the scan, so that the panoramas found there are treated as ordinary
        // captures and may move their frames.
        js.Session().m_bPanoReconBusy = 0;
    }

    // 4.
    QString lastFolder;
    const std::vector<CAPTURE_ITEM> items = ScanIncomingFolder(folders.incoming, keepGoing, &lastFolder);
    // 5.
    if (items.empty()) {
        js.Screen()->HideProgress();
        // An empty scan ends the run with -1 and without an IPC message, also when a reconstructed
        // panorama has just been imported.
        return -1;
    }
    // 6.
    const int count = int(items.size());
    js.Screen()->BeginProgress(count);
    const bool korean = GetLanguageIndex(MainIni()) == 0;
    // Folders whose every image was stored, and whether any image failed.
    QStringList failedInfos;
    bool anyFailed = false;
    int lastCode = 0;
    for (int i = 0; i < count; ++i) {
        if (!keepGoing()) {
            anyFailed = true;
            break;
        }
        const CAPTURE_ITEM& item = items[size_t(i)];
        js.Session().m_bImageImportBusy = 1;
        const QString chartNo = capinfo::ReadText(item.captureInfo, kPatientInfo, QStringLiteral("ChartNo"), QString(), 260);
        lastCode = item.kind;
        // Taken anew for each image, as it becomes the first part of the stored file's name.
        const QString baseName = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
        QString stored;
        if (item.kind == kCaptureIntra) {
            stored = InputImageForIntraOral(js, item.imagePath, baseName, item.captureInfo, item.indexInFolder);
        } else if (item.kind == kCaptureCamera) {
            stored = InputImageForCamera(js, item.imagePath, baseName, item.captureInfo, item.indexInFolder);
        } else {
            // The number here is the position in the whole run, counted from 1, whereas the other
            // two importers get the position in the folder, counted from 0. It must not be 0, or
            // the importer would leave the projection frames where they are.
            stored = InputImageForPanoCepTMJ(js, item.imagePath, baseName, item.captureInfo, i + 1, item.kind);
        }
        const QString progress = CaptureProgressText(item.kind, i + 1, count);
        if (stored.isEmpty()) {
            anyFailed = true;
            // The images of a folder share this path, so one failed intra-oral image also holds
            // back CaptureInfo.ini for its neighbours that were stored.
            failedInfos << item.captureInfo;
        } else {
            js.Screen()->SetProgressText(progress);
            // A missing download folder only skips the sending; the image is stored already and
            // does not count as failed.
            if (js.Cfg().m_bSendDicom && folders.download.isEmpty()) {
                LogError(js, QStringLiteral("Dicom Send skipped: no download folder"));
            } else if (js.Cfg().m_bSendDicom) {
                // The copy is numbered by i from 0, so a panorama stored with the ending _0003 is
                // sent as _0002.
                const QString copy = QDir(folders.download).filePath(
                    QStringLiteral("%1_%2.dcm").arg(baseName).arg(i, 4, 10, QLatin1Char('0')));
                // The stored file's own UID and name (its header only); the listed patient's name where he is known.
                std::vector<DicomPatch::ElementText> header{{0x0008, 0x0018, {}}, {0x0010, 0x0010, {}}};
                DicomPatch::ReadElementTexts(stored, header);
                const QString sop = header[0].value;
                QString name = header[1].value;
                PATIENT_TABLE patient;
                // The database is asked only when the language index is not 0. If the patient is
                // not found, the name from the file's header stays.
                if (!korean && !chartNo.isEmpty() && FindCapturePatient(js, chartNo, &patient) == PatientLookup::Found)
                    name = patient.PATIENT_NAME;
                SendStoredCopy(js, stored, copy, CaptureStorageNode(item.kind), !korean, name, sop);
            }
        }
        js.Screen()->StepProgress(progress);
    }

    // 9. (an image that failed keeps its capture for a later run)
    js.Screen()->HideProgress();
    js.Session().m_bImageImportBusy = 0;
    QStringList doneFolders;
    for (const CAPTURE_ITEM& item : items) {
        if (failedInfos.contains(item.captureInfo))
            continue;
        const QString folder = QFileInfo(item.captureInfo).absolutePath();
        // Several images can come from one folder, and each folder should get its mark only once.
        if (!doneFolders.contains(folder))
            doneFolders << folder;
        // The file may be gone already: the importer moves it into the store with the projection
        // frames or deletes it with the capture folder.
        if (QFileInfo::exists(item.captureInfo)) {
            // Windows refuses to delete a read-only file, so the owner's write permission is added
            // first.
            QFile::setPermissions(item.captureInfo, QFile::permissions(item.captureInfo) | QFileDevice::WriteOwner);
            QFile::remove(item.captureInfo);
        }
    }
    if (anyFailed) {
        js.SendIPCMessage(QStringLiteral("[IPC_TESK_FAIL]"));
        LogError(js, QStringLiteral("Processed Image file not exist"));
    } else {
        js.Session().m_bPanoReconBusy = 0;
        js.SendIPCMessage(QStringLiteral("[IPC_TESK_END]"));
    }
    // The kind of the last image handled decides for the whole run: a panorama followed by an
    // intra-oral image ends in the resend branch and is not counted here. The panorama's code
    // comes from the importer, 10 or 11 for TMJ mode, while a cephalogram always uses 20.
    if (lastCode == kCapturePano && !anyFailed) {
        CaptureCount(js, js.Session().m_strCaptureCountWord, js.Session().m_strCaptureCountCode);
    } else if (lastCode == kCaptureCeph && !anyFailed) {
        CaptureCount(js, js.Session().m_strCaptureCountWord, QStringLiteral("20"));
    } else if (!anyFailed) {
        js.Screen()->ResendCurrentPatient(false);
    }
    LogInfo(js, QStringLiteral("End SearchIncomeFolderForPanoCepIntraCamera"));
    // The review dialog and the capture programs wait for this mark of every capture that was stored.
    for (const QString& folder : doneFolders) {
        const QString mark = QDir(folder).filePath(QStringLiteral("success"));
        bool made = false;
        for (int attempt = 0; attempt < 2 && !made; ++attempt) {
            QFile f(mark);
            // Opening for writing is enough to create the mark, which stays empty. A second try
            // follows a failed one, and a failure is only logged; it does not change the result of
            // the run.
            made = f.open(QIODevice::WriteOnly | QIODevice::Truncate);
            if (!made)
                LogInfo(js, QStringLiteral("File save failed"));
        }
        if (made)
            LogInfo(js, QStringLiteral("File save success"));
    }
    Q_UNUSED(lastFolder);
    return anyFailed ? -1 : 0;
}

// Connects the two import commands to their folder runs. The text argument of the 2D command is
// not used, since that run takes its folders from the configuration.
void AddCaptureImports(IpcEntries& entries)
{
    entries.importMultiTmj = [](const CJobSession& js, const tz::CancelToken& token) {
        return SearchIncomeFolderForMultiTmj(js, token);
    };
    entries.import2D = [](const CJobSession& js, const QString&, const tz::CancelToken& token) {
        return SearchIncomeFolderForPanoCepIntraCamera(js, token);
    };
}
