// The grid window: pane geometry, the layout's configuration writes, the consultation board and the dynamic-TMJ
// pair, painting, the timers that close the self-closing boxes, Ctrl+P, and the messages the grid handles itself.
#include "AppConfig.h"
#include "CImageViewWnd.h"
#include "CONFIG_INFO.h"
#include "CImageWnd.h"
#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the grid window: where panes, board cells and the dynamic pair are placed, what it
// stores, and how it answers messages. Static helpers are tested with bare numbers, the rest on a
// real widget. Settings are written to the program home before a grid is made, because it reads
// its layout on creation. Tests set the view mode by hand, and SetLayout, painting and the message
// handlers act according to that mode. Messages go in through SendMessage and are handled before
// it returns, so members can be checked on the next line.
struct GridFixture : ::testing::Test {
    GridFixture() { TestApp(); }

    // A grid on a client of the given size (the program folder must be set before, for the settings).
    std::unique_ptr<CImageViewWnd> MakeGrid(int w, int h)
    {
        // The grid has no parent, so the pointer owns it and takes its child widgets down with it
        // when the test ends.
        auto grid = std::make_unique<CImageViewWnd>();
        grid->resize(w, h);
        return grid;
    }
    ProgramHome home;
};

struct Sent {
    std::vector<UINT> messages;
    void Attach(CImageViewWnd& grid)
    {
        // The hook keeps a pointer to this recorder, so the object has to stay where it was when
        // Attach ran. Parameters are dropped; tests compare the order of the message numbers.
        grid.m_onWindowProc = [this](UINT m, WPARAM, LPARAM) { messages.push_back(m); };
    }
};

// The right and bottom edges are exclusive, unlike QRect's two-point constructor: R(10, 735, 85,
// 785) is 75 by 50.
QRect R(int l, int t, int r, int b) { return QRect(l, t, r - l, b - t); }

} // namespace

TEST(GridRects, PaneSizesAndPositions)
{
    // Panes are (client - 2 * (n - 1)) / n in whole pixels with a gap of 2: (803 - 6) / 4 = 199,
    // so columns start at 0, 201, 402 and 603. A zoom index of 5 gives that pane the whole client
    // and the others a null rectangle; -1 means no zoom.
    struct Case {
        int w, h, cols, rows, zoom;
        int index;
        QRect expected;
    } cases[] = {
        {803, 603, 4, 3, -1, 0, QRect(0, 0, 199, 199)},
        {803, 603, 4, 3, -1, 1, QRect(201, 0, 199, 199)},
        {803, 603, 4, 3, -1, 2, QRect(402, 0, 199, 199)},
        {803, 603, 4, 3, -1, 3, QRect(603, 0, 199, 199)},
        {803, 603, 4, 3, -1, 4, QRect(0, 201, 199, 199)},
        {803, 603, 4, 3, -1, 11, QRect(603, 402, 199, 199)},
        {800, 600, 1, 1, -1, 0, QRect(0, 0, 800, 600)},
        // The rest of the division stays empty at the right and bottom edge.
        {801, 601, 2, 2, -1, 3, QRect(401, 301, 399, 299)},
        {803, 603, 4, 3, 5, 5, QRect(0, 0, 803, 603)},
        {803, 603, 4, 3, 5, 4, QRect()},
        {803, 603, 4, 3, 5, 0, QRect()},
    };
    for (const Case& c : cases) {
        const std::vector<QRect> rects = CImageViewWnd::GridRects(c.w, c.h, c.cols, c.rows, c.zoom);
        ASSERT_EQ(int(rects.size()), c.cols * c.rows);
        EXPECT_EQ(rects[size_t(c.index)], c.expected) << c.w << "x" << c.h << " " << c.cols << "x" << c.rows
                                                      << " zoom " << c.zoom << " pane " << c.index;
        if (c.expected.isNull()) {
            EXPECT_TRUE(rects[size_t(c.index)].isEmpty());
        }
    }
}

TEST_F(GridFixture, PanesTakeTheGridGeometryAndAZoomedPaneHidesTheOthers)
{
    auto grid = MakeGrid(803, 603);
    // Set before SetLayout, which in board mode would keep the panes it has instead of making
    // twelve.
    grid->m_nViewMode = kModeAll;
    grid->show();
    grid->SetLayout(4, 3, false, false);
    ASSERT_EQ(grid->PaneCount(), 12);
    const int xs[4] = {0, 201, 402, 603};
    const int ys[3] = {0, 201, 402};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) {
            CImageWnd* pane = grid->Pane(r * 4 + c);
            EXPECT_EQ(pane->geometry(), QRect(xs[c], ys[r], 199, 199)) << r << "," << c;
            EXPECT_TRUE(pane->isVisible());
            EXPECT_EQ(pane->m_nIndex, r * 4 + c);
            EXPECT_EQ(pane->m_nGroup, kPaneGrid);
        }

    grid->m_nZoomPane = 6;
    grid->resize(803, 603);
    // Qt sends no resize event for an unchanged size, so the new zoom pane needs this call to take
    // effect.
    grid->LayoutPanes();
    for (int i = 0; i < 12; ++i) {
        CImageWnd* pane = grid->Pane(i);
        if (i == 6) {
            EXPECT_EQ(pane->geometry(), QRect(0, 0, 803, 603));
            EXPECT_TRUE(pane->isVisible());
        } else {
            EXPECT_TRUE(grid->m_pPaneRects[size_t(i)].isEmpty()) << i;
            EXPECT_FALSE(pane->isVisible()) << i;
        }
    }
    // A resize keeps the zoomed pane.
    grid->resize(500, 400);
    EXPECT_EQ(grid->Pane(6)->geometry(), QRect(0, 0, 500, 400));
    EXPECT_FALSE(grid->Pane(0)->isVisible());
}

