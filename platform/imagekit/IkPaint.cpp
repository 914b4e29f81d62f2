// Painting of an image into a view. Only the pixels that show go through the display transform, and they go
// straight into the painter's image when it paints on one; the pixels picked are those the painter would pick
// drawing the whole displayed image at the same place.
#include "ImageKit.h"
#include "IkInternal.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <vector>

namespace ik {
namespace {

using detail::ImageRec;

// What the shown levels of an image depend on; `colour` adds what only a palette's colours depend on.
struct ShownKey {
    bool valid = false;
    PixelFormat fmt = PixelFormat::Gray8;
    int significantBits = 0, offset = 0;
    bool inverse = false;
    bool params = false;
    double slope = 0, intercept = 0, contrast = 0, colorContrast = 0, colorBrightness = 0;
    int center = 0, width = 0;
    bool hasPadding = false;
    int padding = 0;
    std::vector<uint8_t> grayLut;
    QVector<QRgb> palette;

    bool Matches(const ImageRec* r, bool colour) const {
        const DisplayState& d = r->display;
        return valid && fmt == r->fmt && significantBits == r->significantBits && offset == r->offset &&
               inverse == r->inverseGray && params == d.grayParamsSet && slope == d.slope &&
               intercept == d.intercept && contrast == d.contrast && center == d.center && width == d.width &&
               hasPadding == d.hasPadding && padding == d.padding && grayLut == d.grayLut &&
               (!colour || (colorContrast == d.colorContrast && colorBrightness == d.colorBrightness &&
                            palette == r->palette));
    }
    void Take(const ImageRec* r) {
        const DisplayState& d = r->display;
        valid = true;
        fmt = r->fmt;
        significantBits = r->significantBits;
        offset = r->offset;
        inverse = r->inverseGray;
        params = d.grayParamsSet;
        slope = d.slope;
        intercept = d.intercept;
        contrast = d.contrast;
        center = d.center;
        width = d.width;
        colorContrast = d.colorContrast;
        colorBrightness = d.colorBrightness;
        hasPadding = d.hasPadding;
        padding = d.padding;
        grayLut = d.grayLut;
        palette = r->palette;
    }
};

// The last few tables of each thread: a repaint after a change builds its table once, the frames after it find it.
template <typename T>
struct ShownCache {
    struct Entry {
        ShownKey key;
        std::vector<T> table;
    };
    Entry entries[4];
    unsigned next = 0;

    // The table for r, and whether it is new (to be filled by the caller).
    std::pair<std::vector<T>*, bool> Find(const ImageRec* r, bool colour) {
        for (Entry& e : entries)
            if (e.key.Matches(r, colour))
                return {&e.table, false};
        Entry& e = entries[next++ % 4];
        e.key.Take(r);
        e.table.resize(r->fmt == PixelFormat::Gray16 ? 65536 : 256);
        return {&e.table, true};
    }
};

}  // namespace

const QRgb* detail::ShownColours(const ImageRec* r) {
    thread_local ShownCache<QRgb> cache;
    const auto [colours, fresh] = cache.Find(r, true);
    if (!fresh)
        return colours->data();
    const DisplayState& d = r->display;
    const bool gray16 = r->fmt == PixelFormat::Gray16;
    const int n = int(colours->size());
    if (!gray16 && !r->palette.isEmpty()) {
        uint8_t t[256];
        for (int i = 0; i < 256; ++i) t[i] = detail::ColorAdjust(i, d.colorContrast, d.colorBrightness);
        for (int v = 0; v < n; ++v) {
            const QRgb c = v < r->palette.size() ? r->palette[v] : qRgb(v, v, v);
            (*colours)[size_t(v)] = qRgb(t[qRed(c)], t[qGreen(c)], t[qBlue(c)]);
        }
        return colours->data();
    }
    const uint8_t* levels = detail::ShownGrayLevels(r);
    for (int v = 0; v < n; ++v)
        (*colours)[size_t(v)] = qRgb(levels[v], levels[v], levels[v]);
    return colours->data();
}

const uint8_t* detail::ShownGrayLevels(const ImageRec* r) {
    thread_local ShownCache<uint8_t> cache;
    const auto [levels, fresh] = cache.Find(r, false);
    if (!fresh)
        return levels->data();
    const DisplayState& d = r->display;
    const bool gray16 = r->fmt == PixelFormat::Gray16;
    const int n = int(levels->size());
    const uint8_t* window = d.grayParamsSet && d.grayLut.empty()
                                ? detail::WindowTable(d.slope, d.intercept, d.center, d.width, d.contrast,
                                                      gray16 ? r->offset : 0)
                                : nullptr;
    const int shift = std::clamp(r->significantBits, 9, 16) - 8;
    const int maxv = (1 << std::max(1, r->significantBits)) - 1;
    const int held = d.padding + r->offset;
    if (window && d.grayLut.empty()) {
        // The window's own table, turned over and with the padding value black: a copy and one pass.
        uint8_t* out = levels->data();
        std::memcpy(out, window, size_t(n));
        if (r->inverseGray)
            for (int v = 0; v < n; ++v) out[v] = uint8_t(255 - out[v]);
        if (d.hasPadding && held >= 0 && held < n)
            out[held] = 0;
        return out;
    }
    for (int v = 0; v < n; ++v) {
        int g;
        if (!d.grayLut.empty())
            g = d.grayLut[std::min<size_t>(size_t(v), d.grayLut.size() - 1)];
        else if (window)
            g = window[v];
        else if (gray16)
            g = std::min(255, v >> shift);
        else if (r->significantBits < 8)
            g = std::min(255, v * 255 / maxv);
        else
            g = v;
        if (r->inverseGray)
            g = 255 - g;
        if (d.hasPadding && v == held)
            g = 0;
        (*levels)[size_t(v)] = uint8_t(g);
    }
    return levels->data();
}

namespace {

// One row of shown pixels: source row sy at the source columns xs.
struct RowSource {
    const ImageRec* r = nullptr;
    const QRgb* table = nullptr;  // gray and palette images
    uint8_t adjust[256] = {};     // colour images

