// Page images of the image object: print page, print page with the information inside,
// export information band and magnifier print image.
#include "CMedImage.h"
#include "CMedImageHelpers.h"
#include "PageCompose.h"

using namespace MedImageHelpers;

namespace {
// Turns an image object into page pictures. Each public method takes one snapshot of the settings,
// renders the picture, gathers patient text with PatientOf and hands both to PageCompose.
// KeepResult then stores logo and page measurements on the object, and the composed page goes back
// to the caller as a new handle. The two print pages only write to the caller's handle, while the
// export and DICOM print methods also read it as their picture source and replace it.
PageCompose::Patient PatientOf(const CMedImage* m)
{
    PageCompose::Patient p;
    const IMAGE_INFO& i = m->m_Info;
    p.id = i.PatientID;
    p.name = i.PatientName;
    p.sex = i.PatientSex;
    p.age = i.PatientAge;
    p.birthDate = i.PatientBirthDate;
    p.studyDate = i.StudyDate;
    p.studyTime = i.StudyTime;
    p.modality = i.Modality;
    p.exposureTime = i.ExposureTime;
    p.kvp = i.KVP;
    p.tubeCurrent = i.XZorTubeCurrent;
    p.dap = i.ImageAndFluoroscopyAreaDoseProduct;
    p.pixelSpacingText = i.PixelSpacing;
    p.pixelSpacing = m->m_nPixelSpacingX;
    // Text already held in the members wins over the numbers: with an empty text and a width of
    // 400 the page shows "400".
    p.windowWidthText = m->m_strWindowWidthText.isEmpty() ? QString::number(m->m_nWindowWidth) : m->m_strWindowWidthText;
    p.windowCenterText = m->m_strWindowCenterText.isEmpty() ? QString::number(m->m_nWindowCenter) : m->m_strWindowCenterText;
    return p;
}

// The picture as displayed (window/level applied) at zoom 1.0, unbound from any window.
QImage RenderPicture(HIGEAR h)
{
    ik::DisplayState* d = ik::Display(h);
    if (!d)
        return {};
    // These values go into the handle's own display state and stay there after the call, so a
    // caller that keeps showing this handle has to bind and zoom it again.
    d->window = nullptr;
    d->options = 0x202;
    d->zoomX = d->zoomY = 1.0;
    d->zoomMode = 17;
    return ik::RenderDisplayImage(h);
}

// The object owns m_pLogo, so the old logo is deleted before a copy of the new one takes its
// place. Without a loaded logo the previous picture stays, but its width and height are still
// overwritten.
void KeepResult(CMedImage* m, PageCompose::PageResult& r, bool storeAdded)
{
    if (r.logo.loaded()) {
        delete m->m_pLogo;
        m->m_pLogo = new QImage(r.logo.image);
    }
    m->m_nLogoWidth = r.logo.width;
    m->m_nLogoHeight = r.logo.height;
    // Passing false keeps the added page size of the last composed page, as ComposeDicomPrintImage
    // needs.
    if (storeAdded) {
        m->m_nAddedPageWidth = r.addedWidth;
        m->m_nAddedPageHeight = r.addedHeight;
    }
}

// The page must be fully composed before this call, because the handle it was rendered from is
// deleted here. The handle must be a separate working copy, since passing the object's own
// m_hImage would delete the image itself.
void ReplaceHandle(HIGEAR* out, const QImage& page)
{
    if (ik::ImageIsValid(*out))
        ik::ImageDelete(*out);
    *out = ik::FromQImage(page);
}
} // namespace

