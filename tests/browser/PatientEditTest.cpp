// Button 1089 of the selected-patient panel: the two clicks, the record a save writes, the masks after it, the
// refusals, and the DICOM files of the listed images.
#include "SelPatTestCommon.h"

#include "CDBConnection.h"
#include "CListCtrlImg.h"
#include "CListCtrlPat.h"
#include "CViriVedozaView.h"
#include "FileUtil.h"
#include "common/DcmDumpTags.h"
#include "common/RunTool.h"
#include "common/ShotPath.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <algorithm>

namespace {

// The tests drive an edit as a user would: a first click opens the fields with the unmasked texts,
// typing changes them, and a second click starts a save that ends later. They then compare the
// database row, the list row, the form's current patient, the shown texts and the message boxes.
// Some tests hold a transaction open to keep the save running while they click or switch patients.
// The last group adds real DICOM files and checks when their headers are rewritten.
constexpr int kEditable[] = {1047, 1009, 1010, 1012, 1013, 1015, 1016, 1017};

// A birth date that makes the patient that old today.
QString BirthForAge(int years)
{
    // The extra day puts the birthday just behind today, so the age has surely been reached. For
    // 44 years on 15 June 2024 the result is 19800614.
    return QDate::currentDate().addYears(-years).addDays(-1).toString(QStringLiteral("yyyyMMdd"));
}

// The common starting record. Birth date and age must agree at 44, and the masked texts expected
// in the tests are worked out from these numbers, so a change here has to be carried through to
// them.
PATIENT_TABLE Stored(const QString& id = QStringLiteral("P1"))
{
    PATIENT_TABLE p = MakePatient(id, QStringLiteral("Hong Gildong"));
    p.PATIENT_SEX = QStringLiteral("M");
    p.PATIENT_BIRTH_DATE = BirthForAge(44);
    p.PATIENT_AGE = QStringLiteral("44");
    p.PATIENT_PID = QStringLiteral("8001011234567");
    p.PATIENT_PHON1 = QStringLiteral("02-555-1234");
    p.PATIENT_PHON2 = QStringLiteral("010-1234-5678");
    p.PATIENT_ADDR = QStringLiteral("12 Main St");
    p.PATIENT_DOCTOR = QStringLiteral("Dr. Kim");
    return p;
}

struct EditPanel : PanelOnDb {
    RecordBoxes boxes;