TEST_F(GridFixture, CreationReadsTheLayoutFromTheConfiguration)
{
    home.Set("Layout", "LayoutX", "3");
    home.Set("Layout", "LayoutY", "2");
    home.Set("Layout", "CompLayoutX", "4");
    auto grid = MakeGrid(600, 400);
    EXPECT_EQ(grid->Columns(), 3);
    EXPECT_EQ(grid->Rows(), 2);
    EXPECT_EQ(grid->m_nSavedCols, 3);
    EXPECT_EQ(grid->m_nSavedRows, 2);
    // CompLayoutY is not set and falls back to 1, so a compare layout can mix a stored value with
    // a default.
    EXPECT_EQ(grid->Tab11Layout(), QPoint(4, 1));
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(1, 1));
    EXPECT_EQ(grid->m_nViewMode, kModeOverview);
    EXPECT_EQ(grid->m_nDrawTool, kToolSelect);
    EXPECT_EQ(grid->m_nMouseMode, kMouseDraw);
    EXPECT_EQ(grid->m_nZoomPane, -1);
    for (int i = 0; i < 19; ++i) {
        ASSERT_NE(grid->ConsultCell(i), nullptr);
        EXPECT_EQ(grid->ConsultCell(i)->m_nIndex, i);
        EXPECT_EQ(grid->ConsultCell(i)->m_nGroup, kPaneConsult);
        EXPECT_EQ(grid->m_nConsultShown[size_t(i)], -1);
    }
    // Numbering runs on from the 19 board cells: 0 to 18 are cells, 19 and 20 the dynamic pair.
    EXPECT_EQ(grid->DynPane(0)->m_nIndex, 19);
    EXPECT_EQ(grid->DynPane(1)->m_nIndex, 20);
    EXPECT_EQ(grid->DynPane(1)->m_nGroup, kPaneDynamic);
    EXPECT_EQ(grid->Config()->m_strIniPath, home.ini());

    // Without any key the grid starts 2 by 2 and remembers 1 by 1.
    ProgramHome empty;
    auto fresh = MakeGrid(600, 400);
    EXPECT_EQ(fresh->Columns(), 2);
    EXPECT_EQ(fresh->Rows(), 2);
    EXPECT_EQ(fresh->m_nSavedCols, 1);
    EXPECT_EQ(fresh->Tab11Layout(), QPoint(2, 1));
}

TEST_F(GridFixture, LayoutWritesItsKeysByModeAndATemporaryOneWritesNothing)
{
    home.Set("Layout", "LayoutX", "3");
    home.Set("Layout", "LayoutY", "1");
    auto grid = MakeGrid(800, 600);
    grid->m_nViewMode = kModeAll;

    // The last two arguments keep the previous grid and make the layout temporary. With both off,
    // the new size goes to the ini and the grid being left, 3 by 1, becomes the previous one.
    grid->SetLayout(2, 2, false, false);
    EXPECT_EQ(home.Get("Layout", "LayoutX"), "2");
    EXPECT_EQ(home.Get("Layout", "LayoutY"), "2");
    EXPECT_EQ(grid->PaneCount(), 4);
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(3, 1));
    EXPECT_FALSE(grid->m_bTempLayout);

    grid->m_nViewMode = kModeCompare;
    grid->SetLayout(3, 2, false, false);
    EXPECT_EQ(home.Get("Layout", "CompLayoutX"), "3");
    EXPECT_EQ(home.Get("Layout", "CompLayoutY"), "2");
    // Compare mode has keys of its own; the 2 by 2 stored for the other view must survive.
    EXPECT_EQ(home.Get("Layout", "LayoutX"), "2");
    EXPECT_EQ(home.Get("Layout", "LayoutY"), "2");
    EXPECT_EQ(grid->Tab11Layout(), QPoint(3, 2));
    // The compare array grows to one entry per pane.
    EXPECT_EQ(grid->m_arrCompare.size(), 6u);

    grid->m_nViewMode = kModeAll;
    // A temporary layout takes effect on screen but leaves both key pairs alone. It still records
    // the grid it replaces, here the 3 by 2 of compare mode.
    grid->SetLayout(1, 2, false, true);
    EXPECT_TRUE(grid->m_bTempLayout);
    EXPECT_EQ(home.Get("Layout", "LayoutX"), "2");
    EXPECT_EQ(home.Get("Layout", "LayoutY"), "2");
    EXPECT_EQ(home.Get("Layout", "CompLayoutX"), "3");
    EXPECT_EQ(grid->Columns(), 1);
    EXPECT_EQ(grid->Rows(), 2);
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(3, 2));

    // Keeping the previous grid leaves the remembered one alone.
    grid->SetLayout(1, 1, true, false);
    EXPECT_EQ(QPoint(grid->m_nPrevCols, grid->m_nPrevRows), QPoint(3, 2));

    // The consultation board stores the grid but keeps its panes.
    grid->m_nViewMode = kModeConsult;
    grid->SetLayout(5, 3, false, false);
    EXPECT_EQ(home.Get("Layout", "LayoutX"), "5");
    // The single pane left over from the 1 by 1 layout above stays, though 5 by 3 was asked for.
    EXPECT_EQ(grid->PaneCount(), 1);
}

