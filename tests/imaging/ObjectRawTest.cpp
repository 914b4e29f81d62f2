// The image object's lifecycle, element access, raw and buffer loading.
#include "ImagingTestUtil.h"

#include "IkDicom.h"

#include <QCryptographicHash>
#include <QWidget>

using namespace imgtest;

// Adds what the raw loading tests need: a writer for headerless pixel files and a hash to show
// that a load left the file untouched.
class ObjectRawTest : public ImagingTest {
protected:
    // Writes 16-bit values in host byte order, row after row without header or padding, so the
    // file size is w * h * 2 bytes and the reader must be told the dimensions. The local QFile
    // closes and flushes when the function returns, before the caller can load the path.
    QString WriteRaw(const QString& name, int w, int h, const std::function<uint16_t(int, int)>& value) {
        QByteArray bytes(w * h * 2, '\0');
        auto* p = reinterpret_cast<uint16_t*>(bytes.data());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) p[y * w + x] = value(x, y);
        const QString path = Path(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    // A file that cannot be opened gives an empty array, which differs from any real SHA-1 result
    // of 20 bytes.
    static QByteArray Hash(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
    }
};

TEST_F(ObjectRawTest, ReleaseIsSafeTwiceAndResetKeepsTypeButNotCalibration) {
    CMedImage img;
    img.ReleaseImage(false);  // never loaded
    LoadGray16(img, 8, 8);
    // Two members now hold one handle, so the release has to deal with the pair without freeing
    // the same image twice.
    img.m_hDisplayImage = img.m_hImage;  // an alias of the main image
    img.m_strTypeCode = QStringLiteral("03");
    img.m_nZoomPercentPano = 85;
    img.m_nPixelSpacingX = 1234;
    img.m_nPixelSpacingY = 1234;
    img.ReleaseImage(false);
    // Validity is tested rather than equality with 0, so the check holds whether the member is
    // cleared or keeps a stale handle.
    EXPECT_FALSE(ik::ImageIsValid(img.m_hImage));
    EXPECT_EQ(img.m_hDisplayImage, 0u);
    img.ReleaseImage(false);
    // Reset() runs on an already released object. The type code set above must survive it, while
    // the zoom goes from 85 back to 100.
    img.Reset();
    EXPECT_EQ(img.m_strTypeCode, QStringLiteral("03"));
    EXPECT_EQ(img.m_nZoomPercentPano, 100u);
    // A calibration belongs to the image it was made on.
    EXPECT_EQ(img.m_nPixelSpacingX, 0);
    EXPECT_EQ(img.m_nPixelSpacingY, 0);
    EXPECT_EQ(img.m_nCurrentCell, 7);
    EXPECT_EQ(img.m_rcUpdate.right, -1);
}

TEST_F(ObjectRawTest, ReleaseKeepsAnnotatedImagesOnlyWhenAsked) {
    HIGEAR marked = 0;
    // The hook reports one mark for the handle in `marked` and none for others. It captures the
    // variable by reference, so assigning `marked` later changes the answer without installing a
    // new hook.
    ik::SetMarkCountHook([&marked](ik::Handle h) { return h == marked ? 1 : 0; });
    CMedImage img;
    LoadGray16(img, 8, 8);
    img.m_hLoadedCopy = ik::ImageDuplicate(img.m_hImage);
    marked = img.m_hImage;
    // The handle value is kept apart because the member may be changed by the release.
    const HIGEAR keep = img.m_hImage;
    img.ReleaseImage(true);
    EXPECT_TRUE(ik::ImageIsValid(keep));
    // The hook reports no marks for this copy; it is kept because the main image has one.
    EXPECT_TRUE(ik::ImageIsValid(img.m_hLoadedCopy));
    marked = 0;
    img.ReleaseImage(true);
    EXPECT_FALSE(ik::ImageIsValid(keep));
    // The hook refers to a local variable and is installed outside the image object, so it must be
    // removed before the test returns.
    ik::SetMarkCountHook({});
}

TEST_F(ObjectRawTest, ElementWritersAndReaders) {
    CMedImage img;
    LoadGray16(img, 8, 8);
    IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
    // The element calls below need a dataset, and an image loaded from a buffer gets one only
    // through this call.
    ASSERT_TRUE(img.CreateDicomDataset(&rec, false));
    const quint32 tag = ik::MakeTag(0x0008, 0x1030);
    // The last argument decides what an empty value does: with false the write is refused and the
    // old text stays, with true the element is kept but emptied. An emptied element still reads
    // successfully, unlike the absent one checked further down.
    EXPECT_FALSE(img.InsertDicomString(tag, ik::kVrLO, QString(), false));
    QString v;
    ASSERT_TRUE(img.GetDicomString(tag, v));
    EXPECT_EQ(v, QStringLiteral("Study"));
    EXPECT_TRUE(img.InsertDicomString(tag, ik::kVrLO, QString(), true));
    ASSERT_TRUE(img.GetDicomString(tag, v));
    EXPECT_TRUE(v.isEmpty());
    EXPECT_FALSE(img.GetDicomString(ik::MakeTag(0x0009, 0x0010), v));
    // Korean name through the UTF-8 writer and back.
    HIGEAR h = img.m_hImage;
    EXPECT_TRUE(CMedImage::InsertDicomStringUtf8ToHandle(&h, ik::MakeTag(0x0010, 0x0010), ik::kVrPN, QStringLiteral("홍길동")));
    ASSERT_TRUE(img.GetDicomPatientName(v));
    EXPECT_EQ(v, QStringLiteral("홍길동"));
    // Numbers read as text.
    ASSERT_TRUE(img.GetDicomStringValue(ik::MakeTag(0x0028, 0x0030), v));
    EXPECT_EQ(v, QStringLiteral("0.10000\\0.10000"));
    // A value longer than 255 bytes is cut at a character boundary.
    EXPECT_TRUE(img.InsertDicomString(tag, ik::kVrLO, QString(200, QChar(0xD55C)), true));
    ASSERT_TRUE(img.GetDicomString(tag, v));
    // U+D55C takes three bytes in UTF-8, so 255 / 3 = 85 of the 200 characters remain.
    EXPECT_EQ(v, QString(85, QChar(0xD55C)));
}

TEST_F(ObjectRawTest, SecondCodeValue) {
    struct Case {
        const char* items;
        bool result;
        const char* value;
    };
    // No sequence at all counts as success with an empty value, while a sequence with a single
    // item is a failure. From two items on, the second is returned and later ones are ignored.
    const Case cases[] = {{"", true, ""}, {"A1", false, ""}, {"A1,B2", true, "B2"}, {"A1,B2,C3", true, "B2"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        // Splitting an empty string in Python gives one empty entry, which the `if x` filter
        // drops, so the first case writes no sequence element. The counter gives each case its own
        // file.
        const QString path = MakeGray16(QStringLiteral("code%1.dcm").arg(n++), 4, 4,
                                        QStringLiteral("items=[x for x in '%1'.split(',') if x]\n"
                                                       "seq=[]\n"
                                                       "for v in items:\n"
                                                       "  it=Dataset(); it.CodeValue=v; it.CodingSchemeDesignator='99'; seq.append(it)\n"
                                                       "if seq: ds.AnatomicRegionSequence=seq")
                                            .arg(QLatin1String(c.items)));
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFile(path, QString()));
        // The preset text shows that the output is overwritten in every case, including the
        // failing one.
        QString v = QStringLiteral("junk");
        EXPECT_EQ(img.GetSecondCodeValue(v), c.result);
        EXPECT_EQ(v, QString::fromLatin1(c.value));
    }
}

TEST_F(ObjectRawTest, UpdatePatientInfo) {
    CMedImage img;
    LoadGray16(img, 8, 8);
    IMAGE_INFO base = SampleRecord(QStringLiteral("PX"));
    ASSERT_TRUE(img.CreateDicomDataset(&base, false));
    // Only four fields are filled. The update has to derive the acquisition date from the study
    // date and take the rescale values from what the image already holds.
    IMAGE_INFO edit;
    edit.PatientID = QStringLiteral("NEW");
    edit.PatientName = QStringLiteral("New^Name");
    edit.StudyDate = QStringLiteral("20200101");
    edit.Modality = QStringLiteral("px");
    ASSERT_TRUE(img.UpdateDicomPatientInfo(&edit));
    EXPECT_EQ(edit.SOPInstanceUID, img.m_Info.SOPInstanceUID);  // the record now carries the image's fields
    EXPECT_EQ(img.m_Info.AcquisitionDate, QStringLiteral("20200101"));
    QString v;
    ASSERT_TRUE(img.GetDicomString(ik::MakeTag(0x0010, 0x0020), v));
    EXPECT_EQ(v, QStringLiteral("NEW"));
    ASSERT_TRUE(img.GetDicomString(ik::MakeTag(0x0028, 0x1052), v));
    EXPECT_EQ(v, QStringLiteral("0"));  // the base record's intercept
    // With both values gone from the image and the new record, the defaults apply. The sample
    // slope is "1", so reading "1.0" proves the default was written and not the earlier value
    // kept.
    img.m_Info.RescaleIntercept.clear();
    img.m_Info.RescaleSlope.clear();
    IMAGE_INFO again;
    ASSERT_TRUE(img.UpdateDicomPatientInfo(&again));
    ASSERT_TRUE(img.GetDicomString(ik::MakeTag(0x0028, 0x1053), v));
    EXPECT_EQ(v, QStringLiteral("1.0"));
    ASSERT_TRUE(img.GetDicomString(ik::MakeTag(0x0028, 0x1052), v));
    EXPECT_EQ(v, QStringLiteral("0"));

    // A gray CT image keeps its dataset; both records change.
    CMedImage ct;
    LoadGray16(ct, 8, 8);
    IMAGE_INFO ctRec = SampleRecord(QStringLiteral("PX"));
    ASSERT_TRUE(ct.CreateDicomDataset(&ctRec, false));
    IMAGE_INFO ctEdit;
    ctEdit.PatientID = QStringLiteral("CTNEW");
    // The modality is changed in m_Info only, after the dataset was built from a PX record, and
    // ctEdit leaves its own empty. The new patient ID must then reach m_Info while the dataset
    // still reads C0001.
    ct.m_Info.Modality = QStringLiteral("CT");
    ASSERT_TRUE(ct.UpdateDicomPatientInfo(&ctEdit));
    EXPECT_EQ(ct.m_Info.PatientID, QStringLiteral("CTNEW"));
    EXPECT_FALSE(ctEdit.StudyTime.isEmpty());
    ASSERT_TRUE(ct.GetDicomString(ik::MakeTag(0x0010, 0x0020), v));
    EXPECT_EQ(v, QStringLiteral("C0001"));
}

TEST_F(ObjectRawTest, OddRawFilesAreCroppedInMemoryNotRewritten) {
    struct Case {
        int w, h, ew, eh;
    };
    // When both sides are odd only the width is trimmed: 1001x801 becomes 1000x801, not 1000x800.
    const Case cases[] = {{1001, 800, 1000, 800}, {1000, 801, 1000, 800}, {1001, 801, 1000, 801}, {64, 32, 64, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const QString path = WriteRaw(QStringLiteral("r%1x%2.raw").arg(c.w).arg(c.h), c.w, c.h,
                                      [](int x, int y) { return uint16_t((x * 3 + y * 11) % 4000 + 1); });
        const QByteArray before = Hash(path);
        IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
        rec.ImageWidth = c.w;
        rec.ImageHeight = c.h;
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFromRaw(&rec, path, true));
        EXPECT_EQ(img.m_nWidth, c.ew);
        EXPECT_EQ(img.m_nHeight, c.eh);
        EXPECT_EQ(Hash(path), before);
        // The crop applies to the image; the caller's record still describes the file.
        EXPECT_EQ(rec.ImageWidth, c.w);
        EXPECT_TRUE(img.m_bLoaded);
        EXPECT_TRUE(ik::DicomDatasetExists(img.m_hImage));
        // First row of the file is the image's top row, in file order.
        std::vector<uint16_t> row(size_t(c.ew));
        ASSERT_TRUE(ik::RowGet(img.m_hImage, 1, row.data()));
        // Column 2 of row 1 is 6 + 11 + 1 = 18. A loader stepping through a 1001-wide file by the
        // cropped width of 1000 would start row 1 one pixel early and read 15 here.
        EXPECT_EQ(row[2], uint16_t((2 * 3 + 1 * 11) % 4000 + 1));
    }
}

TEST_F(ObjectRawTest, RawAutoWindow) {
    // The 200 pixels rise by 14 each, so the last is 200 + 199 * 14 = 2986.
    const QString path = WriteRaw(QStringLiteral("win.raw"), 20, 10, [](int x, int y) {
        return uint16_t(200 + (x + y * 20) * 14);  // 200 .. 2986
    });
    IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
    rec.ImageWidth = 20;
    rec.ImageHeight = 10;
    CMedImage img;
    ASSERT_TRUE(img.LoadImageFromRaw(&rec, path, true));
    // The centre is the middle of the value range, 200 + 1393 = 1593, but the width is the maximum
    // itself, not the maximum minus the minimum. Both replace the 2048 and 4096 that the sample
    // record came with, so the record is output as well as input.
    EXPECT_EQ(rec.WindowCenter, QString::number(200 + (2986 - 200) / 2));
    EXPECT_EQ(rec.WindowWidth, QStringLiteral("2986"));
    const QString high = WriteRaw(QStringLiteral("high.raw"), 4, 4, [](int, int) { return uint16_t(20000); });
    rec.ImageWidth = 4;
    rec.ImageHeight = 4;
    ASSERT_TRUE(img.LoadImageFromRaw(&rec, high, true));
    // For a flat image of 20000 the lower end used is 16383, not the real minimum: 16383 + 3617 /
    // 2 gives 18191 in integer arithmetic.
    EXPECT_EQ(rec.WindowCenter, QString::number(16383 + (20000 - 16383) / 2));
    // A missing file is a failed load with its message.
    ASSERT_FALSE(img.LoadImageFromRaw(&rec, Path(QStringLiteral("none.raw")), true));
    EXPECT_TRUE(img.m_strMessage.startsWith(QLatin1String("ErrCode=")));
    // SetUp() emptied the list, so this covers the whole test: the failure is reported through
    // m_strMessage alone.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(ObjectRawTest, BufferWidthsArePaddedUnlessAsIs) {
    struct Case {
        int w;
        bool asIs;
        int expected;
    };
    // Widths are rounded up to a multiple of four, so 1001 and 1002 both become 1004 while 1000
    // and 1004 stay. The as-is flag turns this off.
    const Case cases[] = {{1004, false, 1004}, {1001, false, 1004}, {1002, false, 1004}, {1001, true, 1001}, {1000, false, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        std::vector<uint16_t> px(size_t(c.w) * 4, 500);
        IMAGE_INFO rec = SampleRecord(QStringLiteral("PX"));
        rec.ImageWidth = c.w;
        rec.ImageHeight = 4;
        CMedImage img;
        ASSERT_TRUE(img.LoadImageFromBuffer(px.data(), &rec, c.asIs));
        EXPECT_EQ(img.m_nWidth, c.expected);
        std::vector<uint16_t> row(size_t(c.expected));
        ASSERT_TRUE(ik::RowGet(img.m_hImage, 0, row.data()));
        // The last source column is still in its place, so padding is added on the right and the
        // picture is not shifted.
        EXPECT_EQ(row[size_t(c.w - 1)], 500);
        if (c.expected > c.w) {
            EXPECT_EQ(row[size_t(c.expected - 1)], 0);  // added columns are black
        }
    }
    CMedImage none;
    EXPECT_FALSE(none.LoadImageFromBuffer(nullptr, nullptr, false));
}

TEST_F(ObjectRawTest, EarRodLineBlanksItsBand) {
    // The band covers the configured row and one on each side, here rows 4 to 6.
    SetIni(QStringLiteral("3D"), QStringLiteral("EarLodYCoordinate"), QStringLiteral("5"));
    for (bool marks : {true, false}) {
        SCOPED_TRACE(marks);
        QImage q(16, 12, QImage::Format_RGB888);
        q.fill(QColor(30, 60, 90));
        CMedImage img;
        img.m_hImage = ik::FromQImage(q);
        img.DrawEarLodLine(marks);
        // The colour image becomes 16-bit gray even when no band is drawn.
        ASSERT_EQ(ik::ImageFormat(img.m_hImage), ik::PixelFormat::Gray16);
        std::vector<uint16_t> row(16);
        for (int y = 0; y < 12; ++y) {
            ASSERT_TRUE(ik::RowGet(img.m_hImage, y, row.data()));
            const bool band = marks && y >= 4 && y <= 6;
            // The gray value is (red + 2 * green) / 3 = 50 and ignores blue; a plain average of
            // the three channels would give 60.
            EXPECT_EQ(row[3], band ? 0 : (30 + 2 * 60) / 3) << y;
        }
    }
}

TEST_F(ObjectRawTest, InitDisplayZoomPerType) {
    // The application object must exist before the pane below is constructed.
    EnsureApp();
    QWidget pane;
    pane.resize(1000, 500);
    struct Case {
        const char* type;
        const char* sub;
        int width;
        const char* mode;
        double expected;  // times the fit
        // When true, `expected` is added to the fit instead of multiplied by it.
        bool add;
    };
    const Case cases[] = {
        {"03", "00", 2800, "V-LUMA", 0.73, false},  // panorama in a V-LUMA mode
        {"04", "00", 1496, "", 0.2, true},             // one-shot cephalogram: the percentage is added
        {"05", "00", 1000, "", 0.5, false},
        {"99", "00", 1000, "", 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // The INI file is shared by all cases in this loop, so the mode is written each time, even
        // when empty; otherwise V-LUMA from the first case would carry over.
        SetIni(QStringLiteral("LOCAL"), QStringLiteral("MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"),
               QString::fromLatin1(c.mode));
        SetIni(QStringLiteral("DISPLAY"), QStringLiteral("ONESHOTCEP_ZOOM"), QStringLiteral("20"));
        CMedImage img;
        LoadGray16(img, c.width, 100);
        img.m_strTypeCode = QString::fromLatin1(c.type);
        img.m_strTypeCodeSub = QString::fromLatin1(c.sub);
        img.m_nZoomPercentIntra = 50;
        img.InitDisplay(&pane, false);
        // The pane is 1000 by 500 and the images are 100 high, so the height allows 5.0 and the
        // width decides. Type 04 gets 1000 / 1496 = 0.668 plus 0.2 from the INI percentage, and
        // type 05 gets 1.0 times the 50 percent set above.
        const double fit = std::min(1000.0 / c.width, 500.0 / 100);
        if (c.add)
            EXPECT_DOUBLE_EQ(img.m_dZoom, fit + c.expected);
        else
            EXPECT_NEAR(img.m_dZoom, fit * c.expected, 1e-9);
        // Passing true drops the per-type factor and leaves the plain fit.
        img.InitDisplay(&pane, true);
        EXPECT_DOUBLE_EQ(img.m_dZoom, fit);
        img.InitDisplay(nullptr, false);
        EXPECT_EQ(img.m_pWnd, nullptr);
    }
}
