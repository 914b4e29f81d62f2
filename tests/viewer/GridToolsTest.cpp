// The grid's tools, wheel and keys, the layout-mode switch and the cell zoom, on real panes, a real side form and
// toolbar, real images loaded from small files and a recording browser of our own.
#include "RecordingBrowser.h"
#include "GridPanes.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "IniFile.h"
#include "MessageBox.h"

#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The strip and the patient form as the grid sees them, recording what it is asked.

class GridTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApp();
        ASSERT_TRUE(home.isValid());
        // Message boxes are recorded and answered with 1, so none can open and hold up the run.
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return 1; });
        // Starts from blank settings, before the form is built, so that nothing written by an
        // earlier test carries over.
        WriteIni({});
        form = std::make_unique<CImageViewForm>();
        form->resize(900, 700);
        grid = form->Grid();
        browser.m_busy = false;
        browser.m_visibleRows = 1;
        grid->SetBrowser(&browser);
        grid->SetToolbar(&toolbar);
    }
    // The order matters. The grid must drop its list first or it would free images that the unique
    // pointers free as well, and the form with its panes must go before the images they point to.
    void TearDown() override
    {
        grid->m_arrLoaded.clear();  // the test owns its images
        form.reset();
        images.clear();
        tz::SetMessageBoxRecording(false);
    }

    // The program's settings file, read again at once.
    void WriteIni(const QString& text)
    {
        // ASSERT leaves just this helper, not the calling test. The reload below is needed because
        // the settings are otherwise not read again from the file.
        ASSERT_TRUE(home.WriteIni(text));
        tz::ImageSettings::Reload();
    }

    // A real image loaded from a small bitmap file.
    CMedImage* MakeImage(const QString& name, int shade = 90)
    {
        // The brightness rises by one for each column, from shade to shade + 39, so shade may be
        // at most 216 to stay within 255. The default 90 gives 90 to 129.
        QImage img(40, 30, QImage::Format_Grayscale8);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                img.setPixelColor(x, y, QColor(shade + x, shade + x, shade + x));
        const QString path = home.filePath(name + QStringLiteral(".bmp"));
        // EXPECT is used because ASSERT returns without a value and so does not compile in a
        // function that returns one.
        EXPECT_TRUE(img.save(path));
        auto image = std::make_unique<CMedImage>();
        EXPECT_TRUE(image->LoadImageFile(path, QString())) << image->m_strMessage.toStdString();
        image->m_strFilePath = path;
        // The fixture owns the image. The vector may move its unique pointers as it grows, but the
        // images stay where they are, so the plain pointers handed out remain valid until
        // TearDown.
        images.push_back(std::move(image));
        return images.back().get();
    }
    // Image i gets shade 40 + i * 10, so twelve images reach 150 + 39 = 189 at most. The prefix
    // and the number make the file name, and a repeated name overwrites the earlier file.
    std::vector<CMedImage*> MakeImages(int n, const QString& prefix)
    {
        std::vector<CMedImage*> out;
        for (int i = 0; i < n; ++i)
            out.push_back(MakeImage(prefix + QString::number(i), 40 + i * 10));
        return out;
    }

    // The grid panes of cols by rows, the 19 cells and the pair, whichever the grid did not make itself.
    void Layout(int cols, int rows) { AddGridPanes(grid, cols, rows); }
    // Call Layout first. It fills the empty places among the cells and the pair, which would
    // otherwise be null pointers in this list.
    std::vector<CImageWnd*> AllPanes() const
    {
        std::vector<CImageWnd*> all = grid->m_pPanes;
        all.insert(all.end(), grid->m_ConsultCells.begin(), grid->m_ConsultCells.end());
        all.insert(all.end(), grid->m_DynPanes.begin(), grid->m_DynPanes.end());
        return all;
    }

    // An overlay rectangle on the image, selected.
    static IAPObject* SelectedObject(CMedImage* image)
    {
        // The overlay holds the object and the caller gets a plain pointer. After a deletion it is
        // good for nothing but the address comparison in Holds.
        IAPObject* o = image->m_Overlay.AddRect(QRect(2, 2, 10, 10), 0xFF00FF00u, 0.0f);
        o->m_bSelected = true;
        return o;
    }
    static bool Holds(CMedImage* image, IAPObject* o)
    {
        // Compares addresses without following the pointer, so it may be asked about an object
        // that has already been deleted.
        const auto& v = image->m_Overlay.m_objects;
        return std::find(v.begin(), v.end(), o) != v.end();
    }

    // Whether the pane's deletion of a selection exists on this build (it belongs to the pane's own work).
    bool PaneDeletesSelection()
    {
        // The trial pane is a child of the grid but is not entered in m_pPanes, and it leaves the
        // grid again when this function returns.
        CImageWnd probe(grid);
        CMedImage* image = MakeImage(QStringLiteral("probe"));
        probe.SetImage(image, true, false);
        IAPObject* o = SelectedObject(image);
        probe.DeleteSelection();
        const bool built = !Holds(image, o);
        // Takes the image off the pane before the pane is destroyed. The image itself stays with
        // the fixture until TearDown.
        probe.SetImage(nullptr, true, false);
        return built;
    }

    void Wheel(int delta)
    {
        // The delta is the angle in Qt's eighths of a degree, 120 for one notch. A negative value
        // turns the wheel towards the user. sendEvent delivers at once, so the result can be
        // checked on the next line.
        QWheelEvent ev(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
        QApplication::sendEvent(grid, &ev);
    }

    // The application exists before the first widget member.
    struct AppFirst {
        // Members are built in the order they are declared, and all of them before SetUp runs. The
        // toolbar is held by value, so the TestApp() call in SetUp would come too late for it.
        AppFirst() { TestApp(); }
    } appFirst;
    ProgramHome home;
    RecordingBrowser browser;
    CToolbarDlg toolbar;
    std::vector<std::unique_ptr<CMedImage>> images;  // declared before the form: freed after its panes
    std::unique_ptr<CImageViewForm> form;
    // Belongs to the form, so it must not be used once the form has been reset.
    CImageViewWnd* grid = nullptr;
};

} // namespace

