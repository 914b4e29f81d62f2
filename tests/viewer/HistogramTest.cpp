// The histogram window: its arithmetic, and the real dialog over real images in a real grid, driven with the mouse.
#include "common/GridPanes.h"
#include "RecordingBrowser.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "HistogramDlg.h"
#include "HistogramMath.h"
#include "ImageKit.h"
#include "IniFile.h"

#include "common/ProgramHome.h"
#include "common/TestApp.h"
#include "common/ShotPath.h"

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

using namespace HistogramMath;

// ---------------------------------------------------------------- arithmetic

TEST(HistogramMathTest, ValuesOfABox)
{
    // At 400 pixels over 256 bins the scale is 1.5625 pixels per value. The expected numbers fit
    // lowest = (left - 3) / scale and highest = (right + 5) / scale, both cut to whole numbers:
    // for 100..200, 97 / 1.5625 = 62.08 gives 62 and 205 / 1.5625 = 131.2 gives 131. The centre is
    // their halved sum, 193 / 2 = 96.
    struct Case {
        int left, right, areaRight, bins;
        int lowest, centre, highest;
    } cases[] = {
        {100, 200, 400, 256, 62, 96, 131},
        {3, 157, 400, 256, 0, 51, 103},
        {0, 10, 400, 256, -1, 4, 9},   // left of the offset: the lowest value goes below zero
        {50, 60, 100, 1, 0, 0, 0},     // one bin over 100 pixels
    };
    for (const Case& c : cases) {
        const Values v = ValuesFromBox(c.left, c.right, c.areaRight, c.bins);
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(v.lowest, c.lowest) << c.left << ".." << c.right;
        EXPECT_EQ(v.centre, c.centre) << c.left << ".." << c.right;
        EXPECT_EQ(v.highest, c.highest) << c.left << ".." << c.right;
    }
}

// A scale of 0 means that pixels and values cannot be converted, so both directions must report ok
// = false instead of dividing by it.
TEST(HistogramMathTest, NarrowAreaGivesNoValuesAndNoBox)
{
    // Each row removes the scale in its own way: no width, a negative width, far more bins than
    // pixels, and no bins at all.
    struct Case {
        int areaRight, bins;
    } cases[] = {{0, 256}, {-5, 256}, {1, 65536}, {400, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Scale(c.areaRight, c.bins), 0);
        EXPECT_FALSE(ValuesFromBox(100, 200, c.areaRight, c.bins).ok) << c.areaRight << " " << c.bins;
        EXPECT_FALSE(BoxFromWindow(101, 50, 0, c.areaRight, c.bins).ok) << c.areaRight << " " << c.bins;
    }
}

TEST(HistogramMathTest, BoxFromAnImageWindow)
{
    // The left edge fits (centre - width / 2) * scale + 3, and the right edge (centre + width / 2,
    // plus 1 for an odd width) * scale with no offset. For 100/150 that is 100 * 1.5625 + 3 = 159
    // and 200 * 1.5625 = 312; for 101/50 the right edge is 101 * 1.5625 = 157. Afterwards the
    // edges are held between L + 3 and R - 5.
    struct Case {
        int width, centre, areaLeft, areaRight, bins;
        int left, right;
    } cases[] = {
        {101, 50, 0, 400, 256, 3, 157},     // left edge already right of L + 2
        {100, 150, 0, 400, 256, 159, 312},  // even width: no extra value on the right
        {4000, 2000, 0, 400, 256, 3, 395},  // both edges pulled inside
        {10, 0, 0, 400, 256, 3, 7},         // below zero: the left edge stops at L + 3
        {200, 100, 50, 400, 256, 53, 312},  // an area that starts right of zero
    };
    for (const Case& c : cases) {
        const Edges e = BoxFromWindow(c.width, c.centre, c.areaLeft, c.areaRight, c.bins);
        EXPECT_TRUE(e.ok);
        EXPECT_EQ(e.left, c.left) << c.width << "/" << c.centre;
        EXPECT_EQ(e.right, c.right) << c.width << "/" << c.centre;
    }
    // The box from a window gives that window back through the values.
    const Edges e = BoxFromWindow(101, 50, 0, 400, 256);
    // The trip back is close but not exact at the upper end: edge 3 returns to 0, while 157
    // becomes (157 + 5) / 1.5625 = 103.68, so 103 and not 101.
    const Values v = ValuesFromBox(e.left, e.right, 400, 256);
    EXPECT_EQ(v.lowest, 0);
    EXPECT_EQ(v.highest, 103);
}

