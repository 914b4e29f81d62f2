// The film print dialog in the real main view: Image > DICOM Printer on a loaded patient, a two-cell film composed
// from the thumbnail strip and printed on a dcmprscp printer of the test's own; afterwards the grid draws its
// images again.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "FilmDialogDriver.h"
#include "IpAddressCtrl.h"
#include "dicom_print.h"
#include "common/PrintPeer.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
using namespace film_dialog;

// Drives a film print of patient P1 from the main view's pane menu to a printer run by the test,
// and checks that staff with authority 0 are turned away. SetUp leaves at least two filled panes
// with the first one active, since the menu is opened on that pane. The answer to the dialog has
// to be registered before ChooseDicomPrinter is called; the test then waits for the answer, for
// the print result and for the printer's stored files, in that order.
struct FilmE2E : ::testing::Test {
    void SetUp() override
    {
        ASSERT_TRUE(e.Build());
        ASSERT_NE(e.OpenPatientPage(QStringLiteral("P1")), nullptr);
        e.ClickTab(1);
        e.grid->SetLayout(2, 1, 0, 0);
        QCoreApplication::processEvents();
        const auto panes = e.FilledPanes();
        ASSERT_GE(panes.size(), 2u);
        first = panes[0];
        Click(first, first->rect().center());
        ASSERT_TRUE(first->m_bActive);
    }
    void TearDown() override
    {
        // The print settings live in the main ini file, so they are deleted here to keep one
        // test's server, port and layout out of the next. GoogleTest runs TearDown even when an
        // ASSERT in SetUp has failed.
        for (const char* key : {"Server IP", "AE Title", "Port", "LayoutX", "LayoutY", "LayoutMode"})
            tz::IniFile::DeleteKey(GetMainIniPath(), QStringLiteral("Dicom_Print"), QLatin1String(key));
    }
    // "DICOM Printer" chosen in the pane's menu on screen.
    ::testing::AssertionResult ChooseDicomPrinter()
    {
        QTest::mouseClick(first, Qt::RightButton, {}, first->rect().center());
        if (!QTest::qWaitFor([] { return e2e::VisibleMenu() != nullptr; }, 20000))
            return ::testing::AssertionFailure() << "no pane menu";
        QMenu* menu = e2e::VisibleMenu();
        QAction* entry = nullptr;
        // The search is recursive, so an entry inside a submenu is found too. It is matched by its
        // command number, which does not depend on the language of the menu text.
        for (QAction* a : menu->findChildren<QAction*>())
            if (a->data().toInt() == kCmdDicomPrinter)
                entry = a;
        if (!entry)
            return ::testing::AssertionFailure() << "no DICOM Printer entry";
        // The Return key must go to the menu that holds the entry, so a submenu found as its
        // parent replaces the top menu.
        if (QMenu* sub = qobject_cast<QMenu*>(entry->parent()); sub && sub != menu)
            menu = sub;
        menu->setActiveAction(entry);
        QTest::keyClick(menu, Qt::Key_Return);
        return ::testing::AssertionSuccess();
    }
    e2e::EndToEnd e;
    CImageWnd* first = nullptr;
};

TEST_F(FilmE2E, TwoCellFilmPrintedFromThePaneMenu)
{
    PrintPeer printer;
    ASSERT_TRUE(printer.Start()) << printer.Output().toStdString();
    RecordBoxes boxes;
    CMedImage* firstImage = first->Image();
    int placed = 0;
    // An ASSERT that fails inside this lambda leaves only the lambda, not the test. That is why
    // placed is counted here and checked again after the wait. The locals are captured by
    // reference and must outlive the answer.
    const auto answered = AnswerFilmDialog([&](dicom_print* dlg) {
        // Layout "1X2", then a thumbnail and a cell, twice; the second cell zoomed.
        QListWidget* list = dlg->m_lstLayout;
        Click(list->viewport(), list->visualItemRect(list->item(1)).center());
        ASSERT_EQ(dlg->m_nLayoutMode, 1);
        for (int cell = 0; cell < 2; ++cell) {
            Click(dlg->m_wndThumbs, QPoint(60, 50 + 100 * cell));
            Click(dlg->Cell(cell), dlg->Cell(cell)->rect().center());
            placed += dlg->Cell(cell)->Image() ? 1 : 0;
        }
        dlg->m_sldZoom->setValue(150);
        dlg->m_ipServer->SetAddress(127, 0, 0, 1);
        dlg->m_edtAETitle->setText(printer.AeTitle());
        dlg->m_edtPort->setText(QString::number(printer.Port()));
        dlg->grab().save(e2e::ShotFolder() + QStringLiteral("/film_print_e2e.png"));
        Click(dlg->m_btnPrint, dlg->m_btnPrint->rect().center());
    });
    ASSERT_TRUE(ChooseDicomPrinter());
    ASSERT_TRUE(QTest::qWaitFor([&] { return *answered; }, 120000));
    EXPECT_EQ(placed, 2);
    dicom_print* dlg = FilmPrintDialogOf(e.grid);
    EXPECT_FALSE(dlg->isVisible());
    // The dialog is already hidden while the print may still be running; -1 stands for no result
    // yet, and 1 is the result expected here.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->LastPrintResult() != -1; }, 60000));
    EXPECT_EQ(dlg->LastPrintResult(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return printer.StoredPrints().size() == 1; }, 20000)) << printer.AllFiles().toStdString();
    const QStringList stored = printer.StoredImages();
    ASSERT_EQ(stored.size(), 1);
    ASSERT_EQ(dlg->m_arrFilmFiles.size(), 1);
    // Rows (0028,0010) of the image the printer stored must equal those of the film file kept by
    // the dialog, which ties the received image to the film that was composed.
    EXPECT_EQ(PrintPeer::Value(stored[0], QStringLiteral("0028,0010")),
              PrintPeer::Value(dlg->m_arrFilmFiles[0], QStringLiteral("0028,0010")));
    EXPECT_EQ(PrintPeer::Value(dlg->m_arrFilmFiles[0], QStringLiteral("0010,0020")), QStringLiteral("P1"));

    // The grid's first pane draws its image again, outside any film cell.
    EXPECT_EQ(first->Image(), firstImage);
    EXPECT_EQ(firstImage->m_pWnd, first);
    EXPECT_EQ(firstImage->m_nCurrentCell, dicom_print::kNoCell);
    for (CImageWnd* pane : e.FilledPanes())
        EXPECT_EQ(pane->Image()->m_pWnd, pane);
    EXPECT_GT(e2e::GrabLevels(first, QStringLiteral("film_print_after")), 2);
}

TEST_F(FilmE2E, StaffWithoutOutputRightsAreRefused)
{
    e.view->m_Cfg.m_nAuthority = 0;
    RecordBoxes boxes;
    // The command counts as handled even when it is refused, so true is expected along with the
    // message.
    ASSERT_TRUE(e.grid->OnCommand(kCmdDicomPrinter));
    EXPECT_TRUE(boxes.Shown(GetMultiString(20, 25)));
    EXPECT_EQ(e.grid->findChild<dicom_print*>(), nullptr) << "no dialog was made";
}

} // namespace
