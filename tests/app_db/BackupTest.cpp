/*
 * Exercises the naming, pruning and writing of database dumps. The naming and pruning tests need
 * only temporary folders; the fixture tests use a test server and dump real databases. One dump is
 * restored through the mariadb client into a second database and its contents are compared with
 * the source. A backup returns its path even when it failed, so the tests read the error text to
 * learn the outcome.
 */
#include "common/TestDb.h"

#include "DbBackup.h"
#include "DbCreate.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {
// Returns 0 when the file cannot be examined, which equals none of the modes the tests expect.
mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    // Keeps the permission bits and drops the file type, so the result compares directly with
    // values such as 0600.
    return st.st_mode & 0777;
}

// Runs a SQL text through the real mariadb client against the test server.
bool RunClient(const TestDb& tdb, const QByteArray& sql, QString* output, const QString& database = QString())
{
    // The login data goes into a file in this folder and not on the command line. The folder and
    // the file are removed on return.
    QTemporaryDir dir;
    QFile cnf(dir.filePath("c.cnf"));
    if (!cnf.open(QIODevice::WriteOnly))
        return false;
    cnf.write(QStringLiteral("[client]\nuser=%1\npassword=%2\nhost=%3\nport=%4\n")
                  .arg(tdb.user, tdb.password, tdb.host)
                  .arg(tdb.port)
                  .toUtf8());
    cnf.close();
    QProcess client;
    // The client accepts --defaults-extra-file only as its first option. TCP is forced because the
    // client would otherwise use the local socket for "localhost" and ignore the port. -N and -B
    // leave plain rows without column names.
    QStringList args{"--defaults-extra-file=" + cnf.fileName(), "--protocol=TCP", "--default-character-set=utf8mb4",
                     "-N", "-B"};
    // Without a database name the SQL text has to select its own, as a dump with CREATE DATABASE
    // does.
    if (!database.isEmpty())
        args << database;
    client.start("mariadb", args);
    if (!client.waitForStarted())
        return false;
    client.write(sql);
    // The client reads its input to the end. Without closing the channel it would wait for more,
    // and the unlimited wait below would not return.
    client.closeWriteChannel();
    client.waitForFinished(-1);
    if (output)
        *output = QString::fromUtf8(client.readAllStandardOutput()) + QString::fromUtf8(client.readAllStandardError());
    // A crash and a non-zero exit code both count as failure. The output is filled in before this,
    // so callers can print the reason.
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// Puts selected columns of four tables into one text, so two databases can be compared with a
// single check. Each query has an ORDER BY because a restored table need not return its rows in
// the same sequence.
QString Contents(CDBConnection& db)
{
    QString out;
    CDBQuery q(db);
    for (const char* sql : {"SELECT PATIENT_ID, PATIENT_NAME, PATIENT_ADDR FROM patient ORDER BY PATIENT_ID",
                            "SELECT SOPINSTANCE_UID, FILE_PATH, MEMO, SERIES_NUM FROM image ORDER BY SOPINSTANCE_UID",
                            "SELECT TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, TYPE_NAME_SUB FROM image_type ORDER BY 1, 2",
                            "SELECT staff_id, staff_pwd FROM staff ORDER BY staff_id"}) {
        EXPECT_TRUE(q.Open(QString::fromLatin1(sql))) << q.GetErrorMessage().toStdString();
        while (q.MoveNext())
            for (int c = 0; c < 4; ++c)
                out += q.GetFieldValue(c) + '|';
        out += '\n';
    }
    return out;
}
} // namespace

TEST(Backup, FileNameAndFolder)
{
    EXPECT_EQ(BackupFileName(QDate(2026, 3, 7), DB_KIND_MYSQL), "ViriVedozaDB_20260307.sql");
    EXPECT_EQ(BackupFileName(QDate(2026, 12, 31), DB_KIND_MSSQL), "ViriVedozaDB_20261231.bak");
    // The length is fixed: 13 characters of prefix, 8 of date and 4 of extension make 25. Month
    // and day are padded with zeros.
    EXPECT_EQ(BackupFileName(QDate(2026, 1, 1), DB_KIND_MYSQL).size(), 25);
    QTemporaryDir base;
    const QString folder = BackupFolderFor(base.path());
    EXPECT_EQ(folder, base.path() + "/DB_Backup");
    // Asking for the folder also creates it, open to its owner only.
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(ModeOf(folder), mode_t(0700));
}