TEST_F(GridTools, ToolSetsEveryPaneAndShowsThePickerForColouredTools)
{
    Layout(2, 2);
    // The picker is expected for the tools that draw lines and shapes in a chosen colour. Text,
    // calibration and implant hide it again, as does select with or without erase.
    struct Case {
        int tool;
        bool erase;
        bool picker;
    } cases[] = {
        {kToolSelect, false, false}, {kToolArrow, false, true}, {kToolRect, false, true}, {kToolEllipse, false, true},
        {kToolFreehand, false, true}, {kToolPolygon, false, true}, {kToolText, false, false},
        {kToolAngle, false, true}, {kToolLength, false, true}, {kToolCalibration, false, false},
        {kToolImplant, false, false}, {kToolSelect, true, false},
    };
    for (const Case& c : cases) {
        // Starts in pan mode, so that the switch to drawing mode is seen for each tool and not
        // left over from the last one.
        grid->m_nMouseMode = kMousePan;
        grid->SetDrawTool(c.tool, c.erase);
        EXPECT_EQ(form->ColorPickerShown(), c.picker) << "tool " << c.tool;
        EXPECT_EQ(grid->m_nDrawTool, c.tool);
        EXPECT_EQ(grid->m_nMouseMode, kMouseDraw);
        // The tool goes to consultation cells and the dynamic pair too, whether or not they are on
        // show, so a later change of mode finds them up to date.
        for (CImageWnd* pane : AllPanes()) {
            EXPECT_EQ(pane->m_nTool, c.tool) << "tool " << c.tool << " pane kind " << pane->m_nGroup;
            EXPECT_EQ(pane->m_bErase, c.erase) << "tool " << c.tool << " pane kind " << pane->m_nGroup;
        }
    }
}

TEST_F(GridTools, ToolOtherThanSelectDeselectsOverlayOfActivePanesOnly)
{
    Layout(2, 1);
    struct Where {
        CImageWnd* pane;
        bool active;
    };
    for (int tool : {kToolSelect, kToolLength, kToolFreehand}) {
        // An active and an inactive pane of the grid and of the board, and one active pane of the
        // pair, each with its own image.
        std::vector<Where> where = {{grid->Pane(0), true}, {grid->Pane(1), false}, {grid->ConsultCell(3), true},
                                    {grid->ConsultCell(4), false}, {grid->DynPane(0), true}};
        std::vector<std::pair<CMedImage*, IAPObject*>> marks;
        for (const Where& w : where) {
            CMedImage* image = MakeImage(QStringLiteral("t%1_%2").arg(tool).arg(w.pane->m_nIndex));
            w.pane->SetImage(image, true, false);
            w.pane->m_bActive = w.active;
            marks.push_back({image, SelectedObject(image)});
        }
        grid->SetDrawTool(tool, false);
        for (size_t i = 0; i < where.size(); ++i) {
            // Select leaves all selections alone. With the other two tools a selection survives
            // just where the pane is not active.
            const bool expectSelected = tool == kToolSelect || !where[i].active;
            EXPECT_EQ(marks[i].second->m_bSelected, expectSelected)
                << "tool " << tool << " pane kind " << where[i].pane->m_nGroup << " active " << where[i].active;
            EXPECT_TRUE(Holds(marks[i].first, marks[i].second)) << "a tool change never deletes";
        }
        // Empties the panes before the next tool gets new images.
        for (const Where& w : where)
            w.pane->SetImage(nullptr, true, false);
    }
}

