#include "common/TestDb.h"

#include "AppConfig.h"
#include "LocalDbServer.h"
#include "StaffPassword.h"
#include "IniFile.h"

#include "common/FreePort.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>

namespace {
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

// The first staff account's password is given to the program in its environment; the database server the
// program starts (and keeps running after it) must not carry it on.
TEST(LocalServer, StartedServerDoesNotInheritTheAdminPassword)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    qputenv("TESK_ZIRURE_ADMIN_PASSWORD", "Env-Only'7");
    const int port = testnet::FreeLoopbackPort();
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "IP", "127.0.0.1"));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT", QString::number(port)));
    struct Stop {
        ~Stop()
        {
            StopLocalDatabaseServer();
            qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");
        }
    } stop;
    QString error;
    ASSERT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();

    const int pid = ReadAll(home.path() + "/LocalDB/mysqld.pid").trimmed().toInt();
    ASSERT_GT(pid, 0);
    const QByteArray environ = ReadAll(QStringLiteral("/proc/%1/environ").arg(pid));
    const QList<QByteArray> vars = environ.split('\0');
    // The server's environment is this process's, less the password.
    EXPECT_TRUE(vars.contains("TESK_ZIRURE_HOME=" + QFile::encodeName(home.path())));
    for (const QByteArray& v : vars)
        EXPECT_FALSE(v.startsWith("TESK_ZIRURE_ADMIN_PASSWORD=")) << v.constData();
    EXPECT_FALSE(environ.contains("Env-Only'7"));

    // The bootstrap in this process still had it.
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(db.Connect("127.0.0.1", "virivedoza", port)) << db.GetDBErrorText().toStdString();
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_pwd FROM staff WHERE staff_id = ?", {"administrator"}));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_TRUE(VerifyStaffPassword(q.GetFieldValue(0), "Env-Only'7"));
    EXPECT_FALSE(QFile::exists(home.path() + "/FirstLogin.txt"));
}
