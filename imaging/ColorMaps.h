// Colour maps of the gray-image colourings (multi-colour and film) and the
// tables that tie them to the current window.
#pragma once

#include <QImage>
#include <array>
#include <cstdint>
#include <vector>

namespace ColorMaps {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// v in 0..1; piecewise-linear blue-cyan-yellow-red map.
Rgb MultiColor(double v);
// v is a gray level (not clamped); each component is clamped to 0..255.
Rgb Film(double v);

enum class Kind { Multi, Film };

// Window-relative position of a gray level: (value - center) * scale / width + 128,
// truncated toward zero. A width of 0 or less counts as 1.
int WindowIndex(double value, double center, int width, int scale);

// 256-entry table for 8-bit images: index i maps through
// t = (i - center) * defaultWidth / width + 128. inverse (an image shown turned over, MONOCHROME1)
// mirrors the position around the window centre: t becomes 256 - t.
std::array<Rgb, 256> BuildTable8(Kind kind, int center, int width, int defaultWidth, bool inverse = false);

// Colour of one window position t (clamped for the multi-colour map).
Rgb ColorForIndex(Kind kind, int t);

// Colours a gray image (Grayscale8 or Grayscale16) into an RGB888 image.
// 8-bit pixels use BuildTable8; 16-bit pixels are first rescaled
// (value * slope + intercept) and mapped through the window so that the
// window spans 256 table steps around 128. Other formats are converted to
// gray first. inverse: as for BuildTable8.
QImage Colorize(const QImage& gray, Kind kind, int center, int width, int defaultWidth,
                double slope = 1.0, double intercept = 0.0, bool inverse = false);

} // namespace ColorMaps
