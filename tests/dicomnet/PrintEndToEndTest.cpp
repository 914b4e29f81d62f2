// Printing in the real main view: the magnifier's DICOM Print of a pane's zoom area on a dcmprscp printer of the
// test's own, and what stops it before anything is sent.
#include "viewer_e2e/ViewerE2ECommon.h"

#include "CDicomPrinterDlg.h"
#include "IpAddressCtrl.h"
#include "MagnifierPrint.h"
#include "PaperPrint.h"
#include "IAPController.h"
#include "common/PdfReadBack.h"
#include "common/PrintPeer.h"
#include "common/RunTool.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

void SetIni(const QString& section, const QString& key, const QString& value)
{
    tz::IniFile::WriteString(GetMainIniPath(), section, key, value);
    tz::ImageSettings::Reload();
}

// Answers the printer settings dialog once it is up: fill shows what to type, then Print or Cancel. The flag is
// set once answered; when a wait of the test sees it, the command that ran the dialog has returned.
std::shared_ptr<bool> AnswerPrinterDialog(const std::function<void(CDicomPrinterDlg*)>& fill, bool print)
{
    auto answered = std::make_shared<bool>(false);
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, fill, print, answered] {
        auto* dlg = qobject_cast<CDicomPrinterDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible())
            return;
        poll->stop();
        poll->deleteLater();
        if (fill)
            fill(dlg);
        dlg->findChild<QPushButton*>(print ? QStringLiteral("1") : QStringLiteral("2"))->click();
        *answered = true;
    });
    poll->start(20);
    return answered;
}

// The zoom area of a pane captured as the magnifier does at its end, then picked by a right release on its inset.
::testing::AssertionResult CaptureAndPickZoomArea(CImageWnd* pane, int* slot)
{
    CMedImage* image = pane->Image();
    if (!image || !image->m_bPrintZoomArea)
        return ::testing::AssertionFailure() << "no image with zoom areas";
    *slot = image->m_nZoomAreaNext;
    pane->m_pOverlay->m_bUseCursorOverride = true;
    pane->m_pOverlay->m_ptCursorOverride = QPoint(image->m_nWidth / 2, image->m_nHeight / 2);
    pane->m_pOverlay->m_bMagnifierOn = true;
    pane->m_pOverlay->m_nImageWidth = image->m_nWidth;
    pane->m_pOverlay->m_nImageHeight = image->m_nHeight;
    pane->SetMouseMode(kMouseMagnifier);
    QTest::mouseRelease(pane, Qt::RightButton, {}, pane->rect().center());
    QCoreApplication::processEvents();
    const ZOOM_AREA_FRAME& f = image->m_ZoomAreaFrame[*slot];
    if (!f.filled)
        return ::testing::AssertionFailure() << "slot not filled";
    double zoom = image->m_dZoom;
    if (const ik::DisplayState* d = ik::Display(image->m_hImage))
        zoom = d->zoomX;
    const double offX = (pane->width() - image->m_nWidth * zoom) / 2.0;
    const double offY = (pane->height() - image->m_nHeight * zoom) / 2.0;
    const QPoint inset(int(offX + (f.left + f.right) / 2.0 * zoom), int(offY + (f.top + f.bottom) / 2.0 * zoom));
    QTest::mouseClick(pane, Qt::RightButton, {}, inset);
    if (pane->m_nZoomAreaIndex != *slot)
        return ::testing::AssertionFailure() << "inset not hit: " << pane->m_nZoomAreaIndex;
    // The right click brings up the zoom area's menu; it is answered by ChooseDicomPrint or closed here.
    if (!QTest::qWaitFor([] { return e2e::VisibleMenu() != nullptr; }, 20000))
        return ::testing::AssertionFailure() << "no zoom area menu";
    return ::testing::AssertionSuccess();
}

// "DICOM Print" chosen in the zoom area menu on screen.
::testing::AssertionResult ChooseDicomPrint()
{
    QMenu* menu = e2e::VisibleMenu();
    if (!menu)
        return ::testing::AssertionFailure() << "no menu";
    QAction* print = e2e::EntryTitled(menu, GetMultiString(14, 79));
    if (!print)
        return ::testing::AssertionFailure() << "no DICOM Print entry";
    menu->setActiveAction(print);
    QTest::keyClick(menu, Qt::Key_Return);
    if (!QTest::qWaitFor([] { return e2e::VisibleMenu() == nullptr; }, 20000))
        return ::testing::AssertionFailure() << "menu still open";
    QCoreApplication::processEvents();
    return ::testing::AssertionSuccess();
}

