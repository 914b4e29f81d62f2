#include "P2DEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace p2d {

namespace {

float Clamp01(float v)
{
    return v < 0.f ? 0.f : (v > 1.f ? 1.f : v);
}

// Running-sum box blur along rows (or columns), edges clamped; O(1) per sample whatever the radius.
void BoxPass(const Gray& in, Gray& out, int r, bool rows)
{
    out.w = in.w;
    out.h = in.h;
    out.v.resize(in.v.size());
    const int n = rows ? in.w : in.h;
    const int lines = rows ? in.h : in.w;
    const size_t step = rows ? 1 : size_t(in.w);
    const float inv = 1.f / float(2 * r + 1);
    for (int l = 0; l < lines; ++l) {
        const float* src = in.v.data() + (rows ? size_t(l) * size_t(in.w) : size_t(l));
        float* dst = out.v.data() + (rows ? size_t(l) * size_t(in.w) : size_t(l));
        auto s = [&](int i) { return src[size_t(std::clamp(i, 0, n - 1)) * step]; };
        double sum = 0;
        for (int i = -r; i <= r; ++i)
            sum += s(i);
        for (int i = 0; i < n; ++i) {
            dst[size_t(i) * step] = float(sum) * inv;
            sum += s(i + r + 1) - s(i - r);
        }
    }
}

// Weight of a sample inside a tone window (1 at the centre).
float Window(float v, float centre, float width)
{
    const float d = (v - centre) / width;
    return std::exp(-d * d);
}

} // namespace

Gray Orient(const Gray& in, const std::vector<int>& ops)
{
    Gray cur = in;
    for (int op : ops) {
        Gray next;
        if (op == P2D_ALGO_QUARTER_TURN) {
            // Clockwise: the bottom-left corner comes to the top-left.
            next.w = cur.h;
            next.h = cur.w;
            next.v.resize(cur.v.size());
            for (int y = 0; y < cur.h; ++y)
                for (int x = 0; x < cur.w; ++x)
                    next.at(cur.h - 1 - y, x) = cur.at(x, y);
        } else if (op == P2D_ALGO_HALF_TURN) {
            next = cur;
            std::reverse(next.v.begin(), next.v.end());
        } else if (op == P2D_ALGO_MIRROR) {
            next = cur;
            for (int y = 0; y < next.h; ++y)
                std::reverse(next.v.begin() + ptrdiff_t(y) * next.w, next.v.begin() + ptrdiff_t(y + 1) * next.w);
        } else {
            continue;
        }
        cur = std::move(next);
    }
    return cur;
}

Gray Blur(const Gray& in, float sigma)
{
    // Three box passes of radius about sigma come close to a Gaussian of that sigma.
    const int r = std::max(1, int(std::lround(sigma)));
    Gray a = in, b;
    for (int pass = 0; pass < 3; ++pass) {
        BoxPass(a, b, r, true);
        BoxPass(b, a, r, false);
    }
    return a;
}

void Sharpen(Gray& g, int level)
{
    // Unsharp mask: a wider and stronger boost of the detail with each level.
    level = std::clamp(level, 0, 5);
    const float sigma = 1.0f + 0.25f * float(level);
    const float amount = 0.6f + 0.4f * float(level);
    const Gray blurred = Blur(g, sigma);
    for (size_t i = 0; i < g.v.size(); ++i)
        g.v[i] = Clamp01(g.v[i] + amount * (g.v[i] - blurred.v[i]));
}

void LocalFilter(Gray& g, int algo, int level)
{
    const float s = float(std::clamp(level, -4, 0) + 5) / 5.f; // 0.2 .. 1
    if (algo == P2D_ALGO_PERIO) {
        // Bone and ligament space: the low and middle densities, with a wide neighbourhood that brings out the
        // trabecular pattern and the crest, and a lift of that range out of the dark.
        const Gray m = Blur(g, 12.f);
        for (size_t i = 0; i < g.v.size(); ++i) {
            const float v = g.v[i];
            const float w = Window(v, 0.35f, 0.25f);
            g.v[i] = Clamp01(v + s * w * (2.0f * (v - m.v[i]) + 0.08f));
        }
    } else if (algo == P2D_ALGO_ENDO) {
        // Canals and apices: strong adaptive local contrast over the whole range (quiet areas are stretched most),
        // so fine dark lines inside the dentine stand out.
        const Gray m = Blur(g, 6.f);
        Gray sq = g;
        for (float& v : sq.v)
            v *= v;
        const Gray m2 = Blur(sq, 6.f);
        for (size_t i = 0; i < g.v.size(); ++i) {
            const float sd = std::sqrt(std::max(0.f, m2.v[i] - m.v[i] * m.v[i]));
            const float gain = std::clamp(0.12f / (sd + 0.02f), 1.f, 5.f);
            g.v[i] = Clamp01(m.v[i] + (g.v[i] - m.v[i]) * (1.f + s * (gain - 1.f)));
        }
    } else if (algo == P2D_ALGO_DEJ) {
        // Enamel and the dentino-enamel junction: the high densities, stretched about their middle, with a narrow
        // neighbourhood for the thin boundary.
        const Gray m = Blur(g, 3.f);
        for (size_t i = 0; i < g.v.size(); ++i) {
            const float v = g.v[i];
            const float w = Window(v, 0.75f, 0.2f);
            g.v[i] = Clamp01(v + s * w * (3.0f * (v - m.v[i]) + 0.6f * (v - 0.75f)));
        }
    }
}