TEST(HistogramMathTest, EdgeDragsStopAtTheOtherEdgeAndTheArea)
{
    // Each row starts from a box of 100..200 in an area of 0..400. Only the dragged edge may
    // change, and it can never meet or cross the other one, so the box is at least one pixel wide.
    struct Case {
        bool right;
        int dx;
        int left, rightEdge;
    } cases[] = {
        {true, 43, 100, 243},    // plain move
        {true, -300, 100, 101},  // past the left edge: one pixel right of it
        {true, 500, 100, 395},   // past the area: R - 5
        {false, -40, 60, 200},
        {false, 300, 199, 200},  // past the right edge: one pixel left of it
        {false, -500, 3, 200},   // past the area: L + 3
    };
    for (const Case& c : cases) {
        const Edges e = c.right ? DragRightEdge(100, 200, c.dx, 400) : DragLeftEdge(100, 200, c.dx, 0);
        EXPECT_EQ(e.left, c.left) << (c.right ? "right " : "left ") << c.dx;
        EXPECT_EQ(e.right, c.rightEdge) << (c.right ? "right " : "left ") << c.dx;
    }
}

TEST(HistogramMathTest, WholeBoxDragKeepsItsWidthInsideTheArea)
{
    // The limits apply to the move as a whole and not to each edge. With dx = 300 the right edge
    // would land on 500; it stops at 395 and the left edge follows to 295, which keeps the 100
    // pixels between them.
    struct Case {
        int dx, areaLeft;
        int left, right;
    } cases[] = {
        {20, 0, 120, 220}, {300, 0, 295, 395}, {-300, 0, 3, 103}, {-60, 50, 53, 153}, {0, 0, 100, 200},
    };
    for (const Case& c : cases) {
        const Edges e = DragBox(100, 200, c.dx, c.areaLeft, 400);
        EXPECT_EQ(e.left, c.left) << c.dx;
        EXPECT_EQ(e.right, c.right) << c.dx;
        EXPECT_EQ(e.right - e.left, 100) << c.dx;
    }
}

TEST(HistogramMathTest, BinsFromDepthAndLargestValue)
{
    // The expected counts fit one rule: a largest value above half of the full range 2^bits gives
    // the full range, and otherwise the largest value itself is the count, with a minimum of 1. So
    // 3000 in 12 bits (half is 2048) gives 4096, but 3000 in 16 bits stays 3000. A depth of zero
    // or less gives 1.
    struct Case {
        int bits, maxValue, bins;
    } cases[] = {
        {8, 255, 256}, {16, 3000, 3000}, {12, 3000, 4096}, {0, 255, 1}, {-3, 10, 1},
        {8, 0, 1}, {8, 100, 100}, {16, 65535, 65536}, {1, 1, 1}, {8, 300, 256},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BinCount(c.bits, c.maxValue), c.bins) << c.bits << " bits, max " << c.maxValue;
}

TEST(HistogramMathTest, CountersTakeOnlyValuesInRange)
{
    const std::vector<uint16_t> pixels{0, 1, 1, 2, 3, 65535, 2};
    // Three counters cover the values 0, 1 and 2. The pixels 3 and 65535 have no counter and must
    // be dropped, not written past the end of the vector.
    const std::vector<uint32_t> counts = CountValues(pixels, 3);
    EXPECT_EQ(counts, (std::vector<uint32_t>{1, 2, 2}));
    EXPECT_EQ(MaxCount(counts, 3), 2u);
    // The second argument limits the search: with one bin only the counter of value 0 is looked
    // at, and the larger counts after it are ignored.
    EXPECT_EQ(MaxCount(counts, 1), 1u);
    EXPECT_EQ(MaxCount(counts, 50), 2u);  // bins beyond the counters count 0
    EXPECT_EQ(MaxCount(counts, 0), 0u);
    EXPECT_TRUE(CountValues(pixels, 0).empty());
    EXPECT_TRUE(CountValues(pixels, -4).empty());
}

TEST(HistogramMathTest, BarsAxisAndPlacementNumbers)
{
    // Client 410 wide: 400 pixels of bars from x = 3, whatever the smallest value.
    EXPECT_EQ(BarX(0, 410, 256), 3);
    // 128 * 400 / 256 = 200, plus the left offset of 3. The 400 is the client width less 10.
    EXPECT_EQ(BarX(128, 410, 256), 203);
    EXPECT_EQ(BarX(255, 410, 256), 401);
    EXPECT_EQ(BarX(5, 410, 0), 3);  // no bins: no division
    // Area bottom 269: feet at 251, the tallest bar reaches 18.
    EXPECT_EQ(BarTop(269, 10, 10), 0);
    // The full bar height is 269 - 18 = 251. Half of it is 125.5, cut to 125, so the top lies at
    // 251 - 125 = 126. Tops are measured downwards, so a larger count gives a smaller number.
    EXPECT_EQ(BarTop(269, 5, 10), 126);
    EXPECT_EQ(BarTop(269, 0, 10), 251);
    EXPECT_EQ(BarTop(269, 7, 0), 251);  // every counter 0: no height, no division
    EXPECT_EQ(TickX(0, 410), 3);
    // Ticks stand at quarters of the 400 pixels, so tick 2 is 200 pixels past the offset and tick
    // 4 closes the axis at 403.
    EXPECT_EQ(TickX(2, 410), 203);
    EXPECT_EQ(TickX(4, 410), 403);
    EXPECT_EQ(BarPenWidth(410), 3);
    EXPECT_EQ(BarPenWidth(100), 0);
    // A fifth of the desktop width, with the fraction dropped: 0.2 * 1928 = 385.6. The height
    // below takes 0.15 in the same way, 163.2 becoming 163.
    EXPECT_EQ(DefaultWidth(1928), 385);
    EXPECT_EQ(DefaultHeight(1088), 163);
    EXPECT_EQ(StoredWidth(200), 225);
    EXPECT_EQ(StoredWidth(220), 225);
    // This is not a plain minimum of 225: widths up to 220 are raised to 225, but 221 is kept
    // although it is smaller than that.
    EXPECT_EQ(StoredWidth(221), 221);
}

