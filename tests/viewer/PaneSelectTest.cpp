// Pane selection and drops: a click selects a pane alone and moves the strip, Ctrl toggles one, the consultation
// board's press holds the mouse until the release (and lets every other event through meanwhile), the compare
// view's pick and drop, and the end of an implant placement. Real panes, images made in memory, the toolbar.
#include "RecordingBrowser.h"
#include "CImageViewForm.h"
#include "CImageViewWnd.h"
#include "CImageWnd.h"
#include "CMedImage.h"
#include "CONFIG_INFO.h"
#include "CToolbarDlg.h"
#include "ImageSettings.h"
#include "MessageBox.h"
#include "WindowMessage.h"

#include "common/ProgramHome.h"
#include "common/TestApp.h"

#include <QCursor>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Records the window messages it receives, with whether the grid held the mouse at that moment.
class MessageRecorder : public QObject {
public:
    bool event(QEvent* e) override
    {
        if (e->type() != WindowMessageEvent::EventType())
            return QObject::event(e);
        auto* m = static_cast<WindowMessageEvent*>(e);
        received.push_back({m->message(), QWidget::mouseGrabber() != nullptr});
        return true;
    }
    struct Seen {
        UINT message;
        bool duringGrab;
    };
    std::vector<Seen> received;
};

class PaneSelect : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        tz::SetMessageBoxRecording(true, [](const tz::MessageBoxCall&) { return IDYES; });
        tz::ClearRecordedMessageBoxes();
        tz::ImageSettings::Reload();
        form = std::make_unique<CImageViewForm>();
        form->resize(1000, 700);
        grid = form->Grid();
        grid->SetBrowser(&browser);
        grid->SetToolbar(&toolbar);
        toolbar.SetGrid(grid);
        grid->m_nViewMode = kModeAll;
        grid->SetLayout(2, 2, 0, 0);
        for (int i = 0; i < 4; ++i)
            grid->Pane(i)->setGeometry((i % 2) * 210, (i / 2) * 160, 200, 150);
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override
    {
        grid->UnbindAllPanes();
        form.reset();  // the grid frees the images filed into it
        tz::SetMessageBoxRecording(false);
    }
    // An image in memory, filed into the grid's arrays (the grid owns it).
    CMedImage* Image(const QString& code, const QString& sub, int shade)
    {
        auto* image = new CMedImage;
        QImage q(64, 48, QImage::Format_Grayscale8);
        q.fill(shade);
        image->m_hImage = ik::FromQImage(q);
        image->m_strTypeCode = code;
        image->m_strTypeCodeSub = sub;
        grid->FileImage(image);
        return image;
    }
    void CursorOn(QWidget* w, QPoint at) { QCursor::setPos(w->mapToGlobal(at)); }
    // The compare view: two panes side by side, each showing an image, the viewer-only layout on.
    void CompareView(CMedImage* a, CMedImage* b)
    {
        grid->m_nViewMode = kModeCompare;
        grid->m_bViewerOnly = true;
        grid->m_nMouseMode = kMouseDraw;
        grid->m_arrCompare.assign(16, nullptr);
        grid->m_arrCompare[0] = a;
        grid->m_arrCompare[1] = b;
        grid->Pane(0)->SetImage(a, true, false);
        grid->Pane(1)->SetImage(b, true, false);
    }
    // A press on a pane (the pane sends the select), then a release with the cursor at `to` in grid coordinates.
    void PickAndDrop(int pane, QPoint to)
    {
        CursorOn(grid->Pane(pane), QPoint(20, 20));
        grid->OnCellSelect(pane, false);
        CursorOn(grid, to);
        grid->OnDropOnCell(pane);
    }

    struct AppFirst {
        AppFirst() { TestApp(); }
    } appFirst;
    ProgramHome home;
    RecordingBrowser browser;
    CToolbarDlg toolbar;
    std::unique_ptr<CImageViewForm> form;
    CImageViewWnd* grid = nullptr;
};

TEST_F(PaneSelect, AClickSelectsThePaneAloneAndMovesTheStripToIt)
{
    for (bool stripClicking : {false, true}) {
        SCOPED_TRACE(stripClicking);
        browser.m_clickInProgress = stripClicking;
        browser.m_current = 6;  // page 2 of a 2 by 2 grid starts at 4
        browser.m_ensured.clear();
        grid->Pane(0)->m_bActive = true;
        grid->OnCellSelect(1, false);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(grid->Pane(i)->m_bActive, i == 1) << i;
        EXPECT_EQ(browser.m_current, 5);
        // While the strip handles its own click the grid does not scroll it.
        EXPECT_EQ(browser.m_ensured, stripClicking ? std::vector<int>{} : std::vector<int>{6});
        EXPECT_FALSE(grid->m_bDropPending);
        EXPECT_EQ(grid->m_nPressedCell, 1);
    }
}

