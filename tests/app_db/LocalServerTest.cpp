#include "common/TestDb.h"

#include "AppConfig.h"
#include "CDBSchemaUpdater.h"
#include "LocalDbServer.h"
#include "StaffPassword.h"
#include "IniFile.h"

#include "common/FreePort.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

struct ServerGuard {
    ~ServerGuard() { StopLocalDatabaseServer(); }
};

// A TCP socket bound to a loopback port the system picks (addr gets it); -1 when that fails.
int BoundLoopbackSocket(sockaddr_in* addr)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    *addr = {};
    addr->sin_family = AF_INET;
    addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof *addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(addr), sizeof *addr) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(addr), &len) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A first start with no server set while the settings' port is taken by another program: the program's own server
// has to start on another port and be the one the settings name.
struct FirstStartBeside {
    QTemporaryDir home;
    ServerGuard guard;
    QString error;
    bool started = false;
    int port = 0;

    FirstStartBeside(int takenPort, const char* adminPassword)
    {
        qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
        qputenv("TESK_ZIRURE_ADMIN_PASSWORD", adminPassword);
        EXPECT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT", QString::number(takenPort)));
        started = EnsureLocalDatabaseServer(&error);
        port = tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPORT").toInt();
        qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");
        EXPECT_TRUE(started) << error.toStdString();
        EXPECT_NE(port, takenPort);
        EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "IP"), "127.0.0.1");
    }
};
} // namespace

TEST(LocalServer, HostsOfThisMachine)
{
    EXPECT_TRUE(IsLocalDbHost("127.0.0.1"));
    EXPECT_TRUE(IsLocalDbHost("localhost"));
    EXPECT_TRUE(IsLocalDbHost("LOCALHOST"));
    EXPECT_TRUE(IsLocalDbHost("::1"));
    EXPECT_TRUE(IsLocalDbHost("127.0.0.2"));
    EXPECT_FALSE(IsLocalDbHost("192.0.2.44"));       // documentation range, never ours
    EXPECT_FALSE(IsLocalDbHost("db.example.invalid"));
}

TEST(LocalServer, RemoteOrAnsweringServerIsLeftAlone)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "IP", "192.0.2.44"));
    QString error;
    EXPECT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + "/LocalDB"));

    QTcpServer busy;
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "IP", "127.0.0.1"));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT", QString::number(busy.serverPort())));
    EXPECT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    EXPECT_FALSE(QFile::exists(home.path() + "/LocalDB"));
}

TEST(LocalServer, FirstStartCreatesDatabasesAccountsAndTheFirstStaffAccount)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    qputenv("TESK_ZIRURE_ADMIN_PASSWORD", "Start-Pass'1");
    const int port = testnet::FreeLoopbackPort();
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "IP", "127.0.0.1"));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT", QString::number(port)));
    ServerGuard guard;
    QString error;
    ASSERT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    EXPECT_TRUE(IsDbPortAnswering("127.0.0.1", port));
    EXPECT_EQ(ModeOf(home.path() + "/LocalDB"), mode_t(0700));
    EXPECT_FALSE(QFile::exists(home.path() + "/FirstLogin.txt"));  // password came from the environment
    // The login starts from the staff account just made, not from the database account's name.
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "Login", "ID"), "administrator");

    // The program's account was generated and stored encrypted; it reaches all three databases.
    const DbAccount account = ReadDbAccount();
    EXPECT_EQ(account.user, "tesk");
    EXPECT_GE(account.password.size(), 16);
    const QString stored = tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPASSWORD");
    EXPECT_TRUE(stored.startsWith("enc:"));
    EXPECT_FALSE(stored.contains(account.password));
    EXPECT_EQ(ModeOf(SettingSecretKeyPath()), mode_t(0600));

    for (const char* name : {"virivedoza", "virivedoza01", "reservation"}) {
        CDBConnection db(DB_KIND_MYSQL);
        EXPECT_TRUE(db.Connect("127.0.0.1", name, port)) << name << ": " << db.GetDBErrorText().toStdString();
        CDBQuery q(db);
        EXPECT_TRUE(q.Open("SELECT COUNT(*) FROM orderlist")) << name;
    }

    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(db.Connect("127.0.0.1", "virivedoza", port));
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_pwd, staff_authority FROM staff WHERE staff_id = ?", {"administrator"}));
    ASSERT_TRUE(q.MoveNext());
    const QString hash = q.GetFieldValue(0);
    EXPECT_TRUE(IsStaffPasswordHash(hash));
    EXPECT_TRUE(VerifyStaffPassword(hash, "Start-Pass'1"));
    EXPECT_FALSE(VerifyStaffPassword(hash, "start-pass'1"));
    EXPECT_EQ(q.GetFieldValue(1), "S");

    // The first start has brought both of the program's databases up to date: the login that follows finds the
    // staff password date and the log table, and the start-up check finds nothing to do.
    for (const char* name : {"virivedoza", "virivedoza01"}) {
        CDBConnection current(DB_KIND_MYSQL);
        ASSERT_TRUE(current.Connect("127.0.0.1", name, port)) << name;
        CDBSchemaUpdater updater(&current, QString::fromLatin1(name));
        EXPECT_EQ(updater.CheckSchema(), -1) << name;
        CDBQuery columns(current);
        ASSERT_TRUE(columns.Open("SELECT staff_pw_date, staff_login_date FROM staff")) << name;
        ASSERT_TRUE(columns.Open("SELECT COUNT(*) FROM log")) << name;
    }

    // The exit backup of the local server works with the generated administrator account.
    QTemporaryDir base;
    const QString dump = db.BackupDatabase(base.path());
    EXPECT_TRUE(db.GetBackupErrorText().isEmpty()) << db.GetBackupErrorText().toStdString();
    EXPECT_GT(QFileInfo(dump).size(), 1000);

    // A second start finds it running and changes nothing.
    const QString before = tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPASSWORD");
    ASSERT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPASSWORD"), before);

    // A first start cut short (no completion mark, no staff row yet) is finished by the next start.
    ASSERT_TRUE(db.Execute("DELETE FROM staff"));
    ASSERT_TRUE(QFile::remove(home.path() + "/LocalDB/bootstrap.done"));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "Login", "ID", "dr_kim"));
    ASSERT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "Login", "ID"), "dr_kim");  // a user's own entry stays
    CDBConnection again(DB_KIND_MYSQL);
    ASSERT_TRUE(again.Connect("127.0.0.1", "virivedoza", port)) << again.GetDBErrorText().toStdString();
    CDBQuery staff(again);
    ASSERT_TRUE(staff.Open("SELECT staff_pwd FROM staff WHERE staff_id = 'administrator'"));
    ASSERT_EQ(staff.GetRecordCount(), 1u);
    ASSERT_TRUE(staff.MoveNext());
    EXPECT_TRUE(VerifyStaffPassword(staff.GetFieldValue(0), "Start-Pass'1"));
    EXPECT_TRUE(QFile::exists(home.path() + "/LocalDB/bootstrap.done"));
    qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");
}

