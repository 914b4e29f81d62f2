// The intra-oral review's pixel filters, orientation, fit rectangles and the image object's read-back of its shown
// levels.
#include "BitmapFilters.h"

#include "CMedImage.h"
#include "ImageKit.h"
#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QTransform>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

namespace {
// Takes the samples row by row, so samples needs at least w * h entries; the index is not checked.
// Rows are addressed through scanLine because Qt pads each one to a multiple of four bytes, which
// leaves a gap after an odd number of 16-bit samples. The padding itself is not written here.
QImage Gray(int w, int h, const std::vector<int>& samples)
{
    QImage img(w, h, QImage::Format_Grayscale16);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint16*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            row[x] = quint16(samples[size_t(y) * size_t(w) + size_t(x)]);
    }
    return img;
}

QImage Row(const std::vector<int>& samples) { return Gray(int(samples.size()), 1, samples); }

// Reads exactly width() samples per row, so padding never reaches the result and sample (x, y)
// sits at index y * width + x. The rows are taken as 16-bit data whatever the format says, so only
// a Grayscale16 picture gives meaningful numbers.
std::vector<int> Samples(const QImage& img)
{
    std::vector<int> out;
    for (int y = 0; y < img.height(); ++y) {
        const auto* row = reinterpret_cast<const quint16*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            out.push_back(row[x]);
    }
    return out;
}

// Runs an in-place filter over a one-row picture and hands back the levels. Filters that look at
// the whole picture, such as the normalizing one, therefore see exactly the listed samples as
// their minimum and maximum.
std::vector<int> Filtered(const std::vector<int>& in, const std::function<void(QImage&)>& f)
{
    QImage img = Row(in);
    f(img);
    return Samples(img);
}

// Both ends are included: top 255 gives 256 entries, each equal to its index, so the list serves
// as input and as expected output for a neutral setting.
std::vector<int> AllLevels(int top)
{
    std::vector<int> v(size_t(top) + 1);
    for (int i = 0; i <= top; ++i)
        v[size_t(i)] = i;
    return v;
}

// One pixel per blue/green/red triple, alpha not opaque so the filters must set it.
QImage Argb(const std::vector<int>& channelValues)
{
    QImage img(int(channelValues.size()), 1, QImage::Format_ARGB32);
    uchar* p = img.scanLine(0);
    for (size_t i = 0; i < channelValues.size(); ++i) {
        // Format_ARGB32 is a 32-bit word 0xAARRGGBB, which on a little-endian machine lies in
        // memory as blue, green, red, alpha. The three channels get different values so that a
        // filter mixing them up cannot pass.
        p[4 * i + 0] = uchar(channelValues[i]);               // blue
        p[4 * i + 1] = uchar(255 - channelValues[i]);         // green
        p[4 * i + 2] = uchar(channelValues[i] / 2);           // red
        p[4 * i + 3] = 0x10;                                  // alpha
    }
    return img;
}

class BitmapFilters : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, while home is built anew for each test because
    // gtest creates a fresh fixture object every time.
    static void SetUpTestSuite() { TestApp(); }
    ProgramHome home;
};
} // namespace

