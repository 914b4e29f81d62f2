// Printing images through a PDF file printer, read back with poppler's pdfinfo, pdfimages and pdftoppm.
#include "IkPrint.h"
#include "ImageKit.h"

#include "common/PdfReadBack.h"
#include "common/RunTool.h"
#include "common/TestApp.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// A printer writing a PDF file with a page of w x h millimetres and no margins.
void PdfPrinter(QPrinter& printer, const QString& path, double wMm, double hMm)
{
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    // ExactMatch keeps Qt from swapping the custom size for a standard page that is merely close.
    // The expected boxes and resolutions are worked out from these exact millimetres.
    printer.setPageSize(QPageSize(QSizeF(wMm, hMm), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

// The fill treats the pixels as one run of w * h bytes, so it relies on rows without padding. The
// caller owns the returned handle; the tests hand it to Keep.
ik::Handle Gray8(int w, int h, uint8_t value)
{
    const ik::Handle img = ik::ImageCreate(ik::PixelFormat::Gray8, w, h);
    std::fill(ik::PixelData(img), ik::PixelData(img) + size_t(w) * size_t(h), value);
    return img;
}

using pdfread::ExpectBox;
using pdfread::InkBox;

// Gives each test its own temporary folder, PDF path and list of handles to delete, so no test can
// read a PDF left by another.
class IkPrintTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(work.isValid());
        pdf = work.filePath(QStringLiteral("out.pdf"));
        // The error list lives outside the fixture. Entries left by an earlier test would
        // otherwise count towards the ErrorCount checks below.
        ik::ErrorClear();
    }
    void TearDown() override
    {
        // Runs even when an ASSERT has ended the test body early, so the tests need no cleanup of
        // their own.
        for (ik::Handle h : handles)
            ik::ImageDelete(h);
    }
    // Returns the handle it records, so an image can be created right inside the print call.
    ik::Handle Keep(ik::Handle h)
    {
        handles.push_back(h);
        return h;
    }
    QTemporaryDir work;
    QString pdf;
    std::vector<ik::Handle> handles;
};

// The scale is the smaller of the two page-to-image ratios, and the spare length is split evenly.
// For 400 x 200 px on 200 x 280 mm it is 0.5 mm per pixel: the picture is 200 x 100 mm and its top
// lies at (280 - 100) / 2 = 90 mm.
TEST_F(IkPrintTest, OneImageIsFittedAndCentredAtItsOwnPixelSize)
{
    struct Case {
        int w, h;
        double pageW, pageH;
        QRect ink;  // millimetres
        // Image pixels per printed inch, rounded: 400 px over 200 mm is 400 / (200 / 25.4) = 50.8,
        // so 51.
        int ppi;
    };
    const Case cases[] = {
        {400, 200, 200, 280, QRect(0, 90, 200, 100), 51},   // width-bound: 400 px over 200 mm
        {300, 600, 200, 280, QRect(30, 0, 140, 280), 54},   // height-bound: 600 px over 280 mm
        {1000, 1000, 100, 100, QRect(0, 0, 100, 100), 254}, // exact fit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // The cases share one path. Without the removal, a print that wrote nothing could pass on
        // the PDF of the case before.
        QFile::remove(pdf);
        QPrinter printer(QPrinter::HighResolution);
        PdfPrinter(printer, pdf, c.pageW, c.pageH);
        ik::PrintDocument doc;
        ASSERT_TRUE(doc.Begin(printer, QStringLiteral("Print")));
        EXPECT_EQ(ik::PrintImage(doc, Keep(Gray8(c.w, c.h, 20))), ik::kErrNone);
        // The document has to be ended before the read-back, as a PDF still being written lacks
        // the tables that readers need.
        EXPECT_TRUE(doc.End());

        EXPECT_EQ(pdfread::Pages(pdf), 1);
        const QSizeF pts = pdfread::PageSizePts(pdf);
        // PDF sizes are in points of 1/72 inch: 200 mm gives about 566.9.
        EXPECT_NEAR(pts.width(), c.pageW / 25.4 * 72, 1.0);
        EXPECT_NEAR(pts.height(), c.pageH / 25.4 * 72, 1.0);
        const auto images = pdfread::Images(pdf);
        ASSERT_EQ(images.size(), 1u);
        // The embedded picture must keep the pixel count of its source; resampling to the
        // printer's resolution would show here.
        EXPECT_EQ(images[0].width, c.w);
        EXPECT_EQ(images[0].height, c.h);
        EXPECT_NEAR(images[0].xppi, c.ppi, 1);
        EXPECT_NEAR(images[0].yppi, c.ppi, 1);
        // The image list gives size and resolution but not position, so the place on the page is
        // checked on the rendered page.
        ExpectBox(InkBox(pdfread::PageRaster(pdf, 1, work.path())), c.ink);
    }
}

// Rectangles are x, y, width and height as fractions of the page. Touching edges do not count as
// overlap: 0 to 0.5 and 0.5 to 1 share a page. Only the current page matters: in the last case the
// third picture overlaps the first, but that one is on page 1, so it joins the second on page 2.
TEST_F(IkPrintTest, RectanglesShareAPageUntilOneOverlaps)
{
    struct Case {
        const char* name;
        std::vector<QRectF> rects;
        std::vector<int> pageOf;  // page of each picture
    };
    const Case cases[] = {
        {"whole pages", {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}}, {1, 2, 3}},
        {"side by side", {{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}}, {1, 1}},
        {"third overlaps both", {{0, 0, 0.5, 1}, {0.5, 0, 0.5, 1}, {0.25, 0, 0.5, 1}}, {1, 1, 2}},
        {"small one inside a whole page", {{0, 0, 1, 1}, {0.1, 0.1, 0.2, 0.2}, {0.5, 0.5, 0.5, 0.5}}, {1, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pdf);
        QPrinter printer(QPrinter::HighResolution);
        PdfPrinter(printer, pdf, 100, 100);
        std::vector<ik::Handle> images;
        for (size_t i = 0; i < c.rects.size(); ++i)
            images.push_back(Keep(Gray8(100 + int(i), 100, 0)));  // widths tell the pictures apart
        ik::PrintDocument doc;
        ASSERT_TRUE(doc.Begin(printer, QStringLiteral("Print")));
        EXPECT_EQ(ik::PrintImages(doc, images, c.rects), ik::kErrNone);
        EXPECT_TRUE(doc.End());

        // Page numbers start at 1 and never fall from one picture to the next, so the last
        // picture's page is also the page count.
        EXPECT_EQ(pdfread::Pages(pdf), c.pageOf.back());
        const auto listed = pdfread::Images(pdf);
        // Has to stop the test on a mismatch, because the loop below uses the listed index on
        // pageOf.
        ASSERT_EQ(listed.size(), c.rects.size());
        for (size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].width, 100 + int(i));
            EXPECT_EQ(listed[i].page, c.pageOf[i]) << "picture " << i;
        }
    }
}