TEST(LocalServer, GeneratedStaffPasswordIsWrittenForTheOwnerOnly)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");
    const int port = testnet::FreeLoopbackPort();
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT", QString::number(port)));
    ServerGuard guard;
    QString error;
    ASSERT_TRUE(EnsureLocalDatabaseServer(&error)) << error.toStdString();
    // No server was set: the settings now name the local one, so the next step is the login itself.
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "IP"), "127.0.0.1");
    EXPECT_EQ(tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPORT"), QString::number(port));
    // ... and the image store is set and made below the program folder.
    EXPECT_TRUE(QFileInfo(home.path() + "/drives/E/DICOM").isDir());
    const QString note = home.path() + "/FirstLogin.txt";
    ASSERT_TRUE(QFile::exists(note));
    EXPECT_EQ(ModeOf(note), mode_t(0600));
    QFile f(note);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "administrator");
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(db.Connect("127.0.0.1", "virivedoza", port)) << db.GetDBErrorText().toStdString();
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_pwd FROM staff WHERE staff_id = 'administrator'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_TRUE(VerifyStaffPassword(q.GetFieldValue(0), lines[1]));
    EXPECT_FALSE(q.GetFieldValue(0).contains(lines[1]));
    ASSERT_TRUE(q.Open("SELECT IMAGE_PATH FROM setting WHERE SET_ID = '0'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_EQ(q.GetFieldValue(0), "E:\\DICOM");
}

TEST(StaffPasswords, HashVerifyAndRewriteOfClearPasswords)
{
    const QString hash = HashStaffPassword("비밀번호-1");
    ASSERT_TRUE(IsStaffPasswordHash(hash));
    EXPECT_NE(HashStaffPassword("비밀번호-1"), hash);  // salted
    bool rehash = true;
    EXPECT_TRUE(VerifyStaffPassword(hash, "비밀번호-1", &rehash));
    EXPECT_FALSE(rehash);
    EXPECT_FALSE(VerifyStaffPassword(hash, "비밀번호-2", &rehash));
    EXPECT_FALSE(VerifyStaffPassword(hash, "", &rehash));

    EXPECT_TRUE(VerifyStaffPassword("old-clear", "old-clear", &rehash));
    EXPECT_TRUE(rehash);
    EXPECT_FALSE(VerifyStaffPassword("old-clear", "old-clear2", &rehash));
    EXPECT_FALSE(rehash);
    EXPECT_FALSE(VerifyStaffPassword("old-clear", "OLD-CLEAR", &rehash));
}

TEST(StaffPasswords, StoreWritesAHashIntoTheRow)
{
    TestDb tdb;
    ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(db));
    ASSERT_TRUE(db.Execute("CREATE TABLE staff (staff_id varchar(64) PRIMARY KEY, staff_pwd varchar(255), "
                           "staff_pw_date varchar(10) NOT NULL DEFAULT '0')"));
    ASSERT_TRUE(db.Execute("INSERT INTO staff (staff_id, staff_pwd) VALUES ('kim', 'clear')"));
    ASSERT_TRUE(StoreStaffPassword(db, "kim", "new'pass", "20260101"));
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_pwd, staff_pw_date FROM staff WHERE staff_id = 'kim'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_TRUE(VerifyStaffPassword(q.GetFieldValue(0), "new'pass"));
    EXPECT_EQ(q.GetFieldValue(1), "20260101");
}

