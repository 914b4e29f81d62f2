/*
 * Writes JPEG copies of an image for up to two chart programs, I-Pro and Dr.Pad, and starts a
 * linker program for each I-Pro file. The entry points either load a stored DICOM file or take an
 * image already in memory, and the exporting ones meet in ExportImage, which picks folder and file
 * name and has WriteJpegOfImage write the file. Errors are collected in the result and logged, so
 * a failure for one program does not stop the other. File names are chosen by looking at what
 * exists on disk; no name is reserved in advance. The I-Pro number travels in CHART_EXPORT_NAMING
 * and comes back as the number really used.
 */
#include "ChartExport.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "IniFile.h"
#include "ImageKit.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cmath>
#include <cstdio>

// Blanks around the code are ignored. A code not listed here, such as "01", gives an empty string,
// which ExportImage hands to the linker unchanged.
QString ChartModalityCode(const QString& typeCode)
{
    const QString c = typeCode.trimmed();
    if (c == QLatin1String("02") || c == QLatin1String("07"))
        return QStringLiteral("CT");
    if (c == QLatin1String("03") || c == QLatin1String("08"))
        return QStringLiteral("PA");
    if (c == QLatin1String("04"))
        return QStringLiteral("DX");
    if (c == QLatin1String("05"))
        return QStringLiteral("IO");
    if (c == QLatin1String("06"))
        return QStringLiteral("VI");
    return {};
}

int ChartDpiOfSpacing(const QString& pixelSpacing)
{
    bool ok = false;
    // Spacing text holds values separated by a backslash, and the first one counts. The test is
    // written as !(v > 0.0) so that NaN fails it too.
    const double v = pixelSpacing.section(QLatin1Char('\\'), 0, 0).trimmed().toDouble(&ok);
    if (!ok || !(v > 0.0) || !std::isfinite(v))
        return 0;
    // The spacing is in millimetres and 0.03937 is the inches in one: 0.1 gives 1 / 0.003937,
    // about 254.0005, rounded to 254.
    const double dpi = std::floor(1.0 / (v * 0.03937) + 0.5);
    // The limits are those of the 16-bit density field in the JPEG header. Outside them the result
    // is 0, meaning no density: 0.0003 mm would need more than 84000 dpi.
    return dpi >= 1.0 && dpi <= 65535.0 ? int(dpi) : 0;
}

// Tries numbers upwards from first, or from 1 if first is lower, until a name is free. With ID
// "123" and numbers 1 and 2 taken, the result is "1233.jpg" and *used becomes 3.
QString NextIProFile(const QString& folder, const QString& patientId, int first, int* used)
{
    for (int n = std::max(first, 1);; ++n) {
        const QString path = tz::JoinPath(folder, patientId + QString::number(n) + QStringLiteral(".jpg"));
        if (!QFileInfo::exists(path)) {
            if (used)
                *used = n;
            return path;
        }
    }
}

QString DrPadFolderName(const QString& patientName, const QString& patientId)
{
    QString name = patientName + patientId;
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QChar(0))
            c = QLatin1Char('_');
    // These names would mean the base folder itself or its parent. They become "_" for an empty
    // name, "__" for "." and "___" for "..".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.replace(QLatin1Char('.'), QLatin1Char('_')).prepend(QLatin1Char('_'));
    return name;
}

// Returns the bare name, not the path. If the name is taken, the time moves on by one millisecond
// until one is free: after "..._101530123.jpg" comes "..._101530124.jpg".
QString DrPadFileName(const QString& folder, const QDateTime& when)
{
    for (QDateTime t = when;; t = t.addMSecs(1)) {
        const QString name = t.toString(QStringLiteral("yyyyMMdd_hhmmsszzz")) + QStringLiteral(".jpg");
        if (!QFileInfo::exists(tz::JoinPath(folder, name)))
            return name;
    }
}

QString ChartLinkerPath() { return tz::ToNativePath(QStringLiteral("C:\\Dentop\\iPro\\DT.IMG.Linker.exe")); }