// The 8-bit family keeps levels 0 to 255 in 16-bit samples, as Filtered builds Grayscale16 rows.
// The contrast figures fit a factor of (100 + c) / 100 around 127.5, cut to a whole number: at 50,
// 200 gives 127.5 + 72.5 * 1.5 = 236.25, so 236. At -50, 30 gives 78.75, so 78. Results outside 0
// to 255 are clamped.
TEST_F(BitmapFilters, EightBitContrastGammaBrightness)
{
    struct Case { const char* what; std::function<void(QImage&)> f; std::vector<int> in, out; };
    const Case cases[] = {
        {"contrast 50", [](QImage& i) { AdjustContrast8(i, 50); }, {200, 100, 0, 255}, {236, 86, 0, 255}},
        {"contrast -50", [](QImage& i) { AdjustContrast8(i, -50); }, {30, 0, 255}, {78, 63, 191}},
        {"contrast 100", [](QImage& i) { AdjustContrast8(i, 100); }, {10, 128, 250}, {0, 128, 255}},
        {"gamma 250", [](QImage& i) { AdjustGamma8(i, 250); }, {64, 0, 255}, {128, 0, 255}},
        {"gamma 110", [](QImage& i) { AdjustGamma8(i, 110); }, {64, 0, 255}, {18, 0, 255}},
        {"brightness 10", [](QImage& i) { AdjustBrightness8(i, 10); }, {0, 100, 250}, {10, 110, 255}},
        {"brightness -20", [](QImage& i) { AdjustBrightness8(i, -20); }, {5, 100, 255}, {0, 80, 235}},
    };
    // The gamma figures fit an exponent of (300 - g) / 100 on level / 255, rounded to nearest: g
    // 250 gives exponent 0.5 and takes 64 to 127.75, so 128; g 110 gives 1.9 and takes 64 to about
    // 18.4, so 18. That makes 200 the neutral position, not 0.
    for (const Case& c : cases)
        EXPECT_EQ(Filtered(c.in, c.f), c.out) << c.what;

    // The neutral positions leave every level as it was.
    const std::vector<int> all = AllLevels(255);
    EXPECT_EQ(Filtered(all, [](QImage& i) { AdjustContrast8(i, 0); }), all);
    EXPECT_EQ(Filtered(all, [](QImage& i) { AdjustGamma8(i, 200); }), all);
    EXPECT_EQ(Filtered(all, [](QImage& i) { AdjustBrightness8(i, 0); }), all);
}

// The gray filters, checked against fixed numbers above, act as the reference here: each colour
// channel is pulled out, sent through the gray filter with the same setting and compared with what
// the ARGB filter left in that byte.
TEST_F(BitmapFilters, ArgbFamilyWorksPerChannelAndMakesAlphaOpaque)
{
    const std::vector<int> blue{200, 100, 64};
    // f is the ARGB filter under test and gray its counterpart; both lambdas of a case must use
    // the same setting or the comparison means nothing.
    struct Case { const char* what; std::function<void(QImage&)> f; std::function<void(QImage&)> gray; };
    const Case cases[] = {
        {"brightness", [](QImage& i) { AdjustBrightnessArgb(i, 30); }, [](QImage& i) { AdjustBrightness8(i, 30); }},
        {"contrast", [](QImage& i) { AdjustContrastArgb(i, 50); }, [](QImage& i) { AdjustContrast8(i, 50); }},
        {"contrast 0", [](QImage& i) { AdjustContrastArgb(i, 0); }, [](QImage& i) { AdjustContrast8(i, 0); }},
        {"gamma", [](QImage& i) { AdjustGammaArgb(i, 250); }, [](QImage& i) { AdjustGamma8(i, 250); }},
    };
    for (const Case& c : cases) {
        QImage img = Argb(blue);
        c.f(img);
        std::vector<int> b, g, r, inB, inG, inR;
        for (size_t i = 0; i < blue.size(); ++i) {
            // Four bytes per pixel, so pixel i starts at 4 * i; the picture has one row and no
            // stride is needed.
            const uchar* p = img.constScanLine(0) + 4 * i;
            b.push_back(p[0]);
            g.push_back(p[1]);
            r.push_back(p[2]);
            // Argb wrote 0x10 here, so 255 can only come from the filter. The contrast case with
            // setting 0 shows that a neutral setting must still make the picture opaque.
            EXPECT_EQ(p[3], 255) << c.what;
            inB.push_back(blue[i]);
            inG.push_back(255 - blue[i]);
            inR.push_back(blue[i] / 2);
        }
        EXPECT_EQ(b, Filtered(inB, c.gray)) << c.what;
        EXPECT_EQ(g, Filtered(inG, c.gray)) << c.what;
        EXPECT_EQ(r, Filtered(inR, c.gray)) << c.what;
    }
    // The documented levels, on the blue byte.
    QImage img = Argb({200, 100});
    AdjustContrastArgb(img, 50);
    EXPECT_EQ(img.constScanLine(0)[0], 236);
    // Byte 4 is the blue byte of the second pixel, the one built from 100.
    EXPECT_EQ(img.constScanLine(0)[4], 86);
    img = Argb({64});
    AdjustGammaArgb(img, 110);
    EXPECT_EQ(img.constScanLine(0)[0], 18);
}

