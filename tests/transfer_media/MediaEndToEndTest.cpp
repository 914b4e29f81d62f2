// The media dialog from the image list's pop-up in the real main view: the chosen image starts the burn list, one
// more is added with ">>", the burn writes a disc the readers can open and the copy puts the package on the chosen
// drive.
#include "transfer/ImportE2ECommon.h"

#include "CBurnCDDlg.h"
#include "CListCtrlImg.h"
#include "DiscRecording.h"
#include "MessageBox.h"
#include "RemovableDrives.h"
#include "common/RunTool.h"
#include "common/ShotPath.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QDirIterator>
#include <QLabel>
#include <QPushButton>

namespace {
using namespace e2e;

// Passes the test's function on to the base together with a closer that rejects the dialog; after
// the run the test reads the base's ran flag to learn that the function was called.
struct DriveMedia : DriveDialog<CBurnCDDlg> {
    explicit DriveMedia(std::function<void(CBurnCDDlg&)> d)
        : DriveDialog(std::move(d), [](CBurnCDDlg& dlg) { dlg.reject(); })
    {
    }
};

// Presses the button by a mouse event at its centre instead of calling the handler, so a button
// that is disabled does not start a job.
void Click(CBurnCDDlg& dlg, int id)
{
    QPushButton* b = dlg.Button(id);
    QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

}  // namespace

TEST(MediaEndToEnd, ThePopUpsCdCommandBurnsAndCopiesTheChosenImages)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    QTemporaryDir media;
    ASSERT_TRUE(media.isValid());
    SetDiscDriveScan(false);
    ClearDiscStandIns();
    DISC_STAND_IN cd;
    cd.address = "stdio:" + media.filePath("disc.iso");
    cd.productId = "Clinic CD-R";
    RegisterDiscStandIn(cd);
    // Two drives, so that the last check can tell a copy to the selected one from a copy to both.
    const QString usbA = media.filePath("stickA"), usbB = media.filePath("stickB");
    QDir().mkpath(usbA);
    QDir().mkpath(usbB);
    SetRemovableDriveStandIns({usbA, usbB});
    tz::SetMessageBoxRecording(true);
    tz::ClearRecordedMessageBoxes();

    CListCtrlImg* images = form->ImageList();
    // Row 0 becomes the chosen image, and ">>" needs at least one other row to add.
    ASSERT_GT(images->topLevelItemCount(), 1);
    images->SelectOnlyRow(0);
    const QString chosen = images->Record(0)->FILE_NAME;
    // visualItemRect gives viewport coordinates, which is why the event goes to the viewport and
    // not to the list itself.
    const QPoint local = images->visualItemRect(images->topLevelItem(0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, images->viewport()->mapToGlobal(local));
    QApplication::sendEvent(images->viewport(), &click);
    QMenu* menu = VisibleMenu();
    ASSERT_NE(menu, nullptr);
    // The entry is found by the command number in its data, so the wording of the menu does not
    // matter.
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kCmdImg2DCDRecording)
            entry = a;
    ASSERT_NE(entry, nullptr);

    QStringList burnList, listed;
    QString added, burnStatus, copyStatus;
    QStringList boxes;
    // Runs while entry->trigger() below is still executing. An ASSERT in here leaves just the
    // lambda, so the results go into the outer variables and are compared once the dialog has
    // ended.
    DriveMedia drive([&](CBurnCDDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), "CD Recording");
        for (int r = 0; r < dlg.RowCount(false); ++r)
            burnList << dlg.Text(false, r, CBurnCDDlg::kColFileName);
        for (int r = 0; r < dlg.RowCount(true); ++r)
            listed << dlg.Text(true, r, CBurnCDDlg::kColFileName);
        // One more image with ">>".
        for (int r = 0; r < dlg.RowCount(true); ++r) {
            if (dlg.Text(true, r, CBurnCDDlg::kColFileName) != chosen) {
                added = dlg.Text(true, r, CBurnCDDlg::kColFileName);
                dlg.List(true)->topLevelItem(r)->setSelected(true);
                break;
            }
        }
        Click(dlg, CBurnCDDlg::IDC_ADD);
        QComboBox* combo = dlg.DeviceCombo();
        combo->setCurrentIndex(combo->findText(media.filePath("disc.iso") + " [Clinic CD-R]"));
        Click(dlg, CBurnCDDlg::IDC_BURN);
        // The job goes on after the click returns; qWaitFor keeps the event loop turning for up to
        // 120000 ms, that is two minutes.
        ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 120000));
        burnStatus = dlg.StaticText(CBurnCDDlg::IDC_BURN_PROGRESS_TEXT);
        // Drive entries carry a trailing slash. findText wants the exact text and gives -1
        // otherwise, which would leave the combo without a device.
        combo->setCurrentIndex(combo->findText(usbB + "/"));
        Click(dlg, CBurnCDDlg::IDC_COPY);
        ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 120000));
        copyStatus = dlg.StaticText(CBurnCDDlg::IDC_BURN_PROGRESS_TEXT);
        dlg.List(false)->clearSelection();
        dlg.List(false)->topLevelItem(0)->setSelected(true);
        dlg.ShowPreview(false, 0);
        dlg.grab().save(TestShotPath("media_dialog.png"));
        for (const tz::MessageBoxCall& c : tz::RecordedMessageBoxes())
            boxes << c.text;
        dlg.reject();
        EXPECT_FALSE(dlg.isVisible());
    });
    // trigger() does not close an open pop-up, so the menu is hidden before the dialog starts.
    menu->hide();
    entry->trigger();
    ASSERT_TRUE(drive.ran);
    tz::SetMessageBoxRecording(false);
    SetRemovableDriveStandIns({});
    ClearDiscStandIns();

    EXPECT_EQ(burnList, QStringList{chosen});
    EXPECT_TRUE(listed.contains(chosen));
    ASSERT_FALSE(added.isEmpty());
    EXPECT_EQ(burnStatus, "Completed!");
    EXPECT_EQ(copyStatus, "Complete");
    EXPECT_EQ(boxes, (QStringList{"Burn completed successfully!", "Complete"}));

    // An outside program reads the image file back, so the paths come from the disc's own file
    // system and not from the dialog's records.
    const ToolResult ls = RunTool("xorriso", {"-indev", media.filePath("disc.iso"), "-find", "/QMZTESK/Image"});
    ASSERT_EQ(ls.code, 0) << ls.out.toStdString();
    for (const QString& name : {chosen, added}) {
        EXPECT_TRUE(ls.out.contains("/QMZTESK/Image/P1/" + name)) << ls.out.toStdString();
        // The JPEG stands beside its image under the same name: "a.dcm" loses three characters and
        // becomes "a.jpg".
        EXPECT_TRUE(ls.out.contains("/QMZTESK/Image/P1/" + name.left(name.size() - 3) + "jpg"));
        EXPECT_TRUE(QFileInfo(usbB + "/QMZTESK/Image/P1/" + name).isFile());
    }
    QDirIterator other(usbA, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_FALSE(other.hasNext()) << "the copy goes to the chosen drive only";
}
