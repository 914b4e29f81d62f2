// An image stored with the type the user left "Unknown" (codes "00"/"00") in the real main view: the patient page's
// image list and strip show it, and the import, export, move and media dialogs list it and work on it.
#include "ImportE2ECommon.h"
#include "ImportTestCommon.h"

#include "CBurnCDDlg.h"
#include "CExportImgDlg.h"
#include "CImageMoveDlg.h"
#include "CImportImgDlg.h"
#include "CThumb.h"
#include "DiscRecording.h"
#include "ImageControls.h"
#include "MessageBox.h"
#include "RemovableDrives.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace {
using namespace e2e;

void Click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

QAction* EntryWithCommand(QMenu* menu, int command)
{
    for (QAction* a : menu->actions())
        if (a->data().toInt() == command)
            return a;
    return nullptr;
}

std::function<QAction*(QMenu*)> Titled(const QString& text)
{
    return [text](QMenu* menu) { return EntryTitled(menu, text); };
}

// The right-click on the row, a click on the entry, then the wait until the dialog of the command has been driven
// and is gone.
template <class Dlg>
::testing::AssertionResult ThroughPopUp(QTreeWidget* list, int row, const std::function<QAction*(QMenu*)>& entryOf,
                                        const DriveDialog<Dlg>& drive)
{
    QMenu* menu = row >= 0 ? PopUpOnRow(list, row) : nullptr;
    if (!menu)
        return ::testing::AssertionFailure() << "no pop-up on row " << row;
    QAction* entry = entryOf(menu);
    if (!entry)
        return ::testing::AssertionFailure() << "no such entry";
    ClickEntry(menu, entry);
    if (!QTest::qWaitFor([&drive] { return drive.ran; }, 30000))
        return ::testing::AssertionFailure() << "the dialog did not open";
    if (!QTest::qWaitFor([] { return !DriveDialog<Dlg>::Shown(); }, 60000))
        return ::testing::AssertionFailure() << "the dialog stayed open";
    return ::testing::AssertionSuccess();
}

// A click opens the combo's list, the arrow keys reach the entry and Return takes it.
::testing::AssertionResult Choose(QComboBox* combo, const QString& text)
{
    const int target = combo->findText(text);
    if (target < 0)
        return ::testing::AssertionFailure() << "no entry " << text.toStdString();
    Click(combo);
    QAbstractItemView* view = combo->view();
    if (!QTest::qWaitFor([view] { return view->isVisible(); }, 10000))
        return ::testing::AssertionFailure() << "the list did not open";
    for (int k = 0; k <= combo->count() && view->currentIndex().row() != target; ++k)
        QTest::keyClick(view, view->currentIndex().row() < target ? Qt::Key_Down : Qt::Key_Up);
    QTest::keyClick(view, Qt::Key_Return);
    if (combo->currentIndex() != target)
        return ::testing::AssertionFailure() << "chosen: " << combo->currentText().toStdString();
    return ::testing::AssertionSuccess();
}

// The program's real message boxes, answered by a click: Yes where the box asks, its only button otherwise. The
// texts are kept in order.
struct AnswerBoxes {
    QStringList texts;
    QTimer timer;
    AnswerBoxes()
    {
        tz::SetOffscreenMessageBoxesShown(true);
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box || !box->isVisible())
                    continue;
                texts << box->text();
                QAbstractButton* answer = box->button(QMessageBox::Yes);
                if (!answer)
                    answer = box->buttons().value(0);
                if (answer)
                    Click(answer);
                return;
            }
        });
        timer.start();
    }
    ~AnswerBoxes() { tz::SetOffscreenMessageBoxesShown(false); }
};

QStringList ImportColumn(const CImportImgDlg& dlg, int column)
{
    QStringList out;
    for (int r = 0; r < dlg.RowCount(); ++r)
        out << dlg.Text(r, column);
    return out;
}

// Distinct colours inside the rectangle of the widget's picture.
int Levels(QWidget* w, const QRect& rect)
{
    const QImage shot = w->grab().toImage();
    QSet<QRgb> levels;
    for (int y = rect.top(); y <= rect.bottom(); y += 2)
        for (int x = rect.left(); x <= rect.right(); x += 2)
            if (shot.rect().contains(x, y))
                levels.insert(shot.pixel(x, y));
    return int(levels.size());
}

