/*
 * Checks the connection and query classes from the choice of back end to statements run by several
 * threads. The first tests need no server: they write settings under a temporary home, or use
 * queries and connections that were never connected. The others run on a fixture that connects to
 * a scratch MySQL database and makes an empty table t before each test. Statements go through db
 * directly or through a CDBQuery bound to it, and a row can be read only after Open and then
 * MoveNext. Tests of lost sessions use a second connection to kill the one under test.
 */
#include "common/TestDb.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <atomic>
#include <thread>

namespace {
// Members are destroyed in reverse order of declaration, so db goes before tdb, the database it is
// connected to.
class Facade : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes gtest skip the test body, so the tests can rely on a
        // connected db and an existing t.
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
        ASSERT_TRUE(db.Execute("CREATE TABLE t (id varchar(32) NOT NULL PRIMARY KEY, v varchar(255) NULL, n int NULL) "
                               "DEFAULT CHARSET=utf8mb4"))
            << db.GetDBErrorText().toStdString();
    }
    // Selects v IS NULL as a second column because GetFieldValue gives an empty text both for NULL
    // and for ''. The id must exist: a missing row is reported as a failure by the MoveNext check.
    QString ReadV(const QString& id, bool* isNull = nullptr)
    {
        CDBQuery q(db);
        EXPECT_TRUE(q.Open("SELECT v, v IS NULL FROM t WHERE id = ?", {id})) << q.GetErrorMessage().toStdString();
        EXPECT_TRUE(q.MoveNext());
        if (isNull)
            *isNull = q.GetFieldValue(1) == "1";
        return q.GetFieldValue(0);
    }
    // Gives -1 when the select fails, which no real count can equal, so a broken connection is not
    // taken for an empty table.
    int ReadCountOfT()
    {
        CDBQuery q(db);
        return q.Open("SELECT COUNT(*) FROM t") && q.MoveNext() ? q.GetIntValue() : -1;
    }
    TestDb tdb;
    CDBConnection db{DB_KIND_MYSQL};
};

// The server's number for the session behind db. It serves as the target of KILL, and a changed
// number shows that a new session was opened. The result is -1 when the select fails.
int ConnectionId(CDBConnection& db)
{
    CDBQuery q(db);
    if (!q.Open("SELECT CONNECTION_ID()") || !q.MoveNext())
        return -1;
    return q.GetIntValue();
}
} // namespace

TEST(FacadeKind, SettingChoosesTheBackEnd)
{
    QTemporaryDir home;
    // The home is a new empty directory, so the first read below finds no key and has to fall back
    // to MySQL.
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(ReadDbKindSetting(), DB_KIND_MYSQL) << "no key";
    // The whole word is compared without regard to case: mSsQl gives 2, but MSSQL2 and msql are no
    // match and fall back to 1, as the empty value does.
    const struct {
        const char* value;
        int kind;
    } cases[] = {{"MySQL", 1}, {"mysql", 1}, {"MSSQL", 2}, {"mSsQl", 2}, {"MSSQL2", 1}, {"msql", 1}, {"", 1}};
    for (const auto& c : cases) {
        ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SETTING", "DB(MySQL,MSSQL)", c.value));
        EXPECT_EQ(ReadDbKindSetting(), c.kind) << c.value;
        // A connection made without a kind takes it from the setting when it is constructed, so it
        // has to be made after the write.
        CDBConnection connection;
        EXPECT_EQ(connection.GetKind(), c.kind) << c.value;
    }
}

TEST(FacadeKind, QueryOfOtherKindStaysUnboundAndConnectionWithoutBackEndFails)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    CDBConnection mysql(DB_KIND_MYSQL);
    // The order matters: the connection was given its kind explicitly, and the setting changes
    // before the query is made. The query then finds a connection of another kind than the setting
    // names and stays unbound.
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SETTING", "DB(MySQL,MSSQL)", "MSSQL"));
    CDBQuery query(mysql);
    EXPECT_FALSE(query.IsBound());
    EXPECT_FALSE(query.Open("SELECT 1"));
    CDBConnection mssql;
    EXPECT_EQ(mssql.GetKind(), DB_KIND_MSSQL);
    // Holds only where no MSSQL back end is present. Connect must then fail with a text of its
    // own; with a back end these checks are skipped.
    if (!mssql.Backend()) {
        EXPECT_FALSE(mssql.Connect("127.0.0.1", "virivedoza", 1433, "u", "p"));
        EXPECT_FALSE(mssql.IsConnected());
        EXPECT_FALSE(mssql.GetDBErrorText().isEmpty());
    }
}

