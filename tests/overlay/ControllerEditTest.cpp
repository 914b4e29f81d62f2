// Picking, stacking, dragging, creation and removal on the overlay controller.
#include "IAPController.h"

#include <gtest/gtest.h>

namespace {

// A controller whose world origin sits at client (0, 0): client points are world points at zoom 1.
struct Canvas {
    IAPController c;
    Canvas()
    {
        c.SetImageSize(1000, 1000);
        c.SetViewSize(0, 0);  // page 1: origin = 0 - (1 >> 1) = 0
    }
};

// A pick tries the point itself and then points up to 9 away along each axis, and asks the outline
// at each. The reach is therefore a cross and not a circle.
TEST(OverlayPick, ToleranceAlongAxesOnly)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 0xFF00FF00, 0);  // world 100..200
    ASSERT_NE(r, nullptr);
    // outline half-width 3; the pick walks 0..9 along each axis
    EXPECT_EQ(k.c.FindObjectNear(100, 150), r);
    // Nine to the right of 89 is 98, which is 2 from the edge and inside the half-width of 3. From
    // 86 the walk ends at 95, still 5 away.
    EXPECT_EQ(k.c.FindObjectNear(89, 150), r);  // 11 left: 9 + 2
    EXPECT_EQ(k.c.FindObjectNear(86, 150), nullptr);
    EXPECT_EQ(k.c.FindObjectNear(150, 150), nullptr);  // interior of a frame
    // Walking along one axis leaves the other 8 off, so the corner is not reached although it is
    // near.
    EXPECT_EQ(k.c.FindObjectNear(92, 92), nullptr);    // 8 diagonal off the corner
}

// Both frames cover the same place, so only the order of the list decides which one is found.
TEST(OverlayPick, LaterObjectWinsAndPickReordersStacking)
{
    Canvas k;
    IAPRect* a = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);
    IAPRect* b = k.c.AddRect(QRect(100, 100, 100, 100), 2, 0);
    // Adding an object makes it the current one. This is undone so that the press below is a first
    // pick.
    k.c.Deselect();
    EXPECT_EQ(k.c.FindObjectNear(100, 150), b);
    // a press on the shared edge picks b (last), no drag
    k.c.OnLButtonDown(100, 150);
    EXPECT_EQ(k.c.m_pCurrentObject, b);
    EXPECT_TRUE(b->m_bSelected);
    EXPECT_EQ(g_nDragMode, 0);
    EXPECT_EQ(b->m_nOrder, 0);
    k.c.OnLButtonUp();
    // picking the earlier one of equal orders moves it to the end of the list
    k.c.Deselect();
    b->m_nOrder = 1;
    a->m_nOrder = 1;
    // The list is set by hand with a at the end, to show that the position in the list decides and
    // not the order of creation.
    k.c.m_objects = {b, a};
    k.c.OnLButtonDown(100, 150);  // picks a (last)
    EXPECT_EQ(k.c.m_pCurrentObject, a);
    k.c.OnLButtonUp();
    k.c.m_objects = {a, b};
    a->m_nOrder = 1;
    b->m_nOrder = 1;
    // Forgets the earlier pick by hand, so that the next press picks anew instead of starting a
    // drag.
    k.c.m_pCurrentObject = nullptr;
    a->m_bSelected = false;
    // make only a reachable: move b away
    b->Move(500, 0);
    k.c.OnLButtonDown(100, 150);
    EXPECT_EQ(k.c.m_pCurrentObject, a);
    // The pick itself moved a behind b, which has the same order value.
    EXPECT_EQ(k.c.m_objects.back(), a);
    k.c.OnLButtonUp();
}