TEST_F(GridFixture, AllGroupsBoardFollowsTheCellFormulas)
{
    // W 1000, H 900: p 116, m 145, q 112, h 112, g 140, R 4m+3p+60 = 988.
    const auto g = CImageViewWnd::ConsultRects(1000, 900, 0, true, true, true);
    // m by h is a landscape cell and p the width of an upright one; gg sets the height of the
    // intra-oral rows. Rr is the right edge of the intra-oral and camera frames: 4 * 145 + 3 * 116
    // + 60 = 988.
    const int p = 116, m = 145, h = 112, gg = 140, Rr = 988;
    // Upper-row cells end on y = 200, so the landscape ones start at 88 and the upright ones at
    // 20. The lower row is the reverse, with its tops aligned at 210.
    EXPECT_EQ(g.cells[2], R(20, gg + 60 - h, m + 20, gg + 60));
    EXPECT_EQ(g.cells[3], R(m + 25, gg + 60 - h, 2 * m + 25, gg + 60));
    EXPECT_EQ(g.cells[4], R(2 * m + 30, 20, 2 * m + 30 + p, gg + 60));
    EXPECT_EQ(g.cells[6], R(2 * m + 40 + 2 * p, 20, 2 * m + 40 + 3 * p, gg + 60));
    EXPECT_EQ(g.cells[8], R(3 * m + 50 + 3 * p, gg + 60 - h, 4 * m + 50 + 3 * p, gg + 60));
    EXPECT_EQ(g.cells[9], R(20, gg + 70, m + 20, gg + 70 + h));
    EXPECT_EQ(g.cells[11], R(2 * m + 30, gg + 70, 2 * m + 30 + p, 2 * gg + 110));
    EXPECT_EQ(g.intraFrame, R(10, 10, Rr, 2 * gg + 120));
    EXPECT_EQ(g.cells[16], QRect(m + 25, 2 * gg + 140, m, h));
    EXPECT_EQ(g.cells[17], QRect((3 * m + 3 * p + 70) / 2, 2 * gg + 140, m, h));
    EXPECT_EQ(g.cells[18], QRect(2 * m + 3 * p + 45, 2 * gg + 140, m, h));
    EXPECT_EQ(g.cameraFrame, R(10, 2 * gg + 130, Rr, 2 * gg + 150 + h));
    // The panorama cells share what is left below the camera frame: (988 - 10) / 2 = 489 gives the
    // spans 20..489 and 509..978, from y = 562 down to 20 above the client's bottom.
    EXPECT_EQ(g.cells[0], R(20, 2 * gg + h + 170, (Rr - 10) / 2, 880));
    EXPECT_EQ(g.cells[1], R((Rr - 10) / 2 + 20, 2 * gg + h + 170, (Rr - 10) / 2 + 20 + (Rr - 10) / 2 - 20, 880));
    EXPECT_EQ(g.panoFrame, R(10, 2 * gg + h + 160, (Rr - 10) / 2 + 10, 890));
    // The 16 pixel buttons sit astride the top edge of their group's frame, hence the small
    // negative offsets from 10, 410 and 552.
    EXPECT_EQ(g.buttons[0], QRect(10 + 96, 10 - 5, 16, 16));
    EXPECT_EQ(g.buttons[1], QRect(10 + 66, 2 * gg + 130 - 5, 16, 16));
    EXPECT_EQ(g.buttons[2], QRect(10 + 88, 2 * gg + h + 160 - 6, 16, 16));
}

TEST_F(GridFixture, CollapsedGroupsLeaveEmptyCellsAndTheOthersStayInsideWithoutOverlap)
{
    const QRect client(0, 0, 1200, 1000);
    // The three bits of mask run through the eight combinations of expanded groups: bit 0
    // intra-oral, bit 1 camera, bit 2 panorama. Mask 5, for instance, collapses the camera group,
    // so cells 16 to 18 come back empty.
    for (int mask = 0; mask < 8; ++mask) {
        const bool sensor = mask & 1, camera = mask & 2, pano = mask & 4;
        const auto g = CImageViewWnd::ConsultRects(client.width(), client.height(), 0, sensor, camera, pano);
        std::vector<QRect> shown;
        for (int i = 0; i < 19; ++i) {
            // Cells 0 and 1 belong to the panorama group, 2 to 15 to the intra-oral one and 16 to
            // 18 to the camera.
            const bool expanded = i <= 1 ? pano : i <= 15 ? sensor : camera;
            const QRect r = g.cells[size_t(i)];
            if (!expanded) {
                EXPECT_TRUE(r.isEmpty()) << "mask " << mask << " cell " << i;
                continue;
            }
            EXPECT_FALSE(r.isEmpty()) << "mask " << mask << " cell " << i;
            EXPECT_TRUE(client.contains(r)) << "mask " << mask << " cell " << i;
            for (const QRect& o : shown)
                EXPECT_FALSE(o.intersects(r)) << "mask " << mask << " cell " << i;
            shown.push_back(r);
        }
        // Group frames follow each other from the top without overlapping.
        EXPECT_LT(g.intraFrame.bottom(), g.cameraFrame.top()) << mask;
        EXPECT_LT(g.cameraFrame.bottom(), g.panoFrame.top()) << mask;
        EXPECT_TRUE(client.contains(g.panoFrame)) << mask;
        if (!sensor) {
            EXPECT_EQ(g.intraFrame.height(), 20) << mask;
        }
    }
}

