// Film-print cell copies: fit, pan limits, loading, information read and gray conversion; overlay attachment.
#include "AnnotTestUtil.h"

#include "IkDicom.h"

#include <QWidget>

using namespace annottest;

namespace {

// A cell is a numbered slot that holds its own image copy, zoom and scroll state, kept in arrays
// beside the main image. Tests that need a filled slot either duplicate the main image into it or
// let the object load it.
class CellCopy : public AnnotTest {};

// One fit setup: image and client size, type code and zoom percentage, then the expected
// rectangle, the plain fit factor, and that factor after the percentage.
struct FitCase {
    int imgW, imgH, clientW, clientH;
    const char* type;
    unsigned percent;
    int rectW, rectH;
    double fit, cellZoom;
};
void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.imgW << "x" << c.imgH << "_in_" << c.clientW << "x" << c.clientH << "_type" << c.type;
}
class CellFit : public CellCopy, public ::testing::WithParamInterface<FitCase> {};

TEST_P(CellFit, RectangleAndZoomFromTheClientArea)
{
    const FitCase& c = GetParam();
    CMedImage img;
    MakeImage(img, c.imgW, c.imgH);
    img.m_strTypeCode = QString::fromLatin1(c.type);
    // Both percentages get the same value, so the expected zoom does not depend on which one the
    // type code selects.
    img.m_nZoomPercentIntra = c.percent;
    img.m_nZoomPercentPano = c.percent;
    QWidget pane;
    pane.resize(c.clientW, c.clientH);
    img.m_pWnd = &pane;
    img.m_hCellImage[2] = ik::ImageDuplicate(img.m_hImage);
    MED_RECT r;
    // The fit is the smaller of the two ratios. For 1000 x 500 in 400 x 400 these are 0.4 and 0.8,
    // so 0.4 gives a 400 x 200 rectangle. The percentage changes only the zoom: 0.4 at 85 percent
    // is 0.34, and the rectangle keeps the full fit.
    img.ZoomCellToFitRect(2, &r);
    EXPECT_EQ(r.right - r.left, c.rectW);
    EXPECT_EQ(r.bottom - r.top, c.rectH);
    EXPECT_DOUBLE_EQ(img.m_dCellFitZoom[2], c.fit);
    EXPECT_NEAR(img.m_dCellZoom[2], c.cellZoom, 1e-12);
    const ik::DisplayState* d = ik::Display(img.m_hCellImage[2]);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(d->zoomX, c.cellZoom, 1e-12);
    EXPECT_EQ(d->window, &pane);
    // The pane is declared after img and so is destroyed first. Clearing the pointer keeps img
    // from holding a dead window in its destructor.
    img.m_pWnd = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Cases, CellFit,
    ::testing::Values(FitCase{1000, 500, 400, 400, "05", 85, 400, 200, 0.4, 0.34},
                      FitCase{500, 1000, 400, 400, "03", 100, 200, 400, 0.4, 0.4},
                      FitCase{400, 400, 400, 400, "07", 100, 400, 400, 1.0, 1.0}));

// A requested move and the scroll position it should end at, starting from 0.
struct PanCase {
    int dx, dy, x, y;
};
void PrintTo(const PanCase& c, std::ostream* os) { *os << "by" << c.dx << "," << c.dy; }
class CellPan : public CellCopy, public ::testing::WithParamInterface<PanCase> {};

TEST_P(CellPan, FullWidthButHalfHeight)
{
    CMedImage img;
    MakeImage(img, 100, 100);
    img.m_hCellImage[1] = ik::ImageDuplicate(img.m_hImage);
    img.m_nCurrentCell = 1;
    // The limits come from this cell: its full width of 600 to either side, and half its height,
    // 200, up or down. A move of (700, -201) therefore stops at (600, -200), while (50, -30)
    // passes unchanged.
    img.m_rcCell[1] = MED_RECT{0, 0, 600, 400};
    img.m_bFitted = true;
    EXPECT_TRUE(img.ScrollCellBy(nullptr, QPoint(GetParam().dx, GetParam().dy)));
    EXPECT_EQ(img.m_CellScrollInfo[1].h.pos, GetParam().x);
    EXPECT_EQ(img.m_CellScrollInfo[1].v.pos, GetParam().y);
    // The position has to reach the kit's display state too, or the picture would not follow the
    // stored scroll info.
    EXPECT_EQ(ik::Display(img.m_hCellImage[1])->scroll.h.pos, GetParam().x);
    // A panned cell no longer counts as fitted.
    EXPECT_FALSE(img.m_bFitted);
}