TEST_F(GridTools, MenuCommandsPressTheirToolbarButton)
{
    Layout(1, 1);
    // The rows build on each other, so their order matters. The two mouse commands leave the
    // drawing tool alone, which is why they still expect the calibration tool of the row before.
    // The length row also shows that a new tool ends erasing.
    struct Case {
        void (CImageViewWnd::*command)();
        int pressed;
        int tool;
        int mouse;
        bool erase;
    } cases[] = {
        {&CImageViewWnd::OnToolSelect, 1054, kToolSelect, kMouseDraw, false},
        {&CImageViewWnd::OnToolFreehand, 1052, kToolFreehand, kMouseDraw, false},
        {&CImageViewWnd::OnToolErase, 0, kToolSelect, kMouseDraw, true},
        {&CImageViewWnd::OnToolLength, 1056, kToolLength, kMouseDraw, false},
        {&CImageViewWnd::OnToolCalibration, 1056, kToolCalibration, kMouseDraw, false},
        {&CImageViewWnd::OnMouseZoom, 1051, kToolCalibration, kMouseZoom, false},
        {&CImageViewWnd::OnMousePan, 1055, kToolCalibration, kMousePan, false},
    };
    for (const Case& c : cases) {
        // Button 1048 is none of the expected ones, so each command must change the pressed button
        // itself. Erase expects 0, which means that no button is left pressed.
        toolbar.SetModePressed(1048);
        (grid->*c.command)();
        EXPECT_EQ(toolbar.PressedModeButton(), c.pressed);
        EXPECT_EQ(grid->m_nDrawTool, c.tool);
        EXPECT_EQ(grid->m_nMouseMode, c.mouse);
        EXPECT_EQ(grid->Pane(0)->m_bErase, c.erase);
    }
}

TEST_F(GridTools, MouseModeGoesToThePanesOfTheDisplayModeAndHidesThePicker)
{
    Layout(2, 1);
    // Cell 5 is the active one and cell 6 the comparison. On the board a mouse mode reaches active
    // cells alone.
    grid->ConsultCell(5)->m_bActive = true;
    grid->m_nViewMode = kModeConsult;
    grid->SetDrawTool(kToolArrow, false);
    ASSERT_TRUE(form->ColorPickerShown());
    // The erase flags are set after SetDrawTool, because that call writes its own erase value into
    // all the panes.
    grid->Pane(1)->m_bErase = true;
    grid->ConsultCell(5)->m_bErase = true;
    grid->ConsultCell(6)->m_bErase = true;
    // Earlier calls may have caused repaints, so the test counts from here and expects exactly one
    // more.
    const int repaints = browser.m_repaints;
    grid->SetMouseMode(kMousePan);
    EXPECT_FALSE(form->ColorPickerShown());
    EXPECT_EQ(browser.m_repaints, repaints + 1);
    EXPECT_EQ(grid->ConsultCell(5)->m_nMouseMode, kMousePan);   // active cell
    EXPECT_FALSE(grid->ConsultCell(5)->m_bErase);
    EXPECT_EQ(grid->ConsultCell(6)->m_nMouseMode, kMouseDraw);  // inactive cell keeps its mode
    EXPECT_TRUE(grid->ConsultCell(6)->m_bErase);
    EXPECT_EQ(grid->Pane(0)->m_nMouseMode, kMouseDraw);         // grid panes are not shown

    // In a grid mode both panes take the mouse mode without having been made active, unlike the
    // cells of the board.
    grid->m_nViewMode = kModeAll;
    grid->SetMouseMode(kMouseWindowLevel);
    EXPECT_EQ(grid->Pane(0)->m_nMouseMode, kMouseWindowLevel);
    EXPECT_EQ(grid->Pane(1)->m_nMouseMode, kMouseWindowLevel);
    EXPECT_TRUE(grid->Pane(1)->m_bErase);  // cleared on active panes only
}

TEST_F(GridTools, ResetModeRefitsTheActivePaneAndClearsTheGridFlags)
{
    Layout(2, 1);
    CMedImage* a = MakeImage(QStringLiteral("a"));
    CMedImage* b = MakeImage(QStringLiteral("b"));
    grid->Pane(0)->SetImage(a, true, false);
    grid->Pane(1)->SetImage(b, true, false);
    grid->Pane(0)->m_bActive = true;
    // Each image gets a selected object. The one under the active pane must lose its selection and
    // the other must keep it.
    IAPObject* oa = SelectedObject(a);
    IAPObject* ob = SelectedObject(b);
    // All flags are switched on first, on the grid as well as on both panes, so that what the
    // reset clears can be told from what it leaves.
    grid->m_bGrid = true;
    grid->m_bInverted = true;
    for (CImageWnd* p : {grid->Pane(0), grid->Pane(1)}) {
        p->m_bGrid = true;
        p->m_bErase = true;
    }
    // Reset is kept as the current mouse mode, although it also acts at once: the grid's two flags
    // are cleared for good, while pane flags and selection change on the active pane.
    grid->SetMouseMode(kMouseReset);
    EXPECT_EQ(grid->m_nMouseMode, kMouseReset);
    EXPECT_FALSE(grid->m_bGrid);
    EXPECT_FALSE(grid->m_bInverted);
    EXPECT_FALSE(grid->Pane(0)->m_bGrid);
    EXPECT_FALSE(grid->Pane(0)->m_bErase);
    EXPECT_FALSE(oa->m_bSelected);
    EXPECT_TRUE(grid->Pane(1)->m_bGrid);  // not active: left alone
    EXPECT_TRUE(grid->Pane(1)->m_bErase);
    EXPECT_TRUE(ob->m_bSelected);
    grid->Pane(0)->SetImage(nullptr, true, false);
    grid->Pane(1)->SetImage(nullptr, true, false);
}

