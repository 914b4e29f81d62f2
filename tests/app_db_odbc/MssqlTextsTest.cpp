// The SQL Server forms that cannot run here (no SQL Server on Debian), checked as texts: connection strings,
// the backup statement and the upgrade scripts.
#include "OdbcTestEnv.h"

#include "CDBConnection.h"
#include "CDBSchemaUpdater.h"
#include "DbBackup.h"
#include "MssqlBackup.h"
#include "MssqlSchema.h"
#include "OdbcApi.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QTemporaryDir>

// The host gets the instance name appended and plain values go in bare. The second case shows why
// values are quoted: the ';' in the password "p}w;DATABASE=master" puts it in braces and its '}'
// is doubled, giving {p}}w;DATABASE=master}. The driver then reads all of it as the password, and
// the DATABASE attribute that follows still names the real database.
TEST(MssqlText, ConnectionStringNamesTheInstanceAndTheAccount)
{
    EXPECT_EQ(BuildMssqlConnectionString("FreeTDS", "192.168.0.10", "tesk", "secret", "virivedoza"),
              "DRIVER={FreeTDS};SERVER=192.168.0.10\\QMZTESK;UID=tesk;PWD=secret;DATABASE=virivedoza;"
              "ClientCharset=UTF-8;");
    // Values that would end or add an attribute are brace-quoted.
    EXPECT_EQ(BuildMssqlConnectionString("FreeTDS", "host", "u;x", "p}w;DATABASE=master", "virivedoza01"),
              "DRIVER={FreeTDS};SERVER=host\\QMZTESK;UID={u;x};PWD={p}}w;DATABASE=master};DATABASE=virivedoza01;"
              "ClientCharset=UTF-8;");
}

// In these cases a ';', a '=', a brace or a blank at either end puts the value in braces; an empty
// value, a backslash and Hangul do not. Inside the braces only '}' is doubled: "p}}" becomes '{',
// 'p', four '}' for the two given and one more that closes, while the '{' of "{x}" stays single.
TEST(MssqlText, ConnectionValuesAreQuotedOnlyWhenNeeded)
{
    const struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"plain", "plain"},   {"", ""},           {"a;b", "{a;b}"},        {"a=b", "{a=b}"},
        {"{x}", "{{x}}}"},    {" lead", "{ lead}"}, {"trail ", "{trail }"}, {"p}}", "{p}}}}}"},
        {"ab\\cd", "ab\\cd"}, {"한글", "한글"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OdbcQuoteValue(QString::fromUtf8(c.value)), QString::fromUtf8(c.quoted)) << c.value;
}

// The three steps build on one settings file, so their order matters. With no entry the driver is
// FreeTDS; ODBCDRIVER changes only the driver name; ODBCCONNECT replaces the whole text.
// ODBCDRIVER is still set in the last step, which shows that the template wins over it.
TEST(MssqlText, SettingsChooseDriverOrTemplate)
{
    QTemporaryDir home;
    // The variable outlives the test within the process while the folder goes with `home`, so a
    // test that writes settings makes a folder of its own.
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    EXPECT_EQ(OdbcConnectionStringFromSettings("srv", 1433, "virivedoza", "tesk", "pw"),
              "DRIVER={FreeTDS};SERVER=srv\\QMZTESK;UID=tesk;PWD=pw;DATABASE=virivedoza;ClientCharset=UTF-8;");
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "ODBCDRIVER", "FreeTDS 1.3"));
    EXPECT_TRUE(OdbcConnectionStringFromSettings("srv", 1433, "virivedoza", "tesk", "pw")
                    .startsWith("DRIVER={FreeTDS 1.3};SERVER=srv\\QMZTESK;"));
    // One placeholder is in lower case on purpose: names match in either case. Filling the names
    // in one after another would turn the user "%PASSWORD%" below into the password, {a;b}.
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "ODBCCONNECT",
                                         "DRIVER={X};SERVER=%HOST%;PORT=%port%;DATABASE=%DATABASE%;UID=%USER%;PWD=%PASSWORD%"));
    // Values are quoted, and a value holding a placeholder name is not expanded again.
    EXPECT_EQ(OdbcConnectionStringFromSettings("h", 3307, "db", "%PASSWORD%", "a;b"),
              "DRIVER={X};SERVER=h;PORT=3307;DATABASE=db;UID=%PASSWORD%;PWD={a;b}");
}

