/*
 * Checks the functions that lay out and paint pages around a picture: for print, for export, with
 * the information on the picture itself, and for the DICOM print with its scale bar. The Compute
 * functions turn sizes, spacing and request flags into pixel positions; the Compose functions
 * return a painted page, which is probed at single pixels. Lengths in millimetres become pixels
 * through the pixel spacing, so many expected numbers follow from 0.1 mm per pixel, or 100 pixels
 * per centimetre.
 */
#include "DrawTestUtil.h"
#include "PageCompose.h"

using namespace PageCompose;

// Text drawing needs the application's font database.
class PageComposeTest : public ::testing::Test {
protected:
    void SetUp() override { drawtest::EnsureApp(); }
};

namespace {
Patient Sample()
{
    Patient p;
    p.id = QStringLiteral("C-9");
    p.name = QStringLiteral("Kim");
    p.sex = QStringLiteral("F");
    p.age = QStringLiteral("40");
    p.birthDate = QStringLiteral("19840305");
    p.studyDate = QStringLiteral("20240305");
    p.studyTime = QStringLiteral("140709");
    // At this spacing an 800 by 1000 picture measures 80 by 100 mm, the size the paper limits
    // below are set against.
    p.pixelSpacing = 10000; // 0.1 mm
    return p;
}
QImage Picture(int w, int h, int gray = 128)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(qRgb(gray, gray, gray));
    return img;
}
} // namespace

TEST_F(PageComposeTest, TextsAndLogoSize)
{
    DateSettings d;
    d.separator = QStringLiteral("-");
    const Patient p = Sample();
    EXPECT_EQ(DateLine(p, d), QStringLiteral("Date Taken : 2024-03-05, 14:07:09"));
    EXPECT_EQ(DateLine(p, d, true), QStringLiteral("Date Taken :2024-03-05, 14:07:09"));
    d.dateTakenCaption = false;
    // Order 4 gives month, day, year, for the study date and the birth date alike.
    d.order = 4;
    EXPECT_EQ(DateLine(p, d), QStringLiteral("Study Date : 03-05-2024, 14:07:09"));
    EXPECT_EQ(IdentityLine1(p), QStringLiteral("CharNo : C-9 / Name : Kim"));
    EXPECT_EQ(IdentityLine2(p, d), QStringLiteral("Gender : F / Birth : 03-05-1984 (40Y)"));
    // The text holds two spacings parted by a backslash; ColumnSpacing takes the second, and an
    // empty text gives 0.
    EXPECT_DOUBLE_EQ(LeadingNumber(QStringLiteral("0.125\\0.25")), 0.125);
    EXPECT_DOUBLE_EQ(ColumnSpacing(QStringLiteral("0.125\\0.25")), 0.25);
    EXPECT_DOUBLE_EQ(LeadingNumber(QString()), 0.0);

    QTemporaryDir dir;
    const QString big = dir.filePath(QStringLiteral("big.jpg")), small = dir.filePath(QStringLiteral("small.jpg"));
    Picture(400, 100).save(big);
    Picture(100, 50).save(small);
    // 160 / 400 = 0.4 also takes the height from 100 to 40. The limit only shrinks: the 100-pixel
    // logo keeps its size.
    Logo l = LoadLogo(big, 160);
    EXPECT_EQ(l.width, 160);
    EXPECT_EQ(l.height, 40);
    l = LoadLogo(small, 160);
    EXPECT_EQ(l.width, 100);
    EXPECT_EQ(l.height, 50);
    EXPECT_FALSE(LoadLogo(dir.filePath(QStringLiteral("none.jpg")), 160).loaded());
}

