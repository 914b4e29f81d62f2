// The viewer's paper print and consultation print through a PDF file printer put in place of the printer dialog;
// the files are read back with poppler's pdfinfo, pdfimages and pdftoppm and with ImageMagick's identify.
#include "common/GridPanes.h"
#include "app_ui/UiTestCommon.h"
#include "common/PdfReadBack.h"
#include "common/RunTool.h"

#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "ImageKit.h"
#include "ImageSettings.h"
#include "PaperPrint.h"
#include "ViewerMessages.h"

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QTimer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

namespace {

using pdfread::ExpectBox;

// Where the ink of a page lies, in millimetres (the page rasterised at one pixel per millimetre).
QRect InkBoxMm(const QString& file, int page, const QString& work)
{
    // Pages count from 1, as the three-page job below shows by checking pages 1 and 3.
    return pdfread::InkBox(pdfread::PageRaster(file, page, work));
}

// Prints from an in-memory viewer with a hook standing in for the printer dialog. The hook sends
// the job to a PDF on a 200 x 280 mm sheet without margins, so expected places can be worked out
// in whole millimetres. Images belong to the fixture; panes get raw pointers to them.
class PaperPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<TempHome>();
        ASSERT_TRUE(home->isValid());
        ASSERT_TRUE(out.isValid());
        tz::ImageSettings::Reload();
        pdf = out.filePath(QStringLiteral("print.pdf"));
        grid = std::make_unique<CImageViewWnd>();
        grid->resize(800, 600);
        grid->Config()->m_strHospitalName = QStringLiteral("Clinic");
        grid->m_nViewMode = kModeAll;
        Layout(2, 2);
        // The hook captures this, so TearDown has to remove it before the fixture goes. The count,
        // owner and orientation are noted before the cancel test and before the page is changed,
        // so they show what the print code proposed, even for a cancelled job.
        SetPrinterDialogHook([this](QPrinter& printer, QWidget* owner) {
            ++dialogs;
            dialogOwner = owner;
            orientationShown = printer.pageLayout().orientation();
            if (cancel)
                return false;
            printer.setOutputFormat(QPrinter::PdfFormat);
            printer.setOutputFileName(outputFile.isEmpty() ? pdf : outputFile);
            // ExactMatch keeps Qt from replacing 200 x 280 mm with a standard size close to it.
            // The size is given upright; under a landscape orientation the same sheet is 280 mm
            // wide and 200 mm high.
            printer.setPageSize(QPageSize(QSizeF(200, 280), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
            printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
            // Without a choice by the test, the orientation proposed by the print code stays in
            // force.
            if (chosenOrientation)
                printer.setPageOrientation(*chosenOrientation);
            return true;
        });
    }
    void TearDown() override
    {
        // The teardown order matters: the hook goes first as it points into this fixture, then the
        // panes let go of their images, then the viewer is destroyed, and only after that are the
        // images freed.
        SetPrinterDialogHook(nullptr);
        if (grid)
            grid->UnbindAllPanes();
        grid.reset();
        images.clear();
        boxes.reset();
        home.reset();
    }

    void Layout(int cols, int rows) { LayoutGridPanesUnselected(grid.get(), cols, rows); }

    // A dark gray image in memory with a pixel spacing in 1/100000 mm (0: none).
    CMedImage* MakeImage(int w, int h, int spacing)
    {
        auto image = std::make_unique<CMedImage>();
        image->m_hImage = ik::ImageCreate(ik::PixelFormat::Gray8, w, h);
        // Gray 30 is dark enough to stand out as ink on white paper and, in the consultation test,
        // to stay below the limit of 60 after JPEG compression.
        std::fill(ik::PixelData(image->m_hImage), ik::PixelData(image->m_hImage) + size_t(w) * size_t(h), uint8_t(30));
        ik::DisplayContrast(image->m_hImage, 1.0, 0.0, 128, 256, 1.0);
        image->m_nWidth = w;
        image->m_nHeight = h;
        image->m_nBitsPerPixel = 8;
        image->m_dRescaleIntercept = 0.0;
        image->m_nWindowCenter = image->m_nDefaultWindowCenter = 128;
        image->m_nWindowWidth = image->m_nDefaultWindowWidth = 256;
        image->m_bLoaded = true;
        // One unit is 1/100000 mm, so 10000 means 0.1 mm per pixel. With 0 the flag stays false
        // and the text below is not set, which is how a test gets a picture without a true size.
        image->m_nPixelSpacingX = image->m_nPixelSpacingY = spacing;
        image->m_bHasPixelSpacing = spacing > 0;
        if (spacing > 0) {
            // Five decimals hold one unit exactly: 10000 becomes 0.10000. The text has the DICOM
            // form of two values parted by a backslash.
            const QString mm = QString::number(spacing / 100000.0, 'f', 5);
            image->m_Info.PixelSpacing = mm + QLatin1Char('\\') + mm;
        }
        // The vector owns the image. Growing it moves the unique_ptrs but not the images, so
        // pointers handed out earlier stay valid until TearDown clears the vector.
        images.push_back(std::move(image));
        return images.back().get();
    }

    // The image shown and selected in a pane.
    CMedImage* Show(CImageWnd* pane, int w, int h, int spacing = 0)
    {
        CMedImage* image = MakeImage(w, h, spacing);
        grid->PlaceInPane(pane, image);
        // The print code picks panes by this flag. A test that wants a filled but unselected pane
        // clears it again after this call.
        pane->m_bActive = true;
        return image;
    }

    // Sets the button that later message boxes are answered with. Assigning over the old recorder
    // without the reset would build the new one first and destroy the old one afterwards, leaving
    // recording off. Tests that loop over cases call this for each case so that their counts start
    // afresh.
    void Answer(int answer)
    {
        boxes.reset();  // the old one switches recording off as it goes
        boxes = std::make_unique<RecordBoxes>(answer);
    }
    int Questions() const
    {
        int n = 0;
        // The whole type has to match, so a failure report with other flags is not counted as a
        // question.
        for (const auto& c : tz::RecordedMessageBoxes())
            n += c.type == (MB_YESNO | MB_ICONQUESTION) ? 1 : 0;
        return n;
    }

    std::unique_ptr<TempHome> home;
    std::unique_ptr<RecordBoxes> boxes;
    std::unique_ptr<CImageViewWnd> grid;
    std::vector<std::unique_ptr<CMedImage>> images;
    QTemporaryDir out;
    QString pdf;
    QString outputFile;  // the printer's file when not pdf
    int dialogs = 0;
    QWidget* dialogOwner = nullptr;
    QPageLayout::Orientation orientationShown = QPageLayout::Portrait;
    bool cancel = false;
    std::optional<QPageLayout::Orientation> chosenOrientation;  // what the user picks in the dialog
};

// The rectangle is in fractions of the page. At 0.1 mm per pixel, 2000 x 1500 pixels are 200 x 150
// mm; on a 200 x 280 mm page that is width 1 and height 150 / 280 = 0.5357, with the top at (1 -
// 0.5357) / 2 = 0.2321.
TEST(PaperPrintRect, TrueSizeRectangle)
{
    struct Case {
        double spacing;
        int w, h, addW, addH;
        double pageW, pageH;
        QRectF want;  // empty: none
    };
    // A picture larger than the page is neither shrunk nor clipped: 3000 pixels are 300 mm, so the
    // width is 1.5 and the left edge -0.25, the same overhang on both sides. Cutting to whole
    // millimetres turns 200.9 mm into 200. A zero spacing, picture size or page width gives an
    // empty rectangle.
    const Case cases[] = {
        {0.1, 2000, 1500, 0, 0, 200, 280, {0, (1 - 150.0 / 280) / 2, 1, 150.0 / 280}},
        {0.05, 2000, 1500, 0, 0, 200, 280, {0.25, (1 - 75.0 / 280) / 2, 0.5, 75.0 / 280}},
        {0.1, 2009, 1509, 0, 0, 200, 280, {0, (1 - 150.0 / 280) / 2, 1, 150.0 / 280}},  // fractions of mm cut off
        {0.1, 1800, 1300, 200, 200, 200, 280, {0, (1 - 150.0 / 280) / 2, 1, 150.0 / 280}},  // composition added
        {0.1, 3000, 1000, 0, 0, 200, 280, {-0.25, (1 - 100.0 / 280) / 2, 1.5, 100.0 / 280}},  // larger than the page
        {0.0, 2000, 1500, 0, 0, 200, 280, {}},
        {0.1, 5, 1500, 0, 0, 200, 280, {}},  // 0.5 mm wide: 0 whole millimetres
        {0.1, 0, 0, 0, 0, 200, 280, {}},
        {0.1, 2000, 1500, 0, 0, 0, 280, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.spacing << " " << c.w << "x" << c.h);
        const QRectF r = TrueSizeRect(c.spacing, c.w, c.h, c.addW, c.addH, c.pageW, c.pageH);
        EXPECT_EQ(r.isEmpty(), c.want.isEmpty());
        // For a case without a rectangle only its emptiness counts, not its coordinates.
        if (c.want.isEmpty())
            continue;
        EXPECT_NEAR(r.left(), c.want.left(), 1e-9);
        EXPECT_NEAR(r.top(), c.want.top(), 1e-9);
        EXPECT_NEAR(r.width(), c.want.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.want.height(), 1e-9);
    }
    // The worked example: 0.232... and 0.5357...
    const QRectF example = TrueSizeRect(0.1, 2000, 1500, 0, 0, 200, 280);
    EXPECT_NEAR(example.top(), 0.2321, 1e-4);
    EXPECT_NEAR(example.height(), 0.5357, 1e-4);
}

// Landscape is proposed only when the picture is wider than high, so a square one prints upright.
// The hook leaves the proposal alone here, and the page size read from the PDF shows that it
// reached the printer.
TEST_F(PaperPrint, OrientationFollowsTheFirstPicture)
{
    struct Case {
        int w, h;
        QPageLayout::Orientation orientation;
        QSizeF pageMm;
    };
    const Case cases[] = {
        {2000, 1000, QPageLayout::Landscape, {280, 200}},
        {1000, 1000, QPageLayout::Portrait, {200, 280}},
        {1000, 2000, QPageLayout::Portrait, {200, 280}},
    };
    Answer(IDYES);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        // Removing the last case's file keeps a print that failed from passing on an old PDF.
        QFile::remove(pdf);
        dialogs = 0;
        grid->UnbindAllPanes();
        Show(grid->Pane(0), c.w, c.h);
        OnImagePrint(grid.get());
        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(dialogOwner, grid.get());
        EXPECT_EQ(orientationShown, c.orientation);
        EXPECT_EQ(pdfread::Pages(pdf), 1);
        const QSizeF page = pdfread::PageSizeMm(pdf);
        EXPECT_NEAR(page.width(), c.pageMm.width(), 0.5);
        EXPECT_NEAR(page.height(), c.pageMm.height(), 0.5);
        const auto listed = pdfread::Images(pdf);
        ASSERT_EQ(listed.size(), 1u);
        // The PDF holds the picture at its full pixel size; fitting to the page changes only the
        // scale it is drawn at.
        EXPECT_EQ(listed[0].width, c.w);
        EXPECT_EQ(listed[0].height, c.h);
    }
    EXPECT_EQ(Questions(), 0);  // no pixel spacing, no question
}