    EditPanel()
    {
        // The masks depend on this language setting, so it is fixed before any patient is shown.
        // The mask test changes it for each of its cases.
        Set(QStringLiteral("LOCAL"), QString::fromLatin1(kLanguageKey), QStringLiteral("KOREA"));
        form.resize(700, 560);
        form.show();
    }
    QLineEdit* Field(int id) const { return qobject_cast<QLineEdit*>(form.Control(id)); }
    QComboBox* Sex() const { return qobject_cast<QComboBox*>(form.Control(1002)); }
    QString Button() const { return qobject_cast<QPushButton*>(form.Control(1089))->text(); }
    void Type(int id, const QString& text) const
    {
        // Selecting everything first lets the keys replace the old text. Keys go through the
        // widget's own input handling, so a read-only field ignores them. An empty text sends no
        // keys and leaves the field as it was.
        Field(id)->selectAll();
        QTest::keyClicks(Field(id), text);
    }
    // Stores and lists the patients and shows the first.
    void Seed(const std::vector<PATIENT_TABLE>& patients)
    {
        for (const PATIENT_TABLE& p : patients)
            ASSERT_TRUE(InsertPatient(bdb.db, p, QStringLiteral("2024-01-01 10:00:00")));
        form.FillPatientList(patients);
        // Takes the first patient, so the list passed in must not be empty.
        Show(patients.front().PATIENT_ID);
    }
    // Selecting the row and filling the panel are two steps, and a test can do the first without
    // the second. The row is checked before use because the record is fetched by it.
    void Show(const QString& id)
    {
        CListCtrlPat* list = form.PatientList();
        const int row = list->FindRow(id);
        ASSERT_GE(row, 0);
        list->SelectOnlyRow(row);
        form.ShowPatientInfo(list->RecordOfRow(row));
    }
    void Click() { QTest::mouseClick(static_cast<QWidget*>(form.Control(1089)), Qt::LeftButton); }
    // The second click, and the wait for the save (and its rewrite) to end.
    bool Save()
    {
        Click();
        // True means only that no save is running any more. A save refused by the database also
        // ends this way, so callers must look at the boxes or the row to learn the outcome. The
        // form must already be in edit mode, or the click merely opens it.
        return QTest::qWaitFor([this] { return !form.IsEditingPatient(); }, 20000);
    }
    QString Column(const QString& column, const QString& id = QStringLiteral("P1"))
    {
        return bdb.Value(QStringLiteral("SELECT %1 FROM patient WHERE PATIENT_ID = ?").arg(column), {id});
    }
    QStringList Texts() const
    {
        QStringList out;
        for (const auto& c : tz::RecordedMessageBoxes())
            out << c.caption + " / " + c.text;
        return out;
    }
    // Builds the same "caption / text" form as Texts, from two pairs of string numbers, so that
    // the two can be compared directly.
    static QString Box(int cs, int ci, int ts, int ti) { return GetMultiString(cs, ci) + " / " + GetMultiString(ts, ti); }
    // True only if every listed field and the sex combo accept input. The chart number, 1046, is
    // not among them because it stays read-only in edit mode too.
    bool Editable() const
    {
        for (int id : kEditable)
            if (Field(id)->isReadOnly())
                return false;
        return Sex()->isEnabled();
    }
    // Not the plain opposite of Editable: with some fields open and others closed both return
    // false, so a half-switched panel fails either check.
    bool ReadOnly() const
    {
        for (int id : kEditable)
            if (!Field(id)->isReadOnly())
                return false;
        return !Sex()->isEnabled();
    }
    QString RowText(const QString& id, int column) const
    {
        CListCtrlPat* list = form.PatientList();
        return list->topLevelItem(list->FindRow(id))->text(column);
    }
};

// The typed texts are chosen to differ from what is stored: 1981-02-03 becomes 19810203,
// 810203-1234567 loses its dash and the apostrophe in O'Hara becomes a backtick. Phone numbers
// keep their dashes.
TEST(PatientEdit, TwoClicksSaveTheFieldsByTheMapping)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored("P1"), Stored("P2")});
    ASSERT_EQ(p.Field(1016)->text(), "02-555-1***");
    ASSERT_TRUE(p.ReadOnly());

    p.Click();
    EXPECT_EQ(p.Button(), GetMultiString(10, 21));
    EXPECT_TRUE(p.form.m_bEditMode);
    EXPECT_TRUE(p.Editable());
    EXPECT_TRUE(p.Field(1046)->isReadOnly());
    // The stored texts come back for editing.
    EXPECT_EQ(p.Field(1012)->text(), "8001011234567");
    EXPECT_EQ(p.Field(1016)->text(), "02-555-1234");
    EXPECT_EQ(p.Field(1017)->text(), "010-1234-5678");
    EXPECT_TRUE(p.Texts().isEmpty());
    p.form.grab().save(TestShotPath("tz_patient_edit_editing.png"));

    p.Type(1047, "Kim Minsu");
    p.Type(1009, "1981-02-03");
    p.Type(1012, "810203-1234567");
    p.Type(1013, "Dr. Lee");
    p.Type(1015, "3 O'Hara Rd");
    p.Type(1016, "031-777-8888");
    p.Type(1017, "010-9876-5432");
    // Index 1 is F and index 0 is M.
    p.Sex()->setCurrentIndex(1);
    ASSERT_TRUE(p.Save());

    // The age was not typed, so it has to follow the new birth date. It is calculated here because
    // a fixed number would go wrong with the next birthday.
    const QString age = GetAgeFromBirthDate("19810203");
    EXPECT_EQ(p.Column("PATIENT_NAME"), "Kim Minsu");
    EXPECT_EQ(p.Column("PATIENT_BIRTH_DATE"), "19810203");
    EXPECT_EQ(p.Column("PATIENT_AGE"), age);
    EXPECT_EQ(p.Column("PATIENT_SEX"), "F");
    EXPECT_EQ(p.Column("PATIENT_PID"), "8102031234567");
    EXPECT_EQ(p.Column("PATIENT_DOCTOR"), "Dr. Lee");
    EXPECT_EQ(p.Column("PATIENT_ADDR"), "3 O`Hara Rd");
    EXPECT_EQ(p.Column("PATIENT_PHON1"), "031-777-8888");
    EXPECT_EQ(p.Column("PATIENT_PHON2"), "010-9876-5432");
    // The other patient's row is untouched.
    EXPECT_EQ(p.Column("PATIENT_NAME", "P2"), "Hong Gildong");
    EXPECT_EQ(p.Column("PATIENT_ADDR", "P2"), "12 Main St");

    EXPECT_EQ(p.RowText("P1", 1), "Kim Minsu");
    // The list shows the birth date with dashes although the column holds it without.
    EXPECT_EQ(p.RowText("P1", 5), "1981-02-03");
    EXPECT_EQ(p.RowText("P2", 1), "Hong Gildong");
    // The record behind the row is checked as well as its visible texts, because showing the
    // patient again reads from that record.
    const PATIENT_TABLE* listed = p.form.PatientList()->RecordOfRow(p.form.PatientList()->FindRow("P1"));
    EXPECT_EQ(listed->PATIENT_ADDR, "3 O`Hara Rd");
    EXPECT_EQ(listed->PATIENT_SEX, "F");
    EXPECT_EQ(p.form.CurrentPatient().PATIENT_NAME, "Kim Minsu");
    EXPECT_EQ(p.form.CurrentPatient().PATIENT_PID, "8102031234567");
    EXPECT_EQ(p.form.CurrentPatientId(), "P1");

    EXPECT_EQ(p.Button(), GetMultiString(10, 20));
    EXPECT_FALSE(p.form.m_bEditMode);
    EXPECT_TRUE(p.ReadOnly());
    EXPECT_EQ(p.Texts(), QStringList{EditPanel::Box(19, 73, 19, 74)});
    p.form.grab().save(TestShotPath("tz_patient_edit_saved.png"));
}

