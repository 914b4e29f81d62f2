// The ODBC back end against the test MariaDB server through the MariaDB ODBC driver: value-to-text rules,
// the backslash rule, closing, failures without message boxes, connection-string values, the backup path.
#include "OdbcTestEnv.h"

#include "CAdoConnection.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "CDBSchemaUpdater.h"
#include "DbCreate.h"
#include "DbBackup.h"
#include "common/PrivateDbServer.h"
#include "common/TestDb.h"
#include "MessageBox.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QRandomGenerator>
#include <QThread>

namespace {
// Gives each test a database of its own and a facade connection to it over ODBC. The connection
// object is built with the fixture but connected only in SetUp, after the driver is registered.
// One() and SessionId() read through CDBQuery, so the tests see values as the program does.
class OdbcDb : public ::testing::Test {
protected:
    // The checks run in the order in which each needs the one before: the test database, the
    // driver, the back end, the connect. A fatal failure here makes GoogleTest skip the test body,
    // so the tests can rely on a connected `db`.
    void SetUp() override
    {
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_EQ(odbctest::RegisterDriver(), QString());
        ASSERT_NE(db.Backend(), nullptr);
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    }

    // Reads one value of a select through the facade.
    QString One(const QString& sql, const QStringList& params = {})
    {
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that
        // returns void. After a failure the function still returns a value, and the caller's own
        // comparison runs as well.
        CDBQuery q(db);
        EXPECT_TRUE(q.Open(sql, params)) << sql.toStdString() << ": " << q.GetErrorMessage().toStdString();
        EXPECT_TRUE(q.MoveNext()) << sql.toStdString();
        return q.GetFieldValue(0);
    }

    // Returns the server's number for the connection's session, or -1 when it cannot be read,
    // which no real session has.
    int SessionId(CDBConnection& connection)
    {
        CDBQuery q(connection);
        if (!q.Open("SELECT CONNECTION_ID()") || !q.MoveNext())
            return -1;
        return q.GetIntValue();
    }

    // Declared before `db`, so it is destroyed after it: the connection goes before the test
    // database it uses.
    TestDb tdb;
    CDBConnection db{odbctest::UseOdbcBackEnd()};
};
} // namespace

// Runs without a server: the kind comes from the settings file and nothing is connected. Two texts
// must stay apart: a statement reports (19, 85), the connection's own Execute reports (19, 84).
TEST(OdbcRegistration, SettingMssqlGivesTheOdbcBackEnd)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SETTING", "DB(MySQL,MSSQL)", "mssql"));
    // The default constructor takes the kind from the settings, so the entry has to be written
    // before this line. The value "mssql" also shows that lower case is accepted.
    CDBConnection connection;
    ASSERT_EQ(connection.GetKind(), DB_KIND_MSSQL);
    ASSERT_NE(connection.Backend(), nullptr);
    EXPECT_EQ(connection.Backend()->Kind(), DB_KIND_MSSQL);
    EXPECT_NE(dynamic_cast<CAdoConnection*>(connection.Backend()), nullptr);
    EXPECT_FALSE(connection.IsConnected());
    // A statement is bound as soon as its connection has a back end, connected or not; the missing
    // connection shows only when it runs.
    CDBQuery query(connection);
    EXPECT_TRUE(query.IsBound());
    EXPECT_FALSE(query.Open("SELECT 1"));
    EXPECT_EQ(query.GetErrorMessage(), GetMultiString(19, 85));
    // The not-connected text of a statement's Execute on this back end is the one of Open.
    EXPECT_FALSE(query.Execute("DELETE FROM t"));
    EXPECT_EQ(query.GetErrorMessage(), GetMultiString(19, 85));
    EXPECT_FALSE(connection.Execute("DELETE FROM t"));
    EXPECT_EQ(connection.GetDBErrorText(), GetMultiString(19, 84));
}

