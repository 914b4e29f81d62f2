// Pixel data other systems write, through the image object: JPEG 2000 files show as their uncompressed
// sources, MONOCHROME1 stays inverted at every window, bilevel images show black and white, 32-bit
// samples show their modality values, and an undecodable codestream fails with the kit's message.
#include "ImagingTestUtil.h"

#include "IkDicom.h"

#include "common/DicomFixtures.h"

using namespace imgtest;
using dcmfix::Fixture;

// The tests write a DICOM file from a Fixture, load it through CMedImage and judge the rendered
// picture against a twin file, a formula or pydicom's reading. The helpers that return a path or
// an image report trouble with EXPECT and still return, so a test can go on with a file that was
// not written properly; the first failure reported is then the one to look at.
class PixelFormatsTest : public ImagingTest {
protected:
    // Pass gdcm as true in a test that calls Jpeg2000Of; the other tests then still run on a
    // machine without gdcmconv.
    void RequireTools(bool gdcm) {
        if (!dcmfix::HavePydicom()) GTEST_SKIP() << "python3 with pydicom, numpy and PIL missing";
        if (gdcm && !dcmfix::HaveGdcmconv()) GTEST_SKIP() << "gdcmconv (libgdcm-tools) missing";
    }
    QString Write(const QString& name, const Fixture& s) {
        const QString path = Path(name);
        EXPECT_EQ(dcmfix::Write(path, s), QString());
        return path;
    }
    // The target name is made by replacing ".dcm", so "gray.dcm" becomes "gray.j2k.dcm" and the
    // source stays beside it for comparison. A source path without ".dcm" would come out as its
    // own target.
    QString Jpeg2000Of(const QString& source, bool lossy = false) {
        QString target = source;
        target.replace(QLatin1String(".dcm"), QLatin1String(".j2k.dcm"));
        EXPECT_EQ(dcmfix::ToJpeg2000(source, target, lossy), QString());
        return target;
    }
    // EXPECT is used because an ASSERT needs a function returning void. The object comes back even
    // when the load failed, so callers can use the pointer without a null check.
    std::unique_ptr<CMedImage> Load(const QString& path) {
        auto img = std::make_unique<CMedImage>();
        EXPECT_TRUE(img->LoadImageFile(path, QString())) << path.toStdString();
        return img;
    }
    // Renders m_hImage, the handle the window calls of these tests act on, so the result changes
    // after SetWindowLevel or Invert and has to be fetched anew.
    static QImage Shown(const CMedImage& img) { return ik::RenderDisplayImage(img.m_hImage); }
};

namespace {

// Every shown gray level of `a` is 255 minus that of `b`, and the picture is not flat.
::testing::AssertionResult InvertedOf(const QImage& a, const QImage& b) {
    // Two null images have equal sizes, so the null check keeps two failed renderings from
    // counting as a match.
    if (a.size() != b.size() || a.isNull()) return ::testing::AssertionFailure() << "sizes differ";
    QSet<int> levels;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            // Counting the levels of b is enough: once the loop has passed, a holds the same
            // number of levels, mirrored.
            levels.insert(qGray(b.pixel(x, y)));
            // The match is exact: a level of 200 in b needs 55 in a, and 56 already fails.
            if (qGray(a.pixel(x, y)) != 255 - qGray(b.pixel(x, y)))
                return ::testing::AssertionFailure() << "at " << x << "," << y << ": " << qGray(a.pixel(x, y))
                                                     << " and " << qGray(b.pixel(x, y));
        }
    // A picture clipped to plain black and white would pass the mirror test while saying little
    // about the window, so at least three levels are required.
    if (levels.size() < 3) return ::testing::AssertionFailure() << "only " << levels.size() << " gray levels";
    return ::testing::AssertionSuccess();
}

// Compares gray weights instead of raw pixels, so the two pictures may differ in storage format,
// as a rendered image and a reloaded bitmap can.
bool SameGray(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (qGray(a.pixel(x, y)) != qGray(b.pixel(x, y))) return false;
    return true;
}

// Reads the log as UTF-16 after skipping two bytes, the size of a byte order mark; a file of 12
// bytes gives 5 code units. A missing or shorter file gives an empty string, on which the callers'
// contains() checks fail.
QString ReadLog(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 2) return {};
    const QByteArray b = f.readAll();
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(b.constData() + 2), (b.size() - 2) / 2);
}

}  // namespace

