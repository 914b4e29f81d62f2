// Orders registered as patients: the double click on one row and the automatic registration of every row, on
// scratch databases. The two differ in the columns they carry, the age rule and the list afterwards.
#include "DeskTestCommon.h"

#include "CListCtrlPat.h"

namespace {

// The two ways an order becomes a patient: DoubleClick registers one list row, AutoInsert goes
// through all listed rows. Register below maps each value to its desk call.
enum class Way { DoubleClick, AutoInsert };

// The patient row's columns, by name; "<null>" for NULL.
QString Column(DeskOnDb& d, const QString& id, const char* column)
{
    // The first result column tells NULL apart from an empty text, which the expectations depend
    // on. The column name is put into the statement because a name cannot be bound as a parameter;
    // the chart number is bound. A failed query gives "<no row>" just like a missing patient.
    CDBQuery q(d.main());
    if (!q.Open(QStringLiteral("SELECT %1 IS NULL, %1 FROM patient WHERE PATIENT_ID = ?").arg(QLatin1String(column)),
                {id})
        || !q.MoveNext())
        return QStringLiteral("<no row>");
    return q.GetFieldValue(0) == QLatin1String("1") ? QStringLiteral("<null>") : q.GetFieldValue(1);
}

// The order as a chart system leaves it, with its study columns.
PATIENT_TABLE FullOrder(const QString& applyNo, const QString& id)
{
    // The values are chosen to tell the rules apart: the age of 30 contradicts the birth date,
    // which gives 24 in June 2024, and the apostrophes in the name and address would break a
    // statement built by pasting values into its text.
    PATIENT_TABLE o = DeskOnDb::Order(applyNo, id, QStringLiteral("Siobhan O'Brien"));
    o.PATIENT_ENAME = QStringLiteral("OBRIEN");
    o.PATIENT_SEX = QStringLiteral("F");
    o.PATIENT_AGE = QStringLiteral("30");
    o.PATIENT_BIRTH_DATE = QStringLiteral("20000101");
    o.PATIENT_ADDR = QStringLiteral("12 King's Road");
    o.PATIENT_PID = QStringLiteral("000101-4000000");
    o.PATIENT_IPDOPD = QStringLiteral("I");
    o.PATIENT_DOCTOR = QStringLiteral("Dr. Han");
    o.PATIENT_PHON1 = QStringLiteral("010-1111-2222");
    o.PATIENT_PHON2 = QStringLiteral("02-333-4444");
    o.PATIENT_EXAMNAME = QStringLiteral("PANO");
    o.INPUT_DATE = QStringLiteral("20240601");
    return o;
}

// The study UID and the physician sequence are written by a second statement, after AddOrder has
// made the row. Both are needed to see which way of registering carries them over to the patient.
bool SeedOrder(DeskOnDb& d, const PATIENT_TABLE& o, const QString& studyUid = QStringLiteral("1.2.3.4"))
{
    return DeskOnDb::AddOrder(d.main(), o)
           && d.main().Execute("UPDATE orderlist SET STUDY_INSTANCE_UID = ?, PHYSICIAN_ID_SEQUENCE = 'DOC7' "
                               "WHERE PATIENT_APPLYNO = ?",
                               {studyUid, o.PATIENT_APPLYNO});
}

// Lists every order of the main database and registers row `row` (double click) or all of them.
void Register(DeskOnDb& d, Way way, int row = 0)
{
    // The range is wide enough to list every order used here, whatever its input date. The search
    // must come first, since both ways of registering work on the listed rows and `row` counts
    // within them.
    d.SetRange({2000, 1, 1}, {2099, 12, 31});
    // A failed ASSERT in this helper leaves the helper, not the calling test, which then runs on
    // with nothing registered.
    ASSERT_TRUE(d.desk->SearchReserveList());
    if (way == Way::DoubleClick)
        d.desk->OnNMDblclkReserveList(row);
    else
        d.desk->RegisterListedOrders();
}

// A new patient from an order, registered on 1 June 2024 at 10:20:30.
TEST(OrderRegistration, NewPatientColumnsByWay)
{
    // The columns in which the two ways differ. The double click computes the age, 2024 - 2000 =
    // 24 with the birthday already past, and carries the study columns; the automatic way keeps
    // the order's 30 and leaves the last study and the two study columns NULL.
    struct Case {
        Way way;
        const char* age;            // 30 in the order, born 2000-01-01
        const char* lastStudyDate;
        const char* lastStudyDttm;
        const char* studyUid;
        const char* physician;
    } cases[] = {
        {Way::DoubleClick, "24", "20240601", "2024-06-01 10:20:30", "1.2.3.4", "DOC7"},
        {Way::AutoInsert, "30", "<null>", "<null>", "<null>", "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way == Way::DoubleClick ? "double click" : "auto insert");
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        // The clock has to be fixed before the registration, because the time stamps compared
        // below are taken from it.
        FixedClock clock(QDateTime(QDate(2024, 6, 1), QTime(10, 20, 30)));
        ASSERT_TRUE(SeedOrder(d, FullOrder("A1", "P100")));
        Register(d, c.way);
        EXPECT_TRUE(d.f.boxes.calls().empty());

        const std::pair<const char*, QString> expected[] = {
            {"PATIENT_APPLYNO", "A1"},
            {"PATIENT_NAME", "Siobhan O'Brien"},        // apostrophes stay as given
            {"PATIENT_ENAME", "OBRIEN"},
            {"PATIENT_SEX", "F"},
            {"PATIENT_AGE", c.age},
            {"PATIENT_BIRTH_DATE", "20000101"},
            {"PATIENT_ADDR", "12 King's Road"},
            {"PATIENT_PID", "000101-4000000"},
            {"PATIENT_IPDOPD", "I"},
            {"PATIENT_DOCTOR", "Dr. Han"},
            {"PATIENT_PHON1", "010-1111-2222"},
            {"PATIENT_PHON2", "02-333-4444"},
            {"PATIENT_EXAMNAME", "PANO"},
            {"LAST_STUDY_DATE", c.lastStudyDate},
            {"INPUT_DTTM", "2024-06-01 10:20:30"},
            {"LAST_STUDY_DTTM", c.lastStudyDttm},
            {"INPUT_DATE", "20240601"},
            {"MIGRATE_STATE", "N"},
            {"STUDY_INSTANCE_UID", c.studyUid},
            {"PHYSICIAN_ID_SEQUENCE", c.physician},
        };
        for (const auto& [column, value] : expected)
            EXPECT_EQ(Column(d, "P100", column), value) << column;
        // The order is gone and the list empty; the patient is listed and selected.
        EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 0);
        // With its one order registered, the list is empty after either way; a failure would leave
        // the row listed.
        EXPECT_EQ(d.List()->topLevelItemCount(), 0);
        // Being stored is not enough: the new patient must also appear in the patient panel and be
        // the one selected row there.
        CListCtrlPat* patients = d.f.panel.form.PatientList();
        const int row = patients->FindRow("P100");
        ASSERT_GE(row, 0);
        PATIENT_TABLE selected;
        EXPECT_EQ(patients->GetSelectedPatient(&selected), 1);
        EXPECT_EQ(selected.PATIENT_ID, "P100");
    }
}

// A stored patient of the chart number: his row is brought up to date, never duplicated.
TEST(OrderRegistration, StoredPatientIsUpdatedByWay)
{
    // Both ways recognise the stored patient by chart number and update that row, but they
    // overwrite different columns. The row count of 1 checked below rules out a second insert.
    for (Way way : {Way::DoubleClick, Way::AutoInsert}) {
        SCOPED_TRACE(way == Way::DoubleClick ? "double click" : "auto insert");
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        FixedClock clock(QDateTime(QDate(2024, 6, 1), QTime(10, 20, 30)));
        // Each stored value differs from what the order carries or the clock would give, so every
        // column shows whether it was kept or overwritten.
        PATIENT_TABLE stored = MakePatient("P100", "Old Name");
        stored.PATIENT_ENAME = "KEPT";
        stored.PATIENT_SEX = "M";
        stored.PATIENT_AGE = "99";
        stored.LAST_STUDY_DATE = "20200101";
        stored.MIGRATE_STATE = "Y";
        ASSERT_TRUE(InsertPatient(d.main(), stored, "2020-01-01 08:00:00"));
        ASSERT_TRUE(SeedOrder(d, FullOrder("A1", "P100")));
        Register(d, way);
        EXPECT_TRUE(d.f.boxes.calls().empty());
        EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM patient WHERE PATIENT_ID = 'P100'"), 1);
        // The double click also takes over the sex and the study UID and computes the age; the
        // automatic way leaves sex and UID as stored and writes the order's own age.
        const bool full = way == Way::DoubleClick;
        // Some columns stay in both ways: the English name remains KEPT although the order has
        // OBRIEN, and MIGRATE_STATE remains Y where a new patient gets N. LAST_STUDY_DATE also
        // keeps its 2020 value, while LAST_STUDY_DTTM moves to the time of registration.
        const std::pair<const char*, QString> expected[] = {
            {"PATIENT_APPLYNO", "A1"},
            {"PATIENT_NAME", "Siobhan O'Brien"},
            {"PATIENT_ENAME", "KEPT"},
            {"PATIENT_SEX", full ? "F" : "M"},
            {"PATIENT_AGE", full ? "24" : "30"},
            {"PATIENT_ADDR", "12 King's Road"},
            {"LAST_STUDY_DATE", "20200101"},
            {"INPUT_DTTM", "2024-06-01 10:20:30"},
            {"LAST_STUDY_DTTM", "2024-06-01 10:20:30"},
            {"INPUT_DATE", "20240601"},
            {"MIGRATE_STATE", "Y"},
            {"STUDY_INSTANCE_UID", full ? "1.2.3.4" : "<null>"},
        };
        for (const auto& [column, value] : expected)
            EXPECT_EQ(Column(d, "P100", column), value) << column;
        EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 0);
    }
}