namespace {

// An ID stands in the I-Pro file name; one that would reach another folder gets no file.
bool IsSafeIdInName(const QString& id)
{
    // ExportImage refuses such an ID with an error, whereas DrPadFolderName replaces the same
    // characters.
    return !id.contains(QLatin1Char('/')) && !id.contains(QLatin1Char('\\')) &&
           !id.contains(QLatin1Char(':')) && !id.contains(QChar(0));
}

// The chart programs read the density of the JFIF header in dots per inch; the writer may have chosen centimetres.
// dpi 0: no density (aspect ratio 1:1 only).
bool SetJfifDensity(const QString& path, int dpi)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    // The fixed start of a JFIF file: marker bytes at 0 to 3, the "JFIF" tag at 6 to 10, the
    // density unit at 13, then horizontal and vertical density with two bytes each up to 17. A
    // file that starts otherwise is left unchanged and counts as failed.
    const QByteArray head = f.read(18);
    if (head.size() < 18 || !head.startsWith(QByteArray("\xFF\xD8\xFF\xE0", 4)) ||
        head.mid(6, 5) != QByteArray("JFIF\0", 5))
        return false;
    const quint16 value = dpi > 0 ? quint16(dpi) : 1;
    // High byte first: 300 dpi becomes 1, 0x01, 0x2C, 0x01, 0x2C, and dpi 0 becomes 0, 0, 1, 0, 1.
    // The cast to 16 bits loses nothing, since ChartDpiOfSpacing gives at most 65535.
    const char fields[5] = {char(dpi > 0 ? 1 : 0), char(value >> 8), char(value & 0xFF), char(value >> 8),
                            char(value & 0xFF)};
    // QFile buffers its writes, so a full disk may show only at the flush; it belongs to the
    // success test.
    return f.seek(13) && f.write(fields, 5) == 5 && f.flush();
}

// The JPEG of an image held in memory: a duplicate, a grayscale one taken to 8 bits through its display lookup table,
// the density from the pixel spacing (none when the spacing gives none, whatever the image carried).
bool WriteJpegOfImage(HIGEAR source, bool color, const QString& pixelSpacing, const QString& jpegPath, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!ik::ImageIsValid(source))
        return fail(QStringLiteral("no valid image for %1").arg(jpegPath));
    // Depth and resolution are changed below, and ExportImage may use the same source for both
    // programs, so the work is done on a duplicate.
    HIGEAR copy = ik::ImageDuplicate(source);
    if (!ik::ImageIsValid(copy))
        return fail(QStringLiteral("cannot copy the image for %1").arg(jpegPath));
    const ik::PixelFormat format = ik::ImageFormat(copy);
    if (!color && (format == ik::PixelFormat::Gray16 || format == ik::PixelFormat::Gray8))
        ik::ReduceDepthWithLut(copy);
    const int dpi = ChartDpiOfSpacing(pixelSpacing);
    if (dpi)
        ik::SetResolution(copy, dpi, 1, dpi, 1, 3);
    // Written beside the target and renamed into place: a reader never sees half a file.
    const QString part = jpegPath + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128) +
                         QStringLiteral(".jpg");
    // The density is patched before the rename, so a finished file already has its final header.
    // The patch also runs for dpi 0, to overwrite whatever density the writer put in.
    const bool saved = ik::SaveFile(copy, part, ik::kFormatJpeg) == 0 && SetJfifDensity(part, dpi);
    // Freed before the outcome is tested, so that success and failure both release it.
    ik::ImageDelete(copy);
    // On POSIX systems std::rename replaces an existing target, which QFile::rename would refuse
    // to do.
    if (!saved || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(jpegPath).constData()) != 0) {
        QFile::remove(part);
        return fail(QStringLiteral("cannot write %1").arg(jpegPath));
    }
    return true;
}

// Loads a stored DICOM file as the image object loads it; the file keeps its read-only and hidden marks.
bool LoadStoredDicom(const QString& dicomPath, CMedImage* image, QString* error)
{
    // Unlike in the public functions, error must not be null here: it is written without a test.
    if (!QFileInfo(dicomPath).isFile()) {
        *error = QStringLiteral("no file %1").arg(dicomPath);
        return false;
    }
    const bool readOnly = ik::IsFileReadOnly(dicomPath);
    const bool hidden = ik::IsFileHidden(dicomPath);
    const bool loaded = image->LoadImageFile(dicomPath, QString());
    // The marks were read before the load and are put back before its outcome is tested, so a
    // failed load restores them as well.
    if (readOnly || hidden)
        ik::SetFileAttributes(dicomPath, readOnly, hidden);
    if (!loaded || !ik::ImageIsValid(image->m_hImage)) {
        *error = QStringLiteral("cannot load %1").arg(dicomPath)
            + (image->m_strMessage.isEmpty() ? QString() : QStringLiteral("\r\n") + image->m_strMessage);
        return false;
    }
    return true;
}

// Filled by position, and all four members are strings, so a swapped order would still compile.
// The first value of pixelSpacing decides the density.
struct ChartPatient {
    QString id;
    QString name;
    QString modality;
    QString pixelSpacing;
};

