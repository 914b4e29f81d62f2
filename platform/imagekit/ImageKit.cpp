/*
 * Holds images and lookup tables behind integer handles and does the work on them: creation, pixel
 * access, geometry and tone changes, rendering, loading and saving. Get resolves a handle to its
 * record, whose pixel buffer may be shared with a duplicate until one side writes through mut.
 * Processing functions change the stored pixels, while the display functions store settings that
 * rendering reads. Failure codes go to a shared, bounded error list; the return value says only
 * that something failed. Separate mutexes guard the handle maps, the error list and the hooks.
 */
#include "ImageKit.h"

#include "IkDicom.h"
#include "IkInternal.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <ranges>
#include <unordered_map>

namespace ik {
namespace {

// Guards the images, the tables, their input widths and the handle counter. It covers lookups and
// changes of the maps, not the contents of a record, so two threads working on one image must
// arrange that between themselves.
std::mutex g_mutex;
std::unordered_map<Handle, std::unique_ptr<detail::ImageRec>> g_images;
std::unordered_map<LutHandle, std::unique_ptr<std::vector<uint8_t>>> g_luts;
std::unordered_map<LutHandle, int> g_lutBits;
Handle g_nextHandle = 1;

std::mutex g_errMutex;
std::vector<ErrorEntry> g_errors;

std::mutex g_hookMutex;
std::function<int(Handle)> g_markHook;
std::function<void(Handle)> g_deletedHook;

std::atomic<int> g_quality{75};

// Call with g_mutex held. Images and tables draw from the same counter, and 0 is skipped on
// wrap-around because 0 means no handle.
Handle NextHandleLocked() {
    Handle h = g_nextHandle++;
    if (g_nextHandle == 0) g_nextHandle = 1;
    return h;
}

int Fail(int code, int line) {
    ReportError(code, QStringLiteral("imagekit"), line);
    return 1;
}

}  // namespace

// ---- error list ----
void ReportError(int code, const QString& module, int line, const QString& text) {
    std::lock_guard<std::mutex> lock(g_errMutex);
    // After 1000 entries new errors are dropped, so the list stays bounded and the earliest ones,
    // nearest the cause, are kept.
    if (g_errors.size() < 1000) g_errors.push_back({code, module, line, text});
}
int ErrorCount() {
    std::lock_guard<std::mutex> lock(g_errMutex);
    return int(g_errors.size());
}
bool ErrorGet(int index, ErrorEntry* entry) {
    std::lock_guard<std::mutex> lock(g_errMutex);
    if (index < 0 || index >= int(g_errors.size())) return false;
    if (entry) *entry = g_errors[size_t(index)];
    return true;
}
void ErrorClear() {
    std::lock_guard<std::mutex> lock(g_errMutex);
    g_errors.clear();
}

namespace detail {

// Takes over the vector without copying its bytes. The shared pointer refers to the first byte but
// owns the whole vector, which therefore lives as long as the last buffer that shares it.
PixelBuffer& PixelBuffer::operator=(std::vector<uint8_t>&& v) {
    auto owner = std::make_shared<std::vector<uint8_t>>(std::move(v));
    size_ = owner->size();
    data_ = std::shared_ptr<uint8_t>(owner, owner->data());
    return *this;
}

PixelBuffer PixelBuffer::Uninitialized(size_t bytes) {
    PixelBuffer b;
    // This form of new leaves the bytes unset, which saves clearing rows that are about to be
    // overwritten. At least one byte is allocated so that data_ is not null for a size of 0, and
    // the array deleter matches the array new.
    b.data_ = std::shared_ptr<uint8_t>(new uint8_t[std::max<size_t>(bytes, 1)], std::default_delete<uint8_t[]>());
    b.size_ = bytes;
    return b;
}

PixelBuffer PixelBuffer::Filled(size_t bytes, uint8_t value) {
    PixelBuffer b = Uninitialized(bytes);
    std::memset(b.data_.get(), value, bytes);
    return b;
}

// Copy on write. With a use count of 1 the pointer is returned directly; with 2 or more this
// buffer first gets its own copy, and the other holders keep the old bytes. Writes must go through
// here, and a pointer taken from data() earlier may afterwards refer to the old bytes.
uint8_t* PixelBuffer::mut() {
    if (data_ && data_.use_count() > 1) {
        PixelBuffer own = Uninitialized(size_);
        std::memcpy(own.data_.get(), data_.get(), size_);
        *this = std::move(own);
    }
    return data_.get();
}

// The lock covers the lookup only. The record is held by pointer, so it stays in place when the
// map grows, but the result dangles once ImageDelete has removed the handle.
ImageRec* Get(Handle h) {
    if (h == 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_images.find(h);
    return it == g_images.end() ? nullptr : it->second.get();
}

Handle Adopt(std::unique_ptr<ImageRec> rec) {
    std::lock_guard<std::mutex> lock(g_mutex);
    Handle h = NextHandleLocked();
    g_images[h] = std::move(rec);
    return h;
}

// Swaps in a new pixel buffer and drops the attributes that no longer fit the format. The vector
// must hold width x height x bytes per pixel; this is not checked. The palette survives only for
// Gray8, the offset only for Gray16. Callers that need to keep a depth below 8 bits must restore
// it afterwards, as Resize does.
void ReplacePixels(ImageRec* rec, PixelFormat fmt, int width, int height, std::vector<uint8_t>&& pixels) {
    rec->fmt = fmt;
    rec->width = width;
    rec->height = height;
    rec->pixels = std::move(pixels);
    if (fmt != PixelFormat::Gray8) rec->palette.clear();
    if (fmt != PixelFormat::Gray16) rec->offset = 0;
    if (fmt == PixelFormat::Rgb24 || fmt == PixelFormat::Rgba32) rec->inverseGray = false;
    if (fmt == PixelFormat::Gray16) {
        // A 12-bit image keeps its 12; an image that was 8-bit until now gets the full 16.
        if (rec->significantBits <= 8 || rec->significantBits > 16) rec->significantBits = 16;
    } else {
        rec->significantBits = 8;
    }
}

}  // namespace detail

using detail::Get;
using detail::ImageRec;

int BytesPerPixel(PixelFormat fmt) {
    switch (fmt) {
    case PixelFormat::Gray8: return 1;
    case PixelFormat::Gray16: return 2;
    case PixelFormat::Rgb24: return 3;
    case PixelFormat::Rgba32: return 4;
    }
    return 1;
}

// The memory comes uninitialised, so it is cleared here to black, or to transparent black for
// Rgba32. When creation failed h is 0, Get returns null and the 0 is passed on.
Handle ImageCreate(PixelFormat fmt, int width, int height) {
    const Handle h = detail::CreateForOverwrite(fmt, width, height);
    if (ImageRec* r = Get(h)) std::memset(r->pixels.mut(), 0, r->pixels.size());
    return h;
}

// The pixels are left unset: a caller must write all of them before the image is read.
Handle detail::CreateForOverwrite(PixelFormat fmt, int width, int height) {
    // The product is formed in 64 bits, since 65536 x 65536 would overflow an int. Up to 2^31
    // pixels pass: 65536 x 32768 is accepted, one more row is not.
    if (width <= 0 || height <= 0 || qint64(width) * height > (qint64(1) << 31)) {
        Fail(kErrBadArgument, __LINE__);
        return 0;
    }
    auto rec = std::make_unique<ImageRec>();
    rec->fmt = fmt;
    rec->width = width;
    rec->height = height;
    rec->significantBits = fmt == PixelFormat::Gray16 ? 16 : 8;
    try {
        rec->pixels = detail::PixelBuffer::Uninitialized(size_t(width) * size_t(height) * size_t(BytesPerPixel(fmt)));
    } catch (const std::bad_alloc&) {
        Fail(kErrMemory, __LINE__);
        return 0;
    }
    return detail::Adopt(std::move(rec));
}

bool ImageIsValid(Handle h) { return Get(h) != nullptr; }

// The record is taken out of the map under the lock, but the hook runs after the lock is released,
// so it may call functions that look up handles. By then h is no longer valid. The record itself
// is freed on return, after the hook and outside the lock. An unknown handle does nothing and
// calls no hook.
void ImageDelete(Handle h) {
    std::unique_ptr<ImageRec> victim;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_images.find(h);
        if (it == g_images.end()) return;
        victim = std::move(it->second);
        g_images.erase(it);
    }
    std::function<void(Handle)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        hook = g_deletedHook;
    }
    if (hook) hook(h);
}