INSTANTIATE_TEST_SUITE_P(Cases, CellPan,
    ::testing::Values(PanCase{-1000, 500, -600, 200}, PanCase{50, -30, 50, -30}, PanCase{700, -201, 600, -200}));

TEST_F(CellCopy, FitWindowResizesItAndSetsTheOverlay)
{
    CMedImage img;
    MakeImage(img, 1000, 500);
    img.m_hCellImage[0] = ik::ImageDuplicate(img.m_hImage);
    QWidget pane;
    pane.resize(400, 400);
    img.m_pWnd = &pane;
    img.FitCellWindowToImage(0);
    // The image is twice as wide as high, so at zoom 0.4 the window shrinks to 400 x 200 and
    // leaves no empty border.
    EXPECT_EQ(pane.size(), QSize(400, 200));
    EXPECT_DOUBLE_EQ(img.m_dCellZoom[0], 0.4);
    EXPECT_DOUBLE_EQ(img.m_dFitZoom, 0.4);
    EXPECT_TRUE(img.m_bFitted);
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fZoom, 0.4f);
    // The overlay takes the window width plus one.
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fViewWidth, 401);
    // Unlike ZoomCellToFitRect, this call does not attach the window to the cell's display.
    EXPECT_EQ(ik::Display(img.m_hCellImage[0])->window, nullptr);
    img.m_pWnd = nullptr;
    img.m_dCellZoom[3] = 0.7;
    img.FitCellWindowToImage(3);  // no window: only the zoom is recorded
    EXPECT_DOUBLE_EQ(img.m_dFitZoom, 0.7);
}

TEST_F(CellCopy, EnsureNeedsBothPathsAndDuplicatesTheMainImage)
{
    CMedImage img;
    MakeImage(img, 40, 30);
    img.m_strFilePath = Path("a.dcm");
    img.m_strCompanionPath.clear();
    // The main image is present, yet an empty companion path alone is enough to refuse the cell.
    EXPECT_FALSE(img.EnsureCellImageLoaded(0));
    img.m_strCompanionPath = Path("a.jpg");
    mk::MarkAttributes rect;
    rect.type = mk::kMarkRectangle;
    int markId = 0;
    mk::MarkCreate(img.m_hImage, rect, {{1, 1}, {9, 9}}, QString(), &markId);
    const IMAGE_INFO before = img.m_Info;
    // The test creates neither file, so success shows that the cell was copied from the main image
    // in memory.
    EXPECT_TRUE(img.EnsureCellImageLoaded(4));
    EXPECT_EQ(img.m_nCurrentCell, 4);
    ASSERT_TRUE(ik::ImageIsValid(img.m_hCellImage[4]));
    EXPECT_EQ(img.m_Info.PatientName, before.PatientName);  // no separate read for a duplicate
    mk::Mark copied;
    EXPECT_TRUE(mk::MarkGet(img.m_hCellImage[4], markId, &copied));  // the marks come along
    // The mark was copied and not moved, so the main image still has its own.
    EXPECT_EQ(ik::MarkCount(img.m_hImage), 1);
    // Kept to tell the old copy from a new one, and to check after the release that the handle
    // itself is dead.
    const HIGEAR first = img.m_hCellImage[4];
    EXPECT_TRUE(img.EnsureCellImageLoaded(4));  // already there: kept
    EXPECT_EQ(img.m_hCellImage[4], first);
    img.m_hCellAux[4] = ik::ImageDuplicate(img.m_hImage);
    const HIGEAR aux = img.m_hCellAux[4];
    img.ReleaseCellImages();
    // Releasing must both free the images and zero the slots; a stale handle left here would look
    // like a loaded cell.
    EXPECT_EQ(img.m_hCellImage[4], 0u);
    EXPECT_EQ(img.m_hCellAux[4], 0u);
    EXPECT_FALSE(ik::ImageIsValid(first));
    EXPECT_FALSE(ik::ImageIsValid(aux));
    EXPECT_FALSE(img.EnsureCellImageLoaded(6));  // no such cell
}