TEST(PatientEdit, TheMasksAfterTheSaveFollowTheLanguage)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    struct Case {
        const char* language;
        int hide;
        // The mask turns 8001011234567 into 800101-1******, keeping the first seven digits. A
        // phone number with dashes loses its last three digits, while 01098765432 without dashes
        // keeps only its first.
        const char* pid;
        const char* phone1;
        const char* phone2;
    } cases[] = {
        {"KOREA", 1, "800101-1******", "031-777-8***", "0**********"},
        // Another language keeps what was typed until the patient is shown again.
        {"USA", 1, "8001011234567", "031-777-8888", "01098765432"},
        {"KOREA", 0, "8001011234567", "031-777-8888", "01098765432"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language + std::to_string(c.hide));
        EditPanel::Set("LOCAL", QString::fromLatin1(kLanguageKey), c.language);
        p.cfg.m_bHidePatientInfo = c.hide;
        PATIENT_TABLE shown = Stored();
        // The previous pass ends with a click that leaves edit mode on. The loop relies on this
        // call to end it, so that the next click is a first click again.
        p.form.ShowPatientInfo(&shown);
        p.Click();
        p.Type(1016, "031-777-8888");
        p.Type(1017, "01098765432");
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(p.Field(1012)->text(), c.pid);
        EXPECT_EQ(p.Field(1016)->text(), c.phone1);
        EXPECT_EQ(p.Field(1017)->text(), c.phone2);
        // The masks touch only what is shown; the columns must hold the full numbers in all cases.
        EXPECT_EQ(p.Column("PATIENT_PHON1"), "031-777-8888");
        EXPECT_EQ(p.Column("PATIENT_PHON2"), "01098765432");
        EXPECT_EQ(p.Column("PATIENT_PID"), "8001011234567");
        // The next first click puts the saved texts back.
        p.Click();
        EXPECT_EQ(p.Field(1016)->text(), "031-777-8888");
        EXPECT_EQ(p.Field(1012)->text(), "8001011234567");
    }
}