Handle ImageDuplicate(Handle h) {
    ImageRec* src = Get(h);
    if (!src) {
        Fail(kErrBadHandle, __LINE__);
        return 0;
    }
    auto rec = std::make_unique<ImageRec>();
    rec->fmt = src->fmt;
    rec->width = src->width;
    rec->height = src->height;
    rec->significantBits = src->significantBits;
    rec->offset = src->offset;
    rec->inverseGray = src->inverseGray;
    // Shares the buffer; the bytes are copied when either image is first written through mut.
    rec->pixels = src->pixels;
    rec->palette = src->palette;
    rec->res = src->res;
    rec->display = src->display;
    rec->display.window = nullptr;
    rec->dicom = detail::CloneDicom(src->dicom.get());
    return detail::Adopt(std::move(rec));
}

bool ImageInfo(Handle h, int* width, int* height, int* bitsPerPixel) {
    ImageRec* r = Get(h);
    if (!r) return false;
    if (width) *width = r->width;
    if (height) *height = r->height;
    if (bitsPerPixel) {
        switch (r->fmt) {
        case PixelFormat::Gray8: *bitsPerPixel = 8; break;
        // Gray16 reports its depth, not its storage: a 12-bit image gives 12 although each pixel
        // takes 2 bytes. Use BytesPerPixel to compute sizes.
        case PixelFormat::Gray16: *bitsPerPixel = std::clamp(r->significantBits, 9, 16); break;
        case PixelFormat::Rgb24: *bitsPerPixel = 24; break;
        case PixelFormat::Rgba32: *bitsPerPixel = 32; break;
        }
    }
    return true;
}

PixelFormat ImageFormat(Handle h) {
    ImageRec* r = Get(h);
    return r ? r->fmt : PixelFormat::Gray8;
}

int ChannelCount(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return 0;
    switch (r->fmt) {
    case PixelFormat::Gray8:
    case PixelFormat::Gray16: return 1;
    case PixelFormat::Rgb24: return 3;
    case PixelFormat::Rgba32: return 4;
    }
    return 0;
}

int ChannelDepth(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return 0;
    return r->fmt == PixelFormat::Gray16 ? std::clamp(r->significantBits, 9, 16) : 8;
}

int SignificantBits(Handle h) {
    ImageRec* r = Get(h);
    return r ? r->significantBits : 0;
}

int PixelOffset(Handle h) {
    ImageRec* r = Get(h);
    return r ? r->offset : 0;
}

// Out-of-range values are pulled into the range the format allows: 8 becomes 9 for Gray16, 0
// becomes 1 for Gray8. Palette and colour images ignore the call.
void SetSignificantBits(Handle h, int bits) {
    ImageRec* r = Get(h);
    if (!r) return;
    if (r->fmt == PixelFormat::Gray16)
        r->significantBits = std::clamp(bits, 9, 16);
    else if (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty())
        r->significantBits = std::clamp(bits, 1, 8);
}

// LutBuildGray and WindowTable subtract their offset from a pixel to get its original value. The
// upper limit of 32768 covers signed 16-bit data, where a stored 0 then stands for -32768.
void SetPixelOffset(Handle h, int offset) {
    ImageRec* r = Get(h);
    if (r && r->fmt == PixelFormat::Gray16) r->offset = std::clamp(offset, 0, 1 << 15);
}

bool IsInverseGray(Handle h) {
    ImageRec* r = Get(h);
    return r && r->inverseGray;
}

void SetInverseGray(Handle h, bool inverse) {
    if (ImageRec* r = Get(h)) r->inverseGray = inverse;
}

QVector<QRgb> Palette(Handle h) {
    ImageRec* r = Get(h);
    return r ? r->palette : QVector<QRgb>();
}

void SetPalette(Handle h, const QVector<QRgb>& palette) {
    // Pixels are one byte, so entries past 256 could not be addressed and are cut off.
    if (ImageRec* r = Get(h); r && r->fmt == PixelFormat::Gray8) r->palette = palette.mid(0, 256);
}

uint8_t* PixelData(Handle h) {
    ImageRec* r = Get(h);
    // Goes through mut because the caller may write: an image sharing its buffer gets its own copy
    // first. The pointer lasts at most until the pixels are replaced or the image is deleted.
    return r && !r->pixels.empty() ? r->pixels.mut() : nullptr;
}

int RowBytes(Handle h) {
    ImageRec* r = Get(h);
    return r ? r->rowBytes() : 0;
}

bool RowGet(Handle h, int y, void* dest) {
    ImageRec* r = Get(h);
    if (!r || y < 0 || y >= r->height || !dest) return false;
    std::memcpy(dest, r->pixels.data() + size_t(y) * size_t(r->rowBytes()), size_t(r->rowBytes()));
    return true;
}

bool RowSet(Handle h, int y, const void* src) {
    ImageRec* r = Get(h);
    if (!r || y < 0 || y >= r->height || !src) return false;
    std::memcpy(r->pixels.mut() + size_t(y) * size_t(r->rowBytes()), src, size_t(r->rowBytes()));
    return true;
}

int ImageFromBlock(PixelFormat fmt, int width, int height, const void* data, size_t bytes, bool bottomUp,
                   Handle* out) {
    if (!out) return Fail(kErrBadArgument, __LINE__);
    *out = 0;
    if (!data || width <= 0 || height <= 0) return Fail(kErrBadArgument, __LINE__);
    const size_t rowBytes = size_t(width) * size_t(BytesPerPixel(fmt));
    // The block must hold packed rows in the given format; bytes beyond the last row are ignored.
    // For 3 x 2 pixels of Rgb24 a row is 9 bytes and the block at least 18.
    if (bytes < rowBytes * size_t(height)) return Fail(kErrBadArgument, __LINE__);
    Handle h = detail::CreateForOverwrite(fmt, width, height);
    if (!h) return 1;
    uint8_t* px = Get(h)->pixels.mut();
    const auto* src = static_cast<const uint8_t*>(data);
    for (int y = 0; y < height; ++y) {
        // Images are stored top row first: with height 4, source row 0 of a bottom-up block goes
        // to row 3.
        const int dy = bottomUp ? height - 1 - y : y;
        std::memcpy(px + size_t(dy) * rowBytes, src + size_t(y) * rowBytes, rowBytes);
    }
    *out = h;
    return 0;
}