TEST(FacadeOffline, UnboundQueryAndUnconnectedStatementsGiveTheNotConnectedTexts)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    // Were these texts missing, the comparisons below could pass with an empty text on both sides.
    // Entry 85 is the answer to a select and 84 the answer to Execute.
    ASSERT_FALSE(GetMultiString(19, 85).isEmpty());
    ASSERT_FALSE(GetMultiString(19, 84).isEmpty());
    CDBQuery unbound;
    EXPECT_FALSE(unbound.IsConnected());
    EXPECT_FALSE(unbound.Open("SELECT 1"));
    EXPECT_EQ(unbound.GetErrorMessage(), GetMultiString(19, 85));
    EXPECT_FALSE(unbound.MoveNext());
    EXPECT_EQ(unbound.GetRecordCount(), 0u);
    EXPECT_FALSE(unbound.Execute("DELETE FROM t"));
    EXPECT_EQ(unbound.GetErrorMessage(), GetMultiString(19, 84));

    // A connection that never had a Connect call gives the same two texts, 84 from its own Execute
    // and 85 from the Open of a query bound to it.
    CDBConnection never(DB_KIND_MYSQL);
    EXPECT_FALSE(never.IsConnected());
    EXPECT_FALSE(never.Execute("SELECT 1"));
    EXPECT_EQ(never.GetDBErrorText(), GetMultiString(19, 84));
    CDBQuery onNever(never);
    EXPECT_FALSE(onNever.Open("SELECT 1"));
    EXPECT_EQ(onNever.GetErrorMessage(), GetMultiString(19, 85));
}

TEST_F(Facade, FailedConnectLeavesTheConnectionNotConnected)
{
    CDBConnection bad(DB_KIND_MYSQL);
    bad.SetRetryCount(0);
    EXPECT_FALSE(bad.Connect(tdb.host, tdb.database, tdb.port, tdb.user, "wrong-password"));
    EXPECT_FALSE(bad.IsConnected());
    EXPECT_TRUE(bad.GetDBErrorText().contains("Access denied")) << bad.GetDBErrorText().toStdString();
    // Here the account is right and only the database is unknown; that too must leave no half-open
    // connection behind.
    EXPECT_FALSE(bad.Connect(tdb.host, "no_such_database_x", tdb.port, tdb.user, tdb.password));
    EXPECT_FALSE(bad.IsConnected());
    // Connected, then a failed connect: the old connection is gone too.
    ASSERT_TRUE(tdb.Connect(bad));
    EXPECT_TRUE(bad.IsConnected());
    EXPECT_FALSE(bad.Connect(tdb.host, tdb.database, tdb.port, tdb.user, "wrong"));
    EXPECT_FALSE(bad.IsConnected());
    // Close is allowed on a connection that is already down.
    bad.Close();
    EXPECT_FALSE(bad.IsConnected());
}

// A closed connection is not reopened by a statement (a lost one is): that stays "not connected".
TEST_F(Facade, ClosedConnectionIsNotReopenedByAStatement)
{
    db.Close();
    CDBQuery q(db);
    EXPECT_FALSE(q.Open("SELECT id FROM t"));
    EXPECT_EQ(q.GetErrorMessage(), GetMultiString(19, 85));
    EXPECT_FALSE(db.Execute("DELETE FROM t"));
    EXPECT_EQ(db.GetDBErrorText(), GetMultiString(19, 84));
    EXPECT_FALSE(db.IsConnected());
}

