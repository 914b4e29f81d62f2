// Mark store: ids, enumeration, creation steps, selection, blocks, painting, export/import and burn-in.
#include "ImageMarks.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

// Owns one blank 200 x 100 colour image for the length of a test and deletes it at the end. A copy
// would delete the same handle a second time, so keep it a local that is not passed by value.
struct Image {
    ik::Handle h = ik::ImageCreate(ik::PixelFormat::Rgb24, 200, 100);
    ~Image() { ik::ImageDelete(h); }
};

// The colour is given as a COLORREF, red in the low byte, so the default 0x0000FF draws red and
// 0x00FF00 green. The record is marked visible here because the painting test needs its marks to
// show.
mk::MarkAttributes Tool(uint32_t type, uint32_t colorref = 0x0000FF, uint32_t width = 2)
{
    mk::MarkAttributes a;
    a.type = type;
    mk::SetColor(a.color1, colorref);
    a.lineWidth = width;
    a.visible = 1;
    return a;
}

// Walks the store the way a caller must: MarkNext takes the current id in and writes the next one
// over it, and -1 ends the walk. The ids come back in the store's own order, which several tests
// compare directly.
std::vector<int> Ids(ik::Handle h)
{
    std::vector<int> ids;
    int id = -1;
    mk::MarkFirst(h, &id);
    while (id != -1) {
        ids.push_back(id);
        mk::MarkNext(h, &id);
    }
    return ids;
}

// Plays press, one move to the midpoint and release, and returns what the release gave: the new
// mark's id, or 0 when no mark came of it. What the press returned is dropped, so this suits only
// tools that finish on the release.
int Drag(ik::Handle h, QPointF a, QPointF b)
{
    mk::OnButtonDown(h, a);
    mk::OnMouseMove(h, (a + b) / 2);
    return mk::OnButtonUp(h, b);
}

TEST(MarkStore, RecordLayoutOfTheAttributeRecord)
{
    mk::MarkAttributes a;
    const auto base = reinterpret_cast<const char*>(&a);
    // Offsets are counted in bytes from the start of the record, so a field added, resized or
    // moved before one of these fails here. The font starts at 48 and visible at 116, which leaves
    // exactly 68 bytes between them.
    EXPECT_EQ(reinterpret_cast<const char*>(&a.color1) - base, 20);
    EXPECT_EQ(reinterpret_cast<const char*>(&a.color2) - base, 24);
    EXPECT_EQ(reinterpret_cast<const char*>(&a.flags) - base, 32);
    EXPECT_EQ(reinterpret_cast<const char*>(&a.lineWidth) - base, 36);
    EXPECT_EQ(reinterpret_cast<const char*>(&a.font) - base, 48);
    EXPECT_EQ(reinterpret_cast<const char*>(&a.visible) - base, 116);
    mk::SetColor(a.color1, 0x00332211);  // COLORREF: red 0x11, green 0x22, blue 0x33
    // The record holds blue, green, red, the reverse of the COLORREF's low-to-high order:
    // 0x00332211 is stored as 33 22 11. GetColorRef must turn it back into the same number.
    EXPECT_EQ(a.color1[0], 0x33);
    EXPECT_EQ(a.color1[1], 0x22);
    EXPECT_EQ(a.color1[2], 0x11);
    EXPECT_EQ(mk::GetColorRef(a.color1), 0x00332211u);
}

