// Our post-processing library on its own, loaded as the program loads it: the unsharp mask over- and undershoots a
// step edge and leaves flat areas alone, stays within the 16-bit range, the enhancement raises local contrast, and
// frames or settings it cannot take are refused untouched.
#include "PanoTestCommon.h"

#include "ExternalLibrary.h"
#include "ReconAbi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace panotest;

namespace {

struct Lustrafix : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(InstallLibraries(home.path(), {}, true));
        ASSERT_TRUE(lib.Load("Lustrafix32.dll")) << lib.LastError();
        sharpen = reinterpret_cast<PFN_doSharpFilter>(lib.GetFunction("doSharpFilter"));
        enhance = reinterpret_cast<PFN_doImageEnhance>(lib.GetFunction("doImageEnhance"));
        ASSERT_NE(sharpen, nullptr);
        ASSERT_NE(enhance, nullptr);
    }
    // A w x h frame, left of column edge lo, from it on hi.
    static std::vector<uint16_t> Step(int w, int h, int edge, uint16_t lo, uint16_t hi)
    {
        std::vector<uint16_t> f(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                f[size_t(y * w + x)] = x < edge ? lo : hi;
        return f;
    }
    ProgramHome home;
    ExternalLibrary lib;
    PFN_doSharpFilter sharpen = nullptr;
    PFN_doImageEnhance enhance = nullptr;
};

TEST_F(Lustrafix, SharpeningOverAndUndershootsAStepEdgeAndLeavesFlatAreasAlone)
{
    const int w = 80, h = 12, edge = 40;
    std::vector<uint16_t> f = Step(w, h, edge, 1000, 3000);
    ASSERT_EQ(sharpen(f.data(), w, h, 0, 255, 3.0f, 1.0f, 255), 1);
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = f.data() + y * w;
        EXPECT_LT(row[edge - 1], 1000) << y;
        EXPECT_GT(row[edge], 3000) << y;
        // The overshoot mirrors the undershoot, within rounding.
        EXPECT_NEAR(1000 - int(row[edge - 1]), int(row[edge]) - 3000, 2) << y;
        // Beyond the Gaussian's reach (3 x 3 pixels) the frame is as it was.
        for (int x = 0; x < edge - 10; ++x)
            ASSERT_EQ(row[x], 1000) << x << "," << y;
        for (int x = edge + 10; x < w; ++x)
            ASSERT_EQ(row[x], 3000) << x << "," << y;
    }
    // More amount, more overshoot.
    std::vector<uint16_t> g = Step(w, h, edge, 1000, 3000);
    ASSERT_EQ(sharpen(g.data(), w, h, 0, 255, 3.0f, 2.0f, 255), 1);
    EXPECT_GT(g[edge], f[edge]);
    EXPECT_LT(g[edge - 1], f[edge - 1]);
}

TEST_F(Lustrafix, SharpeningStaysWithinTheSixteenBitRange)
{
    const int w = 64, h = 8, edge = 32;
    std::vector<uint16_t> f = Step(w, h, edge, 200, 65000);
    ASSERT_EQ(sharpen(f.data(), w, h, 0, 255, 3.0f, 5.0f, 255), 1);
    for (int y = 0; y < h; ++y) {
        // Without the clamp these would wrap around to the other end of the range.
        EXPECT_EQ(f[size_t(y * w + edge - 1)], 0) << y;
        EXPECT_EQ(f[size_t(y * w + edge)], 65535) << y;
        EXPECT_EQ(f[size_t(y * w)], 200);
        EXPECT_EQ(f[size_t(y * w + w - 1)], 65000);
    }
}

TEST_F(Lustrafix, LowIsAThresholdAndHighAShareOfTheEffect)
{
    const int w = 64, h = 8, edge = 32;
    std::vector<uint16_t> full = Step(w, h, edge, 1000, 3000);
    ASSERT_EQ(sharpen(full.data(), w, h, 0, 255, 3.0f, 1.0f, 255), 1);
    std::vector<uint16_t> half = Step(w, h, edge, 1000, 3000);
    ASSERT_EQ(sharpen(half.data(), w, h, 0, 128, 3.0f, 1.0f, 256), 1);
    EXPECT_NEAR(int(half[edge]) - 3000, (int(full[edge]) - 3000) / 2, 2);
    // A threshold above the edge's height: nothing is sharpened.
    std::vector<uint16_t> held = Step(w, h, edge, 1000, 3000);
    ASSERT_EQ(sharpen(held.data(), w, h, 10, 255, 3.0f, 1.0f, 255), 1);  // 10/255 of the range is 2570
    EXPECT_EQ(held, Step(w, h, edge, 1000, 3000));
}