TEST_F(GridFixture, CameraGroupCollapsedByTheConfiguration)
{
    home.Set("Consultation", "Camera", "0");
    auto grid = MakeGrid(1000, 900);
    grid->m_nViewMode = kModeConsult;
    // A child widget counts as visible only while its window is shown, so the isVisible checks
    // below need this.
    grid->show();
    grid->ShowConsultAllGroups();
    for (int i = 16; i <= 18; ++i)
        EXPECT_TRUE(grid->m_ConsultRects[size_t(i)].isEmpty()) << i;
    EXPECT_FALSE(grid->m_ConsultRects[2].isEmpty());
    EXPECT_FALSE(grid->m_ConsultRects[0].isEmpty());
    // The plus marks the collapsed group, whose button must stay visible and usable although its
    // cells are gone.
    EXPECT_EQ(grid->findChild<QPushButton*>("button401")->text(), "+");
    EXPECT_EQ(grid->findChild<QPushButton*>("button400")->text(), "-");
    EXPECT_EQ(grid->findChild<QPushButton*>("button402")->text(), "-");
    EXPECT_TRUE(grid->findChild<QPushButton*>("button401")->isVisible());
    EXPECT_TRUE(grid->findChild<QPushButton*>("button401")->isEnabled());
}

TEST_F(GridFixture, SubLayoutSwitchesShowOnlyTheirGroup)
{
    auto grid = MakeGrid(1000, 800);
    grid->m_nViewMode = kModeConsult;
    grid->show();
    grid->ShowConsultAllGroups();
    EXPECT_TRUE(grid->findChild<QPushButton*>("button400")->isVisible());

    grid->ShowConsultPano();
    EXPECT_EQ(grid->m_nConsultSubLayout, 3);
    EXPECT_FALSE(grid->m_bConsultOverview);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(grid->ConsultCell(i)->isVisible(), i == 0) << i;
    EXPECT_TRUE(grid->ConsultCell(0)->m_bGroupView);
    EXPECT_EQ(grid->ConsultCell(0)->geometry(), QRect(20, 20, 960, 760));
    for (int b = 400; b <= 402; ++b)
        EXPECT_FALSE(grid->findChild<QPushButton*>(QStringLiteral("button%1").arg(b))->isVisible()) << b;

    grid->ShowConsultCamera();
    // Three squares with gaps of 5 between margins of 20: (1000 - 50) / 3 = 316, centred on y =
    // 400, so they start at y = 242.
    const int s = (1000 - 50) / 3;
    EXPECT_EQ(grid->ConsultCell(16)->geometry(), QRect(20, 400 - s / 2, s, s));
    EXPECT_EQ(grid->ConsultCell(18)->geometry(), QRect(20 + 2 * (s + 5), 400 - s / 2, s, s));
    EXPECT_TRUE(grid->ConsultCell(17)->isVisible());
    EXPECT_FALSE(grid->ConsultCell(2)->isVisible());

    grid->ShowConsultIntraOral();
    // Cells are 4 to 3 in shape, built from the units a and b, which both come to 37 here: cell 2
    // is 148 by 111 and the upright cell 4 is 111 by 148. The rows keep 5 pixels from the middle
    // line y = 400, the upper ending at 395 and the lower starting at 405.
    const int a = (1000 - 55) / 25, b = (1000 - 70) / 25;
    EXPECT_EQ(grid->ConsultCell(2)->geometry(), QRect(20, 400 - 5 - 3 * b, 4 * a, 3 * b));
    EXPECT_EQ(grid->ConsultCell(4)->geometry(), QRect(20 + 2 * (4 * a + 5), 400 - 5 - 4 * a, 3 * b, 4 * a));
    EXPECT_EQ(grid->ConsultCell(9)->geometry().top(), 405);
    EXPECT_EQ(grid->m_rcGroupFrame, QRect(10, 10, 980, 780));

    grid->ShowConsultAllGroups();
    EXPECT_TRUE(grid->m_bConsultOverview);
    for (int i = 0; i < 19; ++i) {
        EXPECT_TRUE(grid->ConsultCell(i)->isVisible()) << i;
        EXPECT_FALSE(grid->ConsultCell(i)->m_bGroupView) << i;
    }
}