TEST(Backup, PruneDeletesOnlyDumpsOlderThanSevenDays)
{
    QTemporaryDir base;
    const QString folder = BackupFolderFor(base.path());
    // A dump counts from midnight of the day in its name. One second past midnight on the 20th,
    // the dump of the 13th is just over seven days old and goes, while that of the 14th stays.
    const QDateTime now(QDate(2026, 3, 20), QTime(0, 0, 1));
    auto touch = [&](const QString& name) {
        QFile f(folder + '/' + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    };
    // The last name shows that the date is read at its fixed position and the prefix is not
    // compared.
    const QStringList gone{"ViriVedozaDB_20260313.sql", "ViriVedozaDB_20260101.bak", "XXXXXXXXXXXXX20250101.sql"};
    // These stay because the date is too recent, holds the letter O, has a month 13 or lies in
    // 1899, or because the name does not have the form of a dump, like the unfinished ".part"
    // file.
    const QStringList kept{"ViriVedozaDB_20260314.sql", "ViriVedozaDB_20260320.sql", "ViriVedozaDB_2026O313.sql",
                           "ViriVedozaDB_20261313.sql", "ViriVedozaDB_18991231.sql", "ViriVedozaDB_20260313.sql.part",
                           "notes.txt"};
    for (const QString& n : gone + kept)
        touch(n);
    QDir(folder).mkdir("ViriVedozaDB_20200101.sql");  // a folder with a dump's name stays
    const QStringList removed = PruneOldBackups(folder, now);
    // Compared as sets, since the order in which files are removed does not matter.
    EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()), QSet<QString>(gone.begin(), gone.end()));
    for (const QString& n : gone)
        EXPECT_FALSE(QFile::exists(folder + '/' + n)) << n.toStdString();
    for (const QString& n : kept)
        EXPECT_TRUE(QFile::exists(folder + '/' + n)) << n.toStdString();
    EXPECT_TRUE(QFileInfo(folder + "/ViriVedozaDB_20200101.sql").isDir());

    // One second before the cut-off of the 13th the file of the 13th is still kept.
    touch("ViriVedozaDB_20260312.sql");
    // At midnight on the 19th the dump of the 12th is exactly seven days old and stays; one second
    // later it goes. The other dumps left here are too new for either call.
    EXPECT_TRUE(PruneOldBackups(folder, QDateTime(QDate(2026, 3, 19), QTime(0, 0, 0))).isEmpty());
    EXPECT_EQ(PruneOldBackups(folder, QDateTime(QDate(2026, 3, 19), QTime(0, 0, 1))),
              QStringList{"ViriVedozaDB_20260312.sql"});
}

namespace {
class BackupOnServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tdb.ok()) << tdb.error.toStdString();
        ASSERT_TRUE(tdb.Connect(db));
        ASSERT_TRUE(base.isValid());
        // Creates the backup folder in advance, so tests can place earlier dumps in it before a
        // backup runs.
        folder = BackupFolderFor(base.path());
        todayPath = folder + '/' + BackupFileName(QDate::currentDate(), DB_KIND_MYSQL);
    }
    // A failed ASSERT here leaves only this helper, not the calling test. The file is flushed and
    // closed when f goes out of scope.
    void WriteFile(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    TestDb tdb;
    // Declared after tdb and therefore destroyed before it, so the connection is gone when the
    // test database object is cleaned up.
    CDBConnection db{DB_KIND_MYSQL};
    QTemporaryDir base;
    QString folder;
    QString todayPath;
};
} // namespace