// A brightness step is worth 16383 / 255 levels, cut toward zero: 10 adds 642 and -1 takes off 64,
// so 1000 becomes 936 and 30 is clamped to 0. NormalizeGray14 maps minimum to 0 and maximum to
// 16383, again cutting the fraction: (200 - 100) * 16383 / 255 = 6424.7, so 6424.
TEST_F(BitmapFilters, FourteenBitFamily)
{
    // For this full-range row the contrast figures turn around about 4095.75, a quarter of the
    // range and not its middle. At -50, level 0 rises to 2047 and 8191 falls to 6143; at 100, 8191
    // gives 2 * 8191 - 4095.75, so 12286, while 2000 drops below zero and is clamped.
    const std::vector<int> four{0, 2000, 8191, 16383};
    struct Case { const char* what; std::function<void(QImage&)> f; std::vector<int> in, out; };
    const Case cases[] = {
        {"brightness 10", [](QImage& i) { AdjustBrightness14(i, 10); }, {0, 1000, 16000}, {642, 1642, 16383}},
        {"brightness -255", [](QImage& i) { AdjustBrightness14(i, -255); }, {16383, 100}, {0, 0}},
        {"brightness -1", [](QImage& i) { AdjustBrightness14(i, -1); }, {1000, 30}, {936, 0}},
        {"contrast 100", [](QImage& i) { AdjustContrast14(i, 100); }, four, {0, 0, 12286, 16383}},
        {"contrast -50", [](QImage& i) { AdjustContrast14(i, -50); }, four, {2047, 3047, 6143, 10239}},
        {"contrast 0", [](QImage& i) { AdjustContrast14(i, 0); }, four, four},
        {"contrast flat", [](QImage& i) { AdjustContrast14(i, 40); }, {700, 700, 700}, {0, 0, 0}},
        {"contrast flat 0", [](QImage& i) { AdjustContrast14(i, 0); }, {700, 700}, {0, 0}},
        {"contrast two levels", [](QImage& i) { AdjustContrast14(i, 20); }, {500, 501, 500}, {0, 0, 0}},
        {"gamma 250", [](QImage& i) { AdjustGamma14(i, 250); }, {4096, 0, 16383}, {8191, 0, 16383}},
        {"normalize", [](QImage& i) { NormalizeGray14(i); }, {100, 200, 355}, {0, 6424, 16383}},
        {"normalize flat", [](QImage& i) { NormalizeGray14(i); }, {900, 900, 900}, {0, 0, 0}},
    };
    // The flat rows pin an edge case: with one level, or two neighbouring ones, the 14-bit
    // contrast returns black. Setting 0 is therefore neutral for a picture with a real spread but
    // not for a flat one.
    for (const Case& c : cases)
        EXPECT_EQ(Filtered(c.in, c.f), c.out) << c.what;

    // The two ends of the range are fixed points of the gamma curve for every setting tried,
    // brightening or darkening.
    for (int g : {110, 150, 200, 250, 290})
        EXPECT_EQ(Filtered({16383, 0}, [g](QImage& i) { AdjustGamma14(i, g); }), (std::vector<int>{16383, 0})) << g;
    // Brighter with a gamma above 200, darker below it, on the inner levels.
    EXPECT_GT(Filtered({8000}, [](QImage& i) { AdjustGamma14(i, 260); })[0], 8000);
    EXPECT_LT(Filtered({8000}, [](QImage& i) { AdjustGamma14(i, 130); })[0], 8000);
    const std::vector<int> all = AllLevels(16383);
    EXPECT_EQ(Filtered(all, [](QImage& i) { AdjustGamma14(i, 200); }), all);
    EXPECT_EQ(Filtered(all, [](QImage& i) { AdjustBrightness14(i, 0); }), all);
    // Normalizing changes nothing here only because the input already runs from 0 to 16383.
    EXPECT_EQ(Filtered(all, [](QImage& i) { NormalizeGray14(i); }), all);
}