TEST_F(IkPrintTest, EachPictureIsFittedIntoItsRectangle)
{
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, pdf, 200, 280);
    // A true-size rectangle (2000 x 1500 at 0.1 mm on 200 x 280 mm) and a square in the lower right quarter.
    const std::vector<QRectF> rects = {{0, (1 - 150.0 / 280) / 2, 1, 150.0 / 280}, {0.5, 0.75, 0.5, 0.25}};
    // The first picture fills its rectangle exactly: 2000 px over 200 mm is 254 ppi. It reaches
    // from 65 to 215 mm down the page, while the square's box starts at 0.75 * 280 = 210 mm, so
    // the two overlap by 5 mm.
    const std::vector<ik::Handle> images = {Keep(Gray8(2000, 1500, 0)), Keep(Gray8(100, 100, 0))};
    ik::PrintDocument doc;
    ASSERT_TRUE(doc.Begin(printer, QStringLiteral("Print")));
    // The square overlaps the first rectangle: its own page.
    EXPECT_EQ(ik::PrintImages(doc, images, rects), ik::kErrNone);
    EXPECT_EQ(doc.PagesStarted(), 2);
    EXPECT_TRUE(doc.End());

    EXPECT_EQ(pdfread::Pages(pdf), 2);
    const auto listed = pdfread::Images(pdf);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].width, 2000);
    EXPECT_EQ(listed[0].height, 1500);
    EXPECT_NEAR(listed[0].xppi, 254, 1);
    EXPECT_NEAR(listed[0].yppi, 254, 1);
    ExpectBox(InkBox(pdfread::PageRaster(pdf, 1, work.path())), QRect(0, 65, 200, 150));
    // 100 x 70 mm box: the square is 70 mm, centred in it.
    ExpectBox(InkBox(pdfread::PageRaster(pdf, 2, work.path())), QRect(115, 210, 70, 70));
}

