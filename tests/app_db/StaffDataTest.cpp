/*
 * Checks the reads and writes of staff logins, password dates, login dates, ids and the
 * deleted-staff count on a test database. The fixture fills the staff table from one array before
 * each test, and several tests take their expected values from that same array, so a change there
 * alters both the stored data and the expectations. The last test drops the tables to check that a
 * failed statement is reported as a failure and not as missing or empty data.
 */
#include "DataTestCommon.h"

#include "StaffData.h"

namespace {

// One staff row as UTF-8 text. A null authority pointer is stored as NULL, which differs from the
// empty string in the table.
struct StaffCase {
    const char* id;
    const char* pwd;
    const char* authority; // nullptr: NULL
    const char* pwDate;
};

// The texts mix Korean, quotes, backslashes and the wildcards % and _ to show that values survive
// the round trip. Tests below also name some entries directly: admin must keep the date 20240101,
// 이순신 must keep authority N, and o'brien must exist.
const StaffCase kStaff[] = {
    {"admin", "$argon2id$v=19$m=65536,t=2,p=1$abc", "S", "20240101"},
    {"이순신", "비밀번호", "N", "0"},
    {"o'brien", "it's \"quoted\"", nullptr, "20231231"},
    {"back\\slash", "c:\\temp\\%_", "", "0"},
};

class StaffData : public DataDb {
protected:
    void SetUp() override
    {
        // The base class has to be set up first, because the inserts below go through its Run.
        DataDb::SetUp();
        for (const StaffCase& c : kStaff)
            Run("INSERT INTO staff (staff_id, staff_pwd, staff_authority, staff_pw_date) VALUES (?, ?, ?, ?)",
                {QString::fromUtf8(c.id), QString::fromUtf8(c.pwd),
                 c.authority ? QString::fromUtf8(c.authority) : DbNull(), QString::fromUtf8(c.pwDate)});
    }
};

TEST_F(StaffData, RowsReadBackByIdWithNullAuthorityAsEmpty)
{
    for (const StaffCase& c : kStaff) {
        SCOPED_TRACE(c.id);
        STAFF_LOGIN login;
        QString error;
        ASSERT_EQ(ReadStaffLogin(db, QString::fromUtf8(c.id), &login, &error), DB_FOUND) << error.toStdString();
        EXPECT_EQ(login.staff_pwd, QString::fromUtf8(c.pwd));
        // A null QString equals an empty one, so the NULL of o'brien and the empty text of
        // back\slash both pass as empty here.
        EXPECT_EQ(login.staff_authority, c.authority ? QString::fromUtf8(c.authority) : QString());
        QString date;
        ASSERT_EQ(ReadStaffPasswordDate(db, QString::fromUtf8(c.id), &date, &error), DB_FOUND);
        EXPECT_EQ(date, QString::fromUtf8(c.pwDate));
    }
}

TEST_F(StaffData, MissingStaffIsNotFoundAndLeavesTheRecord)
{
    // An id that differs only by a LIKE wildcard or case of a quote is another id.
    for (const char* id : {"nobody", "admi_", "admin%", "o''brien", ""}) {
        SCOPED_TRACE(id);
        // Filled beforehand, so a lookup that finds nobody but still writes to its output is
        // caught.
        STAFF_LOGIN login{QStringLiteral("kept"), QStringLiteral("kept")};
        QString error;
        EXPECT_EQ(ReadStaffLogin(db, QString::fromUtf8(id), &login, &error), DB_NOT_FOUND);
        EXPECT_EQ(login.staff_pwd, "kept");
        EXPECT_TRUE(error.isEmpty());
        QString date = QStringLiteral("kept");
        EXPECT_EQ(ReadStaffPasswordDate(db, QString::fromUtf8(id), &date), DB_NOT_FOUND);
        EXPECT_EQ(date, "kept");
    }
}

TEST_F(StaffData, DatesAreWrittenForTheOneStaffMember)
{
    QString error;
    ASSERT_TRUE(SetStaffPasswordDate(db, "o'brien", "20250102", &error)) << error.toStdString();
    ASSERT_TRUE(SetStaffLoginDate(db, "이순신", "20250102030405", &error)) << error.toStdString();
    QString date;
    ASSERT_EQ(ReadStaffPasswordDate(db, "o'brien", &date), DB_FOUND);
    EXPECT_EQ(date, "20250102");
    // The write was for o'brien only. An UPDATE that missed its WHERE would have changed admin's
    // 20240101 to 20250102 as well.
    ASSERT_EQ(ReadStaffPasswordDate(db, "admin", &date), DB_FOUND);
    EXPECT_EQ(date, "20240101");

    std::vector<STAFF_ACTIVITY> activity;
    ASSERT_TRUE(ReadStaffActivity(db, &activity, &error)) << error.toStdString();
    ASSERT_EQ(activity.size(), std::size(kStaff));
    // Exactly one of the four rows may carry the new login date, and authority N identifies it as
    // 이순신, the only entry with that value.
    int loggedIn = 0;
    for (const STAFF_ACTIVITY& a : activity) {
        if (a.staff_login_date == QLatin1String("20250102030405")) {
            ++loggedIn;
            EXPECT_EQ(a.staff_authority, "N");
        } else {
            EXPECT_EQ(a.staff_login_date, "0"); // the column's default
        }
    }
    EXPECT_EQ(loggedIn, 1);
}

TEST_F(StaffData, IdsInOrderAndDeletedStaffCount)
{
    QStringList ids;
    QString error;
    ASSERT_TRUE(ReadStaffIds(db, &ids, &error)) << error.toStdString();
    QStringList expected;
    for (const StaffCase& c : kStaff)
        expected << QString::fromUtf8(c.id);
    // The server's collation decides the order; the function must keep it.
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_id FROM staff ORDER BY staff_id"));
    QStringList serverOrder;
    while (q.MoveNext())
        serverOrder << q.GetFieldValue(0);
    EXPECT_EQ(ids, serverOrder);
    // Both lists are sorted the same way here, so this compares which ids came back, whatever
    // order the server's collation gives.
    std::sort(expected.begin(), expected.end());
    QStringList sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);