TEST_F(GridFixture, DynamicPairGeometry)
{
    auto grid = MakeGrid(1000, 800);
    grid->show();  // a hidden window gets its size event when shown
    // Frames 5..492 and 497..995, y 5..790; buttons (487 - 35) / 6 = 75 wide.
    EXPECT_EQ(grid->m_DynFrames[0], R(5, 5, 492, 790));
    EXPECT_EQ(grid->m_DynFrames[1], R(497, 5, 995, 790));
    auto* first = grid->findChild<QPushButton*>("button1325");
    auto* sixth = grid->findChild<QPushButton*>("button1330");
    auto* second = grid->findChild<QPushButton*>("button1332");
    EXPECT_EQ(first->geometry(), R(10, 735, 85, 785));
    // Buttons stand 80 apart, 75 wide with a gap of 5, so the sixth ends at 10 + 400 + 75 = 485,
    // which is the right edge of the slider and the pane as well.
    EXPECT_EQ(sixth->geometry(), R(10 + 5 * 80, 735, 10 + 5 * 80 + 75, 785));
    EXPECT_EQ(second->geometry().left(), 502);
    EXPECT_EQ(first->text(), QString::fromUtf8("\u25C0\u25C0"));
    EXPECT_FALSE(first->isEnabled());
    auto* slider = grid->findChild<QSlider*>("slider1324");
    // From top to bottom the frame holds the pane to y = 675, the slider from 680 to 730 and the
    // buttons from 735 to 785, with 5 pixels between.
    EXPECT_EQ(slider->geometry(), R(10, 680, 485, 730));
    EXPECT_EQ(slider->maximum(), 1);
    EXPECT_FALSE(slider->isEnabled());
    EXPECT_EQ(grid->DynPane(0)->geometry(), R(10, 30, 485, 675));
    EXPECT_NE(grid->findChild<QSlider*>("slider1331"), nullptr);
}

TEST_F(GridFixture, PaintingDrawsTheBoardFramesAndThePairFrames)
{
    auto grid = MakeGrid(1000, 900);
    grid->m_nViewMode = kModeConsult;
    grid->show();
    grid->ShowConsultAllGroups();
    QImage board = grid->grab().toImage();
    const QRect intra = grid->m_rcIntraFrame;
    // The frame's left edge is black, the inside between cells the background grey.
    EXPECT_EQ(board.pixelColor(intra.left(), intra.center().y()), QColor(Qt::black));
    EXPECT_EQ(board.pixelColor(intra.left() + 5, intra.center().y()), QColor(224, 224, 224));
    // The "R" mark over the first intra-oral cell has red pixels.
    const QRect cell2 = grid->m_ConsultRects[2];
    bool red = false;
    // The exact glyph pixels depend on the font, so a 20 by 20 patch above the cell is searched
    // for one pure red pixel; blended edge pixels do not count.
    for (int y = cell2.top() - 20; y < cell2.top(); ++y)
        for (int x = cell2.left(); x < cell2.left() + 20; ++x)
            red = red || board.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_TRUE(red);

    grid->RebuildCells(kModeDynamicTmj, true);
    QImage pair = grid->grab().toImage();
    const QRect f = grid->m_DynFrames[1];
    EXPECT_EQ(pair.pixelColor(f.right(), f.center().y()), QColor(Qt::black));
    EXPECT_EQ(pair.pixelColor(f.left() + 2, f.center().y()), QColor(224, 224, 224));
    // No board marks outside the board mode, and the group buttons are hidden.
    bool redInPair = false;
    for (int y = cell2.top() - 20; y < cell2.top(); ++y)
        for (int x = cell2.left(); x < cell2.left() + 20; ++x)
            redInPair = redInPair || pair.pixelColor(x, y) == QColor(Qt::red);
    EXPECT_FALSE(redInPair);
    EXPECT_FALSE(grid->findChild<QPushButton*>("button400")->isVisible());
}

TEST_F(GridFixture, MagnifierSettingsComeFromTheSettingsObject)
{
    home.Set("Overlay Mag", "Type", "2");
    home.Set("Overlay Mag", "Ratio", "1.5");
    home.Set("Overlay Mag", "Width", "80");
    home.Set("Overlay Mag", "Height", "90");
    auto grid = MakeGrid(400, 300);
    grid->LoadMagnifierSettings();
    EXPECT_EQ(grid->m_nMagType, 2);
    EXPECT_DOUBLE_EQ(grid->m_dMagRatio, 1.5);
    EXPECT_EQ(grid->m_nMagWidth, 80);
    EXPECT_EQ(grid->m_nMagHeight, 90);
}