// Row 1 has a value in every column; row 2 fills only id, i and d, so its other columns show that
// NULL reads as an empty text.
TEST_F(OdbcDb, EveryColumnTypeReadsAsText)
{
    ASSERT_TRUE(db.Execute(
        "CREATE TABLE v (id int NOT NULL, i int NULL, si smallint NULL, ti tinyint NULL, bi bigint NULL, "
        "ub bigint unsigned NULL, d decimal(12,3) NULL, f double NULL, r float NULL, dt datetime NULL, "
        "dd date NULL, tm time NULL, ms datetime(3) NULL, c varchar(20) NULL, x text NULL, vb varbinary(20) NULL)"))
        << db.GetDBErrorText().toStdString();
    // The values sit where a wrong conversion shows. 9007199254740993 is 2^53 + 1, which a double
    // cannot hold; 18446744073709551615 is the largest unsigned 64-bit number and does not fit a
    // signed one; 40000 is above the 16-bit range. 2.5 and 0.25 are exact in binary, so their six
    // decimals have no rounding in them.
    ASSERT_TRUE(db.Execute("INSERT INTO v VALUES (1, 40000, -32768, 127, 9007199254740993, 18446744073709551615, "
                           "12345.678, 2.5, 0.25, '2024-03-05 07:08:09', '2024-03-05', '07:08:09', "
                           "'2024-03-05 07:08:09.120', 'abc', 'text', 'bin')"))
        << db.GetDBErrorText().toStdString();
    // d has three decimals, so -0.5 comes back as "-0.500".
    ASSERT_TRUE(db.Execute("INSERT INTO v (id, d, i) VALUES (2, -0.5, -7)"));
    const struct {
        const char* column;
        const char* row1;
        const char* row2;
    } cases[] = {
        {"i", "40000", "-7"},
        {"si", "-32768", ""},
        {"ti", "127", ""},
        {"bi", "9007199254740993", ""},
        {"ub", "18446744073709551615", ""},
        {"d", "12345.678", "-0.500"},
        {"f", "2.500000", ""},
        {"r", "0.250000", ""},
        {"dt", "2024-03-05 07:08:09", ""},
        {"dd", "2024-03-05", ""},
        {"tm", "07:08:09", ""},
        {"ms", "2024-03-05 07:08:09.120", ""},
        {"c", "abc", ""},
        {"x", "text", ""},
        {"vb", "bin", ""},
    };
    for (const auto& c : cases) {
        CDBQuery q(db);
        ASSERT_TRUE(q.Open(QStringLiteral("SELECT %1 FROM v ORDER BY id").arg(QLatin1String(c.column))))
            << q.GetErrorMessage().toStdString();
        // The count is known before the first MoveNext, so the back end cannot leave it to be
        // found by reading on.
        ASSERT_EQ(q.GetRecordCount(), 2u);
        ASSERT_TRUE(q.MoveNext());
        EXPECT_EQ(q.GetFieldValue(0), QLatin1String(c.row1)) << c.column;
        ASSERT_TRUE(q.MoveNext());
        EXPECT_EQ(q.GetFieldValue(0), QLatin1String(c.row2)) << c.column;
        EXPECT_FALSE(q.MoveNext());
    }
    // Integers read whole through GetIntValue, also above 32767; decimals by their leading digits.
    EXPECT_EQ(One("SELECT i FROM v WHERE id = 1"), "40000");
    // One statement is opened twice without a close between; the second Open must replace the
    // first result.
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT i, d FROM v WHERE id = 1"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetIntValue(), 40000);
    ASSERT_TRUE(q.Open("SELECT d FROM v WHERE id = 1"));
    ASSERT_TRUE(q.MoveNext());
    // 12345.678 is cut at the decimal point, not rounded up to 12346.
    EXPECT_EQ(q.GetIntValue(), 12345);
}