// ---------------------------------------------------------------- the dialog

namespace {

// A gray image made with the image kit, its window set as a loaded image's is.
std::unique_ptr<CMedImage> GrayImage(ik::PixelFormat fmt, int w, int h, const std::function<int(int, int)>& value,
                                     int windowWidth, int windowCentre)
{
    auto image = std::make_unique<CMedImage>();
    image->m_hImage = ik::ImageCreate(fmt, w, h);
    // EXPECT and not ASSERT, because gtest's fatal assertions only compile in functions that
    // return void.
    EXPECT_NE(image->m_hImage, 0u);
    if (fmt == ik::PixelFormat::Gray16) {
        std::vector<uint16_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                row[size_t(x)] = uint16_t(value(x, y));
            ik::RowSet(image->m_hImage, y, row.data());
        }
    } else if (fmt == ik::PixelFormat::Gray8) {
        std::vector<uint8_t> row(static_cast<size_t>(w));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x)
                row[size_t(x)] = uint8_t(value(x, y));
            ik::RowSet(image->m_hImage, y, row.data());
        }
    } else {
        // Colour images get no pixel rows, so value is never called for them and callers may pass
        // nullptr.
        image->m_bColor = true;
    }
    image->m_nWidth = w;
    image->m_nHeight = h;
    // The dialog's bin count depends on this depth, so it has to agree with the pixel format the
    // rows were written in.
    image->m_nBitsPerPixel = fmt == ik::PixelFormat::Gray16 ? 16 : fmt == ik::PixelFormat::Gray8 ? 8 : 24;
    image->m_strTypeCode = QStringLiteral("03");
    image->m_strTypeCodeSub = QStringLiteral("00");
    if (fmt == ik::PixelFormat::Gray8 || fmt == ik::PixelFormat::Gray16) {
        // SetWindowLevel takes the centre first, while this helper takes the width first. Swapping
        // them would still compile.
        EXPECT_TRUE(image->SetWindowLevel(windowCentre, windowWidth));
    }
    return image;
}

// A peaked 8-bit distribution over 0 .. 255.
int Peaks(int x, int y)
{
    // The waves swing 90 around 128 and the last term adds -15 to 15, so values stay within 23 ..
    // 233. The repeating steps of x % 7 spread the counts over many neighbouring bins.
    const double v = 128.0 + 90.0 * std::sin(x / 23.0) * std::cos(y / 17.0) + (x % 7) * 5 - 15;
    return std::clamp(int(v), 0, 255);
}

// Dark pixels (bars and axis) inside the histogram area, its frame left out.
int DarkPixels(const QImage& shot, const QRect& area)
{
    int n = 0;
    const QRect inner = area.adjusted(4, 4, -4, -4);
    // A pixel counts when it is dark and not reddish, so the lines of the range box are left out.
    // Pure red has a gray of 87 and fails the first test already; a darker red such as 150 has a
    // gray near 51 and is caught only by the second.
    for (int y = inner.top(); y <= inner.bottom(); ++y)
        for (int x = inner.left(); x <= inner.right(); ++x)
            if (qGray(shot.pixel(x, y)) < 60 && qRed(shot.pixel(x, y)) < 128)
                ++n;
    return n;
}
int RedPixels(const QImage& shot)
{
    // Only exact pure red counts, so a line blended with its background would not be found here.
    int n = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixel(x, y) == qRgb(255, 0, 0))
                ++n;
    return n;
}

