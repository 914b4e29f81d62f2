// The order store on scratch main and reservation databases: a stored patient refreshed from an order, the main
// orderlist written, the age from the birth date, the doctor columns widened, failures reported; the reservation
// database's orders taken in and the newest one handed over.
#include "DeskTestCommon.h"

#include "MessageBox.h"

namespace {

using Stored = COrderDesk::OrderStored;

// A column of the row of a chart number.
QString Column(CDBConnection& db, const QString& table, const QString& column, const QString& id)
{
    return DeskOnDb::Value(db, QStringLiteral("SELECT %1 FROM %2 WHERE PATIENT_ID = ?").arg(column, table), {id});
}

int Rows(CDBConnection& db, const QString& table)
{
    return DeskOnDb::Count(db, QStringLiteral("SELECT COUNT(*) FROM %1").arg(table));
}

// A stored patient with the given name and age, an English name, an address and a signed consent.
bool AddPatient(DeskOnDb& d, const QString& id, const QString& name, const QString& age = QStringLiteral("30"))
{
    // The stored values differ from those the orders bring, so a kept column can be told from an
    // overwritten one. The last study date of 2020 serves as the mark of a row that no refresh has
    // touched. The sign is set by a statement of its own after the insert.
    PATIENT_TABLE p = MakePatient(id, name);
    p.PATIENT_ENAME = QStringLiteral("STORED ENAME");
    p.PATIENT_AGE = age;
    p.PATIENT_ADDR = QStringLiteral("Stored Street 1");
    p.LAST_STUDY_DATE = QStringLiteral("20200101");
    return InsertPatient(d.main(), p, QStringLiteral("2020-01-01 10:00:00"))
           && d.main().Execute(QStringLiteral("UPDATE patient SET PATIENT_SIGN = 'Y' WHERE PATIENT_ID = ?"), {id});
}

// The width is read from the server's catalogue for the current database and comes back as text,
// hence the comparisons with "32" and "255".
QString Width(CDBConnection& db, const QString& table)
{
    return DeskOnDb::Value(db,
                           QStringLiteral("SELECT CHARACTER_MAXIMUM_LENGTH FROM information_schema.COLUMNS WHERE "
                                          "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = 'PATIENT_DOCTOR'"),
                           {table});
}

// The texts are kept in the order in which the boxes were shown; the failure tests rely on this to
// tell message, statement and server error apart.
QStringList BoxTexts(const RecordBoxes& boxes)
{
    QStringList out;
    for (const auto& c : boxes.calls())
        out << c.text;
    return out;
}

// The clock of the fixture, for the tests that move it.
void ClockAt(const QDate& day)
{
    // The lambda holds its own copy of the time, so the clock stays valid after this function has
    // returned. It remains in force until the next SetUiClock, and a test that moves the day has
    // to set it again for later checks.
    const QDateTime now(day, QTime(9, 30));
    SetUiClock([now] { return now; });
}

} // namespace

TEST(OrderStore, AnOrderOfAnUnknownChartNumberOnlyAddsAnOrderRow)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    PATIENT_TABLE o = DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QStringLiteral("Kim"));
    o.PATIENT_ENAME = QStringLiteral("KIM");
    o.PATIENT_ADDR = QStringLiteral("O'Neil Road 5");
    o.PATIENT_PID = QStringLiteral("800101-2");
    o.PATIENT_IPDOPD = QStringLiteral("I");
    o.PATIENT_DOCTOR = QStringLiteral("Dr. Lee");
    o.PATIENT_PHON1 = QStringLiteral("02-111");
    o.PATIENT_PHON2 = QStringLiteral("010-222");

    // Storing an order does not register a patient. With no stored C1 there is nobody to refresh,
    // so the patient table stays empty and the order row is the single result.
    EXPECT_EQ(d.desk->StoreOrder(o), Stored::Inserted);

    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(Rows(d.main(), QStringLiteral("patient")), 0);
    PATIENT_TABLE row;
    // The row is read back through the function that registration uses, so the test also shows
    // that what is stored here can be picked up there.
    ASSERT_EQ(ReadOrderForRegistration(d.main(), QStringLiteral("A1"), false, &row), DB_FOUND);
    EXPECT_EQ(row.PATIENT_ID, "C1");
    EXPECT_EQ(row.PATIENT_NAME, "Kim");
    EXPECT_EQ(row.PATIENT_ENAME, "KIM");
    EXPECT_EQ(row.PATIENT_SEX, "F");
    EXPECT_EQ(row.PATIENT_AGE, "44");
    EXPECT_EQ(row.PATIENT_BIRTH_DATE, "19800101");
    // The apostrophe has to come back unchanged, neither doubled nor cut off.
    EXPECT_EQ(row.PATIENT_ADDR, "O'Neil Road 5");
    EXPECT_EQ(row.PATIENT_PID, "800101-2");
    EXPECT_EQ(row.PATIENT_IPDOPD, "I");
    EXPECT_EQ(row.PATIENT_DOCTOR, "Dr. Lee");
    EXPECT_EQ(row.PATIENT_PHON1, "02-111");
    EXPECT_EQ(row.PATIENT_PHON2, "010-222");
    EXPECT_EQ(row.PATIENT_EXAMNAME, "PANO");
    EXPECT_EQ(row.INPUT_DATE, "20240615");

    // The wrapper's answer: TRUE for a new row.
    EXPECT_TRUE(d.desk->UpdatePatientInfo(DeskOnDb::Order(QStringLiteral("A2"), QStringLiteral("C2"), QStringLiteral("Lee"))));
    EXPECT_EQ(Rows(d.main(), QStringLiteral("orderlist")), 2);
}

