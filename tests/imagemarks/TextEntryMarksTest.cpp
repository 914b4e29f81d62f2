// Text marks: the press (or drag) leaves the mark waiting for its text; the typed text finishes it, an empty one
// or a cancel leaves no mark.
#include "ImageMarks.h"

#include <QImage>
#include <gtest/gtest.h>

namespace {

// The same size as the picture the marks are burnt into, so mark points and picture pixels agree
// one to one.
struct Image {
    ik::Handle h = ik::ImageCreate(ik::PixelFormat::Rgb24, 300, 200);
    ~Image() { ik::ImageDelete(h); }
};

// The colour has full red and blue and no green, which is what TextPixels looks for on a black
// picture.
mk::MarkAttributes TextTool()
{
    mk::MarkAttributes a;
    a.type = mk::kMarkText;
    mk::SetColor(a.color1, 0x00FF00FF);  // magenta
    a.font.height = 20;
    a.font.weight = 400;
    a.visible = 1;
    return a;
}

// Starts at -1, so a count that was never written cannot pass for an empty store.
int MarkCount(ik::Handle h)
{
    int n = -1;
    mk::MarkCount(h, &n);
    return n;
}

// Pixels of the picture in the text colour (red and blue high, green low).
int TextPixels(const QImage& picture)
{
    int n = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            // Blended edge pixels count when they are more than half as bright as the full colour;
            // the limit on green keeps white or grey from counting.
            n += qRed(c) > 128 && qBlue(c) > 128 && qGreen(c) < 64 ? 1 : 0;
        }
    return n;
}

// One way of entering text: where the button goes down and up, what is typed, and whether it is
// cancelled. The last two fields say what must be left, and topLeft is checked while the text
// waits even when no mark follows.
struct TextCase {
    const char* name;
    QPointF press, release;
    QString typed;
    bool cancel;
    int marks;        // marks made
    QPointF topLeft;  // of the mark made
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }
class TextEntryMarks : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextEntryMarks, PressWaitsForTheTextThatFinishesIt)
{
    const TextCase& c = GetParam();
    Image img;
    const mk::MarkAttributes tool = TextTool();
    mk::ToolSet(img.h, &tool);
    EXPECT_EQ(mk::OnButtonDown(img.h, c.press), 0) << "no mark on the press";
    mk::OnMouseMove(img.h, (c.press + c.release) / 2);
    EXPECT_EQ(mk::OnButtonUp(img.h, c.release), 0) << "no mark on the release";
    EXPECT_EQ(mk::OnDoubleClick(img.h, c.release), 0);  // the second click of a double click keeps it waiting
    EXPECT_EQ(MarkCount(img.h), 0);
    QPointF at;
    ASSERT_TRUE(mk::PendingText(img.h, &at));
    // The text waits at the smaller x and y of press and release: from (120, 90) up to (60, 30) it
    // is the release point, from (40, 50) down to (90, 80) the press point.
    EXPECT_EQ(at, c.topLeft);

    // Stays 0 when the entry is cancelled, so one check below covers both the cancelled and the
    // empty text.
    int id = 0;
    if (c.cancel)
        mk::CancelCreating(img.h);
    else
        id = mk::FinishText(img.h, c.typed);
    EXPECT_FALSE(mk::IsCreating(img.h));
    EXPECT_FALSE(mk::PendingText(img.h, nullptr));
    // A text of blanks alone counts as empty and leaves no mark.
    ASSERT_EQ(MarkCount(img.h), c.marks);
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(Qt::black);
    mk::BurnIn(img.h, picture);
    if (c.marks == 0) {
        EXPECT_EQ(id, 0);
        EXPECT_EQ(TextPixels(picture), 0);
        return;
    }
    ASSERT_GT(id, 0);
    mk::Mark m;
    ASSERT_TRUE(mk::MarkGet(img.h, id, &m));
    EXPECT_EQ(m.attr.type, uint32_t(mk::kMarkText));
    EXPECT_EQ(m.text, c.typed);
    ASSERT_EQ(m.points.size(), 1u);
    EXPECT_EQ(m.points[0], c.topLeft);
    // Only a lower bound, because the exact number of pixels depends on the fonts the machine has.
    EXPECT_GT(TextPixels(picture), 20) << "the text is drawn in its colour";
    // the export that rebuilt images take keeps the text
    QByteArray data;
    ASSERT_EQ(mk::ExportMarks(img.h, &data), 0);
    Image copy;
    ASSERT_EQ(mk::ImportMarks(copy.h, data), 0);
    mk::Mark copied;
    // The copy had no marks before the import, so the mark is found there under the same id.
    ASSERT_TRUE(mk::MarkGet(copy.h, id, &copied));
    EXPECT_EQ(copied.text, c.typed);
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextEntryMarks,
    ::testing::Values(TextCase{"click", {40, 50}, {40, 50}, QStringLiteral("Crown 11"), false, 1, {40, 50}},
                      TextCase{"dragUpLeft", {120, 90}, {60, 30}, QStringLiteral("#36 caries"), false, 1, {60, 30}},
                      TextCase{"korean", {10, 100}, {10, 100}, QStringLiteral("치아 우식 36번"), false, 1, {10, 100}},
                      TextCase{"empty", {40, 50}, {40, 50}, QString(), false, 0, {40, 50}},
                      TextCase{"blanks", {40, 50}, {40, 50}, QStringLiteral("   "), false, 0, {40, 50}},
                      TextCase{"cancelled", {40, 50}, {90, 80}, QStringLiteral("x"), true, 0, {40, 50}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(TextEntryMarks, ANewToolDropsTheWaitingText)
{
    Image img;
    const mk::MarkAttributes tool = TextTool();
    mk::ToolSet(img.h, &tool);
    mk::OnButtonDown(img.h, {10, 10});
    mk::OnButtonUp(img.h, {10, 10});
    ASSERT_TRUE(mk::PendingText(img.h, nullptr));
    mk::ToolSet(img.h, nullptr);
    EXPECT_FALSE(mk::PendingText(img.h, nullptr));
    // After the tool is taken away there is nothing left to finish: text that arrives late gives 0
    // and adds no mark.
    EXPECT_EQ(mk::FinishText(img.h, QStringLiteral("late")), 0);
    EXPECT_EQ(MarkCount(img.h), 0);
}

}  // namespace