struct PrintE2E : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(e.Build());
        // Before the images load: each image reads the switch when it is made.
        SetIni(QStringLiteral("SAVE"), QStringLiteral("PrintZoomArea"), QStringLiteral("1"));
        ASSERT_NE(e.OpenPatientPage(QStringLiteral("P1")), nullptr);
        e.ClickTab(1);
        e.grid->SetLayout(1, 1, 0, 0);
        QCoreApplication::processEvents();
        const auto panes = e.FilledPanes();
        ASSERT_FALSE(panes.empty());
        pane = panes[0];
        QTest::mouseClick(pane, Qt::LeftButton, {}, pane->rect().center());
        QCoreApplication::processEvents();
        ASSERT_TRUE(pane->m_bActive);
    }
    void TearDown() override
    {
        SetIni(QStringLiteral("SAVE"), QStringLiteral("PrintZoomArea"), QStringLiteral("0"));
        for (const char* key : {"Server IP", "AE Title", "Port", "Image Display Format", "Copies"})
            tz::IniFile::DeleteKey(GetMainIniPath(), QStringLiteral("Dicom_Print"), QLatin1String(key));
    }
    e2e::EndToEnd e;
    CImageWnd* pane = nullptr;
};

TEST_F(PrintE2E, MagnifierDicomPrintPrintsTheZoomAreaAsOneFilm)
{
    PrintPeer printer;
    ASSERT_TRUE(printer.Start()) << printer.Output().toStdString();
    int slot = -1;
    ASSERT_TRUE(CaptureAndPickZoomArea(pane, &slot));

    const auto answered = AnswerPrinterDialog(
        [&](CDicomPrinterDlg* dlg) {
            dlg->m_ipServer->SetAddress(127, 0, 0, 1);
            dlg->m_edtAETitle->setText(printer.AeTitle());
            dlg->m_edtPort->setText(QString::number(printer.Port()));
            dlg->m_edtCopies->setText(QStringLiteral("2"));
        },
        true);
    // Boxes are shown for real: the success box stays until the viewer's timer 2 closes it, and only then does
    // the job end.
    struct ShownBoxes
    {
        ShownBoxes() { tz::SetOffscreenMessageBoxesShown(true); }
        ~ShownBoxes() { tz::SetOffscreenMessageBoxesShown(false); }
    } shown;
    ASSERT_TRUE(ChooseDicomPrint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return *answered; }, 120000));
    const tz::JobHandle job = LastDicomPrintJob();
    ASSERT_TRUE(job.IsValid());
    // The box runs its own event loop: a timer looks for it from there.
    bool boxUp = false;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            boxUp = boxUp || (w->isVisible() && w->windowTitle() == GetMultiString(19, 13));
    });
    look.start(50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.IsSettled(); }, 20000));
    EXPECT_TRUE(boxUp) << "the success box was shown";
    EXPECT_FALSE(e.grid->HasTimer(2));

    ASSERT_EQ(e.grid->m_arrDicomPrintFiles.size(), 1);
    const QString file = e.grid->m_arrDicomPrintFiles[0];
    EXPECT_TRUE(file.endsWith(QStringLiteral("/zoom_%1.dcm").arg(slot)));
    // The print file: uncompressed 8-bit MONOCHROME2, a picture of the composed page.
    const QString header = RunTool(QStringLiteral("dcmdump"), {QStringLiteral("-M"), file}).out;
    EXPECT_TRUE(header.contains(QStringLiteral("=LittleEndianExplicit"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("(0028,0004) CS [MONOCHROME2]"))) << header.toStdString();
    EXPECT_TRUE(header.contains(QStringLiteral("(0028,0100) US 8"))) << header.toStdString();
    const QString rows = e2e::DumpValue(file, "0028,0010");
    const QString cols = e2e::DumpValue(file, "0028,0011");
    ASSERT_FALSE(rows.isEmpty());

    // One film of one image box with that picture, and what the dialog stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return printer.StoredPrints().size() == 1; }, 20000)) << printer.AllFiles().toStdString();
    const QString film = printer.StoredPrints()[0];
    EXPECT_EQ(PrintPeer::Value(film, QStringLiteral("2010,0010")), QStringLiteral("STANDARD\\1,1"));
    EXPECT_EQ(PrintPeer::Value(film, QStringLiteral("2010,0050")), QStringLiteral("11INX14IN"));
    const QString dump = printer.Output();
    EXPECT_EQ(dump.count(QStringLiteral("(2000,0010) IS [2]")), 2) << "the copies typed in the dialog";
    EXPECT_EQ(dump.count(QStringLiteral("(2000,0020) CS [MED]")), 2);
    const QStringList images = printer.StoredImages();
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(e2e::DumpValue(images[0], "0028,0010"), rows);
    EXPECT_EQ(e2e::DumpValue(images[0], "0028,0011"), cols);
}