int LoadRawFile(const QString& path, qint64 offset, int width, int height, int bits, bool bottomUp, Handle* out) {
    if (!out) return Fail(kErrBadArgument, __LINE__);
    *out = 0;
    if ((bits != 8 && bits != 16) || width <= 0 || height <= 0) return Fail(kErrBadArgument, __LINE__);
    if (CheckFrameSize(width, height, bits / 8, QStringLiteral("imagekit"), __LINE__)) return 1;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return Fail(kErrFileOpen, __LINE__);
    if (offset > 0 && !f.seek(offset)) return Fail(kErrFileRead, __LINE__);
    const PixelFormat fmt = bits == 16 ? PixelFormat::Gray16 : PixelFormat::Gray8;
    const size_t need = size_t(width) * size_t(height) * size_t(bits / 8);
    std::vector<uint8_t> block(need, 0);
    // A short file leaves the rows it cannot fill black.
    const qint64 got = f.read(reinterpret_cast<char*>(block.data()), qint64(need));
    if (got < 0) return Fail(kErrFileRead, __LINE__);
    return ImageFromBlock(fmt, width, height, block.data(), block.size(), bottomUp, out);
}

Resolution GetResolution(Handle h) {
    ImageRec* r = Get(h);
    return r ? r->res : Resolution();
}

int SetResolution(Handle h, long xNum, long xDen, long yNum, long yDen, int unit) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    // A zero denominator is refused because resolutions are later divided out when a file is
    // saved.
    if (xDen == 0 || yDen == 0) return Fail(kErrBadArgument, __LINE__);
    r->res = {xNum, xDen, yNum, yDen, unit};
    return 0;
}

// ---- processing ----
int FlipVertical(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    const size_t rb = size_t(r->rowBytes());
    std::vector<uint8_t> tmp(rb);
    uint8_t* px = r->pixels.mut();
    // Half the rows are enough, as each step swaps a pair; with an odd height the middle row stays
    // where it is.
    for (int y = 0; y < r->height / 2; ++y) {
        uint8_t* a = px + size_t(y) * rb;
        uint8_t* b = px + size_t(r->height - 1 - y) * rb;
        std::memcpy(tmp.data(), a, rb);
        std::memcpy(a, b, rb);
        std::memcpy(b, tmp.data(), rb);
    }
    return 0;
}

int FlipHorizontal(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    const int bpp = BytesPerPixel(r->fmt);
    const size_t rb = size_t(r->rowBytes());
    uint8_t* px = r->pixels.mut();
    for (int y = 0; y < r->height; ++y) {
        uint8_t* row = px + size_t(y) * rb;
        for (int x = 0; x < r->width / 2; ++x) {
            uint8_t* a = row + size_t(x) * bpp;
            uint8_t* b = row + size_t(r->width - 1 - x) * bpp;
            for (int k = 0; k < bpp; ++k) std::swap(a[k], b[k]);
        }
    }
    return 0;
}

int Rotate(Handle h, int degrees) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    // Brings negative and large angles into 0 to 359: -90 becomes 270 and 450 becomes 90.
    degrees = ((degrees % 360) + 360) % 360;
    if (degrees == 0) return 0;
    if (degrees == 180) {
        FlipVertical(h);
        return FlipHorizontal(h);
    }
    if (degrees != 90 && degrees != 270) return Fail(kErrBadArgument, __LINE__);
    const int bpp = BytesPerPixel(r->fmt);
    const int w = r->width, hgt = r->height;
    std::vector<uint8_t> out(r->pixels.size());
    // New image is hgt wide, w high.
    for (int y = 0; y < hgt; ++y) {
        for (int x = 0; x < w; ++x) {
            int nx, ny;
            // 90 degrees is a clockwise turn: in an image 3 wide and 2 high, the top left pixel
            // (0, 0) goes to nx = 1, ny = 0, the top right of the new image, which is 2 wide.
            if (degrees == 90) {
                nx = hgt - 1 - y;
                ny = x;
            } else {
                nx = y;
                ny = w - 1 - x;
            }
            std::memcpy(out.data() + (size_t(ny) * hgt + nx) * bpp, r->pixels.data() + (size_t(y) * w + x) * bpp,
                        size_t(bpp));
        }
    }
    r->pixels = std::move(out);
    r->width = hgt;
    r->height = w;
    // The axes have changed places, so their resolutions must as well; otherwise an image with
    // unequal pixel spacing would be distorted.
    std::swap(r->res.xNum, r->res.yNum);
    std::swap(r->res.xDen, r->res.yDen);
    return 0;
}

int Invert(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (r->fmt == PixelFormat::Gray16) {
        // Mirrors within the significant bits: for 12 bits maxv is 4095, so 100 becomes 3995. A
        // value above maxv is held to it first and becomes 0 instead of wrapping.
        const uint16_t maxv = uint16_t((1u << std::clamp(r->significantBits, 9, 16)) - 1);
        auto* p = reinterpret_cast<uint16_t*>(r->pixels.mut());
        const size_t n = r->pixels.size() / 2;
        for (size_t i = 0; i < n; ++i) p[i] = uint16_t(maxv - std::min<uint16_t>(p[i], maxv));
    } else if (r->fmt == PixelFormat::Rgba32) {
        uint8_t* px = r->pixels.mut();
        for (size_t i = 0; i < r->pixels.size(); ++i)
            if (i % 4 != 3) px[i] = uint8_t(255 - px[i]);
    } else if (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty() && r->significantBits < 8) {
        // A bilevel image stays 0 and 1.
        const uint8_t maxv = uint8_t((1u << std::max(1, r->significantBits)) - 1);
        uint8_t* px = r->pixels.mut();
        for (size_t i = 0; i < r->pixels.size(); ++i) px[i] = uint8_t(maxv - std::min(px[i], maxv));
    } else {
        uint8_t* px = r->pixels.mut();
        for (size_t i = 0; i < r->pixels.size(); ++i) px[i] = uint8_t(255 - px[i]);
    }
    return 0;
}

// Copies the stored pixels without window or colour adjustment; RenderDisplayImage applies those.
// The result is null when the handle is unknown or Qt cannot allocate the picture.
QImage ToQImage(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return {};
    QImage img;
    switch (r->fmt) {
    case PixelFormat::Gray8:
        if (!r->palette.isEmpty()) {
            img = QImage(r->width, r->height, QImage::Format_Indexed8);
            // Padded to 256 entries with grays, so an index past the palette still has a colour:
            // with two entries, index 5 shows as (5, 5, 5).
            QVector<QRgb> pal = r->palette;
            while (pal.size() < 256) pal.append(qRgb(pal.size(), pal.size(), pal.size()));
            img.setColorTable(pal);
        } else {
            img = QImage(r->width, r->height, QImage::Format_Grayscale8);
        }
        break;
    case PixelFormat::Gray16: img = QImage(r->width, r->height, QImage::Format_Grayscale16); break;
    case PixelFormat::Rgb24: img = QImage(r->width, r->height, QImage::Format_RGB888); break;
    case PixelFormat::Rgba32: img = QImage(r->width, r->height, QImage::Format_RGBA8888); break;
    }
    if (img.isNull()) return img;
    const size_t rb = size_t(r->rowBytes());
    // Row by row, since QImage aligns its lines to 4 bytes: a Gray8 row of 510 pixels takes 512
    // there and 510 in the image.
    for (int y = 0; y < r->height; ++y) std::memcpy(img.scanLine(y), r->pixels.data() + size_t(y) * rb, rb);
    return img;
}