// The patient P1 with a panorama and an image of the unknown type, his page open.
struct UnknownOnP1 {
    EndToEnd e;
    CSelPatForm* form = nullptr;
    ::testing::AssertionResult Open()
    {
        e.images = {{"pano1.dcm", "03", "00", {640, 320}}, {"odd.dcm", "00", "00", {400, 300}}};
        if (auto built = e.Build(); !built)
            return built;
        if (!InsertPatient(e.bdb.db, MakePatient("P2", "Second Patient"), QString()))
            return ::testing::AssertionFailure() << "second patient";
        form = e.OpenPatientPage("P1");
        if (!form)
            return ::testing::AssertionFailure() << "P1's page";
        return ::testing::AssertionSuccess();
    }
    // The row of the image list showing the file; -1 when none does.
    int ImageListRowOf(const QString& file) const
    {
        CListCtrlImg* images = form->ImageList();
        for (int r = 0; r < images->topLevelItemCount(); ++r)
            if (images->Record(r) && images->Record(r)->FILE_NAME == file)
                return r;
        return -1;
    }
};

}  // namespace

// A picture loaded into the import dialog and put in with its type left "Unknown" (the question answered Yes) is
// stored as "00"/"00"; the patient's page lists it as Unknown and shows its thumbnail; the dialog opened again lists
// it, offers no "Unknown" type to choose, and gives it the type the user picks.
TEST(UnknownTypeEndToEnd, APictureRegisteredAnywayIsShownOnThePageAndRetypedInTheImportDialog)
{
    EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = OpenWithSecondPatient(e);
    ASSERT_NE(form, nullptr);
    CListCtrlPat* patients = form->PatientList();
    const int rowP2 = patients->FindRow("P2");
    ASSERT_GE(rowP2, 0);
    ClickRow(patients, rowP2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->CurrentPatientId() == "P2"; }, 10000));
    ASSERT_TRUE(Settled(e, form));
    ASSERT_EQ(form->ImageList()->topLevelItemCount(), 0);

    QTemporaryDir pictures;
    const QString picture = pictures.filePath("scan.jpg");
    ASSERT_TRUE(Pattern(QSize(360, 240), 3).save(picture, "JPG", 95));
    Chooser chooser;
    chooser.files = {picture};
    AnswerBoxes boxes;

    QStringList loadedTypes, offered;
    DriveDialog<CImportImgDlg> first(
        [&](CImportImgDlg& dlg) {
            ASSERT_EQ(dlg.GetPatientId(), "P2");
            Click(dlg.Button(CImportImgDlg::IDC_BTN_LOAD));
            loadedTypes = ImportColumn(dlg, CImportImgDlg::kColTypeName);
            for (int i = 0; i < dlg.TypeCombo()->count(); ++i)
                offered << dlg.TypeCombo()->itemText(i);
            Click(dlg.Button(CImportImgDlg::IDC_BTN_INPUT));
            ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
            Click(dlg.Button(CImportImgDlg::IDC_BTN_CLOSE));
        },
        [](CImportImgDlg& dlg) { dlg.reject(); });
    ASSERT_TRUE(ThroughPopUp(patients, patients->FindRow("P2"), Titled(GetMultiString(14, 5)), first));
    EXPECT_EQ(loadedTypes, QStringList{"Unknown"});
    EXPECT_FALSE(offered.isEmpty());
    EXPECT_FALSE(offered.contains("Unknown")) << "the loaded row's type, not one to choose";
    // The one box: whether to put it in without a type.
    EXPECT_EQ(boxes.texts, QStringList{GetMultiString(19, 21)});

    ASSERT_EQ(e.bdb.Value("select count(*) from image where PATIENT_ID='P2'"), "1");
    const QString stored = e.bdb.Value("select FILE_NAME from image where PATIENT_ID='P2'");
    ASSERT_EQ(e.bdb.Value("select concat(TYPE_CODE, '/', TYPE_CODE_SUB) from image where PATIENT_ID='P2'"), "00/00");

    // His page: the image list row reads Unknown, the strip holds its picture.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ImageList()->topLevelItemCount() == 1; }, 30000));
    ASSERT_TRUE(Settled(e, form));
    EXPECT_EQ(form->CurrentPatientId(), "P2");
    CListCtrlImg* images = form->ImageList();
    EXPECT_EQ(images->topLevelItem(0)->text(1), "Unknown");
    EXPECT_EQ(images->Record(0)->FILE_NAME, stored);
    ASSERT_TRUE(QTest::qWaitFor([&] { return e.strip->Count() == 1; }, 30000));
    ASSERT_NE(e.strip->Thumb(0), nullptr);
    EXPECT_EQ(e.strip->Thumb(0)->m_strFileName, stored);
    e.strip->update();
    EXPECT_GT(Levels(e.strip, e.strip->ThumbRect(0)), 8) << "the thumbnail shows the picture";
    e.frame->grab().save(ShotFolder() + "/unknown_type_page.png");

    // The dialog again: the stored row is listed as Unknown and takes PANORAMA.
    QStringList listedNames, listedTypes, offeredAgain;
    DriveDialog<CImportImgDlg> second(
        [&](CImportImgDlg& dlg) {
            listedNames = ImportColumn(dlg, CImportImgDlg::kColFileName);
            listedTypes = ImportColumn(dlg, CImportImgDlg::kColTypeName);
            ASSERT_EQ(dlg.RowCount(), 1);
            ClickRow(dlg.List(), 0);
            for (int i = 0; i < dlg.TypeCombo()->count(); ++i)
                offeredAgain << dlg.TypeCombo()->itemText(i);
            ASSERT_TRUE(Choose(dlg.TypeCombo(), "PANORAMA"));
            EXPECT_EQ(dlg.Text(0, CImportImgDlg::kColTypeName), "PANORAMA");
            dlg.grab().save(ShotFolder() + "/unknown_type_import.png");
            Click(dlg.Button(CImportImgDlg::IDC_BTN_INPUT));
            ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
            Click(dlg.Button(CImportImgDlg::IDC_BTN_CLOSE));
        },
        [](CImportImgDlg& dlg) { dlg.reject(); });
    ASSERT_TRUE(ThroughPopUp(patients, patients->FindRow("P2"), Titled(GetMultiString(14, 5)), second));
    EXPECT_EQ(listedNames, QStringList{stored});
    EXPECT_EQ(listedTypes, QStringList{"Unknown"});
    EXPECT_FALSE(offeredAgain.contains("Unknown"));
    EXPECT_EQ(e.bdb.Value("select concat(TYPE_CODE, '/', TYPE_CODE_SUB) from image where FILE_NAME=?", {stored}),
              "03/00");
    EXPECT_EQ(boxes.texts, QStringList{GetMultiString(19, 21)}) << "no further box";
}