class Histogram : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs an application object before the first widget is built, so this comes ahead of
        // the grid.
        TestApp();
        ASSERT_TRUE(home.isValid());
        // This pointer is static and outlives a test. It is cleared before and after each one, so
        // that no test sees an image freed by an earlier one and a null can prove that no refresh
        // took place.
        CMedImage::s_pHistogramImage = nullptr;
        grid = std::make_unique<CImageViewWnd>();
        grid->SetBrowser(&browser);
        grid->resize(600, 400);
    }
    void TearDown() override
    {
        // The order matters: the dialog holds a pointer to the grid and the panes hold plain
        // pointers to the images, so each user goes before what it points at.
        dlg.reset();
        grid.reset();  // frees the images filed into it
        images.clear();
        CMedImage::s_pHistogramImage = nullptr;
    }

    void Layout(int cols, int rows) { LayoutGridPanes(grid.get(), cols, rows); }
    // One image shown alone in an active pane of a 1 by 1 grid; the test keeps it.
    CMedImage* ShowAlone(std::unique_ptr<CMedImage> image)
    {
        Layout(1, 1);
        CMedImage* raw = image.get();
        // The vector keeps every image until TearDown, including those replaced by a later call in
        // the same test, so a pointer still held by the dialog does not dangle.
        images.push_back(std::move(image));
        grid->Pane(0)->SetImage(raw, true, false);
        grid->Pane(0)->m_bActive = true;
        return raw;
    }
    HistogramDlg& Dialog(int w = 400, int h = 289, bool show = true)
    {
        // The default size of 400 by 289 gives a bar area 400 wide and 269 high, the same numbers
        // the arithmetic tests use, so their results can be expected here too.
        dlg = std::make_unique<HistogramDlg>();
        dlg->SetGrid(grid.get());
        dlg->resize(w, h);
        if (show) {
            dlg->show();
            // Showing a window queues its resize and paint events; they have to be delivered
            // before a test reads the area or the box.
            QCoreApplication::processEvents();
        }
        return *dlg;
    }
    static void Drag(QWidget* w, QPoint from, QPoint to)
    {
        // The press point decides which part is dragged: left of the box, right of it or inside
        // it. After that only the distance to the target counts, so targets may lie outside the
        // widget.
        QTest::mousePress(w, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, Qt::NoModifier, to);
    }
    int IniInt(const QString& key) const
    {
        // The default of -1 stands for a key that was never written, which tests use to prove that
        // nothing was saved.
        return tz::IniFile::ReadInt(home.ini(), QStringLiteral("HISTOGRAM"), key, -1);
    }

    // Members are destroyed in reverse order, so the dialog goes first, then the grid, then the
    // images and the browser the grid was given. Keep the declarations in this order.
    ProgramHome home;
    RecordingBrowser browser;
    std::vector<std::unique_ptr<CMedImage>> images;
    std::unique_ptr<CImageViewWnd> grid;
    std::unique_ptr<HistogramDlg> dlg;
};

} // namespace

TEST_F(Histogram, IsAToolWindowWithItsControls)
{
    HistogramDlg d;
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Histogram"));
    EXPECT_TRUE(d.isWindow());
    EXPECT_EQ(d.parentWidget(), nullptr);
    EXPECT_EQ(d.size(), QSize(491, 289));
    ASSERT_NE(d.findChild<QFrame*>(QStringLiteral("1400")), nullptr);
    EXPECT_EQ(d.HistogramArea(), QRect(0, 0, 491, 269));
    for (const char* id : {"1403", "1404", "1405"}) {
        auto* label = d.findChild<QLabel*>(QString::fromLatin1(id));
        ASSERT_NE(label, nullptr) << id;
        EXPECT_EQ(label->alignment(), Qt::AlignCenter) << id;
    }
    // The box starts 100 pixels wide in the middle of the area.
    EXPECT_EQ(d.RangeBox().right() - d.RangeBox().left(), 100);
    // QRect::right() is left + width - 1, so a box with edges 100 apart has a QRect width of 101.
    // That is why the tests compare the edges and not width(). Here the left edge is 391 / 2 =
    // 195.
    EXPECT_EQ(d.RangeBox().left(), (491 - 100) / 2);
}

