/*
 * Turns a scanned image, whose rows run top down without padding, into one memory block holding
 * header, optional palette and padded bottom-up rows. The result is null for an unsupported
 * layout, too few pixel bytes or no memory; otherwise the caller owns the block and frees it with
 * TwGlobalFree.
 */
#include "NativeImage.h"

#include <QtEndian>

#include <cmath>
#include <cstring>

namespace twainmgr {

namespace {

TW_INT32 PelsPerMeter(double dpi)
{
    // An inch is 0.0254 m, so 300 dpi gives 11811. An unknown resolution is written as 0.
    return dpi > 0 ? TW_INT32(std::lround(dpi * 10000.0 / 254.0)) : 0;
}

} // namespace

TW_HANDLE MakeNativeImage(const Image& image, double xDpi, double yDpi)
{
    const ImageLayout& l = image.layout;
    if (l.width <= 0 || l.height <= 0 || (l.bitCount != 8 && l.bitCount != 16 && l.bitCount != 24))
        return nullptr;
    const std::size_t width = std::size_t(l.width);
    const std::size_t height = std::size_t(l.height);
    const std::size_t packed = width * std::size_t(l.bitCount / 8);
    if (image.pixels.size() < packed * height)
        return nullptr;
    // Five 24-bit pixels take 15 bytes packed but 16 here.
    const std::size_t stride = DibRowBytes(width, unsigned(l.bitCount));
    const std::size_t paletteEntries = l.bitCount == 8 ? 256 : 0;
    // The rows start at 40 + 1024 = 1064 for 8-bit images and at 40 for the others.
    const std::size_t offset = sizeof(BITMAPINFOHEADER) + paletteEntries * sizeof(RGBQUAD);

    TW_HANDLE block = TwGlobalAlloc(offset + stride * height);
    unsigned char* dib = TwGlobalLock(block);
    if (!dib)
        return nullptr;

    // Field by field in little-endian order, whatever the host: the reader takes the block as a DIB file holds it.
    BITMAPINFOHEADER h{};
    h.biSize = qToLittleEndian<TW_UINT32>(sizeof(BITMAPINFOHEADER));
    h.biWidth = qToLittleEndian<TW_INT32>(l.width);
    h.biHeight = qToLittleEndian<TW_INT32>(l.height);
    h.biPlanes = qToLittleEndian<TW_UINT16>(1);
    h.biBitCount = qToLittleEndian<TW_UINT16>(TW_UINT16(l.bitCount));
    h.biCompression = 0;
    h.biSizeImage = qToLittleEndian<TW_UINT32>(TW_UINT32(stride * height));
    h.biXPelsPerMeter = qToLittleEndian(PelsPerMeter(xDpi));
    h.biYPelsPerMeter = qToLittleEndian(PelsPerMeter(yDpi));
    h.biClrUsed = qToLittleEndian<TW_UINT32>(TW_UINT32(paletteEntries));
    h.biClrImportant = 0;
    std::memcpy(dib, &h, sizeof h);

    RGBQUAD* palette = reinterpret_cast<RGBQUAD*>(dib + sizeof h);
    for (std::size_t i = 0; i < paletteEntries; ++i)
        palette[i] = RGBQUAD{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};

    unsigned char* rows = dib + offset;
    // With three rows, source row 0 lands in row 2. The padding bytes stay zero because
    // TwGlobalAlloc clears the block.
    for (std::size_t r = 0; r < height; ++r)
        std::memcpy(rows + (height - 1 - r) * stride, image.pixels.data() + r * packed, packed);
    TwGlobalUnlock(block);
    return block;
}

} // namespace twainmgr
