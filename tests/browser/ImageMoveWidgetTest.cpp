// Dropping image rows on a patient of the panel: the confirmation, the move job and its end on the GUI thread.
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CSelPatForm.h"
#include "ImageMoveTestCommon.h"

#include <QTest>

namespace {

// The form holds pointers to the database and configuration of the MoveStore base. Members are
// destroyed before the base, so both outlive the form.
struct DropPanel : MoveStore {
    CSelPatForm form;
    IMAGE_TABLE image = StoredImage("1.2.80", "drop.dcm");
    DropPanel()
    {
        form.SetContext(&bdb.db, &cfg);
        form.resize(900, 600);
    }
    bool Seed()
    {
        // The patients, the file and the image row must all exist before the lists are filled; the
        // first failure returns false and leaves the form empty. The image ends up as the only
        // selected row, ready to be dropped.
        const PATIENT_TABLE p1 = MakePatient("P1", "OLD^PAT");
        const PATIENT_TABLE p2 = Target();
        if (!AddPatient(p1) || !AddPatient(p2) || !MakeDicom("P1/20240101/drop.dcm") || !InsertImage(bdb.db, image))
            return false;
        form.FillPatientList({p1, p2});
        form.ImageList()->AddImage(image);
        form.ImageList()->SelectOnlyRow(0);
        return true;
    }
    // The id must be one that Seed() listed, because the found row is used without a check.
    void SelectPatient(const QString& id)
    {
        CListCtrlPat* list = form.PatientList();
        list->clearSelection();
        list->topLevelItem(list->FindRow(id))->setSelected(true);
    }
};

TEST(ImageMoveWidget, DropOnTheOwnerAsksNothingAndMovesNothing)
{
    DropPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.Seed());
    // The recorder would answer OK, so a question asked by mistake would also let the move start
    // and fail the checks below.
    RecordBoxes boxes(IDOK);
    p.SelectPatient("P1");
    p.form.DropImagesOnPatient();
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_FALSE(p.form.ImageList()->IsMoving());
    EXPECT_FALSE(p.form.ImageList()->m_moveJob.IsValid());
    EXPECT_EQ(p.Column("PATIENT_ID", "1.2.80"), "P1");
    EXPECT_TRUE(QFileInfo::exists(p.Path("P1/20240101/drop.dcm")));
}

TEST(ImageMoveWidget, CancelKeepsTheImageAndOkMovesItThroughTheJob)
{
    DropPanel p;
    ASSERT_TRUE(p.ready());
    ASSERT_TRUE(p.Seed());
    p.form.show();
    p.SelectPatient("P2");
    // The patient's name in brackets, as Target() sets it, between two texts of the language pack.
    const QString question = GetMultiString(18, 54) + "[NEW^PAT]" + GetMultiString(18, 55);
    {
        // A recorder of its own for the cancelled drop, so its call is not counted with those of
        // the accepted one.
        RecordBoxes boxes(IDCANCEL);
        p.form.DropImagesOnPatient();
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, question);
        // The low four bits of the box type hold the button set; the mask drops icon and other
        // flags.
        EXPECT_EQ(boxes.calls()[0].type & 0xF, MB_OKCANCEL);
        EXPECT_FALSE(p.form.ImageList()->m_moveJob.IsValid());
    }
    RecordBoxes boxes(IDOK);
    p.form.DropImagesOnPatient();
    ASSERT_TRUE(p.form.ImageList()->m_moveJob.IsValid());
    EXPECT_EQ(p.form.ImageList()->m_moveJob.Name(), "image-move");
    // A second request while the first runs starts nothing and says why.
    if (p.form.ImageList()->IsMoving()) {
        // Reached only while the job still runs. A quick job may already be over, and then this
        // check is skipped instead of failing.
        p.form.ImageList()->StartMoveImages(Target());
        EXPECT_TRUE(boxes.Shown(GetMultiString(20, 101)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!p.form.ImageList()->IsMoving(), 30000);
    // The end (closing message) arrives through the event loop after the work returned.
    QTRY_VERIFY_WITH_TIMEOUT(boxes.Shown(GetMultiString(18, 53)), 10000);
    // Null only when every override cursor that was set has been restored.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(p.Column("PATIENT_ID", "1.2.80"), "P2");
    // Only the patient part of the folder changes; the date folder stays.
    EXPECT_EQ(p.Column("FILE_PATH", "1.2.80"), "P2\\20240101\\");
    EXPECT_TRUE(QFileInfo::exists(p.Path("P2/20240101/drop.dcm")));
    EXPECT_FALSE(QFileInfo::exists(p.Path("P1/20240101/drop.dcm")));
    // P1 has lost its single image and P2 has gained one, so both match flags must have been
    // rewritten.
    EXPECT_EQ(p.Match("P1"), "N");
    EXPECT_EQ(p.Match("P2"), "Y");
}

} // namespace