TEST_F(BackupOnServer, DumpRestoresIntoAScratchDatabaseWithEqualContents)
{
    QString error;
    ASSERT_TRUE(CreateBaseSchema(db, &error)) << error.toStdString();
    CDBQuery q(db);
    // The values hold what a dump has to escape or encode correctly: Korean text, quotes,
    // backslashes, a line break and text that looks like an SQL comment.
    ASSERT_TRUE(q.Execute("INSERT INTO patient (PATIENT_ID, PATIENT_NAME, PATIENT_ADDR) VALUES (?, ?, ?)",
                          {"C-1", "홍길동", "O'Neil \\ 서울"}));
    ASSERT_TRUE(q.Execute("INSERT INTO image (SOPINSTANCE_UID, FILE_PATH, MEMO, SERIES_NUM) VALUES (?, ?, ?, ?)",
                          {"1.2.3", "C-1\\2026\\", "memo;\n-- not a comment", "4"}));
    ASSERT_TRUE(q.Execute("INSERT INTO staff (staff_id, staff_pwd) VALUES (?, ?)", {"kim", "$argon2id$v=19$x"}));

    // An earlier dump of the same day is replaced.
    WriteFile(todayPath, "old");
    const QString path = db.BackupDatabaseOf(base.path(), tdb.database);
    EXPECT_EQ(path, todayPath);
    // The path alone does not show success; the empty error text does.
    EXPECT_TRUE(db.GetBackupErrorText().isEmpty()) << db.GetBackupErrorText().toStdString();
    // The placeholder written above has three bytes, so this size shows that it was replaced.
    ASSERT_GT(QFileInfo(path).size(), 1000);
    EXPECT_EQ(ModeOf(path), mode_t(0600));
    EXPECT_EQ(ModeOf(folder), mode_t(0700));
    EXPECT_FALSE(QFile::exists(path + ".part"));

    QFile dump(path);
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    QByteArray sql = dump.readAll();
    EXPECT_TRUE(sql.contains("CREATE DATABASE"));
    const QString target = tdb.CreateDatabase();
    ASSERT_FALSE(target.isEmpty());
    // Points the dump at the scratch database. Without this the restore would go into the source
    // database, and the comparison would prove nothing. Including the backquotes limits the
    // replacement to the quoted name.
    sql.replace(("`" + tdb.database + "`").toUtf8(), ("`" + target + "`").toUtf8());
    QString output;
    ASSERT_TRUE(RunClient(tdb, sql, &output)) << output.toStdString();

    CDBConnection restored(DB_KIND_MYSQL);
    ASSERT_TRUE(tdb.Connect(restored, target));
    const QString original = Contents(db);
    // Two empty texts would be equal as well, so the source is first shown to hold the inserted
    // patient.
    EXPECT_TRUE(original.contains("홍길동"));
    EXPECT_EQ(Contents(restored), original);
}

TEST_F(BackupOnServer, RefusedAccountLeavesNoDumpButKeepsTheEarlierOne)
{
    const QString path = todayPath;
    WriteFile(path, "-- earlier dump\n");
    // The dump logs in with the stored administrator account, so a wrong password there makes it
    // fail while the open connection of db still works.
    WriteDbAdminAccount({tdb.user, "not-the-password"});
    EXPECT_EQ(db.BackupDatabaseOf(base.path(), tdb.database), path);
    EXPECT_TRUE(db.GetBackupErrorText().contains("exit")) << db.GetBackupErrorText().toStdString();
    QFile kept(path);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // The failed run must leave the earlier dump unchanged, so a new dump may take over the final
    // name only once it is complete.
    EXPECT_EQ(kept.readAll(), QByteArray("-- earlier dump\n"));
    EXPECT_FALSE(QFile::exists(path + ".part"));
    // The password is not on the tool's command line: the error names no secret.
    EXPECT_FALSE(db.GetBackupErrorText().contains(tdb.password));
}

TEST_F(BackupOnServer, ExitBackupDumpsTheMainDatabaseByName)
{
    // The scratch server has no database virivedoza: the tool fails, the path is still returned and old dumps
    // are still pruned.
    QFile old(folder + "/ViriVedozaDB_20000101.sql");
    // The file has just been written, but its name carries the year 2000, and pruning goes by the
    // name.
    WriteFile(old.fileName(), "");
    CDBQuery q(db);
    ASSERT_TRUE(q.Open("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = 'virivedoza'"));
    ASSERT_TRUE(q.MoveNext());
    // The failure checked below depends on this database being absent, so the test stops here if
    // the server has one.
    ASSERT_EQ(q.GetIntValue(), 0) << "the private test server holds no database virivedoza";
    // Takes only the folder; the database name is fixed, which is why the error text below has to
    // mention virivedoza.
    const QString path = db.BackupDatabase(base.path());
    EXPECT_EQ(path, todayPath);
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(db.GetBackupErrorText().contains("virivedoza")) << db.GetBackupErrorText().toStdString();
    // Pruning takes place although the dump itself failed.
    EXPECT_FALSE(QFile::exists(old.fileName()));
}