TEST_F(GridTools, GridReachesPanesAndCellsButNeverTheDynamicPair)
{
    Layout(2, 1);
    // The second value says whether the grid lines should arrive. Cells 0 and 18 are the two ends
    // of the board.
    std::vector<std::pair<CImageWnd*, bool>> where = {
        {grid->Pane(0), true}, {grid->Pane(1), true}, {grid->ConsultCell(0), true}, {grid->ConsultCell(18), true},
        {grid->DynPane(0), false}, {grid->DynPane(1), false}};
    for (auto& [pane, reached] : where)
        pane->SetImage(MakeImage(QStringLiteral("g%1").arg(pane->m_nIndex)), true, false);
    // One toggle has to set three flags that must agree: the pane's, its image's and the
    // overlay's. Painting copies the image's flag to the overlay, so a pane flag alone would be
    // lost at the next paint.
    grid->OnToggleGrid();
    EXPECT_TRUE(grid->m_bGrid);
    for (auto& [pane, reached] : where) {
        EXPECT_EQ(pane->m_bGrid, reached) << "pane kind " << pane->m_nGroup << " index " << pane->m_nIndex;
        EXPECT_EQ(pane->Image()->m_bGrid, reached) << "pane kind " << pane->m_nGroup;
        EXPECT_EQ(CImageViewWnd::PaneOverlay(pane)->m_bGridOn, reached) << "pane kind " << pane->m_nGroup;
    }
    grid->OnToggleGrid();
    EXPECT_FALSE(grid->m_bGrid);
    for (auto& [pane, reached] : where)
        EXPECT_FALSE(pane->Image()->m_bGrid);
    // An empty pane takes nothing.
    grid->Pane(1)->SetImage(nullptr, true, false);
    // With no image there is nothing to carry the grid, so the pane's own flag stays off too,
    // although the grid is switched on.
    grid->SetGrid(true);
    EXPECT_FALSE(grid->Pane(1)->m_bGrid);
    for (auto& [pane, reached] : where)
        pane->SetImage(nullptr, true, false);
}

TEST_F(GridTools, PaintCopiesTheImageGridFlagAndShowsToothNumbersOnlyWhenAsked)
{
    CMedImage* image = MakeImage(QStringLiteral("paint"), 20);
    QWidget w;
    w.resize(240, 160);
    // The image draws for a window, so it is given a plain widget of the same size as the target
    // picture.
    image->m_pWnd = &w;
    image->m_bShowOverlay = true;
    auto draw = [&] {
        QImage target(240, 160, QImage::Format_RGB32);
        target.fill(Qt::black);
        QPainter p(&target);
        EXPECT_TRUE(image->Draw(&p));
        return target;
    };
    // Image and overlay start out disagreeing, so the overlay can end up right just by the copy
    // made in Draw. The second round checks the same for switching off.
    image->m_bGrid = true;
    image->m_Overlay.m_bGridOn = false;
    draw();
    EXPECT_TRUE(image->m_Overlay.m_bGridOn);
    image->m_bGrid = false;
    draw();
    EXPECT_FALSE(image->m_Overlay.m_bGridOn);

    // This picture has no tooth numbers and serves as the yardstick. QImage compares contents, so
    // one differing pixel is enough to tell two pictures apart.
    const QImage plain = draw();
    image->m_strToothId = QStringLiteral("11 12 13");
    // Despite its name this flag decides whether the tooth numbers are drawn. With numbers set and
    // the flag off, the picture must equal the plain one.
    image->m_bShowExamName = false;
    EXPECT_EQ(draw(), plain);
    image->m_bShowExamName = true;
    EXPECT_NE(draw(), plain);
}

TEST_F(GridTools, WheelPagesOrMarksZoomUnlessClickedOrComparing)
{
    Layout(2, 2);
    // Settings 1 and 3 both press the zoom button 1051. A clicked grid or compare mode suppresses
    // it, and setting 0 presses nothing because the wheel then turns pages.
    struct Case {
        bool clicked;
        int mode;
        int wheelSetting;
        int pressed;  // toolbar button after the wheel
    } cases[] = {
        {false, kModeAll, 1, 1051}, {false, kModePano, 3, 1051}, {true, kModeAll, 1, 0},
        {false, kModeCompare, 1, 0}, {true, kModeCompare, 1, 0}, {false, kModeAll, 0, 0},
    };
    for (const Case& c : cases) {
        WriteIni(QStringLiteral("[SETTING]\nMouseWheelEvent=%1\n").arg(c.wheelSetting));
        grid->m_bClicked = c.clicked;
        grid->m_nViewMode = c.mode;
        // Without this release the button of the case before would still be down, and an expected
        // 0 would mean nothing.
        toolbar.ReleaseModeButtons();
        Wheel(-120);
        EXPECT_EQ(toolbar.PressedModeButton(), c.pressed)
            << "clicked " << c.clicked << " mode " << c.mode << " setting " << c.wheelSetting;
    }
}