// Without a complete birth date the double click keeps the order's age.
TEST(OrderRegistration, AgeRuleNeedsAWholeBirthDate)
{
    // An empty date, one with seven digits and one with eight digits but month 13: a date of the
    // right length still has to be a real one. No clock is fixed in this test, as the expected 30
    // is the order's own age and does not depend on the day.
    for (const char* birth : {"", "2000011", "20001301"}) {
        SCOPED_TRACE(birth);
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        PATIENT_TABLE o = FullOrder("A1", "P100");
        o.PATIENT_BIRTH_DATE = birth;
        ASSERT_TRUE(SeedOrder(d, o));
        Register(d, Way::DoubleClick);
        EXPECT_EQ(Column(d, "P100", "PATIENT_AGE"), "30");
    }
}

TEST(OrderRegistration, DoubleClickOutsideTheRowsDoesNothing)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedOrder(d, FullOrder("A1", "P100")));
    // With one order listed, 0 is the single valid row. Tried are the value before it, the first
    // one past the end and one far outside; none may remove the row or write a patient.
    for (int item : {-1, 1, 7}) {
        Register(d, Way::DoubleClick, item);
        EXPECT_EQ(d.List()->topLevelItemCount(), 1) << item;
    }
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM patient"), 0);
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

// The patient of that order number is listed already: he is selected, the clicked row goes once, and his row is
// still brought up to date; the other listed patients keep their places.
TEST(OrderRegistration, AnOrderAlreadyShownIsSelectedAndStillRegistered)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    FixedClock clock(QDateTime(QDate(2024, 6, 1), QTime(10, 20, 30)));
    PATIENT_TABLE stored = MakePatient("P100", "Old Name");
    stored.PATIENT_APPLYNO = "A1";
    stored.LAST_STUDY_DATE = "20240601";
    ASSERT_TRUE(InsertPatient(d.main(), stored, "2024-06-01 08:00:00"));
    // The patient has to be in the panel as well as in the database, since the test is about an
    // order whose patient is already shown. P200 is added after him, so the selection has to move
    // back to P100.
    d.f.panel.form.AddPatientAndSelect(stored, false);
    d.f.panel.form.AddPatientAndSelect(MakePatient("P200", "Other"), false);
    ASSERT_TRUE(SeedOrder(d, FullOrder("A1", "P100")));
    // A second order makes a double removal visible: if the clicked row were taken out twice, A2
    // would vanish from the list as well.
    ASSERT_TRUE(SeedOrder(d, FullOrder("A2", "P300")));
    Register(d, Way::DoubleClick, 0);
    EXPECT_EQ(d.ListColumn(3), QStringList{"A2"});
    // Finding the patient in the panel does not end the registration: the stored "Old Name" is
    // still replaced by the order's name and A1 is deleted from the orderlist.
    EXPECT_EQ(Column(d, "P100", "PATIENT_NAME"), "Siobhan O'Brien");
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist WHERE PATIENT_APPLYNO = 'A1'"), 0);
    PATIENT_TABLE selected;
    ASSERT_EQ(d.f.panel.form.PatientList()->GetSelectedPatient(&selected), 1);
    EXPECT_EQ(selected.PATIENT_ID, "P100");
}

