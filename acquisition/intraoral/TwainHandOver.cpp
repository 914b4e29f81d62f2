/*
 * Turns a packed bitmap in memory into padded gray samples in one pass through DibToGraySamples.
 * The header is checked first, then the pixel block is copied into a zeroed buffer of full size,
 * so later loops need no bounds tests against the source. Rows are then placed upright in the
 * padded output, and the flips come last, on the padded image.
 */
#include "TwainHandOver.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kCoreHeader = 40;
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;

template <typename T> T ReadLE(const unsigned char* p) { return qFromLittleEndian<T>(p); }

} // namespace

int HandOverSide(int side)
{
    if (side % 8 == 0)
        return side;
    // A multiple of 4 comes out unchanged, such as 20 (23 / 4 * 4); 21 becomes 24.
    return (side + 3) / 4 * 4;
}

bool DibToGraySamples(const unsigned char* dib, std::size_t size, int addBit, bool hflip, bool vflip,
                      HandOverImage* out, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!dib || !out)
        return fail(QStringLiteral("no bitmap"));
    if (size < kCoreHeader)
        return fail(QStringLiteral("bitmap of %1 bytes has no whole header").arg(size));
    const std::uint32_t headerSize = ReadLE<std::uint32_t>(dib);
    if (headerSize < kCoreHeader || headerSize > size)
        return fail(QStringLiteral("bitmap header size %1 is not usable").arg(headerSize));
    const std::int32_t w = ReadLE<std::int32_t>(dib + 4);
    const std::int32_t rawHeight = ReadLE<std::int32_t>(dib + 8);
    const int bits = ReadLE<std::uint16_t>(dib + 14);
    const std::uint32_t compression = ReadLE<std::uint32_t>(dib + 16);
    const std::uint32_t clrUsed = ReadLE<std::uint32_t>(dib + 32);
    const bool topDown = rawHeight < 0;
    // Widened before the sign change, because the negated smallest 32-bit value does not fit 32
    // bits.
    const std::int64_t h = topDown ? -std::int64_t(rawHeight) : rawHeight;
    // The upper limit also bounds the size of the buffers allocated below.
    if (w <= 0 || h <= 0 || w > 65536 || h > 65536)
        return fail(QStringLiteral("bitmap of %1 x %2 pixels").arg(w).arg(rawHeight));
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return fail(QStringLiteral("bitmaps of %1 bits per pixel are not taken").arg(bits));
    if (compression != kBiRgb && !(compression == kBiBitfields && (bits == 16 || bits == 32)))
        return fail(QStringLiteral("compressed bitmap (%1)").arg(compression));

    // Colour table: the header's own count, else the full table of an 8-bit image; bit fields add three masks
    // after a 40-byte header.
    std::uint64_t colours = clrUsed != 0 ? clrUsed : (bits == 8 ? 256 : 0);
    if (bits == 8)
        colours = std::min<std::uint64_t>(colours, 256);
    // A table entry takes 4 bytes: a 40-byte header with 256 colours puts the pixels at 1064.
    std::uint64_t offset = headerSize + 4 * colours;
    if (compression == kBiBitfields && headerSize == kCoreHeader)
        offset += 12;
    offset += std::uint64_t(std::max(0, addBit));
    // Stored rows are padded to 4 bytes: 5 pixels of 8 bits take (40 + 31) / 32 * 4 = 8 bytes.
    const std::uint64_t stride = (std::uint64_t(bits) * std::uint64_t(w) + 31) / 32 * 4;
    const std::uint64_t wanted = stride * std::uint64_t(h);
    // What lies beyond the block is not the image: it reads as 0.
    std::vector<unsigned char> pixels(wanted, 0);
    if (offset < size)
        std::memcpy(pixels.data(), dib + offset, std::min<std::uint64_t>(wanted, size - offset));

    const int W = HandOverSide(w);
    const int H = HandOverSide(int(h));
    out->width = W;
    out->height = H;
    out->samples.assign(std::size_t(W) * std::size_t(H), 0);
    const int p = bits / 8;

    // 16-bit gray carries more than a byte: its range maps onto 0..255.
    std::uint16_t lo = 0xFFFF, hi = 0;
    // The range is taken from the source pixels alone, before padding, so the added zeros do not
    // lower it.
    if (bits == 16) {
        for (std::int64_t r = 0; r < h; ++r)
            for (std::int32_t x = 0; x < w; ++x) {
                const std::uint16_t v = ReadLE<std::uint16_t>(&pixels[std::size_t(r * stride + x * 2)]);
                lo = std::min(lo, v);
                hi = std::max(hi, v);
            }
    }
    for (std::int64_t r = 0; r < h; ++r) {
        // r counts rows as stored; the output keeps the picture upright with the added rows on top.
        const std::int64_t fromTop = topDown ? r : h - 1 - r;
        // The added rows come first: 5 rows are padded to 8, so the picture's top row lands in row
        // 3.
        std::uint16_t* row = &out->samples[std::size_t(H - h + fromTop) * std::size_t(W)];
        const unsigned char* src = &pixels[std::size_t(r * stride)];
        for (std::int32_t x = 0; x < w; ++x) {
            if (bits == 16) {
                const std::uint16_t v = ReadLE<std::uint16_t>(src + x * 2);
                // Rounded to the nearest value: with lo 100 and hi 300, 200 gives (100 * 255 +
                // 100) / 200 = 128. A flat image has no range and becomes 0, which also avoids a
                // division by zero.
                row[x] = hi > lo ? std::uint16_t((std::uint32_t(v - lo) * 255 + (hi - lo) / 2) / (hi - lo)) : 0;
            } else {
                // Takes the first byte of the pixel; for 8 bits that is the stored index itself,
                // as the colour table is skipped and not applied.
                row[x] = src[std::size_t(x) * std::size_t(p)];
            }
        }
    }
    // The padding is mirrored as well, so the added columns end up on the left.
    if (hflip)
        for (int y = 0; y < H; ++y)
            std::reverse(out->samples.begin() + std::ptrdiff_t(y) * W, out->samples.begin() + std::ptrdiff_t(y + 1) * W);
    if (vflip)
        for (int y = 0; y < H / 2; ++y)
            std::swap_ranges(out->samples.begin() + std::ptrdiff_t(y) * W, out->samples.begin() + std::ptrdiff_t(y + 1) * W,
                             out->samples.begin() + std::ptrdiff_t(H - 1 - y) * W);
    if (error)
        error->clear();
    return true;
}