// The picture is wider than high, but the dialog turns the page upright, so the sizes must follow
// the page as it is after the dialog.
TEST_F(PaperPrint, OneImageWithSpacingPrintsAtTrueSizeOnYes)
{
    struct Case {
        const char* name;
        QString cephSpacing;
        int answer;
        QRect inkMm;
        int ppi;
    };
    // At 0.1 mm per pixel the picture is 200 x 150 mm and starts (280 - 150) / 2 = 65 mm down, at
    // 10 pixels per mm or 254 ppi. At 0.05 it is 100 x 75 mm, 50 mm in and 102.5 mm down, at 508
    // ppi. Fitting to the width also gives 200 x 150 mm, so the No case keeps the 0.05 setting:
    // using the true size by mistake would show as 508 ppi.
    const Case cases[] = {
        {"own spacing", QString(), IDYES, QRect(0, 65, 200, 150), 254},
        {"print spacing of the settings", QStringLiteral("0.05"), IDYES, QRect(50, 102, 100, 75), 508},  // 20 px per mm
        {"No: fitted", QStringLiteral("0.05"), IDNO, QRect(0, 65, 200, 150), 254},
    };
    // The user turns the page upright in the dialog: 200 x 280 mm printable.
    chosenOrientation = QPageLayout::Portrait;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        home->Set(QStringLiteral("SETTING"), QStringLiteral("ChangeCephPixelspacingWhenPrint"), c.cephSpacing);
        Answer(c.answer);
        QFile::remove(pdf);
        grid->UnbindAllPanes();
        Show(grid->Pane(1), 2000, 1500, 10000);
        OnImagePrint(grid.get());

        ASSERT_EQ(Questions(), 1);
        // One box in all means the question was the only one and no failure was reported.
        EXPECT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_EQ(pdfread::Pages(pdf), 1);
        const QSizeF page = pdfread::PageSizeMm(pdf);
        EXPECT_NEAR(page.width(), 200, 0.5);
        EXPECT_NEAR(page.height(), 280, 0.5);
        const auto listed = pdfread::Images(pdf);
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].width, 2000);
        EXPECT_EQ(listed[0].height, 1500);
        EXPECT_NEAR(listed[0].xppi, c.ppi, 1);
        EXPECT_NEAR(listed[0].yppi, c.ppi, 1);
        ExpectBox(InkBoxMm(pdf, 1, out.path()), c.inkMm);
    }
}