TEST_F(GridFixture, LastImplantFromTheConfiguration)
{
    // With no implant keys set, the default picture in the program folder comes back with built-in
    // sizes.
    const IMPLANT_ITEM def = CImageViewWnd::LastImplantFromConfig(home.ini(), home.path());
    EXPECT_TRUE(def.FilePath.endsWith("Implant/USER/Default.png"));
    EXPECT_FLOAT_EQ(def.CrownWidth, 7.0f);
    EXPECT_FLOAT_EQ(def.ImplantHeight, 10.0f);
    EXPECT_FLOAT_EQ(def.TotalHeight, 14.5f);

    home.Set("Implant", "AddLastImplant", "1");
    // The file name carries the data, split at underscores: number, title, then total, crown and
    // implant sizes, width before height in each pair. "0003" reads as 3 and the first figure,
    // 14.50, is the total width.
    home.Set("Implant", "LastImplantPath", "C:\\lib\\USER\\0003_Fixture_14.50_7.00_7.00_5.00_5.00_10.00.png");
    const IMPLANT_ITEM last = CImageViewWnd::LastImplantFromConfig(home.ini(), home.path());
    EXPECT_EQ(last.Number, 3);
    EXPECT_EQ(last.Title, "Fixture");
    EXPECT_FLOAT_EQ(last.TotalWidth, 14.5f);
    EXPECT_FLOAT_EQ(last.TotalHeight, 7.0f);
    EXPECT_FLOAT_EQ(last.CrownWidth, 7.0f);
    EXPECT_FLOAT_EQ(last.CrownHeight, 5.0f);
    EXPECT_FLOAT_EQ(last.ImplantWidth, 5.0f);
    EXPECT_FLOAT_EQ(last.ImplantHeight, 10.0f);

    // A path naming the default picture keeps the default sizes.
    home.Set("Implant", "LastImplantPath", "C:\\lib\\USER\\Default.png");
    const IMPLANT_ITEM named = CImageViewWnd::LastImplantFromConfig(home.ini(), home.path());
    // The stored path is still used as given; just the sizes are not read from a name that holds
    // none.
    EXPECT_EQ(named.FilePath, "C:\\lib\\USER\\Default.png");
    EXPECT_FLOAT_EQ(named.TotalHeight, 14.5f);
}

TEST(GridDirectories, CreateDirectoryTreeMakesEveryLevel)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Both kinds of separator in one path: on systems where a backslash is an ordinary character,
    // it would otherwise end up inside a folder name instead of making a level.
    const QString mixed = dir.path() + "\\a/b\\c";
    CImageViewWnd::CreateDirectoryTree(mixed);
    EXPECT_TRUE(QDir(dir.path() + "/a/b/c").exists());
    // Existing levels are no failure.
    CImageViewWnd::CreateDirectoryTree(dir.path() + "/a/b/d/");
    EXPECT_TRUE(QDir(dir.path() + "/a/b/d").exists());
}

// A window closed by its title is the one on the screen: a hidden window of that title (kept for later, as a
// progress window is) is passed over, whichever of them the application lists first.
TEST_F(GridFixture, TimersCloseTheShownWindowOfThatTitleNotAHiddenOne)
{
    // Counts close events, because closing a window that is already hidden changes nothing
    // visible.
    struct Counted : QWidget {
        int closes = 0;
        void closeEvent(QCloseEvent* e) override
        {
            ++closes;
            QWidget::closeEvent(e);
        }
    };
    for (const bool boxShown : {false, true}) {
        SCOPED_TRACE(boxShown ? "a hidden window and the box" : "only a hidden window");
        Counted hidden, box;
        hidden.setWindowTitle("Saved");
        box.setWindowTitle("Saved");
        hidden.show();
        hidden.hide();
        if (boxShown)
            box.show();
        EXPECT_EQ(CImageViewWnd::CloseOwnWindowTitled("Saved"), boxShown);
        if (boxShown)
            QTRY_VERIFY(!box.isVisible());
        // The short wait lets a close that was merely queued arrive before the counters are read;
        // without it a late close of the hidden window would go unseen.
        QTest::qWait(20);
        EXPECT_EQ(hidden.closes, 0);
        EXPECT_EQ(box.closes, boxShown ? 1 : 0);
    }
}

TEST_F(GridFixture, TimersCloseOnlyTheProgramsOwnWindowWithThatTitle)
{
    auto grid = MakeGrid(400, 300);
    QWidget target, other, untitled;
    target.setWindowTitle("Saved");
    other.setWindowTitle("Something else");
    target.show();
    other.show();
    untitled.show();
    EXPECT_TRUE(CImageViewWnd::CloseOwnWindowTitled("Saved"));
    QTRY_VERIFY(!target.isVisible());
    EXPECT_TRUE(other.isVisible());
    // A missing text closes nothing, not even an untitled window.
    EXPECT_FALSE(CImageViewWnd::CloseOwnWindowTitled(QString()));
    EXPECT_FALSE(CImageViewWnd::CloseOwnWindowTitled("Not open"));
    QTest::qWait(20);
    EXPECT_TRUE(untitled.isVisible());
    EXPECT_TRUE(other.isVisible());

    // Timers 1 and 2 look for the titles 20/61 and 19/13 and stop themselves; timer 3 does nothing.
    const QString saveTitle = GetMultiString(20, 61);
    // The titles come from the language texts. If one is empty, its timer has no window to look
    // for, so the checks below expect that box to stay open in that case.
    const QString sendTitle = GetMultiString(19, 13);
    QWidget saveBox, sendBox;
    saveBox.setWindowTitle(saveTitle);
    sendBox.setWindowTitle(sendTitle);
    saveBox.show();
    sendBox.show();
    grid->SetTimer(1, 10);
    grid->SetTimer(3, 10);
    EXPECT_TRUE(grid->HasTimer(1));
    // A timer that kept running might close a later box of the same title, so it must be gone soon
    // after it fires.
    QTRY_VERIFY(!grid->HasTimer(1));
    // Waits for the expected end state rather than a fixed time, up to 10 seconds, and returns at
    // once when it already holds.
    QTest::qWaitFor([&] { return saveBox.isVisible() == saveTitle.isEmpty(); }, 10000);
    EXPECT_EQ(saveBox.isVisible(), saveTitle.isEmpty());
    EXPECT_TRUE(sendBox.isVisible());
    EXPECT_TRUE(grid->HasTimer(3));
    grid->SetTimer(2, 10);
    QTRY_VERIFY(!grid->HasTimer(2));
    QTest::qWaitFor([&] { return sendBox.isVisible() == sendTitle.isEmpty(); }, 10000);
    EXPECT_EQ(sendBox.isVisible(), sendTitle.isEmpty());
    EXPECT_TRUE(other.isVisible());
    EXPECT_TRUE(untitled.isVisible());
}