TEST_F(CellCopy, LoadedFromTheFileReadsItsHeader)
{
    // a DICOM file written by img2dcm and edited with dcmodify
    QImage bmp(48, 32, QImage::Format_Grayscale8);
    bmp.fill(90);
    ASSERT_TRUE(bmp.save(Path("src.bmp")));
    const QString dcm = Path("cell.dcm");
    ASSERT_EQ(RunTool("img2dcm", {"-i", "BMP", Path("src.bmp"), dcm}).code, 0);
    ASSERT_EQ(RunTool("dcmodify", {"-nb", "-i", "(0010,0010)=Kim^Cell", "-i", "(0010,0020)=ID77  ", "-i",
                                   "(0008,0060)=IO", "-i", "(0008,0005)=ISO_IR 100", dcm})
                  .code,
              0);
    CMedImage img;
    // Old values are planted to show which fields the load replaces. Name and ID come from the
    // file, the ID without its trailing spaces. The character set is kept although the file
    // carries one, and so is the dose product, which the test never writes to the file.
    img.m_Info.PatientName = QStringLiteral("Old^Name");
    img.m_Info.PatientID = QStringLiteral("OLD");
    img.m_Info.SpecificCharacterSet = QStringLiteral("kept");
    img.m_Info.ImageAndFluoroscopyAreaDoseProduct = QStringLiteral("12.5");
    img.m_nCurrentCell = 5;
    ASSERT_TRUE(img.LoadCellImage(dcm, Path("cell.jpg"), 5));
    ASSERT_TRUE(ik::ImageIsValid(img.m_hCellImage[5]));
    EXPECT_EQ(img.m_hImage, 0u);  // the main handle is back
    EXPECT_TRUE(img.m_bHasDataset);
    EXPECT_EQ(img.m_Info.PatientName, QStringLiteral("Kim^Cell"));
    EXPECT_EQ(img.m_Info.PatientID, QStringLiteral("ID77"));
    EXPECT_EQ(img.m_Info.Modality, QStringLiteral("IO"));
    EXPECT_EQ(img.m_Info.SpecificCharacterSet, QStringLiteral("kept"));
    EXPECT_EQ(img.m_Info.ImageAndFluoroscopyAreaDoseProduct, QStringLiteral("12.5"));
    EXPECT_TRUE(img.IsCellImageGrayscale(5));
    EXPECT_EQ(ik::Display(img.m_hCellImage[5])->background, qRgb(0, 0, 0));
}

TEST_F(CellCopy, UnreadableFileGivesItsErrorAndLeavesTheCellEmpty)
{
    CMedImage img;
    const QString bad = Path("broken.dcm");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an image");
    // Closed before the load so that the bytes are really on disk.
    f.close();
    EXPECT_FALSE(img.LoadCellImage(bad, Path("x.jpg"), 0));
    EXPECT_EQ(img.m_hCellImage[0], 0u);
    // The print dialog shows the error; the image object shows none of its own.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    // The caller gets the failure as text: it begins with the error count and ends with the path
    // of the file.
    EXPECT_TRUE(img.m_strMessage.startsWith(QLatin1String("ErrCnt = "))) << img.m_strMessage.toStdString();
    EXPECT_TRUE(img.m_strMessage.endsWith(bad));
}

TEST_F(CellCopy, GrayConversionIsTheMeanAndOpaque)
{
    QImage src(2, 1, QImage::Format_ARGB32);
    src.setPixel(0, 0, qRgba(30, 60, 90, 10));
    // The sum 764 divided by 3 is 254.67 and must come out as 254, so the mean is cut and not
    // rounded. The first pixel gives 180 / 3 = 60, and its alpha of 10 becomes 255.
    src.setPixel(1, 0, qRgb(255, 255, 254));
    QImage dst(2, 1, QImage::Format_ARGB32);
    // Starting from a transparent target proves that the conversion writes the alpha itself.
    dst.fill(Qt::transparent);
    CMedImage::ConvertBitmapToGrayscale(src, dst);
    EXPECT_EQ(dst.pixel(0, 0), qRgba(60, 60, 60, 255));
    EXPECT_EQ(dst.pixel(1, 0), qRgba(254, 254, 254, 255));
}

TEST_F(CellCopy, AttachOverlayCopiesZoomSizesAndSpacing)
{
    CMedImage img;
    MakeImage(img, 300, 200);
    img.m_dZoom = 2.0;
    img.m_nPixelSpacingX = 12500;
    img.m_nPixelSpacingY = 25000;
    QWidget pane;
    pane.resize(500, 300);
    img.AttachOverlay(&pane);
    EXPECT_EQ(img.m_Overlay.m_hOwnerWnd, &pane);
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fZoom, 2.0f);
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fViewWidth, 501);
    // Sizes are passed on plus one: 200 becomes 201 here, as 500 became 501 for the view.
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fImageHeight, 201);
    // The stored spacing is divided by 100000, so 12500 becomes 0.125.
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fPixelSpacingX, 0.125f);
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fPixelSpacingY, 0.25f);
    img.m_dCellZoom[1] = 0.5;
    img.m_hCellImage[1] = ik::ImageDuplicate(img.m_hImage);
    img.AttachOverlayToCell(&pane, 1);
    // Attached to a cell, the overlay takes that cell's zoom instead of the main image's 2.0.
    EXPECT_FLOAT_EQ(img.m_Overlay.m_fZoom, 0.5f);
}

}  // namespace