TEST_F(PixelFormatsTest, Jpeg2000FilesShowAsTheirSources) {
    RequireTools(true);
    Fixture gray;
    // The extra text is Python acting on the dataset ds, so its values are quoted as Python
    // strings.
    gray.extra = QStringLiteral("ds.WindowCenter='1800'; ds.WindowWidth='1200'");
    Fixture noWindow;
    Fixture rgb;
    rgb.samples = 3;
    rgb.bitsAllocated = rgb.bitsStored = 8;
    rgb.photometric = QStringLiteral("RGB");
    // The channels differ at a pixel, so mixing them up shows in the gray weights: x 10, y 4 gives
    // 110, 190 and 270 % 256 = 14, a gray of 135, while red and blue swapped would give 117.
    rgb.values = QStringLiteral("(x * 9 + y * 5 + c * 80) % 256");
    const struct {
        const char* name;
        Fixture fixture;
    } cases[] = {{"gray", gray}, {"nowindow", noWindow}, {"rgb", rgb}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = Write(QString::fromLatin1(c.name) + QStringLiteral(".dcm"), c.fixture);
        auto plain = Load(source);
        // The lossy flag stays at its default of false, which is what allows the equality check on
        // the pictures below.
        auto j2k = Load(Jpeg2000Of(source));
        EXPECT_EQ(j2k->m_nWidth, plain->m_nWidth);
        EXPECT_EQ(j2k->m_nHeight, plain->m_nHeight);
        EXPECT_EQ(j2k->m_bColor, plain->m_bColor);
        EXPECT_EQ(j2k->m_nWindowCenter, plain->m_nWindowCenter);
        EXPECT_EQ(j2k->m_nWindowWidth, plain->m_nWindowWidth);
        EXPECT_EQ(j2k->m_Info.Rows, plain->m_Info.Rows);
        // The record has to name the photometric interpretation of the decoded samples, so it must
        // agree with the uncompressed source even for the colour case.
        EXPECT_EQ(j2k->m_Info.PhotometricInterpretation, plain->m_Info.PhotometricInterpretation);
        EXPECT_TRUE(SameGray(Shown(*j2k), Shown(*plain)));
        EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    }
}