// The conversion is v * 255 / 16383 with the fraction dropped. Levels 64 and 65 straddle the first
// step: 64 gives 0.996 and shows as 0, 65 gives 1.01 and shows as 1. A picture of another format,
// or a null one, yields an empty result.
TEST_F(BitmapFilters, Gray14ToArgbAndClone)
{
    const QImage gray = Row({16383, 8191, 64, 65, 0});
    const auto argb = Gray14ToArgb(gray);
    ASSERT_TRUE(argb);
    ASSERT_EQ(argb->format(), QImage::Format_ARGB32);
    const int expected[] = {255, 127, 0, 1, 0};
    for (int x = 0; x < 5; ++x) {
        const QRgb c = argb->pixel(x, 0);
        EXPECT_EQ(qRed(c), expected[x]) << x;
        EXPECT_EQ(qGreen(c), expected[x]) << x;
        EXPECT_EQ(qBlue(c), expected[x]) << x;
        EXPECT_EQ(qAlpha(c), 255) << x;
    }
    EXPECT_FALSE(Gray14ToArgb(Argb({1})));
    EXPECT_FALSE(Gray14ToArgb(QImage()));

    QImage source = Gray(3, 2, {1, 2, 3, 4, 5, 6});
    const auto clone = CloneBitmapPixels(source);
    ASSERT_TRUE(clone);
    EXPECT_EQ(clone->format(), QImage::Format_Grayscale16);
    EXPECT_EQ(Samples(*clone), Samples(source));
    AdjustBrightness14(source, 10);  // the copy has pixels of its own
    EXPECT_EQ(Samples(*clone), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(CloneBitmapPixels(QImage()));
}

// Checks all 16 combinations of four turns and two mirrors for both pixel sizes. Qt's own
// transform serves as the reference, with the turn applied first and the mirrors after it; with a
// quarter turn the other order would give a different picture.
TEST_F(BitmapFilters, RotateFlipMatchesAnIndependentReference)
{
    std::vector<int> values;
    for (int i = 0; i < 5 * 3; ++i)
        values.push_back(1000 + 37 * i);
    // Unequal sides and distinct samples make a missed width and height swap, or any misplaced
    // pixel, visible.
    const QImage gray = Gray(5, 3, values);
    QImage colour(5, 3, QImage::Format_ARGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            colour.setPixel(x, y, qRgba(x * 40, y * 70, x + y, 200 + x));
    for (const QImage& source : {gray, colour})
        for (int r = 0; r < 4; ++r)
            for (int h = 0; h < 2; ++h)
                for (int v = 0; v < 2; ++v) {
                    QImage ours = source;
                    RotateFlipByState(ours, h, v, r);
                    const QImage ref = source.transformed(QTransform().rotate(90.0 * r)).mirrored(h != 0, v != 0);
                    ASSERT_EQ(ours.size(), ref.size()) << h << v << r;
                    ASSERT_EQ(ours.format(), source.format());
                    // Compares pixel bytes only, width times bytes per pixel, because the padding
                    // at the end of a row has no defined content.
                    for (int y = 0; y < ref.height(); ++y)
                        ASSERT_EQ(0, std::memcmp(ours.constScanLine(y), ref.constScanLine(y),
                                                 size_t(ref.width()) * size_t(ref.depth() / 8)))
                            << "h " << h << " v " << v << " r " << r << " row " << y;
                }

    // A clockwise turn puts the top left pixel top right, and the picture turns on its side.
    QImage turned = gray;
    RotateFlipByState(turned, 0, 0, 1);
    EXPECT_EQ(turned.size(), QSize(3, 5));
    // The turned picture is three samples wide, so index 2 is the last sample of its first row.
    EXPECT_EQ(Samples(turned)[2], values[0]);

    QImage same = gray;
    // Mirroring both ways equals a half turn, and together with the half turn from r = 2 the
    // picture must come back unchanged.
    RotateFlipByState(same, 1, 1, 2);
    EXPECT_EQ(Samples(same), values);

    for (int r : {-1, -2, -3, -5, 6}) {
        QImage a = gray, b = gray;
        RotateFlipByState(a, 1, 0, r);
        // Brings the count into 0 to 3. The remainder keeps the sign of the dividend in C++, so -5
        // % 4 is -1, and adding 4 before the second remainder gives 3; 6 becomes 2.
        RotateFlipByState(b, 1, 0, ((r % 4) + 4) % 4);
        EXPECT_EQ(a.size(), b.size()) << r;
        EXPECT_EQ(Samples(a), Samples(b)) << r;
    }
    QImage left = gray;
    RotateFlipByState(left, 0, 0, -1);
    EXPECT_EQ(Samples(left)[0], values[4]);  // a counter-clockwise turn brings the top right pixel top left
}

TEST_F(BitmapFilters, OddWidthsLeaveRowPaddingAlone)
{
    // A 3 x 2 gray picture has two bytes of padding after each row; they hold a level far above every sample.
    QImage img = Gray(3, 2, {100, 200, 300, 400, 500, 355});
    ASSERT_GT(img.bytesPerLine(), 3 * 2);
    // Sample index 3 is the first one past a three-sample row, so this points at the padding of
    // row y.
    auto pad = [](QImage& i, int y) { return reinterpret_cast<quint16*>(i.scanLine(y)) + 3; };
    *pad(img, 0) = 0xABCD;
    *pad(img, 1) = 0x0001;
    NormalizeGray14(img);  // the padding would otherwise be the maximum and the minimum
    // With 100 as minimum and 500 as maximum, 200 becomes 100 * 16383 / 400 = 4095.75, cut to
    // 4095. Had the padding value 0xABCD counted as the maximum, all of these would come out far
    // lower.
    EXPECT_EQ(Samples(img), (std::vector<int>{0, 4095, 8191, 12287, 16383, 10444}));
    AdjustBrightness14(img, -1);
    EXPECT_EQ(Samples(img), (std::vector<int>{0, 4031, 8127, 12223, 16319, 10380}));
    // From here on the sample values no longer matter; the filters run one after another only to
    // see whether any of them writes past the third sample. The last call turns and mirrors back
    // to the same picture, so its size stays 3 x 2.
    AdjustContrast14(img, 100);
    AdjustGamma14(img, 250);
    AdjustContrast8(img, 30);
    AdjustBrightness8(img, 3);
    AdjustGamma8(img, 150);
    SharpenGray14(img, 3);
    RotateFlipByState(img, 1, 1, 2);
    EXPECT_EQ(*pad(img, 0), 0xABCD);
    EXPECT_EQ(*pad(img, 1), 0x0001);

    // Every sample of a row, the last one included, is reached.
    QImage odd = Gray(3, 2, {1, 2, 3, 4, 5, 6});
    AdjustBrightness8(odd, 10);
    EXPECT_EQ(Samples(odd), (std::vector<int>{11, 12, 13, 14, 15, 16}));
    // The source rows have padding while 32-bit rows of three pixels have none, so the two strides
    // differ. Reading the source as one unbroken run would shift the second row.
    const auto argb = Gray14ToArgb(Gray(3, 2, {16383, 16383, 16383, 16383, 16383, 16383}));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(argb->pixel(x, y), qRgba(255, 255, 255, 255)) << x << "," << y;
}

TEST_F(BitmapFilters, WrongFormatIsLeftAlone)
{
    const QImage colour = Argb({10, 20, 30});
    const QImage gray = Row({10, 20, 30});
    // A second gray format, with one byte per sample. Filters that accepted it as gray and stepped
    // through it as 16-bit data would run past the row, so being gray is not enough.
    const QImage gray8 = gray.convertToFormat(QImage::Format_Grayscale8);
    const std::function<void(QImage&)> grayFilters[] = {
        [](QImage& i) { AdjustBrightness8(i, 50); }, [](QImage& i) { AdjustContrast8(i, 50); },
        [](QImage& i) { AdjustGamma8(i, 250); },     [](QImage& i) { NormalizeGray14(i); },
        [](QImage& i) { AdjustBrightness14(i, 50); }, [](QImage& i) { AdjustContrast14(i, 50); },
        [](QImage& i) { AdjustGamma14(i, 250); },    [](QImage& i) { SharpenGray14(i, 5); },
    };
    for (const auto& f : grayFilters)
        for (const QImage& other : {colour, gray8}) {
            QImage img = other;
            f(img);
            EXPECT_EQ(img, other);
        }
    const std::function<void(QImage&)> argbFilters[] = {
        [](QImage& i) { AdjustBrightnessArgb(i, 50); },
        [](QImage& i) { AdjustContrastArgb(i, 50); },
        [](QImage& i) { AdjustGammaArgb(i, 250); },
    };
    for (const auto& f : argbFilters) {
        QImage img = gray;
        f(img);
        EXPECT_EQ(Samples(img), (std::vector<int>{10, 20, 30}));
    }

    QImage g = gray, c = colour, none;
    // The pointer is that of the first row when the format matches, and null for another format or
    // a null picture; the filters' do-nothing behaviour in this test is the same rule seen from
    // outside.
    EXPECT_EQ(LockWholeBitmap(g, QImage::Format_Grayscale16), g.scanLine(0));
    EXPECT_EQ(LockWholeBitmap(g, QImage::Format_ARGB32), nullptr);
    EXPECT_EQ(LockWholeBitmap(c, QImage::Format_ARGB32), c.scanLine(0));
    EXPECT_EQ(LockWholeBitmap(none, QImage::Format_ARGB32), nullptr);
}

// Both functions keep the aspect ratio, fill the limiting side, cut the other side to whole pixels
// and centre it, again cutting. A 1004 x 1000 picture in the 120 square gets a height of 119.5, so
// 119, and a top margin of (120 - 119) / 2 = 0. An empty side gives a null rectangle.
TEST_F(BitmapFilters, FitRectangles)
{
    struct Thumb { int w, h; QRect rect; };
    const Thumb thumbs[] = {
        {1004, 1000, QRect(0, 0, 120, 119)},  {1000, 1004, QRect(0, 0, 119, 120)},
        {1000, 2000, QRect(30, 0, 60, 120)},  {2000, 500, QRect(0, 45, 120, 30)},
        {120, 120, QRect(0, 0, 120, 120)},    {3, 1, QRect(0, 40, 120, 40)},
        {0, 10, QRect()},
    };
    for (const Thumb& t : thumbs)
        EXPECT_EQ(ThumbnailFitRect(t.w, t.h), t.rect) << t.w << "x" << t.h;

    struct View { int w, h, cw, ch; QRect rect; };
    // The wider view moves the limiting side. For 1004 x 1000 in 500 x 400 the height limits:
    // width 401.6 becomes 401 and the left margin 99 / 2 = 49. For 3000 x 1000 the width limits:
    // height 166, top margin 117.
    const View views[] = {
        {1000, 1000, 500, 400, QRect(50, 0, 400, 400)}, {1004, 1000, 500, 400, QRect(49, 0, 401, 400)},
        {1000, 2000, 300, 300, QRect(75, 0, 150, 300)}, {1000, 1004, 500, 400, QRect(51, 0, 398, 400)},
        {2000, 500, 500, 400, QRect(0, 137, 500, 125)}, {1500, 1000, 600, 400, QRect(0, 0, 600, 400)},
        {3000, 1000, 500, 400, QRect(0, 117, 500, 166)}, {10, 10, 0, 400, QRect()},
    };
    for (const View& v : views)
        EXPECT_EQ(RawViewFitRect(v.w, v.h, v.cw, v.ch), v.rect) << v.w << "x" << v.h << " in " << v.cw << "x" << v.ch;
}

TEST_F(BitmapFilters, ThumbnailPicture)
{
    // The samples span exactly 255 levels, so the stretch to 0..255 is a plain subtraction of the
    // minimum and 200 shows as 100. A flat row has no span and shows black.
    const QImage shown = GrayToDisplay(Row({100, 200, 355}));
    ASSERT_EQ(shown.format(), QImage::Format_ARGB32);
    EXPECT_EQ(shown.pixel(0, 0), qRgba(0, 0, 0, 255));
    EXPECT_EQ(shown.pixel(1, 0), qRgba(100, 100, 100, 255));
    EXPECT_EQ(shown.pixel(2, 0), qRgba(255, 255, 255, 255));
    const QImage flat = GrayToDisplay(Row({7, 7}));
    EXPECT_EQ(flat.pixel(0, 0), qRgba(0, 0, 0, 255));
    EXPECT_EQ(flat.pixel(1, 0), qRgba(0, 0, 0, 255));
    EXPECT_TRUE(GrayToDisplay(Argb({1})).isNull());

    // A wide capture: the bottom row stays transparent black, the rest is the opaque picture.
    std::vector<int> ramp;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1004; ++x)
            ramp.push_back(x * 16);
    // The picture fits as 120 x 119 at the top, which leaves row 119 as the only uncovered one.
    const QImage thumb = MakeThumbnailPicture(Gray(1004, 1000, ramp));
    ASSERT_EQ(thumb.size(), QSize(120, 120));
    ASSERT_EQ(thumb.format(), QImage::Format_ARGB32);
    for (int x = 0; x < 120; ++x) {
        EXPECT_EQ(thumb.pixel(x, 119), 0u) << x;
        EXPECT_EQ(qAlpha(thumb.pixel(x, 60)), 255) << x;
    }
    // The ramp shows up as roughly 255 * x / 120 across the thumbnail, about 4 at column 2 and 249
    // at column 117; the loose bounds leave room for the scaling filter.
    EXPECT_LT(qRed(thumb.pixel(2, 60)), 10);
    EXPECT_GT(qRed(thumb.pixel(117, 60)), 245);
    EXPECT_LT(qRed(thumb.pixel(30, 60)), qRed(thumb.pixel(90, 60)));

    // A tall colour picture: transparent columns left and right of it.
    QImage tall(50, 100, QImage::Format_ARGB32);
    tall.fill(qRgba(200, 10, 20, 255));
    // 50 x 100 fits as 60 x 120 with its left edge at column 30, so columns 10 and 110 lie outside
    // and 60 inside. The colour comes through unchanged, without the stretch that gray pictures
    // get.
    const QImage tallThumb = MakeThumbnailPicture(tall);
    EXPECT_EQ(tallThumb.pixel(10, 60), 0u);
    EXPECT_EQ(tallThumb.pixel(110, 60), 0u);
    EXPECT_EQ(tallThumb.pixel(60, 60), qRgba(200, 10, 20, 255));
}

TEST_F(BitmapFilters, SharpenLevelZeroStretchesToTheFullRange)
{
    // A ramp from 3000 to 9000 across 200 columns: level 0 is the automatic window and nothing else.
    const int w = 200, h = 4;
    std::vector<int> ramp;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ramp.push_back(3000 + x * 30);
    QImage img = Gray(w, h, ramp);
    SharpenGray14(img, 0);
    const std::vector<int> out = Samples(img);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), 0);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 16383);
    // The last column holds 3000 + 199 * 30 = 8970, and this true maximum is what must land on
    // 16383.
    const int lo = 3000, hi = 3000 + (w - 1) * 30;
    std::set<int> shownLevels;
    // The 256 display levels spread over the 14-bit range, about 64 apart. The output may hold no
    // value between them, which is why the comparison with the straight stretch allows one such
    // step plus one for rounding.
    for (int l = 0; l < 256; ++l)
        shownLevels.insert(l * 16383 / 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = out[size_t(y * w + x)];
            if (x > 0) {
                EXPECT_GE(v, out[size_t(y * w + x - 1)]) << x;
            }
            // Displayed levels: within one 8-bit step of the straight stretch.
            const double exact = double(ramp[size_t(y * w + x)] - lo) * 16383.0 / (hi - lo);
            EXPECT_NEAR(v, exact, 16383.0 / 255.0 + 1.0) << x;
            EXPECT_TRUE(shownLevels.count(v)) << "not a displayed 8-bit level: " << v;
        }

    // A flat picture has nothing to stretch and stays as it is.
    QImage flat = Gray(4, 4, std::vector<int>(16, 0));
    SharpenGray14(flat, 0);
    EXPECT_EQ(Samples(flat), std::vector<int>(16, 0));
    QImage flatGray = Gray(4, 4, std::vector<int>(16, 5000));
    // Level 5 on a flat picture must also keep 5000, unlike NormalizeGray14, which turns a flat
    // picture black.
    SharpenGray14(flatGray, 5);
    EXPECT_EQ(Samples(flatGray), std::vector<int>(16, 5000));
}

