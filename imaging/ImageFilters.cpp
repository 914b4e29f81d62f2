/*
 * Sharpens pictures with an unsharp mask and derives a display window from the range of their
 * values. Both jobs first bring the picture to gray 8, gray 16, RGB32 or ARGB32, so the pixel
 * loops can cast scan lines directly. The sharpening works on its own copy of the pixels and then
 * replaces the caller's picture. A null picture is left alone by the first and gives a zero window
 * in the second.
 */
#include "ImageFilters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace ImageFilters {

namespace {
bool IsGray16(const QImage& img) { return img.format() == QImage::Format_Grayscale16; }
bool IsGray8(const QImage& img)
{
    return img.format() == QImage::Format_Grayscale8 || img.format() == QImage::Format_Indexed8;
}

// Gray 8 and gray 16 come back sharing pixels with the argument, so a writer has to detach first.
// A palette picture with colours goes to a 32-bit format, because its bytes are indices and not
// brightness.
QImage Normalised(const QImage& img)
{
    if (IsGray8(img) && img.format() == QImage::Format_Grayscale8)
        return img;
    if (IsGray16(img))
        return img;
    if (img.format() == QImage::Format_Indexed8 && img.allGray())
        return img.convertToFormat(QImage::Format_Grayscale8);
    if (img.hasAlphaChannel())
        return img.convertToFormat(QImage::Format_ARGB32);
    return img.convertToFormat(QImage::Format_RGB32);
}

// Gaussian weights cut off at three sigma: sigma 1.5 gives r = 5 and 11 taps. Sigma divides the
// exponent and must not be zero; UnsharpMask returns early for that.
std::vector<double> Kernel1D(double sigma)
{
    const int r = std::max(1, static_cast<int>(std::ceil(sigma * 3.0)));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        k[i + r] = std::exp(-(i * i) / (2.0 * sigma * sigma));
        sum += k[i + r];
    }
    // The weights must add up to 1, or a flat area would differ from its own blur and change
    // brightness.
    for (double& v : k)
        v /= sum;
    return k;
}

// Keeps the caller's format where it is gray 8/16 or 32-bit colour.
void Store(QImage& img, QImage&& work)
{
    // A palette picture is not turned back to Indexed8, since sharpened values need not be in its
    // palette.
    if (work.format() != img.format() && img.format() != QImage::Format_Indexed8)
        work = work.convertToFormat(img.format());
    img = std::move(work);
}
} // namespace

int MaxValue(const QImage& img, int bitsStored)
{
    if (IsGray16(img)) {
        // The clamp keeps the shift in range; 12 bits stored give 4095.
        const int bits = std::clamp(bitsStored, 1, 16);
        return (1 << bits) - 1;
    }
    return 255;
}

