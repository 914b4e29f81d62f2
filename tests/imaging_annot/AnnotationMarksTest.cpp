// Drawing tools, counts, undo and deletion of the image object's marks.
#include "AnnotTestUtil.h"

#include <QPainter>
#include <QtEndian>

using namespace annottest;

namespace {

// The tests work on two stores: the kit's marks, kept under m_hImage and reached through mk::
// calls, and the overlay objects in m_Overlay. The string list m_AnnotationIds ties them together
// in drawing order. A plain number there names a kit mark, and a number followed by a dash stands
// for an overlay object.
class AnnotationMarks : public AnnotTest {};

// Reads the i-th little-endian 32-bit word of a block, so i counts words and not bytes: word 13
// starts at byte 52. It does not check the range, so callers assert the block size first.
int Word(const QByteArray& b, int i) { return qFromLittleEndian<qint32>(b.constData() + 4 * i); }

// Creates the mark directly in the kit and leaves m_AnnotationIds alone, so a test that relies on
// undo or on the list must fill the list itself. The result stays 0 if MarkCreate sets no id.
int AddMark(CMedImage& img, uint32_t type)
{
    mk::MarkAttributes a;
    a.type = type;
    int id = 0;
    mk::MarkCreate(img.m_hImage, a, {{1, 1}, {20, 20}}, QString(), &id);
    return id;
}

TEST_F(AnnotationMarks, CountSkipsTypeOneAndAddsOverlayObjects)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    for (int i = 0; i < 3; ++i)
        AddMark(img, mk::kMarkArrow);
    AddMark(img, mk::kMarkHidden);
    img.m_Overlay.AddRect(QRect(0, 0, 10, 10), 0xFF00FF00, 0);
    img.m_Overlay.AddRect(QRect(20, 0, 10, 10), 0xFF00FF00, 0);
    // Three arrows and two overlay rectangles make 5. The hidden mark exists in the kit but adds
    // nothing.
    EXPECT_EQ(img.GetAnnotationMarkCount(), 5);
    CMedImage empty;
    // An object without an image must give 0 and not fail on its empty handle.
    EXPECT_EQ(empty.GetAnnotationMarkCount(), 0);
}

TEST_F(AnnotationMarks, UndoWalksTheMixedListFromTheEnd)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    const int first = AddMark(img, mk::kMarkRectangle);
    const int second = AddMark(img, mk::kMarkEllipse);
    img.m_Overlay.AddRect(QRect(0, 0, 10, 10), 0xFF00FF00, 0);
    img.m_Overlay.AddRect(QRect(20, 0, 10, 10), 0xFF00FF00, 0);
    // The overlay entry sits between the two kit marks, so undo has to switch stores at each step:
    // kit, overlay, kit.
    img.m_AnnotationIds = {QString::number(first), QStringLiteral("3-"), QString::number(second)};
    img.UndoLastAnnotation();
    // Both lookups must miss the removed mark; a 0 from MarkQuery would mean it is still there.
    EXPECT_FALSE(mk::MarkGet(img.m_hImage, second, nullptr) || mk::MarkQuery(img.m_hImage, second, nullptr) == 0);
    // What is left is the first mark and both overlay rectangles.
    EXPECT_EQ(img.GetAnnotationMarkCount(), 3);
    img.UndoLastAnnotation();
    // The dashed entry costs the overlay one object, although its number 3 matches no position
    // among the two rectangles.
    EXPECT_EQ(img.m_Overlay.m_objects.size(), 1u);
    img.UndoLastAnnotation();
    int count = -1;
    mk::MarkCount(img.m_hImage, &count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(img.m_AnnotationIds.isEmpty());
    img.UndoLastAnnotation();  // empty list: nothing
    // One rectangle is still in the overlay but has no entry in the list. Undo follows the list,
    // so it must not touch that object.
    EXPECT_EQ(img.m_Overlay.m_objects.size(), 1u);
}

TEST_F(AnnotationMarks, DeleteSelectedRemovesOnlyListedMarkEntries)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    const int a = AddMark(img, mk::kMarkRectangle);
    const int b = AddMark(img, mk::kMarkRectangle);
    const int c = AddMark(img, mk::kMarkRectangle);
    mk::MarkSelect(img.m_hImage, a, true);
    mk::MarkSelect(img.m_hImage, c, true);
    // c was never listed; an overlay entry carrying a's number is not a's entry
    img.m_AnnotationIds = {QStringLiteral("%1-").arg(a), QString::number(b), QString::number(a)};
    img.DeleteSelectedMarks();
    // Only the plain entry for a is dropped. The dashed one has the same digits but belongs to the
    // overlay, so entries must be compared whole and not by their number.
    EXPECT_EQ(img.m_AnnotationIds, (QStringList{QStringLiteral("%1-").arg(a), QString::number(b)}));
    int count = 0;
    mk::MarkCount(img.m_hImage, &count);
    // Both selected marks left the kit, c included, although the list never named it. Only b
    // remains.
    EXPECT_EQ(count, 1);
}

