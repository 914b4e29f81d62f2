// Annotated DICOM copies checked with dcmdump and dciodvfy, and read back through the image kit.
#include "AnnotTestUtil.h"

#include "AppConfig.h"
#include "IkDicom.h"

#include <QSet>

using namespace annottest;

namespace {

// Save makes the annotated copy and ExpectValid runs the outside tools over it. The tests then
// read single elements with DumpValue or load the copy again through the kit.
class AnnotatedCopy : public AnnotTest {
protected:
    // Width comes before centre here, as in CreateAnnotatedImage, while WindowCase lists the
    // centre first; swapped arguments would still compile.
    QString Save(CMedImage& img, const QString& name, int width = 256, int centre = 128,
                 const QString& suffix = QStringLiteral(".1"), int instance = 7)
    {
        const QString path = Path(name);
        EXPECT_TRUE(img.CreateAnnotatedImage(instance, QStringLiteral("20250304"), QStringLiteral("091500"), suffix,
                                             path, width, centre));
        return path;
    }
    // Lines of dciodvfy that start with "Error" count as failures, warnings do not. dcmdump has to
    // get through the whole file with exit code 0.
    static void ExpectValid(const QString& path)
    {
        const ToolResult v = RunTool(QStringLiteral("dciodvfy"), {path});
        EXPECT_TRUE(Errors(v.out).isEmpty()) << v.out.toStdString();
        const ToolResult d = RunTool(QStringLiteral("dcmdump"), {path});
        EXPECT_EQ(d.code, 0) << d.out.toStdString();
    }
};

TEST_F(AnnotatedCopy, PlainImageIsAnExactPixelDuplicate)
{
    CMedImage img;
    MakeImage(img, 64, 40);
    const QString path = Save(img, "plain.dcm");
    ExpectValid(path);
    ik::Handle back = 0;
    ASSERT_EQ(ik::LoadFile(path, 0, &back), 0);
    int w = 0, h = 0, bpp = 0;
    ik::ImageInfo(back, &w, &h, &bpp);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 40);
    EXPECT_EQ(bpp, 8);
    std::vector<uint8_t> a(64), b(64);
    // Samples rows 0, 13, 26 and 39, which include the first and the last.
    for (int y = 0; y < 40; y += 13) {
        ik::RowGet(img.m_hImage, y, a.data());
        ik::RowGet(back, y, b.data());
        EXPECT_EQ(a, b) << y;
    }
    ik::ImageDelete(back);
    // The number, date and time are those Save passes in, not the ones of the source record, which
    // has instance 1 and the date 20240102.
    EXPECT_EQ(DumpValue(path, "0020,0013"), "7");
    EXPECT_EQ(DumpValue(path, "0008,0020"), "20250304");
    EXPECT_EQ(DumpValue(path, "0008,0030"), "091500");
}

TEST_F(AnnotatedCopy, RulerAndMarkAreBurnedIntoAColourCopy)
{
    CMedImage img;
    MakeImage(img, 200, 100);
    // Image size and view size are equal, so overlay coordinates are image pixels.
    img.m_Overlay.SetImageSize(200, 100);
    img.m_Overlay.SetViewSize(200, 100);
    // Opaque green with the alpha byte on top. The mark's colour below has red in its low byte, so
    // the two notations must not be mixed.
    img.m_Overlay.m_lineColor = 0xFF00FF00;
    img.m_Overlay.m_fLineWidth = 3;
    IAPRulerLabel* ruler = img.m_Overlay.AddRulerLabel(100, 50);
    ruler->m_ptStart = PointF{-80, 30};  // image (20, 80) to (180, 80)
    ruler->m_ptEnd = PointF{80, 30};
    // The caption sits near (10, 5), away from the three pixels sampled below.
    ruler->m_ptCaption = PointF{-90, -45};
    mk::MarkAttributes rect;
    rect.type = mk::kMarkRectangle;
    mk::SetColor(rect.color1, 0x0000FF);  // red
    rect.lineWidth = 3;
    mk::MarkCreate(img.m_hImage, rect, {{20, 20}, {60, 60}}, QString(), nullptr);
    const QString path = Save(img, "burned.dcm");
    ExpectValid(path);
    EXPECT_EQ(DumpValue(path, "0028,0004"), "RGB");
    ik::Handle back = 0;
    ASSERT_EQ(ik::LoadFile(path, 0, &back), 0);
    const QImage pic = ik::ToQImage(back);
    ik::ImageDelete(back);
    ASSERT_EQ(pic.size(), QSize(200, 100));
    // The middle of the horizontal ruler line; (20, 40) further down lies on the left edge of the
    // rectangle.
    const QColor onRuler = pic.pixelColor(100, 80);
    EXPECT_GT(onRuler.green(), 200);
    EXPECT_LT(onRuler.red(), 60);
    const QColor onMark = pic.pixelColor(20, 40);
    EXPECT_GT(onMark.red(), 200);
    EXPECT_LT(onMark.green(), 60);
    // Column 100 of the ramp is 100 * 255 / 199 = 128 in whole numbers.
    const QColor plain = pic.pixelColor(100, 40);  // the ramp, untouched
    EXPECT_EQ(plain.red(), plain.green());
    EXPECT_NEAR(plain.red(), 128, 3);
    // the source keeps its marks and objects; the overlay ends at the fit zoom
    EXPECT_EQ(img.GetAnnotationMarkCount(), 2);
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fZoom, 1.0f);
}

