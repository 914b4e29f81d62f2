/*
 * Runs the pixel operations of CMedImage on images small enough for the expected values to be
 * worked out by hand. A test paints its input through the drawtest helpers, hands it over with the
 * fixture's Load, calls the operation and reads the result back from m_hImage or m_hDisplayImage.
 * Ini supplies the settings text that Sharpen depends on and is called before it. Flips and turns
 * are checked on pixels and on an overlay ruler, because the two must move together.
 */
#include "DrawTestUtil.h"
#include "IAPObjectKinds.h"

using drawtest::HomeFixture;

class MedImageProcess : public HomeFixture {};

namespace {
// Rows are RowBytes apart, which may exceed the width, so the offset must not be built from the
// width. One byte is read per pixel, so this suits 8-bit gray only, and x and y must lie inside
// the image.
int Px(HIGEAR h, int x, int y) { return ik::PixelData(h)[size_t(y) * ik::RowBytes(h) + x]; }
} // namespace

TEST_F(MedImageProcess, FlipMovesPixelsAndOverlayObjects)
{
    CMedImage m;
    HIGEAR img = drawtest::Gray8(4, 2, 0);
    drawtest::SetGray8(img, 0, 0, 99);
    Load(m, img);
    // Overlay points count from the image centre: in a 4 by 2 image the middle of pixel (0, 0) is
    // 0.5 - 2 = -1.5 and 0.5 - 1 = -0.5, so the ruler starts on the marked pixel.
    auto* ruler = new IAPRulerLabel(-1.5f, -0.5f, 1.0f, 0.5f, 0.0f, 0.0f);
    m.m_Overlay.m_objects.push_back(ruler);
    m.Flip(false);
    EXPECT_EQ(Px(m.m_hImage, 3, 0), 99);
    EXPECT_FLOAT_EQ(ruler->m_ptStart.X, 1.5f);
    EXPECT_FLOAT_EQ(ruler->m_ptStart.Y, -0.5f);
    // False mirrored left to right; true mirrors top to bottom and works on the already mirrored
    // image, so the pixel goes from (3, 0) to (3, 1).
    m.Flip(true);
    EXPECT_EQ(Px(m.m_hImage, 3, 1), 99);
    EXPECT_FLOAT_EQ(ruler->m_ptStart.Y, 0.5f);
    EXPECT_FLOAT_EQ(ruler->m_ptEnd.X, -1.0f);
}

TEST_F(MedImageProcess, RotateTurnsImageSizeAndOverlay)
{
    CMedImage m;
    HIGEAR img = drawtest::Gray8(3, 2, 0);
    drawtest::SetGray8(img, 0, 0, 7);
    Load(m, img);
    auto* ruler = new IAPRulerLabel(1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    m.m_Overlay.m_objects.push_back(ruler);
    // A clockwise quarter turn sends (x, y) to (height - 1 - y, x), here (0, 0) to (1, 0). The
    // overlay has y pointing down, so the ruler's (1, 0) becomes (0, 1).
    m.Rotate(true);
    EXPECT_EQ(m.m_nWidth, 2);
    EXPECT_EQ(m.m_nHeight, 3);
    EXPECT_EQ(Px(m.m_hImage, 1, 0), 7); // top left goes to top right
    EXPECT_NEAR(ruler->m_ptStart.X, 0.0f, 1e-5);
    EXPECT_NEAR(ruler->m_ptStart.Y, 1.0f, 1e-5);
    m.Rotate(false);
    EXPECT_EQ(m.m_nWidth, 3);
    EXPECT_EQ(Px(m.m_hImage, 0, 0), 7);
}

TEST_F(MedImageProcess, InvertAndSharpenByLevel)
{
    CMedImage m;
    // The step between columns 3 and 4 is what sharpening exaggerates: the dark side drops below
    // 50 and the bright side rises above 150.
    HIGEAR img = drawtest::Gray8(8, 1, 50);
    for (int x = 4; x < 8; ++x)
        drawtest::SetGray8(img, x, 0, 150);
    Load(m, img);
    m.SharpenByLevel(1);
    EXPECT_LT(Px(m.m_hImage, 3, 0), 50);
    EXPECT_GT(Px(m.m_hImage, 4, 0), 150);
    // The automatic window follows the new value range.
    EXPECT_GT(m.m_nWindowWidth, 100);
    m.Invert();
    // Column 0 is far enough from the step to have kept 50, and 255 - 50 = 205.
    EXPECT_EQ(Px(m.m_hImage, 0, 0), 205);

    // Sharpen reads its level; a flat image stays flat at every level.
    for (const char* level : {"1", "2", "7"}) {
        Ini(QByteArray("[SETTING]\r\nSharpen level(1,2,3)=") + level + "\r\n");
        CMedImage f;
        Load(f, drawtest::Gray8(5, 5, 77));
        f.Sharpen();
        EXPECT_EQ(Px(f.m_hImage, 2, 2), 77) << level;
    }
}

TEST_F(MedImageProcess, ColouringsBuildDisplayImageAndSwitchFlags)
{
    CMedImage m;
    HIGEAR img = drawtest::Gray8(2, 1, 0);
    drawtest::SetGray8(img, 1, 0, 255);
    Load(m, img);
    m.ApplyMultiColoring();
    EXPECT_TRUE(m.m_bMultiColoring);
    EXPECT_FALSE(m.m_bFilmColoring);
    ASSERT_NE(m.m_hDisplayImage, m.m_hImage);
    QImage shown = ik::ToQImage(m.m_hDisplayImage).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(0, 0, 128));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(128, 0, 0));
    EXPECT_EQ(ik::ChannelCount(m.m_hImage), 1); // the gray image stays

    m.ApplyFilmColoring();
    EXPECT_TRUE(m.m_bFilmColoring);
    EXPECT_FALSE(m.m_bMultiColoring);
    shown = ik::ToQImage(m.m_hDisplayImage).convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(35, 0, 0));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(239, 255, 255));

    // Width 0 cannot divide by zero.
    m.m_nWindowWidth = 0;
    m.ApplyMultiColoring();
    EXPECT_TRUE(ik::ImageIsValid(m.m_hDisplayImage));
}