Handle FromQImage(const QImage& src) {
    if (src.isNull()) return 0;
    QImage img;
    PixelFormat fmt;
    QVector<QRgb> palette;
    switch (src.format()) {
    case QImage::Format_Grayscale8:
        img = src;
        fmt = PixelFormat::Gray8;
        break;
    case QImage::Format_Grayscale16:
        img = src;
        fmt = PixelFormat::Gray16;
        break;
    case QImage::Format_Indexed8:
        img = src;
        fmt = PixelFormat::Gray8;
        palette = src.colorTable();
        break;
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        img = src.convertToFormat(QImage::Format_Indexed8);
        fmt = PixelFormat::Gray8;
        palette = img.colorTable();
        break;
    default:
        if (src.hasAlphaChannel()) {
            img = src.convertToFormat(QImage::Format_RGBA8888);
            fmt = PixelFormat::Rgba32;
        } else {
            img = src.convertToFormat(QImage::Format_RGB888);
            fmt = PixelFormat::Rgb24;
        }
        break;
    }
    Handle h = detail::CreateForOverwrite(fmt, img.width(), img.height());
    if (!h) return 0;
    ImageRec* r = Get(h);
    const size_t rb = size_t(r->rowBytes());
    uint8_t* px = r->pixels.mut();
    for (int y = 0; y < r->height; ++y) std::memcpy(px + size_t(y) * rb, img.constScanLine(y), rb);
    r->palette = palette;
    // Unit 2 marks dots per metre, the measure Qt uses; SaveFile hands such values back unchanged.
    if (img.dotsPerMeterX() > 0 && img.dotsPerMeterY() > 0)
        r->res = {long(img.dotsPerMeterX()), 1, long(img.dotsPerMeterY()), 1, 2};
    return h;
}

int Resize(Handle h, int width, int height, int interpolation) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (width <= 0 || height <= 0) return Fail(kErrBadArgument, __LINE__);
    QImage img = ToQImage(h);
    // Palette indices cannot be blended: halfway between entries 10 and 20 lies no meaningful 15.
    // Such an image is scaled as colour and ends as Rgb24.
    if (img.format() == QImage::Format_Indexed8) img = img.convertToFormat(QImage::Format_RGB888);
    const QImage scaled = img.scaled(width, height, Qt::IgnoreAspectRatio,
                                     interpolation ? Qt::SmoothTransformation : Qt::FastTransformation);
    QImage conv = scaled;
    PixelFormat fmt = r->fmt;
    if (!r->palette.isEmpty()) {
        fmt = PixelFormat::Rgb24;
        conv = scaled.convertToFormat(QImage::Format_RGB888);
    } else if (fmt == PixelFormat::Gray8) {
        conv = scaled.convertToFormat(QImage::Format_Grayscale8);
    } else if (fmt == PixelFormat::Gray16) {
        conv = scaled.convertToFormat(QImage::Format_Grayscale16);
    } else if (fmt == PixelFormat::Rgb24) {
        conv = scaled.convertToFormat(QImage::Format_RGB888);
    } else {
        conv = scaled.convertToFormat(QImage::Format_RGBA8888);
    }
    const size_t rb = size_t(width) * size_t(BytesPerPixel(fmt));
    std::vector<uint8_t> px(rb * size_t(height));
    for (int y = 0; y < height; ++y) std::memcpy(px.data() + size_t(y) * rb, conv.constScanLine(y), rb);
    // Saved because ReplacePixels sets a Gray8 image to 8 bits; a bilevel image with 1 significant
    // bit would otherwise lose its depth here.
    const int bits = r->significantBits;
    detail::ReplacePixels(r, fmt, width, height, std::move(px));
    if (fmt == PixelFormat::Gray16 || (fmt == PixelFormat::Gray8 && r->palette.isEmpty())) r->significantBits = bits;
    return 0;
}

int Smooth(Handle h, int kernel) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    // Half width of a square box: kernels below 4 give the smallest box of 3 x 3 samples, 4 and 5
    // give 5 x 5. The work per sample grows with the square of the box side.
    const int k = std::max(1, kernel / 2);
    const int ch = BytesPerPixel(r->fmt) == 2 ? 1 : BytesPerPixel(r->fmt);
    const bool wide = r->fmt == PixelFormat::Gray16;
    const int w = r->width, hh = r->height;
    // The result needs a buffer of its own: averaging in place would feed already smoothed pixels
    // into their neighbours.
    std::vector<uint8_t> out(r->pixels.size());
    auto at = [&](int x, int y, int c) -> int {
        // Positions outside the image read the nearest edge pixel, so every sample has the same
        // number of neighbours and borders do not darken.
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, hh - 1);
        if (wide) return reinterpret_cast<const uint16_t*>(r->pixels.data())[size_t(y) * w + x];
        return r->pixels[(size_t(y) * w + x) * ch + c];
    };
    for (int y = 0; y < hh; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ch; ++c) {
                long sum = 0, n = 0;
                for (int dy = -k; dy <= k; ++dy)
                    for (int dx = -k; dx <= k; ++dx) {
                        sum += at(x + dx, y + dy, c);
                        ++n;
                    }
                const long v = sum / n;
                if (wide)
                    reinterpret_cast<uint16_t*>(out.data())[size_t(y) * w + x] = uint16_t(v);
                else
                    out[(size_t(y) * w + x) * ch + c] = uint8_t(v);
            }
    r->pixels = std::move(out);
    return 0;
}

int UnsharpMask(Handle h, double amount, int radius) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    const detail::PixelBuffer orig = r->pixels;  // Smooth gives the image new rows; these stay
    Smooth(h, std::max(1, radius) * 2 + 1);
    const bool wide = r->fmt == PixelFormat::Gray16;
    const int maxv = wide ? (1 << std::clamp(r->significantBits, 9, 16)) - 1 : 255;
    if (wide) {
        auto* blur = reinterpret_cast<uint16_t*>(r->pixels.mut());
        const auto* o = reinterpret_cast<const uint16_t*>(orig.data());
        // The difference to the blurred value is added back to the original: 100 with a blur of 90
        // and amount 0.5 gives 105. The clamp holds overshoot at edges inside the significant
        // bits.
        for (size_t i = 0; i < orig.size() / 2; ++i)
            blur[i] = uint16_t(std::clamp<long>(std::lround(o[i] + amount * (o[i] - blur[i])), 0, maxv));
    } else {
        uint8_t* px = r->pixels.mut();
        for (size_t i = 0; i < orig.size(); ++i)
            px[i] = uint8_t(std::clamp<long>(std::lround(orig[i] + amount * (int(orig[i]) - int(px[i]))), 0, 255));
    }
    return 0;
}