// A press on an object that is not selected only selects it. A drag needs a second press, so that
// a click meant as a selection cannot shift anything.
TEST(OverlayDrag, FirstPressPicksSecondPressMoves)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);
    k.c.Deselect();
    k.c.OnLButtonDown(100, 180);
    EXPECT_EQ(g_nDragMode, 0);
    k.c.OnMouseMove(130, 180);
    // The mouse has moved 30 to the right with the button down, and the frame stays because no
    // drag was started.
    EXPECT_FLOAT_EQ(r->m_rect.X, 100);
    k.c.OnLButtonUp();
    k.c.OnLButtonDown(100, 180);
    EXPECT_EQ(g_nDragMode, 1);
    EXPECT_TRUE(k.c.HasCapture());
    k.c.OnMouseMove(130, 190);
    // Moved by the way of the mouse since the press: 30 across and 10 down.
    EXPECT_FLOAT_EQ(r->m_rect.X, 130);
    EXPECT_FLOAT_EQ(r->m_rect.Y, 110);
    k.c.OnLButtonUp();
    EXPECT_EQ(g_nDragMode, 0);
    EXPECT_FALSE(k.c.HasCapture());
    k.c.OnMouseMove(200, 200);  // no capture: nothing
    EXPECT_FLOAT_EQ(r->m_rect.X, 130);
}

// At zoom 4 one client pixel is a quarter of a world unit. Eight moves of one pixel add up to 2
// units, but each is taken by itself and is too small, so the frame does not move.
TEST(OverlayDrag, RectIgnoresSubUnitDragsAtZoom4)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);
    k.c.SetZoom(4);
    k.c.SetScrollPos(0, 0);
    r->m_bSelected = true;
    // The press point is computed, because client and world points no longer agree once the zoom
    // is changed.
    const PointF edge = k.c.WorldToClient(r->m_rect.X, r->m_rect.Y + 80);
    k.c.OnLButtonDown(int(edge.X), int(edge.Y));
    ASSERT_EQ(g_nDragMode, 1);
    const float x0 = r->m_rect.X;
    for (int i = 1; i <= 8; ++i)
        k.c.OnMouseMove(int(edge.X) + i, int(edge.Y));
    EXPECT_FLOAT_EQ(r->m_rect.X, x0);
    k.c.OnLButtonUp();
}

// A press on empty ground clears the selection and the current object, and leaves the frame with
// order 2, where a picked one has 0.
TEST(OverlayDrag, MissDeselectsAndForgets)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);
    r->m_bSelected = true;
    k.c.OnLButtonDown(500, 500);
    EXPECT_EQ(k.c.m_pCurrentObject, nullptr);
    EXPECT_FALSE(r->m_bSelected);
    EXPECT_EQ(r->m_nOrder, 2);
}

struct ResizeDragCase {
    int handle;
    int mx, my;  // mouse delta
    float w, h;  // resulting size of a 100 x 60 frame
};
// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Failures then show the case in words instead of raw bytes.
void PrintTo(const ResizeDragCase& c, std::ostream* os)
{
    *os << "handle" << c.handle << "_mouse" << c.mx << "," << c.my;
}
class OverlayResizeDrag : public ::testing::TestWithParam<ResizeDragCase> {};

// The frame grows and shrinks on both sides of its centre, so its size changes by twice the way of
// the mouse.
TEST_P(OverlayResizeDrag, BoxStaysCentredWithFloor)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 60), 1, 0);  // centre (150, 130)
    r->m_bSelected = true;
    RectF h;
    r->GetHandlePoint(GetParam().handle, &h);
    // Presses the middle of the handle's box, so the test does not depend on the size of the
    // handle.
    const int px = int(h.X + h.Width / 2), py = int(h.Y + h.Height / 2);
    k.c.OnLButtonDown(px, py);
    ASSERT_EQ(g_nDragMode, 2);
    // Only the cursor update sets this, and the test makes no mouse move before the press.
    r->m_nHitHandle = GetParam().handle;  // the cursor update records it
    k.c.OnMouseMove(px + GetParam().mx, py + GetParam().my);
    k.c.OnLButtonUp();
    EXPECT_FLOAT_EQ(r->m_rect.Width, GetParam().w);
    EXPECT_FLOAT_EQ(r->m_rect.Height, GetParam().h);
    EXPECT_FLOAT_EQ(r->m_rect.X + r->m_rect.Width / 2, 150);
    EXPECT_FLOAT_EQ(r->m_rect.Y + r->m_rect.Height / 2, 130);
}

