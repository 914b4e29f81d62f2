// The data a registration needs: a new order written and read back, the chart numbers in use, the doctors'
// names, and a refused duplicate told apart from other failures by the server's error code.
#include "DataTestCommon.h"

#include "OrderData.h"
#include "PatientData.h"
#include "StaffData.h"

#include <algorithm>

namespace {

// Fills the same fourteen fields that RegistrationColumns lists, with the order number left to the
// caller because it is the key the tests vary. The values include Korean text, leading zeros, an
// apostrophe and a single backslash, which catch errors in encoding, number conversion and
// quoting.
PATIENT_TABLE RegistrationOrder(const QString& applyNo)
{
    PATIENT_TABLE o;
    o.PATIENT_APPLYNO = applyNo;
    o.PATIENT_ID = QStringLiteral("00000123");
    o.PATIENT_NAME = QString::fromUtf8("홍길동");
    o.PATIENT_SEX = QStringLiteral("M");
    o.PATIENT_AGE = QStringLiteral("39");
    o.PATIENT_BIRTH_DATE = QStringLiteral("19870503");
    o.PATIENT_ADDR = QString::fromUtf8("서울시 강남구 O'Neil Road 12\\3");
    o.PATIENT_PID = QStringLiteral("8705031234566");
    o.PATIENT_IPDOPD = QStringLiteral("O");
    o.PATIENT_DOCTOR = QString::fromUtf8("김의사");
    o.PATIENT_PHON1 = QStringLiteral("02-1234-5678");
    o.PATIENT_PHON2 = QStringLiteral("010-9876-5432");
    o.PATIENT_EXAMNAME = QString::fromUtf8("파노라마");
    o.INPUT_DATE = QStringLiteral("20261213");
    return o;
}

// Turns a record into a list so that two orders compare with one EXPECT_EQ. Fields outside the
// list are not compared, so a column newly written by InsertOrder has to be added here and in
// RegistrationOrder to be covered.
QStringList RegistrationColumns(const PATIENT_TABLE& o)
{
    return {o.PATIENT_APPLYNO, o.PATIENT_ID,     o.PATIENT_NAME,  o.PATIENT_SEX,   o.PATIENT_AGE,
            o.PATIENT_BIRTH_DATE, o.PATIENT_ADDR, o.PATIENT_PID, o.PATIENT_IPDOPD, o.PATIENT_DOCTOR,
            o.PATIENT_PHON1, o.PATIENT_PHON2,    o.PATIENT_EXAMNAME, o.INPUT_DATE};
}

// Without a promised row order, both sides of a comparison are sorted first. The list is taken by
// value, so the caller's own list keeps its order.
QStringList Sorted(QStringList list)
{
    std::sort(list.begin(), list.end());
    return list;
}

// Adds nothing to DataDb; it gives these tests a suite name of their own.
class RegistrationData : public DataDb {};

TEST_F(RegistrationData, AnInsertedOrderReadsBackWithItsFourteenValues)
{
    const PATIENT_TABLE order = RegistrationOrder(QStringLiteral("0261213224005123"));
    QString error;
    // Starts as true so that the check below proves a successful insert writes false, instead of
    // leaving the variable alone.
    bool duplicate = true;
    ASSERT_TRUE(InsertOrder(db, order, &error, &duplicate)) << error.toStdString();
    EXPECT_FALSE(duplicate);

    PATIENT_TABLE back;
    // A leftover value in a column the insert does not write: the read has to overwrite it, or
    // data of an earlier order would show up in this one.
    back.PATIENT_ENAME = QStringLiteral("stale");
    ASSERT_EQ(ReadOrder(db, order.PATIENT_APPLYNO, &back, &error), DB_FOUND) << error.toStdString();
    EXPECT_EQ(RegistrationColumns(back), RegistrationColumns(order));
    EXPECT_EQ(back.PATIENT_ENAME, QString()); // not written: NULL reads as empty

    // The apostrophe and the backslash reached the row as they are, not as statement text.
    EXPECT_EQ(Value("SELECT PATIENT_ADDR FROM orderlist WHERE PATIENT_APPLYNO = ?", {order.PATIENT_APPLYNO}),
              order.PATIENT_ADDR);
    EXPECT_EQ(Value("SELECT COUNT(*) FROM orderlist"), "1");
}

TEST_F(RegistrationData, EmptyValuesAreStoredAsEmptyTexts)
{
    PATIENT_TABLE order;
    order.PATIENT_APPLYNO = QStringLiteral("0261213224005124");
    order.PATIENT_ID = QStringLiteral("7");
    order.PATIENT_NAME = QStringLiteral("Lee");
    ASSERT_TRUE(InsertOrder(db, order));
    PATIENT_TABLE back;
    ASSERT_EQ(ReadOrder(db, order.PATIENT_APPLYNO, &back), DB_FOUND);
    EXPECT_EQ(RegistrationColumns(back), RegistrationColumns(order));
    EXPECT_EQ(back.PATIENT_IPDOPD, "O"); // the cleared record's default, written as a value
    // NULL and an empty text read back alike, so the comparison above cannot tell them apart. This
    // asks about the stored value itself.
    EXPECT_FALSE(IsNull("SELECT PATIENT_DOCTOR FROM orderlist WHERE PATIENT_APPLYNO = ?", {order.PATIENT_APPLYNO}));
}

TEST_F(RegistrationData, AnUnknownOrderNumberIsNotFound)
{
    ASSERT_TRUE(InsertOrder(db, RegistrationOrder(QStringLiteral("0261213224005123"))));
    // The output record is filled beforehand to show that a lookup without a result leaves the
    // caller's record as it was.
    PATIENT_TABLE back = RegistrationOrder(QStringLiteral("kept"));
    EXPECT_EQ(ReadOrder(db, QStringLiteral("0261213224005999"), &back), DB_NOT_FOUND);
    EXPECT_EQ(back.PATIENT_APPLYNO, "kept");
}

TEST_F(RegistrationData, TheSameOrderNumberTwiceIsRefusedAsADuplicateAndTheRowStays)
{
    const PATIENT_TABLE first = RegistrationOrder(QStringLiteral("0261213224005123"));
    ASSERT_TRUE(InsertOrder(db, first));

    // The second order shares the order number and differs in patient and name, so the read below
    // would reveal an insert that replaced or updated the stored row.
    PATIENT_TABLE second = first;
    second.PATIENT_ID = QStringLiteral("00000999");
    second.PATIENT_NAME = QStringLiteral("Other");
    QString error;
    bool duplicate = false;
    EXPECT_FALSE(InsertOrder(db, second, &error, &duplicate));
    EXPECT_TRUE(duplicate);
    EXPECT_FALSE(error.isEmpty());

    PATIENT_TABLE back;
    ASSERT_EQ(ReadOrder(db, first.PATIENT_APPLYNO, &back), DB_FOUND);
    EXPECT_EQ(RegistrationColumns(back), RegistrationColumns(first));
    EXPECT_EQ(Value("SELECT COUNT(*) FROM orderlist"), "1");

    // Another order number goes in afterwards, and says it was no duplicate.
    duplicate = true;
    EXPECT_TRUE(InsertOrder(db, RegistrationOrder(QStringLiteral("0261213224005124")), &error, &duplicate));
    EXPECT_FALSE(duplicate);
}

TEST_F(RegistrationData, AFailureThatIsNoDuplicateSaysSo)
{
    db.SetRetryCount(0); // a retry on a new session would lose the session's mode below
    const PATIENT_TABLE stored = RegistrationOrder(QStringLiteral("0261213224005123"));
    ASSERT_TRUE(InsertOrder(db, stored));
    bool duplicate = false;
    ASSERT_FALSE(InsertOrder(db, stored, nullptr, &duplicate));
    ASSERT_TRUE(duplicate); // the next failures must clear what this one set

    // A value longer than its column, refused in strict mode.
    Run("SET SESSION sql_mode = CONCAT(@@sql_mode, ',STRICT_ALL_TABLES')");
    QString error;
    duplicate = true;
    // Outside strict mode the server would cut the 70 characters to the column's width with a
    // warning, and the insert would succeed.
    EXPECT_FALSE(InsertOrder(db, RegistrationOrder(QString(70, QLatin1Char('9'))), &error, &duplicate));
    EXPECT_FALSE(duplicate);
    EXPECT_FALSE(error.isEmpty());

    // No table to write into.
    Run("RENAME TABLE orderlist TO orderlist_away");
    error.clear();
    duplicate = true;
    EXPECT_FALSE(InsertOrder(db, RegistrationOrder(QStringLiteral("0261213224005124")), &error, &duplicate));
    EXPECT_FALSE(duplicate);
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(RegistrationData, EveryChartNumberInUse)
{
    // Chart numbers are texts: "00000001" must keep its zeros, and letters, Korean characters and
    // an apostrophe must come back unchanged.
    const QStringList ids = {"00000001", "00000002", "00000004", "123", "A0000001", QString::fromUtf8("환자-7"),
                             "o'brien"};
    for (const QString& id : ids)
        Run("INSERT INTO patient (PATIENT_ID, PATIENT_NAME) VALUES (?, ?)", {id, QStringLiteral("n")});
    QStringList got = {"stale"};
    QString error;
    ASSERT_TRUE(ReadAllPatientIds(db, &got, &error)) << error.toStdString();
    EXPECT_EQ(Sorted(got), Sorted(ids));

    Run("DELETE FROM patient");
    // The list still holds the seven numbers of the previous read, so an empty table must count as
    // a success that clears it.
    ASSERT_TRUE(ReadAllPatientIds(db, &got));
    EXPECT_TRUE(got.isEmpty());
}

TEST_F(RegistrationData, AFailedChartNumberReadLeavesTheCallersList)
{
    Run("DROP TABLE patient");
    db.SetRetryCount(0);
    QStringList got = {"kept"};
    QString error;
    EXPECT_FALSE(ReadAllPatientIds(db, &got, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(got, QStringList{"kept"});
}

TEST_F(RegistrationData, StaffNamesLeaveTheAdministratorOut)
{
    const struct {
        const char* id;
        const char* name; // nullptr: NULL
    } staff[] = {
        {"administrator", "Admin"},
        {"doc1", "김의사"},
        {"doc2", "Dr. O'Hara"},
        {"nurse", nullptr},
        {"admin", "Second Admin"}, // only the one account is left out
    };
    for (const auto& s : staff)
        Run("INSERT INTO staff (staff_id, staff_pwd, staff_name) VALUES (?, ?, ?)",
            {QString::fromUtf8(s.id), QStringLiteral("x"), s.name ? QString::fromUtf8(s.name) : DbNull()});
    QStringList names = {"stale"};
    QString error;
    ASSERT_TRUE(ReadStaffNames(db, &names, &error)) << error.toStdString();
    // Five rows give four names: the administrator's is dropped, and the nurse's NULL name stays
    // in the list as an empty text. The "admin" account remains, which shows that the ID is
    // compared as a whole and not by its beginning.
    EXPECT_EQ(Sorted(names), Sorted({QString(), QString::fromUtf8("김의사"), "Dr. O'Hara", "Second Admin"}));

    // Leaves just the administrator's row, so the result is an empty list and still a success.
    Run("DELETE FROM staff WHERE staff_id <> ?", {"administrator"});
    ASSERT_TRUE(ReadStaffNames(db, &names));
    EXPECT_TRUE(names.isEmpty());

    Run("DROP TABLE staff");
    db.SetRetryCount(0);
    names = {"kept"};
    EXPECT_FALSE(ReadStaffNames(db, &names, &error));
    EXPECT_EQ(names, QStringList{"kept"});
}

// Follows the duplicate flag of one query object through alternating failures and successes, with
// values written into the statement and with bound ones. The flag describes the last statement
// run, so a caller has to ask before it runs the next one on the same query.
TEST_F(RegistrationData, AQueryTellsADuplicateKeyUntilItsNextStatement)
{
    Run("INSERT INTO staff (staff_id, staff_pwd) VALUES ('dup', 'x')");
    CDBQuery q(db);
    EXPECT_FALSE(q.IsDuplicateKeyError()); // nothing run yet

    // Written out in the statement text.
    EXPECT_FALSE(q.Execute("INSERT INTO staff (staff_id, staff_pwd) VALUES ('dup', 'y')"));
    EXPECT_TRUE(q.IsDuplicateKeyError());
    // A successful statement must reset the flag, or a later caller would take an old refusal for
    // its own.
    EXPECT_TRUE(q.Execute("UPDATE staff SET staff_pwd = 'z' WHERE staff_id = 'dup'"));
    EXPECT_FALSE(q.IsDuplicateKeyError());

    // Bound.
    EXPECT_FALSE(q.Execute("INSERT INTO staff (staff_id, staff_pwd) VALUES (?, ?)", {"dup", "y"}));
    EXPECT_TRUE(q.IsDuplicateKeyError());
    EXPECT_TRUE(q.Open("SELECT staff_pwd FROM staff WHERE staff_id = ?", {"dup"}));
    EXPECT_FALSE(q.IsDuplicateKeyError());
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "z");

    // A failure of another kind clears it too.
    EXPECT_FALSE(q.Execute("INSERT INTO staff (staff_id, staff_pwd) VALUES (?, ?)", {"dup", "y"}));
    EXPECT_TRUE(q.IsDuplicateKeyError());
    EXPECT_FALSE(q.Execute("INSERT INTO no_such_table (a) VALUES (?)", {"1"}));
    EXPECT_FALSE(q.IsDuplicateKeyError());
    EXPECT_FALSE(q.GetErrorMessage().isEmpty());

    // A duplicate of a unique key made by its statement's own values, on a second query of the connection.
    CDBQuery other(db);
    EXPECT_FALSE(other.Execute("INSERT INTO staff (staff_id, staff_pwd) VALUES (?, ?), (?, ?)",
                               {"twin", "a", "twin", "b"}));
    EXPECT_TRUE(other.IsDuplicateKeyError());
    // The last statement on q failed for a missing table, so its flag is false although the other
    // query has just met a duplicate on the same connection.
    EXPECT_FALSE(q.IsDuplicateKeyError()); // each query keeps its own
    // The first of the two rows was valid by itself; a count of 0 shows that it was undone
    // together with the refused one.
    EXPECT_EQ(Value("SELECT COUNT(*) FROM staff WHERE staff_id = ?", {"twin"}), "0");
}

} // namespace
