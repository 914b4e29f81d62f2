// What the readers check before they decode: the frame size limit shared by every reader, and the
// bounded walk to the frame header of a JPEG stream.
#include "IkInternal.h"
#include "ImageKit.h"

#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Returns the text of the newest entry, whose index is the count less one. When ErrorGet finds no
// entry the result is an empty string, which fails the text checks of the callers.
QString LastErrorText() {
    ik::ErrorEntry e;
    return ik::ErrorGet(ik::ErrorCount() - 1, &e) ? e.text : QString();
}

// fromHex skips characters that are not hex digits, so the literals below may hold a space
// wherever it helps reading.
QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

// SOI, an APP0 segment, a quantisation table and a frame header of 8-bit gray, 40 x 24.
QByteArray JpegHead(const char* frame = "ffc0000b08001800280101 1100") {
    // Each length field counts its own two bytes. APP0 has 0x0010 = 16, so 18 bytes with its
    // marker; the table has 0x0043 = 67 = 2 + 1 + 64, which the 64 appended bytes complete. The
    // frame header thus starts at byte 2 + 18 + 69 = 89. It holds the height (0x0018 = 24) before
    // the width (0x0028 = 40).
    return Hex("ffd8") + Hex("ffe000104a46494600010100000100010000") + Hex("ffdb004300") + QByteArray(64, '\1') +
           Hex(frame);
}

}  // namespace

TEST(LoadLimits, FrameSizeLimitIsTheSameByteCountForEveryShape) {
    ik::ErrorClear();
    const qint64 limit = ik::kMaxFrameBytes;
    struct Case {
        qint64 w, h, bpp;
        bool fits;
    };
    // The limit is 512 MB, 16384 * 16384 * 2 = 536870912 bytes. The pairs step just over it along
    // each dimension, and 2^40 * 2^40 * 8 = 2^83 would leave only zero bits in 64, which would
    // pass as a small frame. Zero and negative sizes are refused as well.
    const Case cases[] = {
        {16384, 16384, 2, true},          // exactly the limit
        {16384, 16384 * 2, 1, true},
        {16384, 16385, 2, false},         // one row more
        {limit, 1, 1, true},
        {limit + 1, 1, 1, false},
        {1, limit / 4, 4, true},
        {1, limit / 4 + 1, 4, false},
        {65535, 65535, 4, false},         // the 16 GB a TIFF header may claim
        {qint64(1) << 40, qint64(1) << 40, 8, false},  // would overflow if multiplied blindly
        {1, 1, qint64(1) << 40, false},
        {0, 10, 1, false},
        {10, -1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " x " << c.bpp);
        // Entries pile up over the cases, so each case compares with its own starting count: a
        // refusal adds exactly one entry, a frame that fits adds none.
        const int before = ik::ErrorCount();
        EXPECT_EQ(ik::CheckFrameSize(c.w, c.h, c.bpp, QStringLiteral("test"), 7), c.fits ? 0 : 1);
        EXPECT_EQ(ik::ErrorCount(), before + (c.fits ? 0 : 1));
    }
    // Cleared so that entry 0 below is the one this call makes. The frame needs 17179344900 bytes,
    // about 16383.5 MB, and the text must say 16384; cutting off the fraction would give 16383.
    ik::ErrorClear();
    ik::CheckFrameSize(65535, 65535, 4, QStringLiteral("tiff"), 42);
    ik::ErrorEntry e;
    ASSERT_TRUE(ik::ErrorGet(0, &e));
    EXPECT_EQ(e.code, ik::kErrFormat);
    EXPECT_EQ(e.module, QStringLiteral("tiff"));
    EXPECT_EQ(e.line, 42);
    EXPECT_EQ(e.text, QStringLiteral("the frame of 65535 x 65535 pixels of 4 bytes needs 16384 MB, more than the "
                                     "512 MB a frame may have"));
    ik::ErrorClear();
}

TEST(LoadLimits, ALoweredLimitHoldsForEveryReader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 2048 x 1024 pixels of one byte are exactly 2 MB, twice the lowered limit and far below the
    // full one.
    QImage gray(2048, 1024, QImage::Format_Grayscale8);
    gray.fill(77);
    const QString png = dir.filePath(QStringLiteral("two.png"));
    ASSERT_TRUE(gray.save(png));
    const ik::Handle h = ik::FromQImage(gray);
    const QString tif = dir.filePath(QStringLiteral("two.tif"));
    ASSERT_EQ(ik::SaveFile(h, tif, ik::kFormatTiff), 0);
    ik::ImageDelete(h);

    // Lowered only after both files are written. Up to the call that raises it again the checks
    // are EXPECTs, so a failure cannot leave the test early with the small limit still set for
    // later tests.
    ik::SetMaxFrameBytes(qint64(1) << 20);
    EXPECT_EQ(ik::MaxFrameBytes(), qint64(1) << 20);
    for (const QString& path : {png, tif}) {
        SCOPED_TRACE(path.toStdString());
        ik::ErrorClear();
        ik::Handle out = 0;
        EXPECT_NE(ik::LoadFile(path, 1, &out), 0);
        // A refused load leaves the handle at 0, so there is nothing to delete here.
        EXPECT_EQ(out, 0u);
        EXPECT_TRUE(LastErrorText().endsWith(QLatin1String("needs 2 MB, more than the 1 MB a frame may have")))
            << LastErrorText().toStdString();
    }
    // It can only be lowered; the full limit loads the same files.
    ik::SetMaxFrameBytes(ik::kMaxFrameBytes * 4);
    // Four times the maximum was asked for and the maximum is what holds. This also puts the
    // default back for the tests that follow.
    EXPECT_EQ(ik::MaxFrameBytes(), ik::kMaxFrameBytes);
    for (const QString& path : {png, tif}) {
        SCOPED_TRACE(path.toStdString());
        ik::Handle out = 0;
        EXPECT_EQ(ik::LoadFile(path, 1, &out), 0);
        int w = 0, hh = 0;
        EXPECT_TRUE(ik::ImageInfo(out, &w, &hh, nullptr));
        EXPECT_EQ(w, 2048);
        EXPECT_EQ(hh, 1024);
        ik::ImageDelete(out);
    }
    ik::ErrorClear();
}

