// Length calibration in the real main view: the toolbar's Measure menu, a ruler dragged on a pane, the real
// calibration dialog answered with 10 mm, and the image row on the test server.
#include "ViewerE2ECommon.h"

#include "CSettingCalibrationDlg.h"
#include "CToolbarDlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {
using namespace e2e;

// Drives the whole calibration path through user input and then checks three results in turn: what
// the dialog displayed, the spacing held by the image in memory, and the spacing stored in its
// database row.
TEST(CalibrationEndToEnd, MeasureMenuRulerAndTenMillimetresReachTheImageRow)
{
    EndToEnd e;
    e.grayPanoramas = true;
    ASSERT_TRUE(e.Build());
    RecordBoxes boxes;
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    // Both the form and the grid load asynchronously, so the tab is clicked only once neither is
    // still busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    e.ClickTab(5);
    auto panes = e.FilledPanes();
    ASSERT_FALSE(panes.empty());
    CImageWnd* pane = panes[0];
    CMedImage* image = pane->Image();
    ASSERT_NE(image, nullptr);
    const QString uid = image->m_Info.SOPInstanceUID;

    // Measure menu: the calibration item ("길이보정" in the Korean pack).
    QTest::mouseClick(toolbar->Button(kTbMeasure), Qt::LeftButton);
    QMenu* menu = toolbar->MeasureMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    QAction* calibration = nullptr;
    // The entry is found by its command number, so the test does not depend on the menu's
    // language.
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kCmdCalibration)
            calibration = a;
    ASSERT_NE(calibration, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(calibration).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(pane->m_nTool, int(kToolCalibration));

    // A ruler of 60 by 80 image pixels: 100 pixels long.
    bool answered = false;
    QString measured, unit;
    QTimer poll;
    poll.setInterval(10);
    // The dialog is modal and may hold control inside the mouse release below, so a timer has to
    // answer it. It is started before the drag, and ticks that find no calibration dialog do
    // nothing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dlg = qobject_cast<CSettingCalibrationDlg*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        // Stopped first, so that events processed while typing or clicking cannot run this handler
        // a second time.
        poll.stop();
        answered = true;
        // The texts are copied out while the dialog is still open and are checked after the drag.
        measured = dlg->findChild<QLineEdit*>(QStringLiteral("1234"))->text();
        unit = dlg->findChild<QLabel*>(QStringLiteral("1240"))->text();
        dlg->grab().save(ShotFolder() + "/calibration_dialog.png");
        auto* length = dlg->findChild<QLineEdit*>(QStringLiteral("1237"));
        // Selecting the old text makes the typed 10 replace it rather than extend it.
        length->selectAll();
        QTest::keyClicks(length, QStringLiteral("10"));
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("1")), Qt::LeftButton);
    });
    poll.start();
    // The end points are chosen in image pixels and mapped to the pane, so the length stays
    // sqrt(60² + 80²) = 100 whatever the zoom.
    const QTransform toClient = CMedImage::ImageToClientTransform(image->m_hImage, pane->rect());
    const QPointF a = toClient.map(QPointF(100, 100)), b = toClient.map(QPointF(160, 180));
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent ev(type, at, pane->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(pane, &ev);
    };
    send(QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    // A move changes no button, so the left one appears only among those held; on release it is
    // the reverse.
    send(QEvent::MouseMove, (a + b) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, b, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, b, Qt::LeftButton, Qt::NoButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 10000));
    QCoreApplication::processEvents();

    ASSERT_EQ(unit, QStringLiteral("px")) << "the stored panorama has no spacing of its own";
    EXPECT_EQ(measured, QStringLiteral("100.000"));
    EXPECT_TRUE(image->m_bHasPixelSpacing);
    // 10 mm over 100 pixels is 0.1 mm per pixel, held here as an integer in units of 0.00001 mm:
    // 0.1 × 100000 = 10000. The row stores the same value as the text 0.100.
    EXPECT_EQ(image->m_nPixelSpacingX, 10000);
    EXPECT_EQ(image->m_nPixelSpacingY, 10000);
    CDBQuery q(e.bdb.db);
    ASSERT_TRUE(q.Open("SELECT PIXELSPACING_X, PIXELSPACING_Y FROM image WHERE SOPINSTANCE_UID = ?", {uid}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), QStringLiteral("0.100"));
    EXPECT_EQ(q.GetFieldValue(1), QStringLiteral("0.100"));
    // The other panoramas keep their rows: the same-type box was not set.
    CDBQuery others(e.bdb.db);
    ASSERT_TRUE(others.Open("SELECT COUNT(*) FROM image WHERE TYPE_CODE = '03' AND PIXELSPACING_X = '0.100'"));
    ASSERT_TRUE(others.MoveNext());
    EXPECT_EQ(others.GetFieldValue(0), QStringLiteral("1"));
}

}  // namespace