TEST(OrderStore, AnOrderRefreshesTheStoredPatientAndKeepsWhatItDoesNotCarry)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    ASSERT_TRUE(AddPatient(d, QStringLiteral("C1"), QStringLiteral("Kim")));
    PATIENT_TABLE o = DeskOnDb::Order(QStringLiteral("A7"), QStringLiteral("C1"), QStringLiteral("Kim"));
    // Each value set here differs from the stored one. Empty fields of an order mean "not given"
    // and leave the stored column alone, which is what the address and the sign are for.
    o.PATIENT_AGE = QStringLiteral("45");
    o.PATIENT_SEX = QStringLiteral("M");
    o.PATIENT_ENAME = QStringLiteral("ORDER ENAME");
    o.PATIENT_DOCTOR = QStringLiteral("Dr. Park");
    o.INPUT_DATE = QStringLiteral("20240614");
    // Address and sign left empty.

    EXPECT_EQ(d.desk->StoreOrder(o), Stored::Inserted);

    EXPECT_TRUE(d.f.boxes.calls().empty());
    CDBConnection& db = d.main();
    const QString id = QStringLiteral("C1");
    EXPECT_EQ(Column(db, "patient", "PATIENT_APPLYNO", id), "A7");
    EXPECT_EQ(Column(db, "patient", "PATIENT_AGE", id), "45");
    EXPECT_EQ(Column(db, "patient", "PATIENT_SEX", id), "M");
    EXPECT_EQ(Column(db, "patient", "PATIENT_DOCTOR", id), "Dr. Park");
    EXPECT_EQ(Column(db, "patient", "PATIENT_EXAMNAME", id), "PANO");
    EXPECT_EQ(Column(db, "patient", "INPUT_DATE", id), "20240614");
    // The refresh writes the fixture's current day, 15 June, and not the order's input date of the
    // 14th, which goes into INPUT_DATE.
    EXPECT_EQ(Column(db, "patient", "LAST_STUDY_DATE", id), "20240615");
    // The English name is kept although the order carries one: unlike the address, this column is
    // left out of the refresh even when a value is given.
    EXPECT_EQ(Column(db, "patient", "PATIENT_ENAME", id), "STORED ENAME");
    EXPECT_EQ(Column(db, "patient", "PATIENT_ADDR", id), "Stored Street 1");
    EXPECT_EQ(Column(db, "patient", "PATIENT_SIGN", id), "Y");
    EXPECT_EQ(Column(db, "orderlist", "PATIENT_APPLYNO", id), "A7");
    EXPECT_EQ(Column(db, "orderlist", "PATIENT_AGE", id), "45");

    // An order that carries a sign sets it.
    ASSERT_TRUE(db.Execute(QStringLiteral("UPDATE patient SET PATIENT_SIGN = 'N' WHERE PATIENT_ID = 'C1'")));
    // The stored sign was just set to N, so a Y afterwards can only come from this order. The
    // result is Updated because C1 has had an order row since the first call.
    o.PATIENT_SIGN = QStringLiteral("Y");
    EXPECT_EQ(d.desk->StoreOrder(o), Stored::Updated);
    EXPECT_EQ(Column(db, "patient", "PATIENT_SIGN", id), "Y");
}

