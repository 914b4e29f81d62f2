// After a film print from Image > DICOM Printer every pane of the grid draws its own image again as it did before:
// its information texts, its zoom and its overlay, whether or not its image went into a film cell.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "DrawInput.h"
#include "FilmDialogDriver.h"

#include "IAPController.h"
#include "IpAddressCtrl.h"
#include "dicom_print.h"
#include "dicom_print_thumbnail.h"
#include "common/PrintPeer.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
using namespace film_dialog;

struct PaneState {
    bool infoTexts = false;
    double zoom = 0, fitZoom = 0;
    float overlayZoom = 0;
    QImage shot;
};

PaneState StateOf(CImageWnd* pane)
{
    CMedImage* image = pane->Image();
    return {image->m_bShowInfoText, image->m_dZoom, image->m_dFitZoom, image->m_Overlay.m_fZoom,
            pane->grab().toImage()};
}

struct FilmPanesE2E : ::testing::Test {
    void TearDown() override
    {
        for (const char* key : {"Server IP", "AE Title", "Port", "LayoutX", "LayoutY", "LayoutMode"})
            tz::IniFile::DeleteKey(GetMainIniPath(), QStringLiteral("Dicom_Print"), QLatin1String(key));
    }
    e2e::EndToEnd e;
};

TEST_F(FilmPanesE2E, EveryPaneShowsItsOwnTextsAndZoomAfterTheFilmIsPrinted)
{
    ASSERT_TRUE(e.Build());
    ASSERT_NE(e.OpenPatientPage(QStringLiteral("P1")), nullptr);
    e.ClickTab(1);
    e.grid->SetLayout(2, 2, 0, 0);
    QCoreApplication::processEvents();
    const std::vector<CImageWnd*> panes = e.FilledPanes();
    ASSERT_EQ(panes.size(), 4u);
    // A freehand line on the second pane's image, which goes into the film, must stay on its pixels.
    auto* toolbar = dynamic_cast<CToolbarDlg*>(e.view->ToolbarDlg());
    ASSERT_NE(toolbar, nullptr);
    Click(panes[1], panes[1]->rect().center());
    ASSERT_TRUE(draw_input::ChooseDrawTool(toolbar, kCmdFreehand));
    const QSizeF size = panes[1]->size();
    std::vector<QPointF> stroke;
    for (int i = 0; i <= 10; ++i)
        stroke.push_back(QPointF(size.width() * (0.3 + 0.04 * i), size.height() * (0.4 + 0.02 * i)));
    draw_input::DragThrough(panes[1], stroke);
    ASSERT_EQ(panes[1]->Image()->m_Overlay.m_objects.size(), 1u);
    QTest::mouseClick(toolbar->Button(kTbSelect), Qt::LeftButton);
    QCoreApplication::processEvents();
    Click(panes[0], panes[0]->rect().center());
    ASSERT_TRUE(panes[0]->m_bActive);

    std::vector<PaneState> before;
    for (size_t i = 0; i < panes.size(); ++i) {
        before.push_back(StateOf(panes[i]));
        before.back().shot.save(e2e::ShotFolder() + QStringLiteral("/film_panes_before_%1.png").arg(i));
        ASSERT_TRUE(before.back().infoTexts) << "pane " << i;
    }

    PrintPeer printer;
    ASSERT_TRUE(printer.Start()) << printer.Output().toStdString();
    RecordBoxes boxes;
    // The images of the second and the fourth pane go into the film's two cells; the others stay out of it.
    const std::vector<CMedImage*> filmed{panes[1]->Image(), panes[3]->Image()};
    int placed = 0;
    const auto ran = AnswerFilmDialog([&](dicom_print* dlg) {
        QListWidget* list = dlg->m_lstLayout;
        Click(list->viewport(), list->visualItemRect(list->item(2)).center());  // "2X1"
        ASSERT_EQ(dlg->m_nLayoutMode, 2);
        for (int cell = 0; cell < 2; ++cell) {
            const auto at = std::find(dlg->m_arrImages.begin(), dlg->m_arrImages.end(), filmed[size_t(cell)]);
            ASSERT_NE(at, dlg->m_arrImages.end());
            const int row = int(at - dlg->m_arrImages.begin());
            const auto yOfRow = [&] {
                return row * dicom_print_thumbnail::kRowHeight + dicom_print_thumbnail::kRowHeight / 2 -
                       dlg->m_wndThumbs->ScrollY();
            };
            // The strip shows three rows: a row below them is brought up with the wheel, as staff do.
            for (int turns = 0; yOfRow() >= dlg->m_wndThumbs->height() && turns < 20; ++turns)
                e2e::WheelOn(dlg->m_wndThumbs, -120);
            for (int turns = 0; yOfRow() < 0 && turns < 20; ++turns)
                e2e::WheelOn(dlg->m_wndThumbs, 120);
            const int y = yOfRow();
            ASSERT_TRUE(y >= 0 && y < dlg->m_wndThumbs->height()) << "thumbnail " << row << " is off the strip";
            Click(dlg->m_wndThumbs, QPoint(60, y));
            Click(dlg->Cell(cell), dlg->Cell(cell)->rect().center());
            placed += dlg->Cell(cell)->Image() == filmed[size_t(cell)] ? 1 : 0;
        }
        dlg->m_ipServer->SetAddress(127, 0, 0, 1);
        dlg->m_edtAETitle->setText(printer.AeTitle());
        dlg->m_edtPort->setText(QString::number(printer.Port()));
        Click(dlg->m_btnPrint, dlg->m_btnPrint->rect().center());
    });
    // "DICOM Printer" chosen in the first pane's menu.
    QTest::mouseClick(panes[0], Qt::RightButton, {}, panes[0]->rect().center());
    ASSERT_TRUE(QTest::qWaitFor([] { return e2e::VisibleMenu() != nullptr; }, 20000));
    QMenu* menu = e2e::VisibleMenu();
    QAction* entry = nullptr;
    for (QAction* a : menu->findChildren<QAction*>())
        if (a->data().toInt() == kCmdDicomPrinter)
            entry = a;
    ASSERT_NE(entry, nullptr);
    if (QMenu* sub = qobject_cast<QMenu*>(entry->parent()); sub && sub != menu)
        menu = sub;
    menu->setActiveAction(entry);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return *ran; }, 120000));
    ASSERT_EQ(placed, 2);
    dicom_print* dlg = FilmPrintDialogOf(e.grid);
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->LastPrintResult() != -1; }, 60000));
    ASSERT_EQ(dlg->LastPrintResult(), 1) << boxes.Texts().join('\n').toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return printer.StoredPrints().size() == 1; }, 20000));
    QCoreApplication::processEvents();

    ASSERT_EQ(e.FilledPanes(), panes);
    for (size_t i = 0; i < panes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "pane " << i);
        CMedImage* image = panes[i]->Image();
        EXPECT_EQ(image->m_pWnd, panes[i]);
        EXPECT_EQ(image->m_nCurrentCell, dicom_print::kNoCell);
        const PaneState after = StateOf(panes[i]);
        after.shot.save(e2e::ShotFolder() + QStringLiteral("/film_panes_after_%1.png").arg(i));
        EXPECT_TRUE(after.infoTexts);
        EXPECT_DOUBLE_EQ(after.zoom, before[i].zoom);
        EXPECT_DOUBLE_EQ(after.fitZoom, before[i].fitZoom);
        EXPECT_FLOAT_EQ(after.overlayZoom, before[i].overlayZoom);
        // What the user sees: the pane as it was, texts and all.
        EXPECT_TRUE(after.shot == before[i].shot);
    }
}

} // namespace
