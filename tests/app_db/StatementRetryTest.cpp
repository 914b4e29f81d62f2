// When a failed statement is sent again: only where it cannot have run (the link found closed before sending), or
// where it changes nothing. A server's error is its answer; a change whose answer was lost fails and says so.
// The outages run on private servers of the tests' own. tests/app_db_odbc compiles this file again over the ODBC
// back end (TZ_RETRY_TEST_KIND), without the stalled-server suite: its driver has no client-side read time-out.
#include "common/PrivateDbServer.h"
#include "common/TestDb.h"
#include "common/WaitUntil.h"

#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "DbBackend.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QFile>

#include <functional>
#include <thread>

#ifndef TZ_RETRY_TEST_KIND
#define TZ_RETRY_TEST_KIND DB_KIND_MYSQL
#endif

namespace {

QString FirstValue(CDBConnection& db, const QString& sql, const QStringList& params = {})
{
    CDBQuery q(db);
    if (!q.Open(sql, params))
        return QStringLiteral("<error: %1>").arg(q.GetErrorMessage());
    return q.MoveNext() ? q.GetFieldValue(0) : QStringLiteral("<none>");
}

// Tables made over the native link: the ODBC driver splits a trigger's text at its semicolons.
bool RunNative(const TestDb& tdb, const QStringList& statements, QString* error)
{
    CDBConnection native(DB_KIND_MYSQL);
    if (!tdb.Connect(native)) {
        *error = native.GetDBErrorText();
        return false;
    }
    for (const QString& sql : statements) {
        if (!native.Execute(sql)) {
            *error = sql + QStringLiteral(": ") + native.GetDBErrorText();
            return false;
        }
    }
    return true;
}

class StatementRetry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        QString error;
        // Every row the server tries to insert into t is counted in tries, a table outside the statement's undo.
        ASSERT_TRUE(RunNative(tdb,
                              {"CREATE TABLE t (id varchar(32) NOT NULL PRIMARY KEY, n int NOT NULL DEFAULT 0 "
                               "CHECK (n >= 0)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4",
                               "CREATE TABLE tries (id varchar(32) NOT NULL) ENGINE=MyISAM DEFAULT CHARSET=utf8mb4",
                               "CREATE TRIGGER t_tries BEFORE INSERT ON t FOR EACH ROW INSERT INTO tries (id) VALUES (NEW.id)",
                               "INSERT INTO t (id) VALUES ('taken')", "DELETE FROM tries"},
                              &error))
            << error.toStdString();
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    }

    TestDb tdb;
    CDBConnection db{TZ_RETRY_TEST_KIND};
};

} // namespace

