// Lustrafix32: post-processing of reconstructed panoramas on 16-bit samples.
//
// doSharpFilter: an unsharp mask. The frame is blurred with a Gaussian of standard deviation `radius` (reaching
// three of them), and amount x share times the difference to the blur is added, clamped to 0..65535.
// doImageEnhance: local contrast. The background is the mean of a square of kBackgroundRadius around each sample;
// strength x share times the difference to it is added, clamped alike.
// In both, `levels` (> 0) is the scale of `low` and `high` (0 <= low <= high <= levels): differences of at most
// low/levels of the 16-bit range are left alone (noise is not raised), and `high`/levels is the share of the effect
// (levels/levels: all of it). Frame edges repeat their last row and column.
//
// Speed: separable integer passes over whole rows, written so that the compiler vectorises the inner loops; the
// Gaussian uses fixed-point weights whose sum is exact, so a flat area comes out unchanged.
#include "ReconAbi.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#define LUSTRAFIX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kWeightBits = 12;      // the Gaussian's weights sum to 1 << kWeightBits
constexpr int kMaxGaussRadius = 192; // taps on either side, at most (sigma 64)
constexpr int kBackgroundRadius = 32;
constexpr int kGainBits = 10;        // fixed-point gains

bool FrameOk(const void* p, int32_t width, int32_t height)
{
    return p && width > 0 && height > 0 && int64_t(width) * height <= (int64_t(1) << 31);
}

bool ScaleOk(int32_t low, int32_t high, int32_t levels)
{
    return levels > 0 && low >= 0 && low <= high && high <= levels;
}

// The integer gain of factor x high/levels, and the threshold of low/levels on the 16-bit range.
struct Gain {
    int32_t gain;
    int32_t threshold;
};
Gain MakeGain(float factor, int32_t low, int32_t high, int32_t levels)
{
    const double g = double(factor) * double(high) / double(levels) * double(1 << kGainBits);
    // Capped so that a difference times the gain stays within 32 bits.
    return {int32_t(std::lround(std::min(g, 32000.0))), int32_t(int64_t(low) * 65535 / levels)};
}

inline uint16_t Clamp16(int32_t v)
{
    return uint16_t(v < 0 ? 0 : v > 65535 ? 65535 : v);
}

// out = in + gain x (in - base) where |in - base| > threshold.
void AddDetail(const uint16_t* in, const uint16_t* base, uint16_t* out, size_t n, const Gain& g)
{
    const int32_t half = 1 << (kGainBits - 1);
    for (size_t i = 0; i < n; ++i) {
        const int32_t v = in[i];
        const int32_t d = v - int32_t(base[i]);
        const int32_t a = d < 0 ? -d : d;
        const int32_t sharpened = v + ((d * g.gain + half) >> kGainBits);
        out[i] = a > g.threshold ? Clamp16(sharpened) : uint16_t(v);
    }
}

// The symmetric fixed-point Gaussian: w[0] the centre, w[k] the taps at +-k.
std::vector<uint32_t> GaussWeights(float sigma, int* radius)
{
    const int r = std::clamp(int(std::ceil(3.0 * sigma)), 1, kMaxGaussRadius);
    std::vector<double> f(size_t(r) + 1);
    double sum = 0;
    for (int k = 0; k <= r; ++k) {
        f[size_t(k)] = std::exp(-0.5 * double(k) * k / (double(sigma) * sigma));
        sum += k == 0 ? f[0] : 2 * f[size_t(k)];
    }
    std::vector<uint32_t> w(size_t(r) + 1);
    uint32_t total = 0;
    for (int k = 1; k <= r; ++k) {
        w[size_t(k)] = uint32_t(std::lround(f[size_t(k)] / sum * (1 << kWeightBits)));
        total += 2 * w[size_t(k)];
    }
    // The centre takes what rounding left over: the weights sum exactly.
    w[0] = uint32_t(1 << kWeightBits) - total;
    *radius = r;
    return w;
}