TEST_F(PageComposeTest, RulerTickCounts)
{
    // One centimetre is 10 / 0.1 = 100 pixels, so ticks fall at 0 to 900 and the one at 1000, on
    // the picture's edge, is left out. Zero spacing yields no ticks.
    const auto ticks = RulerTicks(800, 1000, 0, 0.1, true, false);
    int cm = 0, mm = 0;
    double lastCm = 0;
    for (const Tick& t : ticks) {
        if (t.centimetre) {
            ++cm;
            lastCm = t.line.y1();
            EXPECT_DOUBLE_EQ(t.line.x1(), 810);
            EXPECT_DOUBLE_EQ(t.line.x2(), 835);
        } else {
            ++mm;
        }
    }
    EXPECT_EQ(cm, 10); // i = 0 .. 9
    EXPECT_EQ(mm, 100);
    EXPECT_DOUBLE_EQ(lastCm, 900);
    EXPECT_TRUE(RulerTicks(800, 1000, 0, 0.0, true, true).empty());
}

TEST_F(PageComposeTest, PrintLayoutLifeSizeAndPaperFit)
{
    PrintRequest r;
    r.ruler = true;
    const Patient p = Sample();
    // 1000 rows is the first height with F = 45; 999 still gives 20. T follows as 3 * 45 + 10 =
    // 145.
    PrintLayout L = ComputePrintLayout(800, 1000, p, r, 160, 40);
    EXPECT_EQ(L.R, 70);
    EXPECT_EQ(L.F, 45);
    EXPECT_EQ(L.T, 145);
    EXPECT_EQ(L.addedHeight, 70 + 145 + 40);
    EXPECT_EQ(L.addedWidth, 70);
    EXPECT_EQ(L.pageWidth, 800 + L.addedWidth);
    EXPECT_EQ(L.pageHeight, 1000 + L.addedHeight);
    EXPECT_EQ(L.logoPos, QPoint(400 - 80, 1000 + 70 + 145));

    // Small pictures use 20-pixel text whatever the setting.
    EXPECT_EQ(ComputePrintLayout(800, 999, p, r, 0, 0).F, 20);

    // Paper fit: a picture taller than the paper drops the band and the bottom ruler.
    r.paperFit = true;
    r.paperHeightMm = 90;
    r.paperWidthMm = 70;
    // The picture is 10 mm larger than the paper both ways. Half of that, 5 mm or 50 pixels,
    // overhangs on each side, and 10 pixels more make the 60 expected for x0 and y0.
    L = ComputePrintLayout(800, 1000, p, r, 160, 40);
    EXPECT_FALSE(L.textBand);
    EXPECT_FALSE(L.bottomRuler);
    EXPECT_FALSE(L.rightRuler);
    EXPECT_EQ(L.addedHeight, 0);
    EXPECT_EQ(L.addedWidth, 0);
    EXPECT_EQ(L.pageWidth, 800); // page width agrees with the added width
    EXPECT_DOUBLE_EQ(L.y0, 10 + 5 / 0.1);
    EXPECT_DOUBLE_EQ(L.x0, 10 + 5 / 0.1);
    // Room for everything.
    r.paperHeightMm = 200;
    r.paperWidthMm = 200;
    L = ComputePrintLayout(800, 1000, p, r, 160, 40);
    EXPECT_TRUE(L.textBand && L.bottomRuler && L.rightRuler);
    // A CT image has no text band.
    Patient ct = p;
    ct.modality = QStringLiteral("CT");
    EXPECT_EQ(ComputePrintLayout(800, 1000, ct, r, 0, 0).T, 0);
}

TEST_F(PageComposeTest, PrintPageImage)
{
    QTemporaryDir dir;
    PrintRequest r;
    r.ruler = true;
    r.hospitalName = QStringLiteral("Clinic");
    r.logoPath = dir.filePath(QStringLiteral("logo.jpg"));
    Picture(400, 100, 250).save(r.logoPath);
    const PageResult res = ComposePrintPage(Picture(300, 200, 128), Sample(), DateSettings(), r);
    // F = 20, T = 70, R = 70, logo 160 x 40.
    EXPECT_EQ(res.addedWidth, 70);
    // T is 3 * 20 + 10 = 70, so the page height is 200 + 70 + 70 + 40 = 380.
    EXPECT_EQ(res.addedHeight, 70 + 70 + 40);
    ASSERT_EQ(res.page.size(), QSize(370, 380));
    EXPECT_EQ(res.page.pixel(150, 70 + 100), qRgb(128, 128, 128)); // picture below the band
    EXPECT_EQ(res.page.pixel(360, 5), qRgb(255, 255, 255));         // white background
    EXPECT_GT(qGray(res.page.pixel(150, 200 + 140 + 20)), 200);      // logo centred under the ruler
    // Centimetre tick of the right ruler at y = T, from x = 300 + 10 to 335.
    EXPECT_EQ(res.page.pixel(320, 70), qRgb(0, 0, 0));
    EXPECT_EQ(res.logo.width, 160);
}

