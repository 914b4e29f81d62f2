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

// Works on a plane of doubles per channel so one code path serves every depth.
struct Planes {
    int w = 0, h = 0, channels = 0;
    std::vector<std::vector<double>> data;
};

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

Planes ToPlanes(const QImage& img)
{
    Planes p;
    p.w = img.width();
    p.h = img.height();
    const bool gray = img.format() == QImage::Format_Grayscale8 || IsGray16(img);
    p.channels = gray ? 1 : 3;
    p.data.assign(p.channels, std::vector<double>(size_t(p.w) * p.h));
    for (int y = 0; y < p.h; ++y) {
        const uchar* line = img.constScanLine(y);
        for (int x = 0; x < p.w; ++x) {
            const size_t i = size_t(y) * p.w + x;
            if (IsGray16(img)) {
                p.data[0][i] = reinterpret_cast<const uint16_t*>(line)[x];
            } else if (gray) {
                p.data[0][i] = line[x];
            } else {
                const QRgb c = reinterpret_cast<const QRgb*>(line)[x];
                p.data[0][i] = qRed(c);
                p.data[1][i] = qGreen(c);
                p.data[2][i] = qBlue(c);
            }
        }
    }
    return p;
}

void FromPlanes(const Planes& p, QImage& img, int maxValue)
{
    const bool gray = p.channels == 1;
    for (int y = 0; y < p.h; ++y) {
        uchar* line = img.scanLine(y);
        for (int x = 0; x < p.w; ++x) {
            const size_t i = size_t(y) * p.w + x;
            auto clampv = [&](double v) { return std::clamp(static_cast<int>(std::lround(v)), 0, maxValue); };
            if (IsGray16(img)) {
                reinterpret_cast<uint16_t*>(line)[x] = uint16_t(clampv(p.data[0][i]));
            } else if (gray) {
                line[x] = uchar(clampv(p.data[0][i]));
            } else {
                QRgb& c = reinterpret_cast<QRgb*>(line)[x];
                c = qRgba(clampv(p.data[0][i]), clampv(p.data[1][i]), clampv(p.data[2][i]), qAlpha(c));
            }
        }
    }
}

std::vector<double> Kernel1D(double sigma)
{
    const int r = std::max(1, static_cast<int>(std::ceil(sigma * 3.0)));
    std::vector<double> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; ++i) {
        k[i + r] = std::exp(-(i * i) / (2.0 * sigma * sigma));
        sum += k[i + r];
    }
    for (double& v : k)
        v /= sum;
    return k;
}

std::vector<double> Convolve(const std::vector<double>& src, int w, int h, const std::vector<double>& k)
{
    const int r = int(k.size() / 2);
    std::vector<double> tmp(src.size()), out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * src[size_t(y) * w + std::clamp(x + i, 0, w - 1)];
            tmp[size_t(y) * w + x] = s;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int i = -r; i <= r; ++i)
                s += k[i + r] * tmp[size_t(std::clamp(y + i, 0, h - 1)) * w + x];
            out[size_t(y) * w + x] = s;
        }
    return out;
}

// Keeps the caller's format where it is gray 8/16 or 32-bit colour.
void Store(QImage& img, QImage&& work)
{
    if (work.format() != img.format() && img.format() != QImage::Format_Indexed8)
        work = work.convertToFormat(img.format());
    img = std::move(work);
}
} // namespace

int MaxValue(const QImage& img, int bitsStored)
{
    if (IsGray16(img)) {
        const int bits = std::clamp(bitsStored, 1, 16);
        return (1 << bits) - 1;
    }
    return 255;
}

void UnsharpMask(QImage& img, double radius, double amount, int threshold, int bitsStored)
{
    if (img.isNull() || radius <= 0.0)
        return;
    QImage work = Normalised(img);
    Planes p = ToPlanes(work);
    const int maxv = MaxValue(work, bitsStored);
    const double thr = threshold * (maxv / 255.0);
    const auto k = Kernel1D(radius);
    for (auto& plane : p.data) {
        const auto blur = Convolve(plane, p.w, p.h, k);
        for (size_t i = 0; i < plane.size(); ++i) {
            const double diff = plane[i] - blur[i];
            if (std::abs(diff) >= thr && diff != 0.0)
                plane[i] += diff * amount / 100.0;
        }
    }
    FromPlanes(p, work, maxv);
    Store(img, std::move(work));
}

Window AutoWindow(const QImage& imgIn, double slope, double intercept)
{
    QImage img = Normalised(imgIn);
    if (img.isNull())
        return {};
    const Planes p = ToPlanes(img);
    double lo = 0, hi = 0;
    bool first = true;
    for (const auto& plane : p.data)
        for (double v : plane) {
            const double m = v * slope + intercept;
            if (first || m < lo)
                lo = m;
            if (first || m > hi)
                hi = m;
            first = false;
        }
    Window w;
    w.width = std::max(1, static_cast<int>(std::lround(hi - lo)));
    w.center = static_cast<int>(std::lround((hi + lo) / 2.0));
    return w;
}

} // namespace ImageFilters