// The export dialog lists the unknown image; chosen alone and exported as JPEG it gives one file of its picture.
TEST(UnknownTypeEndToEnd, TheExportDialogListsAndExportsTheUnknownImage)
{
    UnknownOnP1 u;
    ASSERT_TRUE(u.Open());
    EXPECT_GE(u.ImageListRowOf("odd.dcm"), 0) << "the image list shows it";
    RecordBoxes boxes;
    QTemporaryDir out;

    QStringList names, types;
    DriveDialog<CExportImgDlg> drive(
        [&](CExportImgDlg& dlg) {
            for (int r = 0; r < dlg.RowCount(); ++r) {
                names << dlg.Text(r, CExportImgDlg::kColFileName);
                types << dlg.Text(r, CExportImgDlg::kColTypeName);
            }
            const int odd = int(names.indexOf("odd.dcm"));
            ASSERT_GE(odd, 0);
            ClickRow(dlg.List(), odd);
            EXPECT_EQ(dlg.SelectedRows(), std::vector<int>{odd});
            dlg.FolderEdit()->selectAll();
            QTest::keyClicks(dlg.FolderEdit(), out.path());
            Click(dlg.Radio(CExportImgDlg::IDC_RADIO_JPG));
            Click(dlg.Button(CExportImgDlg::IDC_BTN_EXPORT));
            ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
            Click(dlg.Button(CExportImgDlg::IDC_BTN_CLOSE));
        },
        [](CExportImgDlg& dlg) { dlg.OnBnClickedClose(); });
    CListCtrlPat* patients = u.form->PatientList();
    ASSERT_TRUE(ThroughPopUp(patients, patients->FindRow("P1"), Titled(GetMultiString(14, 6)), drive));

    ASSERT_TRUE(names.contains("pano1.dcm"));
    ASSERT_TRUE(names.contains("odd.dcm"));
    EXPECT_EQ(types.value(int(names.indexOf("odd.dcm"))), "Unknown");
    const QStringList files = QDir(out.path()).entryList(QDir::Files);
    ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
    EXPECT_TRUE(files[0].endsWith("_Unknown.jpg")) << files[0].toStdString();
    const ToolResult id = RunTool("identify", {"-format", "%m %w %h", out.filePath(files[0])});
    EXPECT_EQ(id.out.trimmed(), "JPEG 400 300");
}

