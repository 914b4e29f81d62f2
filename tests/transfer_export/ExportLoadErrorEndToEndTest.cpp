// Exporting a stored image whose file no longer decodes: the user is told once, by the export's own box, and that
// box carries the image loader's reason (its error count and the file) below the export's text.
#include "ExportE2ECommon.h"

#include "CExportImgDlg.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
using namespace e2e;
}  // namespace

TEST(ExportLoadError, ACorruptStoredImageGivesOneBoxWithTheLoadersReason)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    RecordBoxes boxes;
    QTemporaryDir out;

    // The first panorama's file is damaged after the page showed it.
    const QString damaged = e.store.filePath("P1/pano1.dcm");
    {
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(128, '\0') + "DICM" + QByteArray(40, '\x7f'));
    }

    CListCtrlPat* patients = form->PatientList();
    const QPoint local = patients->visualItemRect(patients->topLevelItem(0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, local, patients->viewport()->mapToGlobal(local));
    QApplication::sendEvent(patients->viewport(), &click);
    QMenu* menu = VisibleMenu();
    ASSERT_NE(menu, nullptr);
    QAction* exportEntry = EntryTitled(menu, GetMultiString(14, 6));
    ASSERT_NE(exportEntry, nullptr);

    std::vector<tz::MessageBoxCall> shownByExport;
    DriveExport drive([&](CExportImgDlg& dlg) {
        ASSERT_GE(dlg.RowCount(), 2);
        ASSERT_EQ(dlg.Text(0, CExportImgDlg::kColFileName), "pano1.dcm");
        ClickRow(dlg.List(), 0);
        ClickRow(dlg.List(), 1, Qt::ShiftModifier);
        ASSERT_EQ(dlg.SelectedRows(), (std::vector<int>{0, 1}));
        dlg.FolderEdit()->selectAll();
        QTest::keyClicks(dlg.FolderEdit(), out.path());
        QRadioButton* jpg = dlg.Radio(CExportImgDlg::IDC_RADIO_JPG);
        QTest::mouseClick(jpg, Qt::LeftButton, {}, jpg->rect().center());
        // Only what the export itself tells counts here (the preview of a row has its own say).
        tz::ClearRecordedMessageBoxes();
        QPushButton* exportButton = dlg.Button(CExportImgDlg::IDC_BTN_EXPORT);
        QTest::mouseClick(exportButton, Qt::LeftButton, {}, exportButton->rect().center());
        ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
        shownByExport = boxes.calls();
    });
    menu->hide();
    exportEntry->trigger();
    ASSERT_TRUE(drive.ran);

    ASSERT_EQ(shownByExport.size(), 1u) << boxes.Texts().join("\n----\n").toStdString();
    const tz::MessageBoxCall& box = shownByExport[0];
    EXPECT_EQ(box.caption, GetMultiString(20, 63));
    EXPECT_TRUE(box.text.startsWith(GetMultiString(20, 64))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains(GetMultiString(20, 71) + ": pano1.dcm")) << box.text.toStdString();
    // The loader's reason: its error count and the file it could not decode.
    const qsizetype reason = box.text.indexOf("ErrCnt = ");
    ASSERT_GT(reason, 0) << box.text.toStdString();
    EXPECT_TRUE(box.text.mid(reason).contains(GetMultiString(20, 71) + "=")) << box.text.toStdString();
    EXPECT_TRUE(box.text.mid(reason).endsWith("pano1.dcm")) << box.text.toStdString();
    // The good panorama is written all the same.
    EXPECT_EQ(QDir(out.path()).entryList(QDir::Files).size(), 1);
}
