// View state of the image object: fit, wheel zoom, pan, window/level, background and thumbnail.
#include "CMedImage.h"
#include "CMedImageHelpers.h"
#include "ImageSettings.h"
#include "ViewGeometry.h"

#include "ImageMarks.h"

#include <QPainter>
#include <QWidget>

using namespace MedImageHelpers;

// Keeps the view of an image in step across three places: the object's members, the display state
// of its handle and the overlay. Window changes pass through ApplyWindow, which updates the
// members only after the display accepts them. Zoom and pan set the members first, then ReadScroll
// works out the scroll range and copies it to the display, and SyncOverlayScroll passes it from
// there to the overlay. That order matters, because each step reads what the one before it wrote.
CMedImage* CMedImage::s_pHistogramImage = nullptr;
// SetWindowCenter takes no argument and reads the centre from here, so it has to be set before
// that call.
int CMedImage::s_nHistogramCenter = 0;
// An optional hook: while it is null, CreateThumbnail just fills the thumbnail data.
void (*CMedImage::s_pfnApplyThumb)(CMedImage*, const ThumbData&) = nullptr;

namespace {
// On false the members keep the last window that the display accepted, so later steps from
// AdjustWindowWidth or AdjustWindowCenter start from what is on screen.
bool ApplyWindow(CMedImage* m, int center, int width)
{
    // The display divides by the width: a width below 1 is refused like any other bad window.
    if (width < 1 || !ik::ImageIsValid(m->m_hImage))
        return false;
    if (ik::DisplayContrast(m->m_hImage, m->m_dRescaleSlope, m->m_dRescaleIntercept, center, width, m->m_dContrast) != 0)
        return false;
    m->m_nWindowCenter = center;
    m->m_nWindowWidth = width;
    return true;
}

void SetDisplayZoom(HIGEAR h, double zoom)
{
    if (ik::DisplayState* d = ik::Display(h)) {
        d->zoomX = d->zoomY = zoom;
        d->zoomMode = 0x11;
    }
}

// Without a window the result is an invalid QSize, whose width and height are -1 and not 0.
QSize ClientOf(QWidget* w) { return w ? w->size() : QSize(); }

// Scroll range of the display for the window, positions kept and clamped.
void ReadScroll(CMedImage* m, QWidget* window)
{
    const QSize c = ClientOf(window);
    ViewGeometry::ScrollInfo s;
    s.h = {m->m_ScrollInfo.h.min, m->m_ScrollInfo.h.max, m->m_ScrollInfo.h.pos, m->m_ScrollInfo.h.page, 0};
    s.v = {m->m_ScrollInfo.v.min, m->m_ScrollInfo.v.max, m->m_ScrollInfo.v.pos, m->m_ScrollInfo.v.page, 0};
    // The range depends on m_dZoom and the image size, so both must be current before ReadScroll
    // is called.
    ViewGeometry::UpdateScrollRange(s, m->m_nWidth, m->m_nHeight, m->m_dZoom, c.width(), c.height());
    m->m_ScrollInfo.h.min = s.h.minimum;
    m->m_ScrollInfo.h.max = s.h.maximum;
    m->m_ScrollInfo.h.pos = s.h.position;
    m->m_ScrollInfo.h.page = s.h.page;
    m->m_ScrollInfo.v.min = s.v.minimum;
    m->m_ScrollInfo.v.max = s.v.maximum;
    m->m_ScrollInfo.v.pos = s.v.position;
    m->m_ScrollInfo.v.page = s.v.page;
    if (ik::DisplayState* d = ik::Display(m->m_hImage))
        d->scroll = m->m_ScrollInfo;
}

// The overlay's zoom is set before its scroll range is updated, since the range has to be worked
// out for the new zoom.
void OverlayZoomChanged(CMedImage* m)
{
    m->m_Overlay.m_fZoom = float(m->m_dZoom);
    m->m_Overlay.UpdateScrollRange();
    m->m_Overlay.Invalidate();
}
} // namespace

bool CMedImage::SetWindowLevel(int center, int width)
{
    // Colour images have no window to set; the call reports success and changes nothing.
    if (m_bColor || m_bColorDisplay)
        return true;
    return ApplyWindow(this, center, width);
}

// The step is added to the current width and the sum is checked before use, so a step out of range
// is refused as a whole and not cut down to the limit.
bool CMedImage::AdjustWindowWidth(int delta)
{
    const int width = m_nWindowWidth + delta;
    if (!ViewGeometry::WindowValueInRange(width))
        return false;
    return ApplyWindow(this, m_nWindowCenter, width);
}

