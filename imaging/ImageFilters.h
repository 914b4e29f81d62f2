// Pixel operations on gray (8/16-bit) and colour images, in place.
#pragma once

#include <QImage>

namespace ImageFilters {

// Largest stored value of a gray image: 255 for 8-bit, (1 << bitsStored) - 1 for 16-bit.
int MaxValue(const QImage& img, int bitsStored = 16);

void Flip(QImage& img, bool vertical);
// Quarter turns only: 90 clockwise or 270 (90 counter-clockwise). Other angles do nothing.
void Rotate(QImage& img, int degrees);
void Invert(QImage& img, int bitsStored = 16);
// Unsharp mask: Gaussian blur of the given radius (sigma), then each value
// moves away from the blur by amount percent where the difference reaches
// threshold (in 8-bit steps; scaled for 16-bit images).
void UnsharpMask(QImage& img, double radius, double amount, int threshold, int bitsStored = 16);
// 3 x 3 mean filter (edges use the nearest pixels).
void Smooth(QImage& img);
// Colour brightness and contrast: (v - 128) * contrast + 128 + brightness, clamped.
void BrightnessContrast(QImage& img, double contrast, double brightness);

// Automatic window of a gray image after rescale: the range of its values.
struct Window {
    int center = 0, width = 0;
};
Window AutoWindow(const QImage& img, double slope, double intercept);

} // namespace ImageFilters
