// The implant library in the real main view: the toolbar's Draw menu opens the library for the selected,
// calibrated pane, the library is answered with Done, and a click on the pane places the picture in true size.
#include "ViewerE2ECommon.h"

#include "CImplantDlg.h"
#include "CToolbarDlg.h"
#include "IAPController.h"
#include "ImageData.h"
#include "Paths.h"

#include "AppConfig.h"
#include "common/AsSoonAs.h"
#include "common/RunTool.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>
#include <QToolButton>

namespace {
using namespace e2e;

TEST(ImplantEndToEnd, DrawMenuLibraryThenClickPlacesTheChosenPictureInTrueSize)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    // The library of the program folder the main view runs in.
    const QString picture = GetExeFolder() + "Implant/USER/0001_Fixture_4.00_10.00_0.00_0.00_4.00_10.00.png";
    QDir().mkpath(QFileInfo(picture).absolutePath());
    ASSERT_EQ(RunTool("convert", {"-size", "40x100", "xc:none", "-fill", "white", "-draw", "rectangle 2,2,37,97",
                                  "PNG32:" + picture})
                  .code,
              0);
    RecordBoxes boxes;
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);

    CSelPatForm* form = e.tabs->SelPatForm();
    ASSERT_TRUE(e.SelectPatient("P1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->m_bImagesLoading && !e.grid->IsLoading(); }, 60000));
    e.ClickTab(5);
    ASSERT_EQ(e.grid->m_nViewMode, kModePano);
    std::vector<CImageWnd*> panes = e.FilledPanes();
    ASSERT_FALSE(panes.empty());
    CImageWnd* pane = panes[0];
    QTest::mouseClick(pane, Qt::LeftButton, {}, pane->rect().center());
    QCoreApplication::processEvents();
    ASSERT_TRUE(pane->m_bActive);
    CMedImage* image = pane->Image();
    ASSERT_NE(image, nullptr);
    // The shown panorama's row carries its calibration, 0.1 mm per pixel both ways; the library reads it.
    ASSERT_TRUE(WriteImagePixelSpacing(e.bdb.db, image->m_Info.SOPInstanceUID, 0.1, 0.1));
    image->m_Overlay.m_fPixelSpacingX = image->m_Overlay.m_fPixelSpacingY = 0.1f;

    // Draw > implant list; the library answered with Done on its first row.
    QToolButton* draw = toolbar->Button(kTbDraw);
    ASSERT_NE(draw, nullptr);
    QTest::mouseClick(draw, Qt::LeftButton);
    QMenu* menu = toolbar->DrawMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000));
    // The implant entry opens a submenu holding the library command.
    QAction* list = nullptr;
    QAction* implant = nullptr;
    for (QAction* a : menu->actions())
        if (QMenu* sub = a->menu())
            for (QAction* s : sub->actions())
                if (s->data().toInt() == kCmdImplantList) {
                    list = s;
                    implant = a;
                }
    ASSERT_NE(list, nullptr);
    QMenu* submenu = implant->menu();
    QTest::mouseMove(menu, menu->actionGeometry(implant).center());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(implant).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return submenu->isVisible(); }, 30000));
    bool answered = false;
    testwait::AsSoonAs(
        [&answered] {
            auto* dlg = qobject_cast<CImplantDlg*>(QApplication::activeModalWidget());
            if (!dlg)
                return false;
            answered = true;
            dlg->grab().save(ShotFolder() + "/implant_library.png");
            QTest::keyClick(dlg, Qt::Key_Return);
            return true;
        },
        pane);
    QTest::mouseClick(submenu, Qt::LeftButton, {}, submenu->actionGeometry(list).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.calls().empty()) << boxes.calls().front().text.toStdString();
    EXPECT_EQ(pane->ImplantItem().FilePath, picture);
    EXPECT_EQ(pane->m_nTool, int(kToolImplant));
    EXPECT_EQ(toolbar->PressedModeButton(), int(kTbDraw));

    // A click on the pane places the picture: 4 x 10 mm at 0.1 mm per pixel.
    const size_t before = image->m_Overlay.m_objects.size();
    const QPoint at = pane->rect().center() - QPoint(30, 30);
    QTest::mouseClick(pane, Qt::LeftButton, {}, at);
    QCoreApplication::processEvents();
    ASSERT_EQ(image->m_Overlay.m_objects.size(), before + 1);
    auto* placed = dynamic_cast<IAPImage*>(image->m_Overlay.m_objects.back());
    ASSERT_NE(placed, nullptr);
    EXPECT_TRUE(placed->m_bImplant);
    EXPECT_FALSE(placed->m_pPicture.isNull());
    EXPECT_FLOAT_EQ(placed->m_rect.Width, 40.0f);
    EXPECT_FLOAT_EQ(placed->m_rect.Height, 100.0f);
    EXPECT_FLOAT_EQ(image->m_Overlay.m_fPixelSpacingX, 0.1f);
    EXPECT_EQ(tz::ToNativePath(tz::IniFile::ReadString(GetMainIniPath(), "Implant", "LastImplantPath")), picture);
    pane->grab().save(ShotFolder() + "/implant_placed.png");
    QFile::remove(picture);
}

}  // namespace