TEST_F(PageComposeTest, InfoLayoutPositionsStayInside)
{
    InfoLayoutRequest r;
    r.logoPos = QStringLiteral("right");
    // 1000 - 160 - 200 = 640 and 800 - 40 - 50 = 710. At width 300 the same sum is -60, which is
    // raised to 0.
    EXPECT_EQ(InfoLayoutLogoPos(r, 1000, 800, 160, 40), QPoint(640, 710));
    r.logoPos = QStringLiteral("center");
    EXPECT_EQ(InfoLayoutLogoPos(r, 1000, 800, 160, 40), QPoint(420, 710));
    r.logoPos = QStringLiteral("right");
    EXPECT_EQ(InfoLayoutLogoPos(r, 300, 800, 160, 40).x(), 0); // would be negative

    r.spacingMm = 0.1f;
    r.paperWidthMm = 200;
    r.paperHeightMm = 200;
    r.infoPos = QStringLiteral("left");
    EXPECT_EQ(InfoLayoutTextPos(r, 1000, 1000, 45), QPointF(10, 10));
    r.infoPos = QStringLiteral("right");
    EXPECT_EQ(InfoLayoutTextPos(r, 1000, 1000, 45), QPointF(200, 45));
    // Picture 300 mm wide on 200 mm paper: the block ends inside the printed part.
    r.paperWidthMm = 200;
    // (300 - 200) / 2 = 50 mm, or 500 pixels, fall outside the paper on the left; the 2000 printed
    // pixels end at 2500, so the 800-pixel block starts at 1700.
    const QPointF right = InfoLayoutTextPos(r, 3000, 1000, 45);
    EXPECT_NEAR(right.x(), 500 + 2000 - 800, 1e-3);
    r.infoPos = QStringLiteral("left");
    EXPECT_NEAR(InfoLayoutTextPos(r, 3000, 1000, 45).x(), 510, 1e-3);

    const PageResult res = ComposeInfoLayoutPage(Picture(300, 200), Sample(), DateSettings(), r);
    EXPECT_EQ(res.page.size(), QSize(300, 200));
    EXPECT_EQ(res.addedWidth, 0);
    // Here the text lies on the picture: addedHeight gives 3 * 20 + 10 = 70 although the page has
    // not grown, so the page height cannot be derived from it.
    EXPECT_EQ(res.addedHeight, 3 * 20 + 10);
}

