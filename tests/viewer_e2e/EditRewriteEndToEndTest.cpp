// Changing what the DICOM files carry from the real main view: the image popup's exam-name entry, confirmed in its
// dialog, gives the image's files, row and cell the new name; the patient panel's edit button pressed twice saves
// a new name into the patient row, the list row and every file of the patient's images.
#include "ViewerE2ECommon.h"

#include "CDlgImageMemo.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "ImageData.h"
#include "PatientData.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

TEST(EditRewriteEndToEnd, ExamNameChosenFromThePopupReachesFilesRowAndCell)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    CListCtrlImg* images = form->ImageList();
    e2e::ClickRow(images, 0);
    ASSERT_EQ(images->SelectedRows(), std::vector<int>{0});
    const IMAGE_TABLE before = *images->Record(0);
    const QString file = e.store.filePath("P1/" + before.FILE_NAME);
    const QString otherFile = e.store.filePath("P1/" + images->Record(1)->FILE_NAME);
    const QString otherName = e2e::DumpValue(otherFile, "0008,1030");

    // The real dialog: the new name typed into its edit and confirmed.
    bool dialogSeen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CDlgImageMemo*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        dialogSeen = true;
        dlg->Edit()->setText(QStringLiteral("Implant planning"));
        dlg->OkButton()->click();
    });
    RecordBoxes boxes;
    std::unique_ptr<QMenu> menu(images->BuildPopupMenu(images));
    ASSERT_TRUE(menu);
    QAction* entry = nullptr;
    for (QAction* a : menu->actions())
        if (a->data().toInt() == kCmdImgEditExamName)
            entry = a;
    ASSERT_NE(entry, nullptr);
    entry->trigger();
    ASSERT_TRUE(dialogSeen);
    ASSERT_TRUE(e2e::Settled(e, form));

    IMAGE_TABLE row;
    ASSERT_EQ(ReadImage(e.bdb.db, before.SOPINSTANCE_UID, &row), DB_FOUND);
    EXPECT_EQ(row.EXAMNAME, "Implant planning");
    EXPECT_EQ(e2e::DumpValue(file, "0008,1030"), "Implant planning");
    const int listed = images->FindRowByUid(before.SOPINSTANCE_UID);
    ASSERT_GE(listed, 0);
    EXPECT_EQ(images->Record(listed)->EXAMNAME, "Implant planning");
    EXPECT_EQ(images->topLevelItem(listed)->text(2), "Implant planning");
    // The image that was not selected keeps its name.
    EXPECT_EQ(e2e::DumpValue(otherFile, "0008,1030"), otherName);
    // The summary is the only box.
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(19, 31));
    e.tabs->grab().save(e2e::ShotFolder() + "/after_exam_name.png");
}

TEST(EditRewriteEndToEnd, EditPressedTwiceSavesTheNameIntoRowListAndFiles)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    auto* edit = qobject_cast<QPushButton*>(form->Control(1089));
    auto* name = qobject_cast<QLineEdit*>(form->Control(1047));
    ASSERT_NE(edit, nullptr);
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->isReadOnly());

    RecordBoxes boxes;
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !name->isReadOnly(); }, 10000));
    EXPECT_EQ(edit->text(), GetMultiString(10, 21));
    name->setText(QStringLiteral("Renamed Patient"));
    QTest::mouseClick(edit, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return name->isReadOnly() && edit->text() == GetMultiString(10, 20); }, 30000));
    ASSERT_TRUE(e2e::Settled(e, form));

    PATIENT_TABLE saved;
    ASSERT_EQ(ReadPatient(e.bdb.db, "P1", &saved), DB_FOUND);
    EXPECT_EQ(saved.PATIENT_NAME, "Renamed Patient");
    CListCtrlPat* patients = form->PatientList();
    const int row = patients->FindRow("P1");
    ASSERT_GE(row, 0);
    EXPECT_EQ(patients->topLevelItem(row)->text(1), "Renamed Patient");
    for (const auto& s : e.images)
        EXPECT_EQ(e2e::DumpValue(e.store.filePath("P1/" + s.file), "0010,0010"), "Renamed Patient") << s.file.toStdString();
    EXPECT_TRUE(boxes.Shown(GetMultiString(19, 74)));
    e.tabs->grab().save(e2e::ShotFolder() + "/after_patient_edit.png");
}
