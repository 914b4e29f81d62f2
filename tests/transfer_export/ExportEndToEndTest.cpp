// The export from the patient list's pop-up in the real main view: the dialog opens on the selected patient, the
// user picks rows, a folder and a format and presses Export; the files are in the folder and the run is audited.
#include "ExportE2ECommon.h"

#include "AuditLog.h"
#include "CExportImgDlg.h"
#include "common/RunTool.h"
#include "common/ShotPath.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {
using namespace e2e;
}  // namespace

// The callback given to DriveExport runs while trigger() is executing, so everything it learns
// goes into outer variables and is checked once trigger() has returned and drive.ran proves the
// dialog was really driven. The checks then move outward: the box shown to the user, the files in
// the folder, and the rows of the audit log.
TEST(ExportEndToEnd, ThePopUpsExportWritesTheChosenImagesAsJpegAndAuditsTheRun)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    SetAuditDatabase(e.bdb.tdb.database);
    // A destructor puts the audit database back, so this also happens when an ASSERT returns
    // early. Being declared after e, it runs before e is torn down.
    struct AuditBack {
        ~AuditBack() { SetAuditDatabase(QStringLiteral("virivedoza")); }
    } auditBack;
    RecordBoxes boxes;
    QTemporaryDir out;

    CListCtrlPat* patients = form->PatientList();
    // visualItemRect() gives viewport coordinates, so the event goes to the viewport and not to
    // the list itself; the global position is derived from the same point.
    const QPoint local = patients->visualItemRect(patients->topLevelItem(0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, patients->viewport()->mapToGlobal(local));
    QApplication::sendEvent(patients->viewport(), &click);
    QMenu* menu = VisibleMenu();
    ASSERT_NE(menu, nullptr);
    QAction* exportEntry = EntryTitled(menu, GetMultiString(14, 6));
    ASSERT_NE(exportEntry, nullptr);

    QStringList listed, types, dates;
    bool disabledWhileRunning = false;
    DriveExport drive([&](CExportImgDlg& dlg) {
        EXPECT_EQ(dlg.windowTitle(), GetMultiString(3, 0));
        EXPECT_EQ(dlg.PatientIdEdit()->text(), "P1");
        EXPECT_TRUE(dlg.PatientInfoEdit()->text().startsWith("Test Patient / F / "))
            << dlg.PatientInfoEdit()->text().toStdString();
        for (int r = 0; r < dlg.RowCount(); ++r) {
            listed << dlg.Text(r, CExportImgDlg::kColFileName);
            types << dlg.Text(r, CExportImgDlg::kColTypeName);
            dates << dlg.Text(r, CExportImgDlg::kColStudyDate);
        }
        // An ASSERT in here leaves only the callback, not the test, so the code after trigger()
        // has to cope with lists that were left short.
        ASSERT_EQ(listed.size(), 9);
        // The three panoramas: a click on the first, a Shift-click on the third.
        ClickRow(dlg.List(), 0);
        ClickRow(dlg.List(), 2, Qt::ShiftModifier);
        EXPECT_EQ(dlg.SelectedRows(), (std::vector<int>{0, 1, 2}));
        // Selecting the present text first makes the typed path replace it instead of being added
        // to it.
        dlg.FolderEdit()->selectAll();
        QTest::keyClicks(dlg.FolderEdit(), out.path());
        QRadioButton* jpg = dlg.Radio(CExportImgDlg::IDC_RADIO_JPG);
        QTest::mouseClick(jpg, Qt::LeftButton, {}, jpg->rect().center());
        EXPECT_TRUE(jpg->isChecked());
        dlg.grab().save(TestShotPath("export_e2e.png"));
        QPushButton* exportButton = dlg.Button(CExportImgDlg::IDC_BTN_EXPORT);
        QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
        // Read straight after the click, before qWaitFor() below processes events again and lets
        // the end of the run reach the dialog.
        disabledWhileRunning = dlg.IsBusy() && !exportButton->isEnabled();
        ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
        EXPECT_TRUE(exportButton->isEnabled());
        QPushButton* close = dlg.Button(CExportImgDlg::IDC_BTN_CLOSE);
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        EXPECT_FALSE(dlg.isVisible());
    });
    menu->hide();
    exportEntry->trigger();
    ASSERT_TRUE(drive.ran);
    EXPECT_TRUE(disabledWhileRunning);
    EXPECT_EQ(listed.mid(0, 3), (QStringList{"pano1.dcm", "pano2.dcm", "pano3.dcm"}));

    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 62));
    EXPECT_EQ(boxes.calls()[0].caption, GetMultiString(20, 61));

    // One JPEG per panorama under the default naming, each the size of its stored image.
    const QStringList sizes{"640 320", "600 300", "620 310"};
    // value(i) yields an empty string past the end, so a callback that stopped early gives a
    // failed comparison here and no out-of-range access.
    QStringList expected;
    for (int i = 0; i < 3; ++i)
        expected << QStringLiteral("P1_Test Patient_%1_%2.jpg").arg(dates.value(i), types.value(i));
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files, QDir::Name), expected);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ToolResult id = RunTool("identify", {"-format", "%m %w %h", out.filePath(expected[i])});
        EXPECT_EQ(id.out.trimmed(), "JPEG " + sizes[i]);
    }
    // The two counts belong together: one row has exactly this text, and one row of this action
    // type exists at all, so three images still make a single audit entry.
    EXPECT_EQ(e.bdb.Value("SELECT COUNT(*) FROM log WHERE action_type = '7' AND contents = ?",
                          {"영상 내보내기(object_id : P1)"}),
              "1");
    EXPECT_EQ(e.bdb.Value("SELECT COUNT(*) FROM log WHERE action_type = '7'"), "1");
}
