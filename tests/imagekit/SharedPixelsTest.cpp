// A duplicate of an image (the copy kept to restore from) keeps the pixels it was taken of whatever is done to
// either side afterwards, for images loaded from files of each kind; and the display image rendered of a gray
// image holds, pixel for pixel, the window of the image's own values, whatever the row layout.
#include "IkDicom.h"
#include "ImageKit.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// Copies the pixels out row by row, without any padding between rows, into an array of its own.
// The result therefore stays a true record when the image is changed later, even if images share
// their pixels. An image that has no height gives an empty array.
QByteArray Bytes(ik::Handle h) {
    int w = 0, hh = 0;
    ik::ImageInfo(h, &w, &hh, nullptr);
    QByteArray out(ik::RowBytes(h) * hh, '\0');
    for (int y = 0; y < hh; ++y) ik::RowGet(h, y, out.data() + qsizetype(y) * ik::RowBytes(h));
    return out;
}

// A picture of the given format and size written to a file of the given kind and loaded back.
ik::Handle LoadedFrom(const QTemporaryDir& dir, ik::PixelFormat fmt, int format, const char* name) {
    // The odd width gives rows of 37, 74 or 111 bytes, none a multiple of four, so a format that
    // pads its rows, as BMP does from 111 to 112 bytes, has to drop the padding again on loading.
    const int w = 37, h = 23;
    std::vector<uint8_t> px(size_t(w) * h * size_t(ik::BytesPerPixel(fmt)));
    // Values from 0 to 250 that do not repeat from row to row, so a flip, a rotation or a shifted
    // row changes the bytes.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 29 + i / 7) % 251);
    if (fmt == ik::PixelFormat::Gray16)
        for (size_t i = 1; i < px.size(); i += 2) px[i] &= 0x0F;  // 12 significant bits
    ik::Handle made = 0;
    EXPECT_EQ(ik::ImageFromBlock(fmt, w, h, px.data(), px.size(), false, &made), 0);
    // Matches the mask above, which clears the upper four bits of each sample's high byte: no
    // value exceeds 0x0FFF = 4095.
    if (fmt == ik::PixelFormat::Gray16) ik::SetSignificantBits(made, 12);
    const QString path = dir.filePath(QString::fromLatin1(name));
    EXPECT_EQ(ik::SaveFile(made, path, format), 0);
    // The image that was built is dropped and the file is loaded afresh, so the tests work on
    // pixels held the way the loader holds them. The caller deletes the returned handle.
    ik::ImageDelete(made);
    ik::Handle loaded = 0;
    EXPECT_EQ(ik::LoadFile(path, 1, &loaded), 0) << name;
    return loaded;
}

}  // namespace

TEST(SharedPixels, DuplicateKeepsItsPixelsWhateverChangesEitherSide) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Source {
        ik::PixelFormat fmt;
        int format;
        const char* name;
    };
    const Source sources[] = {
        {ik::PixelFormat::Gray16, ik::kFormatDicom, "gray16.dcm"},
        {ik::PixelFormat::Gray8, ik::kFormatDicom, "gray8.dcm"},
        {ik::PixelFormat::Rgb24, ik::kFormatDicom, "rgb.dcm"},
        {ik::PixelFormat::Gray8, ik::kFormatPng, "gray8.png"},
        {ik::PixelFormat::Rgb24, ik::kFormatBmp, "rgb.bmp"},
        {ik::PixelFormat::Gray16, ik::kFormatTiff, "gray16.tif"},
    };
    // All entries are 0, so the remap turns every pixel black and is sure to change the picture.
    const uint8_t ramp[256] = {};
    struct Change {
        const char* name;
        bool gray16Too;
        std::function<void(ik::Handle)> apply;
    };
    // The changes reach the pixels by different ways: whole-image operations, a single row, and a
    // pointer. For the pointer, PixelData itself must already give the image pixels of its own, as
    // nothing sees the write that follows. The last two are not applied to 16-bit gray.
    const Change changes[] = {
        {"invert", true, [](ik::Handle h) { ik::Invert(h); }},
        {"flip vertical", true, [](ik::Handle h) { ik::FlipVertical(h); }},
        {"flip horizontal", true, [](ik::Handle h) { ik::FlipHorizontal(h); }},
        {"rotate", true, [](ik::Handle h) { ik::Rotate(h, 90); }},
        {"smooth", true, [](ik::Handle h) { ik::Smooth(h, 5); }},
        {"unsharp mask", true, [](ik::Handle h) { ik::UnsharpMask(h, 1.5, 2); }},
        {"row written", true,
         [](ik::Handle h) {
             std::vector<uint8_t> row(size_t(ik::RowBytes(h)), 0xA5);
             ik::RowSet(h, 3, row.data());
         }},
        {"raw pixels written", true, [](ik::Handle h) { ik::PixelData(h)[5] ^= 0xFF; }},
        {"colour contrast", false, [](ik::Handle h) { ik::ColorContrastBrightness(h, 1.8, 20); }},
        {"colours remapped", false, [&ramp](ik::Handle h) { ik::RemapColors(h, ramp, ramp, ramp); }},
    };
    for (const Source& s : sources) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            if (s.fmt == ik::PixelFormat::Gray16 && !c.gray16Too) continue;
            // Loaded anew for every change, so no change works on what an earlier one left.
            const ik::Handle image = LoadedFrom(dir, s.fmt, s.format, s.name);
            ASSERT_TRUE(ik::ImageIsValid(image));
            // Taken before the duplicate is made; it is the reference for every comparison below.
            const QByteArray loaded = Bytes(image);
            // The kept copy is taken, then the image is changed: the copy still holds the loaded pixels.
            const ik::Handle kept = ik::ImageDuplicate(image);
            c.apply(image);
            // Makes sure the change did something; otherwise the unchanged copy below would prove
            // nothing.
            EXPECT_NE(Bytes(image), loaded);
            EXPECT_EQ(Bytes(kept), loaded);
            // A copy of the kept one changed leaves the kept one as it was.
            const ik::Handle work = ik::ImageDuplicate(kept);
            c.apply(work);
            // Here the copy is the side that is changed and the kept image the one it was taken
            // of, the reverse of the first step.
            EXPECT_NE(Bytes(work), loaded);
            EXPECT_EQ(Bytes(kept), loaded);
            // Restoring from the kept copy gives the loaded pixels back, byte for byte.
            const ik::Handle restored = ik::ImageDuplicate(kept);
            EXPECT_EQ(Bytes(restored), loaded);
            // Each duplicate is a handle of its own and is deleted separately, even where the
            // pixels are shared.
            for (ik::Handle h : {image, kept, work, restored}) ik::ImageDelete(h);
        }
    }
}

