/*
 * Exercises writing, reading and counting audit log rows against a test database, along with the
 * quoting of the table name and the reporting of failures. The fixture inserts the same fixed rows
 * before each test, and the tests compare what comes back with that table. Reading and counting
 * take the same filter, so each filter case checks both.
 */
#include "DataTestCommon.h"

#include "AuditData.h"

#include <algorithm>

namespace {

// The dates are fixed-width text, so text order is time order, and each is unique, so a date
// identifies its row. The oldest row stands last, which keeps insertion order from passing for a
// sorted result. Quotes, a backslash, % and _ check that contents are stored literally.
const LOG_ROW kRows[] = {
    {"admin", "20240301090000", "10.0.0.1", "1", "로그인"},
    {"admin", "20240301100000", "10.0.0.2", "1", "로그인"},
    {"kim", "20240302120000", "10.0.0.3", "7", "영상 내보내기(SOPINSTANCEUID1.2.3)"},
    {"o'brien", "20240303080000", "10.0.0.4", "15", "it's \"deleted\" \\ 50%_"},
    {"kim", "20240401000000", "10.0.0.3", "1", "로그인"},
    {"admin", "20240229235959", "10.0.0.1", "11", "환자 검색"},
};

class AuditData : public DataDb {
protected:
    void SetUp() override
    {
        // The base setup comes first because the inserts below use its connection and database.
        DataDb::SetUp();
        for (const LOG_ROW& row : kRows) {
            QString error;
            // A failed ASSERT in SetUp makes the framework skip the test body, so no test runs on
            // a partly filled table.
            ASSERT_TRUE(InsertLogRow(db, tdb.database, row, &error)) << error.toStdString();
        }
    }
};

// Sets only the two ends of the period. User, action types and order keep their defaults until a
// test changes them.
LOG_FILTER Period(const char* from, const char* to)
{
    LOG_FILTER f;
    f.from = QString::fromLatin1(from);
    f.to = QString::fromLatin1(to);
    return f;
}

TEST_F(AuditData, InsertedRowsReadBackUnchanged)
{
    std::vector<LOG_ROW> rows;
    QString error;
    LOG_FILTER all;
    // Without a fixed order the server may return rows in any sequence, and the comparison by
    // index below would not hold.
    all.order = LOG_FILTER::OldestFirst;
    ASSERT_TRUE(ReadLogRows(db, all, &rows, &error)) << error.toStdString();
    ASSERT_EQ(rows.size(), std::size(kRows));
    std::vector<LOG_ROW> expected(std::begin(kRows), std::end(kRows));
    std::sort(expected.begin(), expected.end(), [](const LOG_ROW& a, const LOG_ROW& b) { return a.date < b.date; });
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].user_id, expected[i].user_id);
        EXPECT_EQ(rows[i].date, expected[i].date);
        EXPECT_EQ(rows[i].ip, expected[i].ip);
        EXPECT_EQ(rows[i].action_type, expected[i].action_type);
        EXPECT_EQ(rows[i].contents, expected[i].contents);
    }
}

