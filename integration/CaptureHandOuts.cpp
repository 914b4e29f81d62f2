/*
 * Passes captured images on to the chart programs, and turns an imported DICOM file into a stored
 * one that is then sent. The two export entry points differ only in naming and logging and share
 * one helper, which reads the export settings afresh on each call. The import picks a destination,
 * loads the source to check it and get its patient fields, fills in a missing study date or time,
 * writes the destination and gives it to the session's hand-outs object. Nothing is kept here
 * between calls.
 */
#include "CaptureHandOuts.h"

#include "AppConfig.h"
#include "CMedImage.h"
#include "Session.h"
#include "ChartExport.h"
#include "DicomPatch.h"
#include "ImageFiles.h"
#include "MessageBox.h"
#include "IkDicom.h"
#include "ImageKit.h"
#include "Paths.h"
#include "UiClock.h"

#include <QDir>
#include <QFileInfo>
#include <cmath>

namespace {

void Log(const CJobSession& js, const QString& text)
{
    js.WriteLog(text, 0);
}

CHART_EXPORT_SETTINGS SettingsOf(const CJobSession& js)
{
    const CONFIG_INFO& cfg = js.Cfg();
    // On a client the I-Pro folder lies on the image share.
    const QString share = cfg.m_nFileType != 0 ? tz::ToNativePath(cfg.m_strNfsPath) : QString();
    // With file type 0 the share is passed as an empty string; the two integer flags become
    // booleans here.
    return ReadChartExportSettings(cfg.m_nFileType, cfg.m_bIPro != 0, cfg.m_bDrPad != 0, share);
}

// The lines the chart exports have always logged, kept for whoever reads the day log after a complaint.
void LogResolution(const CJobSession& js, const CMedImage& image)
{
    const QString spacing = image.m_Info.PixelSpacing;
    Log(js, QStringLiteral("PixcelSpacing : ") + spacing);
    bool ok = false;
    // PixelSpacing holds two values parted by a backslash, and section 1 is the second. A text
    // without a backslash gives an empty section, the conversion fails, and only the raw spacing
    // line above is logged.
    const double s = spacing.section(QLatin1Char('\\'), 1, 1).trimmed().toDouble(&ok);
    if (!ok || !(s > 0.0) || image.m_nWidth <= 0 || image.m_nHeight <= 0)
        return;
    // Sizes in millimetres. With a spacing of 0.1 and 1000 pixels, x is 100 mm; times 0.03937 that
    // is 3.937 inches, and 1000 / 3.937 is logged as 254.000 DPI.
    const double x = s * image.m_nWidth, y = s * image.m_nHeight;
    Log(js, QStringLiteral("ImgWidth : %1 , imgHeight : %2").arg(image.m_nWidth).arg(image.m_nHeight));
    Log(js, QStringLiteral("RealSizeX: %1, RealSizeY: %2").arg(x, 0, 'f', 3).arg(y, 0, 'f', 3));
    Log(js, QStringLiteral("DPIX: %1, DPIY: %2")
                  .arg(std::floor(image.m_nWidth / (x * 0.03937) + 0.5), 0, 'f', 3)
                  .arg(std::floor(image.m_nHeight / (y * 0.03937) + 0.5), 0, 'f', 3));
}

// Returns true on every path, also for a null image or when no chart export is switched on, so the
// result does not tell whether a file was written. Details reach the caller only through the day
// log.
bool Export(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& imageType,
            const CHART_EXPORT_NAMING& naming, bool logDetails)
{
    if (!image || !info)
        return true;
    const CHART_EXPORT_SETTINGS settings = SettingsOf(js);
    // Leaves before the resolution lines, so a station without chart exports does not log them.
    if (!settings.Any())
        return true;
    if (logDetails)
        LogResolution(js, *image);
    ExportCaptureToCharts(*image, *info, imageType, naming, settings, [&js](const QString& line) { Log(js, line); });
    return true;
}

} // namespace