// A failed connect (a wrong password here) is tried again by the next statement, which reports the server's
// refusal rather than "not connected".
TEST_F(Facade, StatementAfterAFailedConnectTriesToConnect)
{
    CDBConnection bad(DB_KIND_MYSQL);
    EXPECT_FALSE(bad.Connect(tdb.host, tdb.database, tdb.port, tdb.user, "wrong-password"));
    CDBQuery q(bad);
    // Open is given no account, so the server can refuse it only because the connection kept the
    // one from the failed Connect.
    EXPECT_FALSE(q.Open("SELECT 1"));
    EXPECT_TRUE(q.GetErrorMessage().contains("Access denied")) << q.GetErrorMessage().toStdString();
    EXPECT_FALSE(bad.IsConnected());
}

TEST_F(Facade, AccountComesFromTheSettings)
{
    CDBConnection fromSettings(DB_KIND_MYSQL);
    // This form of Connect is given no user or password, so both have to come from the settings.
    ASSERT_TRUE(fromSettings.Connect(tdb.host, tdb.database, tdb.port)) << fromSettings.GetDBErrorText().toStdString();
    CDBQuery q(fromSettings);
    ASSERT_TRUE(q.Open("SELECT CURRENT_USER()"));
    ASSERT_TRUE(q.MoveNext());
    // CURRENT_USER() gives user@host; with the @ in the comparison a longer user name that merely
    // starts the same does not pass.
    EXPECT_TRUE(q.GetFieldValue(0).startsWith(tdb.user + "@"));
    // The stored password is not the clear one.
    const QString stored = tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPASSWORD");
    EXPECT_FALSE(stored.isEmpty());
    EXPECT_FALSE(stored.contains(tdb.password));
}

TEST_F(Facade, KoreanTextRoundTrips)
{
    const QString name = QStringLiteral("홍길동 김철수 ㄱㄴㄷ 가나다라마바사아자차카타파하");
    CDBQuery q(db);
    // Bound values and text inside the statement reach the server by different ways, so both are
    // tried. Hangul takes three bytes a character in UTF-8, so a length counted in characters
    // would cut the text.
    ASSERT_TRUE(q.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {"k1", name})) << q.GetErrorMessage().toStdString();
    EXPECT_EQ(ReadV("k1"), name);
    // A statement made almost wholly of Korean text, sent as text.
    const QString literal = QStringLiteral("한국어문장입니다가나다라마바사아자차카타파하거너더러머버서어저처커터퍼허");
    ASSERT_TRUE(db.Execute(QStringLiteral("INSERT INTO t (id, v) VALUES ('k2', '%1')").arg(literal)));
    EXPECT_EQ(ReadV("k2"), literal);
    // The column name is Korean as well, so the names in the result need the same conversion as
    // the values.
    ASSERT_TRUE(q.Open(QStringLiteral("SELECT '%1' AS 한글").arg(literal)));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), literal);
    EXPECT_EQ(q.GetFieldName(0), QStringLiteral("한글"));
    // Four-byte characters survive too (utf8mb4).
    const QString emoji = QString::fromUtf8("치아 \xF0\x9F\xA6\xB7");
    ASSERT_TRUE(q.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {"k3", emoji})) << q.GetErrorMessage().toStdString();
    EXPECT_EQ(ReadV("k3"), emoji);
}

