// Our 2D engine's pictures, driven through the program's binding: the turns of step 0 pixel by pixel, the
// direction of each tone control, colour maps, sharpening, the local filters, files in and out (read back by
// ImageMagick) and handles the engine did not make.
#include "Planaris2D.h"

#include "common/ProgramHome.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// A picture copied out of the engine: four bytes per pixel in the order blue, green, red, alpha,
// with rows packed without padding, so row y starts at byte y * w * 4. A default Pic is 0 x 0 with
// no bytes, which is also what Take returns for a null bitmap.
struct Pic {
    int w = 0;
    int h = 0;
    std::vector<uint8_t> bgra;
    // The accessors do no range check, so x and y must lie inside the picture. In a picture 3
    // wide, pixel (1, 1) is number 4 and its blue byte sits at index 16, with green at 17 and red
    // at 18.
    int b(int x, int y) const { return bgra[size_t(y * w + x) * 4 + 0]; }
    int g(int x, int y) const { return bgra[size_t(y * w + x) * 4 + 1]; }
    int r(int x, int y) const { return bgra[size_t(y * w + x) * 4 + 2]; }
    // Reads green as the gray value, which is exact as long as the three channels are equal. Rows
    // come first, so the expected tables in the tests can be written the way the picture looks.
    std::vector<std::vector<int>> Grid() const
    {
        std::vector<std::vector<int>> rows(size_t(h), std::vector<int>(size_t(w), 0));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                rows[size_t(y)][size_t(x)] = g(x, y);
        return rows;
    }
    // Average of the green channel. The picture must not be empty, since the sum is divided by w *
    // h.
    double Mean() const
    {
        double s = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s += g(x, y);
        return s / double(w * h);
    }
    // Standard deviation of the green channel over the whole picture, used as the measure of
    // contrast: stretching the grays away from their mean raises it, squeezing them together
    // lowers it.
    double Spread() const
    {
        const double m = Mean();
        double s = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                s += (g(x, y) - m) * (g(x, y) - m);
        return std::sqrt(s / double(w * h));
    }
    // One pixel whose blue, green and red differ is enough. Alpha is left out of the comparison,
    // and an empty picture counts as not coloured.
    bool Coloured() const
    {
        for (size_t i = 0; i + 3 < bgra.size(); i += 4)
            if (bgra[i] != bgra[i + 1] || bgra[i + 1] != bgra[i + 2])
                return true;
        return false;
    }
    // Exact equality of size and of every byte, alpha included. EXPECT_EQ on two Pics relies on
    // this operator.
    bool operator==(const Pic& o) const { return w == o.w && h == o.h && bgra == o.bgra; }
};

// Sum of the gray differences of two pictures of one size.
double Difference(const Pic& a, const Pic& b)
{
    // The loops follow the size of a, so b must be at least as large. Absolute values keep
    // brighter and darker pixels from cancelling each other out.
    double s = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            s += std::abs(a.g(x, y) - b.g(x, y));
    return s;
}

// Gives each test a freshly loaded engine and one processor handle h with nothing loaded into it.
// Since h is taken by the handle, heights in the helpers and tests are called hh.
class EnginePluginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // The engine file has to be in place before the binding object is built, because IsLoaded
        // is asked right after construction.
        ASSERT_TRUE(QFile::copy(QStringLiteral(TZ_P2D_ENGINE), home.filePath(QStringLiteral("planaris2D.so"))));
        engine = std::make_unique<planaris2Dengine>(".");
        ASSERT_TRUE(engine->IsLoaded()) << engine->m_dll.LastError();
        h = d().ImageProcessor2DCreate();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an ASSERT in SetUp has failed, so the engine may
        // still be null, not loaded, or without a handle here. The handle must be given back while
        // the engine is still loaded.
        if (engine && engine->IsLoaded() && h)
            d().ImageProcessor2DDestroy(h);
    }
    Planaris2D_DLL& d() { return engine->m_dll; }

    // Loads 8-bit gray samples with rows packed tightly. The vector must hold at least w * hh
    // bytes, as its size is not passed on. A null p means the fixture's own handle.
    bool Frame8(const std::vector<uint8_t>& s, int w, int hh, P2DHANDLE p = nullptr)
    {
        return d().ImageProcessor2DLoadFrame(p ? p : h, s.data(), w, hh, 8) != 0;
    }
    // Takes over the bitmap: the pixels are copied and the bitmap is freed, so the caller must not
    // use bm again.
    Pic Take(HBITMAP bm)
    {
        Pic p;
        if (!bm)
            return p;
        p.w = bm->width;
        p.h = bm->height;
        // Rows are copied one at a time because bytesPerLine may be larger than w * 4. Dropping
        // the padding lets pictures be compared byte for byte.
        for (int y = 0; y < p.h; ++y)
            p.bgra.insert(p.bgra.end(), bm->bits + y * bm->bytesPerLine, bm->bits + y * bm->bytesPerLine + p.w * 4);
        P2DFreeBitmap(bm);
        return p;
    }
    Pic Processed(P2DHANDLE p = nullptr) { return Take(d().ImageProcessor2DGetProcessedHBITMAP(p ? p : h)); }
    Pic Original() { return Take(d().ImageProcessor2DGetOriginalHBITMAP(h)); }
    // Enables first and sets the value second. If enabling fails the value is not tried, and the
    // result is true only when each call made has succeeded.
    bool On(int step, int algo, int value, bool withValue = true)
    {
        return engine->EnableAlgo(h, step, algo, 1) && (!withValue || engine->SetAlgoParameter(h, step, algo, value));
    }
    // A gray ramp left to right (0 to 255) with a fine texture, like the gradient of a dental picture.
    static std::vector<uint8_t> Textured(int w, int hh)
    {
        // The ramp divides by w - 1, so w must be at least 2. The clamp is needed because the
        // texture can leave the byte range: with w = 64, pixel (63, 0) comes to 255 + 2.1, rounds
        // to 257 and is stored as 255 instead of wrapping round to 1.
        std::vector<uint8_t> s(size_t(w * hh));
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x)
                s[size_t(y * w + x)] = uint8_t(std::clamp(
                    int(std::lround(255.0 * x / (w - 1) + 14.0 * std::sin(x * 0.9) * std::cos(y * 0.7))), 0, 255));
        return s;
    }

    // Members are destroyed in reverse order, so the engine goes before the home folder its file
    // was copied into. Keep home declared first.
    ProgramHome home;
    std::unique_ptr<planaris2Dengine> engine;
    P2DHANDLE h = nullptr;
};

