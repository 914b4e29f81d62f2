// The window applied to every stored 16-bit value, checked entry by entry against the linear window written out
// here on its own: black at or below the lower edge, white above the upper one, a straight line between, then the
// contrast curve. Windows follow each other as a drag gives them, so a table kept from the window before must not
// leak into the next.
#include "ImageKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Window {
    const char* name;
    double slope, intercept;
    int center, width;
    double contrast;
    int offset;
};

uint8_t Expected(int stored, const Window& w)
{
    const double x = (stored - w.offset) * w.slope + w.intercept;
    double n;
    if (w.width <= 1) {
        n = x < w.center ? 0.0 : 1.0;
    } else {
        const double lo = w.center - 0.5 - (w.width - 1.0) / 2.0, hi = w.center - 0.5 + (w.width - 1.0) / 2.0;
        n = x <= lo ? 0.0 : x > hi ? 1.0 : (x - (w.center - 0.5)) / (w.width - 1.0) + 0.5;
    }
    const int idx = int(std::lround(std::clamp(n, 0.0, 1.0) * 1023.0));
    const double level = idx / 1023.0;
    const double curved = w.contrast == 1.0 ? level : std::pow(level, w.contrast > 0.0 ? 1.0 / w.contrast : 1.0);
    return uint8_t(std::lround(std::clamp(curved, 0.0, 1.0) * 255.0));
}

}  // namespace

TEST(WindowTable, EveryStoredValueShowsItsLinearWindow)
{
    const Window windows[] = {
        {"whole 12 bits", 1.0, 0.0, 2048, 4096, 1.0, 0},
        {"narrow", 1.0, 0.0, 300, 2, 1.0, 0},
        {"width one", 1.0, 0.0, 1000, 1, 1.0, 0},
        {"rescaled CT", 0.5, -1024.0, 40, 400, 1.0, 0},
        {"fractional slope", 0.37, 3.3, 700, 255, 1.0, 0},
        {"signed, held shifted", 1.0, 0.0, -200, 900, 1.0, 32768},
        {"falling slope", -1.0, 4095.0, 2048, 1000, 1.0, 0},
        {"above every value", 1.0, 0.0, 200000, 100, 1.0, 0},
        {"below every value", 1.0, 0.0, -200000, 100, 1.0, 0},
        {"wider than the values", 1.0, 0.0, 30000, 100000, 1.0, 0},
        {"edges on whole values", 1.0, 0.0, 101, 3, 1.0, 0},
        {"contrast curve", 1.0, 0.0, 2000, 3000, 2.0, 0},
        {"steep slope", 300.0, -5.0, 60000, 20000, 1.0, 0},
    };
    std::vector<uint16_t> stored(65536);
    for (int v = 0; v < 65536; ++v)
        stored[size_t(v)] = uint16_t(v);
    std::vector<uint8_t> shown(65536);
    // Twice over, so that each window also comes after every other one.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Window& w : windows) {
            SCOPED_TRACE(w.name);
            ik::WindowGray16(stored.data(), stored.size(), shown.data(), w.slope, w.intercept, w.center, w.width,
                             w.contrast, w.offset);
            int wrong = 0, firstWrong = -1;
            for (int v = 0; v < 65536; ++v) {
                if (shown[size_t(v)] != Expected(v, w)) {
                    if (firstWrong < 0)
                        firstWrong = v;
                    ++wrong;
                }
            }
            EXPECT_EQ(wrong, 0) << "first at stored value " << firstWrong << ": shown "
                                << (firstWrong >= 0 ? int(shown[size_t(firstWrong)]) : -1) << ", expected "
                                << (firstWrong >= 0 ? int(Expected(firstWrong, w)) : -1);
        }
    }
}
