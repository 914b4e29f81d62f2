// Flip, rotate, filters, colourings and colour brightness/contrast of the image object.
#include "CMedImage.h"

#include <algorithm>
#include "CMedImageHelpers.h"
#include "ColorMaps.h"
#include "ImageFilters.h"
#include "ImageSettings.h"

#include "ImageMarks.h"

using namespace MedImageHelpers;

namespace {
// Automatic window of the filters: the value range after rescale, applied to the display.
// The intercept that rescales the image's held samples: signed ones are held shifted by the offset.
double HeldIntercept(CMedImage* m)
{
    return m->m_dRescaleIntercept - double(ik::PixelOffset(m->m_hImage)) * m->m_dRescaleSlope;
}

void AutoWindow(CMedImage* m)
{
    const ImageFilters::Window w = ImageFilters::AutoWindow(Pixels(m->m_hImage), m->m_dRescaleSlope, HeldIntercept(m));
    if (w.width <= 0)
        return;
    if (ik::DisplayContrast(m->m_hImage, m->m_dRescaleSlope, m->m_dRescaleIntercept, w.center, w.width, m->m_dContrast) == 0) {
        m->m_nWindowCenter = w.center;
        m->m_nWindowWidth = w.width;
    }
}

void UnsharpInPlace(CMedImage* m, double radius, double amount)
{
    QImage px = Pixels(m->m_hImage);
    if (px.isNull())
        return;
    ImageFilters::UnsharpMask(px, radius, amount, 10, ik::SignificantBits(m->m_hImage));
    StorePixels(m->m_hImage, px);
}

void RefreshSize(CMedImage* m)
{
    int w = 0, h = 0, bpp = 0;
    if (ik::ImageInfo(m->m_hImage, &w, &h, &bpp)) {
        m->m_nWidth = w;
        m->m_nHeight = h;
        m->m_nBitsPerPixel = bpp;
    }
}

// Gives `target` the zoom, window binding, scroll and background of the image's own display.
void CopyDisplay(CMedImage* m, HIGEAR target, QWidget* window)
{
    ik::DisplayState* d = ik::Display(target);
    if (!d)
        return;
    d->zoomX = d->zoomY = m->m_dZoom;
    d->zoomMode = 0x11;
    d->window = window;
    d->scroll = m->m_ScrollInfo;
    d->background = ColorRefToRgb(m->m_crBackground);
}

void Colorize(CMedImage* m, ColorMaps::Kind kind)
{
    if (!ik::ImageIsValid(m->m_hImage))
        return;
    HIGEAR coloured = 0;
    const QImage px = Pixels(m->m_hImage);
    if (m->m_bColor || px.isNull() || (px.format() != QImage::Format_Grayscale8 && px.format() != QImage::Format_Grayscale16)) {
        coloured = ik::ImageDuplicate(m->m_hImage);
    } else {
        coloured = ik::FromQImage(ColorMaps::Colorize(px, kind, m->m_nWindowCenter, m->m_nWindowWidth,
                                                      m->m_nDefaultWindowWidth, m->m_dRescaleSlope,
                                                      HeldIntercept(m), ik::IsInverseGray(m->m_hImage)));
    }
    if (!ik::ImageIsValid(coloured))
        return;
    // The coloured picture shows the same marks; a failed copy leaves it without them.
    QByteArray marks;
    if (mk::ExportMarks(m->m_hImage, &marks) == 0 && !marks.isEmpty())
        mk::ImportMarks(coloured, marks);
    if (m->m_hDisplayImage == m->m_hLoadedCopy)
        m->m_hDisplayImage = 0;
    if (m->m_hLoadedCopy != m->m_hImage && ik::ImageIsValid(m->m_hLoadedCopy))
        ik::ImageDelete(m->m_hLoadedCopy);
    m->m_hLoadedCopy = coloured;
    CopyDisplay(m, coloured, m->m_pWnd);
    if (ik::DisplayState* d = ik::Display(m->m_hImage))
        d->background = ColorRefToRgb(m->m_crBackground);
    m->m_hDisplayImage = coloured;
}

// Colour images restart from the unchanged base so repeated steps do not degrade them.
bool AdjustColor(CMedImage* m, QWidget* window, int brightnessStep, double contrastFactor)
{
    if (m->m_bColorDisplay)
        return true;
    if (!ik::ImageIsValid(m->m_hColorBase))
        return false; // no base to rebuild from: keep the image as it is
    const HIGEAR fresh = ik::ImageDuplicate(m->m_hColorBase);
    if (!ik::ImageIsValid(fresh))
        return false;
    const bool displayWasMain = m->m_hDisplayImage == m->m_hImage;
    if (m->m_hLoadedCopy == m->m_hImage)
        m->m_hLoadedCopy = fresh;
    mk::MoveMarks(m->m_hImage, fresh);
    ik::ImageDelete(m->m_hImage);
    m->m_hImage = fresh;
    if (displayWasMain || !ik::ImageIsValid(m->m_hDisplayImage))
        m->m_hDisplayImage = fresh;
    CopyDisplay(m, fresh, window);
    const int brightness = m->m_nBrightness + brightnessStep;
    const double contrast = m->m_dContrast * contrastFactor;
    if (ik::ColorContrastBrightness(fresh, contrast, double(brightness)) != 0)
        return false;
    m->m_nBrightness = brightness;
    m->m_dContrast = contrast;
    return true;
}
} // namespace