// A typed age wins over the birth date: 52 is stored although the date gives 30. "4 5" is stored
// as 45 with the space dropped, and the birth date stays as it was.
TEST(PatientEdit, TheAgeFollowsTheBirthDateUnlessTyped)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    const QString thirty = BirthForAge(30);
    struct Case {
        QString age;    // typed; null leaves the field
        QString birth;  // typed; null leaves the field
        QString storedAge;
        QString storedBirth;
    } cases[] = {
        {QString(), thirty, "30", thirty},
        {"4 5", QString(), "45", BirthForAge(44)},
        // Typing the shown age again is no typed age.
        {"44", thirty, "30", thirty},
        {"52", thirty, "52", thirty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.age + "|" + c.birth).toStdString());
        PATIENT_TABLE shown = Stored();
        // The case before has saved its own age and birth date, so the row is put back to the
        // starting record first.
        ASSERT_TRUE(UpdatePatientDetails(p.bdb.db, "P1", shown));
        p.form.ShowPatientInfo(&shown);
        ASSERT_EQ(p.Field(1010)->text(), "44");
        p.Click();
        // Null, not empty, marks a field to be left alone.
        if (!c.birth.isNull())
            p.Type(1009, c.birth);
        if (!c.age.isNull())
            p.Type(1010, c.age);
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(p.Column("PATIENT_AGE"), c.storedAge);
        EXPECT_EQ(p.Column("PATIENT_BIRTH_DATE"), c.storedBirth);
        EXPECT_EQ(p.form.CurrentPatient().PATIENT_AGE, c.storedAge);
    }
}

// A stored "O" matches neither entry, so the combo shows no choice, index -1. Saving in that state
// must keep "O" and not turn it into M or F.
TEST(PatientEdit, ASexOtherThanMOrFStaysUnlessOneIsPicked)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    PATIENT_TABLE other = Stored();
    other.PATIENT_SEX = "O";
    p.Seed({other});
    struct Case {
        const char* stored;
        int shownIndex;
        int picked;  // -1 leaves the combo
        const char* saved;
    } cases[] = {{"O", -1, -1, "O"}, {"O", -1, 1, "F"}, {"O", -1, 0, "M"}, {"F", 1, -1, "F"}, {"F", 1, 0, "M"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stored) + std::to_string(c.picked));
        PATIENT_TABLE shown = Stored();
        shown.PATIENT_SEX = c.stored;
        ASSERT_TRUE(UpdatePatientDetails(p.bdb.db, "P1", shown));
        p.form.ShowPatientInfo(&shown);
        EXPECT_EQ(p.Sex()->currentIndex(), c.shownIndex);
        p.Click();
        if (c.picked >= 0)
            p.Sex()->setCurrentIndex(c.picked);
        // The address is typed in every case so that its column proves a save took place, even
        // where the sex is meant to stay the same.
        p.Type(1015, "Elsewhere 1");
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(p.Column("PATIENT_SEX"), c.saved);
        EXPECT_EQ(p.Column("PATIENT_ADDR"), "Elsewhere 1");
    }
}