TEST_F(AnnotationMarks, DeselectAndDeleteAll)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    const int a = AddMark(img, mk::kMarkRectangle);
    mk::MarkSelect(img.m_hImage, a, true);
    img.DeselectAllMarks();
    // Starts at 0 so that the expected -1 can only come from the call, which reports that nothing
    // is selected.
    int id = 0;
    mk::MarkSelectedFirst(img.m_hImage, &id);
    EXPECT_EQ(id, -1);
    AddMark(img, mk::kMarkArrow);
    IAPRect* r = img.m_Overlay.AddRect(QRect(0, 0, 10, 10), 1, 0);
    QWidget pane;
    img.DeleteAllAnnotations(&pane);
    EXPECT_EQ(img.GetAnnotationMarkCount(), 0);
    EXPECT_TRUE(img.m_Overlay.m_objects.empty());
    // Reads through r after the overlay's list was emptied, so removal from m_objects must not
    // destroy the object.
    EXPECT_EQ(r->m_pWorld, &img.m_Overlay);  // kept alive by the controller, not freed under the caller
}

TEST_F(AnnotationMarks, ArrowRectangleEllipsePolygonRecords)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    // The colour is a COLORREF with red in its low byte, while color1 is stored blue first. Red
    // therefore shows up at index 2, and blue at index 0.
    img.SetArrowTool(0x000000FF, 3, 15, 30);
    mk::MarkAttributes a;
    ASSERT_TRUE(mk::ToolGet(img.m_hImage, &a));
    EXPECT_EQ(a.type, 506u);
    EXPECT_EQ(a.color1[2], 0xFF);  // red
    EXPECT_EQ(a.color1[0], 0x00);
    EXPECT_EQ(a.lineWidth, 3u);
    EXPECT_EQ(a.visible, 1u);
    const QByteArray data = mk::GlobalBlock(img.m_hImage, mk::kBlockToolData);
    // 56 bytes are 14 words, so word 13 checked below is the last one.
    ASSERT_EQ(data.size(), 56);
    EXPECT_EQ(Word(data, 0), 3);
    // The last two arguments, 15 and 30, land in the block in reverse order: 30 in word 1 and 15
    // in word 2.
    EXPECT_EQ(Word(data, 1), 30);
    EXPECT_EQ(Word(data, 2), 15);
    EXPECT_EQ(Word(data, 13), 0);
    // The three setters share one signature, so a member pointer lets the same checks run on each
    // of them.
    struct Case {
        void (CMedImage::*set)(COLORREF, int);
        uint32_t type;
    };
    for (const Case& c : {Case{&CMedImage::SetRectangleTool, 5}, Case{&CMedImage::SetEllipseTool, 505},
                          Case{&CMedImage::SetPolygonTool, 502}}) {
        (img.*c.set)(0x00FF0000, 2);
        ASSERT_TRUE(mk::ToolGet(img.m_hImage, &a));
        EXPECT_EQ(a.type, c.type);
        EXPECT_EQ(a.color1[0], 0xFF);  // blue
        EXPECT_EQ(a.lineWidth, 2u);
    }
    img.ClearMarkTool();
    // Once the tool is cleared, ToolGet fails instead of returning the polygon settings set last.
    EXPECT_FALSE(mk::ToolGet(img.m_hImage, &a));
}

TEST_F(AnnotationMarks, TextToolFontAndEmptyTextBlock)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    // The face name is longer than the fixed font field, so it is cut to 31 characters, leaving
    // room for the closing zero.
    img.SetTextTool(true, 0x0000FF00, 24, QStringLiteral("AVeryLongFontFaceNameThatIsLongerThan32Bytes"), true);
    mk::MarkAttributes a;
    ASSERT_TRUE(mk::ToolGet(img.m_hImage, &a));
    EXPECT_EQ(a.type, 7u);
    EXPECT_EQ(a.color1[1], 0xFF);
    EXPECT_EQ(a.font.height, 24);
    EXPECT_EQ(a.font.weight, 700);
    EXPECT_EQ(a.font.italic, 255);
    EXPECT_EQ(a.font.outPrecision, 7);
    EXPECT_EQ(a.font.pitchAndFamily, 32);
    EXPECT_EQ(std::strlen(a.font.faceName), 31u);
    // With no text given, the block is still written, as 20 zero bytes.
    EXPECT_EQ(mk::GlobalBlock(img.m_hImage, mk::kBlockText), QByteArray(20, '\0'));
}

