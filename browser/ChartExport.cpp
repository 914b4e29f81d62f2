/*
 * Turns one stored DICOM image into JPEG files for two chart programs and, for the first of them,
 * starts a linker with the patient's ID, name, modality and the JPEG's path. ExportChartImages
 * works out a folder for an enabled target, asks NextIProFile or DrPadFileName for a free name in
 * it and hands source and target paths to WriteChartJpeg, which loads, converts and saves. The two
 * targets are independent: a failure of one is recorded and logged, and the other is still tried.
 */
#include "ChartExport.h"

#include "CMedImage.h"
#include "ImageKit.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>
#include <cstdio>

// Codes are compared as text after trimming, so " 04 " matches but "4" does not. A code outside
// the table gives an empty string, which ExportChartImages still passes to the linker, so the
// argument keeps its place.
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
    // Only the part before the first backslash counts: "0.1\0.2" is read as 0.1.
    const double v = pixelSpacing.section(QLatin1Char('\\'), 0, 0).trimmed().toDouble(&ok);
    // Written as !(v > 0.0) so that NaN is refused along with zero and negative values; an
    // infinite spacing needs the separate test.
    if (!ok || !(v > 0.0) || !std::isfinite(v))
        return 0;
    // 0.03937 is inches per millimetre, and adding 0.5 before floor rounds to nearest: a spacing
    // of 0.1 gives 254.0005 and so 254 dpi, 0.2 gives 127.
    const double dpi = std::floor(1.0 / (v * 0.03937) + 0.5);
    // The range is tested on the double, before the cast, because casting a value too large for
    // int is undefined. 0 tells the caller that no resolution is known.
    return dpi >= 1.0 && dpi <= 65535.0 ? int(dpi) : 0;
}

QString NextIProFile(const QString& folder, const QString& patientId)
{
    // Counts from 1 and takes the first gap: with 1 and 3 present for a patient, the answer ends
    // in 2.jpg. Unlike DrPadFileName, this returns the full path.
    for (int n = 1;; ++n) {
        const QString path = tz::JoinPath(folder, patientId + QString::number(n) + QStringLiteral(".jpg"));
        if (!QFileInfo::exists(path))
            return path;
    }
}

QString DrPadFolderName(const QString& patientName, const QString& patientId)
{
    QString name = patientName + patientId;
    // Separators, colons and NUL become underscores so that name and ID stay one folder level:
    // "A/B" with ID "12" gives "A_B12".
    for (QChar& c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c == QChar(0))
            c = QLatin1Char('_');
    // Joined to the base path, these three would mean the base folder itself or its parent. An
    // empty name becomes "_", "." becomes "__" and ".." becomes "___".
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name.replace(QLatin1Char('.'), QLatin1Char('_')).prepend(QLatin1Char('_'));
    return name;
}

QString DrPadFileName(const QString& folder, const QDateTime& when)
{
    // A taken name moves the time on by one millisecond until a name is free, so the time in the
    // name can be slightly later than the one passed in.
    for (QDateTime t = when;; t = t.addMSecs(1)) {
        const QString name = t.toString(QStringLiteral("yyyyMMdd_hhmmsszzz")) + QStringLiteral(".jpg");
        if (!QFileInfo::exists(tz::JoinPath(folder, name)))
            return name;
    }
}

QString ChartLinkerPath() { return tz::ToNativePath(QStringLiteral("C:\\Dentop\\iPro\\DT.IMG.Linker.exe")); }