    explicit RowSource(const ImageRec* rec) : r(rec) {
        if (r->fmt == PixelFormat::Gray16 || r->fmt == PixelFormat::Gray8) {
            table = detail::ShownColours(r);
        } else {
            for (int i = 0; i < 256; ++i)
                adjust[i] = detail::ColorAdjust(i, r->display.colorContrast, r->display.colorBrightness);
        }
    }

    void Row(int sy, const int* xs, int count, QRgb* out) const {
        const uint8_t* row = r->pixels.data() + size_t(sy) * size_t(r->rowBytes());
        if (r->fmt == PixelFormat::Gray16) {
            const auto* p = reinterpret_cast<const uint16_t*>(row);
            for (int k = 0; k < count; ++k) out[k] = table[p[xs[k]]];
        } else if (r->fmt == PixelFormat::Gray8) {
            for (int k = 0; k < count; ++k) out[k] = table[row[xs[k]]];
        } else {
            const int bpp = BytesPerPixel(r->fmt);
            for (int k = 0; k < count; ++k) {
                const uint8_t* p = row + size_t(xs[k]) * size_t(bpp);
                out[k] = qRgb(adjust[p[0]], adjust[p[1]], adjust[p[2]]);
            }
        }
    }
};

// The painter's sampling of an image drawn scaled over [origin, origin + length) of one device axis:
// a device pixel shows when its centre is inside, and takes the source pixel its centre maps to, stepping
// along a row in 16.16 fixed point from the row's first shown pixel.
struct Axis {
    double origin = 0, length = 0, scale = 1;
    int size = 0;

