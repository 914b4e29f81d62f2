// TIFF files through libtiff: 8/16-bit gray and RGB(A) strips; anything else through RGBA.
#include "IkInternal.h"

#include <QFile>
#include <tiffio.h>

#include <cstring>
#include <memory>

namespace ik::detail {
namespace {

// Runs on each early return as well; for a file being written, closing is also what flushes the
// directory to disk.
struct TiffCloser {
    void operator()(TIFF* t) const {
        if (t) TIFFClose(t);
    }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Installed as libtiff's error and warning handler, so its messages do not reach stderr; failures
// are reported through ReportError instead.
void Silence(const char*, const char*, va_list) {}

}  // namespace

// Returns 0 with the new image in out, kTiffTooLarge when the frame limit refuses the size, and 1
// for other failures. LoadFile stops at kTiffTooLarge but may try another reader after a 1.
int LoadTiff(const QString& path, Handle* out) {
    *out = 0;
    TIFFSetErrorHandler(Silence);
    TIFFSetWarningHandler(Silence);
    // libtiff's own buffers (strips, tiles, tables) are held to the frame limit as well.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    if (options) TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(MaxFrameBytes()));
    TiffPtr tif(TIFFOpenExt(QFile::encodeName(path).constData(), "r", options.get()));
    if (!tif) {
        ReportError(kErrFileOpen, QStringLiteral("tiff"), __LINE__);
        return 1;
    }
    uint32_t w = 0, h = 0;
    uint16_t spp = 1, bps = 8, photo = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
    // Width and height have no default: when a tag is absent the variable stays 0 and the size
    // test below refuses the file.
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &photo);
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (w == 0 || h == 0 || w > 65535 || h > 65535) {
        ReportError(kErrFormat, QStringLiteral("tiff"), __LINE__);
        return 1;
    }
    const bool gray = spp == 1 && (photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE);
    // Only these files have rows laid out like the image's own; 1-bit or 12-bit gray, for example,
    // takes the RGBA route.
    const bool direct = gray && (bps == 8 || bps == 16) && planar == PLANARCONFIG_CONTIG;
    // Everything else is decoded through a buffer of 32-bit RGBA pixels.
    if (CheckFrameSize(w, h, direct ? bps / 8 : 4, QStringLiteral("tiff"), __LINE__)) return kTiffTooLarge;
    if (direct) {
        const PixelFormat fmt = bps == 16 ? PixelFormat::Gray16 : PixelFormat::Gray8;
        Handle img = ImageCreate(fmt, int(w), int(h));
        if (!img) return 1;
        ImageRec* r = Get(img);
        const tmsize_t line = TIFFScanlineSize(tif.get());
        // Rows are decoded straight into the image, so a scanline of another length would write
        // past the row or fall short of it.
        if (line != tmsize_t(r->rowBytes())) {
            ImageDelete(img);
            ReportError(kErrFormat, QStringLiteral("tiff"), __LINE__);
            return 1;
        }
        // From top to bottom, because the rows of a compressed strip can be decoded only in
        // sequence.
        for (uint32_t y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif.get(), r->pixels.mut() + size_t(y) * size_t(line), y, 0) < 0) {
                ImageDelete(img);
                ReportError(kErrDecode, QStringLiteral("tiff"), __LINE__);
                return 1;
            }
        }
        // In these files 0 is white; inverting makes 0 black, so an 8-bit 0 becomes 255.
        if (photo == PHOTOMETRIC_MINISWHITE) Invert(img);
        float xr = 0, yr = 0;
        uint16_t unit = RESUNIT_INCH;
        if (TIFFGetField(tif.get(), TIFFTAG_XRESOLUTION, &xr) && TIFFGetField(tif.get(), TIFFTAG_YRESOLUTION, &yr)) {
            TIFFGetFieldDefaulted(tif.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
            // Half is added before the cast, which truncates: 299.9 dpi is kept as 300. Unit 3
            // stands for inches; other units set no resolution here.
            if (unit == RESUNIT_INCH) SetResolution(img, long(xr + 0.5f), 1, long(yr + 0.5f), 1, 3);
        }
        *out = img;
        return 0;
    }
    std::vector<uint32_t> rgba;
    try {
        rgba.resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        ReportError(kErrMemory, QStringLiteral("tiff"), __LINE__);
        return 1;
    }
    // Without the top-left request libtiff delivers the bottom row first. The final 0 lets it go
    // on past a strip it cannot decode.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
        ReportError(kErrDecode, QStringLiteral("tiff"), __LINE__);
        return 1;
    }
    // The RGB image is filled straight from the RGBA buffer, without a third copy.
    Handle img = detail::CreateForOverwrite(PixelFormat::Rgb24, int(w), int(h));
    if (!img) return 1;
    uint8_t* rgb = Get(img)->pixels.mut();
    for (size_t i = 0; i < rgba.size(); ++i) {
        rgb[i * 3] = uint8_t(TIFFGetR(rgba[i]));
        rgb[i * 3 + 1] = uint8_t(TIFFGetG(rgba[i]));
        rgb[i * 3 + 2] = uint8_t(TIFFGetB(rgba[i]));
    }
    *out = img;
    return 0;
}

