// The film print dialog offscreen: layouts and cells, placing and zooming pictures, the settings it shows and
// stores, the film it composes from the cells, and the print and the connection test against dcmprscp.
#include "dicom_print.h"

#include "AppConfig.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CThumb.h"
#include "DbBackend.h"
#include "ImageKit.h"
#include "IniFile.h"
#include "IpAddressCtrl.h"
#include "MessageBox.h"
#include "common/DicomFixtures.h"
#include "common/PrintPeer.h"
#include "common/ProgramSchema.h"
#include "common/RunTool.h"
#include "app_ui/UiTestCommon.h"
#include "common/TestApp.h"
#include "common/TestDb.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

const QString kSection = QStringLiteral("Dicom_Print");


// Gives the folder for the screenshots, beside the test program, and makes it when needed. mkpath
// also succeeds on a folder that exists, so each test can call this without order. The results of
// the saves are not checked: the pictures are for looking at and do not decide a test.
QString ShotFolder()
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/film_print_shots");
    QDir().mkpath(dir);
    return dir;
}

// Gives each test its own database, temporary folder, ini file and dialog. The dialog gets plain
// pointers to cfg, db and the images, so the fixture owns them and must keep them alive for as
// long as the dialog uses them.
class FilmDlg : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A widget needs a QApplication, so the dialog is held by pointer and built at the end of
        // SetUp. As a plain member it would be constructed with the fixture, before this call.
        TestApp();
        CThumb::InstallHooks();
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db));
        QString err;
        ASSERT_TRUE(CreateProgramSchema(db, tdb.database, &err)) << err.toStdString();
        ASSERT_TRUE(dir.isValid());
        ini = QDir(tdb.home()).filePath(QStringLiteral("ViriVedoza.ini"));
        // With type 0 the working folder is m_strTempDownPath; with 1 it is TempDown below
        // m_strAppPath, which WorkingFilesNeverTakeTheSourcesPlace relies on.
        cfg.m_nFileType = 0;
        cfg.m_strTempDownPath = dir.filePath(QStringLiteral("work"));
        cfg.m_strAppPath = dir.filePath(QStringLiteral("app"));
        cfg.m_strHospitalName = QStringLiteral("Clinic");
        cfg.m_nAuthority = 1;
        dlg = std::make_unique<dicom_print>();
        // The path has to be set before Open(), because OnInitDialog fills the boxes from this
        // file.
        dlg->SetIniPath(ini);
        dlg->m_pConfig = &cfg;
        dlg->m_pDB = &db;
    }
    void TearDown() override
    {
        // The dialog goes first, since its m_arrImages holds plain pointers into images.
        dlg.reset();
        images.clear();
    }

    // A greyscale picture of the patient, loaded as the viewer loads it, with its thumbnail.
    CMedImage* AddImage(const QString& name, int cols, int rows, const QString& patientId = QStringLiteral("P1"),
                        const QString& extra = QString(), const QString& folder = QString())
    {
        const QString where = folder.isEmpty() ? dir.filePath(QStringLiteral("store")) : folder;
        QDir().mkpath(where);
        const QString path = QDir(where).filePath(name);
        dcmfix::Fixture f;
        f.cols = cols;
        f.rows = rows;
        f.bitsAllocated = 8;
        f.bitsStored = 8;
        // A ramp across the columns, shifted by one per row and wrapped to 8 bits. With 40
        // columns, x = 39 gives 9945 // 40 = 248, and in row 29 the sum 277 wraps to 21. The max
        // keeps the divisor above zero.
        f.values = QStringLiteral("(x * 255 // %1 + y) % 256").arg(std::max(cols, 1));
        // The extra lines follow the patient ID, so a test can add header elements such as
        // PixelSpacing. Without them the fixture is given no spacing here.
        f.extra = QStringLiteral("ds.PatientID='%1'\n").arg(patientId) + extra;
        const QString written = dcmfix::Write(path, f);
        // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
        // void and this one returns the image.
        EXPECT_TRUE(written.isEmpty()) << written.toStdString();
        auto image = std::make_unique<CMedImage>();
        EXPECT_TRUE(image->LoadImageFile(path, where));
        image->CreateThumbnail();
        images.push_back(std::move(image));
        // The pointer stays good when the vector grows, as only the owning pointers move. It ends
        // with images.clear() or the fixture.
        return images.back().get();
    }
    // Hands the images to the dialog and shows it without a modal loop, so the test keeps control.
    // It can be called again after a reject(), as a second opening by staff.
    void Open()
    {
        // The list is rebuilt from images each time, so a second opening does not list an image
        // twice.
        dlg->m_arrImages.clear();
        for (auto& i : images)
            dlg->m_arrImages.push_back(i.get());
        dlg->OnInitDialog();
        dlg->show();
        QCoreApplication::processEvents();
    }
    // A layout chosen with the preview area set to a size of the test's own.
    void Choose(int item, const QSize& area)
    {
        // The area must be set before the row changes, because the layout's cells are cut from it.
        // Fixed sizes make the expected cell rectangles independent of the dialog's own geometry.
        dlg->m_rcPreview = QRect(dlg->m_rcPreview.topLeft(), area);
        dlg->m_lstLayout->setCurrentRow(item);
        QCoreApplication::processEvents();
    }
    // The thumbnail's image put into a cell by the clicks staff make.
    void Place(int thumb, int cell)
    {
        // Thumbnails are 100 pixels apart, and the point falls inside the wanted one: thumbnail 1
        // is hit at y = 20 + 100 + 30 = 150 in an unscrolled list. The scroll offset is taken off
        // because clicks use the widget's coordinates.
        const QPoint row(60, 20 + 100 * thumb + 30 - dlg->m_wndThumbs->ScrollY());
        QTest::mouseClick(dlg->m_wndThumbs, Qt::LeftButton, {}, row);
        CImageWnd* w = dlg->Cell(cell);
        // A missing cell fails the test but returns only from this helper; the calling test runs
        // on.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        QCoreApplication::processEvents();
    }
    QString Stored(const QString& key) const { return tz::IniFile::ReadString(ini, kSection, key, QStringLiteral("<none>")); }

    // Members are destroyed in reverse order: the dialog before the images and cfg, and the
    // connection before its test database.
    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
    QTemporaryDir dir;
    QString ini;
    CONFIG_INFO cfg;
    std::vector<std::unique_ptr<CMedImage>> images;
    std::unique_ptr<dicom_print> dlg;
};