// Pairs are taken from the left and each becomes one backslash; one left without a partner stays.
// The fourth case holds three in the text: the first two become one, the third is kept, which
// makes two. The C++ literals double every backslash once more.
TEST(MssqlText, BackslashRule)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"'C:\\\\Img\\\\'", "'C:\\Img\\'"},
        {"'\\\\\\\\srv\\\\share'", "'\\\\srv\\share'"},
        {"'a\\b'", "'a\\b'"},
        {"'\\\\\\'", "'\\\\'"},
        {"no backslash", "no backslash"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UndoubleBackslashes(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
}

// Each name is escaped by the rule of its own quotes: ']' is doubled inside the brackets, an
// apostrophe inside N'...'. Backslashes of the path are left alone.
TEST(MssqlText, BackupStatement)
{
    const struct {
        const char* database;
        const char* path;
        const char* statement;
    } cases[] = {
        {"virivedoza", "D:\\Image\\DB_Backup\\ViriVedozaDB_20261214.bak",
         "BACKUP DATABASE [virivedoza] TO DISK = N'D:\\Image\\DB_Backup\\ViriVedozaDB_20261214.bak' WITH INIT"},
        // A share path keeps both leading backslashes; quotes of the path are doubled.
        {"virivedoza", "\\\\nas\\O'Neil\\DB_Backup\\ViriVedozaDB_20260101.bak",
         "BACKUP DATABASE [virivedoza] TO DISK = N'\\\\nas\\O''Neil\\DB_Backup\\ViriVedozaDB_20260101.bak' WITH INIT"},
        {"odd]name", "/srv/b.bak", "BACKUP DATABASE [odd]]name] TO DISK = N'/srv/b.bak' WITH INIT"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildMssqlBackupStatement(QString::fromLatin1(c.database), QString::fromLatin1(c.path)),
                  QString::fromLatin1(c.statement));
    // Kept out of the table because fromLatin1 cannot carry Hangul; the N prefix makes the
    // constant Unicode, so such a folder name survives.
    EXPECT_EQ(BuildMssqlBackupStatement("virivedoza", QStringLiteral("E:\\영상\\a.bak")),
              QStringLiteral("BACKUP DATABASE [virivedoza] TO DISK = N'E:\\영상\\a.bak' WITH INIT"));
    const QString name = BackupFileName(QDate(2026, 12, 14), DB_KIND_MSSQL);
    EXPECT_EQ(name, "ViriVedozaDB_20261214.bak");
    // 13 characters up to the underscore, 8 of the date and 4 of ".bak".
    EXPECT_EQ(name.size(), 25);
}

TEST(MssqlText, UpgradeScriptsInTheSqlServerForm)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    // Never connected: the script and probe texts depend on the connection's kind, not on a
    // server.
    CDBConnection connection(DB_KIND_MSSQL);
    CDBSchemaUpdater updater(&connection);
    // The three table copies are SELECT ... INTO, run through a statement's Open.
    EXPECT_TRUE(updater.ScriptText(7).contains("SELECT *INTO deleteimage FROM image where 1=2"));
    EXPECT_TRUE(updater.ScriptText(12).contains("SELECT *INTO deletepatient FROM patient where 1=2"));
    EXPECT_TRUE(updater.ScriptText(14).contains("SELECT *INTO deletestaff FROM staff where 1=2"));
    EXPECT_TRUE(updater.ScriptText(2).contains("insert into image_type (TYPE_CODE, TYPE_CODE_SUB, TYPE_NAME, "
                                               "TYPE_NAME_SUB) values ('09', '00', 'DYNAMIC-TMJ', '')"));
    EXPECT_TRUE(updater.ScriptText(4).contains("Alter Table patient ADD LAST_STUDY_DTTM datetime"));
    EXPECT_TRUE(updater.ScriptText(18).contains("CREATE INDEX ix_image_date_type ON image (STUDY_DATE, TYPE_CODE, "
                                                "PATIENT_ID)"));
    EXPECT_TRUE(updater.ProbeText(18).contains("FROM sys.indexes WHERE name = 'ix_image_date_type'"));
    const QStringList known = {"USE", "ALTER", "CREATE", "INSERT", "SELECT"};
    for (int i = 0; i < CDBSchemaUpdater::kProbeCount; ++i) {
        const QString script = updater.ScriptText(i);
        ASSERT_FALSE(script.isEmpty()) << i;
        // The updater was made without a database name, and its scripts then name virivedoza.
        EXPECT_TRUE(script.startsWith("USE virivedoza")) << i;
        // Nothing of the MySQL dialect: no backquotes, no LIKE copies, no column placement.
        EXPECT_FALSE(script.contains(QLatin1Char('`'))) << i;
        EXPECT_FALSE(script.contains(" LIKE ", Qt::CaseInsensitive)) << i;
        EXPECT_FALSE(script.contains(" after ", Qt::CaseInsensitive)) << i;
        // Every piece starts with a word the upgrade runs; none is skipped.
        for (const QString& raw : script.split(QLatin1Char(';'))) {
            // Text after the last ';' may be only white space, which is no statement.
            const QString piece = raw.trimmed();
            if (piece.isEmpty())
                continue;
            // Upper-cased before the look-up because the scripts mix cases, such as "insert into"
            // in script 2 and "Alter Table" in script 4.
            const QString word = piece.section(QRegularExpression(QStringLiteral("\\s+")), 0, 0).toUpper();
            EXPECT_TRUE(known.contains(word)) << i << ": " << piece.toStdString();
        }
    }
    // The MySQL forms stay with the MySQL connection.
    CDBConnection mysql(DB_KIND_MYSQL);
    CDBSchemaUpdater mysqlUpdater(&mysql);
    // Script 7 is asked again of a MySQL updater, so a change that gave both kinds the same text
    // would fail here.
    EXPECT_FALSE(mysqlUpdater.ScriptText(7).contains("SELECT *INTO"));
    EXPECT_TRUE(mysqlUpdater.ScriptText(7).contains(" LIKE "));
}

// An eight-digit date gets its dashes, and the time is cut or padded to six digits: "1011" gives
// 10:11:00, and a fraction is dropped. A date that already has dashes, or an empty one, is not
// reformatted; date and time are then simply joined, without a blank between them.
TEST(MssqlText, StudyDateTimeForTheRefresh)
{
    const struct {
        const char* date;
        const char* time;
        const char* text;
    } cases[] = {
        {"20240505", "101112", "2024-05-05 10:11:12"},
        {"20240505", "101112.123456", "2024-05-05 10:11:12"},
        {"20240505", "1011", "2024-05-05 10:11:00"},
        {"20240505", "", "2024-05-05 00:00:00"},
        {"20240505", "10:11:12", "2024-05-05 10:11:12"},
        {"2024-05-05", "101112", "2024-05-05101112"},
        {"", "101112", "101112"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MssqlStudyDateTime(QString::fromLatin1(c.date), QString::fromLatin1(c.time)), QString::fromLatin1(c.text))
            << c.date << " " << c.time;
}