TEST_F(PaperPrint, ImageWithoutSpacingPrintsFittedWithoutAQuestion)
{
    // Yes is the answer on hand, so a question asked by mistake would be recorded and caught by
    // the empty list below.
    Answer(IDYES);
    // Fitting 1000 x 500 to 280 x 200 mm is bound by the width: 280 / 1000 = 0.28 mm per pixel
    // gives a height of 140 mm and a top edge at (200 - 140) / 2 = 30 mm.
    Show(grid->Pane(3), 1000, 500);
    OnImagePrint(grid.get());
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    EXPECT_EQ(pdfread::Pages(pdf), 1);
    const auto listed = pdfread::Images(pdf);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].width, 1000);
    // Landscape, 280 x 200 mm: the height of 140 mm fits, centred across.
    ExpectBox(InkBoxMm(pdf, 1, out.path()), QRect(0, 30, 280, 140));
}

TEST_F(PaperPrint, SeveralSelectedPanesPrintOnePagePerPictureInOneJob)
{
    Answer(IDYES);
    // Each picture has its own width, so the widths listed from the PDF tell which pictures were
    // printed and in what order. The unselected one, 310 wide, must be missing.
    Show(grid->Pane(0), 300, 200, 10000);
    CMedImage* unselected = Show(grid->Pane(1), 310, 200, 10000);
    grid->Pane(1)->m_bActive = false;
    Show(grid->Pane(2), 320, 200);
    Show(grid->Pane(3), 200, 330, 10000);
    OnImagePrint(grid.get());
    ASSERT_NE(unselected, nullptr);

    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(orientationShown, QPageLayout::Landscape);  // the first picture's
    EXPECT_EQ(Questions(), 0);  // the true size is for one picture only
    EXPECT_EQ(pdfread::Pages(pdf), 3);
    const auto listed = pdfread::Images(pdf);
    ASSERT_EQ(listed.size(), 3u);
    const int widths[] = {300, 320, 200};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listed[size_t(i)].page, i + 1);
        EXPECT_EQ(listed[size_t(i)].width, widths[i]);
    }
    // Each whole-page picture fitted to the 280 x 200 mm page.
    ExpectBox(InkBoxMm(pdf, 1, out.path()), QRect(0, 7, 280, 187));  // 300 x 200: width-bound
    // The upright picture stays on the landscape page chosen for the first one. It is bound by the
    // height: 200 x 200 / 330 = 121.2 mm wide, with (280 - 121.2) / 2 = 79.4 mm free on each side.
    ExpectBox(InkBoxMm(pdf, 3, out.path()), QRect(79, 0, 121, 200));   // 200 x 330
}