void LocalContrast(Gray& g, int left, int top, int right, int bottom, int radius, int amount)
{
    left = std::clamp(left, 0, g.w);
    right = std::clamp(right, 0, g.w);
    top = std::clamp(top, 0, g.h);
    bottom = std::clamp(bottom, 0, g.h);
    if (left >= right || top >= bottom)
        return;
    Gray part;
    part.w = right - left;
    part.h = bottom - top;
    part.v.resize(size_t(part.w) * size_t(part.h));
    for (int y = 0; y < part.h; ++y)
        for (int x = 0; x < part.w; ++x)
            part.at(x, y) = g.at(left + x, top + y);
    const Gray m = Blur(part, float(radius));
    const float k = float(amount) / 100.f;
    for (int y = 0; y < part.h; ++y)
        for (int x = 0; x < part.w; ++x) {
            const float v = part.at(x, y);
            g.at(left + x, top + y) = Clamp01(v + k * (v - m.at(x, y)));
        }
}

bool IsColourMap(int algo)
{
    return algo >= P2D_ALGO_BLUE1 && algo <= P2D_ALGO_COLOR2;
}

uint32_t ToneColour(const Tone& t, float v)
{
    v += float(t.brightness) / 255.f;
    v = (v - 0.5f) * std::pow(2.f, float(t.contrast) / 64.f) + 0.5f; // about x0.25 .. x4
    v = Clamp01(v);
    v = std::pow(v, std::pow(2.f, -float(t.gamma) / 64.f)); // positive values lift the middle tones
    if (t.invert)
        v = 1.f - v;
    v = Clamp01(v);
    float r = v, g = v, b = v;
    switch (t.colourMap) {
    case P2D_ALGO_BLUE1: // blue-tinted gray
        r = v * v;
        g = std::pow(v, 1.4f);
        b = std::pow(v, 0.6f);
        break;
    case P2D_ALGO_BLUE2: // black, blue, cyan, white
        b = Clamp01(3.f * v);
        g = Clamp01(3.f * v - 1.f);
        r = Clamp01(3.f * v - 2.f);
        break;
    case P2D_ALGO_COLOR1: // blue, cyan, green, yellow, red
        r = Clamp01(1.5f - std::fabs(4.f * v - 3.f));
        g = Clamp01(1.5f - std::fabs(4.f * v - 2.f));
        b = Clamp01(1.5f - std::fabs(4.f * v - 1.f));
        break;
    case P2D_ALGO_COLOR2: // black, red, yellow, white
        r = Clamp01(3.f * v);
        g = Clamp01(3.f * v - 1.f);
        b = Clamp01(3.f * v - 2.f);
        break;
    default:
        break;
    }
    auto byte = [](float c) { return uint32_t(std::lround(c * 255.f)); };
    return byte(b) | (byte(g) << 8) | (byte(r) << 16) | (0xFFu << 24);
}

HBITMAP MakeBitmap(const Gray& g, const Tone& t)
{
    if (g.empty())
        return nullptr;
    const size_t bpl = size_t(g.w) * 4;
    auto* bm = static_cast<P2DBitmap*>(std::malloc(sizeof(P2DBitmap) + bpl * size_t(g.h)));
    if (!bm)
        return nullptr;
    bm->width = g.w;
    bm->height = g.h;
    bm->bytesPerLine = int32_t(bpl);
    bm->reserved = 0;
    bm->bits = reinterpret_cast<uint8_t*>(bm + 1);
    // The tone is a point operation: one table of 4096 levels.
    constexpr int kLevels = 4096;
    std::vector<uint32_t> lut(kLevels);
    for (int i = 0; i < kLevels; ++i)
        lut[size_t(i)] = ToneColour(t, float(i) / float(kLevels - 1));
    for (int y = 0; y < g.h; ++y) {
        uint8_t* row = bm->bits + size_t(y) * bpl;
        for (int x = 0; x < g.w; ++x) {
            const uint32_t c = lut[size_t(std::lround(Clamp01(g.at(x, y)) * float(kLevels - 1)))];
            std::memcpy(row + size_t(x) * 4, &c, 4);
        }
    }
    return bm;
}

} // namespace p2d