TEST(PatientEdit, RefusalsChangeNothing)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    const QString rights = EditPanel::Box(20, 24, 20, 25);
    struct Case {
        int authority;
        bool patient;
        bool inEditMode;  // the refused click is the second one
        QString box;
    } cases[] = {
        {0, true, false, rights}, {2, true, false, rights}, {0, true, true, rights}, {2, true, true, rights},
        {1, false, false, EditPanel::Box(20, 26, 20, 27)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authority * 10 + c.inEditMode);
        PATIENT_TABLE shown = Stored();
        p.form.ShowPatientInfo(c.patient ? &shown : nullptr);
        // Full rights let the first click open edit mode. They are lowered only afterwards, so
        // that the second click is the one refused.
        p.cfg.m_nAuthority = 1;
        if (c.inEditMode) {
            p.Click();
            p.Type(1047, "Changed");
        }
        p.cfg.m_nAuthority = c.authority;
        tz::ClearRecordedMessageBoxes();
        p.Click();
        EXPECT_EQ(p.Texts(), QStringList{c.box});
        // A refusal leaves the mode as it was: closed if the first click was refused, still open
        // if the second was.
        EXPECT_EQ(p.form.m_bEditMode, c.inEditMode);
        EXPECT_EQ(p.Button(), GetMultiString(10, c.inEditMode ? 21 : 20));
        EXPECT_FALSE(p.form.IsEditingPatient());
        EXPECT_EQ(p.Column("PATIENT_NAME"), "Hong Gildong");
    }
}

TEST(PatientEdit, AnEmptyNameOrChartNumberIsRefusedAndEditModeKept)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    struct Case {
        int field;
        // The number of the expected text within string group 20.
        int text;
    } cases[] = {{1047, 31}, {1046, 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        PATIENT_TABLE shown = Stored();
        p.form.ShowPatientInfo(&shown);
        p.Click();
        // A valid change beside the emptied field shows that nothing is saved in part.
        p.Type(1015, "New address");
        // The chart number cannot be typed into; only the program could empty it.
        p.Field(c.field)->clear();
        tz::ClearRecordedMessageBoxes();
        p.Click();
        EXPECT_EQ(p.Texts(), QStringList{EditPanel::Box(20, 26, 20, c.text)});
        EXPECT_TRUE(p.form.m_bEditMode);
        EXPECT_EQ(p.Button(), GetMultiString(10, 21));
        EXPECT_TRUE(p.Editable());
        EXPECT_FALSE(p.form.IsEditingPatient());
        EXPECT_EQ(p.Column("PATIENT_ADDR"), "12 Main St");
    }
}

TEST(PatientEdit, ADatabaseFailureKeepsEditModeAndTheTexts)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    // The trigger makes each update of the patient table fail with a known message, which the test
    // looks for in the box.
    ASSERT_TRUE(p.bdb.Exec("CREATE TRIGGER refuse_edit BEFORE UPDATE ON patient FOR EACH ROW "
                           "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'edit refused by the test'"));
    p.Click();
    p.Type(1047, "Kim Minsu");
    // This succeeds although the update fails, because it reports only the end of the attempt.
    ASSERT_TRUE(p.Save());
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    const auto box = tz::RecordedMessageBoxes()[0];
    EXPECT_EQ(box.caption, GetMultiString(20, 22));
    EXPECT_TRUE(box.text.startsWith(GetMultiString(20, 23))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("edit refused by the test")) << box.text.toStdString();
    EXPECT_TRUE(p.form.m_bEditMode);
    EXPECT_EQ(p.Button(), GetMultiString(10, 21));
    EXPECT_TRUE(p.Editable());
    EXPECT_EQ(p.Field(1047)->text(), "Kim Minsu");
    EXPECT_EQ(p.Column("PATIENT_NAME"), "Hong Gildong");
    // The list row and the current patient may change only once the database has accepted the
    // save.
    EXPECT_EQ(p.RowText("P1", 1), "Hong Gildong");
    EXPECT_EQ(p.form.CurrentPatient().PATIENT_NAME, "Hong Gildong");

    // Once the database takes it, the same edit is saved.
    ASSERT_TRUE(p.bdb.Exec("DROP TRIGGER refuse_edit"));
    tz::ClearRecordedMessageBoxes();
    // Edit mode is still on, so this one click saves the kept texts without typing them again.
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(p.Texts(), QStringList{EditPanel::Box(19, 73, 19, 74)});
    EXPECT_EQ(p.Column("PATIENT_NAME"), "Kim Minsu");
    EXPECT_EQ(p.RowText("P1", 1), "Kim Minsu");
}