// Pictures are selected in all three kinds of pane at once, and only those of the current mode may
// be printed. For the consultation board that is 402 from cell 2 and then 404 from cell 7, in cell
// order.
TEST_F(PaperPrint, PanesOfTheLayoutModeAreTheOnesPrinted)
{
    struct Case {
        const char* name;
        int mode;
        std::function<CImageWnd*(CImageViewWnd*)> pane;
    };
    const Case cases[] = {
        {"consultation board", kModeConsult, [](CImageViewWnd* g) { return g->ConsultCell(7); }},
        {"dynamic TMJ pair", kModeDynamicTmj, [](CImageViewWnd* g) { return g->DynPane(1); }},
        {"grid", kModeAll, [](CImageViewWnd* g) { return g->Pane(2); }},
    };
    Answer(IDYES);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(pdf);
        grid->UnbindAllPanes();
        // Selections left by an earlier case would otherwise carry over, such as cell 7 from the
        // first one. Grid panes need no clearing: pane 0 is filled again in each case and pane 2
        // is used only in the last.
        for (int i = 0; i < 19; ++i)
            grid->ConsultCell(i)->m_bActive = false;
        for (int i = 0; i < 2; ++i)
            grid->DynPane(i)->m_bActive = false;
        // A selected picture in a grid pane, a consultation cell and a pair pane; the mode chooses one of them.
        Show(grid->Pane(0), 401, 300);
        Show(grid->ConsultCell(2), 402, 300);
        Show(grid->DynPane(0), 403, 300);
        grid->m_nViewMode = c.mode;
        Show(c.pane(grid.get()), 404, 300);
        OnImagePrint(grid.get());
        const auto listed = pdfread::Images(pdf);
        std::vector<int> widths;
        for (const pdfread::Image& i : listed)
            widths.push_back(i.width);
        const std::vector<int> want = c.mode == kModeConsult      ? std::vector<int>{402, 404}
                                      : c.mode == kModeDynamicTmj ? std::vector<int>{403, 404}
                                                                  : std::vector<int>{401, 404};
        EXPECT_EQ(widths, want);
        EXPECT_EQ(pdfread::Pages(pdf), 2);
    }
}