TEST_F(PageComposeTest, ExportBandLines)
{
    ExportRequest r;
    r.ruler = true;
    Patient p = Sample();
    ExportLayout L = ComputeExportLayout(800, 1000, p, r, 0, 0, 0, 0);
    EXPECT_EQ(L.T, 3 * 45 + 10);
    EXPECT_EQ(L.R, 40);
    p.exposureTime = QStringLiteral("0.5");
    // An exposure time adds a fourth line: 4 * 45 + 10 = 190.
    EXPECT_EQ(ComputeExportLayout(800, 1000, p, r, 0, 0, 0, 0).T, 4 * 45 + 10);
    p.exposureTime.clear();
    p.dap = QStringLiteral("12");
    // The dose line gets its own row in the band instead of landing on the picture.
    EXPECT_EQ(ComputeExportLayout(800, 1000, p, r, 0, 0, 0, 0).T, 4 * 45 + 10);
    // A dose of -1 counts as no dose, so its line is left out.
    p.dap = QStringLiteral("-1");
    EXPECT_EQ(ComputeExportLayout(800, 1000, p, r, 0, 0, 0, 0).T, 3 * 45 + 10);
    r.plain = true;
    L = ComputeExportLayout(800, 1000, p, r, 400, 100, 160, 40);
    EXPECT_EQ(L.R, 0);
    EXPECT_EQ(L.logoHeight, 0);
    // Greatest height: 100 mm picture + 4 mm logo into 102 mm leaves a 20-pixel logo.
    r.plain = false;
    r.maxHeightMm = 102;
    // 102 - 100 = 2 mm is 20 pixels, half the 40-pixel logo, so the width is halved too, from 160
    // to 80.
    L = ComputeExportLayout(800, 1000, p, r, 400, 100, 160, 40);
    EXPECT_EQ(L.logoHeight, 20);
    EXPECT_EQ(L.logoWidth, 80);
    r.maxHeightMm = 90; // less than the picture: no logo rather than a wrapped size
    EXPECT_EQ(ComputeExportLayout(800, 1000, p, r, 400, 100, 160, 40).logoHeight, 0);

    r.maxHeightMm = 0;
    const PageResult res = ComposeExportOverlay(Picture(100, 50, 128), Sample(), DateSettings(), r);
    // F = 20: T = 70, R = 40 with the ruler on; the band is black.
    ASSERT_EQ(res.page.size(), QSize(140, 50 + 70 + 40));
    EXPECT_EQ(res.page.pixel(90, 69 - 2), qRgb(0, 0, 0));
    // Row 95 of the page is row 25 of the picture, which starts below the 70 rows of the band.
    EXPECT_EQ(res.page.pixel(50, 70 + 25), qRgb(128, 128, 128));
}

TEST_F(PageComposeTest, MagnifierScaleBarAndWindowText)
{
    // 7 cm are 700 pixels; centred in 900 rows they run from 100 to 800, and both ends carry a
    // tick, which makes 8.
    ScaleBar b = ComputeScaleBar(500, 900, 0.1);
    EXPECT_EQ(b.centimetres, 7);
    EXPECT_DOUBLE_EQ(b.y1, 100);
    EXPECT_DOUBLE_EQ(b.y2, 800);
    EXPECT_EQ(b.ticks.size(), 8u);
    EXPECT_EQ(ComputeScaleBar(500, 900, 0.2).centimetres, 7);
    // When 700 pixels do not fit, a shorter bar of 5, 3 or 1 cm is chosen: 250 rows could hold 2
    // cm but get 1.
    EXPECT_EQ(ComputeScaleBar(500, 600, 0.1).centimetres, 5);
    EXPECT_EQ(ComputeScaleBar(500, 350, 0.1).centimetres, 3);
    EXPECT_EQ(ComputeScaleBar(500, 250, 0.1).centimetres, 1);
    EXPECT_EQ(ComputeScaleBar(500, 900, 0.0).centimetres, 0);

    Patient p;
    p.windowWidthText = QStringLiteral("0");
    p.windowCenterText = QStringLiteral("0.0");
    // WindowText also writes its replacements for a zero width and centre back into the patient,
    // which is why p cannot be const.
    EXPECT_EQ(WindowText(p), QStringLiteral("W:256 L:128"));
    EXPECT_EQ(p.windowWidthText, QStringLiteral("256"));

    p = Sample();
    p.windowWidthText = QStringLiteral("256");
    p.windowCenterText = QStringLiteral("128");
    const PageResult res = ComposeDicomPrint(Picture(500, 900, 200), p, DateSettings(), 10.0f, QString(), 160);
    ASSERT_EQ(res.page.size(), QSize(500, 900));
    // Row 450 lies midway along the bar; the picture itself is gray 200, so a value under 60 shows
    // that the bar was drawn.
    EXPECT_LT(qGray(res.page.pixel(470, 450)), 60); // the bar at x = W - 30
}