// Nothing is written to the ini file before Open(), so what the boxes show here are the fallbacks
// for missing keys.
TEST_F(FilmDlg, FirstOpeningShowsTheDefaults)
{
    AddImage(QStringLiteral("a.dcm"), 40, 30);
    Open();
    EXPECT_EQ(dlg->m_edtFilmSessionLabel->text(), QStringLiteral("Dicom Printer"));
    EXPECT_EQ(dlg->m_ipServer->AddressText(), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(dlg->m_edtAETitle->text(), QString());
    EXPECT_EQ(dlg->m_edtPort->text(), QString());
    const std::pair<QComboBox*, const char*> shown[] = {
        {dlg->m_cmbFilmSize, "11INX14IN"},    {dlg->m_cmbOrientation, "PORTRAIT"},
        {dlg->m_cmbDisplayFormat, "STANDARD\\1,1"}, {dlg->m_cmbDestination, "PROCESSOR"},
        {dlg->m_cmbMedium, "BLUE FILM"},      {dlg->m_cmbBorderDensity, "BLACK"},
        {dlg->m_cmbEmptyDensity, "BLACK"},    {dlg->m_cmbMagnification, "CUBIC"},
        {dlg->m_cmbPriority, "MEDIUM"},       {dlg->m_cmbCopies, "1"},
    };
    for (const auto& [box, text] : shown)
        EXPECT_EQ(box->currentText(), QLatin1String(text)) << box->objectName().toStdString();
    // The film sizes keep their order; the other lists are sorted.
    EXPECT_EQ(dlg->m_cmbFilmSize->itemText(0), QStringLiteral("14INX14IN"));
    EXPECT_EQ(dlg->m_cmbMedium->itemText(0), QStringLiteral("BLUE FILM"));
    for (QComboBox* box : {dlg->m_cmbLogoPos, dlg->m_cmbPatInfoPos, dlg->m_cmbHosNamePos})
        EXPECT_EQ(box->currentText(), QStringLiteral("top left"));
    // The seventh entry, index 6, is "included in patient info", which the next test selects
    // through a stored position.
    EXPECT_EQ(dlg->m_cmbHosNamePos->count(), 7);
    EXPECT_EQ(dlg->m_nLayoutX * dlg->m_nLayoutY, 1);
    EXPECT_NE(dlg->Cell(0), nullptr);
    EXPECT_EQ(dlg->m_lstLayout->count(), 5);
    EXPECT_EQ(dlg->m_lstLayout->item(3)->text(), QStringLiteral("3x1"));
    EXPECT_EQ(dlg->m_wndThumbs->Count(), 1);
    EXPECT_EQ(dlg->m_wndThumbs->geometry(), QRect(10, 250, 150, 320));
    EXPECT_FALSE(dlg->m_stcPreview->isVisible());
    EXPECT_EQ(dlg->m_nSliderCell, 10);
    // The slider counts percent of the fitted zoom, not of the image's pixels: 100 is the picture
    // fitted to its cell, so it can go from half to three times that size.
    EXPECT_EQ(dlg->m_sldZoom->minimum(), 50);
    EXPECT_EQ(dlg->m_sldZoom->maximum(), 300);
    dlg->grab().save(ShotFolder() + QStringLiteral("/film_print_dialog.png"));
}

TEST_F(FilmDlg, StoredValuesAndPositionsAreShown)
{
    // The values are picked to stray from the usual ones: "URGENT" and "2 copies" must survive as
    // free text, and the address part 300 does not fit a byte, so it shows as 300 - 256 = 44.
    for (auto [key, value] : {std::pair{"Server IP", "10.1.2.300"}, {"Film Size ID", "14INX17IN"},
                              {"Print Priority", "URGENT"}, {"Copies", "2 copies"}, {"logopath", "/x/logo.png"},
                              {"logo_pos", "2"}, {"pat_info_pos", "4"}, {"hos_name_pos", "6"}}) {
        tz::IniFile::WriteString(ini, kSection, QLatin1String(key), QLatin1String(value));
    }
    Open();
    EXPECT_EQ(dlg->m_ipServer->AddressText(), QStringLiteral("10.1.2.44"));
    EXPECT_EQ(dlg->m_cmbFilmSize->currentText(), QStringLiteral("14INX17IN"));
    EXPECT_EQ(dlg->m_cmbPriority->currentText(), QStringLiteral("URGENT")) << "kept as typed";
    EXPECT_EQ(dlg->m_cmbCopies->currentText(), QStringLiteral("2 copies"));
    EXPECT_EQ(dlg->m_edtLogoPath->text(), QStringLiteral("/x/logo.png"));
    EXPECT_EQ(dlg->m_cmbLogoPos->currentIndex(), 2);
    EXPECT_EQ(dlg->m_cmbPatInfoPos->currentIndex(), 4);
    EXPECT_EQ(dlg->m_cmbHosNamePos->currentText(), QStringLiteral("included in patient info"));
    // A position outside the list leaves its box without a selection.
    tz::IniFile::WriteString(ini, kSection, QStringLiteral("logo_pos"), QStringLiteral("7"));
    // Running the initialisation again on the open dialog rereads the file, so it has to be
    // repeatable and must replace the earlier selection of index 2.
    dlg->OnInitDialog();
    EXPECT_EQ(dlg->m_cmbLogoPos->currentIndex(), -1);
}

// The cells of every layout on a preview area of 600 x 400 pixels, with Real Size only for "1X1".
TEST_F(FilmDlg, LayoutsArrangeTheirCells)
{
    AddImage(QStringLiteral("a.dcm"), 40, 30);
    Open();
    struct Case {
        int item;
        int columns, rows;
        std::vector<QRect> cells;  // relative to the area's top left
    };
    // Neighbouring cells are 2 pixels apart and sizes round down. Two columns of 600 give (600 -
    // 2) / 2 = 299, the second starting at 301; three give (600 - 4) / 3 = 198, starting at 0, 200
    // and 400 with 2 pixels left over. Two rows of 400 give 199, the second at 201. The wide cell
    // of item 3 spans 3 * 198 + 2 * 2 = 598.
    const Case cases[] = {
        {0, 1, 1, {{0, 0, 600, 400}}},
        {1, 1, 2, {{0, 0, 600, 199}, {0, 201, 600, 199}}},
        {2, 2, 1, {{0, 0, 299, 400}, {301, 0, 299, 400}}},
        {3, 3, 2, {{0, 0, 198, 199}, {200, 0, 198, 199}, {400, 0, 198, 199}, {0, 201, 598, 199}}},
        {4, 3, 2, {{0, 0, 198, 199}, {200, 0, 198, 199}, {400, 0, 198, 199},
                   {0, 201, 198, 199}, {200, 201, 198, 199}, {400, 201, 198, 199}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        Choose(c.item, QSize(600, 400));
        const QPoint o = dlg->m_rcPreview.topLeft();
        EXPECT_EQ(dlg->m_nLayoutMode, c.item);
        EXPECT_EQ(dlg->m_nLayoutX, c.columns);
        EXPECT_EQ(dlg->m_nLayoutY, c.rows);
        // Counted for each layout in turn, so windows left from a larger layout must not be
        // counted as used.
        EXPECT_EQ(dlg->UsedCellWindows(), int(c.cells.size()));
        for (size_t i = 0; i < c.cells.size(); ++i) {
            ASSERT_NE(dlg->Cell(int(i)), nullptr) << i;
            EXPECT_EQ(dlg->Cell(int(i))->geometry(), c.cells[i].translated(o)) << i;
            EXPECT_EQ(dlg->Cell(int(i))->m_nIndex, int(i));
        }
        // In "3x1" the grid is 3 by 2, but the second row is one wide cell with index 3. Only its
        // column 0 leads to a window; column 1 has none, and neither does index 4.
        if (c.item == 3) {
            EXPECT_EQ(dlg->Cell(4), nullptr);
            EXPECT_EQ(dlg->GetCellWnd(0, 1), dlg->Cell(3));
            EXPECT_EQ(dlg->GetCellWnd(1, 1), nullptr);
        }
        // A column equal to the column count is one past the end and gives null rather than a
        // neighbouring cell.
        EXPECT_EQ(dlg->GetCellRect(c.columns, 0), nullptr);
        EXPECT_EQ(dlg->m_chkRealSize->isEnabled(), c.item == 0);
        EXPECT_EQ(dlg->m_bRealSize, c.item == 0);
        // The layout is stored as soon as it is chosen, unlike the printer settings, which wait
        // for Print or a successful check.
        EXPECT_EQ(Stored(QStringLiteral("LayoutMode")), QString::number(c.item));
        EXPECT_EQ(Stored(QStringLiteral("LayoutX")), QString::number(c.columns));
        EXPECT_EQ(Stored(QStringLiteral("LayoutY")), QString::number(c.rows));
        dlg->grab().save(ShotFolder() + QStringLiteral("/film_layout_%1.png").arg(c.item));
    }
    // The stored layout comes back at the next opening.
    dlg->reject();
    // Item 4 was chosen last, so the reopened dialog must come up with its six cells; cell 5 is
    // the last of them.
    Open();
    EXPECT_EQ(dlg->m_nLayoutMode, 4);
    EXPECT_NE(dlg->Cell(5), nullptr);
}

TEST_F(FilmDlg, PlacingZoomingAndPanningCells)
{
    // Fitted at 0.5 in a 198 x 199 cell.
    CMedImage* a = AddImage(QStringLiteral("a.dcm"), 396, 398);
    CMedImage* b = AddImage(QStringLiteral("b.dcm"), 396, 398);
    Open();
    // Two columns of 398 pixels give (398 - 2) / 2 = 198, so each cell is 198 x 199, exactly half
    // the 396 x 398 pictures in both directions.
    Choose(2, QSize(398, 199));
    ASSERT_EQ(dlg->Cell(0)->size(), QSize(198, 199));

    // The slider on an empty cell changes nothing, the label included.
    dlg->m_stcZoom->setText(QStringLiteral("before"));
    dlg->m_sldZoom->setValue(200);
    EXPECT_EQ(dlg->m_stcZoom->text(), QStringLiteral("before"));
    EXPECT_DOUBLE_EQ(dlg->m_dZoom[0], 1.0);

    Place(0, 0);
    ASSERT_EQ(dlg->Cell(0)->Image(), a);
    EXPECT_EQ(dlg->m_nCurThumb, 0);
    // Two scales are at work: m_dCellZoom is the picture's real scale, here 198 / 396 = 0.5, while
    // the slider and its label are relative to that fit and so show 100 and X1.00.
    EXPECT_NEAR(a->m_dCellZoom[0], 0.5, 1e-9);
    EXPECT_NEAR(dlg->m_dFitZoom[0], 0.5, 1e-9);
    EXPECT_EQ(dlg->m_sldZoom->value(), 100);
    EXPECT_EQ(dlg->m_stcZoom->text(), QStringLiteral("X1.00"));
    EXPECT_EQ(dlg->Cell(0)->size(), QSize(198, 199)) << "the cell keeps its rectangle";
    Place(1, 1);
    ASSERT_EQ(dlg->Cell(1)->Image(), b);
    EXPECT_EQ(dlg->m_nSelCell, 1);
    EXPECT_TRUE(dlg->Cell(1)->m_bActive);
    EXPECT_FALSE(dlg->Cell(0)->m_bActive);
    EXPECT_EQ(dlg->m_vecUsedCells, (std::vector<int>{0, 1}));

    dlg->m_sldZoom->setValue(150);
    // The scale is the fit times the slider: 0.5 * 150 / 100 = 0.75. It is held per cell on the
    // image, hence index 1 for the second cell.
    EXPECT_NEAR(b->m_dCellZoom[1], 0.75, 1e-9);
    EXPECT_EQ(dlg->m_nZoomPercent[1], 150);
    EXPECT_DOUBLE_EQ(dlg->m_dZoom[1], 1.5);
    EXPECT_DOUBLE_EQ(dlg->m_dZoom[0], 1.0) << "only the selected cell";
    EXPECT_EQ(dlg->m_stcZoom->text(), QStringLiteral("X1.50"));
    dlg->grab().save(ShotFolder() + QStringLiteral("/film_cells_zoomed.png"));

    // With the slider above 110 a press makes the cell a pan cell: a drag moves the picture and its release
    // places nothing, though another thumbnail is current.
    QTest::mouseClick(dlg->m_wndThumbs, Qt::LeftButton, {}, QPoint(60, 50));
    // Thumbnail 0 is now current while cell 1 shows image b, so a release wrongly taken as a
    // placing click would swap in image a and be seen below.
    ASSERT_EQ(dlg->m_nCurThumb, 0);
    CImageWnd* cell = dlg->Cell(1);
    const QPoint start = cell->rect().center();
    QTest::mousePress(cell, Qt::LeftButton, {}, start);
    EXPECT_EQ(cell->m_nMouseMode, kMouseCellPan);
    for (int step = 1; step <= 4; ++step) {
        // A move carries no button of its own but has the left one among the held buttons, which
        // is what marks it as a drag. The four steps end at (24, 16), where the release follows.
        QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(6 * step, 4 * step)),
                         cell->mapToGlobal(QPointF(start + QPoint(6 * step, 4 * step))), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(cell, &move);
    }
    QTest::mouseRelease(cell, Qt::LeftButton, {}, start + QPoint(24, 16));
    EXPECT_EQ(cell->Image(), b);
    EXPECT_NE(b->m_CellScrollInfo[1].h.pos, 0);
    EXPECT_NE(b->m_CellScrollInfo[1].v.pos, 0);
    // Placing appends to this list even for a cell already filled, so a size still at two also
    // shows that the drag placed nothing.
    EXPECT_EQ(dlg->m_vecUsedCells.size(), 2u);
    EXPECT_EQ(dlg->m_sldZoom->value(), 150) << "the release shows the cell's zoom";

    // A layout change empties every cell and gives the images back their none-cell.
    Choose(4, QSize(600, 400));
    EXPECT_TRUE(dlg->m_vecUsedCells.empty());
    EXPECT_EQ(a->m_nCurrentCell, dicom_print::kNoCell);
    EXPECT_EQ(dlg->Cell(0)->Image(), nullptr);
}

// Real size needs a pixel spacing. The spaced image has one in its header; the plain one has none
// there and no row in the image table either.
TEST_F(FilmDlg, AnImageWithoutAnySpacingTurnsRealSizeOff)
{
    AddImage(QStringLiteral("plain.dcm"), 60, 40);
    AddImage(QStringLiteral("spaced.dcm"), 60, 40, QStringLiteral("P1"), QStringLiteral("ds.PixelSpacing=['0.1','0.1']"));
    Open();
    Choose(0, QSize(300, 200));
    ASSERT_TRUE(dlg->m_bRealSize);
    // The spaced image goes first, while Real Size is still on. The other way round, the plain
    // image would already have turned it off and this step would prove nothing.
    Place(1, 0);
    EXPECT_TRUE(dlg->m_bRealSize) << "the header's spacing serves";
    EXPECT_TRUE(dlg->m_chkRealSize->isEnabled());
    Place(0, 0);
    EXPECT_FALSE(dlg->m_bRealSize);
    EXPECT_FALSE(dlg->m_chkRealSize->isEnabled());
    EXPECT_EQ(dlg->m_vecUsedCells, (std::vector<int>{0, 0})) << "a cell filled twice is listed twice";
}

TEST_F(FilmDlg, PrintWithEmptyCellsStoresTheSettingsAndStaysOpen)
{
    for (int i = 0; i < 5; ++i)
        AddImage(QStringLiteral("i%1.dcm").arg(i), 60, 40);
    Open();
    Choose(4, QSize(600, 400));
    // Item 4 has six cells and only five are filled, which is the case Print refuses. The later
    // thumbnails lie beyond the 320 pixels of the list, at y = 450 for the last one less any
    // scrolling.
    for (int i = 0; i < 5; ++i)
        Place(i, i);
    dlg->m_edtAETitle->setText(QStringLiteral("FILMS"));
    dlg->m_cmbCopies->setEditText(QStringLiteral("2 copies"));
    RecordBoxes boxes;
    // The settings are stored even though the print is refused, so staff do not have to type them
    // again after filling the last cell.
    dlg->m_btnPrint->click();
    EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(19, 140)});
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->PrintJob().IsValid());
    EXPECT_EQ(dlg->Cell(4)->Image(), images[4].get()) << "the cells keep their images";
    EXPECT_EQ(Stored(QStringLiteral("AE Title")), QStringLiteral("FILMS"));
    EXPECT_EQ(Stored(QStringLiteral("Copies")), QStringLiteral("2 copies"));
    EXPECT_EQ(Stored(QStringLiteral("Server IP")), QStringLiteral("0.0.0.0"));
    EXPECT_EQ(Stored(QStringLiteral("Film Size ID")), QStringLiteral("11INX14IN"));
}