TEST(SettingSecrets, EncryptedValuesRoundTripAndHandTypedOnesAreEncryptedOnRead)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    const QString box = EncryptSettingSecret("p@ss 비밀");
    EXPECT_TRUE(box.startsWith("enc:"));
    EXPECT_EQ(DecryptSettingSecret(box), "p@ss 비밀");
    QString tampered = box;
    tampered[tampered.size() - 2] = tampered[tampered.size() - 2] == 'A' ? 'B' : 'A';
    EXPECT_EQ(DecryptSettingSecret(tampered), "");
    EXPECT_EQ(DecryptSettingSecret("enc:"), "");

    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPASSWORD", "typed-by-hand"));
    EXPECT_EQ(ReadDbAccount().password, "typed-by-hand");
    const QString now = tz::IniFile::ReadString(GetMainIniPath(), "SERVER", "DBPASSWORD");
    EXPECT_TRUE(now.startsWith("enc:"));
    EXPECT_EQ(ReadDbAccount().password, "typed-by-hand");
    EXPECT_EQ(ReadDbAccount().user, "tesk");
    EXPECT_EQ(ReadDbAdminAccount().user, "root");
}

TEST(LocalServer, ForeignServerOnTheUsualPortIsNotUsedWhenNoServerIsSet)
{
    TestDb foreign(false); // the harness's server stands for another program's MariaDB
    ASSERT_FALSE(foreign.port <= 0) << foreign.error.toStdString();
    FirstStartBeside start(foreign.port, "Other-Port'2");
    CDBConnection db(DB_KIND_MYSQL);
    ASSERT_TRUE(db.Connect("127.0.0.1", "virivedoza", start.port)) << db.GetDBErrorText().toStdString();
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT staff_pwd FROM staff WHERE staff_id = 'administrator'"));
    ASSERT_TRUE(q.MoveNext());
    EXPECT_TRUE(VerifyStaffPassword(q.GetFieldValue(0), "Other-Port'2"));
}

// A listener that takes no more connections (its queue full, as a busy server's) answers no connect within the
// wait, yet the port is taken: with no server set, the program's own server goes to another port.
TEST(LocalServer, APortWhoseListenerQueueIsFullIsNotTakenForFree)
{
    sockaddr_in addr {};
    const int listener = BoundLoopbackSocket(&addr);
    ASSERT_GE(listener, 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    const int busyPort = ntohs(addr.sin_port);
    // Fill the queue: connects that nobody accepts, until one no longer completes.
    std::vector<int> waiting;
    for (int i = 0; i < 16; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(c, 0);
        waiting.push_back(c);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ASSERT_FALSE(IsDbPortAnswering("127.0.0.1", busyPort, 300)) << "the queue did not fill";

    {
        FirstStartBeside start(busyPort, "Full-Queue'3");
        CDBConnection db(DB_KIND_MYSQL);
        EXPECT_TRUE(db.Connect("127.0.0.1", "virivedoza", start.port)) << db.GetDBErrorText().toStdString();
    }
    for (int c : waiting)
        ::close(c);
    ::close(listener);
}

// A port may be taken between the look and the server's bind, by a socket that listens on nothing (the local end of
// another program's outgoing connection): connects to it are refused, yet the server cannot bind it. On a first
// start with no server set, the program's own server then moves on instead of failing.
TEST(LocalServer, APortTakenWithoutAListenerIsMovedOnFromAtTheFirstStart)
{
    sockaddr_in addr {};
    const int holder = BoundLoopbackSocket(&addr);
    ASSERT_GE(holder, 0);
    const int heldPort = ntohs(addr.sin_port);
    ASSERT_FALSE(IsDbPortAnswering("127.0.0.1", heldPort, 300));

    {
        FirstStartBeside start(heldPort, "Held-Port'4");
        CDBConnection db(DB_KIND_MYSQL);
        EXPECT_TRUE(db.Connect("127.0.0.1", "virivedoza", start.port)) << db.GetDBErrorText().toStdString();
    }
    ::close(holder);
}