TEST(SharedPixels, DisplayImageIsTheWindowOfEveryPixel) {
    struct Case {
        const char* name;
        ik::PixelFormat fmt;
        int width;
        int bits;
        int offset;  // signed values held shifted
        bool window;
        bool inverse;
        bool padding;
    };
    // The widths are mostly odd, so that the image's rows and those of the QImage, which are
    // aligned to four bytes, do not line up by chance: 33 pixels are 66 bytes in the one and 36 in
    // the other.
    const Case cases[] = {
        {"16-bit, rows of a whole number of words", ik::PixelFormat::Gray16, 40, 12, 0, true, false, false},
        {"16-bit, odd width", ik::PixelFormat::Gray16, 33, 12, 0, true, false, false},
        {"16-bit signed", ik::PixelFormat::Gray16, 36, 16, 1 << 15, true, false, false},
        {"16-bit MONOCHROME1 with padding", ik::PixelFormat::Gray16, 31, 12, 0, true, true, true},
        {"16-bit without a window", ik::PixelFormat::Gray16, 29, 12, 0, false, false, false},
        {"8-bit windowed", ik::PixelFormat::Gray8, 35, 8, 0, true, false, false},
        {"8-bit as stored, odd width", ik::PixelFormat::Gray8, 21, 8, 0, false, false, false},
        {"bilevel", ik::PixelFormat::Gray8, 18, 1, 0, false, true, false},
    };
    const int height = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wide = c.fmt == ik::PixelFormat::Gray16;
        const size_t n = size_t(c.width) * height;
        const int top = (1 << c.bits) - 1;
        std::vector<uint16_t> values(n);
        // top + 1 values are possible, so with 12 bits the samples stay within 0 to 4095, and with
        // one bit they are 0 or 1.
        for (size_t i = 0; i < n; ++i) values[i] = uint16_t((i * 37 + i / 5) % (top + 1));
        std::vector<uint8_t> block(n * (wide ? 2 : 1));
        for (size_t i = 0; i < n; ++i) {
            if (wide) {
                // Copies the sample in the byte order of the machine, the order in which the
                // 16-bit pixels are held.
                std::memcpy(block.data() + 2 * i, &values[i], 2);
            } else {
                block[i] = uint8_t(values[i]);
            }
        }
        ik::Handle h = 0;
        ASSERT_EQ(ik::ImageFromBlock(c.fmt, c.width, height, block.data(), block.size(), false, &h), 0);
        ik::SetSignificantBits(h, c.bits);
        ik::SetPixelOffset(h, c.offset);
        ik::SetInverseGray(h, c.inverse);
        // Neither 1 nor 0, so a rendering that forgets the rescale gives other values.
        const double slope = 1.5, intercept = -40;
        const int center = wide ? 1500 : 120, width = wide ? 1800 : 90;
        if (c.window) {
            ASSERT_EQ(ik::DisplayContrast(h, slope, intercept, center, width, 1.0), 0);
        }
        // In the units before the shift, as the stored value less the offset. In the padding case
        // the offset is 0 and values[4] is 4 * 37 + 0 = 148, so at least one pixel is padding.
        const int padding = int(values[4]) - c.offset;
        if (c.padding) {
            ik::Display(h)->hasPadding = true;
            ik::Display(h)->padding = padding;
        }
        const QImage shown = ik::RenderDisplayImage(h);
        ASSERT_EQ(shown.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(shown.size(), QSize(c.width, height));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                // The index counts pixels without row padding, while constScanLine below allows
                // for the padding of the shown image.
                const uint16_t v = values[size_t(y) * c.width + x];
                uint8_t want = 0;
                // With a window, the expected value comes from WindowGray16 on one pixel at a
                // time, for 8-bit images too, so no row layout plays a part. Without one, 12 bits
                // lose their lowest four (4095 >> 4 = 255), and narrow samples are stretched: a
                // bilevel 1 becomes 1 * 255 / 1 = 255.
                if (c.window)
                    ik::WindowGray16(&v, 1, &want, slope, intercept, center, width, 1.0, c.offset);
                else if (wide)
                    want = uint8_t(std::min(255, v >> (c.bits - 8)));
                else
                    want = uint8_t(v * 255 / top);
                if (c.inverse) want = uint8_t(255 - want);
                // Comes after the inversion: padding is black in an inverted image too, where the
                // other order would turn it white.
                if (c.padding && int(v) - c.offset == padding) want = 0;
                ASSERT_EQ(shown.constScanLine(y)[x], want) << "at " << x << "," << y;
            }
        }
        ik::ImageDelete(h);
    }
}