// Works on the stored values, before offset, slope or window. For anything but Gray16 it runs over
// the bytes, so a colour image gives one range over its channels, alpha included, and a palette
// image a range of indices.
bool MinMax(Handle h, int* minValue, int* maxValue) {
    ImageRec* r = Get(h);
    if (!r || r->pixels.empty()) return false;
    int mn = INT32_MAX, mx = INT32_MIN;
    if (r->fmt == PixelFormat::Gray16) {
        const auto* p = reinterpret_cast<const uint16_t*>(r->pixels.data());
        const size_t n = r->pixels.size() / 2;
        uint16_t a = 0xFFFF, b = 0;
        for (size_t i = 0; i < n; ++i) {
            a = std::min(a, p[i]);
            b = std::max(b, p[i]);
        }
        mn = a;
        mx = b;
    } else {
        uint8_t a = 255, b = 0;
        for (uint8_t v : r->pixels) {
            a = std::min(a, v);
            b = std::max(b, v);
        }
        mn = a;
        mx = b;
    }
    if (minValue) *minValue = mn;
    if (maxValue) *maxValue = mx;
    return true;
}

int ConvertToGray8(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty()) return 0;
    const size_t n = size_t(r->width) * size_t(r->height);
    std::vector<uint8_t> out(n);
    if (r->fmt == PixelFormat::Gray16) {
        // Keeps the top 8 of the significant bits: 12 bits shift by 4, so 4095 becomes 255. Stray
        // values above the depth, such as 5000, would give 312 and are held at 255.
        const int shift = std::max(0, std::clamp(r->significantBits, 9, 16) - 8);
        const auto* p = reinterpret_cast<const uint16_t*>(r->pixels.data());
        for (size_t i = 0; i < n; ++i) out[i] = uint8_t(std::min(255, p[i] >> shift));
    } else if (r->fmt == PixelFormat::Gray8) {
        for (size_t i = 0; i < n; ++i) {
            const QRgb c = r->pixels[i] < r->palette.size() ? r->palette[r->pixels[i]] : qRgb(0, 0, 0);
            out[i] = uint8_t((qRed(c) + qGreen(c) + qBlue(c)) / 3);
        }
    } else {
        const int bpp = BytesPerPixel(r->fmt);
        for (size_t i = 0; i < n; ++i) {
            const uint8_t* p = r->pixels.data() + i * bpp;
            // Plain mean of the three channels, alpha left out: pure red (255, 0, 0) becomes 85.
            out[i] = uint8_t((int(p[0]) + p[1] + p[2]) / 3);
        }
    }
    detail::ReplacePixels(r, PixelFormat::Gray8, r->width, r->height, std::move(out));
    // ReplacePixels keeps the palette of a Gray8 image, and the new values are gray levels, not
    // indices.
    r->palette.clear();
    return 0;
}

int PromoteTo16Gray(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (r->fmt == PixelFormat::Gray16) return 0;
    if (int rc = ConvertToGray8(h)) return rc;
    const size_t n = r->pixels.size();
    std::vector<uint8_t> out(n * 2);
    auto* o = reinterpret_cast<uint16_t*>(out.data());
    // Values are widened, not scaled: 200 stays 200 although the image now claims 16 bits, so a
    // window for it must span 0 to 255.
    for (size_t i = 0; i < n; ++i) o[i] = r->pixels[i];
    r->significantBits = 16;
    detail::ReplacePixels(r, PixelFormat::Gray16, r->width, r->height, std::move(out));
    return 0;
}

int RemapColors(Handle h, const uint8_t red[256], const uint8_t green[256], const uint8_t blue[256]) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (r->fmt == PixelFormat::Gray16) return Fail(kErrFormat, __LINE__);
    if (r->fmt == PixelFormat::Gray8) {
        // A gray image becomes colour: each value maps through the three tables.
        const size_t n = r->pixels.size();
        std::vector<uint8_t> out(n * 3);
        for (size_t i = 0; i < n; ++i) {
            uint8_t v = r->pixels[i];
            // With a palette the index is first resolved to its colour, and each channel then goes
            // through its own table.
            if (!r->palette.isEmpty() && v < r->palette.size()) {
                const QRgb c = r->palette[v];
                out[i * 3] = red[qRed(c)];
                out[i * 3 + 1] = green[qGreen(c)];
                out[i * 3 + 2] = blue[qBlue(c)];
            } else {
                out[i * 3] = red[v];
                out[i * 3 + 1] = green[v];
                out[i * 3 + 2] = blue[v];
            }
        }
        detail::ReplacePixels(r, PixelFormat::Rgb24, r->width, r->height, std::move(out));
        return 0;
    }
    const int bpp = BytesPerPixel(r->fmt);
    uint8_t* px = r->pixels.mut();
    for (size_t i = 0; i + 2 < r->pixels.size(); i += size_t(bpp)) {
        px[i] = red[px[i]];
        px[i + 1] = green[px[i + 1]];
        px[i + 2] = blue[px[i + 2]];
    }
    return 0;
}

// Contrast pivots around 128, so mid-gray stays put when brightness is 0. For contrast 1.5 and
// brightness 10, 200 gives 72 x 1.5 + 138 = 246, while 220 gives 276 and is held at 255.
uint8_t detail::ColorAdjust(int v, double contrast, double brightness) {
    return uint8_t(std::clamp<long>(std::lround((v - 128) * contrast + 128 + brightness), 0, 255));
}
using detail::ColorAdjust;

int ColorContrastBrightness(Handle h, double contrast, double brightness) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (r->fmt == PixelFormat::Gray16) return Fail(kErrFormat, __LINE__);
    uint8_t table[256];
    for (int i = 0; i < 256; ++i) table[i] = ColorAdjust(i, contrast, brightness);
    if (r->fmt == PixelFormat::Gray8 && !r->palette.isEmpty()) {
        // Changing the palette recolours the image; the pixels are indices and must not go through
        // the table.
        for (QRgb& c : r->palette) c = qRgb(table[qRed(c)], table[qGreen(c)], table[qBlue(c)]);
        return 0;
    }
    const int bpp = BytesPerPixel(r->fmt);
    uint8_t* px = r->pixels.mut();
    for (size_t i = 0; i < r->pixels.size(); ++i)
        if (bpp != 4 || i % 4 != 3) px[i] = table[px[i]];
    return 0;
}

// ---- lookup tables ----
LutHandle LutCreate(int inBits, bool /*inSigned*/, int outBits, bool /*outSigned*/) {
    if (inBits < 1 || inBits > 16 || outBits != 8) {
        Fail(kErrBadArgument, __LINE__);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    LutHandle h = NextHandleLocked();
    // One output byte per possible input: 12 bits give 4096 entries, 16 bits 65536. They start at
    // 0, which is black, until LutBuildGray fills them.
    g_luts[h] = std::make_unique<std::vector<uint8_t>>(size_t(1) << inBits, 0);
    g_lutBits[h] = inBits;
    return h;
}

void LutDestroy(LutHandle lut) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_luts.erase(lut);
    g_lutBits.erase(lut);
}

bool LutIsValid(LutHandle lut) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_luts.count(lut) != 0;
}

// The pointer is used after the lock is gone, so it is valid only until LutDestroy removes the
// table.
std::vector<uint8_t>* LutData(LutHandle lut) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_luts.find(lut);
    return it == g_luts.end() ? nullptr : it->second.get();
}

int LutInBits(LutHandle lut) {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_lutBits.find(lut);
    return it == g_lutBits.end() ? 0 : it->second;
}