void GaussBlur(const uint16_t* src, uint16_t* dst, int w, int h, float sigma)
{
    int r = 0;
    const std::vector<uint32_t> wt = GaussWeights(sigma, &r);
    const uint32_t half = 1u << (kWeightBits - 1);
    std::vector<uint16_t> tmp(size_t(w) * size_t(h));
    std::vector<uint16_t> pad(size_t(w) + 2 * size_t(r));
    std::vector<uint32_t> acc(static_cast<size_t>(w));
    // Rows.
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = src + size_t(y) * size_t(w);
        std::fill(pad.begin(), pad.begin() + r, row[0]);
        std::memcpy(pad.data() + r, row, size_t(w) * 2);
        std::fill(pad.begin() + r + w, pad.end(), row[w - 1]);
        const uint16_t* c = pad.data() + r;
        uint32_t* a = acc.data();
        const uint32_t w0 = wt[0];
        for (int x = 0; x < w; ++x)
            a[x] = w0 * c[x];
        for (int k = 1; k <= r; ++k) {
            const uint32_t wk = wt[size_t(k)];
            const uint16_t* left = c - k;
            const uint16_t* right = c + k;
            for (int x = 0; x < w; ++x)
                a[x] += wk * (uint32_t(left[x]) + uint32_t(right[x]));
        }
        uint16_t* out = tmp.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            out[x] = uint16_t((a[x] + half) >> kWeightBits);
    }
    // Columns: whole rows at a time.
    const auto rowAt = [&](int y) { return tmp.data() + size_t(std::clamp(y, 0, h - 1)) * size_t(w); };
    for (int y = 0; y < h; ++y) {
        uint32_t* a = acc.data();
        const uint16_t* c = rowAt(y);
        const uint32_t w0 = wt[0];
        for (int x = 0; x < w; ++x)
            a[x] = w0 * c[x];
        for (int k = 1; k <= r; ++k) {
            const uint32_t wk = wt[size_t(k)];
            const uint16_t* up = rowAt(y - k);
            const uint16_t* down = rowAt(y + k);
            for (int x = 0; x < w; ++x)
                a[x] += wk * (uint32_t(up[x]) + uint32_t(down[x]));
        }
        uint16_t* out = dst + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x)
            out[x] = uint16_t((a[x] + half) >> kWeightBits);
    }
}

// The mean of the (2R+1) x (2R+1) square around each sample, by running sums.
void BoxMean(const uint16_t* src, uint16_t* dst, int w, int h, int R)
{
    const uint64_t n = uint64_t(2 * R + 1);
    // mean = sum x recip >> 32, rounded
    const uint64_t recip = ((uint64_t(1) << 32) + n / 2) / n;
    std::vector<uint16_t> tmp(size_t(w) * size_t(h));
    const auto px = [&](const uint16_t* row, int x) { return uint32_t(row[std::clamp(x, 0, w - 1)]); };
    for (int y = 0; y < h; ++y) {
        const uint16_t* row = src + size_t(y) * size_t(w);
        uint16_t* out = tmp.data() + size_t(y) * size_t(w);
        uint32_t sum = 0;
        for (int k = -R; k <= R; ++k)
            sum += px(row, k);
        for (int x = 0; x < w; ++x) {
            out[x] = uint16_t((uint64_t(sum) * recip + (uint64_t(1) << 31)) >> 32);
            sum += px(row, x + R + 1);
            sum -= px(row, x - R);
        }
    }
    const auto rowAt = [&](int y) { return tmp.data() + size_t(std::clamp(y, 0, h - 1)) * size_t(w); };
    std::vector<uint32_t> sum(size_t(w), 0);
    for (int k = -R; k <= R; ++k) {
        const uint16_t* row = rowAt(k);
        for (int x = 0; x < w; ++x)
            sum[size_t(x)] += row[x];
    }
    for (int y = 0; y < h; ++y) {
        uint16_t* out = dst + size_t(y) * size_t(w);
        const uint32_t* s = sum.data();
        for (int x = 0; x < w; ++x)
            out[x] = uint16_t((uint64_t(s[x]) * recip + (uint64_t(1) << 31)) >> 32);
        const uint16_t* add = rowAt(y + R + 1);
        const uint16_t* sub = rowAt(y - R);
        uint32_t* m = sum.data();
        for (int x = 0; x < w; ++x)
            m[x] = m[x] + add[x] - sub[x];
    }
}

} // namespace

LUSTRAFIX_EXPORT int32_t doSharpFilter(uint16_t* pixels, int32_t width, int32_t height, int32_t low, int32_t high,
                                       float radius, float amount, int32_t levels)
{
    if (!FrameOk(pixels, width, height) || !ScaleOk(low, high, levels) || !(radius > 0.0f)
        || !(radius <= float(kMaxGaussRadius) / 3.0f) || !(amount >= 0.0f) || !std::isfinite(amount))
        return 0;
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint16_t> blur(n);
    GaussBlur(pixels, blur.data(), width, height, radius);
    AddDetail(pixels, blur.data(), pixels, n, MakeGain(amount, low, high, levels));
    return 1;
}

LUSTRAFIX_EXPORT int32_t doImageEnhance(const uint16_t* in, uint16_t* out, int32_t width, int32_t height, int32_t low,
                                        int32_t high, float strength, int32_t levels)
{
    if (!FrameOk(in, width, height) || !out || !ScaleOk(low, high, levels) || !(strength >= 0.0f)
        || !std::isfinite(strength))
        return 0;
    const size_t n = size_t(width) * size_t(height);
    std::vector<uint16_t> background(n);
    BoxMean(in, background.data(), width, height, kBackgroundRadius);
    AddDetail(in, background.data(), out, n, MakeGain(strength, low, high, levels));
    return 1;
}