TEST(MarkStore, DragCreatesTwoPointMarksWithIncreasingIds)
{
    Image img;
    const auto rect = Tool(mk::kMarkRectangle);
    ASSERT_EQ(mk::ToolSet(img.h, &rect), 0);
    const int a = Drag(img.h, {10, 10}, {50, 40});
    const int b = Drag(img.h, {60, 10}, {90, 40});
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    EXPECT_EQ(Drag(img.h, {5, 5}, {5.5, 5}), 0);  // a click without a drag
    EXPECT_EQ(Ids(img.h), (std::vector<int>{a, b}));
    mk::Mark m;
    // MarkGet answers true on success while MarkQuery answers 0, so the two are checked in
    // opposite ways.
    ASSERT_TRUE(mk::MarkGet(img.h, a, &m));
    EXPECT_EQ(m.points[1], QPointF(50, 40));
    mk::MarkAttributes q;
    EXPECT_EQ(mk::MarkQuery(img.h, b, &q), 0);
    EXPECT_EQ(q.type, uint32_t(mk::kMarkRectangle));
    EXPECT_NE(mk::MarkQuery(img.h, 999, &q), 0);
    int count = 0;
    mk::MarkCount(img.h, &count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(ik::MarkCount(img.h), 2);  // the image kit sees them too
}

TEST(MarkStore, PolygonByPressesFinishedByDoubleClick)
{
    Image img;
    const auto poly = Tool(mk::kMarkPolygon);
    mk::ToolSet(img.h, &poly);
    // The presses return 0 while the polygon is open; the id comes only from the double click that
    // closes it.
    EXPECT_EQ(mk::OnButtonDown(img.h, {10, 10}), 0);
    mk::OnMouseMove(img.h, {50, 10});
    EXPECT_EQ(mk::OnButtonDown(img.h, {50, 10}), 0);
    EXPECT_EQ(mk::OnButtonDown(img.h, {50, 50}), 0);
    EXPECT_TRUE(mk::IsCreating(img.h));
    // The double click falls on the last pressed point, and the mark must still hold three points,
    // not four, so the closing click adds no repeat of (50, 50).
    const int id = mk::OnDoubleClick(img.h, {50, 50});
    ASSERT_GT(id, 0);
    EXPECT_FALSE(mk::IsCreating(img.h));
    mk::Mark m;
    mk::MarkGet(img.h, id, &m);
    EXPECT_EQ(m.points, (std::vector<QPointF>{{10, 10}, {50, 10}, {50, 50}}));
    // a double-click on the first point alone makes nothing
    mk::OnButtonDown(img.h, {80, 80});
    // One point is too few for a polygon: the result is 0, and the count of 1 below is the polygon
    // finished earlier.
    EXPECT_EQ(mk::OnDoubleClick(img.h, {80, 80}), 0);
    EXPECT_EQ(Ids(img.h).size(), 1u);
}

TEST(MarkStore, AngleTakesThreePointsAndShowsDegrees)
{
    Image img;
    auto angle = Tool(mk::kMarkAngle);
    angle.flags = 1000;
    mk::SetColor(angle.color2, 0x00FF00);
    mk::ToolSet(img.h, &angle);
    // The second press is the corner. From (10, 10) one arm runs along x to (100, 10) and the
    // other along y to (10, 100), which is 90 degrees; taking the first press as the corner would
    // give 45.
    EXPECT_EQ(mk::OnButtonDown(img.h, {100, 10}), 0);
    EXPECT_EQ(mk::OnButtonDown(img.h, {10, 10}), 0);
    // The third press finishes the angle by itself and returns the id, with no release or double
    // click.
    const int id = mk::OnButtonDown(img.h, {10, 100});
    ASSERT_GT(id, 0);
    mk::Mark m;
    mk::MarkGet(img.h, id, &m);
    EXPECT_EQ(mk::MarkCaption(m), QString("90.0") + QChar(0xB0));
}

TEST(MarkStore, TextMarkTakesTheTextBlock)
{
    Image img;
    const auto text = Tool(mk::kMarkText);
    mk::ToolSet(img.h, &text);
    // A text block is 16 bytes of header, zero here, and then the text with its closing zero. The
    // length 7 is needed to take that zero in, since append without a length stops before it.
    QByteArray block(16, '\0');
    block.append("Caries\0", 7);
    mk::GlobalBlockCreate(img.h, mk::kBlockText, block.constData(), int(block.size()));
    EXPECT_EQ(mk::OnButtonDown(img.h, {20, 20}), 0);
    // Neither press nor release makes a text mark. The store only keeps the block's text waiting,
    // and the caller fetches it with PendingText and hands it, changed or not, to FinishText.
    EXPECT_EQ(mk::OnButtonUp(img.h, {20, 20}), 0);
    QString waiting;
    ASSERT_TRUE(mk::PendingText(img.h, nullptr, &waiting));
    EXPECT_EQ(waiting, "Caries");
    const int id = mk::FinishText(img.h, waiting);
    ASSERT_GT(id, 0);
    mk::Mark m;
    mk::MarkGet(img.h, id, &m);
    EXPECT_EQ(m.text, "Caries");
    // The text is replaced in place: the same id reads back the new words.
    EXPECT_EQ(mk::MarkSetText(img.h, id, "Crown"), 0);
    mk::MarkGet(img.h, id, &m);
    EXPECT_EQ(m.text, "Crown");
}

// One ruler drag from (0, 0) to end: words fill the tool data block, format is the caption
// pattern, and caption is the exact text wanted, trailing blanks included.
struct RulerCase {
    std::vector<int> words;
    const char* format;
    QPointF end;
    const char* caption;
};
// GoogleTest finds this by the argument's type and names a failing case by its caption instead of
// dumping the struct's bytes.
void PrintTo(const RulerCase& c, std::ostream* os) { *os << c.caption; }
class RulerCaption : public ::testing::TestWithParam<RulerCase> {};

TEST_P(RulerCaption, LengthFromTheToolDataFraction)
{
    Image img;
    const auto ruler = Tool(mk::kMarkRuler);
    mk::ToolSet(img.h, &ruler);
    const RulerCase& c = GetParam();
    // The block's size is in bytes, hence 4 for each int. Both blocks are set before the drag, so
    // that the mark made by it can take its scale and its caption pattern from them.
    mk::GlobalBlockCreate(img.h, mk::kBlockToolData, c.words.data(), int(c.words.size() * 4));
    QByteArray text(16, '\0');
    text.append(c.format);
    text.append('\0');
    mk::GlobalBlockCreate(img.h, mk::kBlockText, text.constData(), int(text.size()));
    const int id = Drag(img.h, {0, 0}, c.end);
    ASSERT_GT(id, 0);
    mk::Mark m;
    mk::MarkGet(img.h, id, &m);
    EXPECT_EQ(mk::MarkCaption(m).toStdString(), c.caption);
}

// The first fraction scales the x part: (300, 400) is 500 pixels long, times 10000 / 100000 gives
// 50. In the third case the drag runs along x only, so 100 * 1 / 10 = 10 and the 1 / 11811 has no
// effect. The last case shows that four words are enough, and that refused directives lose their
// percent sign but keep their letter.
INSTANTIATE_TEST_SUITE_P(Cases, RulerCaption,
    ::testing::Values(RulerCase{{10000, 100000, 10000, 100000, 10, 10, 3}, "%d mm  ", {300, 400}, "50 mm  "},
                      RulerCase{{1, 1, 1, 1, 10, 10, 3}, "%d px  ", {30, 40}, "50 px  "},
                      RulerCase{{1, 10, 1, 11811, 10, 10, 3}, "%d px  ", {100, 0}, "10 px  "},
                      // directives other than the first %d are not honoured
                      RulerCase{{1, 1, 1, 1}, "%s%n %d", {3, 4}, "sn 5"}));

TEST(MarkStore, SelectionWalkDeleteAndDragMove)
{
    Image img;
    const auto line = Tool(mk::kMarkArrow);
    mk::ToolSet(img.h, &line);
    const int a = Drag(img.h, {10, 10}, {60, 10});
    const int b = Drag(img.h, {10, 50}, {60, 50});
    const int c = Drag(img.h, {10, 90}, {60, 90});
    // Without a tool the presses stop creating marks and select them instead.
    mk::ToolSet(img.h, nullptr);
    // The press is one pixel below the first arrow, at y = 11 against 10, so a near miss must
    // still hit it.
    mk::OnButtonDown(img.h, {30, 11});
    mk::OnButtonUp(img.h, {30, 11});
    mk::OnButtonDown(img.h, {30, 89}, true);  // add to the selection
    mk::OnButtonUp(img.h, {30, 89});
    std::vector<int> selected;
    int id = -1;
    mk::MarkSelectedFirst(img.h, &id);
    while (id != -1) {
        selected.push_back(id);
        mk::MarkSelectedNext(img.h, &id);
    }
    EXPECT_EQ(selected, (std::vector<int>{a, c}));
    // dragging moves the selected marks only
    mk::OnButtonDown(img.h, {30, 10}, false);  // press on a selected mark keeps only it
    // The move from (30, 10) to (35, 15) shifts by (5, 5), taking the first arrow's start from
    // (10, 10) to (15, 15). The third arrow was dropped from the selection by the press and must
    // stay where it was.
    mk::OnMouseMove(img.h, {35, 15});
    mk::OnButtonUp(img.h, {35, 15});
    mk::Mark m;
    mk::MarkGet(img.h, a, &m);
    EXPECT_EQ(m.points[0], QPointF(15, 15));
    mk::MarkGet(img.h, c, &m);
    EXPECT_EQ(m.points[0], QPointF(10, 90));
    // a press on nothing deselects
    mk::OnButtonDown(img.h, {190, 5});
    mk::MarkSelectedFirst(img.h, &id);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(mk::MarkDelete(img.h, b), 0);
    // Deleting an id that is already gone is an error, not a silent success.
    EXPECT_NE(mk::MarkDelete(img.h, b), 0);
    EXPECT_EQ(Ids(img.h), (std::vector<int>{a, c}));
}

TEST(MarkStore, InvalidImageHasNoMarks)
{
    // Odd starting values show that failing calls still write their outputs: the id becomes -1,
    // which also ends a walk at once, and the count becomes 0.
    int id = 5, count = 9;
    EXPECT_NE(mk::MarkFirst(0, &id), 0);
    EXPECT_EQ(id, -1);
    EXPECT_NE(mk::MarkCount(123456, &count), 0);
    EXPECT_EQ(count, 0);
    const auto rect = Tool(mk::kMarkRectangle);
    EXPECT_NE(mk::ToolSet(0, &rect), 0);
    // Here 0 means that no mark was made, the same answer as a press in the middle of a creation,
    // and not a success code.
    EXPECT_EQ(mk::OnButtonDown(0, {1, 1}), 0);
}

TEST(MarkStore, MarksGoWithTheirImage)
{
    // A bare handle instead of the Image struct, because the test itself deletes the image halfway
    // and the struct would do it again.
    ik::Handle h = ik::ImageCreate(ik::PixelFormat::Gray8, 10, 10);
    int id = 0;
    const auto rect = Tool(mk::kMarkRectangle);
    ASSERT_EQ(mk::MarkCreate(h, rect, {{1, 1}, {5, 5}}, QString(), &id), 0);
    EXPECT_EQ(ik::MarkCount(h), 1);
    ik::ImageDelete(h);
    int count = -1;
    // The count starts at -1, so the 0 below must have been written by the call on the deleted
    // handle.
    mk::MarkCount(h, &count);
    EXPECT_EQ(count, 0);
    ik::Handle again = ik::ImageCreate(ik::PixelFormat::Gray8, 10, 10);
    mk::MarkCount(again, &count);
    EXPECT_EQ(count, 0);  // a new image never inherits marks, whatever its handle
    ik::ImageDelete(again);
}

TEST(MarkStore, ExportImportKeepsIdsAndRejectsBadData)
{
    Image src, dst;
    const auto rect = Tool(mk::kMarkRectangle);
    auto text = Tool(mk::kMarkText);
    std::strcpy(text.font.faceName, "Arial");
    int a = 0, b = 0;
    mk::MarkCreate(src.h, rect, {{1, 2}, {30, 40}}, QString(), &a);
    mk::MarkCreate(src.h, text, {{5, 5}}, QStringLiteral("치아 12"), &b);
    QByteArray data;
    ASSERT_EQ(mk::ExportMarks(src.h, &data), 0);
    ASSERT_EQ(mk::ImportMarks(dst.h, data), 0);
    // The target was empty, so the ids a and b were free there and are kept as they were exported.
    EXPECT_EQ(Ids(dst.h), (std::vector<int>{a, b}));
    mk::Mark m;
    mk::MarkGet(dst.h, b, &m);
    EXPECT_EQ(m.text, QStringLiteral("치아 12"));
    EXPECT_STREQ(m.attr.font.faceName, "Arial");
    // importing again cannot duplicate ids
    ASSERT_EQ(mk::ImportMarks(dst.h, data), 0);
    // On the second import a and b are taken, so the new marks need other ids. Sorting puts equal
    // ids side by side for adjacent_find, and 4 is the two marks of each import.
    std::vector<int> ids = Ids(dst.h);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(ids.size(), 4u);
    // truncated or foreign data changes nothing
    for (const QByteArray& bad : {data.left(data.size() - 3), QByteArray("not marks"), QByteArray()}) {
        // Cut by three bytes, foreign or empty, the data must be refused as a whole: the two marks
        // stay and none are added halfway.
        EXPECT_NE(mk::ImportMarks(src.h, bad), 0);
        EXPECT_EQ(Ids(src.h).size(), 2u);
    }
    // a rebuilt image takes the marks over
    Image rebuilt;
    // Unlike export and import this is a move: the ids go along and the source image is left
    // without marks.
    ASSERT_EQ(mk::MoveMarks(src.h, rebuilt.h), 0);
    EXPECT_EQ(Ids(rebuilt.h), (std::vector<int>{a, b}));
    EXPECT_TRUE(Ids(src.h).empty());
}

TEST(MarkStore, BurnInPaintsMarksIntoPixels)
{
    Image img;
    const auto rect = Tool(mk::kMarkRectangle, 0x0000FF, 3);  // red
    const auto ellipse = Tool(mk::kMarkEllipse, 0x00FF00, 3);  // green
    mk::MarkCreate(img.h, rect, {{20, 20}, {80, 80}}, QString(), nullptr);
    mk::MarkCreate(img.h, ellipse, {{100, 20}, {180, 80}}, QString(), nullptr);
    QImage pic(200, 100, QImage::Format_RGB32);
    pic.fill(Qt::black);
    ASSERT_EQ(mk::BurnIn(img.h, pic), 0);
    // (20, 50) lies on the rectangle's left edge and (100, 50) is the ellipse's leftmost point,
    // while the two black pixels lie inside the shapes and show that outlines are not filled.
    EXPECT_EQ(QColor(pic.pixel(20, 50)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(pic.pixel(50, 50)), QColor(0, 0, 0));
    EXPECT_EQ(QColor(pic.pixel(100, 50)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(pic.pixel(140, 50)), QColor(0, 0, 0));
    // painting through a 2x view transform puts the same rectangle at twice the place
    QImage view(400, 200, QImage::Format_RGB32);
    view.fill(Qt::black);
    QPainter p(&view);
    mk::Paint(img.h, p, QTransform::fromScale(2, 2));
    p.end();
    // The left edge at x = 20 lands on x = 40, and y = 50 on 100. The place it would have without
    // the transform stays black.
    EXPECT_EQ(QColor(view.pixel(40, 100)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(view.pixel(20, 50)), QColor(0, 0, 0));
}

}  // namespace
