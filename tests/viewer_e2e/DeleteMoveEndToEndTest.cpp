// Deleting and moving images in the real main view: two image rows selected and the Delete key pressed, answered
// Yes: their rows are archived, their files gone, and the image list and the strip rebuilt without them; rows
// dragged from the image list onto another patient's row move to him, files, rows and DICOM identity included, and
// the patient in view is listed again without them.
#include "ViewerE2ECommon.h"

#include "BrowserMessages.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CThumb.h"
#include "ImageData.h"
#include "PatientData.h"

#include <QDir>
#include <QFileInfo>

namespace {

QStringList ListedFiles(CListCtrlImg* images)
{
    QStringList names;
    for (const auto& r : images->Records())
        names << r->FILE_NAME;
    return names;
}

QString Count(e2e::EndToEnd& e, const QString& sql, const QStringList& params)
{
    CDBQuery q(e.bdb.db);
    if (!q.Open(sql, params) || !q.MoveNext())
        return QStringLiteral("<error>");
    return q.GetFieldValue(0);
}

}  // namespace

TEST(DeleteMoveEndToEnd, TwoRowsDeletedWithTheDeleteKeyLeaveListsStripAndStore)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    CSelPatForm* form = e.OpenPatientPage("P1");
    ASSERT_NE(form, nullptr);
    CListCtrlImg* images = form->ImageList();
    const int before = images->topLevelItemCount();
    ASSERT_EQ(before, int(e.images.size()));
    ASSERT_EQ(e.strip->Count(), before);

    e2e::ClickRow(images, 0);
    e2e::ClickRow(images, 1, Qt::ControlModifier);
    ASSERT_EQ(images->SelectedRows().size(), 2u);
    const QString gone0 = images->Record(0)->FILE_NAME, gone1 = images->Record(1)->FILE_NAME;
    const QString uid0 = images->Record(0)->SOPINSTANCE_UID, uid1 = images->Record(1)->SOPINSTANCE_UID;
    ASSERT_TRUE(QFileInfo::exists(e.store.filePath("P1/" + gone0)));

    RecordBoxes boxes(IDYES);
    images->setFocus();
    QTest::keyClick(images, Qt::Key_Delete);
    ASSERT_TRUE(QTest::qWaitFor([&] { return images->topLevelItemCount() == before - 2; }, 30000));
    ASSERT_TRUE(e2e::Settled(e, form));

    // One question, answered Yes; no error box.
    ASSERT_EQ(boxes.calls().size(), 1u);
    EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, 33));
    EXPECT_EQ(Count(e, "SELECT COUNT(*) FROM deleteimage WHERE SOPINSTANCE_UID IN (?, ?)", {uid0, uid1}), "2");
    EXPECT_EQ(Count(e, "SELECT COUNT(*) FROM image WHERE SOPINSTANCE_UID IN (?, ?)", {uid0, uid1}), "0");
    EXPECT_FALSE(QFileInfo::exists(e.store.filePath("P1/" + gone0)));
    EXPECT_FALSE(QFileInfo::exists(e.store.filePath("P1/" + gone1)));
    const QStringList listed = ListedFiles(images);
    EXPECT_FALSE(listed.contains(gone0));
    EXPECT_FALSE(listed.contains(gone1));
    EXPECT_EQ(e.strip->Count(), before - 2);
    for (int i = 0; i < e.strip->Count(); ++i)
        EXPECT_NE(e.strip->Thumb(i)->m_strSopInstanceUid, uid0);
    e.tabs->grab().save(e2e::ShotFolder() + "/after_delete.png");
}