// The handle behind out is overwritten without being read, so it may be uninitialised on entry;
// one that is already held there has to be released by the caller.
void CMedImage::PrintImagePage(HIGEAR* out, const QString& hospitalName, bool withText, bool paperFit,
                               unsigned paperHeightMm, unsigned paperWidthMm)
{
    if (!out)
        return;
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    // The settings fill the request first and the arguments overwrite their fields afterwards; the
    // other order would lose the arguments.
    PageCompose::PrintRequest r = PageCompose::PrintRequest::FromSettings(settings->page);
    r.hospitalName = hospitalName;
    r.withText = withText;
    r.paperFit = paperFit;
    r.paperHeightMm = paperHeightMm;
    r.paperWidthMm = paperWidthMm;
    r.logoPath = LogoPath();
    PageCompose::PageResult res =
        PageCompose::ComposePrintPage(MedImageHelpers::RenderWithMarks(this, m_hImage), PatientOf(this), PageCompose::DateSettings::FromSettings(settings->page), r);
    KeepResult(this, res, true);
    *out = ik::FromQImage(res.page);
}

void CMedImage::PrintImagePageWithInfoLayout(HIGEAR* out, const QString& hospitalName, bool withText,
                                             unsigned paperHeightMm, unsigned paperWidthMm, float spacingMm)
{
    if (!out)
        return;
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    PageCompose::InfoLayoutRequest r = PageCompose::InfoLayoutRequest::FromSettings(settings->page);
    r.hospitalName = hospitalName;
    r.withText = withText;
    r.paperHeightMm = paperHeightMm;
    r.paperWidthMm = paperWidthMm;
    r.spacingMm = spacingMm;
    r.logoPath = LogoPath();
    PageCompose::PageResult res = PageCompose::ComposeInfoLayoutPage(MedImageHelpers::RenderWithMarks(this, m_hImage), PatientOf(this),
                                                                     PageCompose::DateSettings::FromSettings(settings->page), r);
    KeepResult(this, res, true);
    *out = ik::FromQImage(res.page);
}

void CMedImage::DrawInfoOverlayForExport(HIGEAR* out, const QString& caption, bool withText, unsigned maxHeightMm,
                                         bool plain)
{
    if (!out)
        return;
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    PageCompose::ExportRequest r = PageCompose::ExportRequest::FromSettings(settings->page);
    r.caption = caption;
    r.withText = withText;
    r.maxHeightMm = maxHeightMm;
    r.plain = plain;
    // LogoPath is asked on each call, so the logo follows the object's current state.
    r.logoPath = LogoPath();
    // The picture is the working copy when there is one (marks burned in), else the image itself.
    const HIGEAR source = ik::ImageIsValid(*out) ? *out : m_hImage;
    PageCompose::PageResult res =
        PageCompose::ComposeExportOverlay(RenderPicture(source), PatientOf(this), PageCompose::DateSettings::FromSettings(settings->page), r);
    KeepResult(this, res, true);
    ReplaceHandle(out, res.page);
}

void CMedImage::ComposeDicomPrintImage(HIGEAR* image, const QString& header, float fontSize)
{
    Q_UNUSED(header);
    if (!image || !ik::ImageIsValid(*image))
        return;
    const std::shared_ptr<const tz::ImageSettings> settings = tz::ImageSettings::Current();
    PageCompose::Patient p = PatientOf(this);
    QImage picture = RenderPicture(*image);
    // QImage::scaled ignores the aspect ratio by default, so the picture gets exactly the member
    // size: a 1000 x 800 rendering becomes 2000 x 1600 when the members say so.
    if (m_nWidth > 0 && m_nHeight > 0 && picture.size() != QSize(m_nWidth, m_nHeight))
        picture = picture.scaled(m_nWidth, m_nHeight);
    PageCompose::PageResult res = PageCompose::ComposeDicomPrint(
        picture, p, PageCompose::DateSettings::FromSettings(settings->page), fontSize, LogoPath(),
        settings->page.printLogoWidth);
    // Once stored, these texts are what PatientOf returns on later calls, in place of the numeric
    // window, until they are emptied.
    m_strWindowWidthText = p.windowWidthText;
    m_strWindowCenterText = p.windowCenterText;
    KeepResult(this, res, false);
    ReplaceHandle(image, res.page);
}