    int First() const { return int(std::floor(origin + 0.5)); }
    int Last() const { return int(std::floor(origin + length - 0.5)); }  // inclusive
    double Inverse() const { return 1.0 / scale; }
    double Shift() const { return -(origin + scale / 65536.0) * Inverse(); }
    int At(int device) const {
        const int f = int((Inverse() * (device + 0.5) + Shift()) * 65536.0);
        return std::clamp(f >> 16, 0, size - 1);
    }
    void Run(int start, int count, int* out) const {
        const int step = int(Inverse() * 65536.0);
        int f = int((Inverse() * (start + 0.5) + Shift()) * 65536.0);
        for (int k = 0; k < count; ++k, f += step) out[k] = std::clamp(f >> 16, 0, size - 1);
    }
};

bool PaintsOnImage(QPainter& painter, QImage** target) {
    QPaintDevice* dev = painter.device();
    if (!dev || dev->devType() != QInternal::Image)
        return false;
    auto* img = static_cast<QImage*>(dev);
    const QImage::Format f = img->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
        return false;
    if (painter.compositionMode() != QPainter::CompositionMode_SourceOver || painter.opacity() != 1.0)
        return false;
    *target = img;
    return true;
}

}  // namespace

void PaintDisplay(Handle h, QPainter& painter, const QRect& client) {
    ImageRec* r = detail::Get(h);
    if (!r)
        return;
    const DisplayState& d = r->display;
    const double w = r->width * d.zoomX;
    const double hh = r->height * d.zoomY;
    // Centre the image when it is smaller than the client; otherwise the scroll position decides.
    const double x = w < client.width() ? client.x() + (client.width() - w) / 2.0 : client.x() - d.scroll.h.pos;
    const double y = hh < client.height() ? client.y() + (client.height() - hh) / 2.0 : client.y() - d.scroll.v.pos;
    const bool smooth = d.qualityA != 0 || d.qualityB != 0;
    const QTransform device = painter.deviceTransform();
    const bool plain = device.type() <= QTransform::TxTranslate && device.dx() == std::floor(device.dx()) &&
                       device.dy() == std::floor(device.dy());
    if (r->width <= 0 || r->height <= 0 || !(w > 0) || !(hh > 0)) {
        painter.fillRect(client, QColor(d.background));
        return;
    }

    // What can show: the client, within the painter's clip and the region being repainted.
    QRect shownArea = client;
    if (painter.hasClipping())
        shownArea &= painter.clipBoundingRect().toAlignedRect();
    const int tx = int(device.dx()), ty = int(device.dy());
    if (plain && painter.paintEngine() && !painter.paintEngine()->systemClip().isEmpty())
        shownArea &= painter.paintEngine()->systemClip().boundingRect().translated(-tx, -ty);

    // Gray pictures are sampled as the painter samples an 8-bit gray image; colour ones keep the painter's own way.
    const bool gray = r->fmt == PixelFormat::Gray16 || (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty());
    if (plain && !smooth && gray) {
        const Axis ax{x + tx, w, w / r->width, r->width};
        const Axis ay{y + ty, hh, hh / r->height, r->height};
        const QRect area = shownArea.translated(tx, ty);
        const int x0 = std::max(ax.First(), area.left()), x1 = std::min(ax.Last(), area.right());
        const int y0 = std::max(ay.First(), area.top()), y1 = std::min(ay.Last(), area.bottom());
        const QRect shown = x0 <= x1 && y0 <= y1 ? QRect(QPoint(x0, y0), QPoint(x1, y1)) : QRect();
        for (const QRect& band : QRegion(client).subtracted(QRegion(shown.translated(-tx, -ty))))
            painter.fillRect(band, QColor(d.background));
        if (shown.isEmpty())
            return;
        // A row's first shown pixel is where the painter's span starts, at the client's edge at the latest.
        const int spanStart = std::max(ax.First(), client.left() + tx);
        std::vector<int> xs(size_t(x1 - spanStart + 1));
        ax.Run(spanStart, int(xs.size()), xs.data());
        const int* cols = xs.data() + (x0 - spanStart);
        const RowSource src(r);
        QImage* target = nullptr;
        const bool direct = PaintsOnImage(painter, &target) &&
                            (!painter.hasClipping() || painter.clipRegion().rectCount() == 1) &&
                            painter.paintEngine()->systemClip().rectCount() <= 1 &&
                            QRect(QPoint(0, 0), target->size()).contains(shown);
        if (direct) {
            for (int yy = y0; yy <= y1; ++yy)
                src.Row(ay.At(yy), cols, x1 - x0 + 1,
                        reinterpret_cast<QRgb*>(const_cast<uchar*>(target->constScanLine(yy))) + x0);
        } else {
            QImage tile(shown.size(), QImage::Format_RGB32);
            for (int yy = y0; yy <= y1; ++yy)
                src.Row(ay.At(yy), cols, x1 - x0 + 1, reinterpret_cast<QRgb*>(tile.scanLine(yy - y0)));
            painter.drawImage(QPoint(x0 - tx, y0 - ty), tile);
        }
        return;
    }

    // Smoothed or transformed: the shown part of the image, with a margin for the filter, drawn by the painter.
    painter.fillRect(client, QColor(d.background));
    const QRectF area = QRectF(shownArea) & QRectF(x, y, w, hh);
    if (area.isEmpty())
        return;
    const double zx = w / r->width, zy = hh / r->height;
    const int sx0 = std::max(0, int(std::floor((area.left() - x) / zx)) - 2);
    const int sy0 = std::max(0, int(std::floor((area.top() - y) / zy)) - 2);
    const int sx1 = std::min(r->width, int(std::ceil((area.right() - x) / zx)) + 2);
    const int sy1 = std::min(r->height, int(std::ceil((area.bottom() - y) / zy)) + 2);
    if (sx0 >= sx1 || sy0 >= sy1)
        return;
    QImage part(sx1 - sx0, sy1 - sy0, QImage::Format_RGB32);
    std::vector<int> xs(size_t(sx1 - sx0));
    for (int k = 0; k < int(xs.size()); ++k) xs[size_t(k)] = sx0 + k;
    const RowSource src(r);
    for (int sy = sy0; sy < sy1; ++sy)
        src.Row(sy, xs.data(), int(xs.size()), reinterpret_cast<QRgb*>(part.scanLine(sy - sy0)));
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setClipRect(client, Qt::IntersectClip);
    painter.drawImage(QRectF(x + sx0 * zx, y + sy0 * zy, part.width() * zx, part.height() * zy), part);
    painter.restore();
}

}  // namespace ik