TEST_F(PaneSelect, CtrlPressTogglesOnePaneAndLeavesTheStripAlone)
{
    CImageWnd* pane = grid->Pane(2);
    pane->SetImage(Image("03", "00", 90), true, false);
    grid->Pane(0)->m_bActive = true;
    pane->m_bActive = true;
    browser.m_current = 3;
    browser.m_repaints = 0;
    QTest::mouseClick(pane, Qt::LeftButton, Qt::ControlModifier, QPoint(50, 50));
    EXPECT_FALSE(pane->m_bActive);
    EXPECT_TRUE(grid->Pane(0)->m_bActive);
    QTest::mouseClick(pane, Qt::LeftButton, Qt::ControlModifier, QPoint(50, 50));
    EXPECT_TRUE(pane->m_bActive);
    EXPECT_TRUE(grid->Pane(0)->m_bActive);
    EXPECT_EQ(browser.m_current, 3);
    EXPECT_TRUE(browser.m_ensured.empty());
    EXPECT_EQ(browser.m_repaints, 0);
}

TEST_F(PaneSelect, APressOnTheBoardSelectsTheCellAndTheStripFollowsItsImage)
{
    Image("05", "04", 40);
    Image("05", "04", 80);
    grid->RebuildCells(kModeConsult, true);
    grid->OnCellWheel(5, true);  // cell 5 (position 4) shows its second image
    browser.m_ensured.clear();
    browser.m_current = 0;
    grid->ConsultCell(3)->m_bActive = true;
    grid->m_nDrawTool = kToolLength;  // no drag with a drawing tool: the press returns at once

    grid->OnCellSelect(5, false);
    for (int i = 0; i < 19; ++i)
        EXPECT_EQ(grid->ConsultCell(i)->m_bActive, i == 5) << i;
    EXPECT_EQ(browser.m_ensured, std::vector<int>{1});
    EXPECT_EQ(browser.m_current, 1);
    EXPECT_TRUE(grid->m_bDropPending);
    EXPECT_EQ(grid->m_nPressedCell, 5);

    // A cell without an image leaves the strip where it is.
    browser.m_ensured.clear();
    grid->OnCellSelect(9, false);
    EXPECT_TRUE(browser.m_ensured.empty());
    EXPECT_EQ(browser.m_current, 1);
}

