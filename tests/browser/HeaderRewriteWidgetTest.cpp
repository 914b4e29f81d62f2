// The image list's exam-name, study-date and patient-data rewrites driven on a panel with a real database: the rights
// check, the dialog hooks, the job, and the rows, records and cells at its end; the study-date dialog itself.
#include "CChangeStudyDateDlg.h"
#include "CListCtrlImg.h"
#include "CSelPatForm.h"
#include "HeaderRewriteTestCommon.h"
#include "ImageInfo.h"
#include "common/ShotPath.h"

#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Test panel over its own store: a CT of several files and a one-file panorama, both in the
// database, listed and selected. A constructor cannot use ASSERT, so the outcome goes into seeded,
// which a test must check first. MoveStore is the base, so the database and config the form points
// to are built before the form and outlive it.
struct RewritePanel : MoveStore {
    CSelPatForm form;
    IMAGE_TABLE ct, pano;
    explicit RewritePanel(int slices = 3)
    {
        form.SetContext(&bdb.db, &cfg);
        form.resize(900, 600);
        seeded = ready() && MakeCt(*this, &ct, slices) && MakeImage(*this, &pano, "1.2.30", "pano.dcm");
        if (!seeded)
            return;
        List()->AddImage(ct);
        // MakeImage has already inserted the database row with "Check"; the new name goes only
        // into the list's record and cell, so the tests can tell which one the dialog starts from.
        pano.EXAMNAME = "Pano exam";
        List()->AddImage(pano);
        List()->topLevelItem(1)->setText(2, "Pano exam");
        List()->selectAll();
    }
    CListCtrlImg* List() const { return form.ImageList(); }
    // Runs the event loop for up to 60 seconds and returns false on timeout. True means only that
    // the rewrite is over; the result box may still be on its way, so the tests wait for that
    // separately.
    bool WaitForJob() const
    {
        return QTest::qWaitFor([this] { return !List()->IsRewriting(); }, 60000);
    }
    bool seeded = false;
};

TEST(HeaderRewriteWidget, BothCommandsAreRefusedWithoutFullRights)
{
    for (int authority : {0, 2}) {
        SCOPED_TRACE(authority);
        RewritePanel p;
        ASSERT_TRUE(p.seeded);
        p.cfg.m_nAuthority = authority;
        bool asked = false;
        // The assignment is also the return value, so a dialog that did open would be accepted and
        // could start a job. That gives the checks on asked and m_rewriteJob their force.
        p.List()->m_fnRunMemoDialog = [&](QWidget*, const QString&, QString*) { return asked = true; };
        p.List()->m_fnRunStudyDateDialog = [&](QWidget*, const QString&, const QDateTime&, QDateTime*) {
            return asked = true;
        };
        RecordBoxes boxes(IDOK);
        p.List()->OnCommand(kCmdImgEditStudyDate);
        p.List()->OnCommand(kCmdImgEditExamName);
        const auto calls = boxes.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].text, GetMultiString(20, 25));
        EXPECT_EQ(calls[0].caption, GetMultiString(20, 24));
        EXPECT_EQ(calls[1].text, GetMultiString(20, 25));
        EXPECT_FALSE(asked);
        EXPECT_FALSE(p.List()->m_rewriteJob.IsValid());
    }
}

TEST(HeaderRewriteWidget, ExamNameReachesFilesRowsRecordsAndCells)
{
    RewritePanel p;
    ASSERT_TRUE(p.seeded);
    p.form.show();
    QString askedCaption, askedText;
    // The text parameter works both ways: it arrives with the dialog's starting text and leaves
    // with the typed one. Returning true stands for OK.
    p.List()->m_fnRunMemoDialog = [&](QWidget*, const QString& caption, QString* text) {
        askedCaption = caption;
        askedText = *text;
        *text = "Ortho";
        return true;
    };
    RecordBoxes boxes(IDOK);
    p.List()->OnCommand(kCmdImgEditExamName);
    EXPECT_EQ(askedCaption, GetMultiString(19, 59));
    EXPECT_EQ(askedText, "Pano exam"); // the last selected row's cell
    ASSERT_TRUE(p.List()->m_rewriteJob.IsValid());
    ASSERT_TRUE(p.WaitForJob());
    QTRY_VERIFY_WITH_TIMEOUT(boxes.Shown(GetMultiString(19, 31)), 10000);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    for (int row : {0, 1}) {
        EXPECT_EQ(p.List()->topLevelItem(row)->text(2), "Ortho");
        EXPECT_EQ(p.List()->Record(row)->EXAMNAME, "Ortho");
    }
    for (const char* uid : {"1.2.20", "1.2.30"})
        EXPECT_EQ(p.Column("EXAMNAME", uid), "Ortho");
    // Three slices and the panorama make four files. PyValues gives one line per file, so a file
    // that cannot be read shortens the list and fails the comparison too.
    QStringList files = CtFiles(p, 3);
    files << p.Path("P1/20240101/pano.dcm");
    EXPECT_EQ(PyValues("StudyDescription", files), QStringList(4, "Ortho"));
}