TEST_F(GridTools, WheelWithSettingZeroTurnsPages)
{
    // Two grids with the same ten images: the wheel on one must do what the page buttons do on the other.
    Layout(2, 2);
    const std::vector<CMedImage*> all = MakeImages(10, QStringLiteral("w"));
    // The second grid needs its own form and its own browser, or the strip and page calls of the
    // two would mix.
    CImageViewForm twinForm;
    CImageViewWnd* twin = twinForm.Grid();
    RecordingBrowser twinBrowser;
    twinBrowser.m_visibleRows = 1;
    twin->SetBrowser(&twinBrowser);
    for (CImageViewWnd* g : {grid, twin}) {
        // The shared images go into m_arrAll and not into m_arrLoaded, because a grid frees what
        // it has loaded and these belong to the fixture.
        g->m_arrAll = all;
        g->m_nViewMode = kModeAll;
    }
    twin->SetLayout(2, 2, 0, 0);
    grid->RebuildCells(kModeAll, true);
    twin->RebuildCells(kModeAll, true);
    // Ten images on four panes make three pages, so there is a page 2 to go to and the wheel's
    // result is not cut short by the end.
    twin->NextPage();
    ASSERT_EQ(twin->m_nCurPage, 2);
    WriteIni(QStringLiteral("[SETTING]\nMouseWheelEvent=0\n"));
    // A notch towards the user goes one page on and a notch away goes one back. A delta of zero in
    // between must not count as either direction.
    Wheel(-120);
    EXPECT_EQ(grid->m_nCurPage, twin->m_nCurPage);
    EXPECT_EQ(grid->m_nCurPage, 2);
    Wheel(0);
    EXPECT_EQ(grid->m_nCurPage, 2);
    Wheel(120);
    EXPECT_EQ(grid->m_nCurPage, 1);
    // Both grids leave the shared images before the second form is destroyed. The overview lists
    // m_arrLoaded, which this test has left empty.
    twin->RebuildCells(kModeOverview, true);
    grid->RebuildCells(kModeOverview, true);
}

TEST_F(GridTools, DeleteKeyActsOnGridPanesOnlyWhileTheMenuActsEverywhere)
{
    // Stops here if a pane cannot delete its selection, since the checks below would then say
    // nothing about which panes the key and the menu reach.
    ASSERT_TRUE(PaneDeletesSelection());
    Layout(2, 1);
    struct Case {
        bool menu;
    } cases[] = {{false}, {true}};
    for (const Case& c : cases) {
        // The second value is the expected deletion. Both ways reach the grid panes, but cells and
        // the dynamic pair lose their object through the menu alone.
        std::vector<std::pair<CImageWnd*, bool>> where = {{grid->Pane(0), true}, {grid->Pane(1), true},
                                                          {grid->ConsultCell(2), c.menu},
                                                          {grid->DynPane(1), c.menu}};
        std::vector<std::pair<CMedImage*, IAPObject*>> marks;
        for (auto& [pane, deleted] : where) {
            CMedImage* image = MakeImage(QStringLiteral("d%1_%2").arg(c.menu).arg(pane->m_nIndex));
            pane->SetImage(image, true, false);
            marks.push_back({image, SelectedObject(image)});
        }
        if (c.menu) {
            grid->OnDeleteSelected();
        } else {
            // The event is sent straight to the grid, so the window need not be shown or have the
            // keyboard focus.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(grid, &press);
        }
        for (size_t i = 0; i < where.size(); ++i)
            EXPECT_EQ(Holds(marks[i].first, marks[i].second), !where[i].second)
                << (c.menu ? "menu" : "key") << " pane kind " << where[i].first->m_nGroup;
        for (auto& [pane, deleted] : where)
            pane->SetImage(nullptr, true, false);
    }
}

TEST_F(GridTools, ConsultationBoardLeavesTheStripEmptyAndEmptiesCellsWithoutImages)
{
    Layout(2, 2);
    CMedImage* pano = MakeImage(QStringLiteral("pano"));
    CMedImage* intra3 = MakeImage(QStringLiteral("intra3"));
    CMedImage* camera1 = MakeImage(QStringLiteral("camera1"));
    // Starts switched off, so that the board must switch it on itself.
    intra3->m_bShowExamName = false;
    grid->m_arrPano = {pano};
    grid->m_arrIntra = {intra3};
    // Intra-oral position 2 is shown in cell 4 and camera position 1 in cell 17, while the
    // panorama takes cell 0. The position arrays, not m_arrIntra, say which cell an image belongs
    // to.
    grid->m_arrIntraPos[2] = {intra3};
    grid->m_arrCameraPos[1] = {camera1};
    grid->m_arrAll = {pano, intra3, camera1};
    grid->m_arrLoaded = grid->m_arrAll;
    // The panorama counts as shown and stands in the strip, so both the emptied strip and the
    // cleared mark are results of the switch.
    pano->m_bShown = true;
    browser.m_thumbs = {pano};
    // The value 7 is neither of the expected ones, so each cell's entry must really be written: 0
    // where an image is shown and -1 for an empty cell.
    grid->m_nConsultShown.fill(7);

    grid->RebuildCells(kModeConsult, true);

    EXPECT_EQ(grid->m_nViewMode, kModeConsult);
    EXPECT_TRUE(browser.m_thumbs.empty());
    EXPECT_EQ(browser.m_clears, 1);
    EXPECT_FALSE(pano->m_bShown);
    EXPECT_EQ(grid->m_nActiveConsultCell, -1);
    EXPECT_FALSE(form->PageControlsShown());
    // Goes through all 19 cells, so an image that turned up in a second cell would be found as
    // well.
    for (int cell = 0; cell < 19; ++cell) {
        CMedImage* expected = cell == 0 ? pano : cell == 4 ? intra3 : cell == 17 ? camera1 : nullptr;
        EXPECT_EQ(grid->ConsultCell(cell)->Image(), expected) << "cell " << cell;
        EXPECT_EQ(grid->m_nConsultShown[size_t(cell)], expected ? 0 : -1) << "cell " << cell;
    }
    EXPECT_TRUE(intra3->m_bShowExamName);  // the intra-oral cells show their tooth numbers
    // The form is not shown in this test, so isVisible() would be false for all panes. isHidden()
    // tells which ones were hidden on purpose.
    for (int i = 0; i < grid->PaneCount(); ++i)
        EXPECT_TRUE(grid->Pane(i)->isHidden()) << "grid pane " << i;
    for (int cell = 0; cell < 19; ++cell)
        grid->ConsultCell(cell)->SetImage(nullptr, true, false);
}