using Grid = std::vector<std::vector<int>>;

} // namespace

// Six different values on a picture that is not square show every misplaced pixel and any swap of
// width and height.
TEST_F(EnginePluginTest, TheTurnsOfAnImageRecordGiveThesePixels)
{
    // 3 x 2, odd width, every pixel distinct.
    const std::vector<uint8_t> s = {10, 20, 30, 40, 50, 60};
    const Grid original = {{10, 20, 30}, {40, 50, 60}};
    // Rotation counts clockwise quarter turns, and the turn comes before the mirror. Case 1, 0, 1
    // proves the order: the turn gives 40 10 / 50 20 / 60 30, and mirroring each row then gives 10
    // 40 / 20 50 / 30 60. Mirroring first would have given 60 30 / 50 20 / 40 10.
    const struct {
        int hMirror, vMirror, rotation;
        Grid expected;
    } cases[] = {
        {0, 0, 0, original},
        {0, 0, 1, {{40, 10}, {50, 20}, {60, 30}}},
        {0, 0, 2, {{60, 50, 40}, {30, 20, 10}}},
        {0, 0, 3, {{30, 60}, {20, 50}, {10, 40}}},
        {1, 0, 0, {{30, 20, 10}, {60, 50, 40}}},
        {0, 1, 0, {{40, 50, 60}, {10, 20, 30}}},
        {1, 0, 1, {{10, 40}, {20, 50}, {30, 60}}},
        {0, 1, 2, {{30, 20, 10}, {60, 50, 40}}},
        {1, 1, 0, {{60, 50, 40}, {30, 20, 10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "h " << c.hMirror << " v " << c.vMirror << " r " << c.rotation);
        // Turns add up as a list of operations on the handle, so without the reset each case would
        // start from the turns of the one before.
        ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
        ASSERT_TRUE(Frame8(s, 3, 2));
        ASSERT_TRUE(ApplyEngineOrientation(engine.get(), h, c.hMirror, c.vMirror, c.rotation));
        const Pic p = Processed();
        EXPECT_EQ(p.Grid(), c.expected);
        // Width and Height describe the turned picture, not the loaded frame: after one quarter
        // turn the 3 x 2 frame must report 2 x 3.
        int w = 0, hh = 0;
        ASSERT_EQ(d().ImageProcessor2DGetIntegerValue(h, "Width", &w), 1);
        ASSERT_EQ(d().ImageProcessor2DGetIntegerValue(h, "Height", &hh), 1);
        EXPECT_EQ(w, p.w);
        EXPECT_EQ(hh, p.h);
        EXPECT_EQ(Original().Grid(), original) << "the original picture is never turned";
    }
}

// Step 0 keeps a list of operations in which the same turn may stand more than once. Enabling
// appends to it, and disabling a kind removes every entry of that kind while leaving the others in
// place.
TEST_F(EnginePluginTest, DisablingATurnTakesOutAllItsOperations)
{
    ASSERT_TRUE(Frame8({10, 20, 30, 40, 50, 60}, 3, 2));
    ASSERT_TRUE(engine->EnableAlgo(h, 0, P2D_ALGO_QUARTER_TURN, 1));
    ASSERT_TRUE(engine->EnableAlgo(h, 0, P2D_ALGO_MIRROR, 1));
    ASSERT_TRUE(engine->EnableAlgo(h, 0, P2D_ALGO_QUARTER_TURN, 1));
    int on = 0;
    ASSERT_EQ(d().ImageProcessor2DIsAlgoEnabled(h, 0, P2D_ALGO_QUARTER_TURN, &on), 1);
    EXPECT_EQ(on, 1);
    // Two quarter turns are kept as two entries. They are not merged into a half turn, so that
    // algorithm still reads as off.
    ASSERT_EQ(d().ImageProcessor2DIsAlgoEnabled(h, 0, P2D_ALGO_HALF_TURN, &on), 1);
    EXPECT_EQ(on, 0);
    ASSERT_TRUE(engine->EnableAlgo(h, 0, P2D_ALGO_QUARTER_TURN, 0));
    ASSERT_EQ(d().ImageProcessor2DIsAlgoEnabled(h, 0, P2D_ALGO_QUARTER_TURN, &on), 1);
    EXPECT_EQ(on, 0);
    // Had only the last quarter turn been removed, the picture would be 2 wide and 3 high. The 3 x
    // 2 result shows that both are gone.
    EXPECT_EQ(Processed().Grid(), (Grid{{30, 20, 10}, {60, 50, 40}})) << "only the mirror is left";
    ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
    // This form takes neither step nor algorithm and answers for the processor as a whole.
    EXPECT_TRUE(engine->IsAlgoEnabled(h, &on));
    EXPECT_EQ(on, 0);
    EXPECT_EQ(Processed().Grid(), (Grid{{10, 20, 30}, {40, 50, 60}})) << "the reset keeps the picture";
}

// On a ramp where column x holds gray x, the processed row is the tone curve itself: the output at
// column x is what the engine makes of gray x.
TEST_F(EnginePluginTest, EachToneControlMovesThePictureItsWay)
{
    std::vector<uint8_t> ramp(256 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
            ramp[size_t(y * 256 + x)] = uint8_t(x);
    ASSERT_TRUE(Frame8(ramp, 256, 4));
    const Pic plain = Processed();
    // A processor with nothing enabled must hand the frame through unchanged, otherwise plain
    // would be no baseline for the cases below.
    ASSERT_EQ(plain, Original());
    enum Measure { kMean, kSpread, kMiddle };
    // Each control is judged by the quantity it should move: brightness by the mean, contrast by
    // the spread around the mean, gamma by the gray that 128 turns into. The mean would be a poor
    // witness for contrast, which pushes grays both ways.
    const struct {
        int algo, value;
        Measure measure;
        int direction; // +1 up, -1 down
    } cases[] = {
        {P2D_ALGO_BRIGHTNESS, 60, kMean, +1},  {P2D_ALGO_BRIGHTNESS, -60, kMean, -1},
        {P2D_ALGO_CONTRAST, 60, kSpread, +1},  {P2D_ALGO_CONTRAST, -60, kSpread, -1},
        {P2D_ALGO_GAMMA, 60, kMiddle, +1},     {P2D_ALGO_GAMMA, -60, kMiddle, -1},
    };
    auto measure = [](const Pic& p, Measure m) {
        return m == kMean ? p.Mean() : m == kSpread ? p.Spread() : double(p.g(128, 1));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.algo << " " << c.value);
        ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
        // The control is switched on with value 0 before the real value is set, so the check
        // covers an enabled control at its neutral setting and not merely a disabled one.
        ASSERT_TRUE(On(P2D_STEP_TONE, c.algo, 0));
        EXPECT_EQ(Processed(), plain) << "0 is neutral";
        ASSERT_TRUE(engine->SetAlgoParameter(h, P2D_STEP_TONE, c.algo, c.value));
        const Pic p = Processed();
        const double delta = measure(p, c.measure) - measure(plain, c.measure);
        // Multiplying by the direction turns a wanted fall into a positive number. If brightness
        // -60 lowers the mean by 40, then -40 * -1 = 40 passes, while a change the wrong way or
        // one of 10 grays or less fails.
        EXPECT_GT(delta * c.direction, 10.0) << "moved by " << delta;
        if (c.algo == P2D_ALGO_GAMMA) {
            EXPECT_EQ(p.g(0, 0), 0) << "gamma keeps black";
            EXPECT_EQ(p.g(255, 0), 255) << "and white";
        }
    }
    ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_INVERT, 1));
    const Pic inv = Processed();
    for (int x = 0; x < 256; ++x)
        EXPECT_EQ(inv.g(x, 2), 255 - x);
}