// The logo path reaches the ini file although the dialog is cancelled, while the AE title typed
// before it must not.
TEST_F(FilmDlg, CancelKeepsOnlyTheChosenLogo)
{
    CMedImage* a = AddImage(QStringLiteral("a.dcm"), 60, 40);
    Open();
    Place(0, 0);
    dlg->m_edtAETitle->setText(QStringLiteral("FILMS"));
    // Replacing the chooser keeps a file dialog from opening. The picture itself is never made, as
    // only the path is shown and stored here; an empty string stands for a cancelled choice.
    dlg->m_chooseLogo = [&](QWidget*) { return dir.filePath(QStringLiteral("logo.png")); };
    dlg->m_btnLogoBrowse->click();
    EXPECT_EQ(dlg->m_edtLogoPath->text(), dir.filePath(QStringLiteral("logo.png")));
    dlg->m_chooseLogo = [](QWidget*) { return QString(); };
    dlg->m_btnLogoBrowse->click();
    EXPECT_EQ(dlg->m_edtLogoPath->text(), dir.filePath(QStringLiteral("logo.png"))) << "a cancelled choice changes nothing";
    dlg->m_btnCancel->click();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(Stored(QStringLiteral("logopath")), dir.filePath(QStringLiteral("logo.png")));
    EXPECT_EQ(Stored(QStringLiteral("AE Title")), QStringLiteral("<none>"));
    EXPECT_EQ(a->m_nCurrentCell, dicom_print::kNoCell);
    // Index 0 is the cell the image was placed in: an image keeps one picture copy per cell, and
    // zero means that there is none.
    EXPECT_EQ(a->m_hCellImage[0], 0) << "the cell copies are freed";
    EXPECT_TRUE(dlg->m_arrImages.empty());
    EXPECT_EQ(dlg->m_wndThumbs->Count(), 0);
}