TEST_F(Facade, BoundValuesTravelAsDataOnly)
{
    // Each value would change the statement, or be changed itself, if it were pasted into the SQL
    // text. The one that starts with a zero character also shows that the length is passed along
    // and the text does not end at the first zero.
    const QString values[] = {
        "O'Brien",
        "back\\slash \\' \\\\",
        "x'; DROP TABLE t; --",
        "\" OR 1=1 -- ",
        "Robert'); DELETE FROM t WHERE ('1'='1",
        "?",
        "",
        QString(QChar(0)) + "nul",
        QString(1000, QLatin1Char('a')),
    };
    int i = 0;
    for (const QString& value : values) {
        const QString id = QStringLiteral("b%1").arg(i++);
        CDBQuery q(db);
        // Column v holds 255 characters, so the text of 1000 is cut to fit before both the insert
        // and the comparison.
        ASSERT_TRUE(q.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {id, value.left(255)}))
            << q.GetErrorMessage().toStdString();
        bool isNull = true;
        EXPECT_EQ(ReadV(id, &isNull), value.left(255)) << id.toStdString();
        // Matters for the empty value, which has to be stored as '' and not turned into NULL.
        EXPECT_FALSE(isNull) << id.toStdString();
    }
    CDBQuery count(db);
    ASSERT_TRUE(count.Open("SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(count.MoveNext());
    // All nine rows are still there, so none of the values ran as a DROP or DELETE.
    EXPECT_EQ(count.GetIntValue(), i);
    // A value used as a key matches only itself.
    ASSERT_TRUE(count.Open("SELECT id FROM t WHERE v = ?", {"x' OR '1'='1"}));
    EXPECT_EQ(count.GetRecordCount(), 0u);
}

TEST_F(Facade, NullBindsAndReadsAsEmpty)
{
    CDBQuery q(db);
    // DbNull() marks a parameter as NULL, unlike an empty text, which is stored as ''.
    ASSERT_TRUE(q.Execute("INSERT INTO t (id, v, n) VALUES (?, ?, ?)", {"n1", DbNull(), DbNull()}));
    bool isNull = false;
    EXPECT_EQ(ReadV("n1", &isNull), "");
    EXPECT_TRUE(isNull);
    // Reads the integer column first, since GetIntValue takes the first column and has to give 0
    // for NULL.
    ASSERT_TRUE(q.Open("SELECT n, v FROM t WHERE id = ?", {"n1"}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetIntValue(), 0);
    EXPECT_EQ(q.GetFieldValue(1), "");
    // The text protocol too.
    ASSERT_TRUE(q.Open("SELECT NULL AS a, 7 AS b"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetIntValue(), 0);
    EXPECT_EQ(q.GetFieldValue(0), "");
    EXPECT_EQ(q.GetFieldValue(1), "7");
}

TEST_F(Facade, IntValueReadsLeadingDigits)
{
    // Blanks and a sign may come first, and reading stops at the first character that is no digit:
    // "  -17xyz" gives -17 and "12.9" gives 12. Without leading digits the value is 0, not an
    // error.
    const struct {
        const char* text;
        int value;
    } cases[] = {{"42", 42}, {"  -17xyz", -17}, {"+5", 5}, {"abc", 0}, {"", 0}, {"12.9", 12}};
    for (const auto& c : cases) {
        CDBQuery q(db);
        ASSERT_TRUE(q.Open("SELECT ?", {QString::fromLatin1(c.text)}));
        ASSERT_TRUE(q.MoveNext());
        EXPECT_EQ(q.GetIntValue(), c.value) << c.text;
    }
}

TEST_F(Facade, CntColumnIsFoundByItsExactName)
{
    // The largest n is 5, the value expected under the name cnt. The same number under CNT or with
    // no alias is not found and reads as empty.
    ASSERT_TRUE(db.Execute("INSERT INTO t (id, n) VALUES ('s1', 3), ('s2', 5), ('s3', 4)"));
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT max(n) as cnt FROM t"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetCntValue(), "5");
    ASSERT_TRUE(q.Open("SELECT max(n) as CNT FROM t"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetCntValue(), "");
    ASSERT_TRUE(q.Open("SELECT max(n) FROM t"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetCntValue(), "");
    // The column is looked up by name and not by position: here cnt is the second one, and row s3
    // holds 4.
    ASSERT_TRUE(q.Open("SELECT id, n AS cnt FROM t WHERE id = ?", {"s3"}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetCntValue(), "4");
    EXPECT_EQ(q.GetFieldName(1), "cnt");
    // An index past the last column gives an empty name, which callers can use to find the end of
    // a row.
    EXPECT_EQ(q.GetFieldName(2), "");
}

TEST_F(Facade, RowsAndFailuresOfOpen)
{
    ASSERT_TRUE(db.Execute("INSERT INTO t (id, v) VALUES ('r1', 'a'), ('r2', 'b'), ('r3', 'c')"));
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT v FROM t ORDER BY id"));
    // The number of rows is known before the first MoveNext.
    EXPECT_EQ(q.GetRecordCount(), 3u);
    QStringList seen;
    while (q.MoveNext())
        seen << q.GetFieldValue(0);
    EXPECT_EQ(seen, QStringList({"a", "b", "c"}));
    // Calling MoveNext again after the end goes on giving false.
    EXPECT_FALSE(q.MoveNext());
    q.Close();
    EXPECT_EQ(q.GetRecordCount(), 0u);

    EXPECT_FALSE(q.Open("SELECT nothing FROM no_such_table"));
    EXPECT_TRUE(q.GetErrorMessage().contains("no_such_table")) << q.GetErrorMessage().toStdString();
    // A failed Open leaves the query with no rows, so a caller that overlooks the result reads
    // nothing.
    EXPECT_FALSE(q.MoveNext());
    EXPECT_EQ(q.GetRecordCount(), 0u);

    // The number of values must equal the number of placeholders: two values for one ? fail, and
    // so does none for one ? below.
    EXPECT_FALSE(q.Open("SELECT v FROM t WHERE id = ?", {"r1", "extra"}));
    EXPECT_FALSE(q.GetErrorMessage().isEmpty());
    EXPECT_FALSE(q.Execute("INSERT INTO t (id) VALUES (?)", {}));
    EXPECT_FALSE(db.Execute("INSERT INTO t (id) VALUES ('r1')"));
    EXPECT_TRUE(db.GetDBErrorText().contains("Duplicate")) << db.GetDBErrorText().toStdString();
}

TEST_F(Facade, StatementIsRetriedAfterTheServerKilledTheSession)
{
    // The kill comes from a session of its own, so db learns of the loss only when it sends its
    // next statement.
    CDBConnection killer(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(killer));
    const int before = ConnectionId(db);
    ASSERT_GT(before, 0);
    ASSERT_TRUE(killer.Execute(QStringLiteral("KILL %1").arg(before)));

    CDBQuery q(db);
    // Has to succeed in one call, with the reconnect and the second attempt hidden inside. As id
    // is the primary key, an insert that took effect twice would be refused as a duplicate.
    ASSERT_TRUE(q.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {"after-kill", "ok"})) << q.GetErrorMessage().toStdString();
    EXPECT_EQ(ReadV("after-kill"), "ok");
    const int after = ConnectionId(db);
    EXPECT_NE(after, before);

    // Same through Open and the connection's own Execute.
    ASSERT_TRUE(killer.Execute(QStringLiteral("KILL %1").arg(after)));
    ASSERT_TRUE(q.Open("SELECT v FROM t WHERE id = ?", {"after-kill"})) << q.GetErrorMessage().toStdString();
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "ok");
    // The id is asked for again because the Open above already moved db to another session; the
    // number in after no longer names a live one.
    ASSERT_TRUE(killer.Execute(QStringLiteral("KILL %1").arg(ConnectionId(db))));
    EXPECT_TRUE(db.Execute("UPDATE t SET v = 'again' WHERE id = 'after-kill'")) << db.GetDBErrorText().toStdString();
    EXPECT_EQ(ReadV("after-kill"), "again");
}

TEST_F(Facade, NoRetryWhenTheRetryCountIsZero)
{
    CDBConnection killer(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(killer));
    // The query is made while the count is 0, and the connection goes back to 1 afterwards. If the
    // query read the connection's count at the time of the statement, it would retry and the
    // insert would succeed.
    db.SetRetryCount(0);
    CDBQuery q(db);  // copies the count when bound
    db.SetRetryCount(1);
    ASSERT_TRUE(killer.Execute(QStringLiteral("KILL %1").arg(ConnectionId(db))));
    EXPECT_FALSE(q.Execute("INSERT INTO t (id) VALUES (?)", {"no-retry"}));
    EXPECT_FALSE(q.GetErrorMessage().isEmpty());
}

// Each thread has its own queries while all of them share db, so a result handed to the wrong
// thread shows up as a wrong value or id. The threads only count failures; the checks are made
// after they have been joined.
TEST_F(Facade, ThreadsShareTheMainConnection)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const QString id = QStringLiteral("t%1-%2").arg(t).arg(r);
                // Thread 2 in round 5 writes id t2-5 with a value ending in 2-35, so no two
                // threads expect the same row.
                const QString value = QStringLiteral("값-%1-%2").arg(t).arg(r * 7);
                CDBQuery q(db);
                if (!q.Execute("INSERT INTO t (id, v, n) VALUES (?, ?, ?)", {id, value, QString::number(t)}))
                    ++failures;
                if (!q.Open("SELECT v, id FROM t WHERE id = ?", {id}) || q.GetRecordCount() != 1 || !q.MoveNext()
                    || q.GetFieldValue(0) != value || q.GetFieldValue(1) != id)
                    ++failures;
                CDBQuery count(db);
                // Only thread t writes rows with n = t, one a round, so after round r it must find
                // r + 1 of them whatever the others do.
                if (!count.Open("SELECT COUNT(*) AS cnt FROM t WHERE n = ?", {QString::number(t)}) || !count.MoveNext()
                    || count.GetCntValue().toInt() != r + 1)
                    ++failures;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    CDBQuery total(db);
    ASSERT_TRUE(total.Open("SELECT COUNT(*) FROM t"));
    ASSERT_TRUE(total.MoveNext());
    // Six threads of 60 rounds leave 360 rows.
    EXPECT_EQ(total.GetIntValue(), kThreads * kRounds);
}

TEST_F(Facade, ReopenWaitsForAStatementAnotherThreadIsRunning)
{
    std::atomic<bool> started{false};
    // The worker writes answer and ok without a lock; they may be read only after join().
    QString answer;
    bool ok = false;
    std::thread worker([&] {
        CDBQuery q(db);
        // Says only that the thread is running, not that the server has the statement, which is
        // why the process list is polled below.
        started = true;
        ok = q.Open("SELECT SLEEP(1), 'done'") && q.MoveNext();
        answer = q.GetFieldValue(1);
    });
    while (!started)
        std::this_thread::yield();
    // The server runs the statement (as another connection sees it) when the reopen is asked for.
    CDBConnection watch(DB_KIND_MYSQL);
    // Checks between the start of the worker and join() are EXPECT: an ASSERT would return from
    // the test and destroy a thread that can still be joined, which ends the program.
    EXPECT_TRUE(tdb.Connect(watch));
    const auto running = [&watch] {
        CDBQuery q(watch);
        // The polling select starts with SELECT COUNT, so the pattern does not match the poll
        // itself.
        return q.Open("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'SELECT SLEEP(1)%'")
               && q.MoveNext() && q.GetIntValue() > 0;
    };
    bool seen = false;
    // Looks every 10 ms while the statement sleeps for one second, and gives up after 3000 tries
    // instead of hanging.
    for (int i = 0; i < 3000 && !(seen = running()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(seen);
    EXPECT_TRUE(db.Reopen());  // waits for the sleeping statement instead of cutting it
    worker.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(answer, "done");
    EXPECT_EQ(ReadCountOfT(), 0);  // the reopened connection answers
    EXPECT_EQ(db.GetDatabase(), tdb.database);
}

// A plain select brings its values as text, while a bound one may bring them in binary form that
// has to be turned into the same text. Row 1 holds a value of each kind, among them a number
// beyond 32 bits and a blob with a zero byte inside; row 2 is NULL but for its id.
TEST_F(Facade, BoundAndPlainSelectsGiveTheSameTexts)
{
    ASSERT_TRUE(db.Execute("CREATE TABLE kinds (id int PRIMARY KEY, d datetime NULL, dt date NULL, f double NULL, "
                           "dec2 decimal(8,2) NULL, big bigint NULL, ti tinyint NULL, ts varchar(20) NULL, b blob NULL)"));
    ASSERT_TRUE(db.Execute("INSERT INTO kinds VALUES (1, '2024-05-05 10:11:12', '2024-05-05', 0.125, 12.50, "
                           "-9000000000, -3, '', 'bin\\0ary'), (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));
    for (const char* id : {"1", "2"}) {
        CDBQuery plain(db), bound(db);
        ASSERT_TRUE(plain.Open(QStringLiteral("SELECT * FROM kinds WHERE id = %1").arg(QLatin1String(id))));
        ASSERT_TRUE(bound.Open("SELECT * FROM kinds WHERE id = ?", {QString::fromLatin1(id)}));
        ASSERT_TRUE(plain.MoveNext());
        ASSERT_TRUE(bound.MoveNext());
        // The table has nine columns; a new one in CREATE TABLE needs this limit raised.
        for (int c = 0; c < 9; ++c) {
            EXPECT_EQ(bound.GetFieldName(c), plain.GetFieldName(c));
            EXPECT_EQ(bound.GetFieldValue(c), plain.GetFieldValue(c))
                << "row " << id << " column " << plain.GetFieldName(c).toStdString();
        }
    }
    CDBQuery q(db);
    // Compares with fixed texts as well, since both ways could agree on the same wrong one.
    ASSERT_TRUE(q.Open("SELECT d, f, dec2 FROM kinds WHERE id = ?", {"1"}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "2024-05-05 10:11:12");
#ifdef TZ_FACADE_OVER_ODBC
    EXPECT_EQ(q.GetFieldValue(1), "0.125000"); // the ODBC back end formats floating columns as "%lf"
#else
    EXPECT_EQ(q.GetFieldValue(1), "0.125");
#endif
    EXPECT_EQ(q.GetFieldValue(2), "12.50");
}

TEST_F(Facade, ARepeatedStatementFollowsTableChangesAndALostSession)
{
    ASSERT_TRUE(db.Execute("INSERT INTO t (id, v) VALUES ('r1', 'a'), ('r2', 'b')"));
    // Sends the same statement text on each call, so anything kept from an earlier run would show
    // up here. The loop ends at the first empty column name, so a column added later is picked up
    // without a change.
    const auto row = [this](const QString& id) {
        CDBQuery q(db);
        QStringList values;
        EXPECT_TRUE(q.Open("SELECT * FROM t WHERE id = ?", {id})) << q.GetErrorMessage().toStdString();
        if (q.MoveNext())
            for (int c = 0; c < 10 && !q.GetFieldName(c).isEmpty(); ++c)
                values << q.GetFieldValue(c);
        return values;
    };
    EXPECT_EQ(row("r1"), (QStringList{"r1", "a", ""}));
    EXPECT_EQ(row("r2"), (QStringList{"r2", "b", ""}));
    // The same text after the table changed: the new column and the new value.
    ASSERT_TRUE(db.Execute("ALTER TABLE t ADD COLUMN w varchar(8) NULL DEFAULT 'x'"));
    // Run after the column was added, so the next read must show both a new value and a fourth
    // column.
    ASSERT_TRUE(db.Execute("UPDATE t SET v = ? WHERE id = ?", {"changed", "r1"}));
    EXPECT_EQ(row("r1"), (QStringList{"r1", "changed", "", "x"}));
    // A statement that failed does not poison the next one of the same text.
    EXPECT_FALSE(db.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {"r1", "dup"}));
    EXPECT_TRUE(db.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {"r3", "c"})) << db.GetDBErrorText().toStdString();
    // And after the server killed the session, the same texts run on the new one.
    CDBConnection killer(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(killer));
    ASSERT_TRUE(killer.Execute(QStringLiteral("KILL %1").arg(ConnectionId(db))));
    // Column w was not named in the insert of r3, so it holds its default x, and n is NULL and
    // reads as empty.
    EXPECT_EQ(row("r3"), (QStringList{"r3", "c", "", "x"}));
    EXPECT_TRUE(db.Execute("INSERT INTO t (id, v) VALUES (?, ?)", {"r4", "d"})) << db.GetDBErrorText().toStdString();
    EXPECT_EQ(row("r4"), (QStringList{"r4", "d", "", "x"}));
}