TEST(OrderStore, AnotherNameIsRefusedOnlyWhenTheSettingForbidsIt)
{
    // The setting refuses an order only if it is "0" and the name differs from the stored one; an
    // absent key behaves like "1". "kim" against "Kim" counts as another name, since case matters.
    struct Case {
        const char* setting; // nullptr: key absent
        const char* orderName;
        Stored outcome;
        const char* nameAfter;
    };
    const Case cases[] = {
        {"0", "Park", Stored::Refused, "Kim"},
        {"0", "Kim", Stored::Inserted, "Kim"},
        {"0", "kim", Stored::Refused, "Kim"}, // compared exactly
        {"1", "Park", Stored::Inserted, "Park"},
        {nullptr, "Park", Stored::Inserted, "Park"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "absent") + " " + c.orderName);
        // Each case starts again from a stored patient named Kim with no order. An accepted "Park"
        // renames him, so a shared desk would spoil the cases after it.
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        ASSERT_TRUE(AddPatient(d, QStringLiteral("C1"), QStringLiteral("Kim")));
        if (c.setting)
            d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), QLatin1String(c.setting));

        const Stored got =
            d.desk->StoreOrder(DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QLatin1String(c.orderName)));

        EXPECT_EQ(got, c.outcome);
        EXPECT_EQ(Column(d.main(), "patient", "PATIENT_NAME", "C1"), QLatin1String(c.nameAfter));
        const auto boxes = d.f.boxes.calls();
        // The refusal has to come before the first write: there is no order row, and the patient
        // keeps his 2020 study date and his empty order number. The user sees one box naming the
        // chart number and the refused name.
        if (c.outcome == Stored::Refused) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, GetMultiString(19, 66) + QStringLiteral("\r\nInput failed : ID - C1 / Name - ")
                                         + QLatin1String(c.orderName));
            // The mask leaves the icon bits of the box type and drops the button bits, so the
            // check does not depend on which buttons the box has.
            EXPECT_EQ(boxes[0].type & 0xF0, MB_ICONERROR);
            // Nothing written in either table.
            EXPECT_EQ(Rows(d.main(), QStringLiteral("orderlist")), 0);
            EXPECT_EQ(Column(d.main(), "patient", "LAST_STUDY_DATE", "C1"), "20200101");
            EXPECT_EQ(Column(d.main(), "patient", "PATIENT_APPLYNO", "C1"), "");
        } else {
            // An accepted order changes both tables: the order is stored under its own name and
            // the patient gets today's study date, even if his name stays the same.
            EXPECT_TRUE(boxes.empty());
            EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_NAME", "C1"), QLatin1String(c.orderName));
            EXPECT_EQ(Column(d.main(), "patient", "LAST_STUDY_DATE", "C1"), "20240615");
        }
    }
}

TEST(OrderStore, ASecondOrderOfAChartNumberUpdatesTheFirstAndKeepsItsNumber)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // The first order is stored through the wrapper, whose TRUE stands for a new row.
    ASSERT_TRUE(d.desk->UpdatePatientInfo(DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QStringLiteral("Kim"))));
    PATIENT_TABLE second = DeskOnDb::Order(QStringLiteral("A2"), QStringLiteral("C1"), QStringLiteral("Kim Min"),
                                           QStringLiteral("20240616"));
    second.PATIENT_EXAMNAME = QStringLiteral("CT");

    // The orderlist holds one row per chart number here. A second order of C1 overwrites the
    // contents of that row, but the row keeps the order number A1; A2 is stored nowhere.
    EXPECT_EQ(d.desk->StoreOrder(second), Stored::Updated);
    // FALSE is the answer for an updated row as well, so a caller cannot take it for a failure;
    // StoreOrder is the call that tells the outcomes apart.
    EXPECT_FALSE(d.desk->UpdatePatientInfo(second));

    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(Rows(d.main(), QStringLiteral("orderlist")), 1);
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C1"), "A1");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_NAME", "C1"), "Kim Min");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_EXAMNAME", "C1"), "CT");
    EXPECT_EQ(Column(d.main(), "orderlist", "INPUT_DATE", "C1"), "20240616");
}