// The export of one image to both chart programs; the one routine of the import and the move.
// The I-Pro file of an export: numbered ones move on past names taken, a CT's own name gets "_<k>" when taken, so
// no earlier copy (perhaps of another patient, perhaps not yet taken in by the chart) is overwritten.
QString IProFile(const QString& folder, const QString& id, CHART_EXPORT_NAMING& naming)
{
    // With a number above 0 the one finally used is written back into naming. Otherwise the plain
    // ID is tried first: "123.jpg", then "123_2.jpg", "123_3.jpg" and so on.
    if (naming.number > 0)
        return NextIProFile(folder, id, naming.number, &naming.number);
    QString path = tz::JoinPath(folder, id + QStringLiteral(".jpg"));
    for (int k = 2; QFileInfo::exists(path); ++k)
        path = tz::JoinPath(folder, id + QStringLiteral("_%1.jpg").arg(k));
    return path;
}

CHART_EXPORT_RESULT ExportImage(HIGEAR image, bool color, const ChartPatient& patient, CHART_EXPORT_NAMING& naming,
                                const CHART_EXPORT_SETTINGS& settings, const std::function<void(const QString&)>& log)
{
    CHART_EXPORT_RESULT out;
    auto failed = [&](const QString& why) {
        out.errors << why;
        if (log)
            log(why);
    };
    const QDateTime now = QDateTime::currentDateTime();

    if (settings.iPro) {
        QString folder;
        // File type 0 uses a folder on the configured drive, "D:" if none is set; other types use
        // the I-Pro folder under the image store root.
        if (settings.fileType == 0) {
            const QString drive = settings.iProSaveDriver.isEmpty() ? QStringLiteral("D:") : settings.iProSaveDriver;
            folder = tz::ToNativePath(drive + QStringLiteral("\\DICOM\\I-Pro"));
        } else if (!settings.mainRoot.isEmpty()) {
            folder = tz::JoinPath(settings.mainRoot, QStringLiteral("I-Pro"));
        } else {
            failed(QStringLiteral("[I-Pro] no image store root"));
        }
        // An empty folder fails every branch of this chain, so nothing is written without a
        // destination.
        if (!folder.isEmpty() && !IsSafeIdInName(patient.id)) {
            failed(QStringLiteral("[I-Pro] the patient ID \"%1\" cannot stand in a file name").arg(patient.id));
        } else if (!folder.isEmpty() && !QDir().mkpath(folder)) {
            failed(QStringLiteral("[I-Pro] cannot make the folder %1").arg(folder));
        } else if (!folder.isEmpty()) {
            const QString jpeg = IProFile(folder, patient.id, naming);
            QString why;
            if (WriteJpegOfImage(image, color, patient.pixelSpacing, jpeg, &why)) {
                // Recorded before the linker is tried: the file counts as written even if the
                // linker then fails to start.
                out.written << jpeg;
                const QString linker = ChartLinkerPath();
                QString error = QStringLiteral("no such file");
                // The linker receives ID, name, modality and file path in this order, followed by
                // any extra arguments. If its file is missing, the pid is -1 and the preset error
                // text is reported.
                const pid_t pid = QFileInfo(linker).isFile()
                                      ? tz::StartProcess(linker,
                                                         QStringList{patient.id, patient.name, patient.modality, jpeg}
                                                             << naming.extraArgs,
                                                         QString(), &error)
                                      : pid_t(-1);
                if (pid > 0) {
                    tz::ReleaseProcess(pid);
                    out.linkerStarted = true;
                } else {
                    failed(QStringLiteral("[I-Pro] linker not started: %1 %2").arg(linker, error));
                }
            } else {
                failed(QStringLiteral("[I-Pro] ") + why);
            }
        }
    }
    if (settings.drPad) {
        const QString base = tz::ToNativePath(settings.drPadPath);
        if (settings.drPadPath.trimmed().isEmpty() || base.isEmpty()) {
            failed(QStringLiteral("[Dr.Pad] no Dr.Pad Path"));
        } else {
            const QString folder = tz::JoinPath(base, DrPadFolderName(patient.name, patient.id));
            if (!QDir().mkpath(folder)) {
                failed(QStringLiteral("[Dr.Pad] cannot make the folder %1").arg(folder));
            } else {
                // The file is only placed in the patient's folder; no program is started for
                // Dr.Pad.
                const QString jpeg = tz::JoinPath(folder, DrPadFileName(folder, now));
                QString why;
                if (WriteJpegOfImage(image, color, patient.pixelSpacing, jpeg, &why))
                    out.written << jpeg;
                else
                    failed(QStringLiteral("[Dr.Pad] ") + why);
            }
        }
    }
    return out;
}

} // namespace

