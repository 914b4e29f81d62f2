// The first start's prepared data folder: a copy of it gives the same working server as mariadb-install-db would,
// one that cannot be used is left for a new data folder, and it never holds what a first start adds.
#include "AppConfig.h"
#include "CDBConnection.h"
#include "CDBQuery.h"
#include "CDBSchemaUpdater.h"
#include "DbSettings.h"
#include "IniFile.h"
#include "LocalDbServer.h"
#include "StaffPassword.h"

#include "common/FreePort.h"
#include "common/WaitUntil.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

#include <unistd.h>

namespace {

const char kMark[] = "copied-from-template.txt";

QString Tool(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin", "/usr/bin"}) : found;
}

bool CopyFolder(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start("cp", {"-a", from, to});
    return cp.waitForFinished(60000) && cp.exitCode() == 0;
}

// A first start of a fresh program folder with no server set; the server it starts is stopped at the end.
struct FirstStart {
    QTemporaryDir home;
    QString error;
    bool started = false;
    int port = 0;

    explicit FirstStart(const QString& templateToPlace = {})
    {
        qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
        if (!templateToPlace.isEmpty()) {
            QDir().mkpath(home.filePath("LocalDB"));
            EXPECT_TRUE(CopyFolder(templateToPlace, home.filePath("LocalDB/template")));
        }
        EXPECT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT",
                                             QString::number(testnet::FreeLoopbackPort())));
    }
    bool Run(const char* adminPassword)
    {
        qputenv("TESK_ZIRURE_ADMIN_PASSWORD", adminPassword);
        started = EnsureLocalDatabaseServer(&error);
        qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");
        port = tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPORT").toInt();
        return started;
    }
    QString Data(const QString& name) const { return home.filePath("LocalDB/data/" + name); }
    ~FirstStart() { StopLocalDatabaseServer(); }
};

// What the login needs of a first start: the whole schema in both databases, the reservation database, and the
// administrator whose password is the one given.
void ExpectReadyForTheLogin(const FirstStart& start, const QString& adminPassword)
{
    ASSERT_TRUE(start.started) << start.error.toStdString();
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "IP"), "127.0.0.1");
    const DbAccount account = ReadDbAccount();
    for (const char* name : {"virivedoza", "virivedoza01"}) {
        CDBConnection db(DB_KIND_MYSQL);
        ASSERT_TRUE(db.Connect("127.0.0.1", name, start.port, account.user, account.password))
            << name << ": " << db.GetDBErrorText().toStdString();
        CDBSchemaUpdater updater(&db, QString::fromLatin1(name));
        EXPECT_EQ(updater.CheckSchema(), -1) << name;
        CDBQuery q(db);
        ASSERT_TRUE(q.Open("SELECT staff_pwd, staff_authority FROM staff WHERE staff_id = ?", {"administrator"})) << name;
        ASSERT_TRUE(q.MoveNext()) << name;
        EXPECT_TRUE(VerifyStaffPassword(q.GetFieldValue(0), adminPassword)) << name;
        EXPECT_EQ(q.GetFieldValue(1), "S");
        ASSERT_TRUE(q.Open("SELECT COUNT(*) FROM image_type")) << name;
        ASSERT_TRUE(q.MoveNext());
        EXPECT_GT(q.GetIntValue(), 0) << name;
    }
    CDBConnection reservation(DB_KIND_MYSQL);
    ASSERT_TRUE(reservation.Connect("127.0.0.1", "reservation", start.port, account.user, account.password));
    CDBQuery q(reservation);
    EXPECT_TRUE(q.Open("SELECT COUNT(*) FROM orderlist"));
}

// Every table of the program's databases with its column count, to compare two first starts.
QStringList Tables(int port)
{
    const DbAccount account = ReadDbAccount();
    CDBConnection db(DB_KIND_MYSQL);
    if (!db.Connect("127.0.0.1", "virivedoza", port, account.user, account.password))
        return {"no connection"};
    CDBQuery q(db);
    QStringList out;
    if (!q.Open("SELECT table_schema, table_name, COUNT(*) FROM information_schema.columns WHERE table_schema IN "
                "('virivedoza', 'virivedoza01', 'reservation') GROUP BY table_schema, table_name "
                "ORDER BY table_schema, table_name"))
        return {"no listing"};
    while (q.MoveNext())
        out << q.GetFieldValue(0) + "." + q.GetFieldValue(1) + ":" + q.GetFieldValue(2);
    return out;
}