TEST(OrderStore, AMissingAgeComesFromTheBirthDateForBothTables)
{
    // An age that is empty, zero or not a number counts as missing and is computed from the birth
    // date. If that date cannot be read, the order row gets neither age nor birth date.
    struct Case {
        QDate today;
        const char* age;
        const char* birth;
        const char* ageAfter;   // in the orderlist
        const char* birthAfter; // in the orderlist
    };
    // The first two cases lie on either side of a birthday: born 15 June 1980, the patient is 2024
    // - 1980 - 1 = 43 on 14 June and 44 on the 15th. The third has a month of two digits against
    // an earlier one. Then come the spellings of a missing age, and dates with seven digits, month
    // 13, a letter and 29 February in a year that is no leap year. In the last, the age given is
    // kept and the unreadable date is stored unchanged.
    const Case cases[] = {
        {QDate(2024, 6, 14), "0", "19800615", "43", "19800615"},
        {QDate(2024, 6, 15), "0", "19800615", "44", "19800615"},
        {QDate(2024, 10, 5), "0", "19800201", "44", "19800201"},
        {QDate(2024, 6, 15), "", "19800615", "44", "19800615"},
        {QDate(2024, 6, 15), "abc", "19800615", "44", "19800615"},
        {QDate(2024, 6, 15), "0", "1980061", "", ""},
        {QDate(2024, 6, 15), "0", "19801345", "", ""},
        {QDate(2024, 6, 15), "0", "1980023x", "", ""},
        {QDate(2024, 6, 15), "0", "19810229", "", ""}, // no such day
        {QDate(2024, 6, 15), "35", "1980", "35", "1980"}, // an age given is kept
    };
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    int n = 0;
    for (const Case& c : cases) {
        // Every case has a chart number and an order number of its own, so one database serves all
        // of them and each order is a new row.
        const QString id = QStringLiteral("C%1").arg(++n);
        SCOPED_TRACE(id.toStdString());
        ASSERT_TRUE(AddPatient(d, id, QStringLiteral("Kim"), QStringLiteral("30")));
        // The day has to be set before the order is stored, because the age is computed at that
        // moment.
        ClockAt(c.today);
        PATIENT_TABLE o = DeskOnDb::Order(QStringLiteral("A%1").arg(n), id, QStringLiteral("Kim"));
        o.PATIENT_AGE = QLatin1String(c.age);
        o.PATIENT_BIRTH_DATE = QLatin1String(c.birth);

        EXPECT_EQ(d.desk->StoreOrder(o), Stored::Inserted);

        EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_AGE", id), QLatin1String(c.ageAfter));
        EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_BIRTH_DATE", id), QLatin1String(c.birthAfter));
        // The stored patient gets the computed age; an unreadable date leaves its age and birth date as they were.
        const bool computed = QLatin1String(c.ageAfter) != QLatin1String("");
        // The flag is also true for the last case, whose age was given and not computed: 35 and
        // the date "1980" reach the patient too. In the unreadable cases the emptied fields count
        // as not given, so the stored age of 30 and birth date of 1980-01-01 survive.
        EXPECT_EQ(Column(d.main(), "patient", "PATIENT_AGE", id), computed ? QLatin1String(c.ageAfter) : QLatin1String("30"));
        EXPECT_EQ(Column(d.main(), "patient", "PATIENT_BIRTH_DATE", id),
                  computed ? QLatin1String(c.birthAfter) : QLatin1String("19800101"));
    }
    ClockAt(QDate(2024, 6, 15));
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

TEST(OrderStore, ALongDoctorNameWidensTheDoctorColumns)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // Both columns are narrowed to 32 characters first, so the test starts from a known width
    // whatever the scratch tables were created with.
    for (const char* table : {"orderlist", "patient"})
        ASSERT_TRUE(d.main().Execute(QStringLiteral("ALTER TABLE %1 MODIFY PATIENT_DOCTOR varchar(32) NULL")
                                         .arg(QLatin1String(table))));
    // C2 needs a stored patient, since the doctor is written to the patient table only when there
    // is a row to refresh.
    ASSERT_TRUE(AddPatient(d, QStringLiteral("C2"), QStringLiteral("Lee")));
    PATIENT_TABLE o = DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QStringLiteral("Kim"));
    // Exactly 32 characters still fit, so this order must leave both widths as they are.
    o.PATIENT_DOCTOR = QString(32, QLatin1Char('d'));

    EXPECT_EQ(d.desk->StoreOrder(o), Stored::Inserted);
    EXPECT_EQ(Width(d.main(), QStringLiteral("orderlist")), "32");
    EXPECT_EQ(Width(d.main(), QStringLiteral("patient")), "32");

    const QString doctor = QStringLiteral("Dr. ") + QString(29, QLatin1Char('k'));
    // Four characters of "Dr. " and 29 more make 33, the shortest name that no longer fits.
    ASSERT_EQ(doctor.size(), 33);
    o = DeskOnDb::Order(QStringLiteral("A2"), QStringLiteral("C2"), QStringLiteral("Lee"));
    o.PATIENT_DOCTOR = doctor;
    EXPECT_EQ(d.desk->StoreOrder(o), Stored::Inserted);

    EXPECT_TRUE(d.f.boxes.calls().empty());
    // Both tables are widened together, and before the order is written: the same call that widens
    // them stores the full name in each, as the checks below show.
    EXPECT_EQ(Width(d.main(), QStringLiteral("orderlist")), "255");
    EXPECT_EQ(Width(d.main(), QStringLiteral("patient")), "255");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_DOCTOR", "C2"), doctor);
    EXPECT_EQ(Column(d.main(), "patient", "PATIENT_DOCTOR", "C2"), doctor);
}