// Handle 8, mouse 10 and 5: 100 + 20 = 120 by 60 + 10 = 70. Handle 1 lies opposite, so the same
// way shrinks the frame to 80 by 50. Handles 5 and 7 change one side only. The last case ends at
// exactly 10 by 10, which is still allowed.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayResizeDrag,
    ::testing::Values(ResizeDragCase{8, 10, 5, 120, 70}, ResizeDragCase{1, 10, 5, 80, 50},
                      ResizeDragCase{5, 10, 5, 120, 60}, ResizeDragCase{7, 10, 5, 100, 70},
                      ResizeDragCase{8, -46, 0, 100, 60} /* 100 - 92 < 10: unchanged */,
                      ResizeDragCase{8, -45, -25, 10, 10}));

TEST(OverlayDrag, ResizeBelowTenUnitsIsRefused)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 12, 40), 1, 0);
    r->m_bSelected = true;
    r->m_nHitHandle = 5;
    // Sets up by hand what a press would have recorded: the grabbed handle and the last mouse
    // point.
    k.c.m_nGrabbedHandle = 5;
    k.c.m_ptDragLast = PointF{112, 120};
    // The mouse goes 2 to the left, doubled to 4, and 12 - 4 = 8 is under the least size of 10, so
    // the width stays.
    k.c.ResizeCurrentObject(PointF{110, 120});  // dw = -4
    EXPECT_FLOAT_EQ(r->m_rect.Width, 12);
}

struct RotateCase {
    float dx, dy, angle;
};
void PrintTo(const RotateCase& c, std::ostream* os) { *os << "mouse" << c.dx << "," << c.dy << "_angle" << c.angle; }
class OverlayRotateDrag : public ::testing::TestWithParam<RotateCase> {};

TEST_P(OverlayRotateDrag, AngleFromMouseAroundCentre)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);  // centre 150,150
    // Acts on the current object, which AddRect has just made of the new frame.
    k.c.RotateCurrentObject(PointF{150 + GetParam().dx, 150 + GetParam().dy});
    EXPECT_FLOAT_EQ(r->m_fAngle, GetParam().angle);
}

// Zero is straight up and the angle grows clockwise, with y pointing down. The last case is about
// 358.85 degrees and gives 358: the fraction is dropped, not rounded.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayRotateDrag,
    ::testing::Values(RotateCase{0, -50, 0}, RotateCase{50, 0, 90}, RotateCase{0, 50, 180}, RotateCase{-50, 0, 270},
                      RotateCase{50, -50, 45}, RotateCase{-1, -50, 358}));

// The handle of the current object has precedence over another object at the same place, even a
// selected one.
TEST(OverlayDrag, PressOnRotationHandleStartsRotation)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);
    r->m_bSelected = true;
    IAPRect* other = k.c.AddRect(QRect(140, 60, 20, 20), 1, 0);  // lies under the rotation handle
    other->m_bSelected = true;
    // Needed because adding the second frame made that one current.
    k.c.m_pCurrentObject = r;
    k.c.OnLButtonDown(150, 70);  // rotation handle at (150, 70)
    EXPECT_EQ(g_nDragMode, 3);
    // Directly to the right of the centre (150, 150), which is 90 degrees.
    k.c.OnMouseMove(250, 150);
    EXPECT_FLOAT_EQ(r->m_fAngle, 90);
    EXPECT_FLOAT_EQ(other->m_fAngle, 0);
    k.c.OnLButtonUp();
}

// The cursor update also records the handle under the mouse, which a resize relies on afterwards.
// Its result is false where there is nothing to grab, as in the middle of the frame.
TEST(OverlayCursor, ShapesForHandlesObjectsAndOutline)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(100, 100, 100, 100), 1, 0);
    r->m_bSelected = true;
    EXPECT_TRUE(k.c.UpdateCursorAt(100, 100));
    EXPECT_EQ(k.c.LastCursor(), Qt::SizeFDiagCursor);
    EXPECT_EQ(r->m_nHitHandle, 1);
    EXPECT_TRUE(k.c.UpdateCursorAt(200, 100));
    EXPECT_EQ(k.c.LastCursor(), Qt::SizeBDiagCursor);
    EXPECT_TRUE(k.c.UpdateCursorAt(100, 130));
    EXPECT_EQ(k.c.LastCursor(), Qt::SizeAllCursor);
    EXPECT_FALSE(k.c.UpdateCursorAt(150, 150));
    EXPECT_EQ(k.c.LastCursor(), Qt::ArrowCursor);
}

