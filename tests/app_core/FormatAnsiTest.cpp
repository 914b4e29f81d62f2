// Formatting into the fixed 256-byte buffer: texts that fit come out whole, longer ones are refused, never cut and
// never written past the buffer.
#include "FormatAnsi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// The buffer with guard bytes on both sides, so a write past either end shows.
struct Guarded {
    char before[16];
    char buffer[256];
    char after[16];
    Guarded()
    {
        std::memset(before, 0x5A, sizeof before);
        std::memset(buffer, 'x', sizeof buffer);
        std::memset(after, 0x5A, sizeof after);
    }
    bool Intact() const
    {
        for (char c : before)
            if (c != 0x5A)
                return false;
        for (char c : after)
            if (c != 0x5A)
                return false;
        return true;
    }
};
} // namespace

TEST(FormatAnsi, FitsOrIsRefused)
{
    const struct {
        std::string arg;
        bool fits;
    } cases[] = {
        {"P12345", true},
        {"", true},
        {std::string(255, 'a'), true},
        {std::string(256, 'b'), false},
        {std::string(1000, 'c'), false},
        {"\xED\x99\x8D", true},  // local 8-bit bytes pass as they are
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg.size());
        Guarded g;
        EXPECT_EQ(FormatAnsi256(g.buffer, "%s", c.arg.c_str()), c.fits);
        EXPECT_EQ(std::string(g.buffer), c.fits ? c.arg : std::string());
        EXPECT_TRUE(g.Intact());
    }
}

TEST(FormatAnsi, FormatsSeveralArguments)
{
    Guarded g;
    EXPECT_TRUE(FormatAnsi256(g.buffer, "%s_%04d.%s", "20240305101112123", 7, "DCM"));
    EXPECT_STREQ(g.buffer, "20240305101112123_0007.DCM");
    // The limit counts the whole result, not one argument: 249 + "_" + 5 digits fit, one more does not.
    EXPECT_TRUE(FormatAnsi256(g.buffer, "%s_%05d", std::string(249, 'z').c_str(), 12345));
    EXPECT_EQ(std::strlen(g.buffer), 255u);
    EXPECT_FALSE(FormatAnsi256(g.buffer, "%s_%05d", std::string(250, 'z').c_str(), 12345));
    EXPECT_STREQ(g.buffer, "");
    EXPECT_TRUE(g.Intact());
}