// One ruler setup: whether pixel spacing is known, the resolution denominators, the first four
// words expected in the tool data, and the expected caption format.
struct RulerCase {
    bool spacing;
    long xDen, yDen;
    std::vector<int> head;
    const char* format;
};
void PrintTo(const RulerCase& c, std::ostream* os)
{
    *os << (c.spacing ? "spacing" : "resolution") << c.xDen << "_" << c.yDen;
}
class CalibrationRuler : public AnnotTest, public ::testing::WithParamInterface<RulerCase> {};

TEST_P(CalibrationRuler, DataAndCaptionBlocks)
{
    const RulerCase& c = GetParam();
    CMedImage img;
    MakeImage(img, 64, 48);
    img.m_bHasPixelSpacing = c.spacing;
    img.m_nPixelSpacingX = 12000;
    img.m_nPixelSpacingY = 13000;
    // Both numerators are 96, so the cases differ only in the denominators. Without pixel spacing
    // a denominator of 1 comes out as 10, while 7 and 3 pass unchanged. With spacing the words
    // hold 12000 over 100000, which is 0.12 mm per pixel.
    ik::SetResolution(img.m_hImage, 96, c.xDen, 96, c.yDen, 3);
    img.SetCalibrationRulerTool(false, 0x00FFFF, 2, QStringLiteral("Tahoma"), false);
    mk::MarkAttributes a;
    ASSERT_TRUE(mk::ToolGet(img.m_hImage, &a));
    EXPECT_EQ(a.type, 510u);
    EXPECT_EQ(a.font.height, -15);
    // The ruler ignores the requested Tahoma and uses Arial.
    EXPECT_STREQ(a.font.faceName, "Arial");
    const QByteArray data = mk::GlobalBlock(img.m_hImage, mk::kBlockToolData);
    ASSERT_EQ(data.size(), 60);
    for (size_t i = 0; i < c.head.size(); ++i)
        EXPECT_EQ(Word(data, int(i)), c.head[i]) << i;
    EXPECT_EQ(Word(data, 4), 10);
    EXPECT_EQ(Word(data, 5), 10);
    EXPECT_EQ(Word(data, 6), 3);
    const QByteArray text = mk::GlobalBlock(img.m_hImage, mk::kBlockText);
    // The text starts at byte 16, after four words. For the seven characters of "%d px  " the
    // block has 27 bytes and word 3 holds 12.
    ASSERT_EQ(text.size(), int(std::strlen(c.format)) + 20);
    EXPECT_EQ(Word(text, 3), int(std::strlen(c.format)) + 5);
    EXPECT_EQ(QByteArray(text.constData() + 16), QByteArray(c.format));
}

INSTANTIATE_TEST_SUITE_P(Cases, CalibrationRuler,
    // the image kit keeps no zero denominator, so the 0 -> 11811 rule cannot be reached here
    ::testing::Values(RulerCase{false, 1, 1, {1, 10, 1, 10}, "%d px  "},
                      RulerCase{false, 7, 3, {1, 7, 1, 3}, "%d px  "},
                      RulerCase{true, 1, 1, {12000, 100000, 13000, 100000}, "%d mm  "}));

TEST_F(AnnotationMarks, AngleToolFontHeightAndData)
{
    CMedImage img;
    MakeImage(img, 64, 48);
    ik::SetResolution(img.m_hImage, 96, 1, 96, 5, 3);
    img.SetAngleTool(false, 0x0000FF, 12, 2, QStringLiteral("Arial"), 0x00FF00, false);
    mk::MarkAttributes a;
    ASSERT_TRUE(mk::ToolGet(img.m_hImage, &a));
    EXPECT_EQ(a.type, 511u);
    EXPECT_EQ(a.flags, 1000u);
    // With denominators 1 and 5 the requested height of 12 becomes 62; with 2 and 2, further down,
    // it stays 12. The height therefore depends on the resolution, which must be set before the
    // tool.
    EXPECT_EQ(a.font.height, 62);
    // The Arial argument is not used for this font: the tool asks for Symbol.
    EXPECT_STREQ(a.font.faceName, "Symbol");
    EXPECT_EQ(a.color2[1], 0xFF);
    const QByteArray data = mk::GlobalBlock(img.m_hImage, mk::kBlockToolData);
    ASSERT_EQ(data.size(), 64);
    EXPECT_EQ(Word(data, 0), 1000);
    EXPECT_EQ(Word(data, 1), 1);
    EXPECT_EQ(Word(data, 3), 5);
    EXPECT_EQ(Word(data, 4), 50);
    EXPECT_EQ(Word(data, 5), 2);
    ik::SetResolution(img.m_hImage, 96, 2, 96, 2, 3);
    img.SetAngleTool(false, 0x0000FF, 12, 2, QStringLiteral("Arial"), 0x00FF00, false);
    mk::ToolGet(img.m_hImage, &a);
    EXPECT_EQ(a.font.height, 12);
}