bool WriteChartJpeg(const QString& dicomPath, const QString& jpegPath, QString* error)
{
    CMedImage image;
    QString why;
    // LoadStoredDicom needs a string to write to, while error may be null here, hence the local
    // one.
    if (!LoadStoredDicom(dicomPath, &image, &why)) {
        if (error)
            *error = why;
        return false;
    }
    return WriteJpegOfImage(image.m_hImage, image.m_bColor, image.m_Info.PixelSpacing, jpegPath, error);
}

CHART_EXPORT_RESULT ExportToOutsideCharts(CMedImage& image, const IMAGE_INFO& record, const QString& modalityCode,
                                          int* counter, const CHART_EXPORT_SETTINGS& settings,
                                          const std::function<void(const QString&)>& log)
{
    int localCounter = 0;
    int& n = counter ? *counter : localCounter;
    CHART_EXPORT_NAMING naming;
    // The counter holds the last number used, so the search starts one higher. With the counter at
    // 0 and files 1 to 4 present, the image gets 5, the counter becomes 5 and the next call starts
    // at 6. Without a counter each call starts at 1.
    naming.number = ++n;
    CHART_EXPORT_RESULT out = ExportImage(image.m_hImage, image.m_bColor,
                                          {record.PatientID, record.PatientName, modalityCode, record.PixelSpacing},
                                          naming, settings, log);
    n = naming.number;
    return out;
}

CHART_EXPORT_RESULT ExportCaptureToCharts(CMedImage& image, const IMAGE_INFO& record, const QString& imageType,
                                          CHART_EXPORT_NAMING naming, const CHART_EXPORT_SETTINGS& settings,
                                          const std::function<void(const QString&)>& log)
{
    if (!settings.Any())
        return {};
    // A capture's resolution comes from the column spacing, the second value of the spacing text.
    const QString columnSpacing = image.m_Info.PixelSpacing.section(QLatin1Char('\\'), 1, 1).trimmed();
    // "0.2\0.1" gives 0.1 and so 254 dpi; a text with a single value gives an empty string and no
    // density. naming is a copy, so the number used does not return to the caller.
    return ExportImage(image.m_hImage, image.m_bColor, {record.PatientID, record.PatientName, imageType, columnSpacing},
                       naming, settings, log);
}

// The switches, file type and root come from the caller, only the two destinations from the INI
// file. An absent Dr.Pad path stays empty, and ExportImage reports that as an error if Dr.Pad is
// switched on.
CHART_EXPORT_SETTINGS ReadChartExportSettings(int fileType, bool iPro, bool drPad, const QString& mainRoot)
{
    CHART_EXPORT_SETTINGS s;
    s.fileType = fileType;
    s.iPro = iPro;
    s.drPad = drPad;
    s.mainRoot = mainRoot;
    const QString ini = GetMainIniPath();
    const QString section = QStringLiteral("Dicom_Setting");
    s.iProSaveDriver = GetPrivateProfileString(section, QStringLiteral("I-Pro SaveDriver"), QStringLiteral("D:"), ini);
    s.drPadPath = GetPrivateProfileString(section, QStringLiteral("Dr.Pad Path"), QString(), ini);
    return s;
}

CHART_EXPORT_RESULT ExportChartImages(const QString& dicomPath, const PATIENT_TABLE& target, const QString& typeCode,
                                      const CHART_EXPORT_SETTINGS& settings,
                                      const std::function<void(const QString&)>& log)
{
    // With both programs switched off, the DICOM file is not even opened.
    if (!settings.Any())
        return {};
    CMedImage image;
    QString why;
    if (!LoadStoredDicom(dicomPath, &image, &why)) {
        CHART_EXPORT_RESULT out;
        out.errors << QStringLiteral("[chart] ") + why;
        if (log)
            log(out.errors.back());
        return out;
    }
    CHART_EXPORT_NAMING naming;
    // Starts at 1 for each image; NextIProFile moves past the numbers already on disk.
    naming.number = 1;
    // ID and name come from the target patient, not from the loaded file, while the pixel spacing
    // comes from the file.
    return ExportImage(image.m_hImage, image.m_bColor,
                       {target.PATIENT_ID, target.PATIENT_NAME, ChartModalityCode(typeCode), image.m_Info.PixelSpacing},
                       naming, settings, log);
}