TEST_F(Histogram, MouseDragsSetTheImageWindow)
{
    CMedImage* image =
        ShowAlone(GrayImage(ik::PixelFormat::Gray8, 256, 64, [](int x, int) { return x; }, 101, 50));
    HistogramDlg& d = Dialog();
    ASSERT_EQ(d.HistogramArea(), QRect(0, 0, 400, 269));
    // The grid is never handed the dialog; the link made by SetGrid is enough for a refresh to
    // reach it. The window 101/50 then gives the box 3..157, as in the arithmetic test.
    grid->RefreshHistogram();
    EXPECT_EQ(d.HistogramImage(), image);
    EXPECT_EQ(d.Bins(), 256);
    EXPECT_FALSE(d.IsColour());
    EXPECT_EQ(d.RangeBox().left(), 3);
    EXPECT_EQ(d.RangeBox().right(), 157);

    // The press needs to miss the box but not hit the edge itself: from 170 to 213 is a move of
    // 43, which takes the right edge from 157 to 200.
    Drag(&d, QPoint(170, 50), QPoint(213, 50));  // right of the box: the right edge
    EXPECT_EQ(d.RangeBox().left(), 3);
    EXPECT_EQ(d.RangeBox().right(), 200);
    Drag(&d, QPoint(2, 50), QPoint(99, 50));  // left of it: the left edge
    EXPECT_EQ(d.RangeBox().left(), 100);
    EXPECT_EQ(d.RangeBox().right(), 200);
    EXPECT_EQ(d.Lowest(), 62);
    EXPECT_EQ(d.Centre(), 96);
    EXPECT_EQ(d.Highest(), 131);
    // The new width is highest - lowest, 131 - 62 = 69. One drag has to reach the image's fields,
    // the static centre and the image kit's display settings alike, or they would disagree about
    // what is shown.
    EXPECT_EQ(image->m_nWindowWidth, 69);
    EXPECT_EQ(image->m_nWindowCenter, 96);
    EXPECT_EQ(CMedImage::s_nHistogramCenter, 96);
    EXPECT_EQ(ik::Display(image->m_hImage)->width, 69);
    EXPECT_EQ(ik::Display(image->m_hImage)->center, 96);
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("1403"))->text(), QStringLiteral("62"));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("1404"))->text(), QStringLiteral("96"));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("1405"))->text(), QStringLiteral("131"));
    // The labels are 30 wide and sit below the area. The first starts at the left edge, the second
    // is centred on the box (150 - 15 = 135), and the third ends at the right edge (200 - 30 =
    // 170).
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("1403"))->geometry(), QRect(100, 269, 30, 20));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("1404"))->geometry(), QRect(135, 269, 30, 20));
    EXPECT_EQ(d.findChild<QLabel*>(QStringLiteral("1405"))->geometry(), QRect(170, 269, 30, 20));

    // The whole box, pushed past the right end, keeps its width.
    Drag(&d, QPoint(150, 50), QPoint(1150, 50));
    EXPECT_EQ(d.RangeBox().left(), 295);
    EXPECT_EQ(d.RangeBox().right(), 395);
    // Compared with the dialog's own numbers and not with 69: the box keeps its 100 pixels, but
    // rounding at the new place can change the width in values.
    EXPECT_EQ(image->m_nWindowWidth, d.Highest() - d.Lowest());
    EXPECT_EQ(image->m_nWindowCenter, d.Centre());

    // The right edge dragged far left stops one pixel right of the left edge.
    Drag(&d, QPoint(398, 50), QPoint(0, 50));
    EXPECT_EQ(d.RangeBox().left(), 295);
    EXPECT_EQ(d.RangeBox().right(), 296);
    // And the left edge dragged back left stops at L + 3.
    Drag(&d, QPoint(290, 50), QPoint(-400, 50));
    EXPECT_EQ(d.RangeBox().left(), 3);
    EXPECT_EQ(d.RangeBox().right(), 296);
}

TEST_F(Histogram, PaintCountsTheCopyOnceAndRepaintsFromTheCounts)
{
    ShowAlone(GrayImage(ik::PixelFormat::Gray8, 300, 200, Peaks, 200, 128));
    // Hidden, the update keeps its copy for the grab's paint.
    HistogramDlg& d = Dialog(491, 289, false);
    // The box is worked out with the bin count, which an update sets, so an update comes before
    // SetRangeFromImage.
    d.UpdateHistogram();
    d.SetRangeFromImage();
    d.UpdateHistogram();
    // grab() paints even a hidden widget. The fixed 32-bit format makes whole images comparable
    // and lets pixels be matched against qRgb values.
    const QImage first = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QString png = TestShotPath(QStringLiteral("tz_histogram_dialog.png"));
    EXPECT_TRUE(first.save(png));
    const QRect area = d.HistogramArea();
    EXPECT_GT(DarkPixels(first, area), 500);
    EXPECT_GT(RedPixels(first), 200);

    // The copy went with that paint; a later paint (an expose, say) draws the same bars from the counts.
    const QImage second = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Equality of the whole image proves more than a pixel count would: the box, the axis and each
    // bar have to come out the same without the copy.
    EXPECT_EQ(second, first);

    // A colour image drops the counts: nothing is left to draw.
    ShowAlone(GrayImage(ik::PixelFormat::Rgb24, 40, 30, nullptr, 0, 0));
    d.UpdateHistogram();
    const QImage third = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(DarkPixels(third, area), 0);
}

TEST_F(Histogram, ColourImageSetsTheFlagDrawsNoBarsAndIgnoresTheMouse)
{
    CMedImage* image = ShowAlone(GrayImage(ik::PixelFormat::Rgb24, 40, 30, nullptr, 0, 0));
    // GrayImage sets no window for a colour image. These arbitrary numbers are there so that any
    // write by the dialog would show.
    image->m_nWindowWidth = 77;
    image->m_nWindowCenter = 33;
    HistogramDlg& d = Dialog(400, 289, false);
    d.UpdateHistogram();
    EXPECT_TRUE(d.IsColour());
    EXPECT_EQ(d.HistogramImage(), image);
    const QRect before = d.RangeBox();
    d.SetRangeFromImage();
    EXPECT_EQ(d.RangeBox(), before);
    const QImage shot = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(DarkPixels(shot, d.HistogramArea()), 0);
    EXPECT_EQ(RedPixels(shot), 0);

    d.show();
    QCoreApplication::processEvents();
    // On a gray image this press, just right of the box, would move the right edge by 55 pixels.
    Drag(&d, QPoint(before.right() + 5, 50), QPoint(before.right() + 60, 50));
    EXPECT_EQ(d.RangeBox().right(), before.right());
    EXPECT_EQ(image->m_nWindowWidth, 77);
    EXPECT_EQ(image->m_nWindowCenter, 33);

    // A gray image afterwards clears the flag.
    CMedImage* gray = ShowAlone(GrayImage(ik::PixelFormat::Gray8, 20, 20, [](int x, int) { return x; }, 10, 10));
    d.UpdateHistogram();
    EXPECT_FALSE(d.IsColour());
    EXPECT_EQ(d.HistogramImage(), gray);
    // The values run 0 .. 19, and 19 is below half of 256, so there are 19 bins for 0 .. 18. The
    // largest value itself has no bar.
    EXPECT_EQ(d.Bins(), 19);
}

