// Button 1090 of the selected-patient panel: refusals, the questions asked before the job, the job itself, and the
// panel letting go of the deleted patients.
#include "SelPatTestCommon.h"

#include "CDBConnection.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "common/ShotPath.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTest>

namespace {

// Each test seeds a test database and image folder, fills and selects the patient list, clicks the
// real button and then compares message boxes, rows, tables and files. Every Yes/No question is
// answered from the shared answers queue, so the queue must be set before the click. The deletion
// runs as a job away from this thread. A test that expects one therefore waits for the job's work
// and then for the closing box, because the list is checked only after that end has arrived here.
struct DeletePanel : PanelOnDb {
    RecordBoxes boxes;
    QStringList answers;  // "Y"/"N" for the Yes/No questions in turn; Yes when they run out

    DeletePanel()
    {
        tz::SetMessageBoxRecording(true, [this](const tz::MessageBoxCall& c) {
            // Only Yes/No questions use up an answer; notices get OK and leave the queue as it is.
            if (c.type != MB_YESNO)
                return IDOK;
            // The empty check comes first so that takeFirst never runs on an empty list. Any text
            // other than "Y" counts as No.
            return answers.isEmpty() || answers.takeFirst() == "Y" ? IDYES : IDNO;
        });
        form.resize(700, 560);
        form.show();
    }
    QString Store() const { return cfg.m_strImagePath; }
    // This has to return void because ASSERT_TRUE leaves the function with a plain return. With
    // withImage false the patient gets a patient row only, which is the case that brings no
    // question of its own.
    void Seed(const QString& id, bool withImage)
    {
        ASSERT_TRUE(InsertPatient(bdb.db, MakePatient(id, "Name " + id), "20240101120000"));
        if (!withImage)
            return;
        ASSERT_TRUE(AddImageType("04", "01", "CEPHALO"));
        IMAGE_TABLE r = Row(id + ".1", id + ".dcm", "04", "01", "20240101");
        r.PATIENT_ID = id;
        r.FILE_PATH = id + "\\20240101\\";
        ASSERT_TRUE(AddImage(r));
        WriteFile(Store() + "/" + id + "/20240101/" + id + ".dcm");
    }
    // Rows are looked up by chart number because sorting moves them. Each id must be in the list,
    // since the item found is used without a null check.
    void Select(const QStringList& ids)
    {
        CListCtrlPat* list = form.PatientList();
        list->clearSelection();
        for (const QString& id : ids)
            list->topLevelItem(list->FindRow(id))->setSelected(true);
    }
    QStringList Rows() const
    {
        QStringList rows;
        for (int i = 0; i < form.PatientList()->topLevelItemCount(); ++i)
            rows << form.PatientList()->topLevelItem(i)->text(0);
        return rows;
    }
    void Click() { QTest::mouseClick(static_cast<QWidget*>(form.Control(1090)), Qt::LeftButton); }
    // Waits until the job's work has returned (its end reaches this thread afterwards).
    bool WaitForJob()
    {
        return QTest::qWaitFor([this] { return form.m_patientDeleteJob.IsFinished(); }, 10000);
    }
    QStringList Captions() const
    {
        QStringList out;
        for (const auto& c : tz::RecordedMessageBoxes())
            out << c.caption;
        return out;
    }
    QString Count(const char* table, const QString& id)
    {
        // A table name cannot be a bound parameter, so it is put into the text, while the id is
        // bound. The count comes back as text and is compared with "0" or "1".
        return bdb.Value(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE PATIENT_ID = ?").arg(table), {id});
    }
};

// The answers show the order. With rows P3, P2, P1 the first Y takes the opening question, the
// second Y deletes P1 at the bottom and the N keeps P2. Working from the top would have deleted P2
// instead.
TEST(PatientDeleteWidget, SortedListGoesFromTheLowestRowAndANoStopsThere)
{
    DeletePanel p;
    ASSERT_TRUE(p.bdb.ready);
    for (const char* id : {"P1", "P2", "P3"})
        p.Seed(id, true);
    p.form.FillPatientList({MakePatient("P1", "Name P1"), MakePatient("P2", "Name P2"), MakePatient("P3", "Name P3")});
    // Sorted by chart number, descending: P1 is now the lowest row, where it was the highest.
    QHeaderView* h = p.form.PatientList()->header();
    // Five pixels into the first section and half way down lands on the chart number heading. The
    // click goes to the header's viewport, which is the widget that receives mouse events.
    const QPoint at(h->sectionViewportPosition(0) + 5, h->height() / 2);
    // The first click sorts one way, the next the other.
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(p.form.PatientList()->m_nSortColumn, 0);
    if (p.Rows().first() != "P3")
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, at);
    ASSERT_EQ(p.Rows(), QStringList({"P3", "P2", "P1"}));
    p.Select({"P1", "P2"});
    p.answers = {"Y", "Y", "N"};
    p.Click();
    ASSERT_TRUE(p.WaitForJob());
    QTRY_VERIFY(p.boxes.Shown(GetMultiString(19, 77)));

