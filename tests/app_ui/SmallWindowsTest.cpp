/*
 * Checks the small message and loading windows and the picture helpers behind the image buttons.
 * The dialogs are driven by real events, by direct OnTimer calls or from a second thread, and are
 * then read through their child widgets, found by control number. The picture tests compare
 * addresses, rectangles and single pixels, so they need no stored pictures.
 */
#include "UiTestCommon.h"

#include "CLoadingDlg.h"
#include "CMsgDlg.h"
#include "ImageControls.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <thread>

TEST(MsgDlg, OneAndTwoLineLayouts)
{
    TempHome home;
    {
        CMsgDlg dlg("Title", "Only one line");
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Title");
        // One line of text uses label 1104 alone; two lines use 1102 and 1103 and hide 1104. The
        // window must be shown first, as a child of a hidden window never counts as visible.
        EXPECT_TRUE(dlg.findChild<QLabel*>("1104")->isVisible());
        EXPECT_FALSE(dlg.findChild<QLabel*>("1102")->isVisible());
        EXPECT_EQ(dlg.findChild<QLabel*>("1104")->text(), "Only one line");
        EXPECT_EQ(dlg.findChild<QPushButton*>("1")->text(), GetMultiString(0, 7));
    }
    {
        CMsgDlg dlg("T", "x");
        // Replaces both the title and the text given to the constructor; the line break decides
        // the layout.
        dlg.SetMessage("Saved", "First\r\nSecond");
        dlg.show();
        EXPECT_EQ(dlg.windowTitle(), "Saved");
        EXPECT_EQ(dlg.findChild<QLabel*>("1102")->text(), "First");
        EXPECT_EQ(dlg.findChild<QLabel*>("1103")->text(), "Second");
        EXPECT_FALSE(dlg.findChild<QLabel*>("1104")->isVisible());
    }
}

TEST(MsgDlg, ClosesItselfAfterOneTickAndIgnoresEscape)
{
    TempHome home;
    CMsgDlg dlg("T", "text");
    // Escape must not end the window; the timer must.
    QTimer::singleShot(100, &dlg, [&] {
        // Sent to the button because that is where a key would arrive; a key the button does not
        // use passes on to the dialog.
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(dlg.findChild<QPushButton*>("1"), &esc);
        EXPECT_TRUE(dlg.isVisible());
    });
    // Nobody presses a button here, so only the dialog's own timer can end exec().
    const int r = dlg.exec();
    EXPECT_EQ(r, QDialog::Accepted);
    EXPECT_EQ(dlg.m_nTicks, 1);
}

TEST(LoadingDlg, AnimationSteps)
{
    TempHome home;
    CLoadingDlg dlg;
    EXPECT_EQ(dlg.Message(), GetMultiString(20, 0));
    EXPECT_EQ(dlg.findChild<QPushButton*>("2")->text(), GetMultiString(18, 84));
    // From 0: unchanged, then ".", "..", "....", then the cycle again.
    dlg.SetMessage("Saving...");
    dlg.m_nStep = 0;
    // Step 0 leaves the text alone, steps 1 and 2 show that many dots, and step 3 shows four and
    // returns to 1. Three dots therefore appear only in the original text.
    const char* expected[] = {"Saving...", "Saving.", "Saving..", "Saving....", "Saving."};
    for (const char* e : expected) {
        dlg.OnTimer(1000);
        EXPECT_EQ(dlg.Message(), QString::fromLatin1(e));
    }
    // A step left at 3 from an earlier job shows four dots first.
    dlg.m_nStep = 3;
    dlg.OnTimer(1000);
    EXPECT_EQ(dlg.Message(), "Saving....");
    EXPECT_EQ(dlg.m_nStep.load(), 1);
    // The step is 1 by now, so a tick that was wrongly accepted would move it to 2.
    dlg.OnTimer(77);  // other timers do nothing
    EXPECT_EQ(dlg.m_nStep.load(), 1);
}

TEST(LoadingDlg, ProgressAndCancelFromWorker)
{
    TempHome home;
    CLoadingDlg dlg;
    dlg.show();
    // Set as the worker's last act. Joining straight away would hang, because the worker waits for
    // this thread to handle its calls.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        dlg.SetProgressRange(40);
        dlg.SetProgressPos(12);
        dlg.SetMessage("Saving...");
        done = true;
    });
    // The worker's calls wait for this thread, so keep handling events until it is through.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(dlg.ProgressValue(), 12);
    EXPECT_EQ(dlg.ProgressMaximum(), 40);
    EXPECT_EQ(dlg.Message(), "Saving...");
    dlg.SetProgressRange(0);
    EXPECT_EQ(dlg.ProgressMaximum(), 0);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Escape must not count as a cancel; only the button sets the flag, and it hides the window
    // too.
    QCoreApplication::sendEvent(&dlg, &esc);
    EXPECT_EQ(dlg.m_bCancel.load(), 0);
    dlg.findChild<QPushButton*>("2")->click();
    EXPECT_EQ(dlg.m_bCancel.load(), 1);
    EXPECT_FALSE(dlg.isVisible());
}

