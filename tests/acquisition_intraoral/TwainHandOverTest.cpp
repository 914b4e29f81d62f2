// The scanner image hand-over: a packed DIB as the review dialog's gray samples.
#include "TwainHandOver.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// Recipe for one packed DIB, which Build turns into bytes. Most tests fill it by position, as in
// {1001, 998, 8, 40, 0, -1, false, 0, Gray8}, so reordering the fields or adding one in the middle
// changes what those lists mean.
struct Dib {
    int width = 0, height = 0, bits = 8;
    int headerSize = 40;
    int clrUsed = 0;       // 0: the bit count's full table (8-bit)
    int paletteEntries = -1; // written entries; -1: as the header says
    bool topDown = false;
    int gap = 0;           // bytes between the table and the pixels (what AddBit skips)
    // Pixel (x, y from the top) -> the bytes of one pixel, little-endian.
    std::function<std::vector<unsigned char>(int x, int y)> pixel;
};

// Lays out header, colour table, gap and pixel rows in one zero-filled block. Only size, width,
// height, planes, bit count and colour count are written, so the compression field at offset 16
// stays 0, which means uncompressed.
std::vector<unsigned char> Build(const Dib& d)
{
    // DIB rows fill whole 4-byte units: 1001 pixels of 8 bits give (8008 + 31) / 32 * 4 = 1004
    // bytes.
    const int stride = (d.bits * d.width + 31) / 32 * 4;
    const int entries = d.paletteEntries >= 0 ? d.paletteEntries : (d.clrUsed ? d.clrUsed : (d.bits == 8 ? 256 : 0));
    std::vector<unsigned char> out(size_t(d.headerSize + entries * 4 + d.gap + stride * d.height), 0);
    unsigned char* h = out.data();
    qToLittleEndian<quint32>(quint32(d.headerSize), h);
    qToLittleEndian<qint32>(d.width, h + 4);
    // A negative height is how a DIB says that its rows are stored from the top down.
    qToLittleEndian<qint32>(d.topDown ? -d.height : d.height, h + 8);
    qToLittleEndian<quint16>(1, h + 12);
    qToLittleEndian<quint16>(quint16(d.bits), h + 14);
    qToLittleEndian<quint32>(quint32(d.clrUsed), h + 32);
    for (int i = 0; i < entries; ++i)
        std::memset(h + d.headerSize + 4 * i, i & 0xFF, 3);
    unsigned char* pixels = h + d.headerSize + entries * 4 + d.gap;
    for (int y = 0; y < d.height; ++y) {
        // A bottom-up DIB stores the lowest row first, so with 4 rows y = 0 lands in stored row 3.
        const int stored = d.topDown ? y : d.height - 1 - y;
        for (int x = 0; x < d.width; ++x) {
            const auto bytes = d.pixel(x, y);
            // The copy takes as many bytes as the callback returns, so it must return exactly bits
            // / 8 of them or it spills into the next pixel.
            std::memcpy(pixels + stored * stride + x * (d.bits / 8), bytes.data(), bytes.size());
        }
    }
    return out;
}

// Gives 1 to 251 and never 0, so an image pixel can't be mistaken for the zero padding.
std::vector<unsigned char> Gray8(int x, int y) { return {static_cast<unsigned char>((x * 7 + y * 3) % 251 + 1)}; }

// A failed conversion is reported but doesn't stop the test, so callers assert the size before
// they index samples that depend on it.
HandOverImage Convert(const std::vector<unsigned char>& dib, int addBit = 0, bool h = false, bool v = false)
{
    HandOverImage img;
    QString error;
    EXPECT_TRUE(DibToGraySamples(dib.data(), dib.size(), addBit, h, v, &img, &error)) << error.toStdString();
    return img;
}

// Samples lie row by row from the top without row padding. The index isn't checked against the
// size.
int At(const HandOverImage& img, int x, int y) { return img.samples[size_t(y) * size_t(img.width) + size_t(x)]; }

} // namespace

TEST(TwainHandOver, PaddedSides)
{
    // Each side grows to the next multiple of 4, and one that already is a multiple stays: 1001
    // gives 1004, 1008 stays 1008.
    const std::pair<int, int> cases[] = {{1001, 1004}, {1002, 1004}, {1004, 1004}, {1008, 1008}, {1000, 1000},
                                         {998, 1000},  {1, 4},       {8, 8},       {12, 12}};
    for (const auto& [side, padded] : cases)
        EXPECT_EQ(HandOverSide(side), padded) << side;
}

