/*
 * Adjusts tone and sharpness of QImage pictures, turns and copies them, and makes ARGB versions
 * for display and thumbnails. The tone functions work in place on one format, Grayscale16 or
 * ARGB32, and leave a null image or another format untouched. The 8 and 14 in the grey functions'
 * names set the top level, 255 or 16383; the samples are 16 bits wide in both. Contrast and gamma
 * are tabulated once per call and then looked up per sample. Turning goes through one integer map
 * into a new picture that replaces the old one at the end.
 */
#include "BitmapFilters.h"

#include "CMedImage.h"
#include "ImageKit.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
constexpr int kMax14 = 16383;

bool IsGray16(const QImage& image) { return !image.isNull() && image.format() == QImage::Format_Grayscale16; }
bool IsArgb(const QImage& image) { return !image.isNull() && image.format() == QImage::Format_ARGB32; }

// scanLine() detaches a picture that shares its pixels, so writing through this row cannot change
// another QImage; the const version below reads without that copy.
quint16* GrayRow(QImage& image, int y) { return reinterpret_cast<quint16*>(image.scanLine(y)); }
const quint16* GrayRow(const QImage& image, int y) { return reinterpret_cast<const quint16*>(image.constScanLine(y)); }

// Goes row by row because QImage pads its rows to four bytes: a 16-bit picture of odd width has
// two spare bytes at the end of each.
template <typename F>
void ForEachSample(QImage& image, F&& f)
{
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        quint16* row = GrayRow(image, y);
        for (int x = 0; x < w; ++x)
            row[x] = f(row[x]);
    }
}

// Samples up to `known` go through the table, anything above it through f itself (out-of-range input stays exact).
template <typename F>
void MapSamples(QImage& image, int known, F&& f)
{
    // One entry more than known, since known itself is a valid index: 255 needs 256 entries.
    std::vector<quint16> table(size_t(known) + 1);
    for (int v = 0; v <= known; ++v)
        table[size_t(v)] = f(v);
    ForEachSample(image, [&](quint16 v) { return v <= known ? table[v] : f(v); });
}

// Expects a picture with at least one pixel, which the callers ensure by testing for null first;
// otherwise lo would come out above hi.
void MinMax(const QImage& image, int* lo, int* hi)
{
    int mn = 65535, mx = 0;
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        const quint16* row = GrayRow(image, y);
        for (int x = 0; x < w; ++x) {
            mn = std::min<int>(mn, row[x]);
            mx = std::max<int>(mx, row[x]);
        }
    }
    *lo = mn;
    *hi = mx;
}

// Blue, green and red through one table; alpha opaque.
void MapArgb(QImage& image, const uchar table[256])
{
    // In memory an ARGB32 pixel lies as blue, green, red, alpha on little-endian machines, hence
    // the byte offsets below.
    const int w = image.width();
    for (int y = 0; y < image.height(); ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = table[p[0]];
            p[1] = table[p[1]];
            p[2] = table[p[2]];
            p[3] = 255;
        }
    }
}

// -100 gives 0, 0 gives 1 and 100 gives 2.
double ContrastFactor(int contrast) { return (contrast + 100) / 100.0; }

// Contrast 0 is the neutral position of the slider: the formula's round trip through v / 255 would otherwise lose a
// level on some samples (1 -> 0, 2 -> 1, ...).
int Contrast8Value(int v, int contrast)
{
    if (contrast == 0)
        return v;
    // Stretches around the middle of the range and drops the fraction: v 200 at contrast 50 has k
    // 1.5 and r 236.25, which gives 236. At contrast -100 every level becomes 127.
    const double k = ContrastFactor(contrast);
    const double r = ((v / 255.0 - 0.5) * k + 0.5) * 255.0;
    return std::clamp(int(r), 0, 255);
}

// A larger gamma gives a smaller exponent and a brighter picture: 100 gives 2.0, 200 gives 1.0 (no
// change) and 250 gives 0.5.
float GammaExponent(int gamma) { return float(300 - gamma) / 100.0f; }

