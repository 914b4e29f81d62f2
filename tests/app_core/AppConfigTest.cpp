/*
 * Checks how the program reads and writes its settings: the main ini file, the values derived from
 * it, the language packs, the logging of refused ini writes and the lock that shows a running
 * instance. Tests that use the main ini create a Home first, because functions without a path
 * argument, such as GetDicomCharacterSet, look the file up themselves. The UID root, selected
 * language, default locale, day log path and environment outlive a single test, so tests that
 * change them mostly set them again before they end.
 */
#include "AppConfig.h"
#include "AppInstance.h"
#include "ImageSettings.h"
#include "LanguagePack.h"
#include "LogFile.h"

#include "DicomUid.h"
#include "Encoding.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "common/ProgramHome.h"

namespace {

// The ASSERT inside Set ends only Set itself: a failed write is reported, but the calling test
// runs on with the file as it was.
struct Home : ProgramHome {
    void Set(const char* section, const char* key, const QString& value)
    {
        ASSERT_TRUE(WritePrivateProfileString(section, key, value, GetMainIniPath()));
    }
};

} // namespace

TEST(AppConfig, MainIniAndFoldersLieInTheProgramFolder)
{
    Home h;
    EXPECT_EQ(GetMainIniPath(), h.path() + "/ViriVedoza.ini");
    EXPECT_EQ(GetExeFolder(), h.path() + "/");
    // The second call meets a folder that already exists and must leave it in place.
    CreateTempDownFolder();
    CreateTempDownFolder();
    EXPECT_TRUE(QDir(h.path() + "/TempDown").exists());
}

TEST(AppConfig, UidRootComesFromTheDicomSection)
{
    Home h;
    EXPECT_TRUE(LoadUidRootSetting());  // no key: the default
    EXPECT_EQ(tz::UidRoot(), tz::DefaultUidRoot());
    // This root has 26 characters and is accepted; the one tried later has 42 and is refused,
    // which also puts the default back instead of keeping the previous root. NewUid appends its
    // own part to the root, and a DICOM UID may have no more than 64 characters in total.
    h.Set("DICOM", "DerivedImageUidRoot", QStringLiteral("1.2.826.0.1.3680043.9.7777"));
    EXPECT_TRUE(LoadUidRootSetting());
    EXPECT_EQ(tz::UidRoot(), QStringLiteral("1.2.826.0.1.3680043.9.7777"));
    EXPECT_TRUE(tz::NewUid().startsWith("1.2.826.0.1.3680043.9.7777."));
    h.Set("DICOM", "DerivedImageUidRoot", QStringLiteral("1.2.826.0.1.3680043.9.7777.123456789.12345"));
    EXPECT_FALSE(LoadUidRootSetting());  // too long
    EXPECT_EQ(tz::UidRoot(), tz::DefaultUidRoot());
    // The root is process-wide and does not go away with Home, so it is set again for the tests
    // that follow.
    tz::SetUidRoot(QString());
}

// Index, Korean test and character set are looked up separately and can disagree. A missing key
// gives index 2, the same as USA, but the Korean character set. "korea" in lower case gets index
// 0, as the unknown "MARS" does, yet it is not Korean and gets the plain character set.
TEST(AppConfig, LanguageIndexKoreanTestAndDicomCharacterSet)
{
    Home h;
    struct Case {
        const char* value; // nullptr: key missing
        int index;
        bool korean;
        const char* charset;
    } cases[] = {
        {nullptr, 2, false, "\\ISO 2022 IR 149"}, // the two functions have different defaults
        {"KOREA", 0, true, "\\ISO 2022 IR 149"},
        {"korea", 0, false, "ISO 2022 IR 6"},
        {"JAPAN", 1, false, "ISO 2022 IR 87\\ISO 2022 IR 159\\ISO 2022 IR 13\\ISO_IR 13"},
        {"USA", 2, false, "ISO 2022 IR 6"},
        {"RUSSIA", 3, false, "ISO 2022 IR 144"},
        {"CHINA", 4, false, "ISO_IR 192"},
        {"TURKISH", 5, false, "ISO 2022 IR 6"},
        {"TAIWAN", 6, false, "ISO_IR 192"},
        {"FRANCE", 7, false, "ISO_IR 192"},
        {"SPAIN", 8, false, "ISO_IR 192"},
        {"PORTUGAL", 9, false, "ISO_IR 192"},
        {"GERMANY", 10, false, "ISO_IR 192"},
        {"VIETNAM", 11, false, "ISO 2022 IR 6"},
        {"MARS", 0, false, "ISO 2022 IR 6"},
    };
    const QString ini = GetMainIniPath();
    for (const Case& c : cases) {
        // Each case starts without a file, so the nullptr case really has no key and no value is
        // left from the case before.
        QFile::remove(ini);
        if (c.value)
            h.Set("LOCAL", kLanguageKey, c.value);
        EXPECT_EQ(GetLanguageIndex(ini), c.index) << (c.value ? c.value : "(none)");
        EXPECT_EQ(IsKoreanLanguage(ini), c.korean) << (c.value ? c.value : "(none)");
        EXPECT_EQ(GetDicomCharacterSet(), QString::fromLatin1(c.charset)) << (c.value ? c.value : "(none)");
        // The settings snapshot answers as these functions do.
        const tz::LanguageSettings snapshot = tz::ImageSettings::FromFile(ini).language;
        EXPECT_EQ(snapshot.Index(), c.index) << (c.value ? c.value : "(none)");
        EXPECT_EQ(snapshot.DicomCharacterSet(), QString::fromLatin1(c.charset)) << (c.value ? c.value : "(none)");
    }
    // A Thai locale gives UTF-8 whatever the file says.
    QLocale::setDefault(QLocale(QLocale::Thai, QLocale::Thailand));
    // The file still holds "MARS" from the last case, which gave ISO 2022 IR 6 above, so this
    // answer can only come from the locale.
    EXPECT_EQ(GetDicomCharacterSet(), "ISO_IR 192");
    EXPECT_EQ(tz::ImageSettings::FromFile(ini).language.DicomCharacterSet(), "ISO_IR 192");
    // Left at Thai, the default locale would turn the character set into ISO_IR 192 for later
    // tests in the process too.
    QLocale::setDefault(QLocale::c());
}