    // The count starts at 0 although four staff members exist, so rows of the staff table are not
    // counted.
    EXPECT_EQ(CountDeletedStaff(db, &error), 0);
    Run("INSERT INTO deletestaff (staff_id, staff_pwd) VALUES ('gone1', ''), ('gone2', '')");
    EXPECT_EQ(CountDeletedStaff(db, &error), 2);
}

TEST_F(StaffData, FailingStatementsAreFailuresNotEmptyResults)
{
    Run("DROP TABLE staff");
    Run("DROP TABLE deletestaff");
    db.SetRetryCount(0);
    QString error;
    STAFF_LOGIN login;
    EXPECT_EQ(ReadStaffLogin(db, "admin", &login, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    QString date;
    EXPECT_EQ(ReadStaffPasswordDate(db, "admin", &date, &error), DB_READ_ERROR);
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(SetStaffPasswordDate(db, "admin", "20250101", &error));
    EXPECT_FALSE(error.isEmpty());
    error.clear();
    EXPECT_FALSE(SetStaffLoginDate(db, "admin", "20250101000000", &error));
    EXPECT_FALSE(error.isEmpty());
    // Filled beforehand to show that a failed read leaves the caller's list as it was.
    QStringList ids{QStringLiteral("kept")};
    EXPECT_FALSE(ReadStaffIds(db, &ids, &error));
    EXPECT_EQ(ids, QStringList{QStringLiteral("kept")});
    std::vector<STAFF_ACTIVITY> activity;
    EXPECT_FALSE(ReadStaffActivity(db, &activity, &error));
    error.clear();
    // Failure is -1, because 0 is a valid count when nobody has been deleted.
    EXPECT_EQ(CountDeletedStaff(db, &error), -1);
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