// The window given to the call, the one in the source record, the one expected in the file, and
// the record's centre after the call.
struct WindowCase {
    int givenCentre, givenWidth;
    const char *recordCentre, *recordWidth;
    const char *fileCentre, *fileWidth, *recordCentreAfter;
};
// GoogleTest finds this function by argument lookup, so it has to stay in the namespace of
// WindowCase.
void PrintTo(const WindowCase& c, std::ostream* os)
{
    *os << "given" << c.givenCentre << "," << c.givenWidth << "_record" << c.recordCentre << "," << c.recordWidth;
}
class AnnotatedWindow : public AnnotatedCopy, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(AnnotatedWindow, GivenOrRecordedWindowTexts)
{
    const WindowCase& c = GetParam();
    CMedImage img;
    MakeImage(img, 32, 32);
    // the source dataset carries a window, so the copy's dataset does as well
    img.m_Info.WindowCenter = QString::fromLatin1(c.recordCentre);
    img.m_Info.WindowWidth = QString::fromLatin1(c.recordWidth);
    IMAGE_INFO rec = img.m_Info;
    // MakeImage has already built a dataset from a record without these texts, so it is built
    // again once they are set.
    img.CreateDicomDataset(&rec, false);
    const QString path = Save(img, "window.dcm", c.givenWidth, c.givenCentre);
    ExpectValid(path);
    EXPECT_EQ(DumpValue(path, "0028,1050"), QString::fromLatin1(c.fileCentre));
    EXPECT_EQ(DumpValue(path, "0028,1051"), QString::fromLatin1(c.fileWidth));
    EXPECT_EQ(img.m_Info.WindowCenter, QString::fromLatin1(c.recordCentreAfter));
}

// In the first case the given window is written and the record keeps its 40. In the second neither
// centre is used, and 128 goes into both file and record, while the given width stands. In the
// third the recorded centre 77 replaces the given one, and the width becomes 256 because neither
// -20000 nor 99999 is taken.
INSTANTIATE_TEST_SUITE_P(Cases, AnnotatedWindow,
    ::testing::Values(WindowCase{300, 900, "40", "80", "300", "900", "40"},
                      WindowCase{20000, 900, "50000", "80", "128", "900", "128"},
                      WindowCase{20000, -20000, "77", "99999", "77", "256", "77"}));

// Width and height differ, so rows and columns swapped would be noticed; MakeImage takes the width
// first.
TEST_F(AnnotatedCopy, RowsAndColumnsOfTheNewMatrix)
{
    CMedImage img;
    MakeImage(img, 1000, 800);
    const QString path = Save(img, "big.dcm");
    EXPECT_EQ(DumpValue(path, "0028,0010"), "800");
    EXPECT_EQ(DumpValue(path, "0028,0011"), "1000");
}

TEST_F(AnnotatedCopy, EveryCopyHasItsOwnValidUid)
{
    CMedImage img;
    MakeImage(img, 32, 32);
    const QString source = img.m_Info.SOPInstanceUID;
    QSet<QString> seen;
    for (int i = 0; i < 3; ++i) {
        const QString path = Save(img, QStringLiteral("copy%1.dcm").arg(i));  // same suffix every time
        const QString uid = DumpValue(path, "0008,0018");
        // DICOM limits a UID to 64 characters.
        EXPECT_LE(uid.size(), 64);
        EXPECT_TRUE(uid.endsWith(QLatin1String(".1"))) << uid.toStdString();
        EXPECT_NE(uid, source);
        EXPECT_FALSE(seen.contains(uid));
        seen.insert(uid);
        // The file meta header repeats the instance UID, and both places must carry the new one.
        EXPECT_EQ(DumpValue(path, "0002,0003"), uid);
        ExpectValid(path);
    }
}

TEST_F(AnnotatedCopy, LongSuffixFallsBackToAUniqueUidUnderTheRoot)
{
    WritePrivateProfileString(QStringLiteral("DICOM"), QStringLiteral("DerivedImageUidRoot"), QStringLiteral("1.2.3.4"),
                              Ini());
    // Writing the ini file alone has no effect; this call brings the root into force for the
    // process, and TearDown resets it.
    ASSERT_TRUE(LoadUidRootSetting());  // as at start-up
    CMedImage img;
    MakeImage(img, 32, 32);
    // A suffix of 41 characters, used for both copies, so the difference between the two UIDs
    // cannot come from it.
    const QString suffix = QStringLiteral(".") + QString(40, QLatin1Char('9'));
    const QString a = DumpValue(Save(img, "a.dcm", 256, 128, suffix), "0008,0018");
    const QString b = DumpValue(Save(img, "b.dcm", 256, 128, suffix), "0008,0018");
    EXPECT_TRUE(a.startsWith(QLatin1String("1.2.3.4."))) << a.toStdString();
    EXPECT_LE(a.size(), 64);
    EXPECT_LE(b.size(), 64);
    EXPECT_NE(a, b);
    // a root that is no UID is not used
    WritePrivateProfileString(QStringLiteral("DICOM"), QStringLiteral("DerivedImageUidRoot"), QStringLiteral("1.2.x"),
                              Ini());
    EXPECT_FALSE(LoadUidRootSetting());
    EXPECT_EQ(CMedImage::DerivedImageUidRoot(), QStringLiteral("1.2.276.0.7230010.3.1.4"));
}

// Without an image the call has to report failure and leave nothing at the target path.
TEST_F(AnnotatedCopy, NoImageNoFile)
{
    CMedImage img;
    const QString path = Path("none.dcm");
    EXPECT_FALSE(img.CreateAnnotatedImage(1, "20250101", "000000", ".1", path, 256, 128));
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