TEST_F(GridFixture, CtrlPPrintsTheBoardOrTheSelectedImages)
{
    auto grid = MakeGrid(400, 300);
    int board = 0, selected = 0;
    grid->m_nViewMode = kModeAll;
    // Without the printing work installed the shortcut does nothing.
    grid->OnPrintAccelerator();
    grid->m_printConsultScreen = [&] { ++board; };
    grid->m_printSelectedImages = [&] { ++selected; };
    grid->show();
    grid->activateWindow();
    // Shortcuts work in the active window, so the key press would go nowhere before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(grid.get()));
    CImageWnd* pane = grid->Pane(0);
    ASSERT_NE(pane, nullptr);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(board, 0);
    grid->m_nViewMode = kModeConsult;
    // The mode is looked up when the keys are pressed, so the same shortcut now takes the other
    // path and the first counter stays at 1.
    QTest::keyClick(grid.get(), Qt::Key_P, Qt::ControlModifier);
    EXPECT_EQ(board, 1);
    EXPECT_EQ(selected, 1);
}

TEST_F(GridFixture, MiddleClickTogglesTheSingleViewFromTheActivePane)
{
    auto grid = MakeGrid(800, 600);
    grid->m_nViewMode = kModeAll;
    grid->SetLayout(2, 2, false, false);
    grid->m_nCurPage = 2;
    grid->Pane(3)->m_bActive = true;
    tz::SendMessage(grid.get(), WM_PANE_SINGLE_VIEW, kPaneGrid, 3);
    // Pages count from 1 and hold four panes here, so pane 3 on page 2 has the index (2 - 1) * 4 +
    // 3 = 7.
    EXPECT_EQ(grid->m_nFirstIndex, 7);
    // The view returns to this grid when it leaves its single-image mode.
    EXPECT_EQ(grid->RememberedLayout(), QPoint(2, 2));
    EXPECT_TRUE(grid->m_bSingleView);
    EXPECT_FALSE(grid->m_bToggleInConsult);
    tz::SendMessage(grid.get(), WM_PANE_SINGLE_VIEW, kPaneGrid, 3);
    EXPECT_FALSE(grid->m_bSingleView);

    // With the viewer-only layout on, the toggle only leaves that layout.
    tz::SendMessage(grid.get(), WM_VIEWER_ONLY_TOGGLE, 0, 0);
    EXPECT_TRUE(grid->m_bViewerOnly);
    grid->m_nFirstIndex = 0;
    tz::SendMessage(grid.get(), WM_PANE_SINGLE_VIEW, kPaneGrid, 3);
    EXPECT_FALSE(grid->m_bViewerOnly);
    EXPECT_FALSE(grid->m_bSingleView);
    EXPECT_EQ(grid->m_nFirstIndex, 0);
}

TEST_F(GridFixture, MiddleClickOnAConsultationCellShowsItsGroup)
{
    auto grid = MakeGrid(1000, 800);
    grid->m_nViewMode = kModeConsult;
    // The clicked cell picks the group: 0 and 1 have a panorama view apiece (3 and 4), 2 to 15
    // lead to the intra-oral view 1 and 16 to 18 to the camera view 2. Both ends of those ranges
    // are in the table.
    struct Case {
        int cell, subLayout;
    } cases[] = {{0, 3}, {1, 4}, {2, 1}, {15, 1}, {16, 2}, {18, 2}};
    for (const Case& c : cases) {
        tz::SendMessage(grid.get(), WM_PANE_SINGLE_VIEW, kPaneConsult, c.cell);
        EXPECT_TRUE(grid->m_bSingleView) << c.cell;
        EXPECT_TRUE(grid->m_bToggleInConsult);
        EXPECT_EQ(grid->m_nConsultSubLayout, c.subLayout) << c.cell;
        tz::SendMessage(grid.get(), WM_PANE_SINGLE_VIEW, kPaneConsult, c.cell);
        EXPECT_FALSE(grid->m_bSingleView) << c.cell;
        EXPECT_EQ(grid->m_nConsultSubLayout, 0) << c.cell;
        EXPECT_TRUE(grid->m_bConsultOverview);
    }
    // A dynamic-TMJ pane leaves the board as it is.
    grid->ShowConsultCamera();
    tz::SendMessage(grid.get(), WM_PANE_SINGLE_VIEW, kPaneDynamic, 19);
    EXPECT_EQ(grid->m_nConsultSubLayout, 2);
}