TEST_F(BitmapFilters, SharpenLevelFiveRaisesEdgeContrast)
{
    // A step from 4000 to 12000 in the middle of a 64 x 16 picture.
    const int w = 64, h = 16;
    std::vector<int> step;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            step.push_back(x < w / 2 ? 4000 : 12000);
    QImage zero = Gray(w, h, step), five = Gray(w, h, step);
    SharpenGray14(zero, 0);
    SharpenGray14(five, 5);
    const std::vector<int> a = Samples(zero), b = Samples(five);
    // The middle row stays clear of the top and bottom borders; columns 31 and 32 are the two
    // sides of the step.
    const int y = h / 2;
    auto at = [&](const std::vector<int>& s, int x) { return s[size_t(y * w + x)]; };
    EXPECT_EQ(at(a, 0), 0);
    EXPECT_EQ(at(a, w - 1), 16383);
    EXPECT_EQ(at(a, w / 2 - 1), 0);
    EXPECT_EQ(at(a, w / 2), 16383);
    // The mask overshoots at the edge: next to it the dark side is darker and the bright side brighter than far away.
    EXPECT_LT(at(b, w / 2 - 1), at(b, 0));
    EXPECT_GT(at(b, w / 2), at(b, w - 1));
    EXPECT_GT(at(b, w / 2) - at(b, w / 2 - 1), at(b, w - 1) - at(b, 0));
    // The overshoot must be held inside the 14-bit range and not wrap around in the unsigned
    // samples.
    for (int v : b) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, 16383);
    }
}