// x^γ in single precision, the power itself taken exactly and rounded once.
float GammaPower(float x, float exponent) { return float(std::pow(double(x), double(exponent))); }

int Gamma8Value(int v, float exponent)
{
    const float x = float(v) / 255.0f;
    const float p = GammaPower(x, exponent);
    // Rounds to the nearest level, unlike the contrast formula: v 128 with exponent 2 gives 64.25
    // and so 64.
    return std::clamp(int(p * 255.0f + 0.5f), 0, 255);
}

// Forward map of RotateFlipByState: destination (x', y') = (ax*x + ay*y + a0, bx*x + by*y + b0).
struct Orientation {
    int ax = 1, ay = 0, a0 = 0, bx = 0, by = 1, b0 = 0;
    int w = 0, h = 0;  // the destination's size
    bool identity() const { return ax == 1 && ay == 0 && a0 == 0 && bx == 0 && by == 1 && b0 == 0; }
};

// Combines turn and mirrors into one map, so Reorient moves each pixel just once. The mirrors act
// on the turned picture, which makes the order matter for quarter turns.
Orientation OrientationOf(int w, int h, int mirrorH, int mirrorV, int turns)
{
    Orientation o;
    // Brings any count into 0 to 3, negative ones too: -1 becomes 3, a quarter turn
    // counter-clockwise.
    switch (((turns % 4) + 4) % 4) {
    case 0:
        o = {1, 0, 0, 0, 1, 0, w, h};
        break;
    case 1:  // clockwise: the left column becomes the top row
        o = {0, -1, h - 1, 1, 0, 0, h, w};
        break;
    case 2:
        o = {-1, 0, w - 1, 0, -1, h - 1, w, h};
        break;
    default:
        o = {0, 1, 0, -1, 0, w - 1, h, w};
        break;
    }
    // Mirroring replaces x' by w - 1 - x' with the destination's width: at width 4, column 0
    // becomes column 3. Both mirrors on a half turn cancel out and give the identity again.
    if (mirrorH) {
        o.ax = -o.ax;
        o.ay = -o.ay;
        o.a0 = o.w - 1 - o.a0;
    }
    if (mirrorV) {
        o.bx = -o.bx;
        o.by = -o.by;
        o.b0 = o.h - 1 - o.b0;
    }
    return o;
}

template <typename Pixel>
void Reorient(const QImage& src, QImage& dst, const Orientation& o)
{
    const qsizetype bpl = dst.bytesPerLine();
    uchar* base = dst.bits();
    // Byte distance in the destination between two neighbouring source pixels. For a clockwise
    // turn ax is 0 and bx is 1, so each step goes down one destination row.
    const qsizetype step = qsizetype(o.ax) * qsizetype(sizeof(Pixel)) + qsizetype(o.bx) * bpl;
    for (int y = 0; y < src.height(); ++y) {
        const auto* row = reinterpret_cast<const Pixel*>(src.constScanLine(y));
        // Where the row's first pixel lands. Clockwise with height 3, source row 0 starts at
        // column 2 and row 2 at column 0.
        uchar* p = base + qsizetype(o.by * y + o.b0) * bpl + qsizetype(o.ay * y + o.a0) * qsizetype(sizeof(Pixel));
        for (int x = 0; x < src.width(); ++x, p += step)
            std::memcpy(p, row + x, sizeof(Pixel));
    }
}

// Byte arrays keep the size at exactly 3 without padding, which Reorient relies on for its
// offsets.
struct Pixel24 {
    uchar b[3];
};
struct Pixel64 {
    uchar b[8];
};
} // namespace

// The pointer is valid only while the image lives and keeps its buffer. Rows follow each other at
// bytesPerLine(), which can be more than the pixels take up.
uchar* LockWholeBitmap(QImage& image, QImage::Format format)
{
    if (image.isNull() || image.format() != format)
        return nullptr;
    return image.scanLine(0);
}