bool WriteChartJpeg(const QString& dicomPath, const QString& jpegPath, QString* error)
{
    auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!QFileInfo(dicomPath).isFile())
        return fail(QStringLiteral("no file %1").arg(dicomPath));
    // Loading clears the file's attributes; the stored file keeps the ones it had.
    const bool readOnly = ik::IsFileReadOnly(dicomPath);
    const bool hidden = ik::IsFileHidden(dicomPath);
    CMedImage image;
    const bool loaded = image.LoadImageFile(dicomPath, QString());
    // Done before the load result is looked at, so a failed load gives the attributes back too.
    if (readOnly || hidden)
        ik::SetFileAttributes(dicomPath, readOnly, hidden);
    if (!loaded || !ik::ImageIsValid(image.m_hImage))
        return fail(QStringLiteral("cannot load %1").arg(dicomPath));
    // Depth and resolution are changed on a duplicate, which this function owns: from here on it
    // must reach ImageDelete on every way out.
    HIGEAR copy = ik::ImageDuplicate(image.m_hImage);
    if (!ik::ImageIsValid(copy))
        return fail(QStringLiteral("cannot copy the image of %1").arg(dicomPath));
    if (!image.m_bColor && ik::ImageFormat(copy) == ik::PixelFormat::Gray16)
        ik::ReduceDepthWithLut(copy);
    // A dpi of 0 skips the call, and the copy keeps whatever resolution it came with.
    if (const int dpi = ChartDpiOfSpacing(image.m_Info.PixelSpacing))
        ik::SetResolution(copy, dpi, 1, dpi, 1, 3);
    // Written beside the target and renamed into place: a reader never sees half a file.
    const QString part = jpegPath + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128) +
                         QStringLiteral(".jpg");
    const bool saved = ik::SaveFile(copy, part, ik::kFormatJpeg) == 0;
    ik::ImageDelete(copy);
    // A failed save skips the rename and only clears the partial file. std::rename replaces an
    // existing target, which QFile::rename would refuse to do.
    if (!saved || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(jpegPath).constData()) != 0) {
        QFile::remove(part);
        return fail(QStringLiteral("cannot write %1").arg(jpegPath));
    }
    return true;
}

CHART_EXPORT_RESULT ExportChartImages(const QString& dicomPath, const PATIENT_TABLE& target, const QString& typeCode,
                                      const CHART_EXPORT_SETTINGS& settings,
                                      const std::function<void(const QString&)>& log)
{
    CHART_EXPORT_RESULT out;
    auto failed = [&](const QString& why) {
        out.errors << why;
        if (log)
            log(why);
    };
    const QString modality = ChartModalityCode(typeCode);
    if (settings.iPro) {
        QString folder;
        // File type 0 uses the configured drive, D: when none is set, and its DICOM folder must
        // already exist. Other types use the image store root. Only the folder below is created
        // here; an empty folder text means the reason has been recorded and the target is skipped.
        if (settings.fileType == 0) {
            const QString drive = settings.iProSaveDriver.isEmpty() ? QStringLiteral("D:") : settings.iProSaveDriver;
            const QString dicom = tz::ToNativePath(drive + QStringLiteral("\\DICOM\\"));
            if (QFileInfo(dicom).isDir())
                folder = tz::JoinPath(dicom, QStringLiteral("I-Pro"));
            else
                failed(QStringLiteral("[I-Pro] no folder %1").arg(dicom));
        } else if (!settings.mainRoot.isEmpty()) {
            folder = tz::JoinPath(settings.mainRoot, QStringLiteral("I-Pro"));
        } else {
            failed(QStringLiteral("[I-Pro] no image store root"));
        }
        if (!folder.isEmpty()) {
            QDir().mkpath(folder);
            const QString jpeg = NextIProFile(folder, target.PATIENT_ID);
            QString why;
            if (WriteChartJpeg(dicomPath, jpeg, &why)) {
                out.written << jpeg;
                const QString linker = ChartLinkerPath();
                QString error;
                // A linker that is not installed takes the same path as one that fails to start,
                // with pid -1 and an empty error text. The JPEG is already listed as written and
                // stays in either case.
                const pid_t pid = QFileInfo(linker).isFile()
                                      ? tz::StartProcess(linker, {target.PATIENT_ID, target.PATIENT_NAME, modality, jpeg},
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
        // The raw setting is tested as well as the converted path, so a setting of blanks alone is
        // refused whatever the conversion makes of it.
        if (settings.drPadPath.trimmed().isEmpty() || base.isEmpty()) {
            failed(QStringLiteral("[Dr.Pad] no Dr.Pad Path"));
        } else {
            const QString folder = tz::JoinPath(base, DrPadFolderName(target.PATIENT_NAME, target.PATIENT_ID));
            QDir().mkpath(folder);
            const QString jpeg = tz::JoinPath(folder, DrPadFileName(folder, QDateTime::currentDateTime()));
            QString why;
            if (WriteChartJpeg(dicomPath, jpeg, &why))
                out.written << jpeg;
            else
                failed(QStringLiteral("[Dr.Pad] ") + why);
        }
    }
    return out;
}