int SaveTiff(Handle h, const QString& path) {
    ImageRec* r = Get(h);
    if (!r) return 1;
    TIFFSetErrorHandler(Silence);
    TIFFSetWarningHandler(Silence);
    TiffPtr tif(TIFFOpen(QFile::encodeName(path).constData(), "w"));
    if (!tif) {
        ReportError(kErrFileWrite, QStringLiteral("tiff"), __LINE__);
        return 1;
    }
    std::vector<uint8_t> px;
    int spp = 1, bps = 8;
    const uint8_t* data = r->pixels.data();
    size_t rowBytes = size_t(r->rowBytes());
    if (r->fmt == PixelFormat::Gray8 && !r->palette.isEmpty()) {
        // Palette images are written as RGB.
        px.resize(size_t(r->width) * size_t(r->height) * 3);
        for (size_t i = 0; i < size_t(r->width) * size_t(r->height); ++i) {
            const uint8_t v = r->pixels[i];
            // An index beyond the palette is written as the gray of its own value, the same
            // fallback RenderDisplayImage uses.
            const QRgb c = v < r->palette.size() ? r->palette[v] : qRgb(v, v, v);
            px[i * 3] = uint8_t(qRed(c));
            px[i * 3 + 1] = uint8_t(qGreen(c));
            px[i * 3 + 2] = uint8_t(qBlue(c));
        }
        data = px.data();
        rowBytes = size_t(r->width) * 3;
        spp = 3;
    } else if (r->fmt == PixelFormat::Gray16) {
        bps = 16;
    } else if (r->fmt == PixelFormat::Rgb24) {
        spp = 3;
    } else if (r->fmt == PixelFormat::Rgba32) {
        spp = 4;
    }
    TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, uint32_t(r->width));
    TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, uint32_t(r->height));
    TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, uint16_t(bps));
    TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, spp == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // The default strip size is computed from the row length, so width, samples and bits must be
    // set before it.
    TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif.get(), 0));
    if (spp == 4) {
        uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    // Only per-inch resolutions are written; a per-metre one (unit 2) leaves the tags out.
    if (r->res.unit == 3 && r->res.xDen && r->res.yDen) {
        TIFFSetField(tif.get(), TIFFTAG_XRESOLUTION, float(r->res.xNum) / float(r->res.xDen));
        TIFFSetField(tif.get(), TIFFTAG_YRESOLUTION, float(r->res.yNum) / float(r->res.yDen));
        TIFFSetField(tif.get(), TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    // libtiff may change the buffer it is given, for instance to swap bytes, so each row goes
    // through a copy and the image's own pixels stay as they are.
    std::vector<uint8_t> line(rowBytes);
    for (int y = 0; y < r->height; ++y) {
        std::memcpy(line.data(), data + size_t(y) * rowBytes, rowBytes);
        if (TIFFWriteScanline(tif.get(), line.data(), uint32_t(y), 0) < 0) {
            ReportError(kErrFileWrite, QStringLiteral("tiff"), __LINE__);
            return 1;
        }
    }
    return 0;
}

}  // namespace ik::detail