static inline uint8_t WindowValue(double x, double center, double width, const uint8_t* gamma) {
    // Linear window: values at or below the lower edge are black, above the upper edge white.
    double n;
    // A width of 1 would divide by zero and a smaller one would turn the ramp round, so both
    // become a plain threshold at the center.
    if (width <= 1.0) {
        n = x < center ? 0.0 : 1.0;
    } else {
        // For center 40 and width 400 the edges are -160 and 239. A value of 40 gives n = 0.5 /
        // 399 + 0.5, about 0.501, and thus gamma index 513.
        const double lo = center - 0.5 - (width - 1.0) / 2.0;
        const double hi = center - 0.5 + (width - 1.0) / 2.0;
        if (x <= lo)
            n = 0.0;
        else if (x > hi)
            n = 1.0;
        else
            n = (x - (center - 0.5)) / (width - 1.0) + 0.5;
    }
    const int idx = int(std::lround(std::clamp(n, 0.0, 1.0) * 1023.0));
    return gamma[idx];
}

static void BuildGamma(double contrast, uint8_t gamma[1024]) {
    // The exponent is the reciprocal, so contrast above 1 brightens the middle tones: with 2,
    // entry 256 (about 0.25) becomes 0.5 and gives 128. The ends stay at 0 and 255.
    const double g = contrast > 0.0 ? 1.0 / contrast : 1.0;
    for (int i = 0; i < 1024; ++i) {
        const double n = i / 1023.0;
        const double v = (contrast == 1.0) ? n : std::pow(n, g);
        gamma[i] = uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
}

int LutBuildGray(const GrayLutParams& p, LutHandle lut) {
    std::vector<uint8_t>* data = LutData(lut);
    if (!data) return Fail(kErrBadHandle, __LINE__);
    uint8_t gamma[1024];
    BuildGamma(p.contrast, gamma);
    const int bits = LutInBits(lut);
    const size_t n = data->size();
    for (size_t i = 0; i < n; ++i) {
        (void)bits;
        // The index is the pixel as stored; taking the offset off gives the original value before
        // slope and intercept. With offset 1024, entry 1064 stands for 40.
        const long stored = long(i) - p.offset;
        (*data)[i] = WindowValue(stored * p.slope + p.intercept, p.center, p.width, gamma);
    }
    return 0;
}

int ImageGrayLutUpdateFrom(Handle h, LutHandle lut) {
    ImageRec* r = Get(h);
    std::vector<uint8_t>* data = LutData(lut);
    if (!r || !data) return Fail(kErrBadHandle, __LINE__);
    // A copy, so the table can be changed or destroyed afterwards without touching the image;
    // ApplyGrayDisplayLut depends on this.
    r->display.grayLut = *data;
    r->display.grayLutInBits = LutInBits(lut);
    return 0;
}

int ApplyGrayDisplayLut(Handle h, int inBits, const GrayLutParams& p) {
    LutHandle lut = LutCreate(inBits, false, 8, false);
    if (!lut) return Fail(kErrBadHandle, __LINE__);
    int result = LutBuildGray(p, lut);
    if (result == 0) result = ImageGrayLutUpdateFrom(h, lut);
    LutDestroy(lut);
    return result;
}

// ---- display ----
DisplayState* Display(Handle h) {
    ImageRec* r = Get(h);
    return r ? &r->display : nullptr;
}

int DisplayContrast(Handle h, double slope, double intercept, int center, int width, double contrast) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    // Checked before any field is written, so a refused call leaves the previous window, or a
    // table set before, in force.
    if (width < 1 || contrast <= 0.0 || !std::isfinite(slope) || !std::isfinite(intercept))
        return Fail(kErrBadArgument, __LINE__);
    DisplayState& d = r->display;
    d.grayParamsSet = true;
    d.slope = slope;
    d.intercept = intercept;
    d.center = center;
    d.width = width;
    d.contrast = contrast;
    d.grayLut.clear();  // the window replaces a table set before
    return 0;
}

int DisplayColorContrast(Handle h, double contrast, double brightness) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    r->display.colorContrast = contrast;
    r->display.colorBrightness = brightness;
    return 0;
}

// Gives 65536 output bytes, one for each 16-bit pixel value. The result points into a per-thread
// cache of four entries: use it at once and do not keep it, because it is overwritten when the
// fourth further window is built on this thread.
const uint8_t* detail::WindowTable(double slope, double intercept, int center, int width, double contrast,
                                   int offset) {
    // A repaint after a window change builds its table once; the frames after it find it here.
    struct Entry {
        double slope = 0, intercept = 0, contrast = 0;
        int center = 0, width = 0, offset = 0;
        std::vector<uint8_t> table;
    };
    thread_local Entry cache[4];
    thread_local unsigned next = 0;
    for (const Entry& e : cache)
        if (!e.table.empty() && e.slope == slope && e.intercept == intercept && e.contrast == contrast &&
            e.center == center && e.width == width && e.offset == offset)
            return e.table.data();
    Entry& e = cache[next++ % 4];
    uint8_t gamma[1024];
    BuildGamma(contrast, gamma);
    e.table.resize(65536);
    // Outside the window the value is the table's end: skip the rounding there.
    const double lo = center - 0.5 - (width - 1.0) / 2.0, hi = center - 0.5 + (width - 1.0) / 2.0;
    const auto value = [&](int i) { return (i - offset) * slope + intercept; };
    int first = 0, end = 65536;  // the entries [first, end) are inside the window
    // With a slope of 0 or below the values do not rise with the index, so the search does not
    // apply and all entries are computed.
    if (width > 1 && slope > 0) {
        // The values rise with the index, so the entries below and above the window are runs at the two ends,
        // found by halving: a new window then computes only its own width of entries.
        const auto all = std::views::iota(0, 65536);
        // With slope 1, intercept 0, offset 1024, center 40 and width 400, lo is -160 and hi 239:
        // first is 865 and end 1264, so 399 entries are computed and the rest filled.
        first = int(std::ranges::partition_point(all, [&](int i) { return value(i) <= lo; }) - all.begin());
        end = int(std::ranges::partition_point(all, [&](int i) { return !(value(i) > hi); }) - all.begin());
        std::memset(e.table.data(), gamma[0], size_t(first));
        std::memset(e.table.data() + end, gamma[1023], size_t(65536 - end));
    }
    // When the search was skipped this covers the whole table, which is why the edges are tested
    // again for each entry.
    for (int i = first; i < end; ++i) {
        const double v = value(i);
        e.table[size_t(i)] = width <= 1 ? WindowValue(v, center, width, gamma)
                             : v <= lo  ? gamma[0]
                             : v > hi   ? gamma[1023]
                                        : WindowValue(v, center, width, gamma);
    }
    e.slope = slope;
    e.intercept = intercept;
    e.contrast = contrast;
    e.center = center;
    e.width = width;
    e.offset = offset;
    return e.table.data();
}

void WindowGray16(const uint16_t* src, size_t count, uint8_t* dest, double slope, double intercept, int center,
                  int width, double contrast, int offset) {
    const uint8_t* l = detail::WindowTable(slope, intercept, center, width, contrast, offset);
    for (size_t i = 0; i < count; ++i) dest[i] = l[src[i]];
}

namespace {

// The gray levels shown for a gray image, `n` of them into buf: the same levels the painting shows.
void RenderGray(const ImageRec* r, uint8_t* buf, size_t n) {
    const uint8_t* shown = detail::ShownGrayLevels(r);
    if (r->fmt == PixelFormat::Gray16) {
        const auto* p = reinterpret_cast<const uint16_t*>(r->pixels.data());
        for (size_t i = 0; i < n; ++i) buf[i] = shown[p[i]];
    } else {
        const uint8_t* p = r->pixels.data();
        for (size_t i = 0; i < n; ++i) buf[i] = shown[p[i]];
    }
}

}  // namespace