TEST_F(Histogram, EveryDrawnCounterZeroAndANarrowAreaDoNotDivideByZero)
{
    // Every pixel 5: five bins, and the drawn counters 0 .. 4 are all 0.
    ShowAlone(GrayImage(ik::PixelFormat::Gray8, 30, 20, [](int, int) { return 5; }, 40, 5));
    HistogramDlg& d = Dialog(400, 289, false);
    d.UpdateHistogram();
    EXPECT_EQ(d.Bins(), 5);
    QImage shot = d.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Leaving out the frame, rows 4 .. 235 are searched. Bars without height stay at their feet,
    // at 251, below this region.
    EXPECT_EQ(DarkPixels(shot, QRect(0, 0, 400, 240)), 0);  // no bars (the axis lies lower)
    EXPECT_GT(DarkPixels(shot, QRect(0, 240, 400, 29)), 300);  // the axis and its ticks

    // Every value at 65535 gives 65536 bins; a one-pixel area then has no scale at all.
    CMedImage* bright =
        ShowAlone(GrayImage(ik::PixelFormat::Gray16, 8, 8, [](int x, int) { return x == 0 ? 0 : 65535; }, 1000, 60000));
    // Growing from one bin to 65536 while the area shrinks to a single pixel brings about the
    // arithmetic tests' case {1, 65536}, where the scale is 0.
    d.resize(1, 120);
    d.show();
    QCoreApplication::processEvents();
    // A window system may enforce a minimum width. The rest of the test means nothing at another
    // width, so it stops here.
    ASSERT_EQ(d.width(), 1);
    grid->RefreshHistogram();
    EXPECT_EQ(d.HistogramImage(), bright);
    EXPECT_EQ(d.Bins(), 65536);
    EXPECT_EQ(d.HistogramArea().width(), 1);
    QTest::mousePress(&d, Qt::LeftButton, Qt::NoModifier, QPoint(0, 10));
    QTest::mouseMove(&d, QPoint(0, 40));
    QTest::mouseRelease(&d, Qt::LeftButton, Qt::NoModifier, QPoint(0, 40));
    // Nothing is compared; the paint only has to get through without a scale.
    d.grab();
    EXPECT_EQ(bright->m_nWindowWidth, 1000);  // no values to give the image
    EXPECT_EQ(bright->m_nWindowCenter, 60000);
}

TEST_F(Histogram, NarrowWidthIsStoredAs225AndWrittenAtOnce)
{
    ShowAlone(GrayImage(ik::PixelFormat::Gray8, 16, 16, [](int x, int y) { return x * y; }, 100, 100));
    HistogramDlg& d = Dialog(400, 289);
    struct Case {
        int w, h, stored;
    } cases[] = {{200, 250, 225}, {220, 240, 225}, {221, 230, 221}, {500, 300, 500}};
    for (const Case& c : cases) {
        d.resize(c.w, c.h);
        QCoreApplication::processEvents();
        ASSERT_EQ(d.width(), c.w);  // the window itself is not widened
        EXPECT_EQ(d.StoredWidth(), c.stored) << c.w;
        EXPECT_EQ(d.StoredHeight(), c.h) << c.w;
        // Read right after the resize with no close in between, so the value must have been
        // written by the resize itself.
        EXPECT_EQ(IniInt(QStringLiteral("WindowWidth")), c.stored) << c.w;
        EXPECT_EQ(IniInt(QStringLiteral("WindowHeight")), c.h) << c.w;
        // The area and the box follow the client.
        EXPECT_EQ(d.HistogramArea(), QRect(0, 0, c.w, c.h - 20)) << c.w;
        EXPECT_EQ(d.RangeBox().top(), 0) << c.w;
        // The bottom of the box lies on the feet of the bars: the client height less 20 for the
        // labels and 18 for the axis, so 250 gives 212.
        EXPECT_EQ(d.RangeBox().bottom(), c.h - 38) << c.w;
        EXPECT_LE(d.RangeBox().right(), c.w - 5) << c.w;
        EXPECT_GE(d.RangeBox().left(), 3) << c.w;
    }
}

