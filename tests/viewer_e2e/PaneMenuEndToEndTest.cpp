// The panes' right button in the real main view: a right click on a selected panorama opens the image menu after the
// click timer, and its "Rotate Clockwise" (Image Processing > Rotate, chosen with the keyboard) turns that panorama,
// its stored file read back by dcmdump; a right double click undoes the newest drawing of the clicked pane only.
#include "ViewerE2ECommon.h"

#include "common/AsSoonAs.h"
#include "common/RunTool.h"

#include <QMenu>
#include <QMouseEvent>
#include <QRegularExpression>

namespace {
using namespace e2e;

// Drives the panes with synthetic right clicks, double clicks and freehand strokes, and checks
// that each action reaches only the pane it was aimed at. The fixture loads a patient and lays out
// two panoramas side by side, so every test has a target pane and a neighbour to compare against.
// One test follows a menu command through to the stored file; the other counts drawings and their
// annotation ids on both images.
int DumpedUs(const QString& path, const char* tag)
{
    const QString out = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("+P"), QLatin1String(tag), path}).out;
    const auto m = QRegularExpression(QStringLiteral("US (\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

void Drag(QWidget* w, QPoint from, QPoint to)
{
    // Events go straight to the widget with explicit button states. A move names no changed button
    // but still reports the left one as held, while the release reports none held, as Qt does for
    // a real drag.
    auto send = [w](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    // Five equal steps, the last landing on the end point: an offset of (80, 10) advances by (16,
    // 2) each time.
    for (int i = 1; i <= 5; ++i)
        send(QEvent::MouseMove, from + (to - from) * i / 5, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

struct PaneMenuEndToEnd : ::testing::Test {
    void SetUp() override
    {
        e.grayPanoramas = true;
        ASSERT_TRUE(e.Build());
        CSelPatForm* form = e.tabs->SelPatForm();
        ASSERT_TRUE(e.SelectPatient("P1"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
        e.ClickTab(5);
        ASSERT_EQ(e.grid->m_nViewMode, kModePano);
        e.grid->SetLayout(2, 1, 0, 0);
        QCoreApplication::processEvents();
        panes = e.FilledPanes();
        ASSERT_GE(panes.size(), 2u);
    }
    void TearDown() override
    {
        // A fatal assertion can leave a test while its menu is open; googletest still runs
        // TearDown, so the popup doesn't linger into the next test.
        if (QMenu* menu = VisibleMenu())
            menu->hide();
    }
    EndToEnd e;
    RecordBoxes boxes;
    std::vector<CImageWnd*> panes;
};

TEST_F(PaneMenuEndToEnd, RightClickOpensTheImageMenuAndItsRotateTurnsThePane)
{
    CImageWnd* chosen = panes[0];
    CImageWnd* other = panes[1];
    const QString file = chosen->Image()->m_strFilePath;
    const int rows = DumpedUs(file, "0028,0010"), columns = DumpedUs(file, "0028,0011");
    ASSERT_GT(rows, 0);
    // A quarter turn shows up in the size tags only when the two sides differ.
    ASSERT_NE(rows, columns);
    int w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ik::ImageInfo(other->Image()->m_hImage, &w, &h, &bpp));
    const QSize otherSize(w, h);

    QTest::mouseClick(chosen, Qt::LeftButton, {}, chosen->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(chosen->m_bActive);
    // Rules out a menu opened by the left click, so the one found later must come from the right
    // click.
    ASSERT_EQ(VisibleMenu(), nullptr);
    QTest::mouseClick(chosen, Qt::RightButton, {}, chosen->rect().center());
    // A right click may turn out to be the first half of a double click, which means undo here, so
    // the menu must not be there yet.
    EXPECT_EQ(VisibleMenu(), nullptr) << "the menu waits for the click timer";
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() != nullptr; }, 3000));
    QMenu* menu = VisibleMenu();
    EXPECT_EQ(menu->title(), QStringLiteral("Image"));
    menu->grab().save(ShotFolder() + QStringLiteral("/pane_menu.png"));

    QMenu* processing = OpenSubmenu(menu, QStringLiteral("Image Processing"));
    ASSERT_NE(processing, nullptr);
    QMenu* rotate = OpenSubmenu(processing, QStringLiteral("Rotate"));
    ASSERT_NE(rotate, nullptr);
    QAction* clockwise = EntryTitled(rotate, QStringLiteral("Rotate Clockwise"));
    ASSERT_NE(clockwise, nullptr);
    // Return triggers the active entry, so the entry has to be made active first.
    rotate->setActiveAction(clockwise);
    QTest::keyClick(rotate, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([] { return VisibleMenu() == nullptr; }, 3000));
    QCoreApplication::processEvents();

    EXPECT_EQ(DumpedUs(file, "0028,0010"), columns);
    EXPECT_EQ(DumpedUs(file, "0028,0011"), rows);
    ASSERT_TRUE(ik::ImageInfo(chosen->Image()->m_hImage, &w, &h, &bpp));
    // The former row count is now the width, as QSize takes width before height.
    EXPECT_EQ(QSize(w, h), QSize(rows, columns)) << "the pane shows the turned picture";
    ASSERT_TRUE(ik::ImageInfo(other->Image()->m_hImage, &w, &h, &bpp));
    EXPECT_EQ(QSize(w, h), otherSize) << "the panorama that was not selected stays";
}

TEST_F(PaneMenuEndToEnd, RightDoubleClickUndoesTheNewestDrawingOfThatPaneOnly)
{
    CImageWnd* first = panes[0];
    CImageWnd* second = panes[1];
    e.grid->OnToolFreehand();
    const QPoint c1 = first->rect().center(), c2 = second->rect().center();
    // Strokes alternate between the panes, the second in each starting 20 pixels lower, so both
    // images hold two separate drawings before the undo.
    for (int i = 0; i < 2; ++i) {
        Drag(first, c1 + QPoint(-40, i * 20), c1 + QPoint(40, i * 20 + 10));
        Drag(second, c2 + QPoint(-40, i * 20), c2 + QPoint(40, i * 20 + 10));
    }
    QCoreApplication::processEvents();
    CMedImage* a = first->Image();
    CMedImage* b = second->Image();
    ASSERT_EQ(a->m_Overlay.m_objects.size(), 2u);
    ASSERT_EQ(b->m_Overlay.m_objects.size(), 2u);
    // Kept to tell which drawing survives: a count of one alone would also fit an undo that
    // removed the older stroke. Only the address is compared.
    const IAPObject* firstOfB = b->m_Overlay.m_objects.front();

    QTest::mouseDClick(second, Qt::RightButton, {}, c2);
    QCoreApplication::processEvents();
    ASSERT_EQ(b->m_Overlay.m_objects.size(), 1u);
    EXPECT_EQ(b->m_Overlay.m_objects.front(), firstOfB) << "the newest drawing goes";
    // The id list has to shrink together with the overlay's objects, so that one id remains for
    // the one drawing left.
    EXPECT_EQ(b->m_AnnotationIds.size(), 1);
    EXPECT_EQ(a->m_Overlay.m_objects.size(), 2u) << "the other pane keeps its drawings";
    EXPECT_EQ(a->m_AnnotationIds.size(), 2);
    // No menu follows the double click.
    testwait::RunTimersDueWithin(500);
    // Checking directly after the double click would show little, as the menu appears late by
    // design; pending timers are run first to give a wrongly started one the chance to open it.
    EXPECT_EQ(VisibleMenu(), nullptr);
    GrabLevels(e.grid, QStringLiteral("undo_one_pane"));
}

}  // namespace