TEST_F(GridTools, CompareModeShowsEmptyPanesAndEveryImageButCtVolumes)
{
    Layout(2, 2);
    CMedImage* ct = MakeImage(QStringLiteral("ct"));
    CMedImage* pano = MakeImage(QStringLiteral("pano"));
    CMedImage* ceph = MakeImage(QStringLiteral("ceph"));
    grid->m_arrCtVolume = {ct};
    grid->m_arrAll = {pano, ceph};
    grid->m_arrLoaded = {ct, pano, ceph};
    // One pane gets an image and another is made active, so that the switch has something to empty
    // and to deactivate.
    grid->Pane(0)->SetImage(pano, true, false);
    grid->Pane(3)->m_bActive = true;

    grid->RebuildCells(kModeCompare, true);

    // The strip comes from m_arrAll, into which CT volumes are not filed, and not from
    // m_arrLoaded, which holds one here.
    EXPECT_EQ(browser.m_thumbs, (std::vector<CMedImage*>{pano, ceph}));
    EXPECT_FALSE(form->PageControlsShown());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(grid->Pane(i)->Image(), nullptr) << "pane " << i;
        EXPECT_FALSE(grid->Pane(i)->m_bActive) << "pane " << i;
        EXPECT_FALSE(grid->Pane(i)->isHidden()) << "pane " << i;
    }
    for (int cell = 0; cell < 19; ++cell)
        EXPECT_TRUE(grid->ConsultCell(cell)->isHidden()) << "cell " << cell;
}

TEST_F(GridTools, GridModesFillTheStripInArrayOrderAndCountPages)
{
    Layout(2, 2);
    const std::vector<CMedImage*> intra = MakeImages(5, QStringLiteral("i"));
    const std::vector<CMedImage*> camera = MakeImages(4, QStringLiteral("c"));
    grid->m_arrIntra = intra;
    grid->m_arrCamera = camera;
    // The flags are on at the start, and the intra-oral grid must switch them off. This is the
    // opposite of the consultation board.
    for (CMedImage* image : intra)
        image->m_bShowExamName = true;
    // With four panes five images need two pages, four images fit exactly on one, and an empty
    // array gives zero.
    struct Case {
        int mode;
        std::vector<CMedImage*> strip;
        int pages;
    } cases[] = {{kModeIntra, intra, 2}, {kModeCamera, camera, 1}, {kModeCeph, {}, 0}};
    for (const Case& c : cases) {
        // Hidden controls and page 3 stand for what an earlier mode left behind. The rebuild must
        // show the controls and go back to page 1 from index 0, even for a mode without images.
        form->ShowPageControls(false);
        grid->m_nCurPage = 3;
        grid->RebuildCells(c.mode, true);
        EXPECT_EQ(browser.m_thumbs, c.strip) << "mode " << c.mode;
        EXPECT_EQ(grid->m_nPageCount, c.pages) << "mode " << c.mode;
        EXPECT_EQ(grid->m_nCurPage, 1);
        EXPECT_EQ(grid->m_nFirstIndex, 0);
        // The form shows a fixed "0 / 0" for a mode without pages.
        EXPECT_EQ(form->PageLabel(), c.pages ? QStringLiteral("1 / %1").arg(c.pages) : QStringLiteral("0 / 0"));
        EXPECT_TRUE(form->PageControlsShown());
    }
    for (CMedImage* image : intra)
        EXPECT_FALSE(image->m_bShowExamName) << "the intra-oral grid hides tooth numbers";
    // Leaves the grid modes, so the strip no longer lists the images at the end of the test.
    grid->RebuildCells(kModeOverview, true);
}

TEST_F(GridTools, OverviewStripsEveryLoadedImageAndResendsThePatient)
{
    Layout(1, 1);
    const std::vector<CMedImage*> loaded = MakeImages(3, QStringLiteral("o"));
    grid->m_arrLoaded = loaded;
    grid->RebuildCells(kModeOverview, true);
    EXPECT_EQ(browser.m_thumbs, loaded);
    EXPECT_EQ(browser.m_resends, 1);
    // The unused mode lists nothing, although images are still loaded. The count staying at 1
    // shows that the patient is sent again for the overview and not for each rebuild.
    grid->RebuildCells(kModeUnused, true);
    EXPECT_TRUE(browser.m_thumbs.empty());
    EXPECT_EQ(browser.m_resends, 1);
}

