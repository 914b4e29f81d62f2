#include "imaging/ImageFilters.h"

#include <gtest/gtest.h>

namespace {
QImage Gray8(int w, int h, std::initializer_list<int> values)
{
    QImage img(w, h, QImage::Format_Grayscale8);
    auto it = values.begin();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.scanLine(y)[x] = uchar(*it++);
    return img;
}
int At(const QImage& img, int x, int y)
{
    if (img.format() == QImage::Format_Grayscale16)
        return reinterpret_cast<const uint16_t*>(img.constScanLine(y))[x];
    return img.constScanLine(y)[x];
}
} // namespace

TEST(Filters, FlipAndRotateMovePixels)
{
    // 3 x 2:  1 2 3 / 4 5 6
    QImage img = Gray8(3, 2, {1, 2, 3, 4, 5, 6});
    QImage h = img;
    ImageFilters::Flip(h, false);
    EXPECT_EQ(At(h, 0, 0), 3);
    EXPECT_EQ(At(h, 2, 1), 4);
    QImage v = img;
    ImageFilters::Flip(v, true);
    EXPECT_EQ(At(v, 0, 0), 4);
    EXPECT_EQ(At(v, 2, 1), 3);

    QImage cw = img;
    ImageFilters::Rotate(cw, 90); // 4 1 / 5 2 / 6 3
    ASSERT_EQ(cw.width(), 2);
    ASSERT_EQ(cw.height(), 3);
    EXPECT_EQ(At(cw, 0, 0), 4);
    EXPECT_EQ(At(cw, 1, 0), 1);
    EXPECT_EQ(At(cw, 1, 2), 3);
    QImage ccw = img;
    ImageFilters::Rotate(ccw, 270); // 3 6 / 2 5 / 1 4
    EXPECT_EQ(At(ccw, 0, 0), 3);
    EXPECT_EQ(At(ccw, 1, 2), 4);
    QImage back = cw;
    ImageFilters::Rotate(back, 270);
    EXPECT_EQ(back, img);
}

TEST(Filters, InvertByDepth)
{
    QImage g8 = Gray8(2, 1, {0, 200});
    ImageFilters::Invert(g8);
    EXPECT_EQ(At(g8, 0, 0), 255);
    EXPECT_EQ(At(g8, 1, 0), 55);

    QImage g16(2, 1, QImage::Format_Grayscale16);
    reinterpret_cast<uint16_t*>(g16.scanLine(0))[0] = 0;
    reinterpret_cast<uint16_t*>(g16.scanLine(0))[1] = 1000;
    ImageFilters::Invert(g16, 12);
    EXPECT_EQ(At(g16, 0, 0), 4095);
    EXPECT_EQ(At(g16, 1, 0), 3095);

    QImage rgb(1, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(10, 20, 30));
    ImageFilters::Invert(rgb);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(245, 235, 225));
}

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
    ImageFilters::UnsharpMask(soft, 1.0, 300, 10);
    EXPECT_EQ(soft, softBefore);
}

TEST(Filters, SmoothAveragesNeighbours)
{
    QImage img = Gray8(3, 3, {0, 0, 0, 0, 90, 0, 0, 0, 0});
    ImageFilters::Smooth(img);
    EXPECT_EQ(At(img, 1, 1), 10);
    EXPECT_EQ(At(img, 0, 0), 10); // edges repeat: the corner still sees the centre once
}

TEST(Filters, AutoWindowAndColourAdjust)
{
    QImage g16(2, 1, QImage::Format_Grayscale16);
    reinterpret_cast<uint16_t*>(g16.scanLine(0))[0] = 100;
    reinterpret_cast<uint16_t*>(g16.scanLine(0))[1] = 1100;
    const auto w = ImageFilters::AutoWindow(g16, 1.0, -1000.0);
    EXPECT_EQ(w.width, 1000);
    EXPECT_EQ(w.center, -400);

    QImage rgb(1, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(100, 128, 200));
    ImageFilters::BrightnessContrast(rgb, 1.0, 8);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(108, 136, 208));
    ImageFilters::BrightnessContrast(rgb, 2.0, 0);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(88, 144, 255));
}