TEST_F(BitmapFilters, SharpenByLevelZeroSetsTheAutomaticWindow)
{
    std::vector<uint16_t> px;
    for (int i = 0; i < 16; ++i)
        px.push_back(uint16_t(1000 + i * 133));  // 1000 .. 2995
    for (int level : {0, -1}) {
        CMedImage m;
        // The load call receives only a pixel pointer, so the dimensions must be in m_Info before
        // it runs.
        m.m_Info.ImageWidth = 16;
        m.m_Info.ImageHeight = 1;
        ASSERT_TRUE(m.LoadImageFromBuffer(px.data(), nullptr, true));
        const int before = m.m_nWindowWidth;
        m.SharpenByLevel(level);
        if (level == 0) {
            // The window spans the data: 2995 - 1000 = 1995 wide, centred on 1997.5, which is
            // rounded up to 1998. Level -1 must not touch the window.
            EXPECT_EQ(m.m_nWindowWidth, 1995);
            EXPECT_EQ(m.m_nWindowCenter, 1998);
        } else {
            EXPECT_EQ(m.m_nWindowWidth, before);
        }
        std::vector<uint16_t> back(16);
        m.CopyPixelsTo16Bit(16, back.data(), 1);
        EXPECT_EQ(back, px) << level;  // the window moves, the stored values stay
    }
}