TEST(OrderStore, AFailedStatementIsReportedAndTheOrderFails)
{
    // Each case prepares the database so that one statement fails, then checks the boxes and what
    // the tables hold. `setup` runs on the connection the desk itself uses, which matters for the
    // session's sql_mode.
    struct Case {
        const char* name;
        QStringList setup;      // statements on the main database before the order
        const char* statement;  // the start of the statement shown
        // A report starts with a fixed message. In form A the statement and the server's error
        // follow in a box each, three in all; in form B they share one box, two in all.
        int boxes;              // report A: 3, report B: 2
        const char* errorPart;  // of the server's error text
        const char* check;      // what the tables hold afterwards
        const char* expected;
    };
    // With no patient stored, the steps are reached in turn: reading the patient, looking for an
    // order of the chart number, then inserting or updating. In the insert case C1 has no order
    // yet, but A1 belongs to C9, so the key refuses it. In the update case C1 already holds A0,
    // and the strict mode makes the server reject a name longer than two characters where it might
    // otherwise shorten it.
    const Case cases[] = {
        {"patient read", {QStringLiteral("RENAME TABLE patient TO patient_gone")},
         "SELECT PATIENT_APPLYNO, PATIENT_ID,", 3, "doesn't exist", "SELECT COUNT(*) FROM orderlist", "0"},
        {"order look-up", {QStringLiteral("RENAME TABLE orderlist TO orderlist_gone")},
         "SELECT COUNT(*) FROM orderlist WHERE PATIENT_ID = ?", 2, "doesn't exist", "SELECT COUNT(*) FROM orderlist_gone",
         "0"},
        // Another chart number's order holds the number: the insert is refused by the key.
        {"order insert", {QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID) VALUES ('A1', 'C9')")},
         "INSERT INTO orderlist (PATIENT_APPLYNO,", 3, "Duplicate",
         "SELECT GROUP_CONCAT(PATIENT_ID) FROM orderlist", "C9"},
        {"order update",
         {QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID) VALUES ('A0', 'C1')"),
          QStringLiteral("ALTER TABLE orderlist MODIFY PATIENT_NAME varchar(2) NULL"),
          QStringLiteral("SET SESSION sql_mode = 'STRICT_ALL_TABLES'")},
         "UPDATE orderlist SET PATIENT_NAME = ?", 2, "Data too long",
         "SELECT COALESCE(PATIENT_NAME, 'null') FROM orderlist WHERE PATIENT_APPLYNO = 'A0'", "null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeskOnDb d;
        ASSERT_TRUE(d.ready);
        for (const QString& sql : c.setup)
            ASSERT_TRUE(d.main().Execute(sql)) << sql.toStdString();

        // The name is chosen so that it can be searched for in the boxes: none of the statements
        // shown may contain it.
        EXPECT_EQ(d.desk->StoreOrder(DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QStringLiteral("Kim Secret"))),
                  Stored::Failed);

        const QStringList texts = BoxTexts(d.f.boxes);
        ASSERT_EQ(texts.size(), c.boxes) << texts.join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(texts[0], GetMultiString(20, 86));
        EXPECT_TRUE(d.f.boxes.calls()[0].caption.isEmpty());
        // The statement is shown with its question marks in place of the values, so patient data
        // does not get into the message.
        EXPECT_TRUE(texts[1].startsWith(QLatin1String(c.statement))) << texts[1].toStdString();
        // The statement's text carries no value of the order.
        EXPECT_FALSE(texts[1].contains(QStringLiteral("Kim Secret")));
        EXPECT_FALSE(texts[1].contains(QStringLiteral("C1")));
        // Then the server's error: in a box of its own (A) or right after the statement (B).
        EXPECT_TRUE(texts.last().contains(QLatin1String(c.errorPart))) << texts.last().toStdString();
        // In form A the error must not appear in the statement's box as well.
        if (c.boxes == 3) {
            EXPECT_FALSE(texts[1].contains(QLatin1String(c.errorPart)));
        }
        // The failed statement has left its table as the setup made it: no new order, the number
        // still with C9, or the name still NULL.
        EXPECT_EQ(DeskOnDb::Value(d.main(), QLatin1String(c.check)), QLatin1String(c.expected));
    }
}

