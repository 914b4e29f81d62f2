// The toolbar in the real main view: its layout menu, Adjust with the histogram window, Compare and Exit, on a
// patient loaded from a store made with the DICOM tools.
#include "ViewerE2ECommon.h"

#include "CToolbarDlg.h"
#include "FileUtil.h"
#include "HistogramDlg.h"

#include <QMenu>
#include <QToolButton>

namespace {
using namespace e2e;

QAction* ActionOf(QMenu* menu, int command)
{
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command)
            return a;
    return nullptr;
}

TEST(ToolbarEndToEnd, LayoutMenuAdjustWithHistogramCompareAndExit)
{
    EndToEnd e;
    e.grayPanoramas = true;
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    const QString ini = GetMainIniPath();
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    EXPECT_FALSE(toolbar->IsCompact());
    EXPECT_EQ(toolbar->PressedModeButton(), int(kTbSelect));

    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    e.ClickTab(5);
    ASSERT_EQ(e.grid->m_nViewMode, kModePano);
    // The age shown is the one the panel worked out from the birth date when it showed the patient.
    EXPECT_EQ(e.tabs->ImageViewForm()->Caption(), "P1 / Test Patient / F / " + GetAgeFromBirthDate("19800101"));

    // Layout menu: "2 x 2" gives four panes and is remembered in the settings.
    QToolButton* layout = toolbar->Button(kTbLayout);
    ASSERT_NE(layout, nullptr);
    ASSERT_TRUE(layout->isVisible());
    QTest::mouseClick(layout, Qt::LeftButton);
    QMenu* menu = toolbar->LayoutMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QAction* twoByTwo = ActionOf(menu, kCmdLayout2x2);
    ASSERT_NE(twoByTwo, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(twoByTwo).center());
    QCoreApplication::processEvents();
    EXPECT_EQ(e.grid->m_nCols, 2);
    EXPECT_EQ(e.grid->m_nRows, 2);
    EXPECT_EQ(tz::IniFile::ReadString(ini, "Layout", "LayoutX"), "2");
    EXPECT_EQ(tz::IniFile::ReadString(ini, "Layout", "LayoutY"), "2");
    auto panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 3u);  // three panoramas on a four-pane page
    for (size_t i = 0; i < panes.size(); ++i)
        EXPECT_TRUE(ik::ImageIsValid(panes[i]->Image()->m_hImage)) << "2x2 " << i;

    // Select the second pane, then Adjust with the histogram asked for.
    QTest::mouseClick(panes[1], Qt::LeftButton, {}, panes[1]->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(panes[1]->m_bActive);
    CMedImage* image = panes[1]->Image();
    ASSERT_NE(image, nullptr);
    tz::IniFile::WriteString(ini, "HISTOGRAM", "ShowWindow", "1");
    QTest::mouseClick(toolbar->Button(kTbAdjust), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar->PressedModeButton(), int(kTbAdjust));
    EXPECT_EQ(e.grid->m_nMouseMode, int(kMouseWindowLevel));
    HistogramDlg* histogram = toolbar->Histogram();
    ASSERT_NE(histogram, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(histogram));
    EXPECT_EQ(histogram->HistogramImage(), image);
    ASSERT_FALSE(histogram->IsColour());
    EXPECT_GT(histogram->Bins(), 1);
    histogram->grab().save(ShotFolder() + "/toolbar_histogram.png");

    // Dragging the box's right edge to the left narrows the selected image's window to the values shown.
    const QRect box = histogram->RangeBox();
    ASSERT_GT(box.width(), 40);
    const int widthBefore = image->m_nWindowWidth;
    const QPoint edge(box.right() + 1, box.center().y());
    QTest::mousePress(histogram, Qt::LeftButton, {}, edge);
    QTest::mouseMove(histogram, edge - QPoint(20, 0));
    QTest::mouseMove(histogram, edge - QPoint(40, 0));
    QTest::mouseRelease(histogram, Qt::LeftButton, {}, edge - QPoint(40, 0));
    QCoreApplication::processEvents();
    EXPECT_LT(histogram->RangeBox().right(), box.right());
    EXPECT_EQ(image->m_nWindowWidth, histogram->Highest() - histogram->Lowest());
    EXPECT_EQ(image->m_nWindowCenter, histogram->Centre());
    EXPECT_NE(image->m_nWindowWidth, widthBefore);
    histogram->close();

    for (size_t i = 0; i < panes.size(); ++i)
        EXPECT_TRUE(ik::ImageIsValid(panes[i]->Image()->m_hImage)) << "adjust " << i;
    // Compare: the compact column, the layout button first and Exit last.
    QTest::mouseClick(toolbar->Button(kTbCompare), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text.toStdString();
    EXPECT_EQ(e.view->m_bViewerOnlyMode, 1);
    EXPECT_EQ(e.grid->m_nViewMode, kModeCompare);
    ASSERT_TRUE(toolbar->IsCompact());
    std::vector<QToolButton*> column;
    for (int id : {kTbLayout, kTbSelect, kTbAdjust, kTbReset, kTbZoom, kTbMove, kTbDraw, kTbMeasure, kTbExit}) {
        QToolButton* b = toolbar->Button(id);
        ASSERT_NE(b, nullptr) << id;
        EXPECT_TRUE(b->isVisible()) << id;
        column.push_back(b);
    }
    for (size_t i = 1; i < column.size(); ++i) {
        EXPECT_EQ(column[i]->x(), column[0]->x());
        EXPECT_EQ(column[i]->y(), column[i - 1]->geometry().bottom() + 1 + 2) << i;
    }
    for (int id : {kTbCompare, kTbHelp})
        EXPECT_FALSE(toolbar->Button(id)->isVisible()) << id;
    toolbar->grab().save(ShotFolder() + "/toolbar_compare_column.png");

    // Exit returns to the normal view and the full row.
    QTest::mouseClick(toolbar->Button(kTbExit), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(e.view->m_bViewerOnlyMode, 0);
    EXPECT_FALSE(toolbar->IsCompact());
    EXPECT_NE(e.grid->m_nViewMode, kModeCompare);
    EXPECT_TRUE(toolbar->Button(kTbCompare)->isVisible());
    EXPECT_FALSE(toolbar->Button(kTbExit)->isVisible());
    e.frame->grab().save(ShotFolder() + "/toolbar_after_exit.png");
    // The panoramas are on screen again, each with its pixels.
    panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 3u);
    for (size_t i = 0; i < panes.size(); ++i) {
        EXPECT_TRUE(ik::ImageIsValid(panes[i]->Image()->m_hImage)) << i;
        EXPECT_GT(GrabLevels(panes[i], QStringLiteral("toolbar_after_exit_pane%1").arg(i)), 16) << i;
    }
}

}  // namespace