// A template as a build step makes it, into a folder of the test's own.
struct PreparedTemplate {
    QTemporaryDir dir;
    QString folder = dir.filePath("template");
    QString error;
    bool ok = PrepareLocalDbTemplate(folder, &error);
};

// The mariadb client's answer over a socket, one row a line; empty on failure.
QString Ask(const QString& socket, const QString& sql)
{
    QProcess client;
    client.start(Tool("mariadb"), {"--no-defaults", "-S", socket, "-u", ::geteuid() == 0 ? QString("root") : qEnvironmentVariable("USER"),
                                   "-N", "-B", "-e", sql});
    if (!client.waitForFinished(30000) || client.exitCode() != 0)
        return QString();
    return QString::fromUtf8(client.readAllStandardOutput());
}

} // namespace

TEST(LocalServerTemplate, ALaterFirstStartCopiesTheTemplateTheFirstOneMadeAndGetsTheSameServer)
{
    QStringList firstTables;
    QTemporaryDir kept;
    {
        FirstStart first;
        ASSERT_TRUE(first.Run("First-Pass'1")) << first.error.toStdString();
        ExpectReadyForTheLogin(first, "First-Pass'1");
        firstTables = Tables(first.port);
        // The template is in place, whole, with nothing left of its making.
        const QString made = first.home.filePath("LocalDB/template");
        ASSERT_TRUE(QFileInfo(made + "/mysql").isDir());
        EXPECT_TRUE(QDir(first.home.filePath("LocalDB")).entryList({"*.part-*"}, QDir::Dirs).isEmpty());
        ASSERT_TRUE(CopyFolder(made, kept.filePath("template")));
    }
    // Something only the template has, to see the data folder came from it.
    QFile mark(kept.filePath("template/") + kMark);
    ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
    mark.close();

    FirstStart later(kept.filePath("template"));
    ASSERT_TRUE(later.Run("Later-Pass'2")) << later.error.toStdString();
    EXPECT_TRUE(QFile::exists(later.Data(kMark)));
    ExpectReadyForTheLogin(later, "Later-Pass'2");
    EXPECT_EQ(Tables(later.port), firstTables);
    EXPECT_GT(firstTables.size(), 10);

    // The program's account works in its own three databases only.
    const DbAccount account = ReadDbAccount();
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(db.Connect("127.0.0.1", "virivedoza", later.port, account.user, account.password));
    EXPECT_FALSE(db.Execute("CREATE DATABASE outside_of_the_program"));
}