// Print composes the cells into a film file of its own in the working folder, carrying the first cell's header
// (the wide cell's in "3x1"), and leaves the sources as they were.
TEST_F(FilmDlg, TheFilmFileCarriesTheRightHeader)
{
    struct Case {
        int item;
        int cells;
        int headerCell;
    };
    for (const Case c : {Case{1, 2, 0}, Case{3, 4, 3}}) {
        SCOPED_TRACE(c.item);
        // The dialog was given plain pointers to these images, so they are dropped only after the
        // reject() at the end of the round before has closed it.
        images.clear();
        // Each image has its own patient ID, so the film's header shows which cell it came from:
        // PAT0 for the two-cell layout, PAT3 for the wide cell of "3x1". The widths differ too,
        // from 80 to 110 pixels.
        for (int i = 0; i < c.cells; ++i)
            AddImage(QStringLiteral("c%1_%2.dcm").arg(c.item).arg(i), 80 + 10 * i, 60, QStringLiteral("PAT%1").arg(i));
        Open();
        Choose(c.item, QSize(600, 400));
        for (int i = 0; i < c.cells; ++i)
            Place(i, i);
        RecordBoxes boxes;
        // Called directly, so the film is composed without any print job and can be read from the
        // working folder.
        ASSERT_TRUE(dlg->PrepareFilmImages()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
        ASSERT_EQ(dlg->m_arrFilmFiles.size(), 1);
        const QString film = dlg->m_arrFilmFiles[0];
        EXPECT_EQ(QFileInfo(film).absolutePath(), QDir(cfg.m_strTempDownPath).absolutePath());
        EXPECT_TRUE(QFileInfo(film).fileName().startsWith(QStringLiteral("Film_")));
        EXPECT_EQ(Python(QStringLiteral("import sys,pydicom;d=pydicom.dcmread(sys.argv[1]);"
                                                "print(d.PatientID,d.BitsAllocated,d.PhotometricInterpretation)"),
                                 {film})
                      .out.trimmed(),
                  QStringLiteral("PAT%1 8 MONOCHROME2").arg(c.headerCell));
        EXPECT_TRUE(DciodvfyErrors(film).isEmpty()) << QStringList(DciodvfyErrors(film).values()).join('\n').toStdString();
        // The cell pictures were only working files.
        for (const QString& j : dlg->m_vecCellJpegs)
            EXPECT_FALSE(QFile::exists(j)) << j.toStdString();
        // The sources have to outlive the clean-up of the working files, which removes the cell
        // pictures listed in m_vecCellJpegs.
        for (int i = 0; i < c.cells; ++i)
            EXPECT_TRUE(QFile::exists(images[size_t(i)]->m_strFilePath));
        dlg->reject();
    }
}

TEST_F(FilmDlg, WorkingFilesNeverTakeTheSourcesPlace)
{
    // Images kept on the share are worked on in the program's own TempDown folder; one of them was loaded from
    // that very folder under its own name, another from a folder whose name holds "dcm".
    cfg.m_nFileType = 1;
    const QString tempDown = QDir(cfg.m_strAppPath).filePath(QStringLiteral("TempDown"));
    // This source already lies at the path its working copy would have, so copying or rewriting it
    // there would damage the original.
    CMedImage* inPlace = AddImage(QStringLiteral("IMG_1.dcm"), 80, 60, QStringLiteral("P1"), QString(), tempDown);
    AddImage(QStringLiteral("IMG_2.dcm"), 80, 60, QStringLiteral("P1"), QString(), dir.filePath(QStringLiteral("dcmstore")));
    QFile source(inPlace->m_strFilePath);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The whole content is kept, because a file that was rewritten under the same name would still
    // pass a mere test for existence.
    const QByteArray before = source.readAll();
    source.close();
    Open();
    EXPECT_EQ(dlg->WorkingFolder(), QDir::cleanPath(tempDown));
    Choose(1, QSize(300, 400));
    Place(0, 0);
    Place(1, 1);
    RecordBoxes boxes;
    ASSERT_TRUE(dlg->PrepareFilmImages()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(source.readAll(), before) << "the source kept in the working folder is untouched";
    // A cell picture is named after its source with the cell index appended: IMG_1 in cell 0 gives
    // IMG_10.jpg and IMG_2 in cell 1 gives IMG_21.jpg.
    EXPECT_EQ(dlg->m_vecCellJpegs,
              (QStringList{QDir(tempDown).filePath(QStringLiteral("IMG_10.jpg")),
                           QDir(tempDown).filePath(QStringLiteral("IMG_21.jpg"))}));
    // The other source has its working copy beside the first, and the film a name of its own.
    EXPECT_TRUE(QFile::exists(QDir(tempDown).filePath(QStringLiteral("IMG_2.dcm"))));
    ASSERT_EQ(dlg->m_arrFilmFiles.size(), 1);
    EXPECT_NE(QFileInfo(dlg->m_arrFilmFiles[0]).fileName(), QStringLiteral("IMG_2.dcm"));
    EXPECT_NE(QFileInfo(dlg->m_arrFilmFiles[0]).fileName(), QStringLiteral("IMG_1.dcm"));
}

TEST_F(FilmDlg, PrintStopsWithAMessageWhenNoFilmCanBeMade)
{
    CMedImage* a = AddImage(QStringLiteral("a.dcm"), 60, 40);
    Open();
    Place(0, 0);
    RecordBoxes boxes;

    // A filled cell whose picture is gone.
    ik::ImageDelete(a->m_hCellImage[0]);
    a->m_hCellImage[0] = 0;
    dlg->m_btnPrint->click();
    // The message counts cells from one, so cell 0 is named as 1.
    EXPECT_EQ(boxes.Texts(), QStringList{GetMultiString(19, 142).arg(1)});
    EXPECT_FALSE(dlg->PrintJob().IsValid());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->m_arrFilmFiles.isEmpty());

    // A working folder that cannot be made.
    tz::ClearRecordedMessageBoxes();
    // Placing again gives the cell a fresh picture, so the next print gets past the check above
    // and fails on the folder alone.
    Place(0, 0);
    // A plain file now stands where a parent folder is needed, so "file/work" cannot be created.
    QFile blocker(dir.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    cfg.m_strTempDownPath = dir.filePath(QStringLiteral("file/work"));
    dlg->m_btnPrint->click();
    ASSERT_EQ(boxes.Texts().size(), 1);
    // Only the beginning is compared, as the message may go on with details of the failure.
    EXPECT_TRUE(boxes.Texts()[0].startsWith(GetMultiString(19, 141)));
    EXPECT_FALSE(dlg->PrintJob().IsValid());
    EXPECT_TRUE(dlg->m_arrFilmFiles.isEmpty());

    // A film path outside the working folder is refused and not listed.
    cfg.m_strTempDownPath = dir.filePath(QStringLiteral("work"));
    QDir().mkpath(cfg.m_strTempDownPath);
    dlg->m_strFilmPath = dir.filePath(QStringLiteral("elsewhere/film.dcm"));
    const QString jpeg = dir.filePath(QStringLiteral("work/a0.jpg"));
    // The input is a real picture inside the working folder, so a refusal is not caused by a
    // missing cell file. Its pixel values do not matter.
    ASSERT_TRUE(QImage(60, 40, QImage::Format_Grayscale8).save(jpeg));
    QString error;
    EXPECT_FALSE(dlg->ComposeFilmImage({jpeg}, &error));
    EXPECT_FALSE(QFile::exists(dlg->m_strFilmPath));
    EXPECT_TRUE(dlg->m_arrFilmFiles.isEmpty());
}

// Adds a running print server to the dialog fixture. The inherited TearDown destroys the dialog
// before the printer member goes, so the dialog never outlives its fixture's database or images.
struct FilmPrinter : FilmDlg {
    void SetUp() override
    {
        FilmDlg::SetUp();
        ASSERT_TRUE(printer.Start()) << printer.Output().toStdString();
    }
    // Fills only the boxes and stores nothing. It has to come after Open(), which would overwrite
    // them with the values from the ini file.
    void FillPrinter()
    {
        dlg->m_ipServer->SetAddress(127, 0, 0, 1);
        dlg->m_edtAETitle->setText(printer.AeTitle());
        dlg->m_edtPort->setText(QString::number(printer.Port()));
    }
    PrintPeer printer;
};

TEST_F(FilmPrinter, TheFilmGoesIntoTheFirstImageBox)
{
    AddImage(QStringLiteral("a.dcm"), 120, 80);
    AddImage(QStringLiteral("b.dcm"), 120, 80);
    Open();
    Choose(1, QSize(300, 400));
    Place(0, 0);
    Place(1, 1);
    dlg->m_sldZoom->setValue(150);
    FillPrinter();
    // The printer's format is separate from the dialog's layout: the two cells are merged into one
    // film picture, which takes one of the four boxes of a 2,2 sheet.
    dlg->m_cmbDisplayFormat->setCurrentText(QStringLiteral("STANDARD\\2,2"));
    RecordBoxes boxes;
    dlg->m_btnPrint->click();
    EXPECT_FALSE(dlg->isVisible());
    ASSERT_TRUE(dlg->PrintJob().IsValid());
    // The dialog closes at once and the job goes on. The result stays -1 until the job ends, then
    // becomes 1 for success or 0 for failure; waiting with qWaitFor keeps events running
    // meanwhile.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->LastPrintResult() != -1; }, 60000));
    EXPECT_EQ(dlg->LastPrintResult(), 1) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    // The server writes its files in its own time, so the stored print is awaited separately from
    // the dialog's result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return printer.StoredPrints().size() == 1; }, 20000)) << printer.AllFiles().toStdString();
    EXPECT_EQ(PrintPeer::Value(printer.StoredPrints()[0], QStringLiteral("2010,0010")), QStringLiteral("STANDARD\\2,2"));
    const QStringList stored = printer.StoredImages();
    ASSERT_EQ(stored.size(), 1) << "three boxes stay empty";
    ASSERT_EQ(dlg->m_arrFilmFiles.size(), 1);
    const QString film = dlg->m_arrFilmFiles[0];
    RunTool(QStringLiteral("dcmj2pnm"), {QStringLiteral("+on"), film, ShotFolder() + QStringLiteral("/film_1x2.png")});
    // Rows and columns of the stored picture equal those of the film file, so the film was sent
    // without being rescaled.
    EXPECT_EQ(PrintPeer::Value(stored[0], QStringLiteral("0028,0010")), PrintPeer::Value(film, QStringLiteral("0028,0010")));
    EXPECT_EQ(PrintPeer::Value(stored[0], QStringLiteral("0028,0011")), PrintPeer::Value(film, QStringLiteral("0028,0011")));
    EXPECT_TRUE(printer.Output().contains(QStringLiteral("(2020,0030) DS [0.00]"))) << "no real size in a two-cell film";
    // The print ends the preview: images back to no cell, copies freed.
    EXPECT_EQ(images[0]->m_nCurrentCell, dicom_print::kNoCell);
    EXPECT_EQ(images[1]->m_hCellImage[1], 0);
}

TEST_F(FilmPrinter, RealSizeAsksForTheStoredWidth)
{
    // The header gets no spacing; the row inserted below supplies 0.1 mm, so the width to ask for
    // is 2000 * 0.1 = 200 mm. The cell's size on screen plays no part in that figure.
    CMedImage* wide = AddImage(QStringLiteral("wide.dcm"), 2000, 40);
    ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, FILE_NAME, PIXELSPACING_X, "
                                          "PIXELSPACING_Y) VALUES (?, 'P1', 'wide.dcm', '0.1', '0.1')"),
                           {wide->m_Info.SOPInstanceUID}));
    EXPECT_EQ(dlg->DownloadQueryImageInfo(wide->m_Info.SOPInstanceUID), QStringLiteral("0.1"));
    // The quotes must be taken as part of the UID. Were they read as SQL, the condition would
    // match the row just inserted and return 0.1; as plain text it finds no row and gives "0".
    EXPECT_EQ(dlg->DownloadQueryImageInfo(QStringLiteral("1.2.3' OR '1'='1")), QStringLiteral("0"));
    Open();
    Choose(0, QSize(600, 400));
    Place(0, 0);
    ASSERT_TRUE(dlg->m_bRealSize);
    FillPrinter();
    RecordBoxes boxes;
    dlg->m_btnPrint->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->LastPrintResult() != -1; }, 60000));
    EXPECT_EQ(dlg->LastPrintResult(), 1) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_FLOAT_EQ(dlg->m_fRealWidthMm, 200.0f);
    // The printer's own log must show the requested size with two decimals, which proves that the
    // width left the dialog and reached the film.
    ASSERT_TRUE(printer.WaitForOutput(QStringLiteral("(2020,0030) DS [200.00]"))) << printer.Output().toStdString();
}

