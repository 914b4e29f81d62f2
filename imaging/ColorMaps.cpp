/*
 * Colours gray images through a lookup table that Colorize builds anew for each image. The pixel
 * depth picks the table: 256 entries for 8-bit pixels, 65536 for 16-bit ones. An entry's gray
 * level goes through WindowIndex to a position in the window and from there through ColorForIndex
 * to a colour. WriteRow then needs a single table read per pixel, so the floating-point work
 * doesn't grow with the image size. No state is kept between calls.
 */
#include "ColorMaps.h"

#include <algorithm>
#include <cmath>

namespace ColorMaps {

namespace {
uint8_t FractionToByte(double f)
{
    double v = f * 255.0;
    if (v <= 0.0)
        return 0;
    if (v >= 255.0)
        return 255;
    // The cast drops the fraction: 0.504 * 255 = 128.52 becomes 128.
    return static_cast<uint8_t>(v);
}

uint8_t ClampByte(double v)
{
    if (v <= 0.0)
        return 0;
    if (v >= 255.0)
        return 255;
    return static_cast<uint8_t>(v);
}
template <typename ColourAt>
void WriteRow(uchar* dst, int w, ColourAt colourAt)
{
    for (int x = 0; x < w; ++x) {
        const Rgb c = colourAt(x);
        dst[3 * x] = c.r;
        dst[3 * x + 1] = c.g;
        dst[3 * x + 2] = c.b;
    }
}
} // namespace

Rgb MultiColor(double v)
{
    double r = 0, g = 0, b = 0;
    if (v < 0.1242) {
        // The slopes make neighbouring pieces meet: blue starts at 0.504 (byte 128) and reaches
        // 0.504 + 0.1242 * 3.9936 = 1 where the next piece begins.
        b = 0.504 + v * 3.993558776167472;
    } else if (v < 0.3747) {
        g = (v - 0.1242) * 3.992015968063873;
        b = 1;
    } else if (v < 0.6253) {
        r = (v - 0.3747) * 3.990422984836393;
        g = 1;
        b = (0.6253 - v) * 3.990422984836393;
    } else if (v < 0.8758) {
        r = 1;
        g = (0.8758 - v) * 3.992015968063871;
    } else {
        // Mirrors the blue end: red falls from 1 back to 0.504 at v = 1.
        r = 1 - (v - 0.8758) * 3.9935587761674727;
    }
    return {FractionToByte(r), FractionToByte(g), FractionToByte(b)};
}

Rgb Film(double v)
{
    // Distance from mid-gray sets the tint: v = 228 gives d = 100 and so 218, 291 cut to 255, and
    // 228.
    const double d = v - 128.0;
    return {ClampByte(v + d * -20.0 / 100.0 + 10.0), ClampByte(v + d * 50.0 / 100.0 + 13.0),
            ClampByte(v + d * 40.0 / 100.0 - 40.0)};
}

int WindowIndex(double value, double center, int width, int scale)
{
    const double w = width > 0 ? width : 1;
    return static_cast<int>(std::trunc((value - center) * scale / w + 128.0));
}

Rgb ColorForIndex(Kind kind, int t)
{
    if (kind == Kind::Multi)
        return MultiColor(std::clamp(t, 0, 255) / 255.0);
    return Film(t);
}

std::array<Rgb, 256> BuildTable8(Kind kind, int center, int width, int defaultWidth, bool inverse)
{
    std::array<Rgb, 256> table;
    for (int i = 0; i < 256; ++i) {
        const int t = WindowIndex(i, center, width, defaultWidth);
        // Position 128 stays put when mirrored, while 0 becomes 256; ColorForIndex copes with
        // that, as both maps clamp.
        table[i] = ColorForIndex(kind, inverse ? 256 - t : t);
    }
    return table;
}

QImage Colorize(const QImage& grayIn, Kind kind, int center, int width, int defaultWidth,
                double slope, double intercept, bool inverse)
{
    QImage gray = grayIn;
    if (gray.format() != QImage::Format_Grayscale8 && gray.format() != QImage::Format_Grayscale16)
        gray = grayIn.convertToFormat(QImage::Format_Grayscale8);
    QImage out(gray.size(), QImage::Format_RGB888);
    // A null input has an empty size, so out is null too and is returned before a scan line is
    // touched.
    if (gray.isNull() || out.isNull())
        return out;
    const int w = gray.width();
    if (gray.format() == QImage::Format_Grayscale8) {
        // This path leaves slope and intercept unused; they apply to 16-bit pixels.
        const auto table = BuildTable8(kind, center, width, defaultWidth, inverse);
        for (int y = 0; y < gray.height(); ++y) {
            const uchar* src = gray.constScanLine(y);
            // Rows are fetched one by one because QImage pads scan lines to 4 bytes, so a row may
            // be longer than 3 * w.
            WriteRow(out.scanLine(y), w, [&](int x) { return table[src[x]]; });
        }
        return out;
    }
    // 16-bit: one colour per stored value, the window spanning 256 steps.
    std::vector<Rgb> table(65536);
    // The table covers the whole uint16_t range, so a pixel needs no bounds check as an index.
    for (int v = 0; v < 65536; ++v) {
        const int t = WindowIndex(v * slope + intercept, center, width, 256);
        table[v] = ColorForIndex(kind, inverse ? 256 - t : t);
    }
    for (int y = 0; y < gray.height(); ++y) {
        const auto* src = reinterpret_cast<const uint16_t*>(gray.constScanLine(y));
        WriteRow(out.scanLine(y), w, [&](int x) { return table[src[x]]; });
    }
    return out;
}

} // namespace ColorMaps