// Follows one stroke from start to release. The caller switches m_bFreeDrawing on before it begins
// and off before the button is released.
TEST(OverlayCreate, FreehandStrokeSequence)
{
    Canvas k;
    k.c.m_bFreeDrawing = true;
    IAPFree* f = k.c.BeginFreeDraw(10, 10, 0xFF00FF00, 2);
    EXPECT_EQ(k.c.m_nToolMode, 4);
    EXPECT_EQ(k.c.m_pCurrentObject, f);
    k.c.OnMouseMove(20, 10);
    k.c.OnMouseMove(30, 20);
    EXPECT_TRUE(f->m_bDrawing);
    // The starting point and one for each of the two mouse moves.
    EXPECT_EQ(f->PointCount(), 3);
    k.c.m_bFreeDrawing = false;
    f->m_bDrawing = false;
    k.c.DeselectAll();
    k.c.OnLButtonUp();
    EXPECT_EQ(k.c.m_nToolMode, 0);
    EXPECT_EQ(k.c.m_pCurrentObject, nullptr);
    // One unit below the first segment, which runs from (10, 10) to (20, 10).
    EXPECT_EQ(k.c.FindObjectNear(20, 11), f);
}

// Without a mouse move the stroke has no segment to hit. It reports no points and cannot be
// picked, but it stays in the list.
TEST(OverlayCreate, OnePointStrokeCannotBePicked)
{
    Canvas k;
    k.c.m_bFreeDrawing = true;
    IAPFree* f = k.c.BeginFreeDraw(10, 10, 0xFF00FF00, 2);
    k.c.m_bFreeDrawing = false;
    k.c.OnLButtonUp();
    EXPECT_EQ(f->PointCount(), 0);
    EXPECT_EQ(k.c.FindObjectNear(10, 10), nullptr);
    EXPECT_EQ(k.c.m_objects.size(), 1u);
}

// Start and end both begin at the press point. The drag takes hold of m_ptStart, and m_ptEnd stays
// where the button went down.
TEST(OverlayCreate, RulerDragOutMovesEndPoint)
{
    Canvas k;
    k.c.m_fPixelSpacingX = 0.1f;
    k.c.m_fPixelSpacingY = 0.1f;
    IAPRulerLabel* r = k.c.AddRulerLabel(100, 100);
    EXPECT_TRUE(k.c.m_bRulerCreating);
    // the caption starts 10 units off, so the press point is the start point
    EXPECT_EQ(r->m_nHitPart, 2);
    k.c.OnLButtonDown(100, 100);
    EXPECT_EQ(g_nDragMode, 1);
    k.c.OnMouseMove(130, 140);
    k.c.OnLButtonUp();
    EXPECT_FLOAT_EQ(r->m_ptStart.X, 130);
    EXPECT_FLOAT_EQ(r->m_ptStart.Y, 140);
    EXPECT_FLOAT_EQ(r->m_ptEnd.X, 100);
    EXPECT_FLOAT_EQ(r->m_ptCaption.X, 160);  // start.x + 30 while creating
    EXPECT_FLOAT_EQ(r->m_ptCaption.Y, 140);
    EXPECT_FALSE(k.c.m_bRulerCreating);
    // 30 and 40 pixels at 0.1 mm are 3 and 4 mm, which makes a length of 5.
    EXPECT_EQ(r->Caption(), "5.00 mm");
}

struct RulerCase {
    float sx, sy, ex, ey, psx, psy;
    const char* text;
};
void PrintTo(const RulerCase& c, std::ostream* os) { *os << c.text; }
class OverlayRulerLength : public ::testing::TestWithParam<RulerCase> {};