TEST(PatientEdit, WhileTheSaveRunsClicksAreIgnoredAndTheEditedPatientsRowIsUpdated)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored("P1"), Stored("P2")});
    p.Click();
    p.Type(1047, "Kim Minsu");
    CListCtrlPat* list = p.form.PatientList();
    {
        // The save's statement waits for this thread's transaction.
        CDBTransaction hold(p.bdb.db);
        ASSERT_TRUE(hold.IsOpen());
        p.Click();
        ASSERT_TRUE(p.form.IsEditingPatient());
        EXPECT_TRUE(p.ReadOnly());
        // Clicks during a save must neither start another one nor bring up a box.
        p.Click();
        p.Click();
        EXPECT_TRUE(p.form.IsEditingPatient());
        EXPECT_TRUE(p.ReadOnly());
        EXPECT_TRUE(p.Texts().isEmpty());
        // Meanwhile the user picks the other patient.
        list->SelectOnlyRow(list->FindRow("P2"));
    }
    // Waiting inside the block would run into the time limit, since the save needs the held
    // transaction to end.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.form.IsEditingPatient(); }, 20000));
    EXPECT_EQ(p.Texts(), QStringList{EditPanel::Box(19, 73, 19, 74)});
    EXPECT_EQ(p.Column("PATIENT_NAME"), "Kim Minsu");
    EXPECT_EQ(p.Column("PATIENT_NAME", "P2"), "Hong Gildong");
    // The row to update is found by the edited patient. Going by the selection would have put the
    // new name on P2.
    EXPECT_EQ(p.RowText("P1", 1), "Kim Minsu");
    EXPECT_EQ(p.RowText("P2", 1), "Hong Gildong");
    EXPECT_EQ(list->RecordOfRow(list->FindRow("P2"))->PATIENT_NAME, "Hong Gildong");
    // The selection is the user's.
    PATIENT_TABLE selected;
    EXPECT_EQ(list->GetSelectedPatient(&selected), 1);
    EXPECT_EQ(selected.PATIENT_ID, "P2");
    EXPECT_FALSE(p.form.m_bEditMode);
    EXPECT_EQ(p.Button(), GetMultiString(10, 20));
}

// Here the panel itself moves on to P2, not just the selection. The end of P1's save must still
// update P1's list row but leave the fields and the current patient alone.
TEST(PatientEdit, ShowingAnotherPatientDuringTheSaveLeavesHisDetailsAlone)
{
    EditPanel p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored("P1"), Stored("P2")});
    p.Click();
    p.Type(1047, "Kim Minsu");
    {
        CDBTransaction hold(p.bdb.db);
        ASSERT_TRUE(hold.IsOpen());
        p.Click();
        ASSERT_TRUE(p.form.IsEditingPatient());
        p.Show("P2");
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !p.form.IsEditingPatient(); }, 20000));
    EXPECT_EQ(p.Column("PATIENT_NAME"), "Kim Minsu");
    EXPECT_EQ(p.RowText("P1", 1), "Kim Minsu");
    EXPECT_EQ(p.form.CurrentPatientId(), "P2");
    EXPECT_EQ(p.form.CurrentPatient().PATIENT_NAME, "Hong Gildong");
    EXPECT_EQ(p.Field(1046)->text(), "P2");
    EXPECT_EQ(p.Field(1047)->text(), "Hong Gildong");
    // P2's number is masked, so the panel is in its normal state and not showing texts opened for
    // editing.
    EXPECT_EQ(p.Field(1016)->text(), "02-555-1***");
    EXPECT_FALSE(p.form.m_bEditMode);
    EXPECT_TRUE(p.ReadOnly());
}