void AdjustBrightness8(QImage& image, int brightness)
{
    if (!IsGray16(image))
        return;
    // The clamp applies at brightness 0 too, so a sample above 255 comes out as 255.
    ForEachSample(image, [brightness](quint16 v) { return quint16(std::clamp(v + brightness, 0, 255)); });
}

void AdjustContrast8(QImage& image, int contrast)
{
    if (!IsGray16(image))
        return;
    MapSamples(image, 255, [contrast](int v) { return quint16(Contrast8Value(v, contrast)); });
}

void AdjustGamma8(QImage& image, int gamma)
{
    if (!IsGray16(image))
        return;
    const float exponent = GammaExponent(gamma);
    MapSamples(image, 255, [exponent](int v) { return quint16(Gamma8Value(v, exponent)); });
}

void AdjustBrightnessArgb(QImage& image, int brightness)
{
    if (!IsArgb(image))
        return;
    uchar table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = uchar(std::clamp(c + brightness, 0, 255));
    MapArgb(image, table);
}

void AdjustContrastArgb(QImage& image, int contrast)
{
    if (!IsArgb(image))
        return;
    uchar table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = uchar(Contrast8Value(c, contrast));
    MapArgb(image, table);
}

void AdjustGammaArgb(QImage& image, int gamma)
{
    if (!IsArgb(image))
        return;
    const float exponent = GammaExponent(gamma);
    uchar table[256];
    for (int c = 0; c < 256; ++c)
        table[c] = uchar(Gamma8Value(c, exponent));
    MapArgb(image, table);
}

// Stretches the levels found to 0..16383: with lo 1000 and hi 5000, a sample of 3000 becomes 8191.
void NormalizeGray14(QImage& image)
{
    if (!IsGray16(image))
        return;
    int lo = 0, hi = 0;
    MinMax(image, &lo, &hi);
    // Keeps the division below from dividing by zero; a flat picture then becomes 0 throughout.
    if (hi == lo)
        hi = lo + 1;
    const qint64 range = hi - lo;
    std::vector<quint16> table(size_t(hi - lo) + 1);
    for (int v = lo; v <= hi; ++v)
        table[size_t(v - lo)] = quint16(qint64(v - lo) * kMax14 / range);
    ForEachSample(image, [&](quint16 v) { return table[size_t(v - lo)]; });
}

void AdjustBrightness14(QImage& image, int brightness)
{
    if (!IsGray16(image))
        return;
    // Scales the 8-bit step to 14 bits: 51 becomes 3276 and -51 becomes -3276.
    const int d = brightness * kMax14 / 255;
    ForEachSample(image, [d](quint16 v) { return quint16(std::clamp(v + d, 0, kMax14)); });
}

// The flat-picture test comes before the test for contrast 0, so such a picture turns black even
// at the neutral setting.
void AdjustContrast14(QImage& image, int contrast)
{
    if (!IsGray16(image))
        return;
    int lo = 0, hi = 0;
    MinMax(image, &lo, &hi);
    const int m = (hi - lo) / 2;
    // No range to stretch (a flat picture, or one of two neighbouring levels): black rather than a division by zero.
    if (m == 0) {
        ForEachSample(image, [](quint16) { return quint16(0); });
        return;
    }
    if (contrast == 0)
        return;
    const double k = ContrastFactor(contrast);
    std::vector<quint16> table(size_t(hi - lo) + 1);
    for (int v = lo; v <= hi; ++v) {
        // Levels are scaled around m / 2: with lo 0, hi 2000 and contrast 100, m is 1000 and k is
        // 2, so 1000 becomes 1500 while 200 falls to -100 and is clamped to 0.
        const double r = ((double(v) / m - 0.5) * k + 0.5) * m;
        table[size_t(v - lo)] = quint16(std::trunc(std::clamp(r, 0.0, double(kMax14))));
    }
    ForEachSample(image, [&](quint16 v) { return table[size_t(v - lo)]; });
}