// Unlike the local filters, colour maps do not switch each other off. They stay enabled together
// and the latest one decides the colours.
TEST_F(EnginePluginTest, AColourMapGivesColourAndTheLastEnabledWins)
{
    ASSERT_TRUE(Frame8(Textured(64, 16), 64, 16));
    EXPECT_FALSE(Processed().Coloured());
    // Filled in the order of the algorithm numbers from P2D_ALGO_BLUE1 upwards. The checks further
    // down count on COLOR1 being the third number and COLOR2 the fourth, so maps[2] and maps[3]
    // belong to them.
    Pic maps[4];
    for (int i = 0; i < 4; ++i) {
        const int algo = P2D_ALGO_BLUE1 + i;
        SCOPED_TRACE(algo);
        ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
        ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, algo, 1));
        maps[i] = Processed();
        EXPECT_TRUE(maps[i].Coloured());
        // Compares each new map with all earlier ones, which covers the six possible pairs of four
        // maps.
        for (int j = 0; j < i; ++j)
            EXPECT_FALSE(maps[i] == maps[j]) << "each map has its own colours";
    }
    // COLOR2 goes on first and COLOR1 second, the reverse of their numbers, so a rule that let the
    // highest number win would fail here.
    ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_COLOR2, 1));
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_COLOR1, 1));
    EXPECT_EQ(Processed(), maps[2]);
    // COLOR2 was never disabled, so taking COLOR1 out must bring its colours back without enabling
    // it again.
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_COLOR1, 0));
    EXPECT_EQ(Processed(), maps[3]);
    // Colour2 ("hot") is red before it is green.
    const Pic hot = maps[3];
    // Pixel (20, 3) of the textured frame has gray 86, in the darker part of the map, where red
    // should already lead.
    EXPECT_GT(hot.r(20, 3), hot.g(20, 3));
    EXPECT_GE(hot.g(20, 3), hot.b(20, 3));
}

TEST_F(EnginePluginTest, SharpeningRaisesTheContrastAtAnEdgeMoreWithEachLevel)
{
    const int w = 40, hh = 8;
    // The two grays leave room on both sides, 80 levels below and 85 above. Overshoot at the edge
    // can therefore keep growing from level to level before black or white cuts it off.
    std::vector<uint8_t> edge(size_t(w * hh));
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x)
            edge[size_t(y * w + x)] = x < w / 2 ? 80 : 170;
    ASSERT_TRUE(Frame8(edge, w, hh));
    // The edge lies between columns 19 and 20, so this is its height: 170 - 80 = 90 before any
    // sharpening.
    auto step = [](const Pic& p) { return p.g(20, 4) - p.g(19, 4); };
    int previous = step(Processed());
    EXPECT_EQ(previous, 90);
    // Level 0 is the weakest sharpening and not a neutral setting: the first round must already
    // exceed 90. Each round is then compared with the one before, so the levels have to rise
    // strictly.
    for (int level = 0; level <= 5; ++level) {
        SCOPED_TRACE(level);
        ASSERT_TRUE(On(P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, level));
        const Pic p = Processed();
        EXPECT_GT(step(p), previous);
        // Columns 2 and 37 are both 17 columns away from the edge, out of reach of the sharpening
        // even at level 5.
        EXPECT_EQ(p.g(2, 4), 80) << "flat areas stay as they were";
        EXPECT_EQ(p.g(37, 4), 170);
        previous = step(p);
    }
    // A level above the range is refused, not clamped to 5.
    EXPECT_FALSE(engine->SetAlgoParameter(h, P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, 6));
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, 0));
    EXPECT_EQ(step(Processed()), 90);
}

