// Export of the image object as DICOM, JPEG, TIFF or BMP, and the JPEG with information for media.
#include "CMedImage.h"
#include "CMedImageHelpers.h"
#include "DicomPatch.h"

#include "Paths.h"
#include "IkDicom.h"
#include "ImageMarks.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cstdio>

using namespace MedImageHelpers;

namespace {
QString UniqueName(const QString& folder, const QString& stem, const QString& ext)
{
    return tz::JoinPath(folder, stem + QUuid::createUuid().toString(QUuid::Id128) + QLatin1Char('.') + ext);
}

// Puts a finished file in place of the target: the old target is replaced only by a complete new file.
bool MoveIntoPlace(const QString& written, const QString& target)
{
    const QFileInfo fi(written);
    if (!fi.exists() || fi.size() == 0)
        return false;
    const QString part = target + QStringLiteral(".part-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!QFile::copy(written, part))
        return false;
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) != 0) {
        QFile::remove(part);
        return false;
    }
    return true;
}

int FormatOf(const QString& ext)
{
    if (ext == QLatin1String("dcm"))
        return ik::kFormatDicom;
    if (ext == QLatin1String("jpg"))
        return ik::kFormatJpeg;
    if (ext == QLatin1String("tif"))
        return ik::kFormatTiff;
    return ik::kFormatBmp;
}

// Burns what is drawn on the image into the working copy: the copy becomes the displayed picture with the
// marks and overlay objects drawn in. With nothing drawn the copy stays a plain duplicate.
bool BurnMarksInto(CMedImage* m, HIGEAR* copy)
{
    if (!m->HasShownMarks(m->m_hImage))
        return true;
    const QImage picture = MedImageHelpers::RenderWithMarks(m, *copy);
    if (picture.isNull())
        return false;
    const ik::Resolution res = ik::GetResolution(*copy);
    const HIGEAR burned = ik::FromQImage(picture);
    if (!ik::ImageIsValid(burned))
        return false;
    ik::SetResolution(burned, res.xNum, res.xDen, res.yNum, res.yDen, res.unit);
    ik::ImageDelete(*copy);
    *copy = burned;
    return true;
}

// Draws the overlay with the given record in place of the object's own (for a de-identified export).
void OverlayWithRecord(CMedImage* m, HIGEAR* copy, const IMAGE_INFO& record, const QString& text, bool withPatientText,
                       bool plain)
{
    const IMAGE_INFO own = m->m_Info;
    m->m_Info = record;
    m->DrawInfoOverlayForExport(copy, text, withPatientText, 0, plain);
    m->m_Info = own;
}
} // namespace