TEST_F(Lustrafix, EnhancementRaisesLocalContrastAndKeepsAFlatFrame)
{
    // A slow ramp with small 8 x 8 blocks on it.
    const int w = 256, h = 128;
    std::vector<uint16_t> in(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            in[size_t(y * w + x)] = uint16_t(8000 + x * 4 + (((x / 8) + (y / 8)) % 2 ? 200 : 0));
    std::vector<uint16_t> out(in.size(), 0);
    ASSERT_EQ(enhance(in.data(), out.data(), w, h, 0, 255, 1.5f, 255), 1);
    // The step between neighbouring blocks in the middle grows by about 1 + strength.
    const int y = 64 + 3;
    for (int x = 64; x < 192; x += 16) {
        const int before = std::abs(int(in[size_t(y * w + x + 8)]) - int(in[size_t(y * w + x)]));
        const int after = std::abs(int(out[size_t(y * w + x + 8)]) - int(out[size_t(y * w + x)]));
        EXPECT_GT(after, before * 2) << x;
    }
    // The input is left as it was.
    EXPECT_EQ(in[0], 8000);

    std::vector<uint16_t> flat(size_t(w) * size_t(h), 1234), flatOut(flat.size(), 0);
    ASSERT_EQ(enhance(flat.data(), flatOut.data(), w, h, 0, 255, 2.5f, 255), 1);
    EXPECT_EQ(flatOut, flat);
    // Strength 0 copies.
    ASSERT_EQ(enhance(in.data(), out.data(), w, h, 0, 255, 0.0f, 255), 1);
    EXPECT_EQ(out, in);
}

TEST_F(Lustrafix, FramesAndSettingsItCannotTakeAreRefusedUntouched)
{
    std::vector<uint16_t> f = Step(16, 4, 8, 100, 900);
    const std::vector<uint16_t> orig = f;
    std::vector<uint16_t> out(f.size(), 7);
    struct {
        const char* name;
        int w, h, low, high, levels;
        float radius, amount;
    } cases[] = {
        {"zero width", 0, 4, 0, 255, 255, 3.0f, 1.0f},  {"zero height", 16, 0, 0, 255, 255, 3.0f, 1.0f},
        {"negative", -16, 4, 0, 255, 255, 3.0f, 1.0f},  {"no levels", 16, 4, 0, 255, 0, 3.0f, 1.0f},
        {"high over levels", 16, 4, 0, 300, 255, 3.0f, 1.0f}, {"low over high", 16, 4, 9, 5, 255, 3.0f, 1.0f},
        {"no radius", 16, 4, 0, 255, 255, 0.0f, 1.0f}, {"negative amount", 16, 4, 0, 255, 255, 3.0f, -1.0f},
        {"nan amount", 16, 4, 0, 255, 255, 3.0f, std::nanf("")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sharpen(f.data(), c.w, c.h, c.low, c.high, c.radius, c.amount, c.levels), 0) << c.name;
        EXPECT_EQ(f, orig) << c.name;
        if (c.radius > 0) {
            EXPECT_EQ(enhance(f.data(), out.data(), c.w, c.h, c.low, c.high, c.amount, c.levels), 0) << c.name;
            EXPECT_EQ(out, std::vector<uint16_t>(f.size(), 7)) << c.name;
        }
    }
    EXPECT_EQ(sharpen(nullptr, 16, 4, 0, 255, 3.0f, 1.0f, 255), 0);
    EXPECT_EQ(enhance(nullptr, out.data(), 16, 4, 0, 255, 1.0f, 255), 0);
    EXPECT_EQ(enhance(f.data(), nullptr, 16, 4, 0, 255, 1.0f, 255), 0);
}

TEST_F(Lustrafix, FramesNarrowerThanTheKernelAreSharpenedToo)
{
    // One column and one row: the edges repeat, nothing is read outside.
    std::vector<uint16_t> column = {1000, 1000, 1000, 3000, 3000, 3000};
    ASSERT_EQ(sharpen(column.data(), 1, 6, 0, 255, 3.0f, 1.0f, 255), 1);
    EXPECT_LT(column[2], 1000);
    EXPECT_GT(column[3], 3000);
    std::vector<uint16_t> row = {1000, 1000, 1000, 3000, 3000, 3000};
    ASSERT_EQ(sharpen(row.data(), 6, 1, 0, 255, 3.0f, 1.0f, 255), 1);
    EXPECT_EQ(row, column);
}

} // namespace