TEST_F(PrintE2E, WhatStopsTheMagnifierPrintBeforeAnythingIsSent)
{
    int slot = -1;
    ASSERT_TRUE(CaptureAndPickZoomArea(pane, &slot));
    RecordBoxes boxes;

    // Staff without output rights.
    e.view->m_Cfg.m_nAuthority = 0;
    ASSERT_TRUE(ChooseDicomPrint());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.calls().empty(); }, 10000));
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 25));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 24));
    e.view->m_Cfg.m_nAuthority = 1;

    // The settings dialog cancelled: no file, no job.
    tz::ClearRecordedMessageBoxes();
    const tz::JobHandle before = LastDicomPrintJob();
    const QString dcm = QDir(CImageWnd::ZoomAreaFolder(e.grid->Config())).filePath(QStringLiteral("zoom_%1.dcm").arg(slot));
    QFile::remove(dcm);
    AnswerPrinterDialog({}, false);
    ASSERT_TRUE(e.grid->OnCommand(kCmdZoomAreaPrint));
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_FALSE(QFile::exists(dcm));
    EXPECT_EQ(LastDicomPrintJob().IsValid(), before.IsValid());

    // No AE title: the job tells so and opens nothing.
    AnswerPrinterDialog([](CDicomPrinterDlg* dlg) { dlg->m_edtAETitle->clear(); }, true);
    ASSERT_TRUE(e.grid->OnCommand(kCmdZoomAreaPrint));
    const tz::JobHandle job = LastDicomPrintJob();
    ASSERT_TRUE(job.IsValid());
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.IsSettled(); }, 30000));
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(19, 7));
    EXPECT_TRUE(QFile::exists(dcm)) << "the print file is made before the job starts";

    // The picture gone: nothing to print is a failure, never the success box.
    PrintPeer printer;
    ASSERT_TRUE(printer.Start()) << printer.Output().toStdString();
    tz::ClearRecordedMessageBoxes();
    QFile::remove(QDir(CImageWnd::ZoomAreaFolder(e.grid->Config())).filePath(QStringLiteral("zoom_%1.jpg").arg(slot)));
    AnswerPrinterDialog(
        [&](CDicomPrinterDlg* dlg) {
            dlg->m_ipServer->SetAddress(127, 0, 0, 1);
            dlg->m_edtAETitle->setText(printer.AeTitle());
            dlg->m_edtPort->setText(QString::number(printer.Port()));
        },
        true);
    ASSERT_TRUE(e.grid->OnCommand(kCmdZoomAreaPrint));
    const tz::JobHandle empty = LastDicomPrintJob();
    ASSERT_TRUE(QTest::qWaitFor([&] { return empty.IsSettled(); }, 30000));
    EXPECT_TRUE(e.grid->m_arrDicomPrintFiles.isEmpty());
    EXPECT_FALSE(boxes.Shown(GetMultiString(19, 12)));
    ASSERT_FALSE(boxes.calls().empty());
    EXPECT_TRUE(boxes.calls().back().text.contains(QStringLiteral("[Error Code]"))) << boxes.calls().back().text.toStdString();
    EXPECT_EQ(boxes.calls().back().caption, GetMultiString(20, 3));
    EXPECT_TRUE(printer.StoredPrints().isEmpty());
}

TEST_F(PrintE2E, ImageMenuPrintAndCtrlPWriteThePdf)
{
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    QString pdf;
    int dialogs = 0;
    SetPrinterDialogHook([&](QPrinter& printer, QWidget*) {
        ++dialogs;
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    });
    struct Unhook
    {
        ~Unhook() { SetPrinterDialogHook(nullptr); }
    } unhook;
    RecordBoxes boxes(IDNO);  // a calibrated image asks for true size: fitted here
    // A panorama wider than high prints on a landscape page.
    ASSERT_GT(pane->Image()->m_nWidth, pane->Image()->m_nHeight);
    pdf = out.filePath(QStringLiteral("menu.pdf"));
    ASSERT_TRUE(e.grid->OnCommand(kCmdPrintImage));
    ASSERT_TRUE(QFile::exists(pdf));
    QSizeF page = pdfread::PageSizePts(pdf);
    EXPECT_GT(page.width(), page.height());
    EXPECT_EQ(pdfread::Pages(pdf), 1);
    const auto images = pdfread::Images(pdf);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].width, pane->Image()->m_nWidth);

    // Ctrl+P outside the consultation board prints the same way.
    pdf = out.filePath(QStringLiteral("ctrlp.pdf"));
    e.grid->OnPrintAccelerator();
    ASSERT_TRUE(QFile::exists(pdf));
    page = pdfread::PageSizePts(pdf);
    EXPECT_GT(page.width(), page.height());
    EXPECT_EQ(dialogs, 2);
}

} // namespace
