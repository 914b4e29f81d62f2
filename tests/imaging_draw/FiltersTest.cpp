/*
 * Checks sharpening and automatic windowing on images small enough to work out by hand. Gray8
 * fills an image from a list, the filter changes it in place, and At reads single pixels back.
 */
#include "ImageFilters.h"

#include <gtest/gtest.h>

namespace {
// The list must hold at least w * h values in row order, since the iterator is not checked against
// its end.
QImage Gray8(int w, int h, std::initializer_list<int> values)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    auto it = values.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.scanLine(y)[x] = uchar(*it++);
    return img;
}
// Reads a pixel in either gray depth, so 16-bit values are not cut to a byte.
int At(const QImage& img, int x, int y)
{
    if (img.format() == QImage::Format_Grayscale16)
        return reinterpret_cast<const uint16_t*>(img.constScanLine(y))[x];
    return img.constScanLine(y)[x];
}
} // namespace

TEST(Filters, UnsharpMaskKeepsFlatAndSteepensEdges)
{
    QImage flat = Gray8(4, 4, {90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90, 90});
    const QImage before = flat;
    ImageFilters::UnsharpMask(flat, 1.5, 150, 10);
    EXPECT_EQ(flat, before);

    QImage edge = Gray8(6, 1, {50, 50, 50, 150, 150, 150});
    ImageFilters::UnsharpMask(edge, 1.0, 100, 10);
    EXPECT_LT(At(edge, 2, 0), 50);  // undershoot on the dark side
    EXPECT_GT(At(edge, 3, 0), 150); // overshoot on the bright side
    EXPECT_EQ(At(edge, 0, 0), 50);  // far from the edge: unchanged below the threshold

    // A threshold above the edge contrast changes nothing.
    QImage soft = Gray8(6, 1, {50, 50, 50, 55, 55, 55});
    const QImage softBefore = soft;
    // The step is 5 and the threshold 10, so even the higher strength of 300 must leave the pixels
    // alone.
    ImageFilters::UnsharpMask(soft, 1.0, 300, 10);
    EXPECT_EQ(soft, softBefore);
}

TEST(Filters, AutoWindowIsTheRescaledRange)
{
    QImage g16(2, 1, QImage::Format_Grayscale16);
    reinterpret_cast<uint16_t*>(g16.scanLine(0))[0] = 100;
    reinterpret_cast<uint16_t*>(g16.scanLine(0))[1] = 1100;
    const auto w = ImageFilters::AutoWindow(g16, 1.0, -1000.0);
    // Rescaling gives 100 - 1000 = -900 and 1100 - 1000 = 100: a span of 1000 around -400.
    EXPECT_EQ(w.width, 1000);
    EXPECT_EQ(w.center, -400);
}