TEST_F(AuditData, FiltersListAndCountTheSameRows)
{
    struct Case {
        const char* name;
        LOG_FILTER filter;
        std::vector<const char*> dates; // in the expected order (sorted when the filter has no order)
    };
    // The fixed rows include one a second before this period (20240229235959) and one a second
    // after it (20240401000000). Both must stay out of the March results.
    LOG_FILTER march = Period("20240301000000", "20240331235959");
    march.order = LOG_FILTER::NewestFirst;
    LOG_FILTER marchAccount = march;
    // Types are compared as whole values: "1" in this list must not bring in the March row of type
    // "15".
    marchAccount.actionTypes = {"1", "2", "3", "4", "5", "6"};
    LOG_FILTER marchPrivacy = march;
    marchPrivacy.actionTypes = {"7", "8", "9", "10", "11", "12", "13", "14", "15"};
    LOG_FILTER oneType = Period("20240201000000", "20240430235959");
    oneType.actionTypes = {"1"};
    LOG_FILTER userLogins;
    userLogins.userId = QStringLiteral("kim");
    userLogins.actionTypes = {"1"};
    userLogins.order = LOG_FILTER::OldestFirst;
    LOG_FILTER quotedUser;
    quotedUser.userId = QStringLiteral("o'brien");
    LOG_FILTER wildcardUser; // a user id is compared as it is
    wildcardUser.userId = QStringLiteral("%");
    LOG_FILTER emptyUser;
    // Assigning even an empty id sets the user condition, and no row has an empty user. A filter
    // whose userId is never assigned reads the rows of all users.
    emptyUser.userId = QString();
    LOG_FILTER deletions;
    deletions.actionTypes = {"15"};
    deletions.order = LOG_FILTER::OldestFirst;
    LOG_FILTER halfPeriod; // only one end: no period condition
    halfPeriod.from = QStringLiteral("20250101000000");

    const Case cases[] = {
        {"march newest first", march, {"20240303080000", "20240302120000", "20240301100000", "20240301090000"}},
        {"march account", marchAccount, {"20240301100000", "20240301090000"}},
        {"march privacy", marchPrivacy, {"20240303080000", "20240302120000"}},
        {"one type unordered", oneType, {"20240301090000", "20240301100000", "20240401000000"}},
        {"user logins", userLogins, {"20240401000000"}},
        {"quoted user", quotedUser, {"20240303080000"}},
        {"wildcard user", wildcardUser, {}},
        {"empty user", emptyUser, {}},
        {"deletions", deletions, {"20240303080000"}},
        {"half period", halfPeriod,
         {"20240229235959", "20240301090000", "20240301100000", "20240302120000", "20240303080000", "20240401000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LOG_ROW> rows;
        QString error;
        ASSERT_TRUE(ReadLogRows(db, c.filter, &rows, &error)) << error.toStdString();
        QStringList dates;
        for (const LOG_ROW& r : rows)
            dates << r.date;
        // Without a requested order the sequence is up to the server, so the dates are sorted
        // before comparing. With an order, the sequence itself is part of the check.
        if (c.filter.order == LOG_FILTER::NoOrder)
            dates.sort();
        QStringList expected;
        for (const char* d : c.dates)
            expected << QString::fromLatin1(d);
        EXPECT_EQ(dates, expected);
        // The count has to agree with the list for the same filter, including 0 for the filters
        // that match nothing.
        EXPECT_EQ(CountLogRows(db, c.filter, &error), int(c.dates.size())) << error.toStdString();
    }
}

TEST_F(AuditData, LogTableIsNamedForEachServer)
{
    EXPECT_EQ(AuditLogTable(DB_KIND_MYSQL, "virivedoza"), "`virivedoza`.log");
    EXPECT_EQ(AuditLogTable(DB_KIND_MSSQL, "virivedoza"), "[virivedoza].dbo.log");
    // A name never closes its quotes early.
    EXPECT_EQ(AuditLogTable(DB_KIND_MYSQL, "a`b"), "`a``b`.log");
    // Within square brackets only the closing one has to be doubled, so "a]b" becomes "[a]]b]".
    EXPECT_EQ(AuditLogTable(DB_KIND_MSSQL, "a]b"), "[a]]b].dbo.log");
}

TEST_F(AuditData, InsertGoesIntoTheNamedDatabase)
{
    // The audit writer names the main database, whatever database the connection uses.
    const QString other = tdb.CreateDatabase();
    ASSERT_FALSE(other.isEmpty()) << tdb.error.toStdString();
    CDBConnection second(DB_KIND_MYSQL);
    // This connection's current database is the other one, so an insert that ignored the given
    // name would go to the wrong place.
    ASSERT_TRUE(tdb.Connect(second, other));
    QString error;
    ASSERT_TRUE(InsertLogRow(second, tdb.database, {"lee", "20240505050505", "10.1.1.1", "5", "비밀번호 변경"}, &error))
        << error.toStdString();
    EXPECT_EQ(Value("SELECT contents FROM log WHERE user_id = 'lee'"), "비밀번호 변경");

    // A database that does not exist makes the insert fail and fills the error text.
    EXPECT_FALSE(InsertLogRow(db, "no_such_database_here", kRows[0], &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(AuditData, FailingStatementsAreFailuresNotEmptyResults)
{
    // Without the table the read, the count and the insert below must all fail.
    Run("DROP TABLE log");
    db.SetRetryCount(0);
    // Starts with one row so that a vector emptied by the failed read would be noticed: its size
    // has to stay 1.
    std::vector<LOG_ROW> rows(1);
    QString error;
    EXPECT_FALSE(ReadLogRows(db, LOG_FILTER{}, &rows, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(rows.size(), 1u);
    error.clear();
    // A failed count is -1, which keeps it apart from 0 for no matching rows.
    EXPECT_EQ(CountLogRows(db, LOG_FILTER{}, &error), -1);
    EXPECT_FALSE(error.isEmpty());
    // Cleared between calls so that the next check sees the text of its own call and not one left
    // from before.
    error.clear();
    EXPECT_FALSE(InsertLogRow(db, tdb.database, kRows[0], &error));
    EXPECT_FALSE(error.isEmpty());
}

} // namespace
