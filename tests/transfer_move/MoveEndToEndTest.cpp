// The move from the patient list's pop-up in the real main view: the dialog opens with the selected patient on the
// left, the other patient is looked up on the right, three images go across with ">", and the panel shows both
// patients' image states as they now are.
#include "transfer/ImportE2ECommon.h"

#include "CImageMoveDlg.h"
#include "ImageControls.h"
#include "common/DcmDumpTags.h"
#include "common/ShotPath.h"

#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace {
using namespace e2e;

// The dialog closes as the user would close it.
struct DriveMove : DriveDialog<CImageMoveDlg> {
    explicit DriveMove(std::function<void(CImageMoveDlg&)> d)
        : DriveDialog(std::move(d), [](CImageMoveDlg& dlg) { dlg.close(); })
    {
    }
};

}  // namespace

TEST(MoveEndToEnd, ThePopUpsMoveGivesTheChosenImagesToTheLookedUpPatient)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(e.bdb.Exec("update patient set PATIENT_MATCH='N' where PATIENT_ID='P2'"));
    form->RefreshPatientMatchStates();
    CListCtrlPat* patients = form->PatientList();
    const int rowP1 = patients->FindRow("P1");
    ASSERT_GE(rowP1, 0);
    ASSERT_FALSE(patients->RowShowsMatch(patients->FindRow("P2")));
    patients->SelectOnlyRow(rowP1);
    const auto before = DumpTags(e.store.filePath("P1/pano1.dcm"));
    ASSERT_FALSE(before.empty());

    const QPoint local = patients->visualItemRect(patients->topLevelItem(rowP1)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, patients->viewport()->mapToGlobal(local));
    QApplication::sendEvent(patients->viewport(), &click);
    QMenu* menu = VisibleMenu();
    ASSERT_NE(menu, nullptr);
    QAction* moveEntry = EntryTitled(menu, GetMultiString(14, 8));
    ASSERT_NE(moveEntry, nullptr);

    QStringList leftBefore, leftAfter, rightAfter;
    QString status;
    DriveMove drive([&](CImageMoveDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), GetMultiString(4, 30));
        EXPECT_EQ(dlg.IdEdit(true)->text(), "P1");
        for (int r = 0; r < dlg.RowCount(true); ++r)
            leftBefore << dlg.Text(true, r, CImageMoveDlg::kColFileName);
        // The other patient typed into the right edit and looked up with Enter. Keys reach the edit, and Enter
        // looks up, only once the dialog is the active window and the edit holds the focus: the window system
        // activates a dialog a while after it shows.
        CColorEdit* right = dlg.IdEdit(false);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, 60000));
        right->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([right] { return right->hasFocus(); }, 60000));
        QTest::keyClicks(right, "P2");
        QTest::keyClick(right, Qt::Key_Return);
        EXPECT_TRUE(dlg.isVisible()) << "Enter looks up and never ends the dialog";
        EXPECT_EQ(right->BkColor(), CImageMoveDlg::kFound);
        EXPECT_EQ(dlg.m_patRight.PATIENT_NAME, "Second Patient");
        // The three panoramas: a click on the first, a Shift-click on the third.
        QTreeWidget* left = dlg.List(true);
        const auto clickAt = [left](int row, Qt::KeyboardModifiers mods) {
            const QRect rect = left->visualItemRect(left->topLevelItem(row));
            QTest::mouseClick(left->viewport(), Qt::LeftButton, mods, QPoint(rect.left() + 12, rect.center().y()));
        };
        clickAt(0, {});
        clickAt(2, Qt::ShiftModifier);
        EXPECT_EQ(dlg.SelectedRows(true), (std::vector<int>{0, 1, 2}));
        EXPECT_NE(dlg.Preview(true)->Image(), nullptr) << "the first click shows its image";
        QPushButton* toRight = dlg.Button(CImageMoveDlg::IDC_BTN_MOVE_TO_RIGHT);
        QTest::mouseClick(toRight, Qt::LeftButton, {}, toRight->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
        for (int r = 0; r < dlg.RowCount(true); ++r)
            leftAfter << dlg.Text(true, r, CImageMoveDlg::kColFileName);
        for (int r = 0; r < dlg.RowCount(false); ++r)
            rightAfter << dlg.Text(false, r, CImageMoveDlg::kColFileName);
        status = dlg.Status()->text();
        dlg.grab().save(TestShotPath("move_e2e.png"));
        dlg.close();
        EXPECT_FALSE(dlg.isVisible());
    });
    menu->hide();
    moveEntry->trigger();
    ASSERT_TRUE(drive.ran);

    ASSERT_EQ(leftBefore.size(), 9);
    const QStringList moved = leftBefore.mid(0, 3);
    EXPECT_EQ(moved, (QStringList{"pano1.dcm", "pano2.dcm", "pano3.dcm"}));
    EXPECT_EQ(leftAfter, leftBefore.mid(3));
    EXPECT_EQ(rightAfter, moved);
    EXPECT_EQ(status, GetMultiString(18, 53));
    for (const QString& file : moved) {
        SCOPED_TRACE(file.toStdString());
        EXPECT_TRUE(QFileInfo::exists(e.store.filePath("P2/" + file)));
        EXPECT_FALSE(QFileInfo::exists(e.store.filePath("P1/" + file)));
        EXPECT_EQ(e.bdb.Value("select concat(PATIENT_ID, '|', FILE_PATH) from image where FILE_NAME=?", {file}),
                  "P2|P2\\");
    }
    const auto after = DumpTags(e.store.filePath("P2/pano1.dcm"));
    EXPECT_EQ(DifferingTags(before, after),
              (QStringList{"(0010,0010)", "(0010,0020)", "(0010,0030)", "(0010,0040)", "(0010,1010)"}));
    EXPECT_TRUE(after.at("(0010,0020)").contains("[P2]"));
    EXPECT_EQ(e.bdb.Value("select count(*) from image where PATIENT_ID='P1'"), "6");
    EXPECT_EQ(e.bdb.Value("select PATIENT_MATCH from patient where PATIENT_ID='P2'"), "Y");
    EXPECT_EQ(e.bdb.Value("select PATIENT_MATCH from patient where PATIENT_ID='P1'"), "Y");
    // The panel shows the states the move left.
    EXPECT_TRUE(patients->RowShowsMatch(patients->FindRow("P2")));
    EXPECT_TRUE(patients->RowShowsMatch(patients->FindRow("P1")));
}