TEST_F(GridFixture, RightClickDecisionSendsTheFollowUpToItself)
{
    // On the board the active cell alone decides, whatever the mouse mode. Elsewhere the zoom
    // mouse mode stops the menu; otherwise an active pane and an active dynamic pane each send
    // one, so both together give two. A zoom area hit replaces the pane's menu message by its own.
    struct Case {
        const char* name;
        int viewMode, mouseMode;
        bool paneActive, zoomAreaHit, dynActive, cellActive;
        std::vector<UINT> expected;
    } cases[] = {
        {"active pane", kModeAll, kMouseDraw, true, false, false, false, {WM_PANE_MENU}},
        {"zoom area", kModeAll, kMouseDraw, true, true, false, false, {WM_PANE_ZOOMAREA_MENU}},
        {"inactive pane", kModeAll, kMouseDraw, false, false, false, false, {}},
        {"zoom mouse mode", kModeAll, kMouseZoom, true, false, true, false, {}},
        {"dynamic pane", kModeDynamicTmj, kMouseDraw, false, false, true, false, {WM_PANE_MENU}},
        {"pane and dynamic", kModeAll, kMousePan, true, false, true, false, {WM_PANE_MENU, WM_PANE_MENU}},
        {"active cell", kModeConsult, kMouseDraw, false, false, false, true, {WM_CONSULT_MENU}},
        {"active cell, zoom mode", kModeConsult, kMouseZoom, false, false, false, true, {WM_CONSULT_MENU}},
        {"inactive cell", kModeConsult, kMouseDraw, true, false, true, false, {}},
    };
    for (const Case& c : cases) {
        auto grid = MakeGrid(800, 600);
        grid->m_nViewMode = kModeAll;
        grid->SetLayout(2, 2, false, false);
        // The panes are built in kModeAll first because board mode keeps the panes it has; the
        // mode under test is then set directly.
        grid->m_nViewMode = c.viewMode;
        grid->m_nMouseMode = c.mouseMode;
        grid->Pane(1)->m_bActive = c.paneActive;
        grid->Pane(1)->m_bZoomAreaHit = c.zoomAreaHit;
        grid->DynPane(1)->m_bActive = c.dynActive;
        grid->ConsultCell(1)->m_bActive = c.cellActive;
        Sent sent;
        sent.Attach(*grid);
        tz::SendMessage(grid.get(), WM_PANE_RCLICK, 1, 0);
        ASSERT_FALSE(sent.messages.empty());
        EXPECT_EQ(sent.messages.front(), WM_PANE_RCLICK);
        // The right-click message itself comes first through the hook; what follows it was sent by
        // its own handler before SendMessage returned.
        const std::vector<UINT> followUps(sent.messages.begin() + 1, sent.messages.end());
        EXPECT_EQ(followUps, c.expected) << c.name;
    }
}

TEST_F(GridFixture, PaneClickSelectsAndCtrlClickToggles)
{
    auto grid = MakeGrid(800, 600);
    grid->m_nViewMode = kModeAll;
    grid->SetLayout(2, 2, false, false);
    auto active = [&] {
        std::vector<int> on;
        for (int i = 0; i < grid->PaneCount(); ++i)
            if (grid->Pane(i)->m_bActive)
                on.push_back(i);
        return on;
    };
    grid->Pane(0)->m_bActive = true;
    // The last parameter stands for Ctrl: 0 clears the other panes and selects this one, 1 flips
    // this one and leaves the rest.
    tz::SendMessage(grid.get(), WM_PANE_SELECT, 2, 0);
    EXPECT_EQ(active(), std::vector<int>({2}));
    tz::SendMessage(grid.get(), WM_PANE_SELECT, 0, 1);
    EXPECT_EQ(active(), std::vector<int>({0, 2}));
    tz::SendMessage(grid.get(), WM_PANE_SELECT, 2, 1);
    EXPECT_EQ(active(), std::vector<int>({0}));
    // An index outside the grid selects nothing and clears nothing.
    tz::SendMessage(grid.get(), WM_PANE_SELECT, 9, 0);
    EXPECT_EQ(active(), std::vector<int>({0}));
}

TEST_F(GridFixture, RightButtonDownMessageChangesNothing)
{
    auto grid = MakeGrid(800, 600);
    grid->m_nViewMode = kModeAll;
    grid->SetLayout(2, 2, false, false);
    grid->Pane(1)->m_bActive = true;
    // Distinct values, so a handler that resets or moves the page or the first index would be
    // noticed.
    grid->m_nCurPage = 2;
    grid->m_nFirstIndex = 4;
    Sent sent;
    sent.Attach(*grid);
    for (UINT m : {WM_PANE_RBUTTONDOWN, WM_USER + 12, WM_USER + 13, WM_USER + 14})
        EXPECT_EQ(tz::SendMessage(grid.get(), m, 1, 0), 0);
    // Four messages in and four seen: none of them sent a follow-up, unlike the right click.
    EXPECT_EQ(sent.messages.size(), 4u);
    EXPECT_EQ(grid->m_nFirstIndex, 4);
    EXPECT_EQ(grid->m_nCurPage, 2);
    EXPECT_FALSE(grid->m_bSingleView);
    EXPECT_FALSE(grid->m_bViewerOnly);
    EXPECT_EQ(grid->PaneCount(), 4);
    EXPECT_TRUE(grid->Pane(1)->m_bActive);
    EXPECT_FALSE(grid->Pane(0)->m_bActive);
    EXPECT_EQ(grid->m_nViewMode, kModeAll);
}
