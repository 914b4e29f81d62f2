// Pixel operations the image kit does not offer: unsharp mask with a threshold and the
// automatic window.
#pragma once

#include <QImage>

namespace ImageFilters {

// Largest stored value of a gray image: 255 for 8-bit, (1 << bitsStored) - 1 for 16-bit.
int MaxValue(const QImage& img, int bitsStored = 16);

// Unsharp mask: Gaussian blur of the given radius (sigma), then each value
// moves away from the blur by amount percent where the difference reaches
// threshold (in 8-bit steps; scaled for 16-bit images).
void UnsharpMask(QImage& img, double radius, double amount, int threshold, int bitsStored = 16);

// Automatic window of a gray image after rescale: the range of its values.
struct Window {
    int center = 0, width = 0;
};
Window AutoWindow(const QImage& img, double slope, double intercept);

} // namespace ImageFilters