TEST(OrderStore, ARefreshThatFailsIsReportedAndTheOrderIsStillWritten)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // Without a stored patient there would be no refresh and so nothing to fail.
    ASSERT_TRUE(AddPatient(d, QStringLiteral("C1"), QStringLiteral("Kim")));
    // The order's examination name is PANO, four characters for a column of two, and the strict
    // mode set next turns that into an error.
    ASSERT_TRUE(d.main().Execute(QStringLiteral("ALTER TABLE patient MODIFY PATIENT_EXAMNAME varchar(2) NULL")));
    ASSERT_TRUE(d.main().Execute(QStringLiteral("SET SESSION sql_mode = 'STRICT_ALL_TABLES'")));

    // The refresh of the patient and the writing of the order are separate steps. A failure of the
    // first is reported but does not change the result, so the order is not lost because of a
    // problem in the patient row.
    EXPECT_EQ(d.desk->StoreOrder(DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QStringLiteral("Kim"))),
              Stored::Inserted);

    const QStringList texts = BoxTexts(d.f.boxes);
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], GetMultiString(20, 86));
    // The beginning shows how an empty field keeps its column: NULLIF turns '' into NULL, and
    // COALESCE then falls back to the value already stored.
    EXPECT_TRUE(texts[1].startsWith(QLatin1String("UPDATE patient SET PATIENT_APPLYNO = COALESCE(NULLIF(?, ''), "
                                                  "PATIENT_APPLYNO)")));
    EXPECT_TRUE(texts[1].endsWith(QLatin1String("LAST_STUDY_DATE = ? WHERE PATIENT_ID = ?")));
    EXPECT_TRUE(texts[2].contains(QLatin1String("PATIENT_EXAMNAME"))) << texts[2].toStdString();
    // The refresh is a single statement, so one bad column stops all of it: the study date is
    // still the one from 2020.
    EXPECT_EQ(Column(d.main(), "patient", "LAST_STUDY_DATE", "C1"), "20200101");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C1"), "A1");
}

// ---- the reservation database ----

TEST(OrderStoreImport, EveryReservationOrderIsStoredAndKeptWithoutDelete)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // C2 is stored under another name. No setting forbids the change, so the import renames him,
    // which shows that imported orders take the same path as StoreOrder.
    ASSERT_TRUE(AddPatient(d, QStringLiteral("C2"), QStringLiteral("Lee Old")));
    PATIENT_TABLE first = DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C1"), QStringLiteral("Kim"));
    first.PATIENT_ENAME = QStringLiteral("KIM");
    first.PATIENT_DOCTOR = QStringLiteral("Dr. Yoon");
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), first));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(),
                                   DeskOnDb::Order(QStringLiteral("A2"), QStringLiteral("C2"), QStringLiteral("Lee"))));

    // The argument decides whether handled orders are deleted from the reservation database. With
    // false, both stay there and a later import would meet them again.
    EXPECT_TRUE(d.desk->ImportOrderListToPatient(false));

    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(Rows(d.reservation(), QStringLiteral("orderlist")), 2);
    EXPECT_EQ(Rows(d.main(), QStringLiteral("orderlist")), 2);
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_ENAME", "C1"), "KIM");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_DOCTOR", "C1"), "Dr. Yoon");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C2"), "A2");
    EXPECT_EQ(Column(d.main(), "patient", "PATIENT_NAME", "C2"), "Lee");
    // C1 has an order but no patient, so the import adds nobody to the patient table.
    EXPECT_EQ(Rows(d.main(), QStringLiteral("patient")), 1);
}