TEST_F(MedImageProcess, SixteenBitColouringFollowsTheWindow)
{
    CMedImage m;
    HIGEAR img = drawtest::Gray16(2, 1, 1000);
    reinterpret_cast<uint16_t*>(ik::PixelData(img))[1] = 3000;
    Load(m, img);
    m.m_nWindowCenter = 2000;
    m.m_nWindowWidth = 4000;
    m.m_nDefaultWindowWidth = 4000;
    m.ApplyMultiColoring();
    const QImage shown = ik::ToQImage(m.m_hDisplayImage).convertToFormat(QImage::Format_RGB32);
    // 1000 and 3000 lie a quarter window below and above the centre: indices 64 and 192.
    uint8_t lo[3], hi[3];
    // Taking the expected colours from the mapping function itself leaves only the window
    // arithmetic under test: the window spans 0 to 4000, so 1000 gives 256 / 4 = 64.
    CMedImage::MultiColorMapPixel(64 / 255.0, lo);
    CMedImage::MultiColorMapPixel(192 / 255.0, hi);
    EXPECT_EQ(shown.pixel(0, 0), qRgb(lo[0], lo[1], lo[2]));
    EXPECT_EQ(shown.pixel(1, 0), qRgb(hi[0], hi[1], hi[2]));
}

TEST_F(MedImageProcess, ColourBrightnessStartsFromTheBase)
{
    CMedImage m;
    HIGEAR rgb = ik::ImageCreate(ik::PixelFormat::Rgb24, 1, 1);
    uint8_t* p = ik::PixelData(rgb);
    p[0] = 100;
    p[1] = 110;
    p[2] = 120;
    Load(m, rgb);
    // Without an unchanged base nothing can be rebuilt: the image stays.
    EXPECT_FALSE(m.AdjustColorBrightness(nullptr, true));
    EXPECT_EQ(m.m_hImage, rgb);
    m.m_hColorBase = ik::ImageDuplicate(rgb);
    EXPECT_TRUE(m.AdjustColorBrightness(nullptr, true));
    EXPECT_TRUE(m.AdjustColorBrightness(nullptr, true));
    // The pixels are rebuilt from m_hColorBase with the running total. Two steps up and one down
    // leave 8, so 100 becomes 108; adding the totals to the current pixels instead would give 100
    // + 8 + 16 + 8 = 132.
    EXPECT_TRUE(m.AdjustColorBrightness(nullptr, false));
    EXPECT_EQ(m.m_nBrightness, 8);
    EXPECT_EQ(ik::PixelData(m.m_hImage)[0], 108);
    EXPECT_EQ(m.m_hDisplayImage, m.m_hImage);
    EXPECT_TRUE(m.AdjustColorContrast(nullptr, true));
    EXPECT_DOUBLE_EQ(m.m_dContrast, 1.02);
    m.m_bColorDisplay = true;
    // With m_bColorDisplay set the call still returns true but leaves the brightness at 8, so true
    // does not imply a change.
    EXPECT_TRUE(m.AdjustColorBrightness(nullptr, true));
    EXPECT_EQ(m.m_nBrightness, 8);
}

TEST_F(MedImageProcess, SharpenLevelsMatchTheirRadiusAndAmount)
{
    auto edge = [this](CMedImage& m) {
        HIGEAR img = drawtest::Gray8(12, 1, 60);
        for (int x = 6; x < 12; ++x)
            drawtest::SetGray8(img, x, 0, 140);
        Load(m, img);
    };
    auto row = [](const CMedImage& m) {
        return QByteArray(reinterpret_cast<const char*>(ik::PixelData(m.m_hImage)), 12);
    };
    struct Case { const char* level; int byLevel; bool same; };
    // Level 2 is radius 2.0 / amount 200 like SharpenByLevel(2); level 1 is 1.5 / 150, unlike SharpenByLevel(1);
    // any other level is 3.0 / 300 like SharpenByLevel(3).
    const Case cases[] = {{"2", 2, true}, {"1", 1, false}, {"7", 3, true}};
    for (const Case& c : cases) {
        Ini(QByteArray("[SETTING]\r\nSharpen level(1,2,3)=") + c.level + "\r\n");
        CMedImage a, b;
        edge(a);
        edge(b);
        a.Sharpen();
        b.SharpenByLevel(c.byLevel);
        EXPECT_EQ(row(a) == row(b), c.same) << c.level;
        EXPECT_NE(row(a), QByteArray(12, 60)) << c.level;
    }
}

TEST_F(MedImageProcess, SmoothAveragesAndRewindows)
{
    CMedImage m;
    HIGEAR img = drawtest::Gray8(3, 3, 0);
    drawtest::SetGray8(img, 1, 1, 90);
    Load(m, img);
    m.Smooth();
    // One 90 and eight zeros average to 90 / 9 = 10.
    EXPECT_EQ(Px(m.m_hImage, 1, 1), 10);
    EXPECT_EQ(m.m_nWindowWidth, 1); // every value is 10 now: the automatic window is the narrowest
    EXPECT_EQ(m.m_nWindowCenter, 10);
}