TEST_F(GridTools, CellZoomGoesToOneByOneAndBackToThePageThatHoldsTheImage)
{
    // On a 3 by 2 page of six, pane 4 shows image 0 + 4 = 4 on page 1 and 6 + 4 = 10 on page 2.
    // The second case shows that the page is taken into account.
    struct Case {
        int page;
        int images;
        int zoomedIndex;
    } cases[] = {{1, 6, 4}, {2, 12, 10}};
    for (const Case& c : cases) {
        Layout(2, 2);
        const std::vector<CMedImage*> all = MakeImages(c.images, QStringLiteral("z%1_").arg(c.page));
        grid->m_arrAll = all;
        grid->m_nViewMode = kModeAll;
        grid->m_bSingleView = false;
        // Changes from 2 by 2 to 3 by 2, and the helper then adds the panes that are still
        // missing.
        grid->SetLayout(3, 2, 0, 0);
        Layout(3, 2);
        // The remembered layout differs from the current one on purpose, so the zoom must store 3
        // by 2 itself before it goes to one pane.
        grid->m_nPrevCols = 2;
        grid->m_nPrevRows = 2;
        grid->m_nCurPage = c.page;
        grid->m_nFirstIndex = (c.page - 1) * 6;

        grid->ToggleCellZoom(4);
        EXPECT_EQ(grid->Columns(), 1) << "page " << c.page;
        EXPECT_EQ(grid->Rows(), 1);
        EXPECT_EQ(grid->m_nFirstIndex, c.zoomedIndex);
        EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(3, 2));

        // On the way back the page follows from the image: 10 / 6 + 1 = 2, which starts at index
        // 6, and 4 / 6 + 1 = 1, which starts at 0.
        grid->ToggleCellZoom(0);
        EXPECT_EQ(grid->Columns(), 3);
        EXPECT_EQ(grid->Rows(), 2);
        EXPECT_EQ(grid->m_nFirstIndex, (c.page - 1) * 6);
        // The array is emptied before the layout changes, so the grid is set up for the next case
        // without the old images.
        grid->m_arrAll.clear();
        grid->SetLayout(1, 1, 0, 0);
    }
}

TEST_F(GridTools, CellZoomFromTheSingleViewTakesThePaneOfTheCurrentPage)
{
    Layout(2, 2);
    grid->m_arrAll = MakeImages(8, QStringLiteral("s"));
    grid->m_nViewMode = kModeAll;
    // The remembered 3 by 2 must not enter the sum: it would give 6 + 3 = 9, past the eight
    // images. The columns and rows in use decide.
    grid->m_nPrevCols = 3;
    grid->m_nPrevRows = 2;
    grid->m_bSingleView = true;
    grid->m_nCurPage = 2;
    grid->ToggleCellZoom(3);
    EXPECT_EQ(grid->m_nFirstIndex, 7);  // page 2 of 2 by 2 starts at 4, pane 3
    EXPECT_EQ(grid->Columns(), 1);
    EXPECT_EQ(grid->Rows(), 1);
    grid->m_arrAll.clear();
}

TEST_F(GridTools, CellZoomDoesNothingInTheViewerOnlyLayout)
{
    Layout(3, 2);
    grid->m_nViewMode = kModeAll;
    grid->m_nPrevCols = 2;
    grid->m_nPrevRows = 2;
    // With this flag set the zoom returns without touching the layout, the first index or the
    // remembered layout.
    grid->m_bViewerOnly = true;
    grid->m_nFirstIndex = 0;
    grid->ToggleCellZoom(4);
    EXPECT_EQ(grid->Columns(), 3);
    EXPECT_EQ(grid->m_nFirstIndex, 0);
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(2, 2));
}

TEST_F(GridTools, CtProjectionDoubleClickOpensTheProjectOfThatImage)
{
    Layout(2, 2);
    const std::vector<CMedImage*> ct = MakeImages(6, QStringLiteral("p"));
    const std::vector<CMedImage*> other = MakeImages(2, QStringLiteral("q"));
    grid->m_nViewMode = kModeCtProjection;
    grid->m_arrCtProjection = ct;
    // The order differs from the projection array on purpose. The callback is given the position
    // in m_arrLoaded, not the one among the projections.
    grid->m_arrLoaded = {other[0], ct[5], ct[0], ct[1], ct[2], ct[3], ct[4], other[1]};
    std::vector<int> opened;
    // Takes the place of opening a project and notes the index, so an empty list means that
    // nothing was opened.
    grid->m_fnStart3DProject = [&](int k) { opened.push_back(k); };
    // Page 2, cell 1 is projection 4 + 1 = 5, which is loaded at position 1. Page 1, cell 2 is
    // projection 2, loaded at position 4. In the third case position 1 lies outside a load list of
    // one, and in the fourth 4 + 3 = 7 is past the six projections, so neither opens anything.
    struct Case {
        int page;
        int cell;
        int loadListSize;
        std::vector<int> opened;
    } cases[] = {{2, 1, 8, {1}}, {1, 2, 8, {4}}, {2, 1, 1, {}}, {2, 3, 8, {}}};
    for (const Case& c : cases) {
        opened.clear();
        grid->m_LoadList.assign(size_t(c.loadListSize), IMAGE_TABLE{});
        grid->m_nCurPage = c.page;
        grid->ToggleCellZoom(c.cell);
        EXPECT_EQ(opened, c.opened) << "page " << c.page << " cell " << c.cell;
        EXPECT_EQ(grid->Columns(), 2) << "the grid stays";
    }
}

