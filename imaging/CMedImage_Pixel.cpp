// Pixel conversions of the image object: colour to gray, displayed bitmap, 16-bit copy, shown levels as samples.
#include "CMedImage.h"
#include "CMedImageHelpers.h"

#include <algorithm>
#include <vector>

// Turns the held image into other pixel forms, along two routes. One reads the samples themselves,
// for the gray conversion and the 16-bit copy; the other renders what the display shows, for the
// bitmap and the 8-bit levels. The gray conversion replaces the caller's handle, while the others
// leave the image as it is and fill a buffer or return a new bitmap. Both buffer methods write
// width times height values and pad with zeros where the image is smaller.
void CMedImage::ConvertRgbToGray(HIGEAR* image)
{
    if (!image)
        return;
    int w = 0, h = 0, bpp = 0;
    if (!ik::ImageInfo(*image, &w, &h, &bpp) || w < 0 || h < 0)
        return;
    const QImage rgb = ik::ToQImage(*image).convertToFormat(QImage::Format_RGB888);
    QImage gray(w, h, QImage::Format_Grayscale8);
    for (int y = 0; y < h; ++y) {
        const uchar* src = rgb.constScanLine(y);
        uchar* dst = gray.scanLine(y);
        // Gray is the plain mean of the three channels, without weights: 30, 60 and 90 give 60.
        for (int x = 0; x < w; ++x)
            dst[x] = uchar((src[3 * x] + src[3 * x + 1] + src[3 * x + 2]) / 3);
    }
    // Callers that read the raw block see 4-byte aligned rows; the image keeps its true width.
    m_nRawWidth = (w % 8 == 0) ? w : ((8 * w + 31) / 32) * 4;
    m_nRawHeight = h;
    // The resolution is read before the old image is deleted, since the new one is built from bare
    // pixels and has to be given it again.
    const ik::Resolution res = ik::GetResolution(*image);
    if (ik::ImageIsValid(*image))
        ik::ImageDelete(*image);
    *image = ik::FromQImage(gray);
    if (ik::ImageIsValid(*image))
        ik::SetResolution(*image, res.xNum, res.xDen, res.yNum, res.yDen, res.unit);
    m_nLastResult = ik::ImageIsValid(*image) ? 0 : 1;
    m_Info.ImageWidth = w;
    m_Info.ImageHeight = h;
}

QImage* CMedImage::CreateGdiplusBitmap()
{
    // The zoom is reset on a duplicate, so the view of the real image does not change.
    const HIGEAR dup = ik::ImageDuplicate(m_hImage);
    if (!ik::ImageIsValid(dup))
        return nullptr;
    if (ik::DisplayState* d = ik::Display(dup))
        d->zoomX = d->zoomY = 1.0;
    const QImage shown = ik::RenderDisplayImage(dup);
    ik::ImageDelete(dup);
    if (shown.isNull())
        return nullptr;
    // The caller owns the returned bitmap and must delete it; a null pointer means there was
    // nothing to render.
    return new QImage(shown.convertToFormat(QImage::Format_ARGB32));
}

void CMedImage::CopyPixelsTo16Bit(int width, uint16_t* dest, int height)
{
    if (!dest || width <= 0 || height <= 0 || !ik::ImageIsValid(m_hImage))
        return;
    const QImage px = ik::ToQImage(m_hImage);
    const int w = std::min(width, px.width());
    const bool eightBit = ik::ChannelDepth(m_hImage) <= 8;
    const QImage gray = eightBit ? px.convertToFormat(QImage::Format_Grayscale8)
                                 : px.convertToFormat(QImage::Format_Grayscale16);
    for (int y = 0; y < height; ++y) {
        uint16_t* row = dest + size_t(y) * size_t(width);
        // Clearing the whole row first covers both columns beyond the image and rows below it.
        std::fill(row, row + width, uint16_t(0));
        if (y >= gray.height())
            continue;
        if (eightBit) {
            const uchar* src = gray.constScanLine(y);
            // Stretches 8 bits to 14: 255 gives 16383 and 128 gives 8223. Deeper samples are
            // copied below without scaling.
            for (int x = 0; x < w; ++x)
                row[x] = uint16_t(std::min(16383, src[x] * 16383 / 255));
        } else {
            const auto* src = reinterpret_cast<const uint16_t*>(gray.constScanLine(y));
            std::copy(src, src + w, row);
        }
    }
}

void CMedImage::CopyPixelsTo8Bit(uint16_t* buffer, int width, int height)
{
    if (!buffer || width <= 0 || height <= 0 || !ik::ImageIsValid(m_hImage))
        return;
    // The levels the display shows, so the window (and an inverted gray scale) carry over into the samples.
    QImage shown = ik::RenderDisplayImage(m_hImage);
    if (!shown.isNull() && shown.format() != QImage::Format_Grayscale8)
        shown = shown.convertToFormat(QImage::Format_Grayscale8);
    // The same stretch as in CopyPixelsTo16Bit, worked out once per level instead of per pixel.
    uint16_t scale[256];
    for (int l = 0; l < 256; ++l)
        scale[l] = uint16_t(std::min(16383, l * 16383 / 255));
    // A failed render has width and height 0, so the loop copies nothing and the buffer is filled
    // with zeros.
    const int w = std::min(width, shown.width());
    for (int y = 0; y < height; ++y) {
        uint16_t* row = buffer + size_t(y) * size_t(width);
        int x = 0;
        if (y < shown.height()) {
            const uchar* src = shown.constScanLine(y);
            for (; x < w; ++x)
                row[x] = scale[src[x]];
        }
        std::fill(row + x, row + width, uint16_t(0));
    }
}