bool CMedImage::AdjustWindowCenter(int delta)
{
    const int center = m_nWindowCenter + delta;
    if (!ViewGeometry::WindowValueInRange(center))
        return false;
    return ApplyWindow(this, center, m_nWindowWidth);
}

// Works on the image registered in s_pHistogramImage and not on this object; it returns false when
// none is registered.
bool CMedImage::SetWindowWidth(int width)
{
    CMedImage* h = s_pHistogramImage;
    return h && ApplyWindow(h, h->m_nWindowCenter, width);
}

bool CMedImage::SetWindowCenter()
{
    CMedImage* h = s_pHistogramImage;
    return h && ApplyWindow(h, s_nHistogramCenter, h->m_nWindowWidth);
}

void CMedImage::ZoomToFit(QWidget* window, bool plainFit)
{
    ZoomToFit(window, plainFit, *tz::ImageSettings::Current());
}

// A null window means the image's own m_pWnd, and the result is then also remembered in
// m_dFitZoom. If there is no window at all, the zoom stays as it is and only that record is made.
void CMedImage::ZoomToFit(QWidget* window, bool plainFit, const tz::ImageSettings& settings)
{
    QWidget* w = window ? window : m_pWnd;
    if (w) {
        m_bFitted = true;
        ViewGeometry::FitRequest r;
        r.clientWidth = w->width();
        r.clientHeight = w->height();
        r.imageWidth = m_nWidth;
        r.imageHeight = m_nHeight;
        r.typeCode = m_strTypeCode;
        r.typeCodeSub = m_strTypeCodeSub;
        r.percents = {m_nZoomPercent, m_nZoomPercentPano, m_nZoomPercentIntra, m_nZoomPercentCamera, m_nZoomPercentTmj};
        // A missing setting counts as 36.
        r.oneShotCephZoom = settings.display.oneShotCephZoom.value_or(36);
        r.plainFit = plainFit;
        m_dZoom = ViewGeometry::FitZoom(r);
        // The positions go to zero before ReadScroll, so the new range starts from there and not
        // from an old pan.
        m_ScrollInfo.h.pos = 0;
        m_ScrollInfo.v.pos = 0;
        SetDisplayZoom(m_hImage, m_dZoom);
        if (ik::DisplayState* d = ik::Display(m_hImage)) {
            d->options = 0x202;
            d->window = w;
        }
        ReadScroll(this, w);
        m_Overlay.SetViewSize(float(r.clientWidth), float(r.clientHeight));
        OverlayZoomChanged(this);
        // This reads the scroll values from the display state, so it must follow ReadScroll, which
        // puts them there.
        SyncOverlayScroll(m_hImage, w, &m_Overlay);
    }
    if (!window) {
        m_dFitZoom = m_dZoom;
        m_bFitted = true;
    }
}

bool CMedImage::ZoomByWheel(bool zoomIn, QWidget* window)
{
    m_pWheelWnd = window;
    // Zooming out stops once the factor is below 0.001, which keeps it from shrinking towards
    // zero; zooming in still works from there.
    if (!zoomIn && m_dZoom < 0.001)
        return true;
    const bool fast = tz::ImageSettings::Current()->display.fastMouseWheel;
    m_dZoom = ViewGeometry::WheelZoom(m_dZoom, zoomIn, fast);
    SetDisplayZoom(m_hImage, m_dZoom);
    OverlayZoomChanged(this);
    ReadScroll(this, window);
    SyncOverlayScroll(m_hImage, window, &m_Overlay);
    return true;
}

bool CMedImage::ScrollBy(QWidget* window, const QPoint* delta)
{
    // The first pass brings the range up to date with the window and zoom before the step is
    // added. With a null delta the call just refreshes the scroll state.
    ReadScroll(this, window);
    if (delta) {
        m_ScrollInfo.h.pos += delta->x();
        m_ScrollInfo.v.pos += delta->y();
    }
    ReadScroll(this, window); // clamps the new position into the range
    SyncOverlayScroll(m_hImage, window, &m_Overlay);
    // A panned view no longer counts as fitted, even when the step was null.
    m_bFitted = false;
    return true;
}