TEST(StatementKind, OnlyStatementsThatChangeNothingMaySendAgain)
{
    const struct {
        const char* sql;
        bool changesNothing;
    } cases[] = {
        {"SELECT id FROM t WHERE id = ?", true},
        {"  \r\n\tselect 1", true},
        {"(SELECT 1) UNION (SELECT 2)", true},
        {"-- reads\nSELECT 1", true},
        {"# reads\nSELECT 1", true},
        {"/* reads */ SELECT 1", true},
        {"SELECT 1;", true},
        {"SHOW TABLES", true},
        {"DESCRIBE t", true},
        {"desc t", true},
        {"EXPLAIN SELECT * FROM t", true},
        {"WITH a AS (SELECT 1 AS x) SELECT x FROM a", true},
        {"WITH RECURSIVE a (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM a WHERE n < 3), `b` AS (SELECT 2) SELECT * FROM a, b", true},
        {"SELECT id FROM t WHERE id = 'x' FOR UPDATE", true},
        {"SELECT 'INSERT INTO t; DELETE FROM t' AS text", true},
        {"START TRANSACTION", true},
        {"INSERT INTO t (id) VALUES (?)", false},
        {"UPDATE t SET n = n + 1", false},
        {"DELETE FROM t", false},
        {"REPLACE INTO t (id) VALUES ('a')", false},
        {"CREATE TABLE u (id int)", false},
        {"CALL work()", false},
        {"SET @a = 1", false},
        {"(INSERT INTO t (id) VALUES ('a'))", false},
        {"-- SELECT\nDELETE FROM t", false},
        {"/* SELECT */ DELETE FROM t", false},
        {"SELECT 1; DELETE FROM t", false},
        {"SELECT 1 INTO @a", false},
        {"SELECT * INTO OUTFILE '/tmp/x' FROM t", false},
        {"SELECT * INTO copy FROM t", false},
        {"/*!50000 DELETE FROM t */ SELECT 1", false},
        {"SELECT 1 /*M!100000 ; DELETE FROM t */", false},
        {"EXPLAIN ANALYZE DELETE FROM t", false},
        {"WITH a AS (SELECT 1) DELETE FROM t", false},
        {"WITH a AS (SELECT 1) UPDATE t SET n = 1", false},
        {"SELECT 1--1; DELETE FROM t", false},
        // A backslash escapes the quote in one session and not in another: either way, no second statement.
        {"SELECT 'a\\'; DELETE FROM t; SELECT '", false},
        {"SELECT 'a\\\\'; DELETE FROM t", false},
        {"", false},
        {"  ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatementChangesNothing(QString::fromUtf8(c.sql)), c.changesNothing) << c.sql;
}

// A statement the server refused (a duplicate key, a failed check) reached it once: the server's error is the
// answer, not a reason to reconnect and send it again. Its outcome is known.
TEST_F(StatementRetry, AStatementTheServerRefusedReachesItOnce)
{
    const struct {
        const char* name;
        const char* sql;
        QStringList params;
        bool duplicateKey;
    } cases[] = {
        {"duplicate key, bound value", "INSERT INTO t (id) VALUES (?)", {"taken"}, true},
        {"duplicate key, in the text", "INSERT INTO t (id) VALUES ('taken')", {}, true},
        {"failed check", "INSERT INTO t (id, n) VALUES (?, ?)", {"negative", "-1"}, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(db.Execute("DELETE FROM tries")) << db.GetDBErrorText().toStdString();
        CDBQuery q(db);
        EXPECT_FALSE(q.Execute(QString::fromUtf8(c.sql), c.params)) << c.name;
        EXPECT_FALSE(q.GetErrorMessage().isEmpty()) << c.name;
        EXPECT_EQ(q.IsDuplicateKeyError(), c.duplicateKey) << c.name << ": " << q.GetErrorMessage().toStdString();
        EXPECT_FALSE(db.LastOutcomeUnknown()) << c.name;
        EXPECT_EQ(FirstValue(db, "SELECT COUNT(*) FROM tries"), "1") << c.name;
        EXPECT_EQ(FirstValue(db, "SELECT COUNT(*) FROM t"), "1") << c.name;
    }
    // The connection's own Execute too.
    ASSERT_TRUE(db.Execute("DELETE FROM tries"));
    EXPECT_FALSE(db.Execute("INSERT INTO t (id) VALUES (?)", {"taken"}));
    EXPECT_TRUE(db.Backend()->LastErrorIsDuplicateKeyLocked());
    EXPECT_EQ(FirstValue(db, "SELECT COUNT(*) FROM tries"), "1");
}

// The server restarted between two statements: the link is found closed before the next one is sent, so that one
// is sent again on a new link, and it runs there once.
TEST(StatementRetryRestart, AStatementAfterARestartRunsOnceOnTheNewLink)
{
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    TestDb tdb(true, server.FactsPath());
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    QString error;
    ASSERT_TRUE(RunNative(tdb,
                          {"CREATE TABLE t (id varchar(32) NOT NULL PRIMARY KEY) ENGINE=InnoDB",
                           "CREATE TABLE c (n int NOT NULL) ENGINE=InnoDB", "INSERT INTO c (n) VALUES (0)"},
                          &error))
        << error.toStdString();
    CDBConnection db(TZ_RETRY_TEST_KIND);
    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();

    const struct {
        const char* name;
        std::function<bool()> run;
        const char* check;
        const char* expected;
    } cases[] = {
        {"insert, bound value", [&] { return db.Execute("INSERT INTO t (id) VALUES (?)", {"after-restart"}); },
         "SELECT COUNT(*) FROM t WHERE id = 'after-restart'", "1"},
        {"update, in the text", [&] { return db.Execute("UPDATE c SET n = n + 1"); }, "SELECT n FROM c", "1"},
        {"select", [&] { CDBQuery q(db); return q.Open("SELECT COUNT(*) FROM c") && q.MoveNext() && q.GetFieldValue(0) == "1"; },
         "SELECT COUNT(*) FROM t", "1"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(server.Kill()) << c.name;
        ASSERT_TRUE(server.Start()) << server.error.toStdString();
        EXPECT_TRUE(c.run()) << c.name << ": " << db.GetDBErrorText().toStdString();
        EXPECT_FALSE(db.LastOutcomeUnknown()) << c.name;
        EXPECT_EQ(FirstValue(db, c.check), c.expected) << c.name;
    }
}

#ifndef TZ_RETRY_TEST_WITHOUT_STALL
namespace {
// Whether the kernel still lists the TCP link from clientPort to serverPort as established.
bool LinkEstablished(int clientPort, int serverPort)
{
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile f(QString::fromLatin1(table));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        f.readLine();
        while (!f.atEnd()) {
            const QList<QByteArray> fields = f.readLine().simplified().split(' ');
            if (fields.size() < 4)
                continue;
            const int local = fields[1].mid(fields[1].lastIndexOf(':') + 1).toInt(nullptr, 16);
            const int remote = fields[2].mid(fields[2].lastIndexOf(':') + 1).toInt(nullptr, 16);
            if (local == clientPort && remote == serverPort && fields[3] == "01")
                return true;
        }
    }
    return false;
}
} // namespace

// The server stops (SIGSTOP) with a statement sent to it; the statement's answer times out and the client closes
// its link; then the server goes on and runs what it had received. A change must fail (the caller's failure path
// runs), say that its outcome is unknown, and be applied once; a select is sent again on a new link and answers.
TEST(StatementRetryStall, AStatementLostInAStallIsSentAgainOnlyWhenItChangesNothing)
{
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    TestDb tdb(true, server.FactsPath());
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    // Answers time out quickly; a reconnect waits long enough for the server to go on.
    WritePrivateProfileString("SERVER", "DBTIMEOUT", "2", GetMainIniPath());
    WritePrivateProfileString("SERVER", "DBCONNECTTIMEOUT", "60", GetMainIniPath());
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    ASSERT_TRUE(db.Execute("CREATE TABLE ins (who varchar(32) NOT NULL, note varchar(32) NOT NULL) ENGINE=InnoDB"));
    ASSERT_TRUE(db.Execute("CREATE TABLE c (n int NOT NULL, who varchar(255) NOT NULL) ENGINE=InnoDB"));
    ASSERT_TRUE(db.Execute("INSERT INTO c (n, who) VALUES (0, '')"));
    const int serverPort = tdb.port;

    const QString insert = QStringLiteral("INSERT INTO ins (who, note) VALUES (CONNECTION_ID(), ?)");
    const struct {
        const char* name;
        std::function<void()> prepare;       // on the link of the stall, before it
        std::function<bool(QString*)> run;   // during the stall
        bool changes;
        const char* appliedBy;               // the connections that ran it, in the server's rows
        const char* applied;                 // how many times it ran
    } cases[] = {
        {"insert, bound value",
         // Prepared before the stall, so that what is lost is the run itself.
         [&] { EXPECT_TRUE(db.Execute(insert, {"warm-up"})); EXPECT_TRUE(db.Execute("DELETE FROM ins")); },
         [&](QString* e) { const bool ok = db.Execute(insert, {"stalled"}); *e = db.GetDBErrorText(); return ok; },
         true, "SELECT GROUP_CONCAT(who) FROM ins", "SELECT COUNT(*) FROM ins"},
        {"update n = n + 1, in the text", [] {},
         [&](QString* e) {
             const bool ok = db.Execute("UPDATE c SET n = n + 1, who = CONCAT(who, CONNECTION_ID(), ',')");
             *e = db.GetDBErrorText();
             return ok;
         },
         true, "SELECT who FROM c", "SELECT n FROM c"},
        {"select", [] {},
         [&](QString* e) {
             CDBQuery q(db);
             const bool ok = q.Open("SELECT COUNT(*) FROM c") && q.MoveNext() && q.GetFieldValue(0) == "1";
             *e = q.GetErrorMessage();
             return ok;
         },
         false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        c.prepare();
        const QString session = FirstValue(db, "SELECT CONNECTION_ID()");
        const QString host = FirstValue(db, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
        const int clientPort = host.mid(host.lastIndexOf(QLatin1Char(':')) + 1).toInt();
        ASSERT_GT(clientPort, 0) << host.toStdString();
        ASSERT_TRUE(LinkEstablished(clientPort, serverPort)) << c.name;

        ASSERT_TRUE(server.Stop()) << c.name;
        bool ok = false;
        QString error;
        std::thread worker([&] { ok = c.run(&error); });
        // The answer timed out and the client closed the link: the server, going on now, finds the statement
        // in its socket and runs it. A client that sends it again does so now, on a new link.
        const bool closed = testwait::WaitUntil([&] { return !LinkEstablished(clientPort, serverPort); }, 60000);
        server.Continue();
        worker.join();
        ASSERT_TRUE(closed) << c.name;
        if (!c.changes) {
            EXPECT_TRUE(ok) << c.name << ": " << error.toStdString();
            EXPECT_FALSE(db.LastOutcomeUnknown()) << c.name;
            EXPECT_NE(FirstValue(db, "SELECT CONNECTION_ID()"), session) << c.name << ": not sent again";
            continue;
        }
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
        EXPECT_TRUE(db.LastOutcomeUnknown()) << c.name << ": " << error.toStdString();
        // Wait until the stalled link's statement has run, then count.
        EXPECT_TRUE(testwait::WaitUntil(
            [&] { return FirstValue(db, c.appliedBy).split(QLatin1Char(',')).contains(session); }, 30000))
            << c.name << ": " << FirstValue(db, c.appliedBy).toStdString();
        EXPECT_EQ(FirstValue(db, c.applied), "1") << c.name << ": run by " << FirstValue(db, c.appliedBy).toStdString();
        // Nothing is left over on the connection: the next statement works.
        EXPECT_EQ(FirstValue(db, "SELECT 7"), "7") << c.name;
    }
}
// A change whose answer timed out while it waited at the server (here on a row lock) would still run there once the
// lock is let go. Ending it first makes the look-up that follows final: the row is not there, and never comes.
TEST(StatementRetryLockWait, ALostChangeIsEndedBeforeItsOutcomeIsLookedUp)
{
    TestDb tdb;
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    WritePrivateProfileString("SERVER", "DBTIMEOUT", "2", GetMainIniPath());
    CDBConnection db(DB_KIND_MYSQL), holder(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    ASSERT_TRUE(tdb.Connect(holder)) << holder.GetDBErrorText().toStdString();
    ASSERT_TRUE(db.Execute("CREATE TABLE k (id varchar(32) NOT NULL PRIMARY KEY) ENGINE=InnoDB"));
    ASSERT_TRUE(holder.Execute("START TRANSACTION"));
    ASSERT_TRUE(holder.Execute("INSERT INTO k (id) VALUES ('held')"));
    const QString session = FirstValue(db, "SELECT CONNECTION_ID()");

    EXPECT_FALSE(db.Execute("INSERT INTO k (id) VALUES (?)", {"held"}));
    ASSERT_TRUE(db.LastOutcomeUnknown()) << db.GetDBErrorText().toStdString();
    QString error;
    ASSERT_TRUE(db.EndLostStatement(&error)) << error.toStdString();
    ASSERT_TRUE(holder.Execute("ROLLBACK"));

    // Whatever the old session was still to do is done once it is gone.
    EXPECT_TRUE(testwait::WaitUntil(
        [&] { return FirstValue(holder, "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ?", {session}) == "0"; },
        30000));
    EXPECT_EQ(FirstValue(holder, "SELECT COUNT(*) FROM k"), "0");
    EXPECT_EQ(FirstValue(db, "SELECT COUNT(*) FROM k"), "0") << "the connection works again";
}
#endif
