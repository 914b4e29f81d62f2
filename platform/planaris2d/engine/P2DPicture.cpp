/*
 * Turns image files or raw sample buffers into gray Pictures and writes rendered bitmaps back to
 * disk. Both ways of reading clear the target, fill size, samples and bitsPerSample, and end in
 * Finish, which derives the significantBits that ToGray scales by. The file name's suffix decides
 * whether libtiff or Qt does the work, for reading and for writing. A read that fails leaves the
 * target empty.
 */
#include "P2DEngine.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QString>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

namespace p2d {

namespace {

// libtiff would print to stderr; a file that does not read is simply a failed load.
int QuietTiff(TIFF*, void*, const char*, const char*, va_list)
{
    // A non-zero result tells libtiff the message is dealt with, so its global handler, which
    // prints, is not called as well.
    return 1;
}

TIFF* OpenTiff(const std::string& path, const char* mode)
{
    // Handlers set through the open options apply to this one file and leave libtiff's global ones
    // alone. libtiff takes them over at open, so the options can be freed at once.
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, QuietTiff, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, QuietTiff, nullptr);
    TIFF* tif = TIFFOpenExt(path.c_str(), mode, opts);
    TIFFOpenOptionsFree(opts);
    return tif;
}

bool IsTiffName(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("tif") || suffix == QLatin1String("tiff");
}

// Largest sample → the bit depth the sensor used (10, 12, 14 or 16), so that 12-bit data fill the gray range.
int SignificantBits(const std::vector<uint16_t>& s, int bitsPerSample)
{
    if (bitsPerSample <= 8)
        return 8;
    // The depth is judged by the brightest sample: a maximum of 3000 is below 4096 and gives 12,
    // while 4096 itself gives 14. No samples count as a maximum of 0 and give 10.
    const uint16_t top = s.empty() ? 0 : *std::max_element(s.begin(), s.end());
    for (int bits : {10, 12, 14})
        if (top < (1u << bits))
            return bits;
    return 16;
}

void Finish(Picture* p)
{
    p->significantBits = SignificantBits(p->samples, p->bitsPerSample);
}

uint16_t Luma(unsigned r, unsigned g, unsigned b)
{
    // The weights add up to 1000, so a gray pixel keeps its value, and the 500 rounds to nearest:
    // three times 200 gives 200500 / 1000 = 200.
    return uint16_t((299u * r + 587u * g + 114u * b + 500u) / 1000u);
}

bool ReadTiff(const std::string& path, Picture* out)
{
    TIFF* tif = OpenTiff(path, "r");
    if (!tif)
        return false;
    uint32_t w = 0, h = 0;
    uint16_t bps = 0, spp = 1, photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // The product is taken in 64 bits so that it cannot wrap; 16384 by 16384 is exactly the limit
    // and still passes.
    bool ok = w > 0 && h > 0 && uint64_t(w) * h <= (1u << 28);
    // Plain gray strips are read directly, which keeps all 16 bits; the RGBA reader below gives 8
    // per channel. Tiled files can't be read by scanline.
    if (ok && spp == 1 && (bps == 8 || bps == 16) && !TIFFIsTiled(tif)
        && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)) {
        out->w = int(w);
        out->h = int(h);
        out->bitsPerSample = bps;
        out->samples.resize(size_t(w) * h);
        std::vector<uint8_t> line(size_t(TIFFScanlineSize(tif)));
        const uint16_t top = bps == 8 ? 255 : 65535;
        for (uint32_t y = 0; ok && y < h; ++y) {
            // A scanline too short for w samples would be overrun below, so it counts as a failure
            // like a read error; either one ends both loops.
            ok = line.size() >= size_t(w) * (bps / 8) && TIFFReadScanline(tif, line.data(), y, 0) >= 0;
            for (uint32_t x = 0; ok && x < w; ++x) {
                // libtiff has already put 16-bit samples into the machine's byte order.
                uint16_t v = bps == 8 ? line[x] : reinterpret_cast<const uint16_t*>(line.data())[x];
                // Here 0 means white, so values are flipped to make larger mean brighter: 8-bit 0
                // becomes 255.
                if (photometric == PHOTOMETRIC_MINISWHITE)
                    v = uint16_t(top - v);
                out->samples[size_t(y) * w + x] = v;
            }
        }
    } else if (ok) {
        // Anything else (colour, palette, tiles) through libtiff's RGBA reader.
        std::vector<uint32_t> rgba(size_t(w) * h);
        ok = TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) != 0;
        if (ok) {
            out->w = int(w);
            out->h = int(h);
            out->bitsPerSample = 8;
            out->samples.resize(rgba.size());
            for (size_t i = 0; i < rgba.size(); ++i)
                out->samples[i] = Luma(TIFFGetR(rgba[i]), TIFFGetG(rgba[i]), TIFFGetB(rgba[i]));
        }
    }
    TIFFClose(tif);
    if (!ok)
        *out = Picture();
    return ok;
}

