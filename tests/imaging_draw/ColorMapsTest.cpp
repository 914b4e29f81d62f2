/*
 * Checks the two colourings of gray images in three stages: the colour functions alone, the index
 * that a window gives to a gray value, and whole images through Colorize. The expected index runs
 * from 0 to 255, and MultiColor takes it divided by 255 while Film takes it as it is. Image tests
 * therefore compare output pixels with the colour function at a hand-computed index, or with a
 * second image whose values are mirrored.
 */
#include "ColorMaps.h"

#include <gtest/gtest.h>

using ColorMaps::Rgb;

TEST(ColorMaps, MultiColorEndsAndBands)
{
    struct Case { double v; Rgb expect; };
    // Blue climbs from 128 to 255 between 0.0 and 0.1242, the middle is greenish, 0.6253 is full
    // yellow, 0.8758 full red, and red sinks back to 128 at 1.0.
    const Case cases[] = {
        {0.0, {0, 0, 128}},   {1.0, {128, 0, 0}},     {0.1242, {0, 0, 255}},
        {0.5, {127, 255, 127}}, {0.6253, {255, 255, 0}}, {0.8758, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        const Rgb got = ColorMaps::MultiColor(c.v);
        EXPECT_EQ(got.r, c.expect.r) << c.v;
        EXPECT_EQ(got.g, c.expect.g) << c.v;
        EXPECT_EQ(got.b, c.expect.b) << c.v;
    }
}

TEST(ColorMaps, FilmMapKnownValues)
{
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(ColorMaps::Film(128), (Rgb{138, 141, 88}));
    EXPECT_EQ(ColorMaps::Film(0), (Rgb{35, 0, 0}));
    EXPECT_EQ(ColorMaps::Film(255), (Rgb{239, 255, 255}));
    // The argument is not clamped to 0 first, or this would give the red of 35 that Film(0) has;
    // the channels bottom out at 0 instead.
    EXPECT_EQ(ColorMaps::Film(-500), (Rgb{0, 0, 0}));
}

TEST(ColorMaps, DefaultWindowTableIsIdentityIndex)
{
    // With centre 128 and width 256 the index is (g - 128) * 256 / 256 + 128 = g, so entry 255 is
    // the colour at 255 / 255.
    const auto t = ColorMaps::BuildTable8(ColorMaps::Kind::Multi, 128, 256, 256);
    EXPECT_EQ(t[0], (Rgb{0, 0, 128}));
    EXPECT_EQ(t[255], ColorMaps::MultiColor(1.0));
    // Narrow window: gray 100 lies below the window and clamps to the first colour.
    const auto narrow = ColorMaps::BuildTable8(ColorMaps::Kind::Multi, 200, 64, 256);
    EXPECT_EQ(narrow[100], (Rgb{0, 0, 128}));
    // Gray 200 is the window centre, so its offset is 0 and it lands on index 128 whatever the
    // width.
    EXPECT_EQ(narrow[200], ColorMaps::MultiColor(128 / 255.0));
}

TEST(ColorMaps, ZeroOrNegativeWidthDoesNotDivideByZero)
{
    for (int w : {0, -5}) {
        // A width below 1 counts as 1: (130 - 128) * 256 / 1 + 128 = 640. The index is not yet
        // limited to the table here.
        EXPECT_EQ(ColorMaps::WindowIndex(130, 128, w, 256), 2 * 256 + 128);
        const auto t = ColorMaps::BuildTable8(ColorMaps::Kind::Film, 128, w, 256);
        EXPECT_EQ(t[128], ColorMaps::Film(128));
    }
}

TEST(ColorMaps, SixteenBitMapsThroughTheWindowNotTheLowByte)
{
    QImage img(3, 1, QImage::Format_Grayscale16);
    auto* px = reinterpret_cast<uint16_t*>(img.scanLine(0));
    px[0] = 1000;  // below the window
    px[1] = 2048;  // window centre
    px[2] = 3000 + 256; // above; low byte equals that of 3000
    // The window covers 1536 to 2560, so the pixels give the first, middle and last colour. Value
    // 3256 has low byte 184, which would pick a colour inside the map.
    const QImage out = ColorMaps::Colorize(img, ColorMaps::Kind::Multi, 2048, 1024, 4096);
    // The byte offsets below hold only for three bytes per pixel in the order red, green, blue.
    ASSERT_EQ(out.format(), QImage::Format_RGB888);
    const uchar* o = out.constScanLine(0);
    EXPECT_EQ((Rgb{o[0], o[1], o[2]}), ColorMaps::MultiColor(0.0));
    EXPECT_EQ((Rgb{o[3], o[4], o[5]}), ColorMaps::MultiColor(128 / 255.0));
    EXPECT_EQ((Rgb{o[6], o[7], o[8]}), ColorMaps::MultiColor(1.0));
}

TEST(ColorMaps, EightBitColorizeUsesTable)
{
    QImage img(2, 1, QImage::Format_Grayscale8);
    img.scanLine(0)[0] = 0;
    img.scanLine(0)[1] = 128;
    const QImage out = ColorMaps::Colorize(img, ColorMaps::Kind::Film, 128, 256, 256);
    const uchar* o = out.constScanLine(0);
    EXPECT_EQ((Rgb{o[0], o[1], o[2]}), (Rgb{35, 0, 0}));
    EXPECT_EQ((Rgb{o[3], o[4], o[5]}), (Rgb{138, 141, 88}));
}

TEST(ColorMaps, InverseMirrorsAroundTheWindowCentre)
{
    // A MONOCHROME1 image shows value v where the plain image shows 2 * centre - v; its colouring follows.
    const int centre = 1000;
    QImage img(256, 1, QImage::Format_Grayscale16);
    QImage mirrored(256, 1, QImage::Format_Grayscale16);
    for (int i = 0; i < 256; ++i) {
        // Each pair adds up to 2 * 1000: 700 faces 1300 at the start, 1465 faces 535 at the end.
        // The ramp passes both window edges, 872 and 1128.
        reinterpret_cast<uint16_t*>(img.scanLine(0))[i] = uint16_t(centre - 300 + i * 3);
        reinterpret_cast<uint16_t*>(mirrored.scanLine(0))[i] = uint16_t(centre + 300 - i * 3);
    }
    for (auto kind : {ColorMaps::Kind::Multi, ColorMaps::Kind::Film}) {
        const QImage inverse = ColorMaps::Colorize(img, kind, centre, 256, 4096, 1.0, 0.0, true);
        const QImage plain = ColorMaps::Colorize(mirrored, kind, centre, 256, 4096);
        ASSERT_EQ(inverse.size(), plain.size());
        for (int x = 0; x < 256; ++x)
            EXPECT_EQ(inverse.pixel(x, 0), plain.pixel(x, 0)) << x;
        // Value 700 lies below the window, so the plain map gives its first colour and the inverse
        // its last.
        EXPECT_NE(inverse.pixel(0, 0), ColorMaps::Colorize(img, kind, centre, 256, 4096).pixel(0, 0));
    }
    QImage gray8(200, 1, QImage::Format_Grayscale8), mirrored8(200, 1, QImage::Format_Grayscale8);
    for (int i = 0; i < 200; ++i) {
        // Pairs add up to 256, twice the centre. The ramp starts at 28 because the mirror of 0
        // would be 256, which does not fit a byte.
        gray8.scanLine(0)[i] = uchar(28 + i);
        mirrored8.scanLine(0)[i] = uchar(228 - i);
    }
    const QImage inverse8 = ColorMaps::Colorize(gray8, ColorMaps::Kind::Film, 128, 256, 256, 1.0, 0.0, true);
    const QImage plain8 = ColorMaps::Colorize(mirrored8, ColorMaps::Kind::Film, 128, 256, 256);
    for (int x = 0; x < 200; ++x)
        EXPECT_EQ(inverse8.pixel(x, 0), plain8.pixel(x, 0)) << x;
}