TEST(HeaderRewriteWidget, StudyDateUnchangedWritesNothingAndChangedFollowsEverywhere)
{
    RewritePanel p;
    ASSERT_TRUE(p.seeded);
    const QString pano = p.Path("P1/20240101/pano.dcm");
    // Taken before the first command, so an equal time afterwards shows that the panorama file was
    // not rewritten.
    const QDateTime mtime = QFileInfo(pano).lastModified();
    QDateTime initial;
    // This hook accepts but hands the start value back, so leaving the files alone has to be the
    // list's own decision and not the result of a cancelled dialog.
    p.List()->m_fnRunStudyDateDialog = [&](QWidget*, const QString&, const QDateTime& start, QDateTime* chosen) {
        initial = start;
        *chosen = start;
        return true;
    };
    RecordBoxes boxes(IDOK);
    p.List()->OnCommand(kCmdImgEditStudyDate);
    EXPECT_EQ(initial, QDateTime(QDate(2024, 1, 1), QTime(10, 15, 0)));
    EXPECT_FALSE(p.List()->m_rewriteJob.IsValid());
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_EQ(QFileInfo(pano).lastModified(), mtime);

    p.List()->m_fnRunStudyDateDialog = [&](QWidget*, const QString&, const QDateTime&, QDateTime* chosen) {
        *chosen = QDateTime(QDate(2021, 3, 4), QTime(5, 6, 7));
        return true;
    };
    p.List()->OnCommand(kCmdImgEditStudyDate);
    ASSERT_TRUE(p.WaitForJob());
    QTRY_VERIFY_WITH_TIMEOUT(boxes.Shown(GetMultiString(18, 90)), 10000);
    for (int row : {0, 1}) {
        // The same moment in two forms: the cell shows it with separators, while the record splits
        // it into "20210304" and "050607".
        EXPECT_EQ(p.List()->topLevelItem(row)->text(3), "2021-03-04 05:06:07");
        EXPECT_EQ(p.List()->Record(row)->STUDY_DATE, "20210304");
        EXPECT_EQ(p.List()->Record(row)->STUDY_TIME, "050607");
    }
    EXPECT_EQ(p.Column("STUDY_TIME", "1.2.20"), "050607");
    EXPECT_EQ(PyValues("StudyDate", CtFiles(p, 3) << pano), QStringList(4, "20210304"));
}