TEST(OrderStoreImport, DeletingTakesOnlyTheHandledOrdersOutOfTheReservationDatabase)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // Without this setting the order with the other name would be accepted and there would be no
    // refused order to look at.
    d.f.SetIni(QStringLiteral("Worklist"), QStringLiteral("UpdatePatientInfo"), QStringLiteral("0"));
    ASSERT_TRUE(AddPatient(d, QStringLiteral("C3"), QStringLiteral("Choi")));
    // A3 is refused by rule (another name), A4 fails (its number is another chart number's in the main list).
    ASSERT_TRUE(d.main().Execute(QStringLiteral("INSERT INTO orderlist (PATIENT_APPLYNO, PATIENT_ID) VALUES ('A4', 'C9')")));
    // The four orders cover the outcomes: A1 and A2 are new, A3 is refused because C3 is stored as
    // Choi, and A4 fails because that number already belongs to C9.
    for (const auto& [applyNo, id, name] : {std::tuple{"A1", "C1", "Kim"}, std::tuple{"A2", "C2", "Lee"},
                                            std::tuple{"A3", "C3", "Choi Other"}, std::tuple{"A4", "C4", "Jung"}})
        ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order(QLatin1String(applyNo), QLatin1String(id),
                                                                         QLatin1String(name))));

    // The result is true although one order failed: it tells that the list was read and the
    // handled orders deleted, not that each order was stored.
    EXPECT_TRUE(d.desk->ImportOrderListToPatient(true));

    // Refused counts as handled, so A3 is deleted; left in place it would bring up the same
    // message on every run. A failed order is kept, because the next run may succeed with it.
    EXPECT_EQ(DeskOnDb::Value(d.reservation(), QStringLiteral("SELECT GROUP_CONCAT(PATIENT_APPLYNO ORDER BY "
                                                              "PATIENT_APPLYNO) FROM orderlist")),
              "A4");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C1"), "A1");
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C2"), "A2");
    // A3 is gone from the reservation database without having been stored: a refused order leaves
    // no trace in the main list.
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C3"), "<none>");
    EXPECT_TRUE(d.f.boxes.Shown(GetMultiString(19, 66) + QStringLiteral("\r\nInput failed : ID - C3 / Name - Choi Other")));
    EXPECT_TRUE(d.f.boxes.Shown(GetMultiString(20, 86)));

    // The failed order is taken in by the next run once its cause is gone.
    ASSERT_TRUE(d.main().Execute(QStringLiteral("DELETE FROM orderlist WHERE PATIENT_ID = 'C9'")));
    // With C9 out of the way the same order goes through, and the reservation list ends up empty.
    EXPECT_TRUE(d.desk->ImportOrderListToPatient(true));
    EXPECT_EQ(Rows(d.reservation(), QStringLiteral("orderlist")), 0);
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C4"), "A4");
}