// The blur runs row by row: a ring of the horizontally blurred rows that the vertical taps need, so a large picture
// costs no picture-sized buffers. Each blurred sample adds its taps in kernel order.
void UnsharpMask(QImage& img, double radius, double amount, int threshold, int bitsStored)
{
    if (img.isNull() || radius <= 0.0)
        return;
    QImage work = Normalised(img);
    if (work.isNull() || work.width() <= 0 || work.height() <= 0)
        return;
    work.scanLine(0); // own pixels from here on
    const int maxv = MaxValue(work, bitsStored);
    // With 12 bits stored a threshold of 5 becomes 5 * 4095 / 255, about 80.
    const double thr = threshold * (maxv / 255.0);
    const std::vector<double> k = Kernel1D(radius);
    const int taps = int(k.size()), r = taps / 2;
    const int w = work.width(), h = work.height();
    const bool gray16 = IsGray16(work);
    const bool gray = gray16 || work.format() == QImage::Format_Grayscale8;
    const int channels = gray ? 1 : 3;
    auto sample = [&](const uchar* line, int x, int c) -> int {
        if (gray16)
            return reinterpret_cast<const uint16_t*>(line)[x];
        if (gray)
            return line[x];
        const QRgb v = reinterpret_cast<const QRgb*>(line)[x];
        return c == 0 ? qRed(v) : c == 1 ? qGreen(v) : qBlue(v);
    };
    std::vector<double> padded(size_t(w) + 2 * size_t(r));
    // Row n lives in slot n % taps. The rows around y are consecutive, so no two share a slot.
    // With r = 3, row 10 needs rows 7 to 13; row 14 may then overwrite row 7, because row 11
    // starts at row 8.
    std::vector<double> ring(size_t(taps) * size_t(channels) * size_t(w));
    std::vector<double> blur(static_cast<size_t>(w));
    auto ringRow = [&](int row, int c) { return ring.data() + (size_t(row % taps) * channels + size_t(c)) * size_t(w); };
    auto horizontal = [&](int y) {
        const uchar* line = work.constScanLine(y);
        for (int c = 0; c < channels; ++c) {
            // Repeats the edge pixels r times on both sides, so the tap loops need no bounds
            // checks.
            for (int x = 0; x < w + 2 * r; ++x)
                padded[size_t(x)] = sample(line, std::clamp(x - r, 0, w - 1), c);
            double* t = ringRow(y, c);
            std::fill(t, t + w, 0.0);
            for (int i = 0; i < taps; ++i) {
                const double ki = k[size_t(i)];
                const double* p = padded.data() + i;
                for (int x = 0; x < w; ++x)
                    t[x] += ki * p[x];
            }
        }
    };
    int blurred = 0;
    for (int y = 0; y < h; ++y) {
        // Rows below y are still as they came: only row y is written, after the rows it needs are blurred.
        while (blurred <= std::min(y + r, h - 1))
            horizontal(blurred++);
        uchar* line = work.scanLine(y);
        for (int c = 0; c < channels; ++c) {
            std::fill(blur.begin(), blur.end(), 0.0);
            for (int i = 0; i < taps; ++i) {
                const double ki = k[size_t(i)];
                const double* t = ringRow(std::clamp(y + i - r, 0, h - 1), c);
                for (int x = 0; x < w; ++x)
                    blur[size_t(x)] += ki * t[x];
            }
            for (int x = 0; x < w; ++x) {
                double v = sample(line, x, c);
                const double diff = v - blur[size_t(x)];
                // A value of 100 over a blur of 90 with amount 50 becomes 105.
                if (std::abs(diff) >= thr && diff != 0.0)
                    v += diff * amount / 100.0;
                const int out = std::clamp(static_cast<int>(std::lround(v)), 0, maxv);
                if (gray16) {
                    reinterpret_cast<uint16_t*>(line)[x] = uint16_t(out);
                } else if (gray) {
                    line[x] = uchar(out);
                } else {
                    QRgb& px = reinterpret_cast<QRgb*>(line)[x];
                    // Keeps the other two channels and alpha, so the channels can be sharpened one
                    // after another on the same row.
                    px = c == 0 ? qRgba(out, qGreen(px), qBlue(px), qAlpha(px))
                         : c == 1 ? qRgba(qRed(px), out, qBlue(px), qAlpha(px))
                                  : qRgba(qRed(px), qGreen(px), out, qAlpha(px));
                }
            }
        }
    }
    Store(img, std::move(work));
}

// Rescales the lowest and highest stored value; in a colour picture red, green and blue count
// together. Values 0 to 4095 with slope 1 and intercept -1024 span -1024 to 3071, so the width is
// 4095 and the centre 1024, rounded from 1023.5.
Window AutoWindow(const QImage& imgIn, double slope, double intercept)
{
    QImage img = Normalised(imgIn);
    if (img.isNull() || img.width() <= 0 || img.height() <= 0)
        return {};
    // The stored range; the rescale is monotone, so its ends map to the ends of the rescaled range.
    int vmin = 0, vmax = 0;
    bool first = true;
    auto take = [&](int v) {
        if (first || v < vmin)
            vmin = v;
        if (first || v > vmax)
            vmax = v;
        first = false;
    };
    const bool gray16 = IsGray16(img);
    const bool gray8 = img.format() == QImage::Format_Grayscale8;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* line = img.constScanLine(y);
        if (gray16) {
            const auto* s = reinterpret_cast<const uint16_t*>(line);
            const auto [lo, hi] = std::minmax_element(s, s + img.width());
            take(*lo);
            take(*hi);
        } else if (gray8) {
            const auto [lo, hi] = std::minmax_element(line, line + img.width());
            take(*lo);
            take(*hi);
        } else {
            for (int x = 0; x < img.width(); ++x) {
                const QRgb c = reinterpret_cast<const QRgb*>(line)[x];
                take(qRed(c));
                take(qGreen(c));
                take(qBlue(c));
            }
        }
    }
    const double a = double(vmin) * slope + intercept;
    const double b = double(vmax) * slope + intercept;
    // A negative slope swaps the two ends, so they are put in order before the width is taken.
    const double lo = std::min(a, b), hi = std::max(a, b);
    Window w;
    w.width = std::max(1, static_cast<int>(std::lround(hi - lo)));
    w.center = static_cast<int>(std::lround((hi + lo) / 2.0));
    return w;
}

} // namespace ImageFilters