// Two files with the same stored values, differing in photometric interpretation alone, go through
// the same window calls side by side. After each step one picture must be the exact negative of
// the other; reduction and saving are then checked on the MONOCHROME1 image.
TEST_F(PixelFormatsTest, Monochrome1StaysInvertedAtEveryWindow) {
    RequireTools(true);
    // The formulas must fit the stored bits over 48 columns and 16 rows: x * 80 + y * 7 peaks at
    // 3865, below 4096, and x * 5 + y at 250, below 256. The signed case runs from -750 to 2820,
    // which its rescale turns into -475 to 1310.
    auto make = [](int alloc, int stored, bool isSigned, const char* values, const char* extra) {
        Fixture s;
        s.rows = 16;
        s.cols = 48;
        s.bitsAllocated = alloc;
        s.bitsStored = stored;
        s.isSigned = isSigned;
        s.values = QString::fromLatin1(values);
        s.extra = QString::fromLatin1(extra);
        return s;
    };
    // Windows that sit off the middle of the values: an inversion of the stored values would show
    // them as a different picture, not as the negative of the same one.
    const struct {
        const char* name;
        Fixture fixture;
        bool jpeg2000;
        int center, width;  // a window set afterwards
    } cases[] = {
        {"gray16", make(16, 12, false, "x * 80 + y * 7", "ds.WindowCenter='900'; ds.WindowWidth='1400'"), false, 2500,
         900},
        {"nowindow", make(16, 12, false, "x * 80 + y * 7", ""), false, 600, 700},
        {"signed", make(16, 16, true, "x * 60 - y * 50",
                        "ds.RescaleSlope='0.5'; ds.RescaleIntercept='-100'; ds.WindowCenter='300'; ds.WindowWidth='800'"),
         false, 800, 500},
        {"gray8", make(8, 8, false, "x * 5 + y", "ds.WindowCenter='70'; ds.WindowWidth='90'"), false, 180, 60},
        {"jpeg2000", make(16, 12, false, "x * 80 + y * 7", "ds.WindowCenter='900'; ds.WindowWidth='1400'"), true, 2500,
         900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture m1 = c.fixture;
        m1.photometric = QStringLiteral("MONOCHROME1");
        QString p2 = Write(QString::fromLatin1(c.name) + QStringLiteral("-m2.dcm"), c.fixture);
        QString p1 = Write(QString::fromLatin1(c.name) + QStringLiteral("-m1.dcm"), m1);
        if (c.jpeg2000) {
            p2 = Jpeg2000Of(p2);
            p1 = Jpeg2000Of(p1);
        }
        auto a = Load(p1);
        auto b = Load(p2);
        // The inversion belongs to the display, so the window numbers of the pair must be equal
        // and not mirrored.
        EXPECT_EQ(a->m_nWindowCenter, b->m_nWindowCenter);
        EXPECT_EQ(a->m_nWindowWidth, b->m_nWindowWidth);
        EXPECT_TRUE(InvertedOf(Shown(*a), Shown(*b))) << "as loaded";
        ASSERT_TRUE(a->SetWindowLevel(c.center, c.width));
        ASSERT_TRUE(b->SetWindowLevel(c.center, c.width));
        EXPECT_TRUE(InvertedOf(Shown(*a), Shown(*b))) << "window " << c.center << "/" << c.width;
        // Relative steps start from the window each object holds at that moment, so both objects
        // need the same history up to here.
        ASSERT_TRUE(a->AdjustWindowCenter(-37) && b->AdjustWindowCenter(-37));
        ASSERT_TRUE(a->AdjustWindowWidth(45) && b->AdjustWindowWidth(45));
        EXPECT_TRUE(InvertedOf(Shown(*a), Shown(*b))) << "window moved";
        // Each object goes back to its own default members, which shows that the calls above left
        // them as they were after loading.
        ASSERT_TRUE(a->SetWindowLevel(a->m_nDefaultWindowCenter, a->m_nDefaultWindowWidth));
        ASSERT_TRUE(b->SetWindowLevel(b->m_nDefaultWindowCenter, b->m_nDefaultWindowWidth));
        EXPECT_TRUE(InvertedOf(Shown(*a), Shown(*b))) << "window reset";
        // Sets the known window again after the reset, because the reloaded files below are given
        // this same window before they are compared with the picture kept here.
        a->SetWindowLevel(c.center, c.width);
        const QImage before = Shown(*a);
        // A depth reduction (thumbnails, copies) keeps the picture as shown.
        const HIGEAR reduced = ik::ImageDuplicate(a->m_hImage);
        // The reduction works on a duplicate, so that a keeps its full samples for the saves
        // below. The duplicate is a handle of its own and is deleted by the test.
        ASSERT_EQ(ik::ReduceDepthWithLut(reduced), 0);
        EXPECT_TRUE(SameGray(ik::RenderDisplayImage(reduced), before));
        ik::ImageDelete(reduced);
        // Saved by the kit and by the CT route, and loaded again: still MONOCHROME1 with the same values.
        for (const char* modality : {"PX", "CT"}) {
            SCOPED_TRACE(modality);
            // The modality in the record selects the way SaveDicomFile writes the file, so the
            // loop changes it between two saves of one loaded object.
            a->m_Info.Modality = QString::fromLatin1(modality);
            const QString again = Path(QStringLiteral("%1-again-%2.dcm").arg(QLatin1String(c.name), QLatin1String(modality)));
            ASSERT_TRUE(a->SaveDicomFile(again, false, false, false, false));
            auto back = Load(again);
            EXPECT_EQ(back->m_Info.PhotometricInterpretation, QStringLiteral("MONOCHROME1"));
            // The window is set explicitly because the comparison is about samples and inversion,
            // not about the window the saved file brings along.
            back->SetWindowLevel(c.center, c.width);
            EXPECT_TRUE(SameGray(Shown(*back), before));
        }
    }
}

TEST_F(PixelFormatsTest, BilevelImagesShowBlackAndWhite) {
    RequireTools(false);
    for (const char* photometric : {"MONOCHROME2", "MONOCHROME1"}) {
        SCOPED_TRACE(photometric);
        Fixture s;
        s.rows = 9;
        // 21 columns are no multiple of 8, and DICOM packs one-bit pixels without padding the
        // rows: row 1 starts at bit 21, inside the third byte. A reader that aligns rows to bytes
        // would shift the pattern.
        s.cols = 21;
        s.bitsAllocated = s.bitsStored = 1;
        s.photometric = QString::fromLatin1(photometric);
        // Booleans become 0 and 1 here; the check below repeats the same formula in C++.
        s.values = QStringLiteral("((x + 2 * y) % 5 == 0).astype(int)");
        auto img = Load(Write(QStringLiteral("bits-%1.dcm").arg(QLatin1String(photometric)), s));
        const bool inverse = s.photometric == QLatin1String("MONOCHROME1");
        // The window spans the two values exactly.
        EXPECT_EQ(img->m_nWindowCenter, 1);
        EXPECT_EQ(img->m_nWindowWidth, 2);
        // Captures img by reference and renders at the time of the call, so it judges the state
        // the latest window or invert call left.
        auto check = [&](bool flipped, const char* when) {
            const QImage shown = Shown(*img);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 21; ++x) {
                    const bool one = (x + 2 * y) % 5 == 0;
                    // Each of the two flags swaps black and white. A one bit is 255 in MONOCHROME2
                    // and 0 in MONOCHROME1, and after Invert the MONOCHROME1 bit is 255 again.
                    const int expected = (one != inverse) != flipped ? 255 : 0;
                    ASSERT_EQ(qGray(shown.pixel(x, y)), expected) << when << " at " << x << "," << y;
                }
        };
        check(false, "as loaded");
        // Setting the window the image already has must change nothing. By DICOM's linear formula,
        // centre 1 and width 2 put value 0 at black and value 1 at white.
        ASSERT_TRUE(img->SetWindowLevel(1, 2));
        check(false, "window set");
        img->Invert();
        check(true, "inverted");
        // Written as a picture, it is the picture shown.
        const QString bmp = Path(QStringLiteral("bits-%1.bmp").arg(QLatin1String(photometric)));
        // The image is still inverted from the step above, so the bitmap has to carry that state
        // as well. Qt reads it back, independently of the kit.
        ASSERT_EQ(ik::SaveFile(img->m_hImage, bmp, ik::kFormatBmp), 0);
        EXPECT_TRUE(SameGray(QImage(bmp), Shown(*img)));
    }
}