TEST_F(EnginePluginTest, LocalFiltersChangeThePictureEachTheirWayAndOnlyTheLastEnabledApplies)
{
    const int w = 96, hh = 48;
    ASSERT_TRUE(Frame8(Textured(w, hh), w, hh));
    // Exclusive mode means that enabling one filter of this step disables the others.
    EXPECT_EQ(d().ImageProcessor2DIsStepInExclusiveMode(h, P2D_STEP_LOCAL), 1);
    const Pic plain = Processed();
    const int filters[] = {P2D_ALGO_PERIO, P2D_ALGO_ENDO, P2D_ALGO_DEJ};
    Pic strong[3];
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(filters[i]);
        ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
        // The local filters count from -4, the weakest, up to 0, the strongest. The default 0 is
        // therefore full strength here, unlike the neutral 0 of the tone controls.
        ASSERT_TRUE(On(P2D_STEP_LOCAL, filters[i], -4));
        const Pic weak = Processed();
        ASSERT_TRUE(engine->SetAlgoParameter(h, P2D_STEP_LOCAL, filters[i], 0));
        strong[i] = Processed();
        EXPECT_GT(Difference(weak, plain), 0.0);
        EXPECT_GT(Difference(strong[i], plain), Difference(weak, plain)) << "0 is the strongest level";
        // Any two filters at full strength must give different pictures, so no two numbers may
        // lead to the same filter.
        for (int j = 0; j < i; ++j)
            EXPECT_GT(Difference(strong[i], strong[j]), 0.0);
    }
    // Perio works in the dark (bone) range, DEJ in the bright (enamel) range.
    auto darkBright = [&](const Pic& p) {
        // The frame brightens from left to right, so its left half stands for the dark grays and
        // its right half for the bright ones. The changes against plain are summed separately for
        // each half.
        double dark = 0, bright = 0;
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < w; ++x)
                (x < w / 2 ? dark : bright) += std::abs(p.g(x, y) - plain.g(x, y));
        return std::make_pair(dark, bright);
    };
    EXPECT_GT(darkBright(strong[0]).first, darkBright(strong[0]).second);
    EXPECT_LT(darkBright(strong[2]).first, darkBright(strong[2]).second);

    ASSERT_EQ(d().ImageProcessor2DResetState(h), 1);
    // Endo is enabled last although it stands between the other two in the filters list. The
    // result must equal Endo alone, strong[1], with no trace of Perio or DEJ.
    ASSERT_TRUE(On(P2D_STEP_LOCAL, P2D_ALGO_PERIO, 0));
    ASSERT_TRUE(On(P2D_STEP_LOCAL, P2D_ALGO_DEJ, 0));
    ASSERT_TRUE(On(P2D_STEP_LOCAL, P2D_ALGO_ENDO, 0));
    EXPECT_EQ(Processed(), strong[1]);
    // Starts at 1 so that a call which succeeds without writing its answer would fail the check
    // for 0.
    int on = 1;
    ASSERT_EQ(d().ImageProcessor2DIsAlgoEnabled(h, P2D_STEP_LOCAL, P2D_ALGO_PERIO, &on), 1);
    EXPECT_EQ(on, 0) << "choosing Endo switched Perio off";
    ASSERT_EQ(d().ImageProcessor2DIsAlgoEnabled(h, P2D_STEP_LOCAL, P2D_ALGO_ENDO, &on), 1);
    EXPECT_EQ(on, 1);
    EXPECT_FALSE(engine->SetAlgoParameter(h, P2D_STEP_LOCAL, P2D_ALGO_ENDO, 1)) << "levels are -4 to 0";
}

TEST_F(EnginePluginTest, SavedPicturesAreReadBackByImageMagick)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const int w = 40, hh = 30;
    ASSERT_TRUE(Frame8(Textured(w, hh), w, hh));
    ASSERT_TRUE(engine->EnableAlgo(h, 0, P2D_ALGO_QUARTER_TURN, 1)); // saved turned: 30 x 40
    const Pic p = Processed();
    // The quarter turn swaps the sides, so the width of the result is the height of the loaded
    // frame.
    ASSERT_EQ(p.w, hh);
    const struct {
        const char* name;
        const char* format;
    } cases[] = {{"out.jpg", "JPEG"}, {"out.png", "PNG"}, {"out.bmp", "BMP"}, {"out.tif", "TIFF"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_EQ(d().ImageProcessor2DSaveImage(h, path.toUtf8().constData()), 1);
        // The format is read from the file's content by a separate program, so a file with the
        // right extension but the wrong encoding is caught.
        const ToolResult id = RunTool(QStringLiteral("/usr/bin/identify"),
                                      {QStringLiteral("-format"), QStringLiteral("%m %w %h"), path});
        ASSERT_EQ(id.code, 0) << id.out.toStdString();
        // Qt writes version 3 BMP files, which ImageMagick calls "BMP3".
        EXPECT_TRUE(id.out.trimmed().startsWith(QLatin1String(c.format))) << id.out.toStdString();
        EXPECT_TRUE(id.out.trimmed().endsWith(QLatin1String(" 30 40"))) << id.out.toStdString();
        // Pixel values through ImageMagick's text form: "x,y: (v...)".
        const ToolResult txt = RunTool(QStringLiteral("/usr/bin/convert"),
                                       {path, QStringLiteral("-colorspace"), QStringLiteral("gray"),
                                        QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")});
        ASSERT_EQ(txt.code, 0) << txt.out.toStdString();
        // Lines that do not match are skipped, so without this count an empty or differently
        // written listing would pass with no pixel compared.
        int checked = 0;
        const bool lossy = QByteArray(c.format) == "JPEG";
        for (const QString& line : txt.out.split(QLatin1Char('\n'))) {
            // The listing opens with a header line that starts with a hash sign and ends with an
            // empty line. Neither matches. One number after the bracket is enough because the
            // picture has been converted to gray.
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^(\\d+),(\\d+): \\((\\d+)")).match(line);
            if (!m.hasMatch())
                continue;
            const int x = m.captured(1).toInt(), y = m.captured(2).toInt(), v = m.captured(3).toInt();
            // JPEG loses detail, so a pixel may be off by up to 12 levels. The other three formats
            // must give back the exact value.
            EXPECT_NEAR(v, p.g(x, y), lossy ? 12 : 0) << x << "," << y;
            ++checked;
        }
        EXPECT_EQ(checked, 30 * 40);
    }
    // The JPEG written in the loop is still in the folder. Its quality is read back to pin the
    // engine's setting at 90.
    const QString jpg = dir.filePath(QStringLiteral("out.jpg"));
    const ToolResult quality =
        RunTool(QStringLiteral("/usr/bin/identify"), {QStringLiteral("-format"), QStringLiteral("%Q"), jpg});
    EXPECT_EQ(quality.out.trimmed(), QStringLiteral("90"));

    // Colour maps are saved in colour: every pixel's red, green and blue as the engine made them.
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_COLOR1, 1));
    // The quarter turn is still on, so this picture is again 30 x 40 and carries the colour map on
    // top.
    const Pic coloured = Processed();
    const QString colour = dir.filePath(QStringLiteral("colour.png"));
    ASSERT_EQ(d().ImageProcessor2DSaveImage(h, colour.toUtf8().constData()), 1);
    const ToolResult rgb = RunTool(QStringLiteral("/usr/bin/convert"),
                                   {colour, QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")});
    ASSERT_EQ(rgb.code, 0) << rgb.out.toStdString();
    int colourful = 0, read = 0;
    for (const QString& line : rgb.out.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+),(\\d+): \\((\\d+),(\\d+),(\\d+)")).match(line);
        if (!m.hasMatch())
            continue;
        const int x = m.captured(1).toInt(), y = m.captured(2).toInt();
        EXPECT_EQ(m.captured(3).toInt(), coloured.r(x, y));
        EXPECT_EQ(m.captured(4).toInt(), coloured.g(x, y));
        EXPECT_EQ(m.captured(5).toInt(), coloured.b(x, y));
        // Adds 1 for each pixel whose channels differ. The count proves that the file is really in
        // colour, since a gray picture on both sides would pass the comparisons above.
        colourful += m.captured(3) != m.captured(4) || m.captured(4) != m.captured(5);
        ++read;
    }
    EXPECT_EQ(read, 30 * 40);
    EXPECT_GT(colourful, 0);

    // Failures: a missing folder, an unknown kind of file, nothing loaded.
    EXPECT_EQ(d().ImageProcessor2DSaveImage(h, dir.filePath(QStringLiteral("no/such/x.jpg")).toUtf8().constData()), 0);
    // Saving must not create the missing folder on its way to failing.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("no"))));
    EXPECT_EQ(d().ImageProcessor2DSaveImage(h, dir.filePath(QStringLiteral("x.xyz")).toUtf8().constData()), 0);
    // A new processor has no picture, so saving must fail and leave no file behind.
    P2DHANDLE empty = d().ImageProcessor2DCreate();
    EXPECT_EQ(d().ImageProcessor2DSaveImage(empty, dir.filePath(QStringLiteral("e.png")).toUtf8().constData()), 0);
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("e.png"))));
    d().ImageProcessor2DDestroy(empty);
}

