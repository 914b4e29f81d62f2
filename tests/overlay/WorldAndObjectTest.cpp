// World arithmetic, angle snapping, handles, resizing and the object records.
#include "IAPController.h"

#include <gtest/gtest.h>
#include <cmath>

namespace {

struct ScrollCase {
    float imgW, imgH, viewW, viewH, zoom;
    int min, max, page, pos;
    float origin;
};
void PrintTo(const ScrollCase& c, std::ostream* os)
{
    *os << "image" << c.imgW << "x" << c.imgH << "_view" << c.viewW << "x" << c.viewH << "_zoom" << c.zoom;
}

class OverlayScrollRange : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(OverlayScrollRange, HorizontalAxisFromSizesAndZoom)
{
    const ScrollCase c = GetParam();
    IAPController w;
    w.m_fZoom = c.zoom;
    w.SetImageSize(c.imgW, c.imgH);
    w.SetViewSize(c.viewW, c.viewH);
    w.SetZoom(c.zoom);
    EXPECT_EQ(w.m_scrollInfo[0], c.min);
    EXPECT_EQ(w.m_scrollInfo[1], c.max);
    EXPECT_EQ(w.m_scrollInfo[2], c.page);
    EXPECT_EQ(w.m_scrollInfo[3], c.pos);
    EXPECT_FLOAT_EQ(w.m_fOriginX, c.origin);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayScrollRange,
    ::testing::Values(ScrollCase{100, 80, 500, 400, 1, 0, 0, 501, 0, -250},
                      ScrollCase{100, 80, 500, 400, 2, 0, 0, 501, 0, -250},
                      ScrollCase{100, 80, 500, 400, 10, -254, 254, 501, 0, -250},
                      ScrollCase{1000, 80, 100, 400, 1, -450, 450, 101, 0, -50}));

TEST(OverlayWorld, WorldZeroMapsToViewCentre)
{
    IAPController w;
    w.SetImageSize(100, 80);
    w.SetViewSize(500, 400);
    const PointF c = w.WorldToClient(0, 0);
    EXPECT_FLOAT_EQ(c.X, 250);
    EXPECT_FLOAT_EQ(c.Y, 200);
    const PointF back = w.ClientToWorld(c.X, c.Y);
    EXPECT_FLOAT_EQ(back.X, 0);
    EXPECT_FLOAT_EQ(back.Y, 0);
}

TEST(OverlayWorld, ScrollPositionIsClampedAndKeptThroughResize)
{
    IAPController w;
    w.SetImageSize(100, 80);
    w.SetViewSize(500, 400);
    w.SetZoom(10);  // range [-254, 254]
    w.SetScrollPos(1000, -1000);
    EXPECT_EQ(w.m_scrollInfo[3], 254);
    EXPECT_EQ(w.m_scrollInfo[7], w.m_scrollInfo[4]);
    EXPECT_FLOAT_EQ(w.m_fOriginX, float(254 - (501 >> 1)));
    w.SetScrollPos(100, 0);
    w.SetViewSize(800, 400);  // new range (1010-801)/2 = 104
    EXPECT_EQ(w.m_scrollInfo[1], 104);
    EXPECT_EQ(w.m_scrollInfo[3], 100);
    w.SetViewSize(900, 400);  // (1010-901)/2 = 54: position clamps
    EXPECT_EQ(w.m_scrollInfo[3], 54);
}

TEST(OverlayWorld, SetScrollInfoClampsIntoBlockAndRecomputesOrigin)
{
    IAPWorldInterface w;
    IAPScrollBlock b;
    b.originX = 999;
    b.originY = 999;
    int v[8] = {-10, 10, 100, 50, -5, 5, 60, -9};
    std::copy(v, v + 8, b.info);
    w.SetScrollInfo(&b);
    EXPECT_EQ(w.m_scrollInfo[3], 10);
    EXPECT_EQ(w.m_scrollInfo[7], -5);
    EXPECT_FLOAT_EQ(w.m_fOriginX, 10 - 50);
    EXPECT_FLOAT_EQ(w.m_fOriginY, -5 - 30);
}

TEST(OverlayWorld, DefaultsOfTheDrawStyle)
{
    IAPWorldInterface w;
    EXPECT_EQ(w.m_lineColor, 0xFFFF0000u);
    EXPECT_EQ(w.m_textColor, 0xFF0000FFu);
    EXPECT_EQ(w.m_pFontFamily, "Arial");
    EXPECT_FLOAT_EQ(w.m_fFontSize, 12);
    EXPECT_FLOAT_EQ(w.m_fHandleSize, 6);
    EXPECT_FLOAT_EQ(w.m_fRotateHandleSize, 15);
    EXPECT_FLOAT_EQ(w.m_fZoom, 1);
    w.m_nFontStyle = 3;
    w.SetDrawStyle(0xFF00FF00, 2, "Liberation Sans", 1, 2, 20, 5, 8, 10);
    EXPECT_EQ(w.m_nFontStyle, 0);
    EXPECT_EQ(w.m_pFontFamily, "Liberation Sans");
    EXPECT_FLOAT_EQ(w.m_fHandleSize, 8);
}

struct AngleCase {
    float in;
    float out;
};
void PrintTo(const AngleCase& c, std::ostream* os) { *os << c.in << "_to_" << c.out; }
class OverlayAngleSnap : public ::testing::TestWithParam<AngleCase> {};

TEST_P(OverlayAngleSnap, TruncatesAndSnapsAwayFromZero)
{
    IAPRect r(0, 0, 10, 10);
    r.SetAngle(GetParam().in);
    EXPECT_FLOAT_EQ(r.m_fAngle, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayAngleSnap,
    ::testing::Values(AngleCase{359.7f, 359}, AngleCase{181.9f, 180}, AngleCase{-2.5f, 0}, AngleCase{92, 90},
                      AngleCase{88, 88}, AngleCase{-91, -90}, AngleCase{2, 0}, AngleCase{-2, 0}, AngleCase{45.9f, 45},
                      AngleCase{272.5f, 270}, AngleCase{3, 3}));

TEST(OverlayObject, ResetDefaults)
{
    IAPRect r(1, 2, 11, 22);
    EXPECT_FLOAT_EQ(r.m_rect.X, 1);
    EXPECT_FLOAT_EQ(r.m_rect.Width, 10);
    EXPECT_FLOAT_EQ(r.m_rect.Height, 20);
    EXPECT_EQ(r.m_color, 0xFFFF0000u);
    EXPECT_EQ(r.m_nOrder, 1);
    EXPECT_TRUE(r.m_bVisible);
    EXPECT_TRUE(r.m_bResizable);
    EXPECT_TRUE(r.m_bRotatable);
    EXPECT_FALSE(r.m_bSelected);
    EXPECT_EQ(r.m_backColor, 0xFF000000u);
    EXPECT_EQ(r.m_frameColor, 0xFF000000u);
}

struct HandleCase {
    float x, y;
    int handle;
};
void PrintTo(const HandleCase& c, std::ostream* os) { *os << "at" << c.x << "," << c.y << "_handle" << c.handle; }
class OverlayHandleHit : public ::testing::TestWithParam<HandleCase> {};

TEST_P(OverlayHandleHit, UnrotatedBoxHandles)
{
    IAPWorldInterface world;
    IAPRect r(0, 0, 100, 50);
    r.m_pWorld = &world;
    EXPECT_EQ(r.HitTestHandle(GetParam().x, GetParam().y), GetParam().handle);
}

// handle size 6: rectangles (p - 6, p - 6, 12, 12); rotation handle (p - 30, p - 30, 60, 60) at (50, -30)
INSTANTIATE_TEST_SUITE_P(Cases, OverlayHandleHit,
    ::testing::Values(HandleCase{0, 0, 1}, HandleCase{-6, -6, 1}, HandleCase{50, 0, 2}, HandleCase{100, 0, 3},
                      HandleCase{0, 25, 4}, HandleCase{100, 25, 5}, HandleCase{0, 50, 6}, HandleCase{50, 50, 7},
                      HandleCase{100, 50, 8}, HandleCase{50, -40, 9}, HandleCase{6, 0, 0} /* half-open edge */,
                      HandleCase{30, 25, 0}, HandleCase{106, 50, 0}, HandleCase{105.9f, 55.9f, 8}));

TEST(OverlayObject, RotatedHandleFollowsTheBox)
{
    IAPWorldInterface world;
    IAPRect r(0, 0, 100, 50);  // centre (50, 25)
    r.m_pWorld = &world;
    r.m_fAngle = 90;
    // top-left corner (0,0) turned 90 degrees clockwise about (50,25) lies at (75,-25)
    EXPECT_EQ(r.HitTestHandle(75, -25), 1);
    EXPECT_EQ(r.HitTestHandle(0, 0), 0);
}

TEST(OverlayObject, RotationHandleUsesZoom)
{
    IAPWorldInterface world;
    world.m_fZoom = 2;
    IAPRect r(0, 0, 100, 50);
    r.m_pWorld = &world;
    RectF h;
    r.GetHandlePoint(9, &h);
    EXPECT_FLOAT_EQ(h.X, 50 - 30);
    EXPECT_FLOAT_EQ(h.Y, -15 - 30);
    EXPECT_FLOAT_EQ(h.Width, 60);
}

TEST(OverlayObject, ToObjectFrameTurnsBack)
{
    IAPRect r(0, 0, 20, 20);  // centre (10, 10)
    r.m_fAngle = 90;
    const PointF p = r.ToObjectFrame(PointF{10, 20});  // below the centre; -90 turns it to the right
    EXPECT_NEAR(p.X, 20, 1e-4);
    EXPECT_NEAR(p.Y, 10, 1e-4);
}

TEST(OverlayObject, IsInsideRectIsStrictAndNeedsVisibility)
{
    IAPRect r(10, 10, 20, 20);
    EXPECT_FALSE(r.IsInsideRect(10, 10, 20, 20));
    EXPECT_TRUE(r.IsInsideRect(9.9f, 9.9f, 20.1f, 20.1f));
    r.m_bVisible = false;
    EXPECT_FALSE(r.IsInsideRect(0, 0, 100, 100));
}

struct ResizeCase {
    int handle;
    float dx, dy, dw, dh;
    RectF expect;
};
void PrintTo(const ResizeCase& c, std::ostream* os)
{
    *os << "handle" << c.handle << "_d" << c.dx << "," << c.dy << "," << c.dw << "," << c.dh;
}
class OverlayResizeBy : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(OverlayResizeBy, ChangesTheEdgesOfTheHandle)
{
    IAPRect r(10, 20, 30, 60);  // x10 y20 w20 h40
    r.m_nHitHandle = GetParam().handle;
    r.ResizeBy(GetParam().dx, GetParam().dy, GetParam().dw, GetParam().dh);
    EXPECT_FLOAT_EQ(r.m_rect.X, GetParam().expect.X);
    EXPECT_FLOAT_EQ(r.m_rect.Y, GetParam().expect.Y);
    EXPECT_FLOAT_EQ(r.m_rect.Width, GetParam().expect.Width);
    EXPECT_FLOAT_EQ(r.m_rect.Height, GetParam().expect.Height);
}

INSTANTIATE_TEST_SUITE_P(Cases, OverlayResizeBy,
    ::testing::Values(ResizeCase{1, -2, -3, 4, 6, {8, 17, 24, 46}}, ResizeCase{8, -2, -3, 4, 6, {8, 17, 24, 46}},
                      ResizeCase{2, -2, -3, 4, 6, {10, 17, 20, 46}}, ResizeCase{7, -2, -3, 4, 6, {10, 17, 20, 46}},
                      ResizeCase{4, -2, -3, 4, 6, {8, 20, 24, 40}}, ResizeCase{5, -2, -3, 4, 6, {8, 20, 24, 40}},
                      ResizeCase{0, -2, -3, 4, 6, {10, 20, 20, 40}},
                      // width would go negative: nothing at all, not even y
                      ResizeCase{1, 5, 5, -21, 1, {10, 20, 20, 40}},
                      // width 0.3 is raised to 1
                      ResizeCase{5, 0, 0, -19.7f, 0, {10, 20, 1, 40}}));

TEST(OverlayObject, ResizeNeedsResizableFlag)
{
    IAPRect r(0, 0, 10, 10);
    r.m_nHitHandle = 8;
    r.m_bResizable = false;
    r.ResizeBy(1, 1, 5, 5);
    EXPECT_FLOAT_EQ(r.m_rect.Width, 10);
}

TEST(OverlayObject, RectMoveDropsFractions)
{
    IAPRect r(0, 0, 10, 10);
    r.Move(0.25f, -0.75f);
    EXPECT_FLOAT_EQ(r.m_rect.X, 0);
    EXPECT_FLOAT_EQ(r.m_rect.Y, 0);
    r.Move(2.9f, -1.5f);
    EXPECT_FLOAT_EQ(r.m_rect.X, 2);
    EXPECT_FLOAT_EQ(r.m_rect.Y, -1);
}

TEST(OverlayObject, BaseHitTestNeedsSelectionAndHitsOnlyTheOutline)
{
    IAPWorldInterface world;
    IAPRect r(0, 0, 100, 50);
    r.m_pWorld = &world;
    EXPECT_FALSE(r.HitTest(0, 25));
    r.m_bSelected = true;
    EXPECT_TRUE(r.HitTest(0, 25));
    EXPECT_TRUE(r.HitTest(2.5f, 25));
    EXPECT_FALSE(r.HitTest(4, 25));
    EXPECT_FALSE(r.HitTest(50, 25));  // interior
    r.m_bVisible = false;
    EXPECT_FALSE(r.HitTest(0, 25));
}

TEST(OverlayRecords, SerializedLengthsAndHeaders)
{
    IAPWorldInterface world;
    IAPRect rect(0, 0, 5, 5);
    IAPFree stroke(0, 0, 0xFF00FF00, 3);
    IAPRulerLabel ruler(1, 2, 3, 4, 5, 6);
    QByteArray rec;
    EXPECT_EQ(rect.Serialize(0, &rec), 312);
    EXPECT_EQ(QByteArray(rec.constData()), "IAPRect");
    EXPECT_EQ(stroke.Serialize(0, &rec), 320);
    EXPECT_EQ(QByteArray(rec.constData()), "IAPFree");
    EXPECT_EQ(ruler.Serialize(0, &rec), 340);
    EXPECT_EQ(QByteArray(rec.constData() + 4), "IAPRulerLabel");
    float sx;
    std::memcpy(&sx, rec.constData() + 264, 4);
    EXPECT_FLOAT_EQ(sx, 1);
    // base record: colour first, then flag and order
    uint32_t colour;
    std::memcpy(&colour, rec.constData() + 288, 4);
    EXPECT_EQ(colour, 0xFFFF0000u);
}

}  // namespace