bool ReadQt(const QString& path, Picture* out)
{
    QImageReader reader(path);
    reader.setAutoTransform(false);
    QImage img = reader.read();
    if (img.isNull())
        return false;
    out->w = img.width();
    out->h = img.height();
    out->samples.resize(size_t(out->w) * size_t(out->h));
    out->format = reader.format().toStdString();
    // Deep images keep 16 bits per sample. Qt's 64-bit formats are caught by their depth, 16-bit
    // gray by its format, since its depth is just 16.
    const bool deep = img.depth() > 32 || img.format() == QImage::Format_Grayscale16;
    if (img.isGrayscale() || img.format() == QImage::Format_Grayscale16) {
        img = img.convertToFormat(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        out->bitsPerSample = deep ? 16 : 8;
        for (int y = 0; y < out->h; ++y) {
            for (int x = 0; x < out->w; ++x)
                out->samples[size_t(y) * size_t(out->w) + size_t(x)] =
                    deep ? reinterpret_cast<const uint16_t*>(img.constScanLine(y))[x] : img.constScanLine(y)[x];
        }
    } else if (deep) {
        img = img.convertToFormat(QImage::Format_RGBX64);
        out->bitsPerSample = 16;
        for (int y = 0; y < out->h; ++y) {
            const auto* px = reinterpret_cast<const QRgba64*>(img.constScanLine(y));
            for (int x = 0; x < out->w; ++x)
                out->samples[size_t(y) * size_t(out->w) + size_t(x)] = Luma(px[x].red(), px[x].green(), px[x].blue());
        }
    } else {
        img = img.convertToFormat(QImage::Format_RGB32);
        out->bitsPerSample = 8;
        for (int y = 0; y < out->h; ++y) {
            const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
            for (int x = 0; x < out->w; ++x)
                out->samples[size_t(y) * size_t(out->w) + size_t(x)] = Luma(qRed(px[x]), qGreen(px[x]), qBlue(px[x]));
        }
    }
    return true;
}

bool WriteTiff(const std::string& path, const HBITMAP bm, bool colour)
{
    TIFF* tif = OpenTiff(path, "w");
    if (!tif)
        return false;
    const int spp = colour ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(bm->width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(bm->height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(spp));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, colour ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    // The default strip size is worked out from the row size, so width, depth and channel count
    // must be set before this.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    std::vector<uint8_t> line(size_t(bm->width) * size_t(spp));
    bool ok = true;
    for (int y = 0; ok && y < bm->height; ++y) {
        const uint8_t* src = bm->bits + size_t(y) * size_t(bm->bytesPerLine);
        for (int x = 0; x < bm->width; ++x) {
            if (colour) {
                // The bitmap holds each pixel as blue, green, red and a filler byte; TIFF wants
                // red first.
                line[size_t(x) * 3 + 0] = src[x * 4 + 2];
                line[size_t(x) * 3 + 1] = src[x * 4 + 1];
                line[size_t(x) * 3 + 2] = src[x * 4 + 0];
            } else {
                // Without a colour map the three channels are equal, so one of them is enough.
                line[size_t(x)] = src[x * 4 + 1];
            }
        }
        ok = TIFFWriteScanline(tif, line.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(tif);
    return ok;
}

} // namespace

// Scales by the significant bits, not the storage size: with 12 bits, 4095 becomes 1 and 2048
// about 0.5, where dividing by 65535 would leave the picture nearly black.
Gray Picture::ToGray() const
{
    Gray g;
    g.w = w;
    g.h = h;
    g.v.resize(samples.size());
    const float top = float((1u << significantBits) - 1u);
    for (size_t i = 0; i < samples.size(); ++i)
        g.v[i] = std::min(1.f, float(samples[i]) / top);
    return g;
}

bool ReadPictureFile(const std::string& path, Picture* out)
{
    *out = Picture();
    const QString p = QString::fromUtf8(path.c_str());
    if (path.empty() || !QFileInfo(p).isFile())
        return false;
    bool ok = false;
    if (IsTiffName(p)) {
        ok = ReadTiff(path, out);
        out->format = "tiff";
    } else {
        ok = ReadQt(p, out);
    }
    if (!ok || out->w <= 0 || out->h <= 0) {
        *out = Picture();
        return false;
    }
    out->path = path;
    Finish(out);
    return true;
}

// Copies the samples, so the caller may drop the buffer afterwards. A bytesPerLine of 0 means rows
// without padding; 16-bit samples are taken in the machine's byte order.
bool ReadPictureSamples(const void* samples, int w, int h, int bitsPerSample, int bytesPerLine, Picture* out)
{
    *out = Picture();
    if (!samples || w <= 0 || h <= 0 || int64_t(w) * h > (1 << 28) || (bitsPerSample != 8 && bitsPerSample != 16))
        return false;
    const int bytes = bitsPerSample / 8;
    if (bytesPerLine == 0)
        bytesPerLine = w * bytes;
    // Padding is allowed, but a 100-pixel row of 16-bit samples needs at least 200 bytes. The
    // product fits an int because the pixel limit was checked first.
    if (bytesPerLine < w * bytes)
        return false;
    out->w = w;
    out->h = h;
    out->bitsPerSample = bitsPerSample;
    out->format = "frame";
    out->samples.resize(size_t(w) * size_t(h));
    const auto* base = static_cast<const uint8_t*>(samples);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = base + size_t(y) * size_t(bytesPerLine);
        for (int x = 0; x < w; ++x) {
            // Copied bytewise below, because an odd stride or base address would make a direct
            // 16-bit read misaligned.
            uint16_t v;
            if (bytes == 1)
                v = row[x];
            else
                std::memcpy(&v, row + size_t(x) * 2, 2);
            out->samples[size_t(y) * size_t(w) + size_t(x)] = v;
        }
    }
    Finish(out);
    return true;
}

// Returns false for a suffix it doesn't know or a missing directory, which it does not create. The
// bitmap stays the caller's.
bool WritePictureFile(const std::string& path, const HBITMAP bm, bool colour)
{
    if (!bm || path.empty())
        return false;
    const QString p = QString::fromUtf8(path.c_str());
    const QFileInfo info(p);
    if (!info.absoluteDir().exists())
        return false;
    const QString suffix = info.suffix().toLower();
    if (IsTiffName(p))
        return WriteTiff(path, bm, colour);
    QByteArray format;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        format = "jpeg";
    else if (suffix == QLatin1String("png"))
        format = "png";
    else if (suffix == QLatin1String("bmp"))
        format = "bmp";
    else
        return false;
    // Wraps the bitmap's memory without a copy, so it is valid just as long as bm; the 0xFFRRGGBB
    // words are what Format_RGB32 expects.
    const QImage view(bm->bits, bm->width, bm->height, bm->bytesPerLine, QImage::Format_RGB32);
    const QImage img = colour ? view.copy() : view.convertToFormat(QImage::Format_Grayscale8);
    QImageWriter writer(p, format);
    if (format == "jpeg")
        writer.setQuality(90);
    return writer.write(img);
}

} // namespace p2d