// A bound text far longer than one small read buffer must arrive whole. Each piece has Hangul, a
// ';', apostrophes and a backslash, which would matter if the value were pasted into the
// statement.
TEST_F(OdbcDb, LongTextsReadAndBindWhole)
{
    ASSERT_TRUE(db.Execute("CREATE TABLE m (id varchar(8) NOT NULL, memo mediumtext NULL) DEFAULT CHARSET=utf8mb4"));
    QString memo;
    // size() counts UTF-16 units. These Hangul syllables take one unit each, so the number equals
    // the server's count of characters below.
    for (int i = 0; memo.size() < 30000; ++i)
        memo += QStringLiteral("메모 %1 line; '\\' ").arg(i);
    CDBQuery q(db);
    ASSERT_TRUE(q.Execute("INSERT INTO m (id, memo) VALUES (?, ?)", {"long", memo})) << q.GetErrorMessage().toStdString();
    EXPECT_EQ(One("SELECT memo FROM m WHERE id = ?", {"long"}), memo);
    // The server counts for itself, so a text that was stored wrongly but read back the same way
    // would still be noticed.
    EXPECT_EQ(One("SELECT CHAR_LENGTH(memo) FROM m WHERE id = ?", {"long"}), QString::number(memo.size()));
}

TEST_F(OdbcDb, DoubledBackslashesOfTheTextBecomeSingleAndBoundValuesStayAsGiven)
{
    // Two layers of doubling are in play: C++ halves the backslashes of the source first, then the
    // rule under test halves those of the statement text.
    ASSERT_TRUE(db.Execute("CREATE TABLE p (id varchar(8) NOT NULL, path varchar(255) NULL)"));
    // The MySQL literal form: each backslash of the value written twice.
    ASSERT_TRUE(db.Execute("INSERT INTO p VALUES ('lit', 'C:\\\\Images\\\\2024\\\\')")) << db.GetDBErrorText().toStdString();
    EXPECT_EQ(One("SELECT path FROM p WHERE id = 'lit'"), "C:\\Images\\2024\\");
    // Two backslashes in a row need four in the text.
    CDBQuery q(db);
    // Eight in the source are four in the statement and two in the column. This goes through a
    // statement's Execute and the insert above through the connection's, so both ways are covered.
    ASSERT_TRUE(q.Execute("INSERT INTO p VALUES ('unc', '\\\\\\\\server\\\\share')"));
    EXPECT_EQ(One("SELECT path FROM p WHERE id = 'unc'"), "\\\\server\\share");
    // Through Open too.
    EXPECT_EQ(One("SELECT 'a\\\\b'"), "a\\b");
    // A bound value is passed unchanged.
    ASSERT_TRUE(q.Execute("INSERT INTO p VALUES (?, ?)", {"bound", "\\\\server\\\\x\\"}));
    // The bound value keeps its doubled backslashes and the single one at its end; the rule
    // applies to the statement text alone.
    EXPECT_EQ(One("SELECT path FROM p WHERE id = ?", {"bound"}), "\\\\server\\\\x\\");
}