TEST_F(Histogram, PlacementWrittenOnCloseAndReadBack)
{
    QWidget owner;
    owner.setGeometry(120, 80, 700, 60);
    owner.show();
    QCoreApplication::processEvents();

    HistogramDlg& d = Dialog(400, 289, false);
    d.LoadPlacement(home.ini());  // no owner yet: nothing read
    EXPECT_EQ(d.StoredWidth(), 0);
    EXPECT_EQ(d.PositionX(), 0);

    d.SetOwner(&owner);
    d.LoadPlacement(home.ini());
    const QRect desktop = d.screen()->virtualGeometry();
    // With no stored keys the defaults apply: 127 of 255 is about half opaque, and the window is
    // placed below the owner at the same left edge.
    EXPECT_EQ(d.Transparency(), 127);
    EXPECT_NEAR(d.windowOpacity(), 127 / 255.0, 0.01);
    EXPECT_EQ(d.PositionX(), owner.mapToGlobal(QPoint(0, 0)).x());
    EXPECT_GT(d.PositionY(), owner.mapToGlobal(QPoint(0, owner.height())).y());
    // The defaults are shares of the whole virtual desktop, which spans all screens, and not of
    // the screen the dialog is on.
    EXPECT_EQ(d.StoredWidth(), int(0.2 * desktop.width()));
    EXPECT_EQ(d.StoredHeight(), int(0.15 * desktop.height()));

    home.Set(QStringLiteral("HISTOGRAM"), QStringLiteral("Transparency"), QStringLiteral("200"));
    home.Set(QStringLiteral("HISTOGRAM"), QStringLiteral("WindowPositionX"), QStringLiteral("40"));
    home.Set(QStringLiteral("HISTOGRAM"), QStringLiteral("WindowPositionY"), QStringLiteral("50"));
    home.Set(QStringLiteral("HISTOGRAM"), QStringLiteral("WindowWidth"), QStringLiteral("330"));
    home.Set(QStringLiteral("HISTOGRAM"), QStringLiteral("WindowHeight"), QStringLiteral("210"));
    d.LoadPlacement(home.ini());
    EXPECT_EQ(d.Transparency(), 200);
    EXPECT_NEAR(d.windowOpacity(), 200 / 255.0, 0.01);
    d.show();
    QCoreApplication::processEvents();
    d.ApplyPlacement();
    QCoreApplication::processEvents();
    // geometry() leaves out the window frame, so the stored position is that of the client's
    // corner.
    EXPECT_EQ(d.geometry(), QRect(40, 50, 330, 210));

    // Close saves the four keys and hides the window.
    tz::IniFile::DeleteSection(home.ini(), QStringLiteral("HISTOGRAM"));
    // The section was emptied just before, so the keys checked below can only come from this
    // close.
    d.close();
    EXPECT_FALSE(d.isVisible());
    EXPECT_EQ(IniInt(QStringLiteral("WindowPositionX")), d.PositionX());
    EXPECT_EQ(IniInt(QStringLiteral("WindowPositionY")), d.PositionY());
    EXPECT_EQ(IniInt(QStringLiteral("WindowWidth")), 330);
    EXPECT_EQ(IniInt(QStringLiteral("WindowHeight")), 210);

    HistogramDlg again;
    again.SetOwner(&owner);
    again.LoadPlacement(home.ini());
    // Compared with the first dialog and not with 40 and 50, so the check is about what was saved
    // and read back.
    EXPECT_EQ(again.PositionX(), d.PositionX());
    EXPECT_EQ(again.PositionY(), d.PositionY());
    EXPECT_EQ(again.StoredWidth(), 330);
    EXPECT_EQ(again.StoredHeight(), 210);
}

TEST_F(Histogram, EnterEscapeAndSpaceNeitherCloseNorActivate)
{
    HistogramDlg& d = Dialog();
    // In an ordinary QDialog, Escape closes the window and Enter presses the default button; here
    // neither may happen.
    for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        QTest::keyClick(&d, key);
        EXPECT_TRUE(d.isVisible()) << key;
    }
}

TEST_F(Histogram, RightButtonReturnsToTheDefaultSizeAtTheScreenCorner)
{
    ShowAlone(GrayImage(ik::PixelFormat::Gray8, 16, 16, [](int x, int) { return x; }, 100, 100));
    HistogramDlg& d = Dialog(500, 300);
    d.move(200, 150);
    QCoreApplication::processEvents();
    QTest::mouseClick(&d, Qt::RightButton, Qt::NoModifier, QPoint(50, 50));
    QCoreApplication::processEvents();
    const QRect desktop = d.screen()->virtualGeometry();
    const QSize size(int(0.2 * desktop.width()), int(0.15 * desktop.height()));
    EXPECT_EQ(d.size(), size);
    // The size comes from the whole virtual desktop, but the corner is that of the dialog's own
    // screen. The frame is placed there, not the client.
    EXPECT_EQ(d.frameGeometry().topLeft(), d.screen()->geometry().topLeft());
    // The stored width can differ from the real one: on a desktop 800 pixels wide the window
    // becomes 160 wide, yet 225 is stored.
    EXPECT_EQ(d.StoredWidth(), HistogramMath::StoredWidth(size.width()));
    EXPECT_EQ(d.StoredHeight(), size.height());
}