TEST_F(EnginePluginTest, FilesOfEveryKindLoadAsGrayAndCorruptOnesFail)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 16-bit gray PNG holding 12-bit data, written by Qt; 12-bit white maps to white.
    QImage deep(5, 3, QImage::Format_Grayscale16);
    // A new QImage holds undefined pixels. They are cleared first so that 4095 is certain to be
    // the largest sample and the data needs just 12 bits.
    deep.fill(0);
    reinterpret_cast<uint16_t*>(deep.scanLine(1))[2] = 4095;
    reinterpret_cast<uint16_t*>(deep.scanLine(0))[0] = 2048;
    ASSERT_TRUE(deep.save(dir.filePath(QStringLiteral("deep.png"))));
    // Colour BMP: pure red, green, blue.
    QImage colour(3, 1, QImage::Format_RGB32);
    colour.setPixel(0, 0, qRgb(255, 0, 0));
    colour.setPixel(1, 0, qRgb(0, 255, 0));
    colour.setPixel(2, 0, qRgb(0, 0, 255));
    ASSERT_TRUE(colour.save(dir.filePath(QStringLiteral("colour.bmp"))));
    // 16-bit gray TIFF and 8-bit gray JPEG, written by ImageMagick.
    const QString tif = dir.filePath(QStringLiteral("ramp.tif")), jpg = dir.filePath(QStringLiteral("ramp.jpg"));
    // The gradient runs from white in the top row to black in the bottom row, which the checks on
    // rows 0 and 8 of the TIFF use later.
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/convert"),
                      {QStringLiteral("-size"), QStringLiteral("7x9"), QStringLiteral("gradient:white-black"),
                       QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-colorspace"),
                       QStringLiteral("gray"), tif})
                  .code,
              0);
    ASSERT_EQ(RunTool(QStringLiteral("/usr/bin/convert"),
                      {QStringLiteral("-size"), QStringLiteral("11x4"), QStringLiteral("gradient:white-black"),
                       QStringLiteral("-colorspace"), QStringLiteral("gray"), jpg})
                  .code,
              0);
    const struct {
        QString path;
        int w, h, bits;
    } cases[] = {
        {dir.filePath(QStringLiteral("deep.png")), 5, 3, 16},
        {dir.filePath(QStringLiteral("colour.bmp")), 3, 1, 8},
        {tif, 7, 9, 16},
        {jpg, 11, 4, 8},
    };
    // The same handle loads one file after the other, so size and depth must be those of the
    // newest picture, with nothing left from the one before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        ASSERT_EQ(d().ImageProcessor2DLoadImage(h, c.path.toUtf8().constData()), 1);
        int w = 0, hh = 0, bits = 0;
        ASSERT_EQ(d().ImageProcessor2DGetImageInformation(h, &w, &hh, &bits), 1);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(hh, c.h);
        EXPECT_EQ(bits, c.bits);
        const Pic p = Processed();
        EXPECT_EQ(p.w, c.w);
        EXPECT_FALSE(p.Coloured());
    }
    ASSERT_EQ(d().ImageProcessor2DLoadImage(h, tif.toUtf8().constData()), 1);
    EXPECT_EQ(Processed().g(3, 0), 255) << "top row of the ramp is white";
    EXPECT_EQ(Processed().g(3, 8), 0);
    ASSERT_EQ(d().ImageProcessor2DLoadImage(h, dir.filePath(QStringLiteral("deep.png")).toUtf8().constData()), 1);
    int significant = 0;
    ASSERT_EQ(d().ImageProcessor2DGetIntegerValue(h, "SignificantBits", &significant), 1);
    // The file stores 16 bits per sample, but the largest value, 4095, fits in 12. Gray is scaled
    // by those 12 bits: 4095 becomes 255, and 2048 * 255 / 4095 = 127.5 becomes 128. Scaled by 16
    // bits, both pixels would be nearly black.
    EXPECT_EQ(significant, 12);
    EXPECT_EQ(Processed().g(2, 1), 255);
    EXPECT_EQ(Processed().g(0, 0), 128);
    ASSERT_EQ(d().ImageProcessor2DLoadImage(h, dir.filePath(QStringLiteral("colour.bmp")).toUtf8().constData()), 1);
    const Pic lum = Processed();
    EXPECT_EQ(lum.g(0, 0), 76); // 0.299 x 255
    // Green weighs 0.587, giving 149.7 and so 150. Blue weighs 0.114, giving 29.07 and so 29. The
    // three weights add up to 1, so white stays 255.
    EXPECT_EQ(lum.g(1, 0), 150);
    EXPECT_EQ(lum.g(2, 0), 29);
    char name[64] = {};
    // The name comes without its folder, although the picture was loaded by its full path.
    ASSERT_EQ(d().ImageProcessor2DGetStringValue(h, "Name", name, sizeof name), 1);
    EXPECT_STREQ(name, "colour.bmp");

    // Corrupt files: junk under a picture's name, a PNG cut short, a TIFF header alone, no file at all.
    QFile junk(dir.filePath(QStringLiteral("junk.jpg")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write(QByteArray(300, 'x'));
    // Closing writes the buffered bytes to disk. The engine opens the file by its path and could
    // otherwise find it empty.
    junk.close();
    QFile png(dir.filePath(QStringLiteral("deep.png")));
    ASSERT_TRUE(png.open(QIODevice::ReadOnly));
    // The PNG signature takes 8 bytes and the header chunk 25, so 40 bytes hold a complete header
    // and break off 7 bytes into the next chunk. The size can be read, but the pixels are missing.
    const QByteArray head = png.read(40);
    png.close();
    QFile cut(dir.filePath(QStringLiteral("cut.png")));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(head);
    cut.close();
    QFile tiffHead(dir.filePath(QStringLiteral("head.tif")));
    ASSERT_TRUE(tiffHead.open(QIODevice::WriteOnly));
    // The length is given because the text contains zero bytes and would otherwise be cut at the
    // first one. The eight bytes name little-endian order and place the first directory at offset
    // 8, exactly where the file ends.
    tiffHead.write(QByteArray("II*\0\x08\0\0\0", 8));
    tiffHead.close();
    for (const char* bad : {"junk.jpg", "cut.png", "head.tif", "missing.png"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(d().ImageProcessor2DLoadImage(h, dir.filePath(QString::fromLatin1(bad)).toUtf8().constData()), 0);
        // When the first bad file is tried the handle still holds colour.bmp. A failed load has to
        // drop that picture, or a caller could take it for the new one.
        EXPECT_EQ(d().ImageProcessor2DGetProcessedHBITMAP(h), nullptr) << "no stale picture after a failed load";
        int w = 0;
        EXPECT_EQ(d().ImageProcessor2DGetImageInformation(h, &w, nullptr, nullptr), 0);
    }
}

TEST_F(EnginePluginTest, FramesWithPaddedRowsAndTheirInformation)
{
    // 3 x 2 16-bit samples, rows 8 bytes apart (2 bytes of padding).
    const uint16_t rows[] = {0, 1000, 4000, 0xFFFF, 2000, 3000, 4095, 0xFFFF};
    ASSERT_EQ(d().ImageProcessor2DLoadFrameEx(h, rows, 3, 2, 16, 8), 1);
    int w = 0, hh = 0, bits = 0;
    ASSERT_EQ(d().ImageProcessor2DGetImageInformation(h, &w, &hh, &bits), 1);
    EXPECT_EQ(w, 3);
    EXPECT_EQ(hh, 2);
    EXPECT_EQ(bits, 16);
    double maximum = 0, mean = 0;
    ASSERT_EQ(d().ImageProcessor2DGetFloatValue(h, "Maximum", &maximum), 1);
    EXPECT_EQ(maximum, 4095.0) << "the padding is no sample";
    ASSERT_EQ(d().ImageProcessor2DGetFloatValue(h, "Mean", &mean), 1);
    // The sum is 14095 over six samples. The first sample is 0, which is why only five numbers
    // appear in it.
    EXPECT_DOUBLE_EQ(mean, (1000.0 + 4000 + 2000 + 3000 + 4095) / 6);
    EXPECT_EQ(Processed().g(2, 1), 255);
    // Three 16-bit samples need 6 bytes, so a row distance of 4 would make the rows overlap.
    EXPECT_EQ(d().ImageProcessor2DLoadFrameEx(h, rows, 3, 2, 16, 4), 0) << "rows shorter than the width";
    // A depth of 12 is refused as a sample size. Data with 12 significant bits is passed as 16-bit
    // samples, as above.
    EXPECT_EQ(d().ImageProcessor2DLoadFrame(h, rows, 3, 2, 12), 0);
    EXPECT_EQ(d().ImageProcessor2DLoadFrame(h, nullptr, 3, 2, 8), 0);
}

// Settings are moved from one processor to another, first as text in memory and then through a
// file. The proof is an identical picture, not a comparison of the texts.
TEST_F(EnginePluginTest, TheStateTextCarriesEverySettingToAnotherProcessor)
{
    const int w = 48, hh = 32;
    const auto s = Textured(w, hh);
    ASSERT_TRUE(Frame8(s, w, hh));
    ASSERT_TRUE(ApplyEngineOrientation(engine.get(), h, 1, 0, 3));
    ASSERT_TRUE(On(P2D_STEP_SHARPEN, P2D_ALGO_SHARPEN, 3));
    ASSERT_TRUE(On(P2D_STEP_LOCAL, P2D_ALGO_DEJ, -2));
    ASSERT_TRUE(On(P2D_STEP_TONE, P2D_ALGO_GAMMA, 40));
    // Both maps are on and BLUE1 came last, so the text must also carry the order of enabling. If
    // it were lost, the other processor could show BLUE2.
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_BLUE2, 1));
    ASSERT_TRUE(engine->EnableAlgo(h, P2D_STEP_TONE, P2D_ALGO_BLUE1, 1));
    const Pic wanted = Processed();
    // The first call, with no buffer, asks for the length. The length leaves out the closing zero,
    // so the buffer and the size passed next are one larger.
    const int length = d().ImageProcessor2DGetState(h, nullptr, 0);
    ASSERT_GT(length, 0);
    std::vector<char> text(size_t(length) + 1);
    ASSERT_EQ(d().ImageProcessor2DGetState(h, text.data(), length + 1), length);
    // The turns are written as a list in the order they apply: three quarter turns for rotation 3,
    // then the mirror.
    EXPECT_NE(std::string(text.data()).find("orientation 10010 10010 10010 10008"), std::string::npos) << text.data();

    P2DHANDLE other = d().ImageProcessor2DCreate();
    // The other processor gets the same frame by itself before the text is applied. With no
    // settings yet it must differ from wanted, or the match afterwards would prove nothing.
    ASSERT_TRUE(Frame8(s, w, hh, other));
    EXPECT_FALSE(Processed(other) == wanted);
    ASSERT_EQ(d().ImageProcessor2DSetState(other, text.data()), 1);
    EXPECT_EQ(Processed(other), wanted);

    QTemporaryDir dir;
    const QByteArray file = dir.filePath(QStringLiteral("state.txt")).toUtf8();
    ASSERT_EQ(d().ImageProcessor2DSaveState(h, file.constData()), 1);
    // The reset clears what the text had set, so the match after loading the file can only come
    // from the file.
    ASSERT_EQ(d().ImageProcessor2DResetState(other), 1);
    EXPECT_FALSE(Processed(other) == wanted);
    ASSERT_EQ(d().ImageProcessor2DLoadState(other, file.constData()), 1);
    EXPECT_EQ(Processed(other), wanted);

    // A bad text changes nothing.
    for (const char* bad : {"", "planaris2D-state 1\nalgo 1 20047 1 0 1\n", "planaris2D-state 1\nalgo 3 20047 1 999 1\n",
                            "planaris2D-state 1\norientation 10001\n", "something else"}) {
        SCOPED_TRACE(bad);
        // One text puts 20047 in step 1 although it belongs to step 3, one gives it 999 where 127
        // is the most, and one lists 10001, the sharpening number, as a turn. Each must be refused
        // as a whole, leaving the settings already in force untouched.
        EXPECT_EQ(d().ImageProcessor2DSetState(other, bad), 0);
        EXPECT_EQ(Processed(other), wanted);
    }
    d().ImageProcessor2DDestroy(other);
}