// Close has to end the session on the server, not only mark the object as closed, and it must
// leave the object fit for another Connect.
TEST_F(OdbcDb, CloseEndsTheServerSessionAndConnectWorksAgain)
{
    // A second connection does the watching, since `db` cannot ask about itself once it is closed.
    CDBConnection watcher(odbctest::UseOdbcBackEnd());
    ASSERT_TRUE(tdb.Connect(watcher));
    // Read before Close; afterwards there is no session left to ask.
    const int session = SessionId(db);
    ASSERT_GT(session, 0);
    auto sessionAlive = [&] {
        CDBQuery q(watcher);
        EXPECT_TRUE(q.Open("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {QString::number(session)}))
            << q.GetErrorMessage().toStdString();
        return q.MoveNext() && q.GetIntValue() > 0;
    };
    ASSERT_TRUE(sessionAlive());
    db.Close();
    EXPECT_FALSE(db.IsConnected());
    // The server drops the session when the client hangs up; it may take a moment to show.
    bool alive = true;
    // Asks up to 600 times with 50 ms between, so it waits about 30 seconds at most and stops at
    // the first answer that the session is gone.
    for (int i = 0; i < 600 && alive; ++i) {
        alive = sessionAlive();
        if (alive)
            QThread::msleep(50);
    }
    EXPECT_FALSE(alive) << "the server still holds session " << session;
    // After a deliberate Close a statement does not reconnect: it fails with the not-connected
    // text. A connection lost in an outage behaves otherwise, as the OdbcOutage test shows.
    EXPECT_FALSE(db.Execute("SELECT 1"));
    EXPECT_EQ(db.GetDBErrorText(), GetMultiString(19, 84));
    CDBQuery q(db);
    EXPECT_FALSE(q.Open("SELECT 1"));
    EXPECT_EQ(q.GetErrorMessage(), GetMultiString(19, 85));

    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    EXPECT_TRUE(db.IsConnected());
    // A new number proves a new session and not the old one taken up again.
    EXPECT_NE(SessionId(db), session);
}

TEST_F(OdbcDb, FailuresGoToTheErrorTextAndNeverToAMessageBox)
{
    // Recording is a switch for the whole process. It is cleared before the first failure so that
    // only boxes from this test count, and turned off at the end for the tests that follow.
    tz::SetMessageBoxRecording(true);
    tz::ClearRecordedMessageBoxes();
    CDBConnection bad(odbctest::UseOdbcBackEnd());
    bad.SetRetryCount(0);
    const QString wrong = QStringLiteral("wrong-pass-7q");
    EXPECT_FALSE(bad.Connect(tdb.host, tdb.database, tdb.port, tdb.user, wrong));
    EXPECT_FALSE(bad.IsConnected());
    EXPECT_TRUE(bad.GetDBErrorText().contains("Access denied")) << bad.GetDBErrorText().toStdString();
    // The error text may be shown or logged, so the password must not be in it.
    EXPECT_FALSE(bad.GetDBErrorText().contains(wrong));
    // A server that does not answer.
    EXPECT_FALSE(bad.Connect("127.0.0.1", tdb.database, 1, tdb.user, tdb.password));
    EXPECT_FALSE(bad.GetDBErrorText().isEmpty());
    // A failed statement keeps the server's own message.
    CDBQuery q(db);
    // Uses the fixture's working connection, so the error comes from the server and names the
    // missing table.
    EXPECT_FALSE(q.Open("SELECT nothing FROM no_such_table"));
    EXPECT_TRUE(q.GetErrorMessage().contains("no_such_table")) << q.GetErrorMessage().toStdString();
    EXPECT_FALSE(db.Execute("INSERT INTO no_such_table VALUES (1)"));
    EXPECT_TRUE(db.GetDBErrorText().contains("no_such_table")) << db.GetDBErrorText().toStdString();
    // Checked after all the failures above, so it covers the refused connects as well as the
    // failed statements.
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    tz::SetMessageBoxRecording(false);
}

// The account's password holds the characters that have a meaning in a connection string. Put in
// bare, it would end at the first ';' and its tail would name the database mysql.
TEST_F(OdbcDb, AccountValuesCannotAddConnectionAttributes)
{
    // Accounts belong to the whole server and not to the test database, so a random number keeps
    // runs that share a server apart.
    const QString user = QStringLiteral("tzo%1").arg(QRandomGenerator::global()->bounded(1000000));
    const QString password = QStringLiteral("p;w{d}}=x;DATABASE=mysql");
    // The accounts are made over the native back end, so the ODBC path under test has no part in
    // preparing them.
    CDBConnection admin(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(admin));
    CDBQuery create(admin);
    ASSERT_TRUE(admin.Execute(QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY '%2'").arg(user, password)))
        << admin.GetDBErrorText().toStdString();
    // The server may see a local client under either host name, and each is an account of its own,
    // so both get the password and the rights.
    ASSERT_TRUE(admin.Execute(QStringLiteral("CREATE USER '%1'@'localhost' IDENTIFIED BY '%2'").arg(user, password)));
    ASSERT_TRUE(admin.Execute(QStringLiteral("GRANT ALL ON `%1`.* TO '%2'@'127.0.0.1'").arg(tdb.database, user)));
    ASSERT_TRUE(admin.Execute(QStringLiteral("GRANT ALL ON `%1`.* TO '%2'@'localhost'").arg(tdb.database, user)));

    CDBConnection special(odbctest::UseOdbcBackEnd());
    // The result is kept and not asserted here: a fatal assertion would leave the function before
    // the accounts are dropped. The check follows after the clean-up.
    const bool connected = special.Connect(tdb.host, tdb.database, tdb.port, user, password);
    QString current;
    if (connected) {
        CDBQuery q(special);
        if (q.Open("SELECT DATABASE()") && q.MoveNext())
            current = q.GetFieldValue(0);
    }
    special.Close();
    admin.Execute(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(user));
    admin.Execute(QStringLiteral("DROP USER '%1'@'localhost'").arg(user));
    ASSERT_TRUE(connected) << special.GetDBErrorText().toStdString();
    // The whole text was the password; nothing of it chose another database.
    EXPECT_EQ(current, tdb.database);
}

// Two markers with one value must fail in Open, before any row, and leave the statement with no
// row and a count of 0.
TEST_F(OdbcDb, ParameterMarkersMustMatchTheValues)
{
    CDBQuery q(db);
    EXPECT_FALSE(q.Open("SELECT ?, ?", {"one"}));
    EXPECT_FALSE(q.GetErrorMessage().isEmpty());
    EXPECT_FALSE(q.MoveNext());
    EXPECT_EQ(q.GetRecordCount(), 0u);
    // A question mark inside a quoted constant of a text without values is data.
    EXPECT_EQ(One("SELECT 'why?'"), "why?");
    // Three question marks but two values: the quoted one is not counted as a marker, also when
    // the text has real ones beside it.
    EXPECT_EQ(One("SELECT CONCAT(?, '?', ?)", {"a", "b"}), "a?b");
}

// Covers the path, the kept error and the clean-up together. A file dated 9 days back goes and one
// dated 6 days back stays; the exact limit between them is not tested.
TEST_F(OdbcDb, ExitBackupAsksForTheDatedBakFileAndPrunesOldOnes)
{
    QTemporaryDir base;
    const QString folder = base.path() + QStringLiteral("/DB_Backup");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QDate today = QDate::currentDate();
    const QString old = BackupFileName(today.addDays(-9), DB_KIND_MSSQL);
    const QString recent = BackupFileName(today.addDays(-6), DB_KIND_MSSQL);
    // Both files are written now, so their file times are alike; the clean-up can tell them apart
    // only by the date in the name.
    for (const QString& name : {old, recent}) {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The path is returned even though the server refuses the statement, so a caller learns of the
    // failure from GetBackupErrorText and not from the path.
    const QString path = db.BackupDatabaseOf(base.path(), tdb.database);
    EXPECT_EQ(path, folder + QLatin1Char('/') + BackupFileName(today, DB_KIND_MSSQL));
    EXPECT_TRUE(path.endsWith(".bak"));
    // MariaDB has no BACKUP DATABASE: the server's refusal is kept, and the clean-up still ran.
    EXPECT_FALSE(db.GetBackupErrorText().isEmpty());
    EXPECT_TRUE(db.GetBackupErrorText().contains("BACKUP", Qt::CaseInsensitive)) << db.GetBackupErrorText().toStdString();
    EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + old));
    EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + recent));
    // The connection is still usable afterwards.
    EXPECT_EQ(One("SELECT 1"), "1");
}

// Patient A has two studies and must get the later one, 20240505; patient B's time "2359" has no
// seconds and must be filled up to 23:59:00.
TEST_F(OdbcDb, RefreshWritesStudyDateTimesInTheSqlServerForm)
{
    QString error;
    ASSERT_TRUE(CreateBaseSchema(db, &error)) << error.toStdString();
    // A text column shows the value as it was sent.
    ASSERT_TRUE(db.Execute("ALTER TABLE patient ADD LAST_STUDY_DTTM varchar(32) NULL")) << db.GetDBErrorText().toStdString();
    ASSERT_TRUE(db.Execute("INSERT INTO patient (PATIENT_ID) VALUES ('A'), ('B')"));
    ASSERT_TRUE(db.Execute("INSERT INTO image (SOPINSTANCE_UID, PATIENT_ID, STUDY_DATE, STUDY_TIME) VALUES "
                           "('1', 'A', '20230101', '090000'), ('2', 'A', '20240505', '101112'), "
                           "('3', 'B', '20220202', '2359')"))
        << db.GetDBErrorText().toStdString();
    CDBSchemaUpdater updater(&db, tdb.database);
    // No waiting between the steps of the refresh in a test.
    updater.m_nRefreshDelayMs = 0;
    ASSERT_TRUE(updater.RefreshLastStudyDate());
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT PATIENT_ID, LAST_STUDY_DATE, LAST_STUDY_DTTM FROM patient ORDER BY PATIENT_ID"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(1), "20240505");
    EXPECT_EQ(q.GetFieldValue(2), "2024-05-05 10:11:12");
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(1), "20220202");
    EXPECT_EQ(q.GetFieldValue(2), "2022-02-02 23:59:00");
}