// The caption needs only the pixel spacing of its world, so a bare IAPWorldInterface stands in for
// the controller.
TEST_P(OverlayRulerLength, MillimetresFromPixelSpacing)
{
    IAPWorldInterface w;
    w.m_fPixelSpacingX = GetParam().psx;
    w.m_fPixelSpacingY = GetParam().psy;
    IAPRulerLabel r(GetParam().sx, GetParam().sy, GetParam().ex, GetParam().ey, 0, 0);
    r.m_pWorld = &w;
    EXPECT_EQ(r.Caption().toStdString(), GetParam().text);
}

// Each axis is scaled by its own spacing before the length is taken: 3 and 8 mm give the root of
// 73, 8.54. A spacing of zero gives 0.00 mm.
INSTANTIATE_TEST_SUITE_P(Cases, OverlayRulerLength,
    ::testing::Values(RulerCase{0, 0, 30, 40, 0.1f, 0.1f, "5.00 mm"}, RulerCase{0, 0, 30, 40, 0.1f, 0.2f, "8.54 mm"},
                      RulerCase{0, 0, 30, 40, 0, 0, "0.00 mm"}, RulerCase{-10, 5, 90, 5, 0.25f, 1, "25.00 mm"}));

// The hit test also records which part was hit: 1 caption, 2 start, 3 end, 4 the line between
// them, 0 nothing. Move reads this value, so a test of the outline decides what moves next.
TEST(OverlayRulerParts, CaptionWinsOverStartPoint)
{
    IAPWorldInterface w;
    IAPRulerLabel r(0, 0, 100, 0, 0, 0);  // caption at the start point
    r.m_pWorld = &w;
    EXPECT_TRUE(r.HitTestOutline(0, 0));
    EXPECT_EQ(r.m_nHitPart, 1);
    r.m_ptCaption = PointF{300, 300};
    EXPECT_TRUE(r.HitTestOutline(1, 1));
    EXPECT_EQ(r.m_nHitPart, 2);
    EXPECT_TRUE(r.HitTestOutline(100, 1));
    EXPECT_EQ(r.m_nHitPart, 3);
    EXPECT_TRUE(r.HitTestOutline(50, 2));
    EXPECT_EQ(r.m_nHitPart, 4);
    EXPECT_FALSE(r.HitTestOutline(50, 10));
    EXPECT_EQ(r.m_nHitPart, 0);
    // With the line held, both ends move and the caption stays at 300.
    r.m_nHitPart = 4;
    r.Move(1.5f, 2);
    EXPECT_FLOAT_EQ(r.m_ptStart.X, 1.5f);
    EXPECT_FLOAT_EQ(r.m_ptEnd.Y, 2);
    EXPECT_FLOAT_EQ(r.m_ptCaption.X, 300);
}

// A corner handle keeps the proportions and a side handle does not. At 200 by 100, the 4 units of
// height bring 8 of width, giving 208 by 104; the 20 asked for in width are not used. Half of the
// 8 goes to the left, hence -4.
TEST(OverlayImageKind, AspectRuleOnCornerAndSideHandles)
{
    IAPImage img(0, 0, QString());
    img.m_rect = RectF{0, 0, 200, 100};
    img.m_nHitHandle = 8;
    img.Resize(0, 0, 20, 4);
    EXPECT_FLOAT_EQ(img.m_rect.Width, 208);
    EXPECT_FLOAT_EQ(img.m_rect.Height, 104);
    EXPECT_FLOAT_EQ(img.m_rect.X, -4);
    img.m_rect = RectF{0, 0, 200, 100};
    img.m_nHitHandle = 5;
    img.Resize(0, 0, 20, 0);
    EXPECT_FLOAT_EQ(img.m_rect.Width, 220);
    EXPECT_FLOAT_EQ(img.m_rect.Height, 100);
}

// A picture that cannot be loaded leaves the image empty and the box as the constructor made it,
// negative width included.
TEST(OverlayImageKind, MissingFileKeepsConstructorBox)
{
    IAPImage img(5, 7, "/nonexistent/implant.png");
    EXPECT_TRUE(img.m_pPicture.isNull());
    EXPECT_FLOAT_EQ(img.m_rect.X, 5);
    EXPECT_FLOAT_EQ(img.m_rect.Width, -5);
}