TEST_F(PaperPrint, NothingIsPrintedWithoutASelectionOrOnCancel)
{
    Answer(IDYES);
    Show(grid->Pane(0), 400, 300, 10000);
    grid->Pane(0)->m_bActive = false;
    OnImagePrint(grid.get());
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(QFile::exists(pdf));

    // The first cancelled job has one picture with a spacing, which would raise the true-size
    // question once the dialog is accepted. No box is recorded, so cancelling ends the job before
    // the question and is not reported as a failure.
    cancel = true;
    grid->Pane(0)->m_bActive = true;
    OnImagePrint(grid.get());  // one picture
    Show(grid->Pane(1), 400, 300);
    OnImagePrint(grid.get());  // two
    EXPECT_EQ(dialogs, 2);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(PaperPrint, SystemDialogOffersNoPageChoiceAndCancelStops)
{
    Answer(IDYES);
    // Without the hook the print code opens the real QPrintDialog.
    SetPrinterDialogHook(nullptr);
    Show(grid->Pane(0), 400, 300);
    bool seen = false;
    // Each flag starts at the opposite of what is expected, so the checks cannot pass on values
    // that were never read.
    bool pageRange = true, selection = true, currentPage = true;
    // The timer is queued before the print call and fires inside the modal dialog's own event
    // loop. The captured locals outlive it because OnImagePrint does not return until the dialog
    // closes.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        pageRange = dialog->testOption(QAbstractPrintDialog::PrintPageRange);
        selection = dialog->testOption(QAbstractPrintDialog::PrintSelection);
        currentPage = dialog->testOption(QAbstractPrintDialog::PrintCurrentPage);
        // Rejecting closes the dialog, which lets the blocked print call return.
        dialog->reject();
    });
    OnImagePrint(grid.get());
    ASSERT_TRUE(seen);
    EXPECT_FALSE(pageRange);
    EXPECT_FALSE(selection);
    EXPECT_FALSE(currentPage);
    EXPECT_FALSE(QFile::exists(pdf));
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(PaperPrint, AFailedPrintIsReported)
{
    Answer(IDYES);
    // The folders in this path are never created, so the PDF cannot be opened for writing. The
    // picture has no spacing, so the single box expected below can only be the failure report and
    // not a question.
    outputFile = out.filePath(QStringLiteral("missing/folder/print.pdf"));
    Show(grid->Pane(0), 400, 300);
    OnImagePrint(grid.get());
    EXPECT_FALSE(QFile::exists(outputFile));
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, QStringLiteral("The picture could not be printed."));
}