TEST(PatientEdit, BusyFlagsRefuseWithTheirTexts)
{
    ProgramHome home;
    EnsureApp();
    Recording3D rec;
    // The view is declared before the form that is given a pointer to it, so it is destroyed after
    // the form.
    CViriVedozaView view;
    CSelPatForm form;
    form.SetViewer(&view, nullptr);
    view.m_Cfg.m_nAuthority = 1;
    PATIENT_TABLE shown = Stored();
    form.ShowPatientInfo(&shown);
    RecordBoxes boxes;
    enum Flag { CtImport, CtRecon, PanoRecon, Import2D };
    // Both kinds of reconstruction share text 6; the two imports have their own.
    const std::pair<Flag, int> cases[] = {{CtImport, 5}, {CtRecon, 6}, {PanoRecon, 6}, {Import2D, 7}};
    for (const auto& [flag, text] : cases) {
        SCOPED_TRACE(flag);
        tz::ClearRecordedMessageBoxes();
        // All four flags are written on every pass, so exactly one is set and none lingers from
        // the case before.
        view.Session().m_bCTImportBusy = flag == CtImport;
        view.Session().m_bCTReconBusy = flag == CtRecon;
        view.Session().m_bPanoReconBusy = flag == PanoRecon;
        view.Session().m_bImageImportBusy = flag == Import2D;
        QTest::mouseClick(static_cast<QWidget*>(form.Control(1089)), Qt::LeftButton);
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, GetMultiString(20, text));
        EXPECT_FALSE(form.m_bEditMode);
        EXPECT_EQ(qobject_cast<QPushButton*>(form.Control(1089))->text(), GetMultiString(10, 20));
    }
    // With the flags clear the click goes through.
    view.Session().m_bCTImportBusy = view.Session().m_bCTReconBusy = view.Session().m_bPanoReconBusy = view.Session().m_bImageImportBusy = 0;
    tz::ClearRecordedMessageBoxes();
    QTest::mouseClick(static_cast<QWidget*>(form.Control(1089)), Qt::LeftButton);
    EXPECT_TRUE(boxes.calls().empty());
    EXPECT_TRUE(form.m_bEditMode);
}

// ---- the DICOM files of the listed images ----

struct EditWithFiles : EditPanel {
    // A DICOM file made by img2dcm from a gradient, with the stored patient in its header.
    bool MakeDicom(const QString& rel)
    {
        const QString path = cfg.m_strImagePath + "/" + rel;
        QDir().mkpath(QFileInfo(path).path());
        // The picture is only a source for img2dcm and is removed again, so that the folder keeps
        // nothing but the DICOM file.
        const QString jpg = path + ".src.jpg";
        if (RunTool("convert", {"-size", "32x24", "gradient:black-white", "-depth", "8", jpg}).code != 0)
            return false;
        // The header gets the same name, number, sex and birth date as Stored, so a later
        // difference can only come from the edit.
        const bool ok = RunTool("img2dcm", {jpg, path, "-k", "PatientName=Hong^Gildong", "-k", "PatientID=P1", "-k",
                                            "PatientSex=M", "-k", "PatientBirthDate=" + BirthForAge(44)})
                            .code == 0;
        QFile::remove(jpg);
        return ok;
    }
    // Paths relative to the image store, empty until ListImages has run.
    QStringList files;
    // One panorama and one CT volume of two slices, listed for the shown patient.
    void ListImages()
    {
        IMAGE_TABLE pano = MakeImageRow("P1", "1.1", "pano.dcm", "03", "00", "20240101");
        pano.FILE_PATH = "P1\\20240101\\";
        IMAGE_TABLE ct = MakeImageRow("P1", "1.2", "ct", "01", "00", "20240101");
        ct.FILE_PATH = "P1\\20240101\\";
        // One row stands for the whole volume: the name "ct" with a count of 2 goes with the files
        // ct_0000.dcm and ct_0001.dcm.
        ct.IMAGE_NUM = "2";
        files = QStringList{"P1/20240101/pano.dcm", "P1/20240101/ct_0000.dcm", "P1/20240101/ct_0001.dcm"};
        for (const QString& f : files)
            ASSERT_TRUE(MakeDicom(f)) << f.toStdString();
        // The rows go straight into the form's list and are not inserted into the database here.
        form.ImageList()->AddImage(pano);
        form.ImageList()->AddImage(ct);
    }
    QString At(const QString& rel) const { return cfg.m_strImagePath + "/" + rel; }
};