// The mode is found by searching for names inside the value, with case respected, so the order of
// the tests matters. "V-LUMA_ALL" must be tried before "V-LUMA", or it would give 6 instead of 7.
// "BREVON_TMJ" gives 2 because TMJ wins over BREVON, and "X-FALMERO-KALSEN" gives 0 because
// FALMERO wins over KALSEN.
TEST(AppConfig, DeviceModeCodes)
{
    struct Case {
        const char* value;
        int code;
    } cases[] = {
        {"FALMERO", 0},     {"KALSEN-C", 1},  {"KALSEN", 1},      {"TMJ", 2},       {"BREVON-C", 3},
        {"BREVON", 3},      {"V-LUMA_ALL", 7}, {"V-LUMA", 6},     {"ARC-Z_ALL", 10}, {"ARC-Z", 9},
        {"BREVON_TMJ", 2},  {"kalsen", -1},   {"", -1},           {"OTHER", -1},    {"X-FALMERO-KALSEN", 0},
    };
    Home h;
    for (const Case& c : cases) {
        EXPECT_EQ(GetDeviceModeFor(c.value), c.code) << c.value;
        h.Set("LOCAL", kModeKey, c.value);
        EXPECT_EQ(GetDeviceMode(GetMainIniPath()), c.code) << c.value;
    }
    // This file was never created; it gives the same -1 as an unknown name.
    EXPECT_EQ(GetDeviceMode(h.filePath("none.ini")), -1);
}

// The low byte of the id does not decide alone: 0x3409 gives 0 but 0x3809 gives 129, and 0x0404
// gives 136 but 0x0804 gives 134. Ids as different as 0x4401, 0x4009 and 0x0407 all end at 129.
TEST(AppConfig, FontCharsetOfSystemLanguage)
{
    struct Case {
        std::uint16_t id;
        int charset;
    } cases[] = {
        {0x0401, 178}, {0x4001, 178}, {0x4401, 129}, {0x0409, 0},   {0x3409, 0},   {0x3809, 129}, {0x4009, 129},
        {0x040A, 238}, {0x0C0A, 238}, {0x500A, 238}, {0x0404, 136}, {0x0C04, 136}, {0x0804, 134}, {0x1004, 134},
        {0x1404, 134}, {0x0411, 128}, {0x0419, 204}, {0x0408, 161}, {0x040D, 177}, {0x041E, 222}, {0x041F, 162},
        {0x042A, 163}, {0x0412, 129}, {0x0407, 129},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetFontCharsetForLangId(c.id), c.charset) << std::hex << c.id;
}

TEST(AppConfig, TextsOfTheSelectedLanguageWithEnglishFallback)
{
    InitLangKind(2);
    EXPECT_EQ(GetSelectedLanguagePack(), 2);
    // Kept because the Japanese lookup below must return exactly this text.
    const QString english = GetMultiString(20, 90);
    EXPECT_TRUE(english.startsWith("The program is already running."));
    EXPECT_TRUE(english.contains('\n'));
    InitLangKind(0);
    EXPECT_TRUE(GetMultiString(20, 90).startsWith(QStringLiteral("프로그램이 이미 실행 중입니다.")));
    EXPECT_EQ(GetMultiString(14, 7), QStringLiteral("프로그램 정보"));
    // Japanese has no text of its own here: English.
    InitLangKind(1);
    EXPECT_EQ(GetMultiString(20, 90), english);
    EXPECT_EQ(GetMultiString(9999, 1), QString());
    // An unknown index keeps the selected language.
    InitLangKind(42);
    EXPECT_EQ(GetSelectedLanguagePack(), 1);
}