TEST_F(PaperPrint, HospitalNamePrintsTheComposedPage)
{
    grid->Config()->m_bPrintHospitalName = 1;
    chosenOrientation = QPageLayout::Portrait;
    struct Case {
        const char* name;
        int spacing;
        int answer;
    };
    // The fitted case has no spacing, so its answer goes unused; the second takes the true-size
    // path by answering Yes.
    const Case cases[] = {{"fitted", 0, IDYES}, {"true size", 10000, IDYES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.answer);
        QFile::remove(pdf);
        grid->UnbindAllPanes();
        CMedImage* image = Show(grid->Pane(0), 1200, 900, c.spacing);
        OnImagePrint(grid.get());
        const auto listed = pdfread::Images(pdf);
        ASSERT_EQ(listed.size(), 1u);
        // The page composition adds its bands around the image.
        EXPECT_GT(listed[0].width * listed[0].height, 1200 * 900);
        // The added sizes are read after the print, when the page has been composed. Cutting to
        // whole millimetres raises the resolution slightly, hence the tolerance of 2: a page 1205
        // pixels wide would be 120.5 mm, printed as 120 mm, which is 255 ppi.
        if (c.spacing > 0) {
            EXPECT_EQ(listed[0].width, 1200 + image->m_nAddedPageWidth);
            EXPECT_EQ(listed[0].height, 900 + image->m_nAddedPageHeight);
            // 0.1 mm per pixel of the composed page, its whole millimetres.
            EXPECT_NEAR(listed[0].xppi, 254, 2);
            EXPECT_NEAR(listed[0].yppi, 254, 2);
        }
    }
}

TEST_F(PaperPrint, ConsultationScreenIsSavedAndPrinted)
{
    Answer(IDYES);
    grid->RebuildCells(kModeConsult, true);  // the board's cells shown
    grid->LayoutConsultCells();              // and laid out, as a resize of the shown viewer does
    Show(grid->ConsultCell(0), 600, 300);
    const QRect frame = grid->m_rcIntraFrame | grid->m_rcCameraFrame | grid->m_rcPanoFrame | grid->m_rcCephFrame;
    ASSERT_FALSE(frame.isEmpty());
    // The saved area is the union of the four frames plus 20 pixels each way, but no larger than
    // the 800 x 600 viewer in either direction.
    const QSize want = QSize(frame.width() + 20, frame.height() + 20).boundedTo(grid->size());

    const QString jpg = home->filePath(QStringLiteral("TempDown/ConsultPrint.jpg"));
    // Both paths are made absolute before comparing, so a different spelling of the same place
    // does not matter.
    EXPECT_EQ(QFileInfo(ConsultPrintFile()).absoluteFilePath(), QFileInfo(jpg).absoluteFilePath());
    PrintConsultScreen(grid.get());
    ASSERT_TRUE(QFile::exists(jpg));
    const ToolResult id = RunTool(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %w %h"), jpg});
    EXPECT_EQ(id.out.trimmed(), QStringLiteral("JPEG %1 %2").arg(want.width()).arg(want.height()));
    EXPECT_EQ(dialogs, 1);
    // The same rule as for single pictures: only a screen wider than high is printed landscape.
    EXPECT_EQ(orientationShown, want.width() > want.height() ? QPageLayout::Landscape : QPageLayout::Portrait);
    EXPECT_EQ(pdfread::Pages(pdf), 1);
    const auto listed = pdfread::Images(pdf);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].width, want.width());
    EXPECT_EQ(listed[0].height, want.height());
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    // The picture is the board as shown: the dark image of the panorama cell is in it.
    const QImage saved(jpg);
    // The cell's position in its parent is used directly as a pixel position, so the saved picture
    // has to start at the viewer's top left corner.
    const QPoint cellCentre = grid->ConsultCell(0)->geometry().center();
    ASSERT_TRUE(saved.rect().contains(cellCentre));
    EXPECT_LT(qGray(saved.pixel(cellCentre)), 60);

    // A second print overwrites the picture; a cancelled one prints nothing.
    QFile::remove(pdf);
    cancel = true;
    const QDateTime before = QFileInfo(jpg).lastModified();
    PrintConsultScreen(grid.get());
    EXPECT_TRUE(QFile::exists(jpg));
    // The file time may be too coarse to tell two quick saves apart, so an equal time is accepted.
    EXPECT_GE(QFileInfo(jpg).lastModified(), before);
    EXPECT_FALSE(QFile::exists(pdf));
}

}  // namespace