bool CMedImage::ExportImageFile(const QString& pathIn, bool withInfo, const QString& infoText, bool withPatientText,
                                bool hideIdentity, bool noLogoAndRuler)
{
    QString path = pathIn;
    path.remove(QLatin1Char('*'));
    m_strLastExportError.clear();
    if (!ik::ImageIsValid(m_hImage)) {
        m_strLastExportError = QStringLiteral("no image to export");
        return false;
    }
    const QString ext = QFileInfo(path).suffix().toLower();
    const int format = FormatOf(ext);

    // The identity is hidden in a copy of the record; the object's own record stays as it is.
    IMAGE_INFO record = m_Info;
    const bool hide = hideIdentity && format == ik::kFormatDicom;
    if (hide) {
        record.PatientName = DicomPatch::HiddenIdentity::Name();
        record.PatientID = DicomPatch::HiddenIdentity::Id();
        record.PatientBirthDate = DicomPatch::HiddenIdentity::BirthDate(m_Info.StudyDate);
        record.PatientAge = DicomPatch::HiddenIdentity::Age();
    }

    HIGEAR copy = ik::ImageDuplicate(m_hImage);
    if (!ik::ImageIsValid(copy)) {
        m_strLastExportError = QStringLiteral("cannot copy the image");
        return false;
    }
    if (!BurnMarksInto(this, &copy)) {
        ik::ImageDelete(copy);
        m_strLastExportError = QStringLiteral("cannot carry the annotation marks over");
        return false;
    }
    if (withInfo && record.Modality != QLatin1String("CT")) {
        OverlayWithRecord(this, &copy, record, infoText, withPatientText, noLogoAndRuler);
        // The overlay page is built from the picture's own colours; only a gray image goes back to gray.
        if (!m_bColor)
            ConvertRgbToGray(&copy);
    }

    bool ok = false;
    if (format == ik::kFormatDicom) {
        HIGEAR source = m_hImage;
        CreateDicomDatasetForDerivedImage(&copy, &source, &record);
        if (hide) {
            // Patient fields of the derived dataset come from the record; make sure no original value remains.
            InsertDicomStringToHandle(&copy, ik::MakeTag(0x0010, 0x0010), ik::kVrPN, record.PatientName, true);
            InsertDicomStringToHandle(&copy, ik::MakeTag(0x0010, 0x0020), ik::kVrLO, record.PatientID, true);
            InsertDicomStringToHandle(&copy, ik::MakeTag(0x0010, 0x0030), ik::kVrDA, record.PatientBirthDate, true);
            InsertDicomStringToHandle(&copy, ik::MakeTag(0x0010, 0x1010), ik::kVrAS, record.PatientAge, true);
            // Study and series identity of the copy must not lead back to the patient's own study.
            for (quint32 tag : {ik::MakeTag(0x0020, 0x000D), ik::MakeTag(0x0020, 0x000E)}) {
                QByteArray uid;
                if (ik::DicomFind(copy, tag, &uid) && !uid.isEmpty())
                    InsertDicomStringToHandle(&copy, tag, ik::kVrUI,
                                              DicomPatch::ReplacementUid(QString::fromLatin1(uid)), true);
            }
            for (quint32 tag : {ik::MakeTag(0x0010, 0x1000), ik::MakeTag(0x0010, 0x1001), ik::MakeTag(0x0010, 0x1040),
                                ik::MakeTag(0x0010, 0x2154)})
                ik::DicomRemove(copy, tag);
        }
    } else {
        if (!m_bColor && ik::ImageFormat(copy) == ik::PixelFormat::Gray16)
            ik::ReduceDepthWithLut(copy);
        if (format == ik::kFormatJpeg)
            ik::SetSaveQuality(100);
        ApplySaveDpi(&copy);
    }

    // First the program's Temp folder, then the system's; the same working copy both times.
    const QString folders[2] = {tz::JoinPath(tz::ProgramFolder(), QStringLiteral("Temp")), QDir::tempPath()};
    for (const QString& folder : folders) {
        QDir().mkpath(folders[1]);
        if (!QFileInfo(folder).isDir())
            continue;
        const QString tmp = UniqueName(folder, QStringLiteral("TempImage-"), ext.isEmpty() ? QStringLiteral("bmp") : ext);
        const bool saved = ik::SaveFile(copy, tmp, format) == 0;
        ok = saved && MoveIntoPlace(tmp, path);
        QFile::remove(tmp);
        if (ok)
            break;
    }
    ik::ImageDelete(copy);
    if (!ok)
        m_strLastExportError = QStringLiteral("cannot write %1").arg(path);
    return ok;
}

bool CMedImage::ExportJpegWithInfo(const QString& path, const QString& infoText)
{
    m_strLastExportError.clear();
    if (!ik::ImageIsValid(m_hImage))
        return false;
    HIGEAR copy = ik::ImageDuplicate(m_hImage);
    if (!ik::ImageIsValid(copy))
        return false;
    DrawInfoOverlayForExport(&copy, infoText, true, 0, false);
    if (!m_bColor)
        ConvertRgbToGray(&copy);
    ik::SetSaveQuality(100);
    const QFileInfo target(path);
    const QString tmp = UniqueName(target.absolutePath(), QStringLiteral(".export-"), QStringLiteral("jpg"));
    const bool ok = ik::SaveFile(copy, tmp, ik::kFormatJpeg) == 0 && MoveIntoPlace(tmp, path);
    QFile::remove(tmp);
    ik::ImageDelete(copy);
    if (!ok)
        m_strLastExportError = QStringLiteral("cannot write %1").arg(path);
    return ok;
}