TEST_F(EnginePluginTest, StepsAlgorithmsAndRanges)
{
    EXPECT_EQ(d().ImageProcessor2DGetStepCount(h), 4);
    // One row per step, in the order the engine lists them. These numbers are written into saved
    // state texts, so changing one would make older texts unreadable.
    const std::vector<std::vector<int>> table = {
        {10008, 10009, 10010}, {10001}, {20068, 20069, 20070}, {20045, 20046, 20047, 20048, 20049, 20050, 20051, 20052}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d().ImageProcessor2DGetStepId(h, i), i);
        ASSERT_EQ(d().ImageProcessor2DGetStepAlgoCount(h, i), int(table[size_t(i)].size()));
        for (size_t j = 0; j < table[size_t(i)].size(); ++j)
            EXPECT_EQ(d().ImageProcessor2DGetStepAlgoId(h, i, int(j)), table[size_t(i)][j]);
        // An index just past the end answers -1, which is no algorithm number. The same holds for
        // the step index 4 further down.
        EXPECT_EQ(d().ImageProcessor2DGetStepAlgoId(h, i, int(table[size_t(i)].size())), -1);
        EXPECT_EQ(d().ImageProcessor2DIsStepInExclusiveMode(h, i), i == 2 ? 1 : 0);
    }
    EXPECT_EQ(d().ImageProcessor2DGetStepId(h, 4), -1);
    const struct {
        int step, algo, lo, hi;
    } ranges[] = {{1, 10001, 0, 5}, {2, 20068, -4, 0}, {2, 20070, -4, 0}, {3, 20045, -128, 127}, {3, 20047, -128, 127}};
    for (const auto& r : ranges) {
        // Starting from 99, a value that is expected nowhere in the table, shows that the calls
        // really write their results.
        int lo = 99, hi = 99, value = 99;
        EXPECT_EQ(d().ImageProcessor2DGetAlgoParameterRange(h, r.step, r.algo, &lo, &hi), 1);
        EXPECT_EQ(lo, r.lo);
        EXPECT_EQ(hi, r.hi);
        EXPECT_EQ(d().ImageProcessor2DGetAlgoParameter(h, r.step, r.algo, &value), 1);
        EXPECT_EQ(value, 0) << "default";
    }
    int lo = 0, hi = 0;
    EXPECT_EQ(d().ImageProcessor2DGetAlgoParameterRange(h, 3, P2D_ALGO_INVERT, &lo, &hi), 0) << "no parameter";
    EXPECT_EQ(d().ImageProcessor2DGetAlgoParameterRange(h, 0, P2D_ALGO_MIRROR, &lo, &hi), 0);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // text begins with these words.
    EXPECT_EQ(std::string(d().ImageProcessor2DInfo()).rfind("Tesk-Zirure 2D engine", 0), 0u);
}