TEST_F(PaneSelect, BoardPressHoldsTheMouseUntilTheReleaseAndOtherEventsStillArrive)
{
    Image("05", "04", 40);
    grid->RebuildCells(kModeConsult, true);
    CImageWnd* cell = grid->ConsultCell(5);
    ASSERT_NE(cell->Image(), nullptr);
    ASSERT_GT(cell->height(), 40);
    const QPoint at = cell->rect().center();
    MessageRecorder recorder;
    bool releaseSawClicked = false;
    bool releaseSawGrab = false;

    // Scheduled before the press: the press handler itself runs the loop.
    QTimer::singleShot(20, [&] {
        tz::PostMessage(&recorder, WM_USER + 77, 1, 2);
        tz::SendMessage(&recorder, WM_USER + 78, 3, 4);
    });
    QTimer::singleShot(60, [&] { QTest::mouseMove(cell, at + QPoint(6, -7)); });  // inside the 20 by 20 square
    QTimer::singleShot(120, [&] {
        releaseSawClicked = grid->m_bClicked;
        releaseSawGrab = QWidget::mouseGrabber() == grid;
        QTest::mouseRelease(cell, Qt::LeftButton, {}, at);
    });
    CursorOn(cell, at);
    QTest::mousePress(cell, Qt::LeftButton, {}, at);

    ASSERT_EQ(recorder.received.size(), 2u);
    EXPECT_EQ(recorder.received[0].message, WM_USER + 78u);  // sent: at once
    EXPECT_EQ(recorder.received[1].message, WM_USER + 77u);  // posted: dispatched by the loop
    EXPECT_TRUE(recorder.received[0].duringGrab && recorder.received[1].duringGrab);
    EXPECT_TRUE(releaseSawClicked);  // the small move counted as a move
    EXPECT_TRUE(releaseSawGrab);
    // The release ended the press: a drop on the pressed cell itself, which changes nothing.
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(grid->m_bClicked);
    EXPECT_FALSE(grid->m_bDropPending);
    EXPECT_FALSE(cell->m_bButtonDown);
    EXPECT_EQ(grid->m_nActiveConsultCell, 5);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(PaneSelect, BoardPressEndsWhenThePointerLeavesTheSquare)
{
    Image("06", "02", 40);
    Image("06", "02", 90);
    grid->RebuildCells(kModeConsult, true);
    CImageWnd* cell = grid->ConsultCell(17);
    ASSERT_GT(cell->height(), 40);
    const QPoint at = cell->rect().center();
    // 11 pixels down leaves the square; the drag of the image out of the board takes over from there and ends
    // with the release (over the same cell: no move between cells).
    bool released = false;
    QTimer::singleShot(40, [&] { QTest::mouseMove(cell, at + QPoint(0, 11)); });
    QTimer::singleShot(150, [&] {
        QTest::mouseRelease(cell, Qt::LeftButton, {}, at + QPoint(0, 11));
        released = true;
    });
    CursorOn(cell, at);
    QTest::mousePress(cell, Qt::LeftButton, {}, at);
    QTest::qWaitFor([&] { return released; }, 20000);
    QCoreApplication::processEvents();
    // Not ended by the press's own release handling, which would have cleared the moved flag.
    EXPECT_TRUE(grid->m_bClicked);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_FALSE(grid->m_bDropPending);
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
}

TEST_F(PaneSelect, BoardPressStartsNoDragWithoutTheSelectToolOrWithTwoCells)
{
    Image("03", "00", 40);
    Image("04", "00", 90);
    grid->RebuildCells(kModeConsult, true);
    const struct {
        int tool, mouseMode;
        bool twoCells;
    } cases[] = {{kToolLength, kMouseDraw, false}, {kToolSelect, kMouseZoom, false}, {kToolSelect, kMouseDraw, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool * 10 + c.mouseMode);
        grid->m_nDrawTool = c.tool;
        grid->m_nMouseMode = c.mouseMode;
        for (CImageWnd* cell : grid->m_ConsultCells)
            cell->m_bActive = false;
        bool loopRan = false;
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [&] {
            loopRan = true;
            QTest::mouseRelease(grid->ConsultCell(0), Qt::LeftButton);
        });
        guard.start(1000);
        if (c.twoCells) {
            // A press selects one cell alone (Ctrl too), so two active cells are made by hand here.
            grid->ConsultCell(0)->m_bActive = true;
            grid->ConsultCell(1)->m_bActive = true;
            grid->RunCellPress(0);
        } else {
            grid->OnCellSelect(0, false);
        }
        guard.stop();
        EXPECT_FALSE(loopRan);
        EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    }
}

TEST_F(PaneSelect, ComparePickDroppedOutsideLeavesTheViewAndOnItsOwnPaneComesBack)
{
    CMedImage* a = Image("03", "00", 40);
    CMedImage* b = Image("03", "00", 90);
    CompareView(a, b);
    grid->m_nPaneThumb[0] = 3;

    // Out of every pane: the source pane is emptied and its compare slot with it.
    PickAndDrop(0, QPoint(900, 600));
    EXPECT_EQ(grid->Pane(0)->Image(), nullptr);
    EXPECT_EQ(grid->m_arrCompare[0], nullptr);
    EXPECT_EQ(grid->Pane(1)->Image(), b);
    EXPECT_EQ(grid->m_pComparePick, nullptr);
    EXPECT_EQ(grid->m_nCompareSource, -1);
    EXPECT_EQ(browser.m_current, 3);  // the press moved the strip to the pane's thumb
    ASSERT_FALSE(browser.m_ensured.empty());
    EXPECT_EQ(browser.m_ensured.back(), 3);

    // On its own pane: shown there again.
    CompareView(a, b);
    PickAndDrop(0, grid->Pane(0)->geometry().center());
    EXPECT_EQ(grid->Pane(0)->Image(), a);
    EXPECT_EQ(grid->m_arrCompare[0], a);

    // On the other pane: moved there, the source emptied.
    CompareView(a, b);
    browser.m_current = 5;
    PickAndDrop(0, grid->Pane(1)->geometry().center());
    EXPECT_EQ(grid->Pane(1)->Image(), a);
    EXPECT_EQ(grid->Pane(0)->Image(), nullptr);
    EXPECT_EQ(grid->m_arrCompare[1], a);
    EXPECT_EQ(grid->m_arrCompare[0], nullptr);
    EXPECT_EQ(grid->m_nPaneThumb[1], 3);  // the strip's index the press left
}