TEST(ImageControls, FitRectTable)
{
    struct Case { QSize btn, img; QRect r; };
    // The picture keeps its proportions, fills the tighter side and is centred on the other.
    // 200x100 in 100x100 is halved to 100x50, which leaves 25 above and below. A button without
    // width gives an empty rectangle.
    const Case cases[] = {
        {{100, 50}, {50, 50}, {25, 0, 50, 50}},    // wider button: full height
        {{50, 100}, {50, 50}, {0, 25, 50, 50}},    // taller button: full width
        {{100, 100}, {200, 100}, {0, 25, 100, 50}},
        {{90, 30}, {3, 1}, {0, 0, 90, 30}},
        {{0, 10}, {10, 10}, QRect()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CBitmapButtonGp::FitRect(c.btn, c.img), c.r) << c.btn.width() << "x" << c.btn.height();
}

TEST(ImageControls, ButtonPictureRules)
{
    EnsureApp();
    CBitmapButtonGp b;
    EXPECT_EQ(b.ChooseImage(), nullptr);  // no normal picture: nothing drawn
    QImage n(4, 4, QImage::Format_RGB32), s(4, 4, QImage::Format_RGB32), h(4, 4, QImage::Format_RGB32),
        d(4, 4, QImage::Format_RGB32);
    // The slot holds a copy, so the checks compare with the slot's own address and not with `n`.
    ReplaceBitmapWithClone(b.m_pNormal, &n);
    EXPECT_EQ(b.ChooseImage(), b.m_pNormal.get());
    ReplaceBitmapWithClone(b.m_pHover, &h);
    b.m_bHovering = true;
    EXPECT_EQ(b.ChooseImage(), b.m_pHover.get());
    ReplaceBitmapWithClone(b.m_pDisabled, &d);
    b.setEnabled(false);
    EXPECT_EQ(b.ChooseImage(), b.m_pHover.get());  // hover outranks disabled
    b.m_bHovering = false;
    EXPECT_EQ(b.ChooseImage(), b.m_pDisabled.get());
    b.m_bToggled = true;
    EXPECT_EQ(b.ChooseImage(), b.m_pDisabled.get());  // toggled needs a selected picture
    ReplaceBitmapWithClone(b.m_pSelected, &s);
    // Once it has a picture, the toggled state outranks disabled.
    EXPECT_EQ(b.ChooseImage(), b.m_pSelected.get());
    // The button paints black around the centred picture.
    b.setEnabled(true);
    b.m_bToggled = false;
    // The 2x2 picture grows to 10x10 and starts at x = 5, so x = 1 lies in the black border and x
    // = 10 inside the picture.
    b.resize(20, 10);
    QImage red(2, 2, QImage::Format_RGB32);
    red.fill(Qt::red);
    ReplaceBitmapWithClone(b.m_pNormal, &red);
    const QImage shot = b.grab().toImage();
    EXPECT_EQ(shot.pixelColor(1, 5), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(10, 5), QColor(Qt::red));
}

TEST(ImageControls, SlotsFilesAndCursor)
{
    TempHome home;
    ImageSlot slot;
    const QString good = home.path() + "/p.png";
    QImage img(3, 2, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixel(1, 1, qRgb(10, 20, 30));
    ASSERT_TRUE(img.save(good));
    ReplaceBitmapFromFile(slot, &good);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->size(), QSize(3, 2));
    const QString bad = home.path() + "/bad.png";
    WriteFile(bad, "not a picture");
    // A failed load empties the slot; the picture loaded before is not kept.
    ReplaceBitmapFromFile(slot, &bad);
    EXPECT_FALSE(slot);
    ReplaceBitmapFromFile(slot, nullptr);
    EXPECT_FALSE(slot);
    EXPECT_EQ(LoadPngResourceBitmap(123456), nullptr);

    QImage mask, color;
    // White in the source stands for transparent: white in the mask and black in the colour image.
    // Any other pixel, like the one at (1, 1), is black in the mask and keeps its colour.
    BuildCursorImages(img, &mask, &color);
    EXPECT_EQ(QColor(mask.pixel(0, 0)), QColor(Qt::white));
    EXPECT_EQ(QColor(color.pixel(0, 0)), QColor(Qt::black));
    EXPECT_EQ(QColor(mask.pixel(1, 1)), QColor(Qt::black));
    EXPECT_EQ(QColor(color.pixel(1, 1)), QColor(10, 20, 30));
    EXPECT_TRUE(CreateCursorFromBitmap(&img).has_value());
    EXPECT_FALSE(CreateCursorFromBitmap(nullptr).has_value());

    QString spacing;
    GetTwainSpacing(spacing);
    // Without an entry in the INI file the spacing falls back to "0".
    EXPECT_EQ(spacing, "0");
    home.Set("TWAIN", "Spacing", "0.125");
    GetTwainSpacing(spacing);
    EXPECT_EQ(spacing, "0.125");

    CColorEdit e;
    // Green is the middle byte, so this value reads the same in RGB and BGR order.
    e.SetBkColor(0x00FF00);
    EXPECT_EQ(e.palette().color(QPalette::Base), QColor(0, 255, 0));
}