TEST_F(EnginePluginTest, TheLocalProcessorWorksOnARectangleOnly)
{
    const int w = 64, hh = 40;
    ASSERT_TRUE(Frame8(Textured(w, hh), w, hh));
    const Pic before = Processed();
    P2DLOCAL local = d().LocalProcessor2DCreate();
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(d().LocalProcessor2DGetParameterCount(local), 2);
    for (int i = 0; i < 2; ++i) {
        const int id = d().LocalProcessor2DGetParameterId(local, i);
        int lo = 0, hi = 0;
        EXPECT_EQ(d().LocalProcessor2DGetParameterRange(local, id, &lo, &hi), 1);
        EXPECT_LT(lo, hi);
    }
    ASSERT_EQ(d().LocalProcessor2DSetParameter(local, 1, 4), 1);   // radius
    ASSERT_EQ(d().LocalProcessor2DSetParameter(local, 2, 300), 1); // amount, percent
    // The value one above the limit is refused and, as the next check shows, leaves the earlier
    // 300 in place.
    EXPECT_EQ(d().LocalProcessor2DSetParameter(local, 2, 401), 0);
    int amount = 0;
    ASSERT_EQ(d().LocalProcessor2DGetParameter(local, 2, &amount), 1);
    EXPECT_EQ(amount, 300);
    ASSERT_EQ(d().LocalProcessor2DExecute(local, h, 10, 5, 30, 25), 1);
    const Pic after = Processed();
    double inside = 0, outside = 0;
    // The right and bottom limits are exclusive: 10, 5, 30, 25 covers columns 10 to 29 and rows 5
    // to 24, a square of 20 x 20 pixels. Outside it not a single gray level may change.
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x)
            (x >= 10 && x < 30 && y >= 5 && y < 25 ? inside : outside) += std::abs(after.g(x, y) - before.g(x, y));
    EXPECT_GT(inside, 0.0);
    EXPECT_EQ(outside, 0.0);
    // Dropping the kept stages makes the same picture again.
    ASSERT_EQ(d().ImageProcessor2DPurgeBuffers(h), 1);
    // The rectangle's change belongs to the processor's settings and not just to its cached
    // results, so it has to survive when the buffers are dropped and the picture is computed anew.
    EXPECT_EQ(Processed(), after);
    ASSERT_EQ(d().ImageProcessor2DPurgeBuffersFromStep(h, 1), 1);
    EXPECT_EQ(Processed(), after);
    // The picture is 64 x 40, so a rectangle starting at column 70 and row 50 has no pixel in
    // common with it.
    EXPECT_EQ(d().LocalProcessor2DExecute(local, h, 70, 50, 90, 60), 0) << "outside the picture";
    EXPECT_EQ(d().LocalProcessor2DDestroy(local), 1);
    // A destroyed handle is recognised and refused, both for further work and for a second
    // destroy.
    EXPECT_EQ(d().LocalProcessor2DExecute(local, h, 10, 5, 30, 25), 0) << "destroyed";
    EXPECT_EQ(d().LocalProcessor2DDestroy(local), 0);
}