TEST(HeaderRewriteWidget, DateDialogStartsAtNowForAStoredDateThatIsNoDate)
{
    RewritePanel p;
    ASSERT_TRUE(p.seeded);
    // Month 13 makes this no date. Row 0 keeps its valid one, so a start at the current time also
    // shows that the last selected row supplies the value.
    p.List()->Record(1)->STUDY_DATE = "20241301";
    QDateTime initial;
    p.List()->m_fnRunStudyDateDialog = [&](QWidget*, const QString&, const QDateTime& start, QDateTime*) {
        initial = start;
        return false;
    };
    p.List()->OnCommand(kCmdImgEditStudyDate);
    // Must come before the difference is taken: secsTo returns 0 for an invalid QDateTime, which
    // would pass the 60-second check.
    ASSERT_TRUE(initial.isValid());
    EXPECT_LE(std::abs(initial.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(p.List()->m_rewriteJob.IsValid());
}

TEST(HeaderRewriteWidget, PatientDataReachesEveryListedImageAndRecord)
{
    RewritePanel p;
    ASSERT_TRUE(p.seeded);
    // Only the CT is selected, yet the panorama must change as well: this rewrite covers the
    // listed images, not the selection.
    p.List()->SelectOnlyRow(0);
    IMAGE_INFO patient;
    patient.PatientID = "P9";
    patient.PatientName = "NEW^NAME";
    bool done = false;
    RecordBoxes boxes(IDOK);
    // The end is reported through the callback, with no result box. The callback writes to a
    // local, so the test has to wait for it before returning.
    ASSERT_TRUE(p.List()->RewritePatientInfo(patient, [&] { done = true; }));
    QTRY_VERIFY_WITH_TIMEOUT(done, 60000);
    EXPECT_TRUE(boxes.calls().empty());
    QStringList files = CtFiles(p, 3);
    files << p.Path("P1/20240101/pano.dcm");
    EXPECT_EQ(PyValues("PatientID", files), QStringList(4, "P9"));
    EXPECT_EQ(PyValues("PatientName", files), QStringList(4, "NEW^NAME"));
    for (int row : {0, 1})
        EXPECT_EQ(p.List()->Record(row)->PATIENT_ID, "P9");
    EXPECT_EQ(p.Column("PATIENT_ID", "1.2.30"), "P1"); // the tables are the caller's
}

TEST(HeaderRewriteWidget, WhileARewriteRunsThePanelRefusesOtherWork)
{
    // 250 slices give the job enough files that it is likely to be still running when the next
    // calls are made.
    RewritePanel p(250);
    ASSERT_TRUE(p.seeded);
    p.List()->m_fnRunMemoDialog = [](QWidget*, const QString&, QString* text) {
        *text = "Busy";
        return true;
    };
    RecordBoxes boxes(IDOK);
    p.List()->OnCommand(kCmdImgEditExamName);
    ASSERT_TRUE(p.List()->m_rewriteJob.IsValid());
    // The refusals can be checked only during a rewrite. On a machine that has already finished it
    // they are skipped, and the checks after the block still count.
    if (p.List()->IsRewriting()) {
        EXPECT_FALSE(p.form.LoadPatientImages(MakePatient("P1", "OLD^PAT")));
        EXPECT_TRUE(boxes.Shown(GetMultiString(20, 106)));
        EXPECT_EQ(p.List()->RecordCount(), 2);
        EXPECT_FALSE(p.List()->RewritePatientInfo(IMAGE_INFO{}, [] {}));
        // The refused load has already recorded this same text. Without clearing it, the next
        // Shown would pass even if the command showed nothing.
        tz::ClearRecordedMessageBoxes();
        p.List()->OnCommand(kCmdImgEditExamName);
        EXPECT_TRUE(boxes.Shown(GetMultiString(20, 106)));
    }
    ASSERT_TRUE(p.WaitForJob());
    QTRY_VERIFY_WITH_TIMEOUT(boxes.Shown(GetMultiString(19, 31)), 10000);
    // The refused calls must not disturb the running job, which still ends with its own value.
    EXPECT_EQ(p.Column("EXAMNAME", "1.2.20"), "Busy");
}

TEST(StudyDateDialog, ShowsItsTextsAndCancelsAnUnchangedValue)
{
    EnsureApp();
    // The 30 seconds do not appear in the display format, so comparing the picker with start also
    // checks that they are kept.
    const QDateTime start(QDate(2024, 1, 1), QTime(10, 15, 30));
    struct Case {
        const char* what;
        int addMinutes;
        int expected;
    } cases[] = {{"unchanged", 0, QDialog::Rejected}, {"changed", 90, QDialog::Accepted}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CChangeStudyDateDlg dlg;
        dlg.SetTitle("Change");
        dlg.SetInitial(start);
        // exec blocks, so the steps are queued first and run once its event loop starts. Both
        // cases press the same button: adding 0 minutes must give Rejected, adding 90 gives
        // 11:45:30 and Accepted.
        QTimer::singleShot(0, &dlg, [&] {
            auto* picker = dlg.findChild<QDateTimeEdit*>("1269");
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(picker->dateTime(), start);
            EXPECT_EQ(picker->displayFormat(), "yyyy-MM-dd HH : mm AP");
            EXPECT_EQ(dlg.windowTitle(), "Change");
            EXPECT_EQ(dlg.findChild<QLabel*>("1044")->text(), GetMultiString(8, 4));
            EXPECT_EQ(dlg.findChild<QPushButton*>("1157")->text(), GetMultiString(1, 3));
            EXPECT_EQ(dlg.findChild<QPushButton*>("1032")->text(), GetMultiString(1, 4));
            // Escape does not close it.
            QTest::keyClick(picker, Qt::Key_Escape);
            EXPECT_TRUE(dlg.isVisible());
            dlg.grab().save(TestShotPath("study_date_dialog.png"));
            picker->setDateTime(start.addSecs(c.addMinutes * 60));
            // Return on the button may already close the dialog; the click follows only if it is
            // still open, so that exec returns either way.
            QTest::keyClick(dlg.findChild<QPushButton*>("1157"), Qt::Key_Return);
            if (dlg.isVisible())
                dlg.findChild<QPushButton*>("1157")->click();
        });
        EXPECT_EQ(dlg.exec(), c.expected);
        if (c.expected == QDialog::Accepted) {
            EXPECT_EQ(dlg.Chosen(), start.addSecs(90 * 60));
        }
    }
}

} // namespace