TEST_F(GridTools, ConsultationDoubleClickRemembersAndRestoresTheSubLayout)
{
    Layout(1, 1);
    grid->m_nViewMode = kModeConsult;
    // Sub-layout 0 means there is nothing to return to, so the double click leaves -1, the mark
    // for none.
    grid->m_nConsultSubLayout = 0;
    grid->ToggleCellZoom(0);
    EXPECT_EQ(grid->m_nPendingSubLayout, -1);
    grid->m_nConsultSubLayout = 3;
    // The first double click remembers sub-layout 3 and the second uses it up, which sets the mark
    // back to -1.
    grid->ToggleCellZoom(0);
    EXPECT_EQ(grid->m_nPendingSubLayout, 3);
    grid->ToggleCellZoom(0);
    EXPECT_EQ(grid->m_nPendingSubLayout, -1);
}

TEST_F(GridTools, AppearanceComesFromTheSettingsAndACancelledDialogChangesNothing)
{
    Layout(2, 1);
    WriteIni(QStringLiteral("[Overlay Line]\nWidth=5\nRed Color=255\nGreen Color=0\nBlue Color=0\n"
                            "[Overlay Arrow]\nSize=33\nAngle=44\n[Overlay Font]\nFont Name=Liberation Sans\n"));
    grid->m_nViewMode = kModeAll;
    // With false the values are taken from the settings without asking. With true a dialog opens
    // first.
    grid->ApplyOverlayAppearance(false);
    for (CImageWnd* pane : {grid->Pane(0), grid->Pane(1)}) {
        EXPECT_EQ(pane->m_nLineWidth, 5);
        EXPECT_EQ(pane->m_nArrowSize, 33);
        EXPECT_EQ(pane->m_nArrowAngle, 44);
        EXPECT_EQ(pane->m_strFontName, QStringLiteral("Liberation Sans"));
        EXPECT_EQ(pane->m_crLine, qRgb(255, 0, 0));  // red stays red through the settings' byte order
        EXPECT_EQ(pane->m_crLabelBackground, qRgb(0, 255, 0));
        EXPECT_EQ(pane->m_crBackground, qRgb(0, 0, 0));  // the picture's surround is not the labels' colour
    }
    EXPECT_NE(grid->ConsultCell(0)->m_nArrowSize, 33) << "cells are not shown in the grid modes";

    // A new width is on file before the dialog opens, so a pane that still has 5 afterwards shows
    // that cancelling applied nothing.
    WriteIni(QStringLiteral("[Overlay Line]\nWidth=9\n"));
    // The timer must be set before the call below, which does not return while the dialog is open.
    // The dialog's own event loop then runs the timer, and it cancels the dialog from inside.
    QTimer::singleShot(0, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            if (auto* dlg = qobject_cast<QDialog*>(w))
                dlg->reject();
    });
    grid->ApplyOverlayAppearance(true);
    EXPECT_EQ(grid->Pane(0)->m_nLineWidth, 5);
}

TEST_F(GridTools, AutomaticSharpeningRunsOncePerImageWhileItIsLoaded)
{
    Layout(2, 2);
    grid->m_arrAll = MakeImages(6, QStringLiteral("sharp"));
    grid->m_nViewMode = kModeAll;
    // ShowPage ignores a page above the page count, so the count must be up to date before page 2
    // is asked for.
    grid->UpdatePageCount();
    // Level 0 switches the sharpening off. Otherwise page 1 sharpens its four images, and page 2
    // adds the remaining two for a total of 6.
    struct Case {
        const char* ini;
        int callsAfterFirstPage;
    } cases[] = {{"[SETTING]\nAutoSharpenLevel=0\n", 0}, {"[SETTING]\nAutoSharpenLevel=1\nSharpen level(1,2,3)=2\n", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        WriteIni(QString::fromLatin1(c.ini));
        grid->m_nSharpenCalls = 0;
        // Both cases use the same images, so the marks of the first must be cleared or the second
        // would find its work already done.
        for (CMedImage* image : grid->m_arrAll)
            image->m_bAutoSharpened = false;
        grid->ShowPage(1, 0);
        EXPECT_EQ(grid->m_nSharpenCalls, c.callsAfterFirstPage);
        grid->ShowPage(1, 0);  // shown again: nothing more
        EXPECT_EQ(grid->m_nSharpenCalls, c.callsAfterFirstPage);
        grid->ShowPage(2, 0);  // the two images of page 2 once each
        EXPECT_EQ(grid->m_nSharpenCalls, c.callsAfterFirstPage == 0 ? 0 : c.callsAfterFirstPage + 2);
    }
}