    // One opening question, one question each for P1 and P2, then the closing notice.
    EXPECT_EQ(p.Captions(), QStringList({GetMultiString(20, 3), GetMultiString(20, 32), GetMultiString(20, 32),
                                         GetMultiString(19, 76)}));
    EXPECT_EQ(p.Rows(), QStringList({"P3", "P2"}));
    EXPECT_EQ(p.Count("patient", "P1"), "0");
    EXPECT_EQ(p.Count("image", "P1"), "0");
    EXPECT_EQ(p.Count("patient", "P2"), "1");
    EXPECT_EQ(p.Count("image", "P2"), "1");
    // The patient's whole folder has to go, not just the image file in it.
    EXPECT_FALSE(QFileInfo::exists(p.Store() + "/P1"));
    EXPECT_TRUE(QFileInfo::exists(p.Store() + "/P2/20240101/P2.dcm"));
}

TEST(PatientDeleteWidget, TheShownPatientLeavesFieldsAndImageListAndOneWithoutImagesIsNotAskedTwice)
{
    DeletePanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed("P1", true);
    p.Seed("P3", false);
    p.Seed("P4", false);
    p.form.FillPatientList({MakePatient("P1", "Name P1"), MakePatient("P3", "Name P3"), MakePatient("P4", "Name P4")});
    CListCtrlPat* list = p.form.PatientList();
    // The fields and the image list are filled by separate calls. Both must hold P1 before the
    // deletion, or the checks for emptiness at the end would prove nothing.
    p.form.ShowPatientInfo(list->RecordOfRow(list->FindRow("P1")));
    ASSERT_TRUE(p.form.LoadPatientImages(MakePatient("P1", "Name P1")));
    ASSERT_EQ(p.form.ImageList()->RecordCount(), 1);
    ASSERT_EQ(qobject_cast<QLineEdit*>(p.form.Control(1046))->text(), "P1");
    p.Select({"P1", "P3"});
    // No answers are queued, so each question gets Yes.
    p.Click();
    ASSERT_TRUE(p.WaitForJob());
    QTRY_VERIFY(p.boxes.Shown(GetMultiString(19, 77)));

    // The first question and one for P1; P3 has no images and is not asked about.
    EXPECT_EQ(p.Captions(), QStringList({GetMultiString(20, 3), GetMultiString(20, 32), GetMultiString(19, 76)}));
    EXPECT_EQ(p.Rows(), QStringList({"P4"}));
    EXPECT_EQ(p.Count("patient", "P1"), "0");
    EXPECT_EQ(p.Count("patient", "P3"), "0");
    // A deleted patient leaves a row in deletepatient, even one who had no images.
    EXPECT_EQ(p.Count("deletepatient", "P3"), "1");
    EXPECT_EQ(p.Count("patient", "P4"), "1");
    EXPECT_EQ(p.form.ImageList()->RecordCount(), 0);
    EXPECT_FALSE(p.form.HasCurrentPatient());
    EXPECT_FALSE(p.form.HasLoadPatient());
    EXPECT_TRUE(p.form.CurrentPatientId().isEmpty());
    for (int id : {1046, 1047, 1009, 1010})
        EXPECT_TRUE(qobject_cast<QLineEdit*>(p.form.Control(id))->text().isEmpty()) << id;
    p.form.grab().save(TestShotPath("tz_patient_delete_after.png"));
}

TEST(PatientDeleteWidget, RefusalsDeleteNothing)
{
    DeletePanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed("P1", true);
    p.form.FillPatientList({MakePatient("P1", "Name P1")});
    struct Case {
        int authority;
        bool select;
        QStringList answers;
        QStringList captions;
        QStringList texts;
    } cases[] = {
        // Authority "N" and "B": refused before any question.
        {0, true, {}, {GetMultiString(20, 24)}, {GetMultiString(20, 25)}},
        {2, true, {}, {GetMultiString(20, 24)}, {GetMultiString(20, 25)}},
        // No to the first question; nobody selected.
        {1, true, {"N"}, {GetMultiString(20, 3)}, {GetMultiString(20, 33)}},
        {1, false, {"Y"}, {GetMultiString(20, 3), GetMultiString(20, 26)}, {GetMultiString(20, 33), GetMultiString(19, 75)}},
        // No to the patient's own question.
        {1, true, {"Y", "N"}, {GetMultiString(20, 3), GetMultiString(20, 32)}, {GetMultiString(20, 33), GetMultiString(20, 33)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authority);
        // Recorded boxes pile up over the passes, so each case starts from an empty record.
        tz::ClearRecordedMessageBoxes();
        p.cfg.m_nAuthority = c.authority;
        p.Select(c.select ? QStringList{"P1"} : QStringList{});
        p.answers = c.answers;
        p.Click();
        QStringList texts;
        for (const auto& b : tz::RecordedMessageBoxes())
            texts << b.text;
        EXPECT_EQ(p.Captions(), c.captions);
        EXPECT_EQ(texts, c.texts);
        // No case may get as far as starting the job, so it stays invalid through the whole loop.
        EXPECT_FALSE(p.form.m_patientDeleteJob.IsValid());
        EXPECT_EQ(p.Rows(), QStringList{"P1"});
        EXPECT_EQ(p.Count("patient", "P1"), "1");
        EXPECT_TRUE(QFileInfo::exists(p.Store() + "/P1/20240101/P1.dcm"));
    }
}

TEST(PatientDeleteWidget, ASecondDeleteWhileOneRunsIsRefused)
{
    DeletePanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed("P1", false);
    p.Seed("P2", false);
    p.form.FillPatientList({MakePatient("P1", "Name P1"), MakePatient("P2", "Name P2")});
    {
        // The job's statements wait for this thread's transaction.
        CDBTransaction hold(p.bdb.db);
        ASSERT_TRUE(hold.IsOpen());
        p.Select({"P1"});
        p.Click();
        ASSERT_TRUE(p.form.IsDeletingPatients());
        // Drops the first deletion's question, so that the count below covers the second click
        // alone.
        tz::ClearRecordedMessageBoxes();
        p.Select({"P2"});
        p.Click();
        // A single box means the refusal comes before the opening question.
        ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
        EXPECT_EQ(tz::RecordedMessageBoxes()[0].text, GetMultiString(20, 100));
        EXPECT_TRUE(p.form.IsDeletingPatients());
    }
    // This wait has to stand outside the block: the job cannot finish until the transaction held
    // there has ended.
    ASSERT_TRUE(p.WaitForJob());
    QTRY_VERIFY(p.boxes.Shown(GetMultiString(19, 77)));
    EXPECT_EQ(p.Rows(), QStringList{"P2"});
    EXPECT_EQ(p.Count("patient", "P1"), "0");
    EXPECT_EQ(p.Count("patient", "P2"), "1");
}

} // namespace
