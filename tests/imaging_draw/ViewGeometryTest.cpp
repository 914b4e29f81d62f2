/*
 * Checks the view arithmetic behind zooming and scrolling with plain numbers, without a window.
 * The zoom is a factor from image to client pixels, and the scroll checks pass it on together with
 * the image and client sizes. UpdateScrollRange has to run first there, because ImageRectInClient,
 * ClientToImage and ToCentered work from the range and position it leaves in the ScrollInfo.
 */
#include "ViewGeometry.h"

#include <gtest/gtest.h>

using namespace ViewGeometry;

TEST(ViewGeometry, FitZoomByType)
{
    struct Case { const char* type; const char* sub; int imgW, imgH; double expect; };
    FitRequest base;
    base.clientWidth = 1000;
    base.clientHeight = 800;
    base.percents = {90, 120, 80, 150, 110};
    // The plain fit of 2000x1000 in 1000x800 is min(0.5, 0.8) = 0.5, so type 03 at 120 percent
    // gives 0.6. Type 04 with sub 00 adds 0.36 to the fit at width 1496, but takes 90 percent of
    // it at 1500.
    const Case cases[] = {
        {"03", "", 2000, 1000, 0.6},      {"05", "", 2000, 1000, 0.4},  {"06", "", 2000, 1000, 0.75},
        {"08", "", 2000, 1000, 0.55},     {"02", "", 2000, 1000, 0.45}, {"04", "00", 1496, 1000, 1000.0 / 1496 + 0.36},
        {"04", "01", 1496, 1000, 1000.0 / 1496 * 0.9}, {"04", "00", 1500, 1000, 1000.0 / 1500 * 0.9},
    };
    for (const Case& c : cases) {
        FitRequest r = base;
        r.typeCode = QString::fromLatin1(c.type);
        r.typeCodeSub = QString::fromLatin1(c.sub);
        r.imageWidth = c.imgW;
        r.imageHeight = c.imgH;
        EXPECT_NEAR(FitZoom(r), c.expect, 1e-9) << c.type << "/" << c.sub;
        r.plainFit = true;
        EXPECT_NEAR(FitZoom(r), PlainFitZoom(1000, 800, c.imgW, c.imgH), 1e-12);
    }
    EXPECT_DOUBLE_EQ(PlainFitZoom(1000, 800, 2000, 1000), 0.5);
    EXPECT_EQ(PlainFitZoom(0, 800, 2000, 1000), 0.0);
    EXPECT_EQ(PlainFitZoom(1000, 800, 0, 0), 0.0);
}

TEST(ViewGeometry, WheelStepsReturnToStart)
{
    for (bool fast : {false, true}) {
        double z = 0.5;
        for (int i = 0; i < 3; ++i)
            z = WheelZoom(z, true, fast);
        // The factors are floats: a double 1.1 would put the result off by about 4e-8, beyond the
        // tolerance.
        EXPECT_NEAR(z, 0.5 * std::pow(fast ? 1.4f : 1.1f, 3), 1e-9);
        for (int i = 0; i < 3; ++i)
            z = WheelZoom(z, false, fast);
        EXPECT_NEAR(z, 0.5, 1e-9);
    }
    EXPECT_EQ(WheelZoom(0.0005, false, false), 0.0005);
    EXPECT_GT(WheelZoom(0.0005, true, false), 0.0005);
}

TEST(ViewGeometry, WindowRange)
{
    EXPECT_TRUE(WindowValueInRange(16383));
    EXPECT_FALSE(WindowValueInRange(16390));
    EXPECT_TRUE(WindowValueInRange(-16384));
    EXPECT_FALSE(WindowValueInRange(-19900));
}

TEST(ViewGeometry, ScrollRangeCentringAndMapping)
{
    ScrollInfo s;
    // Smaller than the client: no range, centred.
    UpdateScrollRange(s, 100, 50, 2.0, 400, 300);
    EXPECT_EQ(s.h.maximum, 0);
    QRectF r = ImageRectInClient(s, 100, 50, 2.0, 400, 300);
    EXPECT_DOUBLE_EQ(r.left(), 100);
    EXPECT_DOUBLE_EQ(r.top(), 100);
    // Larger: range = scaled - client, position clamped.
    s.h.position = 5000;
    s.v.position = -3;
    UpdateScrollRange(s, 1000, 500, 1.0, 400, 300);
    EXPECT_EQ(s.h.maximum, 600);
    EXPECT_EQ(s.h.position, 600);
    EXPECT_EQ(s.v.maximum, 200);
    EXPECT_EQ(s.v.position, 0);
    r = ImageRectInClient(s, 1000, 500, 1.0, 400, 300);
    EXPECT_DOUBLE_EQ(r.left(), -600);
    // Client x 10 plus position 600, divided by zoom 1.0, is image x 610.
    const QPointF p = ClientToImage(s, QPointF(10, 20), 1000, 500, 1.0, 400, 300);
    EXPECT_DOUBLE_EQ(p.x(), 610);
    EXPECT_DOUBLE_EQ(p.y(), 20);
    // The centred form: image centre at client centre at position max/2.
    const CenteredAxis c = ToCentered(s.h);
    // Half of the maximum of 600 is taken off both ends and the position: 600 - 300 = 300.
    EXPECT_EQ(c.minimum, -300);
    EXPECT_EQ(c.maximum, 300);
    EXPECT_EQ(c.position, 300);
    EXPECT_EQ(c.page, 400);
}