// Gray images go through their shown gray levels and come out as Grayscale8; colour and palette
// images take the colour contrast and come out as RGB32, without alpha.
QImage RenderDisplayImage(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return {};
    const DisplayState& d = r->display;
    const size_t n = size_t(r->width) * size_t(r->height);
    if (r->fmt == PixelFormat::Gray16 || (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty())) {
        QImage out(r->width, r->height, QImage::Format_Grayscale8);
        if (out.isNull()) return out;
        // Holds when the width is a multiple of 4, such as 512. For 510 Qt's lines are 512 bytes
        // long, so the levels go through a packed buffer first.
        if (size_t(out.bytesPerLine()) == size_t(r->width)) {
            // Rows without padding: the gray levels go straight into the picture.
            RenderGray(r, out.bits(), n);
            return out;
        }
        std::vector<uint8_t> buf(n);
        RenderGray(r, buf.data(), n);
        for (int y = 0; y < r->height; ++y)
            std::memcpy(out.scanLine(y), buf.data() + size_t(y) * size_t(r->width), size_t(r->width));
        return out;
    }
    QImage out(r->width, r->height, QImage::Format_RGB32);
    uint8_t t[256];
    for (int i = 0; i < 256; ++i) t[i] = ColorAdjust(i, d.colorContrast, d.colorBrightness);
    const int bpp = BytesPerPixel(r->fmt);
    for (int y = 0; y < r->height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        const uint8_t* src = r->pixels.data() + size_t(y) * size_t(r->rowBytes());
        for (int x = 0; x < r->width; ++x) {
            if (r->fmt == PixelFormat::Gray8) {
                const uint8_t v = src[x];
                const QRgb c = v < r->palette.size() ? r->palette[v] : qRgb(v, v, v);
                line[x] = qRgb(t[qRed(c)], t[qGreen(c)], t[qBlue(c)]);
            } else {
                const uint8_t* p = src + size_t(x) * bpp;
                line[x] = qRgb(t[p[0]], t[p[1]], t[p[2]]);
            }
        }
    }
    return out;
}

int ReduceDepthWithLut(Handle h) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (r->fmt != PixelFormat::Gray16 && !(r->fmt == PixelFormat::Gray8 && r->palette.isEmpty())) return 0;
    const QImage shown = RenderDisplayImage(h);
    std::vector<uint8_t> out(size_t(r->width) * size_t(r->height));
    for (int y = 0; y < r->height; ++y)
        std::memcpy(out.data() + size_t(y) * size_t(r->width), shown.constScanLine(y), size_t(r->width));
    detail::ReplacePixels(r, PixelFormat::Gray8, r->width, r->height, std::move(out));
    // The window is now part of the pixels. Left set, it would be applied a second time at the
    // next rendering.
    r->display.grayParamsSet = false;
    r->display.grayLut.clear();
    r->inverseGray = false;  // the pixels are the gray levels as shown now
    return 0;
}

// ---- files ----
namespace {
std::atomic<qint64> g_maxFrameBytes{kMaxFrameBytes};
}

qint64 MaxFrameBytes() { return g_maxFrameBytes; }

void SetMaxFrameBytes(qint64 bytes) {
    // The lower bound of 1 MB also keeps the value for Qt at 1 or more: the limit is passed in
    // whole megabytes, and 0 would switch Qt's check off.
    g_maxFrameBytes = std::clamp<qint64>(bytes, qint64(1) << 20, kMaxFrameBytes);
    ApplyImageAllocationLimit();
}

void ApplyImageAllocationLimit() { QImageReader::setAllocationLimit(int(MaxFrameBytes() / (1024 * 1024))); }

// Returns 0 when the frame may be loaded and 1, with the reason reported, when not. Module and
// line come from the caller, so the entry names the place that asked.
int CheckFrameSize(qint64 width, qint64 height, qint64 bytesPerPixel, const QString& module, int line) {
    if (width < 1 || height < 1 || bytesPerPixel < 1) {
        ReportError(kErrFormat, module, line,
                    QStringLiteral("the frame of %1 x %2 pixels of %3 bytes is empty")
                        .arg(width)
                        .arg(height)
                        .arg(bytesPerPixel));
        return 1;
    }
    // Each factor is bounded first, so the product cannot overflow.
    const qint64 limit = MaxFrameBytes();
    if (width <= limit && height <= limit && bytesPerPixel <= 16 && width * height * bytesPerPixel <= limit)
        return 0;
    const double megabytes = std::ceil(double(width) * double(height) * double(bytesPerPixel) / (1024.0 * 1024.0));
    ReportError(kErrFormat, module, line,
                QStringLiteral("the frame of %1 x %2 pixels of %3 bytes needs %4 MB, more than the %5 MB a frame may "
                               "have")
                    .arg(width)
                    .arg(height)
                    .arg(bytesPerPixel)
                    .arg(megabytes, 0, 'f', 0)
                    .arg(limit / (1024 * 1024)));
    return 1;
}

void SetSaveQuality(int quality) { g_quality = std::clamp(quality, 1, 100); }
int SaveQuality() { return g_quality; }

static bool LooksLikeDicom(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    // A DICOM file has a 128-byte preamble before the mark DICM. The suffix .dcm is accepted as
    // well; LoadFile copes with a wrong guess by trying the other readers.
    const QByteArray head = f.read(132);
    if (head.size() == 132 && head.mid(128, 4) == "DICM") return true;
    return path.endsWith(QLatin1String(".dcm"), Qt::CaseInsensitive);
}