TEST(TwainHandOver, AnOddGrayImageIsPaddedRightAndTop)
{
    const Dib d{1001, 998, 8, 40, 0, -1, false, 0, Gray8};
    const HandOverImage img = Convert(Build(d));
    ASSERT_EQ(img.width, 1004);
    ASSERT_EQ(img.height, 1000);
    ASSERT_EQ(img.samples.size(), size_t(1004 * 1000));
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1004; ++x) {
            // Three columns are added on the right (1001 to 1004) and two rows on top (998 to
            // 1000), so source row 0 appears in output row 2.
            const bool padding = x >= 1001 || y < 2;
            ASSERT_EQ(At(img, x, y), padding ? 0 : Gray8(x, y - 2)[0]) << x << "," << y;
        }
}

TEST(TwainHandOver, WidthsAlreadyWholeStay)
{
    for (int w : {1000, 1004}) {
        const HandOverImage img = Convert(Build(Dib{w, 16, 8, 40, 0, -1, false, 0, Gray8}));
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, 16);
        // The bottom right pixel would differ if a column or row had been added or the image had
        // shifted.
        EXPECT_EQ(At(img, w - 1, 15), Gray8(w - 1, 15)[0]);
    }
}

TEST(TwainHandOver, BothMirrorsTurnTheImageWithItsPadding)
{
    // Padding adds three columns on the right and one row on top, so the source's pixel (0, 0)
    // sits at (0, 1) in the plain result.
    const Dib d{5, 3, 8, 40, 0, -1, false, 0, Gray8}; // 8 x 4 after padding
    const HandOverImage plain = Convert(Build(d));
    const HandOverImage turned = Convert(Build(d), 0, true, true);
    ASSERT_EQ(turned.width, 8);
    ASSERT_EQ(turned.height, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(At(turned, x, y), At(plain, 7 - x, 3 - y));
    // The padding now lies on the left and at the bottom.
    EXPECT_EQ(At(turned, 0, 0), 0);
    // (4, 3) comes from plain (3, 0), which lies in the added top row.
    EXPECT_EQ(At(turned, 4, 3), 0);
    // (7, 2) comes from plain (0, 1), the source's first pixel. The mirrors therefore act on the
    // padded image.
    EXPECT_EQ(At(turned, 7, 2), Gray8(0, 0)[0]);
    const HandOverImage h = Convert(Build(d), 0, true, false);
    const HandOverImage v = Convert(Build(d), 0, false, true);
    EXPECT_EQ(At(h, 7, 1), At(plain, 0, 1));
    EXPECT_EQ(At(v, 2, 0), At(plain, 2, 3));
}

TEST(TwainHandOver, BitDepthsTakeTheirFirstByteOrTheirRange)
{
    // 24 and 32 bits: the blue byte (the first of the pixel).
    const auto colour = [](int bytes) {
        return [bytes](int x, int y) {
            // The other bytes hold 238, far above the 0 to 37 of the first byte, so reading the
            // wrong byte shows at once.
            std::vector<unsigned char> p(size_t(bytes), 0xEE);
            p[0] = static_cast<unsigned char>(x + 10 * y);
            return p;
        };
    };
    for (int bits : {24, 32}) {
        const HandOverImage img = Convert(Build(Dib{8, 4, bits, 40, 0, -1, false, 0, colour(bits / 8)}));
        ASSERT_EQ(img.width, 8);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(At(img, x, y), x + 10 * y) << bits;
    }
    // 16-bit gray is reduced by its range, not cut to its low byte.
    const auto gray16 = [](int x, int) {
        const quint16 v = quint16(1000 + x * 1000); // 1000 .. 8000
        return std::vector<unsigned char>{static_cast<unsigned char>(v & 0xFF), static_cast<unsigned char>(v >> 8)};
    };
    const HandOverImage img16 = Convert(Build(Dib{8, 4, 16, 40, 0, -1, false, 0, gray16}));
    // The range 1000 to 8000 is stretched to 0 to 255 and rounded: 3000 gives 2000 * 255 / 7000 =
    // 72.86, so 73.
    const int expected[8] = {0, 36, 73, 109, 146, 182, 219, 255};
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(At(img16, x, 1), expected[x]) << x;
    // A flat 16-bit image is black.
    const HandOverImage flat = Convert(Build(Dib{8, 4, 16, 40, 0, -1, false, 0, [](int, int) {
        // Lowest and highest value are equal here, so there is no range to divide by. Cutting to
        // the low byte would give 52 instead of 0.
        return std::vector<unsigned char>{0x34, 0x12};
    }}));
    EXPECT_EQ(At(flat, 3, 1), 0);
}

TEST(TwainHandOver, TheHeaderIsReadForItsOwnSizeColoursAndDirection)
{
    const Dib base{8, 6, 8, 40, 0, -1, false, 0, Gray8};
    const HandOverImage want = Convert(Build(base));
    Dib v5 = base;
    v5.headerSize = 124; // a newer header: the table starts after it
    Dib fewColours = base;
    // The table shrinks from 1024 to 64 bytes. A reader that assumed 256 entries would start 960
    // bytes too late, past all 48 pixel bytes.
    fewColours.clrUsed = 16;
    fewColours.pixel = [](int x, int y) { return std::vector<unsigned char>{static_cast<unsigned char>((x + y) % 16)}; };
    Dib topDown = base;
    topDown.topDown = true;
    // Header size and row order change only the storage, so the samples must equal those of the
    // base image.
    for (const Dib* d : {&v5, &topDown}) {
        const HandOverImage img = Convert(Build(*d));
        EXPECT_EQ(img.samples, want.samples) << d->headerSize << d->topDown;
    }
    const HandOverImage img = Convert(Build(fewColours));
    ASSERT_EQ(img.height, 8); // two rows added on top
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(At(img, x, y + 2), (x + y) % 16);
}

TEST(TwainHandOver, AddBitSkipsBytesAndNothingIsReadPastTheBlock)
{
    Dib gapped{8, 4, 8, 40, 0, -1, false, 3, Gray8};
    const HandOverImage plain = Convert(Build(Dib{8, 4, 8, 40, 0, -1, false, 0, Gray8}));
    EXPECT_EQ(Convert(Build(gapped), 3).samples, plain.samples);
    // Without the gap, AddBit 3 runs past the end of the block: the missing bytes read as 0.
    std::vector<unsigned char> dib = Build(Dib{8, 4, 8, 40, 0, -1, false, 0, Gray8});
    const HandOverImage shifted = Convert(dib, 3);
    // The last stored row is the top one: its last three pixels lie past the block.
    for (int x = 5; x < 8; ++x)
        EXPECT_EQ(At(shifted, x, 0), 0) << x;
    // Each sample is read three bytes further on. The bottom row is stored first, so its pixel 0
    // shows source pixel 3, which is 3 * 7 + 3 * 3 + 1 = 31.
    EXPECT_EQ(At(shifted, 0, 3), Gray8(3, 3)[0]);
    // A block cut short keeps what it has.
    dib.resize(dib.size() - 8 * 2);
    // The 16 bytes removed are the last two stored rows, which are rows 0 and 1 of the picture.
    // The bottom row is still whole.
    const HandOverImage cut = Convert(dib);
    EXPECT_EQ(At(cut, 0, 0), 0);
    EXPECT_EQ(At(cut, 0, 3), Gray8(0, 3)[0]);
}

TEST(TwainHandOver, UnusableBitmapsAreRefused)
{
    const std::vector<unsigned char> good = Build(Dib{8, 4, 8, 40, 0, -1, false, 0, Gray8});
    // Each case spoils one property of a block that converts otherwise, so the refusal can be
    // traced to that property.
    struct Case {
        const char* what;
        std::function<void(std::vector<unsigned char>&)> spoil;
    } cases[] = {
        {"short header", [](std::vector<unsigned char>& b) { b.resize(30); }},
        {"header size past the block", [](std::vector<unsigned char>& b) { qToLittleEndian<quint32>(100000, b.data()); }},
        {"header size too small", [](std::vector<unsigned char>& b) { qToLittleEndian<quint32>(12, b.data()); }},
        {"zero width", [](std::vector<unsigned char>& b) { qToLittleEndian<qint32>(0, b.data() + 4); }},
        {"one bit", [](std::vector<unsigned char>& b) { qToLittleEndian<quint16>(1, b.data() + 14); }},
        {"four bits", [](std::vector<unsigned char>& b) { qToLittleEndian<quint16>(4, b.data() + 14); }},
        {"run-length", [](std::vector<unsigned char>& b) { qToLittleEndian<quint32>(1, b.data() + 16); }},
    };
    for (const Case& c : cases) {
        // A fresh copy keeps the damage of one case out of the next.
        std::vector<unsigned char> bytes = good;
        c.spoil(bytes);
        HandOverImage img;
        QString error;
        EXPECT_FALSE(DibToGraySamples(bytes.data(), bytes.size(), 0, false, false, &img, &error)) << c.what;
        EXPECT_FALSE(error.isEmpty()) << c.what;
    }
    HandOverImage img;
    // The error pointer may be null, and the refusal must then work without a text.
    EXPECT_FALSE(DibToGraySamples(nullptr, 0, 0, false, false, &img, nullptr));
}