// The move dialog lists the unknown image on the left; ">" gives it to the patient looked up on the right.
TEST(UnknownTypeEndToEnd, TheMoveDialogListsAndMovesTheUnknownImage)
{
    UnknownOnP1 u;
    ASSERT_TRUE(u.Open());
    EXPECT_GE(u.ImageListRowOf("odd.dcm"), 0) << "the image list shows it";
    RecordBoxes boxes;

    QStringList leftBefore, leftTypes, leftAfter, rightAfter;
    DriveDialog<CImageMoveDlg> drive(
        [&](CImageMoveDlg& dlg) {
            for (int r = 0; r < dlg.RowCount(true); ++r) {
                leftBefore << dlg.Text(true, r, CImageMoveDlg::kColFileName);
                leftTypes << dlg.Text(true, r, CImageMoveDlg::kColTypeName);
            }
            // Keys reach the edit, and Enter looks up, only once the dialog is active and the edit holds the focus.
            CColorEdit* right = dlg.IdEdit(false);
            ASSERT_TRUE(QTest::qWaitForWindowActive(&dlg, 60000));
            right->setFocus();
            ASSERT_TRUE(QTest::qWaitFor([right] { return right->hasFocus(); }, 60000));
            QTest::keyClicks(right, "P2");
            QTest::keyClick(right, Qt::Key_Return);
            const int odd = int(leftBefore.indexOf("odd.dcm"));
            ASSERT_GE(odd, 0);
            QTreeWidget* left = dlg.List(true);
            const QRect rect = left->visualItemRect(left->topLevelItem(odd));
            QTest::mouseClick(left->viewport(), Qt::LeftButton, {}, QPoint(rect.left() + 12, rect.center().y()));
            EXPECT_EQ(dlg.SelectedRows(true), std::vector<int>{odd});
            Click(dlg.Button(CImageMoveDlg::IDC_BTN_MOVE_TO_RIGHT));
            ASSERT_TRUE(QTest::qWaitFor([&dlg] { return !dlg.IsBusy(); }, 60000));
            for (int r = 0; r < dlg.RowCount(true); ++r)
                leftAfter << dlg.Text(true, r, CImageMoveDlg::kColFileName);
            for (int r = 0; r < dlg.RowCount(false); ++r)
                rightAfter << dlg.Text(false, r, CImageMoveDlg::kColFileName);
            dlg.close();
        },
        [](CImageMoveDlg& dlg) { dlg.close(); });
    CListCtrlPat* patients = u.form->PatientList();
    ASSERT_TRUE(ThroughPopUp(patients, patients->FindRow("P1"), Titled(GetMultiString(14, 8)), drive));

    ASSERT_TRUE(leftBefore.contains("odd.dcm"));
    EXPECT_EQ(leftTypes.value(int(leftBefore.indexOf("odd.dcm"))), "Unknown");
    EXPECT_EQ(leftAfter, QStringList{"pano1.dcm"});
    EXPECT_EQ(rightAfter, QStringList{"odd.dcm"});
    EXPECT_TRUE(QFileInfo::exists(u.e.store.filePath("P2/odd.dcm")));
    EXPECT_FALSE(QFileInfo::exists(u.e.store.filePath("P1/odd.dcm")));
    EXPECT_EQ(u.e.bdb.Value("select concat(PATIENT_ID, '|', TYPE_CODE, '/', TYPE_CODE_SUB) from image "
                            "where FILE_NAME='odd.dcm'"),
              "P2|00/00");
}

// The media command on the unknown image's row opens the media dialog with it listed and in the burn list.
TEST(UnknownTypeEndToEnd, TheMediaDialogListsTheUnknownImageChosenInTheImageList)
{
    UnknownOnP1 u;
    ASSERT_TRUE(u.Open());
    SetDiscDriveScan(false);
    ClearDiscStandIns();
    SetRemovableDriveStandIns({});
    RecordBoxes boxes;
    const int row = u.ImageListRowOf("odd.dcm");
    ASSERT_GE(row, 0) << "the image list shows it";
    CListCtrlImg* images = u.form->ImageList();
    EXPECT_EQ(images->topLevelItem(row)->text(1), "Unknown");
    ClickRow(images, row);

    QStringList listed, listedTypes, burnList;
    DriveDialog<CBurnCDDlg> drive(
        [&](CBurnCDDlg& dlg) {
            for (int r = 0; r < dlg.RowCount(true); ++r) {
                listed << dlg.Text(true, r, CBurnCDDlg::kColFileName);
                listedTypes << dlg.Text(true, r, CBurnCDDlg::kColTypeName);
            }
            for (int r = 0; r < dlg.RowCount(false); ++r)
                burnList << dlg.Text(false, r, CBurnCDDlg::kColFileName);
            dlg.grab().save(ShotFolder() + "/unknown_type_media.png");
            dlg.reject();
        },
        [](CBurnCDDlg& dlg) { dlg.reject(); });
    ASSERT_TRUE(ThroughPopUp(images, row, [](QMenu* m) { return EntryWithCommand(m, kCmdImg2DCDRecording); }, drive));

    ASSERT_TRUE(listed.contains("odd.dcm")) << listed.join(", ").toStdString();
    EXPECT_EQ(listedTypes.value(int(listed.indexOf("odd.dcm"))), "Unknown");
    EXPECT_TRUE(listed.contains("pano1.dcm"));
    EXPECT_EQ(burnList, QStringList{"odd.dcm"});
}