// Auto insert of three orders whose second patient cannot be written: the first is registered, the message shown,
// the third left alone, and every row stays listed.
TEST(OrderRegistration, AutoInsertStopsAtAFailureWithEveryRowKept)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(SeedOrder(d, FullOrder("A1", "P1")));
    ASSERT_TRUE(SeedOrder(d, FullOrder("A2", "BAD")));
    ASSERT_TRUE(SeedOrder(d, FullOrder("A3", "P3")));
    // The constraint makes the server refuse the chart number BAD alone, so the failure comes in
    // the middle of the pass, with one order before it and one after.
    ASSERT_TRUE(d.main().Execute("ALTER TABLE patient ADD CONSTRAINT no_bad CHECK (PATIENT_ID <> 'BAD')"))
        << d.main().GetDBErrorText().toStdString();
    Register(d, Way::AutoInsert);
    ASSERT_EQ(d.f.boxes.calls().size(), 1u);
    EXPECT_TRUE(d.f.boxes.calls()[0].text.startsWith(GetMultiString(20, 82)));
    EXPECT_EQ(d.f.boxes.calls()[0].caption, GetMultiString(20, 22));
    // The list and the table differ after a failure. A1 is registered and its order deleted, yet
    // its row stays listed, because the rows are not taken off one by one as orders succeed.
    EXPECT_EQ(d.ListColumn(3), (QStringList{"A1", "A2", "A3"}));
    EXPECT_EQ(Column(d, "P1", "PATIENT_APPLYNO"), "A1");
    // The pass ends at the first failure, so P3 is not written although nothing stands in its way.
    EXPECT_EQ(Column(d, "P3", "PATIENT_APPLYNO"), "<no row>");
    EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 2);  // A2 and A3
    EXPECT_EQ(d.f.Listed(), QStringList{"P1"});
}