TEST(DeleteMoveEndToEnd, RowsDraggedOntoAnotherPatientMoveToHim)
{
    e2e::EndToEnd e;
    ASSERT_TRUE(e.Build());
    e.view->m_Cfg.m_nAuthority = 1;
    ASSERT_TRUE(InsertPatient(e.bdb.db, MakePatient("P2", "Other Patient"), QString()));
    CSelPatForm* form = e.tabs->SelPatForm();
    PATIENT_TABLE p1, p2;
    ASSERT_EQ(ReadPatient(e.bdb.db, "P1", &p1), DB_FOUND);
    ASSERT_EQ(ReadPatient(e.bdb.db, "P2", &p2), DB_FOUND);
    form->FillPatientList({p1, p2});
    CListCtrlPat* patients = form->PatientList();
    const int p1Row = patients->FindRow("P1"), p2Row = patients->FindRow("P2");
    ASSERT_GE(p1Row, 0);
    ASSERT_GE(p2Row, 0);
    e2e::ClickRow(patients, p1Row);
    ASSERT_TRUE(e2e::Settled(e, form));
    CListCtrlImg* images = form->ImageList();
    ASSERT_EQ(images->topLevelItemCount(), int(e.images.size()));

    e2e::ClickRow(images, 0);
    e2e::ClickRow(images, 1, Qt::ShiftModifier);
    ASSERT_EQ(images->SelectedRows().size(), 2u);
    // A plain click on one of them keeps only that one.
    e2e::ClickRow(images, 1);
    EXPECT_EQ(images->SelectedRows(), std::vector<int>{1});
    e2e::ClickRow(images, 0, Qt::ShiftModifier);
    ASSERT_EQ(images->SelectedRows().size(), 2u);
    const IMAGE_TABLE a = *images->Record(images->SelectedRows()[0]);
    const IMAGE_TABLE b = *images->Record(images->SelectedRows()[1]);

    // Pressed on a selected row (which keeps both selected) and let go over the other patient's row.
    RecordBoxes boxes(IDOK);
    QTreeWidgetItem* item = images->topLevelItem(1);
    const QPoint press = images->visualItemRect(item).center();
    QTest::mousePress(images->viewport(), Qt::LeftButton, {}, press);
    ASSERT_EQ(images->SelectedRows().size(), 2u);
    const QPoint over = patients->viewport()->mapToGlobal(
        patients->visualItemRect(patients->topLevelItem(p2Row)).center());
    QTest::mouseRelease(images->viewport(), Qt::LeftButton, {}, images->viewport()->mapFromGlobal(over));
    QCoreApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !images->IsMoving() && !boxes.calls().empty(); }, 60000));
    ASSERT_TRUE(e2e::Settled(e, form));

    ASSERT_FALSE(boxes.calls().empty());
    EXPECT_TRUE(boxes.calls()[0].text.contains("[Other Patient]")) << boxes.calls()[0].text.toStdString();
    for (const IMAGE_TABLE& moved : {a, b}) {
        IMAGE_TABLE row;
        ASSERT_EQ(ReadImage(e.bdb.db, moved.SOPINSTANCE_UID, &row), DB_FOUND);
        EXPECT_EQ(row.PATIENT_ID, "P2");
        EXPECT_EQ(row.FILE_PATH, "P2\\");
        const QString file = e.store.filePath("P2/" + moved.FILE_NAME);
        ASSERT_TRUE(QFileInfo::exists(file)) << file.toStdString();
        EXPECT_FALSE(QFileInfo::exists(e.store.filePath("P1/" + moved.FILE_NAME)));
        EXPECT_EQ(e2e::DumpValue(file, "0010,0020"), "P2");
        EXPECT_EQ(e2e::DumpValue(file, "0010,0010"), "Other Patient");
    }
    QString match;
    ASSERT_EQ(ReadPatientMatch(e.bdb.db, "P2", &match), DB_FOUND);
    EXPECT_EQ(match, "Y");
    // The patient in view is listed again without the two images; the target's row shows that he has images.
    EXPECT_TRUE(QTest::qWaitFor([&] { return images->topLevelItemCount() == int(e.images.size()) - 2; }, 30000));
    EXPECT_FALSE(ListedFiles(images).contains(a.FILE_NAME));
    EXPECT_EQ(patients->topLevelItem(patients->FindRow("P2"))->text(6), "CURRENT");
    EXPECT_TRUE(patients->RowShowsMatch(patients->FindRow("P2")));
    e.tabs->grab().save(e2e::ShotFolder() + "/after_move.png");
}
