// The outage tests' private server, killed and started again, comes back on its port with its account and its
// databases, whatever process the killed server's pid names by then: the pid of a killed server soon names another
// process, or an ended one that nobody has reaped yet. Taken for a live server that does not answer, it was stopped
// (the other process killed with it) and the server started afresh on another port, its databases dropped, out of
// reach of the clients that held the old port.
#include "common/PrivateDbServer.h"
#include "common/TestDb.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <functional>

#include <sys/wait.h>

namespace {
QString RestartFirstValue(CDBConnection& db, const QString& sql)
{
    CDBQuery q(db);
    return q.Open(sql) && q.MoveNext() ? q.GetFieldValue(0) : QStringLiteral("<%1>").arg(db.GetDBErrorText());
}

char ProcessState(qint64 pid)
{
    return PrivateDbServer::StateOf(QStringLiteral("/proc/%1").arg(pid));
}
} // namespace

TEST(PrivateServerRestart, ComesBackOnItsPortWhateverTheOldPidNowNames)
{
    PrivateDbServer server;
    ASSERT_TRUE(server.ok()) << server.error.toStdString();
    TestDb tdb(false, server.FactsPath());
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(db)) << db.GetDBErrorText().toStdString();
    ASSERT_TRUE(db.Execute("CREATE TABLE t (id varchar(64) NOT NULL PRIMARY KEY) ENGINE=InnoDB"));
    ASSERT_TRUE(db.Execute("INSERT INTO t (id) VALUES (?)", {"before"}));
    const int port = server.FactsPort();
    ASSERT_GT(port, 0);
    const QString pidFile = QFileInfo(server.FactsPath()).absolutePath() + QStringLiteral("/mysqld.pid");

    QProcess other;
    pid_t zombie = 0;
    const struct {
        const char* name;
        std::function<qint64()> pid; // the process the pid file names once the server is gone
    } cases[] = {
        {"another program",
         [&] {
             other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
             return other.waitForStarted() ? other.processId() : 0;
         }},
        {"an ended process nobody has reaped",
         [&] {
             zombie = ::fork();
             if (zombie == 0)
                 ::_exit(0);
             for (int i = 0; i < 3000 && ProcessState(zombie) != 'Z'; ++i)
                 ::usleep(10000);
             return ProcessState(zombie) == 'Z' ? qint64(zombie) : 0;
         }},
    };
    QStringList ids{QStringLiteral("before")};
    for (const auto& c : cases) {
        ASSERT_TRUE(server.Kill()) << c.name;
        const qint64 pid = c.pid();
        ASSERT_GT(pid, 0) << c.name;
        QFile f(pidFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
        f.write(QByteArray::number(pid) + '\n');
        f.close();

        EXPECT_TRUE(server.Start()) << c.name << ": " << server.error.toStdString();
        EXPECT_EQ(server.FactsPort(), port) << c.name;
        if (other.processId() > 0) {
            const char state = ProcessState(other.processId());
            EXPECT_TRUE(state != 0 && state != 'Z') << c.name << ": the other program was stopped with the server";
        }
        // The held connection finds the server on the old port, its database there with the rows it wrote.
        ids << QString::fromLatin1(c.name);
        ASSERT_TRUE(db.Execute("INSERT INTO t (id) VALUES (?)", {ids.last()}))
            << c.name << ": " << db.GetDBErrorText().toStdString();
        ids.sort();
        EXPECT_EQ(RestartFirstValue(db, QStringLiteral("SELECT GROUP_CONCAT(id ORDER BY id SEPARATOR '|') FROM t")),
                  ids.join(QLatin1Char('|')))
            << c.name;
    }
    other.kill();
    other.waitForFinished();
    if (zombie > 0)
        ::waitpid(zombie, nullptr, 0);
}