// A template that gives no working server, or one made for another server, is not a first start's end: the data
// folder is made afresh and the start goes on.
TEST(LocalServerTemplate, AnUnusableTemplateGivesWayToANewDataFolder)
{
    PreparedTemplate prepared;
    ASSERT_TRUE(prepared.ok) << prepared.error.toStdString();
    struct Case {
        const char* name;
        std::function<void(const QString& folder)> spoil;
    };
    const Case cases[] = {
        {"system tablespace overwritten",
         [](const QString& folder) {
             QFile f(folder + "/ibdata1");
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.write(QByteArray(64 * 1024, '\x5a'));
         }},
        {"account tables gone",
         [](const QString& folder) {
             for (const QString& name : QDir(folder + "/mysql").entryList({"global_priv.*"}, QDir::Files))
                 ASSERT_TRUE(QFile::remove(folder + "/mysql/" + name));
         }},
        {"made for another server",
         [](const QString& folder) {
             QFile stamp(folder + "/template.stamp");
             ASSERT_TRUE(stamp.open(QIODevice::WriteOnly | QIODevice::Truncate));
             stamp.write("server /usr/sbin/mariadbd 1 1\nsocket-user someone-else\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir spoilt;
        const QString folder = spoilt.filePath("template");
        ASSERT_TRUE(CopyFolder(prepared.folder, folder));
        QFile mark(folder + "/" + kMark);
        ASSERT_TRUE(mark.open(QIODevice::WriteOnly));
        mark.close();
        c.spoil(folder);

        FirstStart start(folder);
        ASSERT_TRUE(start.Run("Spoilt-Pass'3")) << start.error.toStdString();
        EXPECT_FALSE(QFile::exists(start.Data(kMark)));
        ExpectReadyForTheLogin(start, "Spoilt-Pass'3");
        // The spoilt template did not stay to be copied again.
        EXPECT_FALSE(QFile::exists(start.home.filePath("LocalDB/template/") + kMark));
    }
}

// The template is what mariadb-install-db makes: none of the accounts, passwords or databases a first start adds.
TEST(LocalServerTemplate, TheTemplateHoldsNoAccountPasswordOrDatabaseOfAFirstStart)
{
    FirstStart start;
    ASSERT_TRUE(start.Run("Clinic-Secret'9")) << start.error.toStdString();
    const DbAccount account = ReadDbAccount();
    const DbAccount admin = ReadDbAdminAccount();
    ASSERT_FALSE(account.password.isEmpty());
    ASSERT_FALSE(admin.password.isEmpty());
    const QString made = start.home.filePath("LocalDB/template");
    ASSERT_TRUE(QFileInfo(made + "/mysql").isDir());

    // No database folder of the program, and no secret anywhere in the files.
    const QStringList folders = QDir(made).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const char* name : {"virivedoza", "virivedoza01", "reservation"})
        EXPECT_FALSE(folders.contains(name)) << name;
    for (QDirIterator it(made, QDir::Files, QDirIterator::Subdirectories); it.hasNext();) {
        QFile f(it.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QByteArray bytes = f.readAll();
        for (const QString& secret : {QString("Clinic-Secret'9"), account.password, admin.password})
            EXPECT_FALSE(bytes.contains(secret.toUtf8())) << f.fileName().toStdString();
    }

    // A server on a copy of it knows no account of the program and no password at all.
    QTemporaryDir run;
    ASSERT_TRUE(CopyFolder(made, run.filePath("data")));
    QDir().mkpath(run.filePath("tmp"));
    const QString socket = run.filePath("s.sock");
    QStringList args{"--no-defaults", "--datadir=" + run.filePath("data"), "--tmpdir=" + run.filePath("tmp"),
                     "--socket=" + socket, "--skip-networking", "--log-error=" + run.filePath("s.log"),
                     "--pid-file=" + run.filePath("s.pid")};
    if (::geteuid() == 0)
        args << "--user=root";
    QProcess server;
    server.start(Tool("mariadbd"), args);
    ASSERT_TRUE(server.waitForStarted());
    const bool up = testwait::WaitUntil([&] { return !Ask(socket, "SELECT 1").isEmpty(); }, 120000);
    const QString users = Ask(socket, "SELECT CONCAT(user, '@', host, ' ', "
                                      "IFNULL(JSON_VALUE(priv, '$.authentication_string'), '')) FROM mysql.global_priv");
    const QString databases = Ask(socket, "SHOW DATABASES");
    server.terminate();
    server.waitForFinished(60000);
    ASSERT_TRUE(up);
    ASSERT_FALSE(users.isEmpty());
    for (const QString& line : users.split('\n', Qt::SkipEmptyParts)) {
        const QString who = line.section(' ', 0, 0);
        const QString hash = line.section(' ', 1);
        EXPECT_FALSE(who.startsWith(account.user + "@")) << line.toStdString();
        EXPECT_FALSE(who.endsWith("@127.0.0.1") || who.endsWith("@::1") || who.endsWith("@%")) << line.toStdString();
        EXPECT_TRUE(hash.isEmpty() || hash == "invalid") << line.toStdString();
    }
    for (const char* name : {"virivedoza", "virivedoza01", "reservation"})
        EXPECT_FALSE(databases.split('\n').contains(name)) << name;
}