// Removing an object takes along what it links to, and what that links to in turn. The ring, and
// a's link to itself, would run on without end if objects already taken were not passed over.
TEST(OverlayRemove, LinkedRingIsRemovedOnceAndCurrentForgotten)
{
    Canvas k;
    IAPRect* a = k.c.AddRect(QRect(0, 0, 10, 10), 1, 0);
    IAPRect* b = k.c.AddRect(QRect(20, 0, 10, 10), 1, 0);
    IAPRect* c = k.c.AddRect(QRect(40, 0, 10, 10), 1, 0);
    IAPRect* d = k.c.AddRect(QRect(60, 0, 10, 10), 1, 0);
    a->m_linked = {b, a};
    b->m_linked = {c};
    c->m_linked = {a};  // ring a -> b -> c -> a
    k.c.m_pCurrentObject = c;
    EXPECT_TRUE(k.c.RemoveObject(a));
    EXPECT_EQ(k.c.m_objects, std::vector<IAPObject*>{d});
    // Removed objects are parked here and freed later. One entered twice would be freed twice.
    EXPECT_EQ(k.c.m_discarded.size(), 3u);
    EXPECT_EQ(k.c.m_pCurrentObject, nullptr);
    d->m_linked = {a};  // a link into the discard list is dropped when a is freed
    // Frees the parked objects even though no object is given.
    EXPECT_TRUE(k.c.DeleteObject(nullptr));
    EXPECT_TRUE(k.c.m_discarded.empty());
    EXPECT_TRUE(k.c.RemoveObject(d));
    EXPECT_TRUE(k.c.m_objects.empty());
}

// The link is cut when a is removed, before it is freed, so removing b later does not follow a
// pointer to freed memory.
TEST(OverlayRemove, LinksToDiscardedObjectsAreDropped)
{
    Canvas k;
    IAPRect* a = k.c.AddRect(QRect(0, 0, 10, 10), 1, 0);
    IAPRect* b = k.c.AddRect(QRect(20, 0, 10, 10), 1, 0);
    b->m_linked = {a};
    k.c.RemoveObject(a);
    EXPECT_TRUE(b->m_linked.empty());
    k.c.FreeDiscarded();
    EXPECT_TRUE(k.c.RemoveObject(b));
    EXPECT_EQ(k.c.m_discarded.size(), 1u);
}

// An object outside the list is not parked. This one lives on the stack, and freeing it with the
// others would corrupt memory. The call still returns true.
TEST(OverlayRemove, NotInListChangesNothing)
{
    Canvas k;
    IAPRect* a = k.c.AddRect(QRect(0, 0, 10, 10), 1, 0);
    IAPRect outside(0, 0, 1, 1);
    EXPECT_TRUE(k.c.RemoveObject(&outside));
    EXPECT_EQ(k.c.m_objects.size(), 1u);
    EXPECT_EQ(k.c.m_pCurrentObject, a);
}

// Covers the ways objects reach the discard list, starting with an empty list, where removing the
// last one does nothing.
TEST(OverlayRemove, LastAllAndDeleteFreesEarlierDiscards)
{
    Canvas k;
    k.c.RemoveLastObject();  // empty: nothing
    IAPRect* a = k.c.AddRect(QRect(0, 0, 10, 10), 1, 0);
    IAPRect* b = k.c.AddRect(QRect(20, 0, 10, 10), 1, 0);
    k.c.RemoveLastObject();
    EXPECT_EQ(k.c.m_pCurrentObject, nullptr);
    EXPECT_EQ(k.c.m_objects, std::vector<IAPObject*>{a});
    EXPECT_EQ(k.c.m_discarded, std::vector<IAPObject*>{b});
    IAPRect* c = k.c.AddRect(QRect(40, 0, 10, 10), 1, 0);
    k.c.RemoveAllObjects();
    EXPECT_TRUE(k.c.m_objects.empty());
    EXPECT_EQ(k.c.m_discarded.size(), 3u);
    IAPRect* d = k.c.AddRect(QRect(60, 0, 10, 10), 1, 0);
    // Frees d together with the three objects parked before it.
    k.c.DeleteObject(d);
    EXPECT_TRUE(k.c.m_discarded.empty());
    (void)c;
}