TEST(OrderStoreImport, AnEmptyUnreadableOrMissingReservationListGivesFalse)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    // An order in the main database shows that an empty reservation list does not lead to a delete
    // on the wrong connection.
    ASSERT_TRUE(DeskOnDb::AddOrder(d.main(), DeskOnDb::Order(QStringLiteral("M1"), QStringLiteral("C1"), QStringLiteral("Kim"))));

    // Empty: nothing happens, nothing is deleted.
    EXPECT_FALSE(d.desk->ImportOrderListToPatient(true));
    EXPECT_TRUE(d.f.boxes.calls().empty());
    EXPECT_EQ(Rows(d.main(), QStringLiteral("orderlist")), 1);

    // A failed delete gives false without a message; the order was stored all the same.
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order(QStringLiteral("A1"), QStringLiteral("C2"), QStringLiteral("Lee"))));
    // The trigger lets the orders be read but makes each delete fail, so the import gets as far as
    // its last step.
    ASSERT_TRUE(d.reservation().Execute(QStringLiteral(
        "CREATE TRIGGER keep_orders BEFORE DELETE ON orderlist FOR EACH ROW "
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'orders are kept'")));
    EXPECT_FALSE(d.desk->ImportOrderListToPatient(true));
    EXPECT_TRUE(d.f.boxes.calls().empty());
    // The order is in both databases now. False therefore does not mean that nothing was taken in,
    // and a caller should still refresh its list.
    EXPECT_EQ(Column(d.main(), "orderlist", "PATIENT_APPLYNO", "C2"), "A1");
    EXPECT_EQ(Rows(d.reservation(), QStringLiteral("orderlist")), 1);

    // Unreadable: the read error in a "DB Error" box.
    ASSERT_TRUE(d.reservation().Execute(QStringLiteral("RENAME TABLE orderlist TO orderlist_gone")));
    EXPECT_FALSE(d.desk->ImportOrderListToPatient(true));
    auto boxes = d.f.boxes.calls();
    // The earlier steps showed no box, so the one counted here belongs to the failed read.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "DB Error");
    EXPECT_TRUE(boxes[0].text.startsWith(GetMultiString(20, 73) + QStringLiteral("\r\n")));
    // The 2 stands for the line break after the fixed message; anything beyond it is the server's
    // error text.
    EXPECT_GT(boxes[0].text.size(), GetMultiString(20, 73).size() + 2);

    // No reservation database: false, nothing shown.
    tz::ClearRecordedMessageBoxes();
    // The record of boxes was cleared just before, as the box of the failed read would otherwise
    // still be in it and hide whether this call shows one.
    d.f.search->SetReservationDatabase(nullptr);
    EXPECT_FALSE(d.desk->ImportOrderListToPatient(true));
    EXPECT_TRUE(d.f.boxes.calls().empty());
}

TEST(OrderStoreImport, TheHandOffTakesTheNewestOrderOutOfTheReservationDatabase)
{
    DeskOnDb d;
    ASSERT_TRUE(d.ready);
    PATIENT_TABLE newest = DeskOnDb::Order(QStringLiteral("A200"), QStringLiteral("C2"), QStringLiteral("Lee"));
    newest.PATIENT_PHON1 = QStringLiteral("02-333");
    newest.PATIENT_DOCTOR = QStringLiteral("Dr. Han");
    // A100 goes in before A200, so the first row of the table is not the one expected from the
    // first call.
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), DeskOnDb::Order(QStringLiteral("A100"), QStringLiteral("C1"), QStringLiteral("Kim"))));
    ASSERT_TRUE(DeskOnDb::AddOrder(d.reservation(), newest));

    // The call reads one order and deletes it from the reservation database. The caller holds the
    // sole copy afterwards, since nothing is written to the main database, and has to store it if
    // it is to be kept.
    const PATIENT_TABLE got = d.desk->GetPatientInfoFromDB();

    EXPECT_EQ(got.PATIENT_APPLYNO, "A200");
    EXPECT_EQ(got.PATIENT_ID, "C2");
    EXPECT_EQ(got.PATIENT_NAME, "Lee");
    EXPECT_EQ(got.PATIENT_PHON1, "02-333");
    EXPECT_EQ(got.PATIENT_DOCTOR, "Dr. Han");
    EXPECT_EQ(got.INPUT_DATE, "20240615");
    EXPECT_EQ(got.PATIENT_MATCH, "N");
    EXPECT_EQ(DeskOnDb::Value(d.reservation(), QStringLiteral("SELECT GROUP_CONCAT(PATIENT_APPLYNO) FROM orderlist")), "A100");
    // Nothing is stored in the main database by the hand-off itself.
    EXPECT_EQ(Rows(d.main(), QStringLiteral("orderlist")), 0);

    // Repeated calls empty the list from the newest order backwards: A200 first, then A100, then
    // nothing.
    EXPECT_EQ(d.desk->GetPatientInfoFromDB().PATIENT_APPLYNO, "A100");
    const PATIENT_TABLE none = d.desk->GetPatientInfoFromDB();
    // An empty list gives a record without a chart number, and that is the field to test. The sex
    // is not empty even then, it reads "O".
    EXPECT_TRUE(none.PATIENT_ID.isEmpty());
    EXPECT_EQ(none.PATIENT_SEX, "O");
    EXPECT_TRUE(d.f.boxes.calls().empty());

    ASSERT_TRUE(d.reservation().Execute(QStringLiteral("RENAME TABLE orderlist TO orderlist_gone")));
    // A failed read returns the same empty record as an empty list; the box is what tells the two
    // apart.
    EXPECT_TRUE(d.desk->GetPatientInfoFromDB().PATIENT_ID.isEmpty());
    const auto boxes = d.f.boxes.calls();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "DB Error");
    EXPECT_TRUE(boxes[0].text.startsWith(GetMultiString(20, 73) + QStringLiteral("\r\n")));
}