TEST_F(AnnotationMarks, MarksPaintWhereTheKitPaintsTheImage)
{
    CMedImage img;
    MakeImage(img, 100, 50);
    ik::DisplayState* d = ik::Display(img.m_hImage);
    d->zoomX = d->zoomY = 2.0;
    mk::MarkAttributes a;
    a.type = mk::kMarkRectangle;
    mk::SetColor(a.color1, 0x0000FF);
    a.lineWidth = 1;
    mk::MarkCreate(img.m_hImage, a, {{10, 10}, {40, 30}}, QString(), nullptr);
    // a 200 x 100 picture centred in a 300 x 300 client: origin (50, 100)
    const QTransform t = CMedImage::ImageToClientTransform(img.m_hImage, QRect(0, 0, 300, 300));
    // At zoom 2 the point (10, 10) moves to (20, 20), and the origin (50, 100) brings it to (70,
    // 120).
    EXPECT_EQ(t.map(QPointF(10, 10)), QPointF(70, 120));
    QImage client(300, 300, QImage::Format_RGB32);
    client.fill(Qt::black);
    QPainter p(&client);
    CMedImage::PaintAnnotationMarks(p, img.m_hImage, QRect(0, 0, 300, 300));
    // The painter has to let go of the image before its pixels are read.
    p.end();
    // The mark covers (70, 120) to (130, 160) in client pixels. This point lies on its left edge,
    // and the next one, (100, 140), is its centre, which stays black because the rectangle is only
    // outlined.
    EXPECT_EQ(QColor(client.pixel(70, 140)), QColor(255, 0, 0));
    EXPECT_EQ(QColor(client.pixel(100, 140)), QColor(0, 0, 0));
}

TEST_F(AnnotationMarks, ToolsDriveTheInteractiveStepsAndUndoTakesThemBack)
{
    CMedImage img;
    MakeImage(img, 400, 300);
    img.m_bHasPixelSpacing = true;
    img.m_nPixelSpacingX = 10000;  // 0.1 mm per pixel
    img.m_nPixelSpacingY = 10000;
    img.SetCalibrationRulerTool(false, 0x00FFFF, 2, QStringLiteral("Arial"), false);
    mk::OnButtonDown(img.m_hImage, {0, 0});
    mk::OnMouseMove(img.m_hImage, {100, 100});
    const int ruler = mk::OnButtonUp(img.m_hImage, {300, 400});
    ASSERT_GT(ruler, 0);
    // The kit does not know the list, so the test adds each finished mark to it by hand, as undo
    // needs.
    img.m_AnnotationIds << QString::number(ruler);
    mk::Mark m;
    ASSERT_TRUE(mk::MarkGet(img.m_hImage, ruler, &m));
    // The line from (0, 0) to (300, 400) is 500 pixels long, and at 0.1 mm each that makes 50 mm.
    // The move to (100, 100) on the way has no effect on the result.
    EXPECT_EQ(mk::MarkCaption(m), QStringLiteral("50 mm  "));

    img.SetPolygonTool(0x0000FF, 1);
    mk::OnButtonDown(img.m_hImage, {10, 10});
    mk::OnButtonDown(img.m_hImage, {60, 10});
    mk::OnButtonDown(img.m_hImage, {60, 60});
    // The double click ends the polygon and returns its id; the presses before it only add
    // corners.
    const int polygon = mk::OnDoubleClick(img.m_hImage, {60, 60});
    ASSERT_GT(polygon, 0);
    img.m_AnnotationIds << QString::number(polygon);
    img.m_Overlay.AddRulerLabel(5, 5);
    img.m_AnnotationIds << QStringLiteral("0-");
    EXPECT_EQ(img.GetAnnotationMarkCount(), 3);

    img.UndoLastAnnotation();
    img.UndoLastAnnotation();
    // The label and the polygon went first, last drawn first, and the ruler is left.
    EXPECT_EQ(img.GetAnnotationMarkCount(), 1);
    EXPECT_TRUE(mk::MarkGet(img.m_hImage, ruler, &m));
    img.UndoLastAnnotation();
    EXPECT_EQ(img.GetAnnotationMarkCount(), 0);
    EXPECT_EQ(ik::MarkCount(img.m_hImage), 0);
}

}  // namespace