TEST_F(PaneSelect, StripPickGoesToThePaneUnderTheCursor)
{
    CMedImage* a = Image("03", "00", 40);
    CMedImage* b = Image("03", "00", 90);
    CMedImage* c = Image("05", "01", 140);
    CompareView(a, b);

    // Outside the compare view, or past the strip's end, nothing is picked.
    grid->m_nViewMode = kModeAll;
    grid->SelectImageInMode11(2);
    EXPECT_EQ(grid->m_pComparePick, nullptr);
    grid->m_nViewMode = kModeCompare;
    grid->SelectImageInMode11(3);
    EXPECT_EQ(grid->m_pComparePick, nullptr);

    c->m_bShown = true;
    browser.m_current = 2;
    grid->SelectImageInMode11(2);
    EXPECT_EQ(grid->m_pComparePick, c);
    EXPECT_FALSE(c->m_bShown);
    EXPECT_EQ(browser.m_unhighlighted.back(), c);
    // The strip's release over pane 1.
    CursorOn(grid, grid->Pane(1)->geometry().center());
    grid->OnDropOnCell(2);
    EXPECT_EQ(grid->Pane(1)->Image(), c);
    EXPECT_EQ(grid->Pane(0)->Image(), a);
    EXPECT_EQ(grid->m_nPaneThumb[1], 2);

    // A strip pick released outside every pane is simply dropped.
    grid->SelectImageInMode11(0);
    CursorOn(grid, QPoint(900, 600));
    grid->OnDropOnCell(0);
    EXPECT_EQ(grid->Pane(0)->Image(), a);
    EXPECT_EQ(grid->Pane(1)->Image(), c);
    EXPECT_EQ(grid->m_pComparePick, nullptr);

    // A press in the compare view while the strip handles its own click leaves the strip alone.
    browser.m_clickInProgress = true;
    browser.m_ensured.clear();
    grid->m_nPaneThumb[1] = 0;
    CursorOn(grid->Pane(1), QPoint(10, 10));
    grid->OnCellSelect(1, false);
    EXPECT_TRUE(browser.m_ensured.empty());
    EXPECT_NE(browser.m_current, 0);  // not the pane's thumb
    EXPECT_EQ(grid->m_pComparePick, c);
}

TEST_F(PaneSelect, ImplantEndReturnsToSelectUnlessImplantsAreContinuous)
{
    CImageWnd* first = grid->Pane(0);
    CImageWnd* second = grid->Pane(1);
    first->SetImage(Image("03", "00", 40), true, false);
    second->SetImage(Image("03", "00", 90), true, false);
    IMPLANT_ITEM placed;
    placed.FilePath = home.filePath("Implant/USER/0002_Fix_4.00_10.00_0.00_0.00_4.00_10.00.png");
    const struct {
        const char* continuous;
        int addLast;
        int tool, pressed;
    } cases[] = {{"0", 0, kToolSelect, kTbSelect}, {"1", 0, kToolImplant, kTbDraw}, {"0", 1, kToolSelect, kTbSelect}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.continuous);
        home.Set("Implant", "ContinuousImplant", c.continuous);
        grid->Config()->m_bAddLastImplant = c.addLast;
        grid->m_PaneImplant = IMPLANT_ITEM();
        toolbar.OnToolImplant();
        ASSERT_EQ(first->m_nTool, int(kToolImplant));
        first->SetImplantItem(placed);
        first->SetMouseMode(kMouseDraw);
        grid->OnDropOnCell(0);
        EXPECT_EQ(grid->m_nDrawTool, c.tool);
        EXPECT_EQ(toolbar.PressedModeButton(), c.pressed);
        for (CImageWnd* pane : {first, second}) {
            EXPECT_EQ(pane->m_nTool, c.tool);
            EXPECT_EQ(pane->m_nMouseMode, int(kMouseDraw));
        }
        EXPECT_EQ(grid->m_PaneImplant.FilePath, c.addLast ? placed.FilePath : QString());
    }
}

} // namespace