// The ODBC back end through an outage of its server (a private one of the test, killed and started again): every
// statement goes through the reconnect path, also after a reconnect failed, and works again once the server is back.
TEST(OdbcOutage, KilledServerComesBackAndStatementsReconnect)
{
    // A server of its own, since killing the shared one would break the other tests. It is
    // declared first and so destroyed last, after the database and the connection that use it.
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    TestDb tdb(true, server.FactsPath());
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    ASSERT_EQ(odbctest::RegisterDriver(), QString());
    CDBConnection db(odbctest::UseOdbcBackEnd());
    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    ASSERT_TRUE(db.Execute("CREATE TABLE t (id varchar(32) NOT NULL PRIMARY KEY)"));
    ASSERT_TRUE(db.Execute("INSERT INTO t (id) VALUES (?)", {"kept"}));
    // Made before the outage and first used after it, to show that a statement follows its
    // connection to the new session.
    CDBQuery early(db);
    ASSERT_TRUE(server.Kill());

    // The first round meets the lost connection; the second starts from a reconnect that has
    // already failed and must try again.
    for (int round = 0; round < 2; ++round) {
        CDBQuery q(db);
        EXPECT_FALSE(q.Open("SELECT id FROM t")) << round;
        EXPECT_FALSE(q.GetErrorMessage().isEmpty()) << round;
        // The text must not be the not-connected one, which would mean that the statement gave up
        // without trying the server.
        EXPECT_NE(q.GetErrorMessage(), GetMultiString(19, 85)) << round;
        EXPECT_FALSE(db.Execute("DELETE FROM t")) << round;
        EXPECT_NE(db.GetDBErrorText(), GetMultiString(19, 84)) << round;
    }
    EXPECT_FALSE(db.IsConnected());

    ASSERT_TRUE(server.Start()) << server.error.toStdString();
    // The first statement since the restart, with no Connect before it: Open itself restores the
    // connection. The row "kept" also shows that the failed DELETEs did nothing.
    ASSERT_TRUE(early.Open("SELECT id FROM t")) << early.GetErrorMessage().toStdString();
    ASSERT_TRUE(early.MoveNext());
    EXPECT_EQ(early.GetFieldValue(0), "kept");
    EXPECT_TRUE(db.Execute("INSERT INTO t (id) VALUES (?)", {"after"})) << db.GetDBErrorText().toStdString();
    EXPECT_TRUE(db.IsConnected());
}