TEST_F(FilmPrinter, AMissingAeTitleSendsNothing)
{
    AddImage(QStringLiteral("a.dcm"), 60, 40);
    Open();
    Place(0, 0);
    // Address and port are right and only the AE title is left empty, so the printer could be
    // reached and its silence below is due to the missing title.
    dlg->m_ipServer->SetAddress(127, 0, 0, 1);
    dlg->m_edtPort->setText(QString::number(printer.Port()));
    RecordBoxes boxes;
    dlg->m_btnPrint->click();
    EXPECT_FALSE(dlg->isVisible()) << "the dialog closes; the job says why it did not print";
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->LastPrintResult() != -1; }, 60000));
    EXPECT_EQ(dlg->LastPrintResult(), 0);
    EXPECT_TRUE(boxes.Texts().contains(GetMultiString(19, 7))) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    // Not even a connection may have come in: the job has to give up before it contacts the
    // printer.
    EXPECT_TRUE(printer.Incoming().isEmpty()) << printer.Output().toStdString();
    EXPECT_TRUE(printer.StoredPrints().isEmpty());
}

// The check runs twice on one open dialog, first against a port without a listener and then
// against the printer, so a failed check must not block the next.
TEST_F(FilmPrinter, CheckStoresWhatItTestedOnlyWhenThePrinterAnswered)
{
    AddImage(QStringLiteral("a.dcm"), 60, 40);
    Open();
    RecordBoxes boxes;
    // Nobody listens on the port: nothing stored, both boxes.
    dlg->m_ipServer->SetAddress(127, 0, 0, 1);
    dlg->m_edtAETitle->setText(QStringLiteral("NOBODY"));
    dlg->m_edtPort->setText(QString::number(DicomPeer::FreePort()));
    dlg->m_btnCheck->click();
    ASSERT_TRUE(dlg->CheckJob().IsValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->CheckJob().IsSettled(); }, 60000));
    // Work queued for the dialog when the job settles may not have run yet, so events are
    // processed once more before the messages and the ini file are read.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.Texts().contains(GetMultiString(19, 14))) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Stored(QStringLiteral("AE Title")), QStringLiteral("<none>"));

    // The printer answers: the values shown are stored.
    tz::ClearRecordedMessageBoxes();
    FillPrinter();
    dlg->m_btnCheck->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->CheckJob().IsSettled(); }, 60000));
    QCoreApplication::processEvents();
    // A successful check shows no message; the stored AE title and port are its trace, and the
    // dialog stays open for printing.
    EXPECT_TRUE(boxes.Texts().isEmpty()) << boxes.Texts().join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(Stored(QStringLiteral("AE Title")), printer.AeTitle());
    EXPECT_EQ(Stored(QStringLiteral("Port")), QString::number(printer.Port()));
    EXPECT_TRUE(dlg->isVisible());
}

} // namespace