// Works on the fixed range of 16383, not on the levels found, and drops the fraction: 8192 with
// exponent 2 becomes 4096.
void AdjustGamma14(QImage& image, int gamma)
{
    if (!IsGray16(image))
        return;
    const float exponent = GammaExponent(gamma);
    MapSamples(image, kMax14, [exponent](int v) {
        const float x = float(v) / float(kMax14);
        const float p = GammaPower(x, exponent);
        // Samples beyond 14 bits are out of the family's range; they end at its top instead of wrapping.
        return quint16(std::clamp(int(p * float(kMax14)), 0, kMax14));
    });
}

// Copies the samples into a CMedImage, sharpens there and copies them back. The picture is written
// only at the end, so a failed load leaves it as it was.
void SharpenGray14(QImage& image, int level)
{
    if (!IsGray16(image))
        return;
    int lo = 0, hi = 0;
    MinMax(image, &lo, &hi);
    // Nothing to stretch or sharpen; the automatic window of a single level would turn it white.
    if (lo == hi)
        return;
    const int w = image.width(), h = image.height();
    // Rows without QImage's padding, so that they follow each other at exactly w samples.
    std::vector<uint16_t> samples(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        std::memcpy(samples.data() + size_t(y) * size_t(w), GrayRow(image, y), size_t(w) * 2);

    CMedImage work;
    work.m_Info.ImageWidth = w;
    work.m_Info.ImageHeight = h;
    // Packed rows as they are; no dataset is needed for a picture that never leaves this function.
    if (!work.LoadImageFromBuffer(samples.data(), nullptr, true))
        return;
    // The mask's threshold is counted in steps of the picture's own 14-bit range.
    ik::SetSignificantBits(work.m_hImage, 14);
    work.SharpenByLevel(std::max(0, level));
    work.CopyPixelsTo8Bit(samples.data(), w, h);
    for (int y = 0; y < h; ++y)
        std::memcpy(GrayRow(image, y), samples.data() + size_t(y) * size_t(w), size_t(w) * 2);
}

void RotateFlipByState(QImage& image, int h, int v, int r)
{
    // Pixels have to be whole bytes to be moved one by one, so 1-bit pictures are left alone.
    if (image.isNull() || image.depth() % 8 != 0)
        return;
    const Orientation o = OrientationOf(image.width(), image.height(), h, v, r);
    if (o.identity())
        return;
    QImage turned(o.w, o.h, image.format());
    if (turned.isNull())
        return;
    turned.setColorTable(image.colorTable());
    // A quarter turn swaps the axes, and the horizontal and vertical resolution have to swap with
    // them.
    const bool crosswise = o.ax == 0;
    turned.setDotsPerMeterX(crosswise ? image.dotsPerMeterY() : image.dotsPerMeterX());
    turned.setDotsPerMeterY(crosswise ? image.dotsPerMeterX() : image.dotsPerMeterY());
    switch (image.depth()) {
    case 8:
        Reorient<quint8>(image, turned, o);
        break;
    case 16:
        Reorient<quint16>(image, turned, o);
        break;
    case 24:
        Reorient<Pixel24>(image, turned, o);
        break;
    case 32:
        Reorient<quint32>(image, turned, o);
        break;
    case 64:
        Reorient<Pixel64>(image, turned, o);
        break;
    default:
        return;
    }
    image = std::move(turned);
}

// A copy with a buffer of its own, where assigning a QImage would share the pixels. The colour
// table goes along, as indexed pixels mean nothing without it.
std::unique_ptr<QImage> CloneBitmapPixels(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    auto copy = std::make_unique<QImage>(image.width(), image.height(), image.format());
    if (copy->isNull())
        return nullptr;
    copy->setColorTable(image.colorTable());
    const size_t rowBytes = size_t(image.width()) * size_t(image.depth()) / 8;
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(copy->scanLine(y), image.constScanLine(y), rowBytes);
    return copy;
}

std::unique_ptr<QImage> Gray14ToArgb(const QImage& gray)
{
    if (!IsGray16(gray))
        return nullptr;
    auto out = std::make_unique<QImage>(gray.width(), gray.height(), QImage::Format_ARGB32);
    if (out->isNull())
        return nullptr;
    // Built once: every paint of the raw view converts through it.
    static const std::vector<QRgb> table = [] {
        std::vector<QRgb> t(65536);
        for (int v = 0; v < 65536; ++v) {
            // 8192 gives level 127 and 16383 gives 255; the mask keeps only the low byte.
            const int level = (v * 255 / kMax14) & 0xFF;
            t[size_t(v)] = qRgba(level, level, level, 255);
        }
        return t;
    }();
    const int w = gray.width();
    for (int y = 0; y < gray.height(); ++y) {
        const quint16* src = GrayRow(gray, y);
        auto* dst = reinterpret_cast<QRgb*>(out->scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = table[src[x]];
    }
    return out;
}

// The largest rectangle of the picture's shape within 120 x 120, centred: 200 x 100 gives 120 x 60
// at top 30. A very long, thin picture can come out with a side of 0, which MakeThumbnailPicture
// tests for.
QRect ThumbnailFitRect(int w, int h)
{
    if (w <= 0 || h <= 0)
        return {};
    const float side = 120.0f;
    const float r = float(w) / float(h);
    const float t = side / side;
    if (t <= r) {
        const int height = int(side / r);
        const int top = int(side - side / r) >> 1;
        return QRect(0, top, 120, height);
    }
    const int width = int(side * r);
    const int left = int(side - side * r) >> 1;
    return QRect(left, 0, width, 120);
}

// The same fit for a view of any size: a 200 x 100 picture in a 300 x 300 view gets 300 x 150 at
// top 75.
QRect RawViewFitRect(int w, int h, int cw, int ch)
{
    if (w <= 0 || h <= 0 || cw <= 0 || ch <= 0)
        return {};
    const float r = float(w) / float(h);
    const float t = float(cw) / float(ch);
    if (t <= r) {
        const int height = int(float(cw) / r);
        return QRect(0, (ch - height) >> 1, cw, height);
    }
    const int width = int(r * float(ch));
    return QRect((cw - width) >> 1, 0, width, ch);
}

// Stretches the levels found in the picture to 0..255, unlike the fixed scale of Gray14ToArgb:
// with lo 100 and hi 300, a sample of 200 becomes 127.
QImage GrayToDisplay(const QImage& gray16)
{
    if (!IsGray16(gray16))
        return {};
    int lo = 0, hi = 0;
    MinMax(gray16, &lo, &hi);
    QImage out(gray16.width(), gray16.height(), QImage::Format_ARGB32);
    if (out.isNull())
        return {};
    // Starts as opaque black, which is what a flat picture keeps, since the division below is
    // skipped for it.
    std::vector<QRgb> table(size_t(hi - lo) + 1, qRgba(0, 0, 0, 255));
    if (hi > lo)
        for (int v = lo; v <= hi; ++v) {
            const int level = (v - lo) * 255 / (hi - lo);
            table[size_t(v - lo)] = qRgba(level, level, level, 255);
        }
    const int w = gray16.width();
    for (int y = 0; y < gray16.height(); ++y) {
        const quint16* src = GrayRow(gray16, y);
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x)
            dst[x] = table[size_t(src[x] - lo)];
    }
    return out;
}

// The result is 120 x 120 whatever comes in: the free border stays transparent, and a null picture
// gives a fully transparent thumbnail.
QImage MakeThumbnailPicture(const QImage& picture)
{
    QImage thumb(120, 120, QImage::Format_ARGB32);
    thumb.fill(Qt::transparent);
    const QImage source = IsGray16(picture) ? GrayToDisplay(picture) : picture;
    const QRect fit = ThumbnailFitRect(source.width(), source.height());
    if (source.isNull() || fit.isEmpty())
        return thumb;
    QPainter painter(&thumb);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fit, source, source.rect());
    return thumb;
}
