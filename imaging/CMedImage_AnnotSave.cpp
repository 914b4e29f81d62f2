// Annotated copies: the image with its marks and overlay objects burned in, saved as a new DICOM image.
#include "CMedImage.h"
#include "CMedImageHelpers.h"

#include "DicomUid.h"
#include "IkDicom.h"
#include "ImageMarks.h"

namespace {

// The copy's own instance UID: the generated one with the suffix; a fresh one under the root when the
// generated value is missing or is the source's own, and when the result would not be a valid UID.
QString AnnotatedInstanceUid(const QString& generated, const QString& sourceUid, const QString& suffix)
{
    QString base = generated;
    if (base.isEmpty() || base == sourceUid)
        base = QString::fromLatin1(tz::NewUid());
    QString uid = base + suffix;
    if (tz::IsValidUid(uid))
        return uid;
    const QString fresh = QString::fromLatin1(tz::NewUid());
    uid = fresh + suffix;
    return tz::IsValidUid(uid) ? uid : fresh;
}

// Elements a sparse record leaves empty where DICOM wants a value or nothing, and the series laterality
// that must be present (it may be empty).
void TidyDerivedDataset(HIGEAR made)
{
    for (quint32 tag : {ik::MakeTag(0x0028, 0x0030), ik::MakeTag(0x0028, 0x1052), ik::MakeTag(0x0028, 0x1053)}) {
        QByteArray v;
        if (ik::DicomFind(made, tag, &v) && v.trimmed().isEmpty())
            ik::DicomRemove(made, tag);
    }
    if (!ik::DicomFind(made, ik::MakeTag(0x0020, 0x0060), nullptr))
        ik::DicomInsert(made, ik::MakeTag(0x0020, 0x0060), ik::kVrCS, QByteArray());
}

bool InRange(double v) { return v >= -10000.0 && v <= 10000.0; }

// The given value when in range, else the record's text (first reset to the fallback when out of range).
QString WindowText(int given, QString& recordText, const char* fallback)
{
    if (InRange(given))
        return QString::number(given);
    bool ok = false;
    const double v = recordText.trimmed().toDouble(&ok);
    if (!ok || !InRange(v))
        recordText = QString::fromLatin1(fallback);
    return recordText;
}

}  // namespace

bool CMedImage::HasShownMarks(HIGEAR marksOf) const
{
    int count = 0;
    return !m_Overlay.m_objects.empty() || (mk::MarkCount(marksOf, &count) == 0 && count > 0);
}

void CMedImage::BurnShownMarks(HIGEAR marksOf, QImage& picture)
{
    if (picture.isNull())
        return;
    int count = 0;
    if (mk::MarkCount(marksOf, &count) == 0 && count > 0)
        mk::BurnIn(marksOf, picture);
    if (m_Overlay.m_objects.empty())
        return;
    // Line widths and captions as the fitted view shows them; the pane's own zoom comes back after (the
    // controller keeps its scroll).
    const float zoom = m_Overlay.m_fZoom;
    if (m_dFitZoom > 0)
        m_Overlay.m_fZoom = float(m_dFitZoom);
    m_Overlay.DrawObjectsOnHBitmap(picture);
    m_Overlay.m_fZoom = zoom;
    m_Overlay.Invalidate();
}

HIGEAR CMedImage::CreateMarkedPicture()
{
    if (!ik::ImageIsValid(m_hImage) || !HasShownMarks(m_hImage))
        return 0;
    const QImage picture = MedImageHelpers::RenderWithMarks(this, m_hImage);
    if (picture.isNull())
        return 0;
    const HIGEAR made = ik::FromQImage(picture.convertToFormat(QImage::Format_RGB888));
    if (!ik::ImageIsValid(made))
        return 0;
    const ik::Resolution res = ik::GetResolution(m_hImage);
    ik::SetResolution(made, res.xNum, res.xDen, res.yNum, res.yDen, res.unit);
    return made;
}

QString CMedImage::DerivedImageUidRoot()
{
    return tz::UidRoot();
}

bool CMedImage::CreateAnnotatedImage(int instanceNumber, const QString& studyDate, const QString& studyTime,
                                     const QString& uidSuffix, const QString& outputPath, int windowWidth,
                                     int windowCenter)
{
    if (!ik::ImageIsValid(m_hImage))
        return false;
    HIGEAR source = (m_bPrintZoomArea && ik::ImageIsValid(m_hZoomAreaImage)) ? m_hZoomAreaImage : m_hImage;
    const bool coloured = m_bFilmColoring || m_bMultiColoring;

    HIGEAR made = 0;
    if (GetAnnotationMarkCount() == 0 && !coloured) {
        made = ik::ImageDuplicate(source);
    } else {
        // what the pane shows of the source: its colouring when one is on
        const HIGEAR shown = (source == m_hImage && coloured && ik::ImageIsValid(m_hDisplayImage)) ? m_hDisplayImage : source;
        QImage picture;
        if (ik::DisplayState* d = ik::Display(shown)) {
            QWidget* const window = d->window;
            d->window = nullptr;
            d->zoomX = d->zoomY = 1.0;
            picture = ik::RenderDisplayImage(shown).convertToFormat(QImage::Format_RGB32);
            d->zoomX = d->zoomY = m_dZoom;
            d->window = window;
        }
        if (picture.isNull())
            return false;
        BurnShownMarks(source, picture);
        made = ik::FromQImage(picture.convertToFormat(QImage::Format_RGB888));
    }
    if (!ik::ImageIsValid(made))
        return false;

    CreateDicomDatasetForDerivedImage(&made, &source, &m_Info);
    TidyDerivedDataset(made);
    int rows = m_nHeight, cols = m_nWidth;
    ik::ImageInfo(made, &cols, &rows, nullptr);  // the pixel matrix written is the new image's own
    auto put = [&made](quint32 tag, const QString& text) {
        InsertDicomStringToHandle(&made, tag, ik::kVrIS, text, true);
    };
    auto present = [&made](quint32 tag) { return ik::DicomFind(made, tag, nullptr); };
    put(ik::MakeTag(0x0028, 0x0010), QString::number(rows));
    put(ik::MakeTag(0x0028, 0x0011), QString::number(cols));
    const QString centre = WindowText(windowCenter, m_Info.WindowCenter, "128");
    const QString width = WindowText(windowWidth, m_Info.WindowWidth, "256");
    put(ik::MakeTag(0x0028, 0x1050), present(ik::MakeTag(0x0028, 0x1050)) ? centre : QStringLiteral("128"));
    put(ik::MakeTag(0x0028, 0x1051), present(ik::MakeTag(0x0028, 0x1051)) ? width : QStringLiteral("256"));
    put(ik::MakeTag(0x0020, 0x0013), QString::number(instanceNumber));
    put(ik::MakeTag(0x0008, 0x0020), studyDate);
    put(ik::MakeTag(0x0008, 0x0030), studyTime);

    QByteArray generated;
    ik::DicomFind(made, ik::MakeTag(0x0008, 0x0018), &generated);
    const QString uid = AnnotatedInstanceUid(QString::fromLatin1(generated).trimmed(), m_Info.SOPInstanceUID, uidSuffix);
    put(ik::MakeTag(0x0008, 0x0018), uid);
    ik::DicomPart10Set(made, 3, uid.toLatin1());

    const int rc = ik::SaveFile(made, outputPath, ik::kFormatDicom);
    ik::ImageDelete(made);
    return rc == 0;
}