bool ExportToIPro(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& imageType, int number)
{
    Log(js, QStringLiteral("IPRO Imagetpye : ") + imageType);
    CHART_EXPORT_NAMING naming;
    // Numbers below 1 are raised to 1.
    naming.number = std::max(number, 1);
    return Export(js, image, info, imageType, naming, true);
}

// Sets no number, so the default of CHART_EXPORT_NAMING stays, and hands extra on as one
// additional argument. The resolution lines are not logged for these images.
bool ExportCTToIPro(const CJobSession& js, CMedImage* image, IMAGE_INFO* info, const QString& imageType,
                    const QString& extra)
{
    CHART_EXPORT_NAMING naming;
    naming.extraArgs << extra;
    return Export(js, image, info, imageType, naming, false);
}

QString ImportedDicomName(const QString& namePrefix, int number)
{
    // Pads to at least four digits: prefix "A" with 7 gives "A_0007.dcm", with 12345
    // "A_12345.dcm". A prefix that does not make a valid single path component gives an empty
    // name, which callers must test for.
    const QString name = QStringLiteral("%1_%2.dcm").arg(namePrefix).arg(number, 4, 10, QLatin1Char('0'));
    return IsSafeComponent(name) ? name : QString();
}

QString ImportedDicomFolder(const CJobSession& js)
{
    // File type 0 writes straight into the image folder; other types use TempDown below the
    // configured program path, or below the running program's folder when none is configured.
    if (js.Cfg().m_nFileType == 0)
        return tz::ToNativePath(js.Cfg().m_strImagePath);
    const QString program = js.Cfg().m_strAppPath.isEmpty() ? tz::ProgramFolder() : js.Cfg().m_strAppPath;
    return tz::JoinPath(program, QStringLiteral("TempDown"));
}