TEST_F(Histogram, GridPagingJumpsAndPaneClicksRefreshAnOpenHistogram)
{
    grid->m_nViewMode = kModeAll;
    Layout(1, 1);
    const int maxima[] = {255, 120, 60, 200};
    std::vector<CMedImage*> filed;
    for (int m : maxima) {
        // x * m / 19 runs from 0 to exactly m, so m is the largest value of the image. That gives
        // bins of 256, 120, 60 and, since 200 is above half of 256, 256 again.
        auto image = GrayImage(ik::PixelFormat::Gray8, 20, 10, [m](int x, int) { return x * m / 19; }, m / 2, m / 4);
        filed.push_back(image.release());
        grid->FileImage(filed.back());  // the grid owns them
    }
    // Taken after the loop, so that the list holds all four images.
    browser.m_thumbs = grid->m_arrAll;
    grid->UpdatePageCount();
    grid->ShowPage(1, 0);
    grid->Pane(0)->m_bActive = true;

    HistogramDlg& d = Dialog();
    grid->RefreshHistogram();
    ASSERT_EQ(d.HistogramImage(), filed[0]);
    EXPECT_EQ(d.Bins(), 256);

    // Checks the image, the bins and the box together. The second and third images have nearly the
    // same box (60 values at 3.33 pixels, 30 at 6.67), so the box alone could not tell them apart.
    // The 400 is the default width of Dialog().
    const auto expectFollows = [&](CMedImage* image, int bins, const char* step) {
        EXPECT_EQ(d.HistogramImage(), image) << step;
        EXPECT_EQ(d.Bins(), bins) << step;
        const Edges e = BoxFromWindow(image->m_nWindowWidth, image->m_nWindowCenter, 0, 400, bins);
        EXPECT_EQ(d.RangeBox().left(), e.left) << step;
        EXPECT_EQ(d.RangeBox().right(), e.right) << step;
    };
    grid->NextPage();
    expectFollows(filed[1], 120, "next page");
    grid->NextPage();
    expectFollows(filed[2], 60, "next page again");
    grid->PrevPage();
    expectFollows(filed[1], 120, "previous page");
    // Image indexes start at 0 while ShowPage counts pages from 1, so 3 is the last of the four
    // images.
    grid->GoToImage(3);
    expectFollows(filed[3], 256, "jump to an image");

    // Two panes: a click on the second takes its image.
    Layout(2, 1);
    grid->ShowPage(1, 0);
    grid->show();
    QCoreApplication::processEvents();
    // The click below proves something only if the second pane holds a different image from the
    // one the dialog follows at this point, which is still the fourth.
    ASSERT_EQ(grid->Pane(1)->Image(), filed[1]);
    QTest::mouseClick(grid->Pane(1), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_TRUE(grid->Pane(1)->m_bActive);
    expectFollows(filed[1], 120, "click on the second pane");
    QTest::mouseClick(grid->Pane(0), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    expectFollows(filed[0], 256, "click on the first pane");
}

TEST_F(Histogram, GridWithoutAHistogramWindowRefreshesNothing)
{
    CMedImage* image = ShowAlone(GrayImage(ik::PixelFormat::Gray8, 16, 16, [](int x, int) { return x; }, 100, 100));
    grid->RefreshHistogram();
    EXPECT_EQ(CMedImage::s_pHistogramImage, nullptr);
    // A window that follows another grid is left alone too.
    CImageViewWnd other;
    // Declared after the other grid, so it is destroyed before the grid it was pointed at. It is
    // never shown: following the grid is enough for a refresh, visible or not.
    HistogramDlg d;
    d.SetGrid(&other);
    grid->RefreshHistogram();
    EXPECT_EQ(CMedImage::s_pHistogramImage, nullptr);
    d.SetGrid(grid.get());
    grid->RefreshHistogram();
    EXPECT_EQ(CMedImage::s_pHistogramImage, image);
}

TEST_F(Histogram, LaterMovesStoreTheClientOriginUnlessItIsTheWindowCorner)
{
    HistogramDlg& d = Dialog(400, 289, false);
    d.move(10, 10);  // hidden: no move reaches it yet
    d.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(IniInt(QStringLiteral("WindowPositionX")), -1);  // the first moves are only counted
    // The moves go to (70, 80), (80, 90), (90, 100) and (100, 110), enough to get past those that
    // are only counted.
    for (int i = 1; i <= 4; ++i) {
        d.move(60 + 10 * i, 70 + 10 * i);
        QCoreApplication::processEvents();
    }
    const QPoint origin = d.geometry().topLeft();
    // Whether a window has a frame depends on the platform. Without one the client origin equals
    // the window corner, and then such a move must store nothing: the key stays absent and the
    // position stays 0.
    if (origin != d.frameGeometry().topLeft()) {
        EXPECT_EQ(IniInt(QStringLiteral("WindowPositionX")), origin.x());
        EXPECT_EQ(IniInt(QStringLiteral("WindowPositionY")), origin.y());
        EXPECT_EQ(d.PositionX(), origin.x());
        EXPECT_EQ(d.PositionY(), origin.y());
    } else {
        EXPECT_EQ(IniInt(QStringLiteral("WindowPositionX")), -1);
        EXPECT_EQ(d.PositionX(), 0);
    }
}