// Removal has to clear m_pFreeObject as well. Free drawing is still on, so the mouse move below
// would otherwise add a point to a stroke that has been freed.
TEST(OverlayRemove, FreeObjectIsForgottenWithItsStroke)
{
    Canvas k;
    k.c.m_bFreeDrawing = true;
    k.c.BeginFreeDraw(0, 0, 1, 1);
    k.c.RemoveLastObject();
    EXPECT_EQ(k.c.m_pFreeObject, nullptr);
    k.c.FreeDiscarded();
    k.c.OnMouseMove(5, 5);  // must not touch the freed stroke
    k.c.m_bFreeDrawing = false;
    k.c.OnLButtonUp();
}

// The result holds positions in the object list, here 0 for the first frame. The invisible frame
// lies inside the rectangle too and is left out.
TEST(OverlayRubberBand, SelectsObjectsStrictlyInsideClientRect)
{
    Canvas k;
    k.c.AddRect(QRect(10, 10, 10, 10), 1, 0);
    k.c.AddRect(QRect(50, 50, 10, 10), 1, 0);
    IAPRect* hidden = k.c.AddRect(QRect(12, 12, 2, 2), 1, 0);
    hidden->m_bVisible = false;
    std::vector<unsigned> out;
    k.c.SelectObjectsInRect(out, 5, 5, 30, 30);
    EXPECT_EQ(out, std::vector<unsigned>{0});
    EXPECT_EQ(k.c.m_nSelectedCount, 1);
    EXPECT_TRUE(k.c.m_objects[0]->m_bSelected);
    EXPECT_FALSE(k.c.m_objects[1]->m_bSelected);
}

// World (0, 0) is the image centre. A quarter turn takes (x, y) to (-y, x), so the frame's centre
// goes from (10, 0) to (0, 10) and the ruler's end from (0, 20) to (-20, 0). The frame keeps its
// size and takes the turn into its angle.
TEST(OverlayRotateWithImage, FramesTurnAboutTheImageCentre)
{
    Canvas k;
    IAPRect* r = k.c.AddRect(QRect(0, 0, 1, 1), 1, 0);
    r->m_rect = RectF{5, -5, 10, 10};  // centre (10, 0)
    IAPRulerLabel* ruler = k.c.AddRulerLabel(0, 0);
    ruler->m_ptStart = PointF{10, 0};
    ruler->m_ptEnd = PointF{0, 20};
    k.c.m_bFreeDrawing = true;
    IAPFree* f = k.c.BeginFreeDraw(3, 4, 1, 1);
    k.c.OnMouseMove(6, 8);
    k.c.m_bFreeDrawing = false;
    k.c.RotateObjects(90);
    EXPECT_NEAR(r->m_rect.X + 5, 0, 1e-4);
    EXPECT_NEAR(r->m_rect.Y + 5, 10, 1e-4);
    EXPECT_FLOAT_EQ(r->m_rect.Width, 10);
    EXPECT_FLOAT_EQ(r->m_fAngle, 90);
    EXPECT_NEAR(ruler->m_ptStart.X, 0, 1e-4);
    EXPECT_NEAR(ruler->m_ptStart.Y, 10, 1e-4);
    EXPECT_NEAR(ruler->m_ptEnd.X, -20, 1e-4);
    // The freehand stroke is not turned and keeps its first point.
    EXPECT_FLOAT_EQ(f->m_points[0].X, 3);
    // the turned frame is picked at its new place at once
    r->m_fAngle = 0;
    // The middle of the left edge. The angle was set back to zero, so the outline lies along the
    // axes for this check.
    EXPECT_TRUE(r->HitTestOutline(r->m_rect.X, r->m_rect.Y + 5));
    EXPECT_FALSE(r->HitTestOutline(5, 0));  // on the old left edge
}

}  // namespace