// The chunks of a PNG file must lie within the file: the PNG library allocates a text or metadata chunk by its
// length field before reading it, so 87 bytes claiming a chunk of 1.48 GB cost 1.48 GB. Other files pass.
static int RefuseOverlongPngChunk(const QString& path, int line) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.read(8) != QByteArrayLiteral("\x89PNG\r\n\x1a\n")) return 0;
    const qint64 size = f.size();
    // Each chunk is 4 bytes of length, 4 of type, the data and 4 of checksum, hence 12 + length:
    // an IHDR of 13 bytes at position 8 puts the next chunk at 33. Because pos grows with each
    // step, the loop ends.
    for (qint64 pos = 8; pos + 8 <= size;) {
        if (!f.seek(pos)) return 0;
        const QByteArray head = f.read(8);
        if (head.size() != 8) return 0;
        const auto* b = reinterpret_cast<const uchar*>(head.constData());
        // Big-endian. The first byte is widened before the shift, so a length of 2^31 or more
        // stays positive.
        const qint64 length = (qint64(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
        if (pos + 12 + length > size) {
            ReportError(kErrFormat, QStringLiteral("imagekit"), line,
                        QStringLiteral("the PNG chunk %1 at byte %2 claims %3 bytes, more than the %4 bytes the file "
                                       "has")
                            .arg(QString::fromLatin1(head.mid(4, 4).toHex()))
                            .arg(pos)
                            .arg(length)
                            .arg(size));
            return 1;
        }
        if (head.mid(4, 4) == "IEND") break;
        pos += 12 + length;
    }
    return 0;
}

// A small file claiming a vast picture is refused before it is decoded: by the size its header gives, and by Qt
// itself for the formats whose size is known only while reading. 1 (the reason reported) when refused.
static int RefuseClaimedSize(QImageReader& reader, int line) {
    ApplyImageAllocationLimit();
    if (RefuseOverlongPngChunk(reader.fileName(), line)) return 1;
    const QSize claimed = reader.size();
    // No size in the header: the file passes here, and Qt's allocation limit, set above, takes
    // over during decoding.
    if (!claimed.isValid()) return 0;
    const QImage::Format decoded = reader.imageFormat();
    // An unknown format counts as 32 bits. Bits are rounded up to bytes: 1 bit per pixel counts as
    // 1 byte, 24 bits as 3.
    const int bits = decoded == QImage::Format_Invalid ? 32 : QImage::toPixelFormat(decoded).bitsPerPixel();
    return CheckFrameSize(claimed.width(), claimed.height(), std::max(1, (bits + 7) / 8), QStringLiteral("imagekit"),
                          line);
}

QImage ReadPicture(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(false);
    reader.setDecideFormatFromContent(true);
    // The reader's options are set before this check, because asking for the size already selects
    // the decoder.
    if (RefuseClaimedSize(reader, __LINE__)) return QImage();
    return reader.read();
}

int LoadFile(const QString& path, int /*page*/, Handle* out) {
    if (!out) return Fail(kErrBadArgument, __LINE__);
    *out = 0;
    if (!QFileInfo::exists(path)) return Fail(kErrFileOpen, __LINE__);
    if (LooksLikeDicom(path)) {
        // Noted so that errors of a failed DICOM attempt can be cut off again if the file turns
        // out to be something else.
        const int before = ErrorCount();
        bool isDicom = false;
        if (detail::LoadDicom(path, out, &isDicom) == 0) return 0;
        // A DICOM file whose pixels cannot be loaded keeps the reason; no raster reader knows better.
        if (isDicom) return 1;
        // Not DICOM after all: try the raster readers; keep the error count meaningful.
        if (before < ErrorCount()) {
            std::lock_guard<std::mutex> lock(g_errMutex);
            g_errors.resize(size_t(before));
        }
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    const bool tiffName = suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
    if (tiffName) {
        // A too large frame ends the attempt; other failures of libtiff leave the file to Qt's
        // readers below.
        if (const int rc = detail::LoadTiff(path, out); rc == 0 || rc == detail::kTiffTooLarge) return rc ? 1 : 0;
    }
    QImageReader reader(path);
    reader.setAutoTransform(false);
    reader.setDecideFormatFromContent(true);
    if (RefuseClaimedSize(reader, __LINE__)) return 1;
    QImage img = reader.read();
    if (img.isNull()) {
        // Last resort for a TIFF under another name; files with a TIFF suffix have been through
        // LoadTiff already.
        if (!tiffName) {
            if (const int rc = detail::LoadTiff(path, out); rc == 0 || rc == detail::kTiffTooLarge) return rc ? 1 : 0;
        }
        return Fail(kErrDecode, __LINE__);
    }
    *out = FromQImage(img);
    return *out ? 0 : 1;
}

int SaveFile(Handle h, const QString& path, int format) {
    ImageRec* r = Get(h);
    if (!r) return Fail(kErrBadHandle, __LINE__);
    if (format == kFormatDicom) return SaveDicomFile(h, path, 0);
    if (format == kFormatTiff) return detail::SaveTiff(h, path);
    QByteArray fmt;
    switch (format) {
    case kFormatJpeg: fmt = "jpeg"; break;
    case kFormatBmp: fmt = "bmp"; break;
    case kFormatPng: fmt = "png"; break;
    default: return Fail(kErrBadArgument, __LINE__);
    }
    QImage img = ToQImage(h);
    // Deep gray, bilevel and MONOCHROME1 images are written as they are shown.
    if (r->fmt == PixelFormat::Gray16 ||
        (r->fmt == PixelFormat::Gray8 && r->palette.isEmpty() && (r->inverseGray || r->significantBits < 8)))
        img = RenderDisplayImage(h);
    // Only PNG keeps the alpha channel; JPEG and BMP get plain RGB.
    if (fmt != "png" && img.format() == QImage::Format_RGBA8888) img = img.convertToFormat(QImage::Format_RGB888);
    if (r->res.unit == 3 && r->res.xDen && r->res.yDen) {
        // Dots per inch to dots per metre: 300 / 0.0254 gives 11811.
        img.setDotsPerMeterX(int(std::lround(double(r->res.xNum) / r->res.xDen / 0.0254)));
        img.setDotsPerMeterY(int(std::lround(double(r->res.yNum) / r->res.yDen / 0.0254)));
    } else if (r->res.unit == 2 && r->res.xDen && r->res.yDen) {
        img.setDotsPerMeterX(int(r->res.xNum / r->res.xDen));
        img.setDotsPerMeterY(int(r->res.yNum / r->res.yDen));
    }
    QImageWriter writer(path, fmt);
    if (fmt == "jpeg") writer.setQuality(SaveQuality());
    if (!writer.write(img)) return Fail(kErrFileWrite, __LINE__);
    return 0;
}

// ---- file attributes ----
static const char kHiddenAttr[] = "user.tz.hidden";

bool ClearFileAttributes(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    ::removexattr(p.constData(), kHiddenAttr);
    QFile f(path);
    if (!f.exists()) return false;
    return f.setPermissions(f.permissions() | QFileDevice::WriteOwner | QFileDevice::WriteUser);
}

bool RemoveFile(const QString& path) {
    if (!QFile::exists(path)) return true;
    ClearFileAttributes(path);
    return QFile::remove(path);
}

bool SetFileAttributes(const QString& path, bool readOnly, bool hidden) {
    QFile f(path);
    if (!f.exists()) return false;
    bool ok = true;
    if (readOnly)
        ok = f.setPermissions(f.permissions() & ~(QFileDevice::WriteOwner | QFileDevice::WriteUser |
                                                  QFileDevice::WriteGroup | QFileDevice::WriteOther));
    if (hidden) {
        const QByteArray p = QFile::encodeName(path);
        // The call stands before the test of ok, so the mark is attempted even when the permission
        // change failed, and either failure shows in the result.
        ok = ::setxattr(p.constData(), kHiddenAttr, "1", 1, 0) == 0 && ok;
    }
    return ok;
}

bool IsFileReadOnly(const QString& path) {
    QFile f(path);
    return f.exists() && !(f.permissions() & QFileDevice::WriteOwner);
}

bool IsFileHidden(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    char v = 0;
    // Exactly one byte equal to '1' counts. A missing attribute or a longer value makes getxattr
    // return -1, so the file is not hidden.
    return ::getxattr(p.constData(), kHiddenAttr, &v, 1) == 1 && v == '1';
}

// ---- mark hooks ----
void SetMarkCountHook(std::function<int(Handle)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_markHook = std::move(hook);
}

int MarkCount(Handle h) {
    std::function<int(Handle)> hook;
    {
        std::lock_guard<std::mutex> lock(g_hookMutex);
        // The hook is copied and called without the lock, so it may itself use the hook functions.
        // No hook or an unknown image counts as 0 marks.
        hook = g_markHook;
    }
    return hook && ImageIsValid(h) ? hook(h) : 0;
}

void SetImageDeletedHook(std::function<void(Handle)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_deletedHook = std::move(hook);
}

}  // namespace ik