TEST_F(BitmapFilters, CopyPixelsTo8BitWritesTheShownLevels)
{
    const int w = 5, h = 2;
    HIGEAR img = ik::ImageCreate(ik::PixelFormat::Gray8, w, h);
    ASSERT_TRUE(ik::ImageIsValid(img));
    const uint8_t levels[w * h] = {0, 1, 128, 254, 255, 10, 99, 100, 101, 200};
    // Copies row by row because the stored row may be longer than the five pixels it holds.
    for (int y = 0; y < h; ++y)
        std::memcpy(ik::PixelData(img) + size_t(y) * size_t(ik::RowBytes(img)), levels + y * w, w);
    CMedImage m;
    m.m_hImage = m.m_hDisplayImage = img;
    m.m_nWidth = w;
    m.m_nHeight = h;

    // The full 8-bit window shows every level as it is; the buffer is wider and taller than the picture.
    ASSERT_EQ(ik::DisplayContrast(img, 1.0, 0.0, 128, 256, 1.0), 0);
    const int bw = 6, bh = 3;
    std::vector<uint16_t> buf(size_t(bw * bh), 0x7777);
    m.CopyPixelsTo8Bit(buf.data(), bw, bh);
    // Each shown level becomes level * 16383 / 255, cut: 128 gives 8223. Output rows follow the
    // buffer's width of 6, so one zero ends each picture row and the third row is all zeros. The
    // 0x7777 fill proves that these cells are written, not skipped.
    const std::vector<uint16_t> full{0, 64, 8223, 16318, 16383, 0, 642, 6360, 6424, 6488, 12849, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(buf, full);

    // A one-level window at 100: below it black, from it on white.
    ASSERT_EQ(ik::DisplayContrast(img, 1.0, 0.0, 100, 1, 1.0), 0);
    std::vector<uint16_t> cut(size_t(w * h));
    m.CopyPixelsTo8Bit(cut.data(), w, h);
    const std::vector<uint16_t> hard{0, 0, 16383, 16383, 16383, 0, 0, 16383, 16383, 16383};
    EXPECT_EQ(cut, hard);

    // A narrower buffer takes the left columns of each row, packed.
    ASSERT_EQ(ik::DisplayContrast(img, 1.0, 0.0, 128, 256, 1.0), 0);
    std::vector<uint16_t> narrow(4);
    m.CopyPixelsTo8Bit(narrow.data(), 2, 2);
    // Takes levels 0 and 1 from the first row and 10 and 99 from the second, which shows that the
    // source still advances by its own full row.
    EXPECT_EQ(narrow, (std::vector<uint16_t>{0, 64, 642, 6360}));
}