TEST_F(PixelFormatsTest, WideSamplesShowTheirModalityValues) {
    RequireTools(false);
    Fixture s;
    s.bitsAllocated = s.bitsStored = 32;
    s.isSigned = true;
    // The values go far beyond 16 bits: the first pixel is -180000, which the slope and intercept
    // turn into -1810.
    s.values = QStringLiteral("(x - 20) * 9000 + y * 131");
    s.extra = QStringLiteral("ds.RescaleSlope='0.01'; ds.RescaleIntercept='-10'");
    const QString path = Write(QStringLiteral("wide.dcm"), s);
    const dcmfix::Decoded ref = dcmfix::PydicomFirstFrame(path, true);
    ASSERT_TRUE(ref.ok) << ref.log.toStdString();
    auto img = Load(path);
    EXPECT_FALSE(img->m_bColor);
    // The record describes the samples as held in memory, 16 bits, and not the 32 bits of the
    // file.
    EXPECT_EQ(img->m_Info.BitsAllocated, QStringLiteral("16"));
    const std::vector<double> held = dcmfix::KitSamples(img->m_hImage);
    ASSERT_EQ(held.size(), ref.values.size());
    size_t lowest = 0, highest = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        // The image's own slope and intercept are used, as the narrowing to 16 bits may replace
        // those of the file. One step of that slope is the tolerance, which leaves room for
        // rounding.
        const double value = held[i] * img->m_dRescaleSlope + img->m_dRescaleIntercept;
        ASSERT_NEAR(value, ref.values[i], img->m_dRescaleSlope) << i;
        if (ref.values[i] < ref.values[lowest]) lowest = i;
        if (ref.values[i] > ref.values[highest]) highest = i;
    }
    // Without a window in the file, the window covers the values: the lowest is black, the highest white.
    const QImage shown = Shown(*img);
    // The flat index is split by the fixture's 40 columns: index 85 is x 5, y 2.
    EXPECT_EQ(qGray(shown.pixel(int(lowest % 40), int(lowest / 40))), 0);
    EXPECT_EQ(qGray(shown.pixel(int(highest % 40), int(highest / 40))), 255);
}

TEST_F(PixelFormatsTest, UndecodableJpeg2000FailsWithTheKitsMessage) {
    RequireTools(true);
    const QString good = Jpeg2000Of(Write(QStringLiteral("good.dcm"), Fixture()));
    const QString bad = Path(QStringLiteral("bad.dcm"));
    // The Python snippet keeps the first third of the codestream's bytes, so 3000 bytes would
    // become 1000.
    ASSERT_EQ(dcmfix::Reencapsulate(good, bad, 1, false, QStringLiteral("b=b[:len(b)//3]")), QString());
    CMedImage img;
    img.m_strLogPath = Path(QStringLiteral("load.txt"));
    {
        // Creates the log empty, and the inner scope closes it before the loader writes to it.
        QFile log(img.m_strLogPath);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(img.LoadImageFile(bad, QString()));
    EXPECT_FALSE(img.m_bLoaded);
    EXPECT_EQ(img.m_strMessage, QStringLiteral("ErrCnt = 1\r\nThe image file cannot be loaded=") + bad);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    const QString log = ReadLog(img.m_strLogPath);
    // The text is checked in three pieces, because the source line number and the wording between
    // them are not fixed by this test.
    EXPECT_TRUE(log.contains(QLatin1String("IG Error -7 in Module jpeg2000 at Line "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String("IG Error -7 detail: JPEG 2000 "))) << log.toStdString();
    EXPECT_TRUE(log.contains(QLatin1String(" of frame 1 is truncated or corrupt"))) << log.toStdString();
    // The same file whole loads.
    tz::ClearRecordedMessageBoxes();
    // The object whose load just failed is used again on purpose: a failure must not leave state
    // behind that blocks the next load.
    EXPECT_TRUE(img.LoadImageFile(good, QString()));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}