TEST(PatientEditFiles, AnAddressOnlyEditRewritesNoFile)
{
    EditWithFiles p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    p.ListImages();
    std::map<QString, QDateTime> times;
    std::map<QString, QByteArray> bytes;
    for (const QString& f : p.files) {
        QFile file(p.At(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Content and time are both kept: the time would give away a rewrite with identical bytes,
        // the bytes any change of content.
        bytes[f] = file.readAll();
        times[f] = QFileInfo(p.At(f)).lastModified();
    }
    // A rewrite now would show in the modification time.
    QDateTime latest;
    for (const auto& [f, t] : times)
        latest = std::max(latest, t);
    // The clock must first pass the newest file's time by more than a millisecond, or a rewrite
    // could receive the same time and go unnoticed.
    QTest::qWaitFor([&] { return QDateTime::currentDateTime() > latest.addMSecs(1); }, 10000);
    p.Click();
    p.Type(1015, "3 O'Hara Rd");
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(p.Column("PATIENT_ADDR"), "3 O`Hara Rd");
    EXPECT_EQ(p.Texts(), QStringList{EditPanel::Box(19, 73, 19, 74)});
    for (const QString& f : p.files) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_EQ(QFileInfo(p.At(f)).lastModified(), times[f]);
        QFile file(p.At(f));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), bytes[f]);
    }
}

// Needs the image list's patient-data rewrite (RewritePatientInfo) to write the files.
TEST(PatientEditFiles, ANameChangeRewritesThePatientInEveryFile)
{
    EditWithFiles p;
    ASSERT_TRUE(p.bdb.ready);
    p.Seed({Stored()});
    p.ListImages();
    p.Click();
    // The caret separates family and given name in a DICOM name, and it must reach both the column
    // and the files unchanged.
    p.Type(1047, "Kim^Minsu");
    p.Type(1009, "19810203");
    p.Sex()->setCurrentIndex(1);
    ASSERT_TRUE(p.Save());
    EXPECT_EQ(p.Column("PATIENT_NAME"), "Kim^Minsu");
    EXPECT_EQ(p.Texts(), QStringList{EditPanel::Box(19, 73, 19, 74)});
    // The list includes both CT slices, so rewriting only the first file of a volume would fail
    // here.
    for (const QString& f : p.files) {
        SCOPED_TRACE(f.toStdString());
        const auto tags = DumpTags(p.At(f));
        // Presence is asserted before each lookup because at() throws for a missing tag, while the
        // assertion gives a readable failure.
        ASSERT_TRUE(tags.count("(0010,0010)"));
        EXPECT_TRUE(tags.at("(0010,0010)").contains("[Kim^Minsu]")) << tags.at("(0010,0010)").toStdString();
        ASSERT_TRUE(tags.count("(0010,0030)"));
        EXPECT_TRUE(tags.at("(0010,0030)").contains("[19810203]")) << tags.at("(0010,0030)").toStdString();
        ASSERT_TRUE(tags.count("(0010,0040)"));
        EXPECT_TRUE(tags.at("(0010,0040)").contains("[F]")) << tags.at("(0010,0040)").toStdString();
        ASSERT_TRUE(tags.count("(0010,0020)"));
        // The chart number cannot be edited, so the rewrite must leave it as P1.
        EXPECT_TRUE(tags.at("(0010,0020)").contains("[P1]"));
    }
    for (const IMAGE_TABLE& r : p.form.Images())
        EXPECT_EQ(r.PATIENT_ID, "P1");
}

} // namespace