TEST_F(EnginePluginTest, HandlesTheEngineDidNotMakeAreRefusedSafely)
{
    // Real memory that the engine did not hand out. It is filled with zeros so that any write
    // through it shows up in the check at the end.
    int notAHandle[64] = {};
    P2DHANDLE bad = notAHandle;
    P2DHANDLE gone = d().ImageProcessor2DCreate();
    ASSERT_EQ(d().ImageProcessor2DDestroy(gone), 1);
    // Sixteen samples make a proper 4 x 4 frame, so the load below can be refused only because of
    // the handle.
    const std::vector<uint8_t> s(16, 100);
    char buffer[256] = {};
    int value = 0;
    double f = 0;
    QTemporaryDir scratch;
    ASSERT_TRUE(scratch.isValid());
    const QByteArray never = QFile::encodeName(scratch.filePath(QStringLiteral("never.png")));
    // Three kinds of wrong handle: foreign memory, a processor already destroyed, and null. The
    // cast on null is needed because the elements of a braced list must all have one type.
    for (P2DHANDLE x : {bad, gone, static_cast<P2DHANDLE>(nullptr)}) {
        EXPECT_EQ(d().ImageProcessor2DDestroy(x), 0);
        EXPECT_EQ(d().ImageProcessor2DLoadImage(x, "/nonexistent.png"), 0);
        EXPECT_EQ(d().ImageProcessor2DLoadFrame(x, s.data(), 4, 4, 8), 0);
        EXPECT_EQ(d().ImageProcessor2DEnableAlgo(x, 0, P2D_ALGO_MIRROR, 1), 0);
        EXPECT_EQ(d().ImageProcessor2DSetAlgoParameter(x, 3, P2D_ALGO_GAMMA, 1), 0);
        EXPECT_EQ(d().ImageProcessor2DIsAlgoEnabled(x, 0, P2D_ALGO_MIRROR, &value), 0);
        EXPECT_EQ(d().ImageProcessor2DResetState(x), 0);
        EXPECT_EQ(d().ImageProcessor2DGetProcessedHBITMAP(x), nullptr);
        EXPECT_EQ(d().ImageProcessor2DGetOriginalHBITMAP(x), nullptr);
        // Failure is -1 here and not 0, since this call otherwise returns a length.
        EXPECT_EQ(d().ImageProcessor2DGetState(x, buffer, sizeof buffer), -1);
        EXPECT_EQ(d().ImageProcessor2DSetState(x, "planaris2D-state 1\n"), 0);
        EXPECT_EQ(d().ImageProcessor2DSaveImage(x, never.constData()), 0);
        EXPECT_EQ(d().ImageProcessor2DGetStepCount(x), 0);
        EXPECT_EQ(d().ImageProcessor2DGetIntegerValue(x, "Width", &value), 0);
        EXPECT_EQ(d().ImageProcessor2DGetFloatValue(x, "Mean", &f), 0);
        EXPECT_EQ(d().ImageProcessor2DGetStringValue(x, "Version", buffer, sizeof buffer), 0);
        EXPECT_EQ(d().ImageProcessor2DPurgeBuffers(x), 0);
        EXPECT_EQ(d().ImageProcessor2DPurgeBuffersFromStep(x, 0), 0);
        // Processor handles are also passed where a local processor is expected. The engine must
        // refuse them there too.
        EXPECT_EQ(d().LocalProcessor2DDestroy(x), 0);
        EXPECT_EQ(d().LocalProcessor2DSetParameter(x, 1, 2), 0);
        EXPECT_EQ(d().LocalProcessor2DExecute(x, h, 0, 0, 1, 1), 0);
    }
    EXPECT_TRUE(std::all_of(std::begin(notAHandle), std::end(notAHandle), [](int v) { return v == 0; }))
        << "nothing was written through a foreign handle";
    // A refused save must not leave even an empty file at the path.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(never)));
    // The real handle still works.
    EXPECT_EQ(d().ImageProcessor2DGetStepCount(h), 4);
}