void CMedImage::Flip(bool vertical)
{
    int width = 0, height = 0, bpp = 0;
    if (!ik::ImageInfo(m_hImage, &width, &height, &bpp))
        return;
    if ((vertical ? ik::FlipVertical(m_hImage) : ik::FlipHorizontal(m_hImage)) != 0)
        return;
    // The marks drawn on the image must stay on the pixels they were drawn on.
    mk::MirrorMarks(m_hImage, vertical, width, height);
    FlipOverlayObjects(m_Overlay, vertical);
}

void CMedImage::Rotate(bool clockwise)
{
    int width = 0, height = 0, bpp = 0;
    if (!ik::ImageInfo(m_hImage, &width, &height, &bpp))
        return;
    const int angle = clockwise ? 90 : 270;
    if (ik::Rotate(m_hImage, angle) != 0)
        return;
    RefreshSize(this);
    mk::TurnMarks(m_hImage, angle, width, height);
    m_Overlay.RotateObjects(float(angle));
    TurnFreehandStrokes(m_Overlay, angle);
}

void CMedImage::Sharpen()
{
    if (!ik::ImageIsValid(m_hImage))
        return;
    const int level = tz::ImageSettings::Current()->display.sharpenLevel;
    const double radius = level == 1 ? 1.5 : level == 2 ? 2.0 : 3.0;
    AutoWindow(this);
    UnsharpInPlace(this, radius, radius * 100.0);
    AutoWindow(this);
}

void CMedImage::SharpenByLevel(int level)
{
    // Level 0 still sets the automatic window: the intra-oral review reads the picture back through it.
    if (!ik::ImageIsValid(m_hImage) || level < 0)
        return;
    AutoWindow(this);
    if (level > 0)
        UnsharpInPlace(this, double(level), level * 100.0);
    AutoWindow(this);
}

void CMedImage::Smooth()
{
    if (!ik::ImageIsValid(m_hImage))
        return;
    AutoWindow(this);
    ik::Smooth(m_hImage, 2);
    AutoWindow(this);
}

void CMedImage::SmoothByLevel(int level)
{
    if (!ik::ImageIsValid(m_hImage) || level <= 0)
        return;
    // The kit's box is 2 * (kernel / 2) + 1 wide: level 1 and 2 a 3x3 box, 4 a 5x5 box.
    ik::Smooth(m_hImage, std::max(2, level));
}

bool CMedImage::ResizeImage(int width, int height)
{
    if (!ik::ImageIsValid(m_hImage) || width <= 0 || height <= 0)
        return false;
    if (ik::Resize(m_hImage, width, height, 0) != 0)
        return false;
    m_nWidth = width;
    m_nHeight = height;
    m_Info.ImageWidth = width;
    m_Info.ImageHeight = height;
    return true;
}

void CMedImage::Invert()
{
    if (ik::ImageIsValid(m_hImage))
        ik::Invert(m_hImage);
}

void CMedImage::ApplyMultiColoring()
{
    m_bMultiColoring = true;
    m_bFilmColoring = false;
    Colorize(this, ColorMaps::Kind::Multi);
}

void CMedImage::ApplyFilmColoring()
{
    m_bFilmColoring = true;
    m_bMultiColoring = false;
    Colorize(this, ColorMaps::Kind::Film);
}

bool CMedImage::AdjustColorBrightness(QWidget* window, bool increase)
{
    return AdjustColor(this, window, increase ? 8 : -8, 1.0);
}

bool CMedImage::AdjustColorContrast(QWidget* window, bool increase)
{
    return AdjustColor(this, window, 0, increase ? 1.02 : 0.9803921568627451);
}

void CMedImage::MultiColorMapPixel(double v, uint8_t* rgb)
{
    const ColorMaps::Rgb c = ColorMaps::MultiColor(v);
    rgb[0] = c.r;
    rgb[1] = c.g;
    rgb[2] = c.b;
}

void CMedImage::FilmColorMapPixel(double v, uint8_t* rgb)
{
    const ColorMaps::Rgb c = ColorMaps::Film(v);
    rgb[0] = c.r;
    rgb[1] = c.g;
    rgb[2] = c.b;
}