void CMedImage::SyncOverlayScroll(HIGEAR image, QWidget* window, IAPController* controller)
{
    Q_UNUSED(window);
    ik::DisplayState* d = ik::Display(image);
    if (!d || !controller)
        return;
    // The overlay keeps a range centred on the image middle.
    const ViewGeometry::CenteredAxis h = ViewGeometry::ToCentered({d->scroll.h.min, d->scroll.h.max, d->scroll.h.pos, d->scroll.h.page, 0});
    const ViewGeometry::CenteredAxis v = ViewGeometry::ToCentered({d->scroll.v.min, d->scroll.v.max, d->scroll.v.pos, d->scroll.v.page, 0});
    IAPScrollBlock block;
    // The block wants page before position, the reverse of the order used for the scroll values
    // above; swapping them would move the overlay.
    const int info[8] = {h.minimum, h.maximum, h.page, h.position, v.minimum, v.maximum, v.page, v.position};
    std::copy(std::begin(info), std::end(info), block.info);
    controller->SetScrollInfo(&block);
}

bool CMedImage::ResetToOriginal()
{
    // Marks are removed while m_hImage is still the old handle, before the file is loaded again.
    mk::DeleteAllMarks(m_hImage);
    SetWindowLevel(m_nDefaultWindowCenter, m_nDefaultWindowWidth);
    LoadImageFile(m_strFilePath, m_strFileName);
    ZoomToFit(nullptr, false);
    // The colour is unchanged, but it is written again to the display of the handle that m_hImage
    // holds after the load.
    SetBackgroundColor(m_crBackground);
    m_ScrollInfo.h.pos = 0;
    m_ScrollInfo.v.pos = 0;
    m_bFilmColoring = false;
    m_bMultiColoring = false;
    // A coloured copy may still be the displayed handle; the display goes back to the main image
    // once that is valid.
    if (m_hDisplayImage != m_hImage && ik::ImageIsValid(m_hImage))
        m_hDisplayImage = m_hImage;
    return true;
}

void CMedImage::SetBackgroundColor(COLORREF color)
{
    m_crBackground = color;
    if (ik::DisplayState* d = ik::Display(m_hImage))
        d->background = ColorRefToRgb(color);
}

bool CMedImage::CreateThumbnail()
{
    constexpr int kW = 122, kH = 80;
    ThumbData& t = m_ThumbData;
    QImage bitmap(kW, kH, QImage::Format_RGB32);
    bitmap.fill(Qt::black);
    // The thumbnail is painted from a duplicate, so its zoom and scroll never touch the live view.
    // If duplication fails, the bitmap stays black and is still delivered.
    const HIGEAR dup = ik::ImageDuplicate(m_hImage);
    if (ik::ImageIsValid(dup)) {
        int w = 0, h = 0, bpp = 0;
        ik::ImageInfo(dup, &w, &h, &bpp);
        // The smaller ratio makes the whole image fit: 2440 x 800 gives min(0.05, 0.1) = 0.05, a
        // picture of 122 x 40. A missing size falls back to 1.0 and avoids a division by zero.
        const double scale = (w > 0 && h > 0) ? std::min(double(kW) / w, double(kH) / h) : 1.0;
        if (ik::DisplayState* d = ik::Display(dup)) {
            d->zoomX = d->zoomY = scale;
            d->background = qRgb(0, 0, 0);
            d->scroll = ik::ScrollInfo();
        }
        QPainter p(&bitmap);
        ik::PaintDisplay(dup, p, QRect(0, 0, kW, kH));
        p.end();
        ik::ImageDelete(dup);
    }
    t.bitmap = bitmap;
    t.width = kW;
    t.height = kH;
    t.typeCode = m_strTypeCode;
    t.typeCodeSub = m_strTypeCodeSub;
    const QString date = m_Info.StudyDate, time = m_Info.StudyTime;
    // Digits in the order YYYYMMDD and HHMMSS become YYYY-MM-DD HH:MM; with an empty date the
    // previous label stays.
    if (!date.isEmpty())
        t.dateLabel = QStringLiteral("%1-%2-%3 %4:%5")
                          .arg(date.mid(0, 4), date.mid(4, 2), date.right(2), time.left(2), time.mid(2, 2));
    if (m_strTypeCode == QLatin1String("01")) {
        t.ctFileName = m_strFileName;
        t.imageNum = m_nImageNum;
        t.imageNumHalf = m_nImageNumHalf;
    }
    // Paths may use either separator, so the later one counts. With neither, both searches give -1
    // and the whole path is taken as the name.
    const int slash = std::max(m_strFilePath.lastIndexOf(QLatin1Char('\\')), m_strFilePath.lastIndexOf(QLatin1Char('/')));
    t.fileName = m_strFilePath.mid(slash + 1);
    if (s_pfnApplyThumb)
        s_pfnApplyThumb(this, t);
    return true;
}
