#include "common/ProgramHome.h"

#include "DbSettings.h"
#include "Encoding.h"
#include "LogFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray ReadBytes(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The program log of one test, in a file of its own.
struct ProgramLogFile {
    QString path;
    explicit ProgramLogFile(const ProgramHome& home) : path(home.filePath("program-log.txt")) { SetDayLogPath(path); }
    ~ProgramLogFile() { SetDayLogPath(QString()); }
    QString Text() const { return tz::DecodeTextFile(ReadBytes(path)); }
};

mode_t ModeOf(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

} // namespace

// A key file that cannot be used is reported with its name, never replaced, and a password typed into the settings
// stays in clear only with that report.
TEST(SettingSecretKey, BrokenKeyFileIsReportedAndKeptAndTheClearPasswordIsNotSilent)
{
    struct Case {
        const char* name;
        QByteArray content;
        bool directory;  // a folder where the file should be
        bool unreadable; // mode 000 (only where permissions bind: not for root)
        const char* reason;
    } cases[] = {
        {"empty", QByteArray(), false, false, "it is empty"},
        {"short", QByteArray(10, 'k'), false, false, "it holds 10 bytes where a key has 32"},
        {"long", QByteArray(64, 'a'), false, false, "more than 32"},
        {"folder", QByteArray(), true, false, "it is not a file"},
        {"unreadable", QByteArray(32, 'k'), false, true, "it cannot be read"},
    };
    for (const Case& c : cases) {
        if (c.unreadable && ::geteuid() == 0)
            continue;
        SCOPED_TRACE(c.name);
        ProgramHome home;
        ProgramLogFile log(home);
        const QString keyPath = SettingSecretKeyPath();
        ASSERT_EQ(QFileInfo(keyPath).absolutePath(), QFileInfo(home.ini()).absolutePath());
        if (c.directory) {
            ASSERT_TRUE(QDir().mkpath(keyPath));
        } else {
            WriteBytes(keyPath, c.content);
            if (c.unreadable) {
                ASSERT_EQ(::chmod(QFile::encodeName(keyPath).constData(), 0), 0);
            }
        }
        home.Set("SERVER", "DBPASSWORD", "typed-by-hand");

        const QString problem = SettingSecretKeyProblem();
        EXPECT_TRUE(problem.contains(keyPath)) << problem.toStdString();
        EXPECT_TRUE(problem.contains(c.reason)) << problem.toStdString();

        // The program still reaches its database with the typed password, which stays in clear, and the log says so.
        EXPECT_EQ(ReadDbAccount().password, "typed-by-hand");
        EXPECT_EQ(home.Get("SERVER", "DBPASSWORD"), "typed-by-hand");
        EXPECT_EQ(ClearDbPasswordKeys(), QStringList{"DBPASSWORD"});
        EXPECT_TRUE(EncryptSettingSecret("other").isEmpty());
        const QString logged = log.Text();
        EXPECT_TRUE(logged.contains(problem)) << logged.toStdString();
        EXPECT_TRUE(logged.contains("[SERVER] DBPASSWORD of " + home.ini() + " is kept in clear")) << logged.toStdString();
        EXPECT_FALSE(logged.contains("typed-by-hand"));

        // The start-up report names the file and the password left in clear.
        const QString report = ReportSettingSecretKeyProblem();
        EXPECT_TRUE(report.contains(keyPath)) << report.toStdString();
        EXPECT_TRUE(report.contains("DBPASSWORD")) << report.toStdString();
        EXPECT_FALSE(report.contains("typed-by-hand"));

        // A generated password is not dropped either: kept, and reported.
        WriteDbAdminAccount({"root", "generated-1"});
        EXPECT_EQ(ReadDbAdminAccount().password, "generated-1");
        EXPECT_TRUE(log.Text().contains("[SERVER] DBADMINPASSWORD of " + home.ini() + " is kept in clear"));
        EXPECT_FALSE(log.Text().contains("generated-1"));

        // The key file is what it was: no new key over it.
        if (c.directory) {
            EXPECT_TRUE(QFileInfo(keyPath).isDir());
        } else {
            ::chmod(QFile::encodeName(keyPath).constData(), 0600);
            EXPECT_EQ(ReadBytes(keyPath), c.content);
        }
    }
}

TEST(SettingSecretKey, MissingKeyIsMadeAndTheTypedPasswordEncrypted)
{
    ProgramHome home;
    ProgramLogFile log(home);
    const QString keyPath = SettingSecretKeyPath();
    home.Set("SERVER", "DBPASSWORD", "typed-by-hand");
    ASSERT_FALSE(QFileInfo::exists(keyPath));
    EXPECT_TRUE(SettingSecretKeyProblem().isEmpty());
    EXPECT_TRUE(ReportSettingSecretKeyProblem().isEmpty());

    EXPECT_EQ(ReadDbAccount().password, "typed-by-hand");
    EXPECT_EQ(ReadBytes(keyPath).size(), 32);
    EXPECT_EQ(ModeOf(keyPath), mode_t(0600));
    const QString stored = home.Get("SERVER", "DBPASSWORD");
    EXPECT_TRUE(stored.startsWith("enc:"));
    EXPECT_FALSE(stored.contains("typed-by-hand"));
    EXPECT_TRUE(ClearDbPasswordKeys().isEmpty());
    EXPECT_EQ(ReadDbAccount().password, "typed-by-hand");
    EXPECT_TRUE(ReportSettingSecretKeyProblem().isEmpty());
    EXPECT_FALSE(log.Text().contains(keyPath));

    // Without its key an encrypted value cannot be read, and reading it makes no new key (which could not open it).
    ASSERT_TRUE(QFile::remove(keyPath));
    EXPECT_EQ(DecryptSettingSecret(stored), "");
    EXPECT_FALSE(QFileInfo::exists(keyPath));
    EXPECT_TRUE(log.Text().contains("the key file " + keyPath + " does not exist")) << log.Text().toStdString();
}

TEST(SettingSecretKey, GoodKeyIsUsedAsItIs)
{
    ProgramHome home;
    ProgramLogFile log(home);
    const QString keyPath = SettingSecretKeyPath();
    QByteArray key(32, '\0');
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(i * 7 + 3);
    WriteBytes(keyPath, key);
    ::chmod(QFile::encodeName(keyPath).constData(), 0600);

    const QString box = EncryptSettingSecret("p@ss 비밀");
    ASSERT_TRUE(box.startsWith("enc:"));
    home.Set("SERVER", "DBPASSWORD", box);
    home.Set("SERVER", "DBADMINPASSWORD", "typed-admin");
    EXPECT_EQ(ReadDbAccount().password, "p@ss 비밀");
    EXPECT_EQ(ReadDbAdminAccount().password, "typed-admin");
    EXPECT_TRUE(home.Get("SERVER", "DBADMINPASSWORD").startsWith("enc:"));
    EXPECT_EQ(ReadDbAdminAccount().password, "typed-admin");
    WriteDbAccount({"tesk", "changed"});
    EXPECT_TRUE(home.Get("SERVER", "DBPASSWORD").startsWith("enc:"));
    EXPECT_EQ(ReadDbAccount().password, "changed");

    EXPECT_EQ(ReadBytes(keyPath), key);
    EXPECT_TRUE(SettingSecretKeyProblem().isEmpty());
    EXPECT_TRUE(ReportSettingSecretKeyProblem().isEmpty());
    EXPECT_FALSE(log.Text().contains(keyPath));
}