TEST(LoadLimits, RawFilesObeyTheLimitToo) {
    ik::ErrorClear();
    ik::Handle h = 0;
    // The size comes from the caller's record; no file is even opened for a frame beyond the limit.
    EXPECT_NE(ik::LoadRawFile(QStringLiteral("/nonexistent/raw"), 0, 65535, 65535, 16, false, &h), 0);
    EXPECT_EQ(h, 0u);
    // The path does not exist, so the return code alone would not tell which check failed; the
    // text shows it was the size.
    EXPECT_TRUE(LastErrorText().contains(QLatin1String("more than the 512 MB"))) << LastErrorText().toStdString();
    ik::ErrorClear();
}

TEST(LoadLimits, JpegWalkFindsTheFrameHeader) {
    struct Case {
        const char* name;
        QByteArray bytes;
        int marker, precision, width, height, components;
    };
    // Height and width differ in most cases so that a swap shows. The frame header length is 8 + 3
    // per component: 11 for one, 17 (0x11) for three. In the lossless case a Huffman table
    // segment, FFC4, comes first; its code lies among those of the frame headers and must not be
    // taken for one.
    const Case cases[] = {
        {"baseline", JpegHead() + Hex("ffda000801010000003f00") + QByteArray(20, '\0'), 0xC0, 8, 40, 24, 1},
        {"extended 12-bit colour", JpegHead("ffc100110c00180028030111000211010311 01"), 0xC1, 12, 40, 24, 3},
        {"lossless 16-bit", Hex("ffd8ffc4000600010000") + Hex("ffc3000b10000800100101 1100"), 0xC3, 16, 16, 8, 1},
        {"comment and restart interval first",
         Hex("ffd8fffe0005616263ffdd00040010") + Hex("ffc0000b08000200020101 1100"), 0xC0, 8, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ik::detail::JpegFrameHeader sof;
        QString why;
        // An ASSERT, because the fields compared below mean nothing unless the walk succeeded.
        ASSERT_TRUE(ik::detail::FindJpegFrameHeader(reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                                                     size_t(c.bytes.size()), &sof, &why))
            << why.toStdString();
        EXPECT_EQ(sof.marker, c.marker);
        EXPECT_EQ(sof.precision, c.precision);
        EXPECT_EQ(sof.width, c.width);
        EXPECT_EQ(sof.height, c.height);
        EXPECT_EQ(sof.components, c.components);
    }
}

TEST(LoadLimits, JpegWalkStopsAtEverythingButACleanChainOfSegments) {
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // head.mid(2) drops the SOI, so a case can put its own bytes between SOI and an otherwise good
    // chain. The fault then lies at byte 2, the offset the reasons name.
    const QByteArray head = JpegHead();
    // A length of 0 cannot even cover its own two bytes. The segment past the end claims 65535
    // bytes in a stream of 8. The short frame header names 3 components, which need 17 bytes, but
    // has a length of 11.
    const Case cases[] = {
        {"TEM behind SOI", Hex("ffd8ff01") + head.mid(2), "marker FF01 at byte 2 of the JPEG stream is not allowed"},
        {"restart marker", Hex("ffd8ffd0") + head.mid(2), "marker FFD0 at byte 2"},
        {"second SOI", Hex("ffd8ffd8") + head.mid(2), "marker FFD8 at byte 2"},
        {"fill bytes", Hex("ffd8ffff") + head.mid(2), "marker FFFF at byte 2"},
        {"stray byte", Hex("ffd800") + head.mid(2), "byte 2 of the JPEG stream is not a marker"},
        {"scan before the frame header", Hex("ffd8ffda000801010000003f00"), "reaches its scan at byte 2"},
        {"end before the frame header", Hex("ffd8ffd90000"), "reaches its end at byte 2"},
        {"no SOI", head.mid(2), "does not start with SOI"},
        {"segment length 0", Hex("ffd8ffe00000") + head.mid(2),
         "the FFE0 segment at byte 2 of the JPEG stream has a length of 0"},
        {"segment past the end", Hex("ffd8ffe0ffff0000"),
         "the FFE0 segment at byte 2 of the JPEG stream runs past its end"},
        {"frame header shorter than its components", JpegHead("ffc0000b08001800280301 1100"), "is 11 bytes long for 3"},
        {"empty", QByteArray(), "does not start with SOI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ik::detail::JpegFrameHeader sof;
        QString why;
        EXPECT_FALSE(ik::detail::FindJpegFrameHeader(reinterpret_cast<const uint8_t*>(c.bytes.constData()),
                                                      size_t(c.bytes.size()), &sof, &why));
        EXPECT_TRUE(why.contains(QLatin1String(c.reason))) << why.toStdString();
    }
    // Every cut of a good head before the end of its frame header fails; no byte past the cut is read
    // (each cut is copied into a buffer of exactly its size).
    for (qsizetype cut = 0; cut < head.size(); ++cut) {
        // The head is 102 bytes long, so the cuts run from 0 to 101 bytes; the last one lacks just
        // the final byte of the frame header.
        std::vector<uint8_t> part(head.begin(), head.begin() + cut);
        QString why;
        EXPECT_FALSE(ik::detail::FindJpegFrameHeader(part.data(), part.size(), nullptr, &why)) << cut;
    }
}