// Each failing statement says which step failed, followed by the server's reason; the order stays.
TEST(OrderRegistration, FailedStepsAndTheirMessages)
{
    // Each case breaks the database so that one particular step of the double click fails: reading
    // the order, looking for the patient, inserting or updating him, deleting the order. `text` is
    // the number in group 20 of the message that belongs to that step.
    struct Case {
        const char* name;
        // A stored P100 sends the registration into the update instead of the insert, so the
        // update case needs him.
        bool storedPatient;
        const char* breakIt;
        int text;
        // True for the delete case: the patient is written before the order is deleted, and the
        // failed delete does not take him back.
        bool patientWritten;
    } cases[] = {
        {"order read", false, "ALTER TABLE orderlist DROP COLUMN PHYSICIAN_ID_SEQUENCE", 79, false},
        {"exists test", false, "ALTER TABLE patient RENAME COLUMN PATIENT_ID TO PATIENT_KEY", 81, false},
        {"insert", false, "ALTER TABLE patient ADD CONSTRAINT no_p CHECK (PATIENT_ID <> 'P100')", 82, false},
        {"update", true, "ALTER TABLE patient ADD CONSTRAINT no_addr CHECK (PATIENT_ADDR <> '12 King''s Road')", 83,
         false},
        {"delete", false,
         "CREATE TRIGGER keep BEFORE DELETE ON orderlist FOR EACH ROW SIGNAL SQLSTATE '45000' "
         "SET MESSAGE_TEXT = 'kept'",
         80, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        if (c.storedPatient)
            ASSERT_TRUE(InsertPatient(d.main(), MakePatient("P100", "Old"), QString()));
        ASSERT_TRUE(SeedOrder(d, FullOrder("A1", "P100")));
        d.SetRange({2000, 1, 1}, {2099, 12, 31});
        ASSERT_TRUE(d.desk->SearchReserveList());
        // The damage is done after the search, so the row is listed and the failure falls into the
        // registration. Dropping the column or adding the trigger earlier would test the seeding
        // or the search instead.
        ASSERT_TRUE(d.main().Execute(c.breakIt)) << d.main().GetDBErrorText().toStdString();
        d.desk->OnNMDblclkReserveList(0);
        ASSERT_EQ(d.f.boxes.calls().size(), 1u);
        const tz::MessageBoxCall box = d.f.boxes.calls()[0];
        EXPECT_TRUE(box.text.startsWith(GetMultiString(20, c.text))) << box.text.toStdString();
        // A text longer than the fixed message means that the server's reason follows it.
        EXPECT_GT(box.text.size(), GetMultiString(20, c.text).size());
        EXPECT_EQ(box.caption, GetMultiString(20, 22));
        EXPECT_EQ(d.ListColumn(3), QStringList{"A1"});
        EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM orderlist"), 1);
        if (c.patientWritten)
            EXPECT_EQ(DeskOnDb::Count(d.main(), "SELECT COUNT(*) FROM patient"), 1);
        // This holds for the failed delete too: the patient is in the table by then but not in the
        // panel, so he is shown only once every step has succeeded.
        EXPECT_EQ(d.f.Listed(), QStringList{}) << "nobody is shown after a failure";
    }
}

}  // namespace