TEST(AppConfig, EveryShippedPackParsesAndKoreanCoversEnglish)
{
    const auto english = tz::LanguagePack::Parse([] {
        QFile f(tz::LanguagePack::ResourcePath("USA"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll());
    }());
    // With an empty English map the loop over its keys would check nothing and pass.
    ASSERT_FALSE(english.isEmpty());
    for (int i = 0; i < 12; ++i)
        EXPECT_TRUE(QFile::exists(tz::LanguagePack::ResourcePath(GetLanguageName(i)))) << i;
    QFile k(tz::LanguagePack::ResourcePath("KOREA"));
    ASSERT_TRUE(k.open(QIODevice::ReadOnly));
    const auto korean = tz::LanguagePack::Parse(QString::fromUtf8(k.readAll()));
    // Goes through the English keys only, so extra Korean texts are not reported. A key holds the
    // section in its upper 32 bits and the index in the lower 32, which the message takes apart
    // again.
    for (auto it = english.constBegin(); it != english.constEnd(); ++it)
        EXPECT_TRUE(korean.contains(it.key())) << "Korean text missing for section " << (it.key() >> 32) << " index "
                                                << (it.key() & 0xFFFFFFFF);
}

TEST(AppConfig, PackParserRules)
{
    // Three entries remain. The first value of a repeated key wins, so "second" is dropped; the
    // section [x] is not a number, so its line is dropped as well. Spaces around a value stay, a
    // carriage return at the line end does not. Backslash-n becomes a line break, a doubled
    // backslash becomes one, and an unknown escape such as \q stays as written.
    const auto t = tz::LanguagePack::Parse("; c\n[5]\n1=a\\nb\n2= spaced \n1=second\n[x]\n3=ignored\n[6]\r\n3=c:\\\\d\\q\r\n");
    EXPECT_EQ(t.value((5ull << 32) | 1), "a\nb");
    EXPECT_EQ(t.value((5ull << 32) | 2), " spaced ");
    EXPECT_EQ(t.value((6ull << 32) | 3), "c:\\d\\q");
    EXPECT_EQ(t.size(), 3);
}

TEST(AppConfig, WriteIniStringRetryGivesUpAfter200Attempts)
{
    QTemporaryDir dir;
    // The folder does not exist and is not created, so every attempt fails until the limit is
    // reached.
    EXPECT_FALSE(WriteIniStringRetry("S", "k", "v", dir.filePath("no/folder/x.ini")));
    EXPECT_EQ(LastWriteIniStringRetryAttempts(), 200);
    EXPECT_TRUE(WriteIniStringRetry("S", "k", "v", dir.filePath("x.ini")));
    EXPECT_EQ(LastWriteIniStringRetryAttempts(), 1);
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", dir.filePath("x.ini")), "v");
}

// A write the INI layer refuses is logged with the reason it gives, naming the file; the file stays as it was.
TEST(AppConfig, RefusedIniWriteIsLoggedWithItsReason)
{
    QTemporaryDir dir;
    const QString log = dir.filePath("program-log.txt");
    SetDayLogPath(log);
    // The length is given because the bytes contain zeros; without it the array would end after
    // the first 8 bytes.
    const QByteArray binary("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    const QString path = dir.filePath("binary.ini");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(binary);
    }
    EXPECT_FALSE(WriteIniString("SETTING", "Port", "104", path));
    // Leaves one log line for the whole call, not one for each attempt; the count of three lines
    // below depends on it.
    EXPECT_FALSE(WriteIniStringRetry("SERVER", "IP", "10.0.0.1", path));
    const QString missingFolder = dir.filePath("no/folder/x.ini");
    EXPECT_FALSE(WriteIniString("S", "k", "v", missingFolder));
    EXPECT_TRUE(WriteIniString("S", "k", "v", dir.filePath("good.ini")));
    // Ends logging into the temporary folder before the log is read and the folder is removed.
    SetDayLogPath(QString());

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), binary);
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QStringList lines = tz::DecodeTextFile(logFile.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_TRUE(lines[0].startsWith("[ERR]"));
    EXPECT_TRUE(lines[0].contains("[SETTING] Port")) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(path + " is not a text file")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("[SERVER] IP")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(path + " is not a text file")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains(missingFolder)) << lines[2].toStdString();
}

TEST(AppInstance, LanguageIdAndDuplicateLock)
{
    QTemporaryDir runtime;
    // Must come before the first lock call: the test expects that no instance is running at the
    // start, so it uses a runtime folder of its own.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    SetAppLangId(0x7C04);
    EXPECT_EQ(GetAppLangId(), 0x7C04);
    EXPECT_FALSE(IsTeskZirureRunning());
    // False is the good result here: no other holder was found and the lock is now held, as the
    // next check shows. IsTeskZirureRunning then also reports the lock of this same process.
    EXPECT_FALSE(AcquireDuplicateMutex());
    EXPECT_TRUE(IsDuplicateMutexHeld());
    EXPECT_TRUE(IsTeskZirureRunning());
    CloseDuplicateMutex();
    EXPECT_FALSE(IsDuplicateMutexHeld());
    EXPECT_FALSE(IsTeskZirureRunning());
    qunsetenv("XDG_RUNTIME_DIR");
}