TEST_F(IkPrintTest, GrayImagesPrintWithTheirWindow)
{
    // 12-bit samples of 1000 and 1100; the window 1050 +- 100 maps them to about a quarter and three quarters.
    std::vector<uint16_t> px(200 * 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            px[size_t(y * 200 + x)] = x < 100 ? 1000 : 1100;
    ik::Handle img = 0;
    // The length is given in bytes, hence two per sample.
    ASSERT_EQ(ik::ImageFromBlock(ik::PixelFormat::Gray16, 200, 100, px.data(), px.size() * 2, false, &img), 0);
    Keep(img);
    ik::SetSignificantBits(img, 12);
    // With slope 1 and intercept 0 the window runs from 950 to 1150. The value 1000 lands at 50 /
    // 200, near gray 64, and 1100 at 150 / 200, near 191.
    ASSERT_EQ(ik::DisplayContrast(img, 1.0, 0.0, 1050, 200, 1.0), 0);
    // The on-screen rendering is the reference, so the test asks that print and display agree
    // rather than fixing gray values of its own.
    const QImage shown = ik::RenderDisplayImage(img);
    const int left = qGray(shown.pixel(10, 50)), right = qGray(shown.pixel(190, 50));
    // Over the full 12-bit range the two samples would be only about 6 gray levels apart, and the
    // comparison below would prove little.
    ASSERT_GT(right - left, 100);  // the window spreads the two values apart

    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, pdf, 100, 100);
    ik::PrintDocument doc;
    ASSERT_TRUE(doc.Begin(printer, QStringLiteral("Print")));
    EXPECT_EQ(ik::PrintImage(doc, img), ik::kErrNone);
    EXPECT_TRUE(doc.End());

    // Extracts the embedded picture itself, free of page scaling. pdfimages adds a number to the
    // given prefix, so the first picture is img-000.png.
    const ToolResult r = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, work.filePath(QStringLiteral("img"))});
    ASSERT_EQ(r.code, 0) << r.out.toStdString();
    const QImage printed(work.filePath(QStringLiteral("img-000.png")));
    ASSERT_EQ(printed.size(), QSize(200, 100));
    EXPECT_NEAR(qGray(printed.pixel(10, 50)), left, 3);
    EXPECT_NEAR(qGray(printed.pixel(190, 50)), right, 3);
}

// A bad entry must not stop the ones after it. Of four pictures the second has a deleted handle
// and the fourth a rectangle of zero width; the first and third still print.
TEST_F(IkPrintTest, InvalidPicturesAreSkippedAndReported)
{
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, pdf, 100, 100);
    const ik::Handle gone = ik::ImageCreate(ik::PixelFormat::Gray8, 10, 10);
    ik::ImageDelete(gone);
    const std::vector<ik::Handle> images = {Keep(Gray8(50, 50, 0)), gone, Keep(Gray8(60, 50, 0)), Keep(Gray8(70, 50, 0))};
    const std::vector<QRectF> rects = {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 0, 1}};
    ik::PrintDocument doc;
    ASSERT_TRUE(doc.Begin(printer, QStringLiteral("Print")));
    EXPECT_NE(ik::PrintImages(doc, images, rects), ik::kErrNone);
    EXPECT_EQ(ik::PrintImage(doc, gone), ik::kErrBadHandle);
    EXPECT_TRUE(doc.End());
    // One entry each for the deleted handle and the empty rectangle in the list, and one for the
    // single print. More entries are allowed.
    EXPECT_GE(ik::ErrorCount(), 3);

    // Skipped pictures leave no blank page behind: the two printed ones each cover a whole page.
    EXPECT_EQ(pdfread::Pages(pdf), 2);
    const auto listed = pdfread::Images(pdf);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].width, 50);
    EXPECT_EQ(listed[1].width, 60);
    // Mismatched lists print nothing.
    EXPECT_EQ(ik::PrintImages(doc, images, {}), ik::kErrBadArgument);
}

// The output folder does not exist, so Begin fails. The document then stays inactive: printing
// into it gives an error code, End returns false, and no file appears.
TEST_F(IkPrintTest, ADocumentThatCannotStartIsRefused)
{
    QPrinter printer(QPrinter::HighResolution);
    PdfPrinter(printer, work.filePath(QStringLiteral("no/such/folder/out.pdf")), 100, 100);
    ik::PrintDocument doc;
    EXPECT_FALSE(doc.Begin(printer, QStringLiteral("Print")));
    EXPECT_FALSE(doc.IsActive());
    EXPECT_GE(ik::ErrorCount(), 1);
    EXPECT_EQ(ik::PrintImage(doc, Keep(Gray8(10, 10, 0))), ik::kErrBadArgument);
    EXPECT_FALSE(doc.End());
    EXPECT_FALSE(QFile::exists(work.filePath(QStringLiteral("no/such/folder/out.pdf"))));
}

}  // namespace
