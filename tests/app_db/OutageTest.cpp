// The database facade through a server outage, on a private server of the test's own: killed and started again,
// and stopped (SIGSTOP) so that it answers nothing. The shared fixture server is never touched.
#include "common/PrivateDbServer.h"
#include "common/TestDb.h"

#include "AppConfig.h"
#include "IniFile.h"
#include "DbBackup.h"
#include "DbSettings.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <cstdio>

namespace {
QStringList Ids(CDBQuery& q)
{
    QStringList ids;
    while (q.MoveNext())
        ids << q.GetFieldValue(0);
    return ids;
}

QByteArray FileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class Outage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.ok()) << server.error.toStdString();
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    }
    void ConnectWithRows()
    {
        ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
        ASSERT_TRUE(db.Execute("CREATE TABLE t (id varchar(32) NOT NULL PRIMARY KEY) DEFAULT CHARSET=utf8mb4"));
        ASSERT_TRUE(db.Execute("INSERT INTO t (id) VALUES (?), (?)", {"before-1", "before-2"}));
    }

    PrivateDbServer server;
    TestDb tdb{true, server.FactsPath()};
    CDBConnection db{DB_KIND_MYSQL};
};
} // namespace

TEST(StatementTimeoutSetting, DefaultAndValues)
{
    ProgramHome home;
    EXPECT_EQ(ReadDbStatementTimeout(), 30);
    struct Case { const char* value; int seconds; };
    const Case cases[] = {{"2", 2}, {"120", 120}, {"0", 30}, {"-5", 30}, {"abc", 30}, {"", 30}};
    for (const Case& c : cases) {
        home.Set("SERVER", "DBTIMEOUT", QString::fromLatin1(c.value));
        EXPECT_EQ(ReadDbStatementTimeout(), c.seconds) << c.value;
    }
    // Every connection takes it when it connects.
    home.Set("SERVER", "DBTIMEOUT", "7");
    CDBConnection db(DB_KIND_MYSQL);
    db.Connect("127.0.0.1", "x", 1, "u", "p");
    EXPECT_EQ(db.Backend()->GetStatementTimeout(), 7);
}

// A failed reconnect drops the handle; every later statement still goes through the reconnect path (instead of
// stopping at "not connected"), fails with the server's connect error while the server is away, and works again
// once it is back, also on a query object made before the outage. The exit backup is made after the restart.
TEST_F(Outage, KilledServerComesBackAndStatementsReconnect)
{
    ConnectWithRows();
    CDBQuery early(db);
    ASSERT_TRUE(server.Kill());

    for (int round = 0; round < 2; ++round) {
        CDBQuery q(db);
        EXPECT_FALSE(q.Open("SELECT id FROM t ORDER BY id")) << round;
        EXPECT_FALSE(q.GetErrorMessage().isEmpty());
        // The reason is the server's connect error, not the text of a connection that was never opened.
        EXPECT_NE(q.GetErrorMessage(), GetMultiString(19, 85)) << round;
        EXPECT_NE(q.GetErrorMessage(), GetMultiString(19, 84)) << round;
        EXPECT_TRUE(q.GetErrorMessage().contains("connect", Qt::CaseInsensitive)) << q.GetErrorMessage().toStdString();
        EXPECT_EQ(q.GetRecordCount(), 0u);
        EXPECT_FALSE(db.Execute("INSERT INTO t (id) VALUES ('while-down')"));
        EXPECT_NE(db.GetDBErrorText(), GetMultiString(19, 84));
    }
    EXPECT_FALSE(db.IsConnected());

    // The exit backup while the server is away: no dump, and the reason is kept.
    QTemporaryDir base;
    const QString path = db.BackupDatabaseOf(base.path(), tdb.database);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(db.GetBackupErrorText().isEmpty());

    ASSERT_TRUE(server.Start()) << server.error.toStdString();
    ASSERT_TRUE(early.Open("SELECT id FROM t ORDER BY id")) << early.GetErrorMessage().toStdString();
    EXPECT_EQ(Ids(early), (QStringList{"before-1", "before-2"}));
    EXPECT_TRUE(db.IsConnected());
    ASSERT_TRUE(db.Execute("INSERT INTO t (id) VALUES (?)", {"after-restart"})) << db.GetDBErrorText().toStdString();
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT id FROM t ORDER BY id"));
    EXPECT_EQ(Ids(q), (QStringList{"after-restart", "before-1", "before-2"}));

    // Killed again: the next statement reconnects by itself once the server is back.
    ASSERT_TRUE(server.Kill());
    ASSERT_TRUE(server.Start()) << server.error.toStdString();
    EXPECT_EQ(db.BackupDatabaseOf(base.path(), tdb.database), path);
    EXPECT_TRUE(db.GetBackupErrorText().isEmpty()) << db.GetBackupErrorText().toStdString();
    const QByteArray dump = FileBytes(path);
    EXPECT_TRUE(dump.contains("after-restart")) << "dump of " << dump.size() << " bytes";
    EXPECT_TRUE(dump.contains("before-2"));
}

// A server that stops answering makes a statement fail after the configured read timeout (and one reconnect that
// cannot get through either), not after as long as it stalls; once it answers again, so do the statements.
TEST_F(Outage, StalledServerFailsWithinTheTimeoutAndRecovers)
{
    WritePrivateProfileString("SERVER", "DBTIMEOUT", "2", GetMainIniPath());
    // The reconnect meets the same stalled server: it gives up after its own setting, not the default 10 s.
    WritePrivateProfileString("SERVER", "DBCONNECTTIMEOUT", "2", GetMainIniPath());
    ConnectWithRows();
    ASSERT_EQ(db.Backend()->GetStatementTimeout(), 2);
    ASSERT_TRUE(server.Stop());

    struct Step { const char* name; std::function<bool(QString*)> run; };
    const Step steps[] = {
        {"query Open", [this](QString* e) { CDBQuery q(db); const bool ok = q.Open("SELECT id FROM t"); *e = q.GetErrorMessage(); return ok; }},
        {"query Execute", [this](QString* e) { CDBQuery q(db); const bool ok = q.Execute("DELETE FROM t WHERE id = ?", {"x"}); *e = q.GetErrorMessage(); return ok; }},
        {"connection Execute", [this](QString* e) { const bool ok = db.Execute("DELETE FROM t WHERE id = 'y'"); *e = db.GetDBErrorText(); return ok; }},
    };
    for (const Step& step : steps) {
        QElapsedTimer t;
        t.start();
        QString error;
        EXPECT_FALSE(step.run(&error)) << step.name;
        const qint64 ms = t.elapsed();
        std::printf("stalled server, timeout 2 s: %s failed after %lld ms: %s\n", step.name, (long long)ms,
                    qPrintable(error));
        EXPECT_LT(ms, 30000) << step.name;
        EXPECT_GE(ms, 1500) << step.name;  // it did wait for the server
        EXPECT_FALSE(error.isEmpty()) << step.name;
    }

    ASSERT_TRUE(server.Continue());
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT id FROM t ORDER BY id")) << q.GetErrorMessage().toStdString();
    EXPECT_EQ(Ids(q), (QStringList{"before-1", "before-2"}));
}
