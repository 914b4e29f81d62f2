// The image kit on its own: handles, pixel operations, windowing, files in each format, DICOM
// datasets, codecs and the error list.
#include "IkDicom.h"
#include "ImageKit.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

namespace {

// Fills the image with a sawtooth of step 13 that wraps at 2^bits. With 12 bits, pixel 315 holds
// 4095 and pixel 316 holds 4108 - 4096 = 12, so the whole range is used. Samples are 16 bits wide,
// so bits may not exceed 16. The caller deletes the handle.
ik::Handle Gray16(int w, int h, int bits = 12) {
    std::vector<uint16_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t((i * 13) % (1u << bits));
    ik::Handle out = 0;
    // EXPECT rather than ASSERT, since gtest's fatal checks work only in functions that return
    // void.
    EXPECT_EQ(ik::ImageFromBlock(ik::PixelFormat::Gray16, w, h, px.data(), px.size() * 2, false, &out), 0);
    ik::SetSignificantBits(out, bits);
    return out;
}

// Returns only the standard output of dcmdump. If the tool cannot be started the text is empty,
// and the caller's search in it fails.
QString DumpOf(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("dcmdump"), {path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// A handle goes stale once its image is deleted, while a duplicate lives on independently and
// needs its own delete. Zero is the invalid handle, which is also what creating an image without
// width returns.
TEST(ImageKit, HandlesAreNeverFreedTwice) {
    ik::Handle h = ik::ImageCreate(ik::PixelFormat::Gray8, 4, 4);
    ASSERT_TRUE(ik::ImageIsValid(h));
    ik::Handle d = ik::ImageDuplicate(h);
    EXPECT_NE(d, h);
    ik::ImageDelete(h);
    EXPECT_FALSE(ik::ImageIsValid(h));
    ik::ImageDelete(h);  // a stale handle is ignored
    EXPECT_TRUE(ik::ImageIsValid(d));
    EXPECT_FALSE(ik::ImageIsValid(0));
    ik::ImageDelete(d);
    EXPECT_EQ(ik::ImageCreate(ik::PixelFormat::Gray8, 0, 5), 0u);
}

TEST(ImageKit, ErrorListCollectsAndClears) {
    // The list is shared by the whole test program, so it is emptied before an exact count is
    // expected.
    ik::ErrorClear();
    // A number that was not obtained from any create call. The failing operation must both return
    // a code and add exactly one entry.
    EXPECT_NE(ik::FlipVertical(987654), 0);
    ASSERT_EQ(ik::ErrorCount(), 1);
    ik::ErrorEntry e;
    ASSERT_TRUE(ik::ErrorGet(0, &e));
    EXPECT_EQ(e.code, ik::kErrBadHandle);
    EXPECT_FALSE(e.module.isEmpty());
    ik::ErrorClear();
    EXPECT_EQ(ik::ErrorCount(), 0);
}

// The operations change the image in place, so each check builds on the step before. The rows 1 2
// 3 / 4 5 6 become 4 1 / 5 2 / 6 3 after the quarter turn.
TEST(ImageKit, RotateFlipInvert) {
    const uint8_t px[6] = {1, 2, 3, 4, 5, 6};  // 3 x 2
    ik::Handle h = 0;
    ASSERT_EQ(ik::ImageFromBlock(ik::PixelFormat::Gray8, 3, 2, px, 6, false, &h), 0);
    ASSERT_EQ(ik::Rotate(h, 90), 0);
    int w = 0, hh = 0;
    ik::ImageInfo(h, &w, &hh, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(hh, 3);
    // The row buffers must match the current width: two pixels after the quarter turn, three once
    // the image is turned back.
    uint8_t row[2];
    ik::RowGet(h, 0, row);
    EXPECT_EQ(row[0], 4);  // clockwise: the bottom-left pixel comes to the top left
    EXPECT_EQ(row[1], 1);
    // 90 and 270 degrees add up to a full turn, so the original rows return.
    ASSERT_EQ(ik::Rotate(h, 270), 0);
    uint8_t r3[3];
    ik::RowGet(h, 0, r3);
    EXPECT_EQ(r3[0], 1);
    // Gives 3 2 1 / 6 5 4. The vertical flip then puts 6 5 4 on top, and inverting turns 6 into
    // 255 - 6 = 249.
    ik::FlipHorizontal(h);
    ik::RowGet(h, 0, r3);
    EXPECT_EQ(r3[0], 3);
    ik::FlipVertical(h);
    ik::RowGet(h, 0, r3);
    EXPECT_EQ(r3[0], 6);
    ik::Invert(h);
    ik::RowGet(h, 0, r3);
    EXPECT_EQ(r3[0], 249);
    ik::ImageDelete(h);
}

TEST(ImageKit, BottomUpBlocksAndRawFiles) {
    const uint16_t px[4] = {10, 20, 30, 40};  // 2 x 2
    ik::Handle h = 0;
    // With the flag set, the block's first row is the bottom of the image, so row 0 reads 30 40.
    ASSERT_EQ(ik::ImageFromBlock(ik::PixelFormat::Gray16, 2, 2, px, 8, true, &h), 0);
    uint16_t row[2];
    ik::RowGet(h, 0, row);
    EXPECT_EQ(row[0], 30);
    ik::ImageDelete(h);
    QTemporaryDir dir;
    const QString raw = dir.filePath(QStringLiteral("x.raw"));
    QFile f(raw);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only 6 of the 8 bytes are written. Loading must still succeed, with the lacking sample read
    // as 0.
    f.write(reinterpret_cast<const char*>(px), 6);  // short by one sample
    // Closing flushes the buffered bytes, so the loader finds them in the file.
    f.close();
    ASSERT_EQ(ik::LoadRawFile(raw, 0, 2, 2, 16, false, &h), 0);
    ik::RowGet(h, 1, row);
    EXPECT_EQ(row[0], 30);
    EXPECT_EQ(row[1], 0);
    ik::ImageDelete(h);
}

// A sample has the offset subtracted, then slope and intercept applied; the window of the given
// width around the centre is spread over 0 to 255. For example 1100 * 1 - 1000 = 100 is the centre
// of a window at 100, so it gives 128.
TEST(ImageKit, WindowingTable) {
    struct Case {
        uint16_t value;
        double slope, intercept;
        int center, width;
        // Bias of signed samples kept as unsigned ones: 32668 with offset 32768 stands for -100.
        int offset;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 1, 0, 100, 200, 0, 0},     {200, 1, 0, 100, 200, 0, 255}, {100, 1, 0, 100, 201, 0, 128},
        {1100, 1, -1000, 100, 200, 0, 128}, {50, 2, 0, 100, 200, 0, 128}, {32768 + 100, 1, 0, 100, 201, 32768, 128},
        {32768 - 100, 1, 0, -100, 201, 32768, 128},
    };
    for (const Case& c : cases) {
        uint8_t out = 0;
        ik::WindowGray16(&c.value, 1, &out, c.slope, c.intercept, c.center, c.width, 1.0, c.offset);
        // One gray level of tolerance leaves room for rounding at the window's centre.
        EXPECT_NEAR(out, c.expected, 1) << c.value;
    }
}

TEST(ImageKit, RasterFilesRoundTrip) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int format;
        ik::PixelFormat fmt;
        // False for JPEG, which loses detail even at the highest quality; there only the size is
        // compared.
        bool exact;
    };
    const Case cases[] = {{"a.bmp", ik::kFormatBmp, ik::PixelFormat::Rgb24, true},
                          {"a.png", ik::kFormatPng, ik::PixelFormat::Rgb24, true},
                          {"a.tif", ik::kFormatTiff, ik::PixelFormat::Rgb24, true},
                          {"g.tif", ik::kFormatTiff, ik::PixelFormat::Gray16, true},
                          {"a.jpg", ik::kFormatJpeg, ik::PixelFormat::Rgb24, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A width of 33 makes an RGB row 99 bytes, not a multiple of four, so the BMP case also
        // covers the row padding of that format.
        ik::Handle h = c.fmt == ik::PixelFormat::Gray16 ? Gray16(33, 17) : ik::ImageCreate(c.fmt, 33, 17);
        if (c.fmt == ik::PixelFormat::Rgb24)
            for (int i = 0; i < 33 * 17 * 3; ++i) ik::PixelData(h)[i] = uint8_t(i % 251);
        // The setting takes no handle: it applies to later saves too, not just to this image.
        ik::SetSaveQuality(100);
        const QString path = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_EQ(ik::SaveFile(h, path, c.format), 0);
        ik::Handle back = 0;
        ASSERT_EQ(ik::LoadFile(path, 1, &back), 0);
        int w = 0, hh = 0;
        ik::ImageInfo(back, &w, &hh, nullptr);
        EXPECT_EQ(w, 33);
        EXPECT_EQ(hh, 17);
        if (c.exact) {
            // Checks that 16-bit gray comes back as such and is not reduced to 8 bits on the way.
            EXPECT_EQ(ik::ImageFormat(back), c.fmt);
            EXPECT_EQ(0, memcmp(ik::PixelData(back), ik::PixelData(h), size_t(ik::RowBytes(h)) * 17));
        }
        ik::ImageDelete(h);
        ik::ImageDelete(back);
    }
}

// The three codes select uncompressed, JPEG-LS and lossless JPEG storage. None of them loses data,
// so the pixels must match byte for byte.
TEST(ImageKit, DicomCompressionCodesReadBack) {
    QTemporaryDir dir;
    for (int code : {0, 5, 12}) {
        SCOPED_TRACE(code);
        ik::Handle h = Gray16(40, 30);
        // The dataset has to exist before an element can be inserted.
        ASSERT_EQ(ik::DicomDatasetCreate(h), 0);
        ik::DicomInsert(h, ik::MakeTag(0x0008, 0x0060), ik::kVrCS, "OT");
        const QString path = dir.filePath(QStringLiteral("c%1.dcm").arg(code));
        ASSERT_EQ(ik::SaveDicomFile(h, path, code), 0);
        ik::Handle back = 0;
        ASSERT_EQ(ik::LoadDicomFile(path, &back), 0);
        EXPECT_EQ(0, memcmp(ik::PixelData(back), ik::PixelData(h), 40 * 30 * 2));
        EXPECT_EQ(ik::SignificantBits(back), 12);
        // The pixel comparison would also pass if the code were ignored and the file stored
        // uncompressed. The dump shows which transfer syntax was really written.
        const QString dump = DumpOf(path);
        EXPECT_TRUE(dump.contains(code == 5 ? QStringLiteral("JPEG-LS") : code == 12 ? QStringLiteral("JPEGLossless")
                                                                                      : QStringLiteral("LittleEndianExplicit")))
            << dump.toStdString();
        ik::ImageDelete(h);
        ik::ImageDelete(back);
    }
}

// In a text element the backslash separates values, so "2048\1024" yields 2048, and blanks around
// a number are ignored. Empty or non-numeric text counts as not found.
TEST(ImageKit, FirstNumberOfAnElement) {
    ik::Handle h = Gray16(4, 4);
    ASSERT_EQ(ik::DicomDatasetCreate(h), 0);
    const struct {
        quint16 element;
        int vr;
        QByteArray bytes;
        bool found;
        double value;
    } cases[] = {
        {0x1050, ik::kVrDS, "2048\\1024", true, 2048}, {0x1052, ik::kVrDS, "-1024", true, -1024},
        {0x1053, ik::kVrDS, " 0.5 ", true, 0.5},         {0x1051, ik::kVrDS, "", false, 0},
        {0x0030, ik::kVrDS, "abc", false, 0},
        {0x0102, ik::kVrUS, "11", true, 11},  // a binary element (US) is read as its number
    };
    for (const auto& c : cases) {
        // Inserting succeeds even for "abc": the text is judged only when it is read as a number.
        ASSERT_EQ(ik::DicomInsert(h, ik::MakeTag(0x0028, c.element), c.vr, c.bytes), 0) << std::hex << c.element;
        // A marker that no case expects as a result. It must still be there when nothing is found,
        // which shows that a failed lookup leaves the output alone.
        double v = -7;
        EXPECT_EQ(ik::DicomFindNumber(h, ik::MakeTag(0x0028, c.element), &v), c.found) << std::hex << c.element;
        EXPECT_EQ(v, c.found ? c.value : -7) << std::hex << c.element;
    }
    // This element was not inserted, and the lookup must cope with a null output pointer.
    EXPECT_FALSE(ik::DicomFindNumber(h, ik::MakeTag(0x0028, 0x1054), nullptr));
    ik::ImageDelete(h);
}

// The input is built and the result read with DCMTK directly, so a loader and a saver that make
// matching mistakes cannot hide each other's errors.
TEST(ImageKit, SignedPixelsSurviveARoundTrip) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("signed.dcm"));
    DcmFileFormat ff;
    DcmDataset* ds = ff.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.3.4");
    ds->putAndInsertUint16(DCM_Rows, 1);
    ds->putAndInsertUint16(DCM_Columns, 3);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    // The value 1 marks the samples as two's complement; read as unsigned, -1000 would be 64536.
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    const Sint16 values[3] = {-1000, 0, 1000};
    ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16*>(values), 3);
    ASSERT_TRUE(ff.saveFile(path.toUtf8().constData(), EXS_LittleEndianExplicit).good());
    ik::Handle h = 0;
    ASSERT_EQ(ik::LoadDicomFile(path, &h), 0);
    // Signed samples are held as unsigned ones shifted up by 32768, so -1000 becomes 31768. Saving
    // has to take the shift off again.
    EXPECT_EQ(ik::PixelOffset(h), 32768);
    const QString again = dir.filePath(QStringLiteral("again.dcm"));
    ASSERT_EQ(ik::SaveDicomFile(h, again, 0), 0);
    DcmFileFormat back;
    ASSERT_TRUE(back.loadFile(again.toUtf8().constData()).good());
    // Points into the dataset owned by back, so it is valid only while back exists.
    const Uint16* p = nullptr;
    ASSERT_TRUE(back.getDataset()->findAndGetUint16Array(DCM_PixelData, p).good());
    EXPECT_EQ(Sint16(p[0]), -1000);
    EXPECT_EQ(Sint16(p[2]), 1000);
    // Starts at 0 so that a missing element fails the check below.
    Uint16 rep = 0;
    back.getDataset()->findAndGetUint16(DCM_PixelRepresentation, rep);
    EXPECT_EQ(rep, 1);
    ik::ImageDelete(h);
}

// Setting read-only must not hide the file, and clearing must undo it. Clearing a file that does
// not exist reports failure.
TEST(ImageKit, FileAttributes) {
    QTemporaryDir dir;
    const QString p = dir.filePath(QStringLiteral("f"));
    QFile f(p);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    ASSERT_TRUE(ik::SetFileAttributes(p, true, false));
    EXPECT_TRUE(ik::IsFileReadOnly(p));
    EXPECT_FALSE(ik::IsFileHidden(p));
    ASSERT_TRUE(ik::ClearFileAttributes(p));
    EXPECT_FALSE(ik::IsFileReadOnly(p));
    EXPECT_FALSE(ik::ClearFileAttributes(dir.filePath(QStringLiteral("missing"))));
}