// Returns true at once when not enabled. Otherwise true means the file was written and
// SendStoredFile accepted it; false can also come after a successful write, when only the sending
// failed.
bool SaveImportedDicom(const CJobSession& js, const QString& sourceFile, const QString& namePrefix, int number,
                       bool enabled, const QString& patientName)
{
    if (!enabled)
        return true;
    // One clock reading serves both values, so date and time cannot fall on different sides of
    // midnight. Characters 0 to 7 are the date, 8 to 13 the time; the milliseconds are dropped.
    const QString stamp = UiNow().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    const QString date = stamp.left(8), time = stamp.mid(8, 6);
    const QString name = ImportedDicomName(namePrefix, number);
    const QString folder = ImportedDicomFolder(js);
    if (name.isEmpty() || folder.isEmpty()) {
        Log(js, QStringLiteral("[imported DICOM] no file name for \"%1\" %2").arg(namePrefix).arg(number));
        return false;
    }
    const QString destination = tz::JoinPath(folder, name);
    // canonicalFilePath is empty for a missing file, so two missing files would compare equal; the
    // exists test rules that out. When both are the same file, the steps before the load must
    // neither delete nor copy over it.
    const bool sameFile = QFileInfo(sourceFile).canonicalFilePath() == QFileInfo(destination).canonicalFilePath() &&
                          QFileInfo::exists(destination);
    auto fail = [&](const QString& why) {
        Log(js, QStringLiteral("[imported DICOM] ") + why);
        return false;
    };

    // An earlier file of the same name (perhaps read-only) must neither block the write nor pass for this one.
    if (!sameFile && !RemoveStoredFile(destination))
        return fail(QStringLiteral("cannot replace %1").arg(destination));

    CMedImage image;
    bool loaded = false;
    if (js.Cfg().m_nFileType == 0) {
        image.ReleaseImage(false);
        image.Reset();
        image.m_Info.PatientName = patientName;
        loaded = image.LoadImageFile(sourceFile, QString());
    } else {
        image.ReleaseImage(false);
        // The copy the image loads is in TempDown; the file sent is written afresh from the source.
        if (!QDir().mkpath(folder) || (!sameFile && !CopyFileOver(sourceFile, destination)))
            return fail(QStringLiteral("cannot copy %1 to %2").arg(sourceFile, destination));
        image.Reset();
        image.m_Info.PatientName = patientName;
        loaded = image.LoadImageFile(destination, QString());
        // When the destination is the source itself there is no temporary copy to remove, and the
        // patching below still has to read it.
        if (!sameFile)
            RemoveStoredFile(destination);
    }
    if (!loaded || !ik::ImageIsValid(image.m_hImage)) {
        // The loader only says why; this is where the user hears of it.
        if (!image.m_strMessage.isEmpty())
            js.Screen()->ShowMessage(image.m_strMessage, QString(), MB_OK);
        return fail(QStringLiteral("cannot load %1").arg(sourceFile));
    }

    // The loader may already have given a file without a study date one of its own; the written file carries the
    // date and time the image holds.
    QString studyDate, studyTime;
    // A value of blanks counts as missing. studyDate and the image handle are filled together,
    // because one of the two write branches below uses the string and the other the image. The
    // time is handled the same way, independently of the date.
    if (!image.GetDicomString(ik::MakeTag(0x0008, 0x0020), studyDate) || studyDate.trimmed().isEmpty()) {
        studyDate = date;
        CMedImage::InsertDicomStringToHandle(&image.m_hImage, ik::MakeTag(0x0008, 0x0020), ik::kVrDA, date, true);
    }
    if (!image.GetDicomString(ik::MakeTag(0x0008, 0x0030), studyTime) || studyTime.trimmed().isEmpty()) {
        studyTime = time;
        CMedImage::InsertDicomStringToHandle(&image.m_hImage, ik::MakeTag(0x0008, 0x0030), ik::kVrTM, time, true);
    }

    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("cannot make the folder %1").arg(folder));
    bool written = false;
    // With a language index other than 0 the destination is patched from the source file, not
    // saved from the image in memory. Only the values put into fields reach it, so a field added
    // to the image alone would not be written.
    if (GetLanguageIndex(GetMainIniPath()) != 0) {
        // ISO_IR 192 is the DICOM name for UTF-8 and has to match the encoding of the patient name
        // set next.
        image.InsertDicomString(ik::MakeTag(0x0008, 0x0005), ik::kVrCS, QStringLiteral("ISO_IR 192"), true);
        image.InsertDicomStringUtf8(ik::MakeTag(0x0010, 0x0010), ik::kVrPN, image.m_Info.PatientName, true);
        // The source's own bytes, with the patient fields in UTF-8 and the study date and time where it had none.
        DicomPatch::PatientFields fields;
        fields.name = image.m_Info.PatientName;
        fields.age = image.m_Info.PatientAge;
        fields.birthDate = image.m_Info.PatientBirthDate;
        fields.utf8Name = true;
        fields.studyDate = studyDate.trimmed();
        fields.studyTime = studyTime.trimmed();
        const DicomPatch::Result r = DicomPatch::PatchPatientInfo(sourceFile, destination, false, fields);
        written = r.ok;
        if (!r.ok)
            Log(js, QStringLiteral("[imported DICOM] ") + r.error);
    } else {
        // Here the image in memory is what gets saved, including a study date or time inserted
        // above.
        written = image.SaveDicomFile(destination, false, false, false, false);
        image.ReleaseImage(false);
    }
    // A reported success is not enough: the destination must also exist as a regular file before
    // it is sent.
    if (!written || !QFileInfo(destination).isFile()) {
        RemoveStoredFile(destination);
        return fail(QStringLiteral("cannot write %1").arg(destination));
    }
    // The local shared_ptr keeps the hand-outs object alive during the call. Without one the
    // result is false, though the written file stays in the folder.
    const std::shared_ptr<ICaptureHandOuts> handOuts = js.HandOuts();
    return handOuts && handOuts->SendStoredFile(js, destination, 0);
}
