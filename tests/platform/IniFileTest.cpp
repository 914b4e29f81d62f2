#include "Encoding.h"
#include "IniFile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace tz;

namespace {

QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

const char* const kSample =
    "[LOCAL]\r\n"
    "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)=JAPAN\r\n"
    "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)=  KALSEN-C  \r\n"
    "FILE_TYPE=1\r\n"
    "file_type=7\r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "Number=42abc\r\n"
    "Negative=-5\r\n"
    "Hex=0x1F\r\n"
    "Words=abc\r\n"
    "Eq=a=b\r\n"
    "; comment=1\r\n"
    "[Patient Info = 00]\r\n"
    "Name=Kim\r\n"
    "[local]\r\n"
    "FILE_TYPE=9\r\n"
    "Only2=yes\r\n";

} // namespace

TEST(IniFile, ReadsWithWindowsRules)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.ini", kSample);
    struct Case {
        const char* section;
        const char* key;
        const char* def;
        const char* expected;
    } cases[] = {
        {"LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "", "JAPAN"},
        {"local", "language(korea,japan,usa,russia)", "", "JAPAN"},
        {"LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)", "", "KALSEN-C"},
        {"LOCAL", "FILE_TYPE", "", "1"},          // first match wins inside the section
        {"LOCAL", "Only2", "none", "none"},       // first matching section only
        {"LOCAL", "Quoted", "", "  spaced  "},
        {"LOCAL", "Single", "", "x"},
        {"LOCAL", "Empty", "def", ""},
        {"LOCAL", "Eq", "", "a=b"},
        {"LOCAL", "; comment", "d", "d"},
        {"LOCAL", "Missing", "fallback", "fallback"},
        {"Patient Info = 00", "Name", "", "Kim"},
        {"patient info = 00", "NAME", "", "Kim"},
        {"Patient Info", "Name", "-", "-"},
        {"NoSection", "Name", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, path), QString::fromUtf8(c.expected))
            << c.section << "/" << c.key;
    EXPECT_EQ(GetPrivateProfileString("LOCAL", "x", "d", dir.filePath("missing.ini")), "d");
}

TEST(IniFile, ReadsIntegersFromLeadingDigits)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.ini", kSample);
    struct Case {
        const char* key;
        int def;
        int expected;
    } cases[] = {
        {"FILE_TYPE", -1, 1}, {"Number", 0, 42}, {"Negative", 0, -5}, {"Hex", 0, 31},
        {"Words", 9, 0},      {"Empty", 9, 9},   {"Missing", -1, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetPrivateProfileInt("LOCAL", c.key, c.def, path), c.expected) << c.key;
}

TEST(IniFile, WriteKeepsRestOfFileAndAppendsNewKeysAtSectionEnd)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "w.ini",
                                   "; head\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n");
    ASSERT_TRUE(WritePrivateProfileString("a", "NEW", "v", path));
    ASSERT_TRUE(WritePrivateProfileString("A", "X", "10", path));
    ASSERT_TRUE(WritePrivateProfileString("C", "z", "3", path));
    EXPECT_EQ(ReadAll(path), QByteArray("; head\r\n[A]\r\nx=10\r\nNEW=v\r\n\r\n[B]\r\ny=2\r\n[C]\r\nz=3\r\n"));
    // Null value deletes a key, null key a section.
    ASSERT_TRUE(WritePrivateProfileString("B", "y", QString(), path));
    ASSERT_TRUE(WritePrivateProfileString("C", QString(), QString(), path));
    EXPECT_EQ(ReadAll(path), QByteArray("; head\r\n[A]\r\nx=10\r\nNEW=v\r\n\r\n[B]\r\n"));
}

TEST(IniFile, ValueWithLineBreaksCannotAddKeysOrSections)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "inj.ini", "[Login]\r\nAuthority=N\r\n[SERVER]\r\nIP=10.0.0.5\r\n");
    struct Case {
        const char* value;
        const char* stored;
    } cases[] = {
        {"S\r\n[SERVER]\r\nIP=203.0.113.9", "S"},
        {"B\n[SERVER]\nIP=203.0.113.9\nDBPORT=1", "B"},
        {"\rIP=203.0.113.9", ""},
        {"N", "N"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WritePrivateProfileString("Login", "Authority", QString::fromUtf8(c.value), path)) << c.value;
        EXPECT_EQ(GetPrivateProfileString("Login", "Authority", "?", path), QString::fromUtf8(c.stored)) << c.value;
        EXPECT_EQ(GetPrivateProfileString("SERVER", "IP", "", path), "10.0.0.5") << c.value;
        EXPECT_EQ(GetPrivateProfileInt("SERVER", "DBPORT", 3306, path), 3306) << c.value;
        EXPECT_EQ(IniFile::SectionNames(path), QStringList({"Login", "SERVER"})) << c.value;
        EXPECT_EQ(IniFile::KeyNames(path, "Login"), QStringList({"Authority"})) << c.value;
    }
    // A key or section name with a line break is refused and the file stays as it was.
    const QByteArray before = ReadAll(path);
    EXPECT_FALSE(WritePrivateProfileString("Login", "ID\r\n[SERVER]\r\nIP", "x", path));
    EXPECT_FALSE(WritePrivateProfileString("Login]\n[SERVER", "IP", "x", path));
    EXPECT_EQ(ReadAll(path), before);
}

TEST(IniFile, NewFileIsCreatedWithSection)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.ini");
    ASSERT_TRUE(WritePrivateProfileString("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)", "KOREA", path));
    EXPECT_EQ(ReadAll(path), QByteArray("[LOCAL]\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=KOREA\r\n"));
    EXPECT_FALSE(WritePrivateProfileString("A", "b", "c", dir.filePath("no/such/folder/x.ini")));
}

TEST(IniFile, Utf16FileIsReadAndWrittenInItsForm)
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("[Patient Info = 00]\r\nName=김철수\r\n");
    const QString path = WriteFile(dir, "u.ini", QByteArray("\xFF\xFE") + ToUtf16LeBytes(text));
    EXPECT_EQ(GetPrivateProfileString("patient info = 00", "name", "", path), QStringLiteral("김철수"));
    ASSERT_TRUE(WritePrivateProfileString("Patient Info = 00", "Memo", QStringLiteral("日本語"), path));
    const QByteArray bytes = ReadAll(path);
    ASSERT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(FromUtf16LeBytes(bytes.mid(2)), text + QStringLiteral("Memo=日本語\r\n"));

    const QString created = dir.filePath("created.ini");
    ASSERT_TRUE(IniFile::CreateUnicodeFile(created));
    ASSERT_TRUE(WritePrivateProfileString("S", "k", QStringLiteral("값"), created));
    EXPECT_EQ(ReadAll(created), QByteArray("\xFF\xFE") + ToUtf16LeBytes(QStringLiteral("[S]\r\nk=값\r\n")));
    EXPECT_EQ(GetPrivateProfileString("S", "K", "", created), QStringLiteral("값"));
}

TEST(IniFile, EightBitAndUtf8BomFilesKeepTheirForm)
{
    QTemporaryDir dir;
    const QString plain = WriteFile(dir, "p.ini", "[S]\nk=\xEA\xB0\x92\n");
    ASSERT_TRUE(WritePrivateProfileString("S", "n", "1", plain));
    EXPECT_EQ(ReadAll(plain), QByteArray("[S]\nk=\xEA\xB0\x92\nn=1\n"));
    const QString bom = WriteFile(dir, "b.ini", "\xEF\xBB\xBF[S]\r\nk=v\r\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "", bom), "v");
    ASSERT_TRUE(WritePrivateProfileString("S", "k", "w", bom));
    EXPECT_EQ(ReadAll(bom), QByteArray("\xEF\xBB\xBF[S]\r\nk=w\r\n"));
}

TEST(IniFile, FileFromAnotherEncodingKeepsItsBytesOnWrite)
{
    QTemporaryDir dir;
    // EUC-KR bytes (not valid UTF-8) in a value written on another system.
    const QByteArray euc("[SETTING]\r\nHospital=\xC4\xA1\xB0\xFA\r\nPort=104\r\n");
    const QString path = WriteFile(dir, "e.ini", euc);
    EXPECT_EQ(GetPrivateProfileString("setting", "port", "", path), "104");
    ASSERT_TRUE(WritePrivateProfileString("SETTING", "Port", "11112", path));
    ASSERT_TRUE(WritePrivateProfileString("SETTING", "Name", QStringLiteral("치과"), path));
    EXPECT_EQ(ReadAll(path), QByteArray("[SETTING]\r\nHospital=\xC4\xA1\xB0\xFA\r\nPort=11112\r\nName=") +
                                 QStringLiteral("치과").toUtf8() + "\r\n");
    EXPECT_EQ(GetPrivateProfileString("SETTING", "Name", "", path), QStringLiteral("치과"));
    EXPECT_EQ(GetPrivateProfileInt("SETTING", "Port", 0, path), 11112);
}

TEST(IniFile, ListsSectionsAndKeys)
{
    QTemporaryDir dir;
    const QString path = WriteFile(dir, "a.ini", kSample);
    EXPECT_EQ(IniFile::SectionNames(path), (QStringList{"LOCAL", "Patient Info = 00", "local"}));
    EXPECT_EQ(IniFile::KeyNames(path, "Patient Info = 00"), QStringList{"Name"});
}

TEST(IniFile, ConcurrentWritersAndReadersNeverSeeHalfAFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("c.ini");
    const QString big(20000, QLatin1Char('x'));
    ASSERT_TRUE(WritePrivateProfileString("S", "k0", big, path));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            if (GetPrivateProfileString("S", "k0", "", path) != big)
                ++bad;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i)
                WritePrivateProfileString("S", QStringLiteral("t%1_%2").arg(t).arg(i), big.left(100), path);
        });
    for (auto& w : writers)
        w.join();
    stop = true;
    reader.join();
    EXPECT_EQ(bad.load(), 0);
    // No write was lost.
    EXPECT_EQ(IniFile::KeyNames(path, "S").size(), 1 + 4 * 25);
}

TEST(IniFile, WholeFileReadAnswersAsTheSingleReads)
{
    QTemporaryDir dir;
    const QString sample = WriteFile(dir, "a.ini", kSample);
    const QString utf16 = WriteFile(dir, "u.ini", QByteArray("\xFF\xFE") +
                                                      ToUtf16LeBytes(QStringLiteral("[Patient Info = 00]\r\nName=김철수\r\n"
                                                                                    "[DISPLAY]\r\nGrid Gap=12\r\n")));
    const QString bom = WriteFile(dir, "b.ini", "\xEF\xBB\xBF[S]\r\nk=v\r\nn=0x10\r\n");
    const QString euc = WriteFile(dir, "e.ini", "[SETTING]\r\nHospital=\xC4\xA1\xB0\xFA\r\nPort=104\r\n");
    const QString odd = WriteFile(dir, "o.ini",
                                  "k0=before any section\n[]\nempty=1\n[ Spaced ]\n  Key One = 1 \n[PATIENT_INFO]\n"
                                  "DateTaken=0\nDateTaken=1=x\n[X\nopen=2\n[Y]\n=novalue\nnoequals\n");
    const QString missing = dir.filePath("missing.ini");
    struct Case {
        QString path;
        const char* section;
        const char* key;
    } cases[] = {
        {sample, "LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"}, {sample, "local", "language(korea,japan,usa,russia)"},
        {sample, "LOCAL", "MODE(FALMERO,KALSEN-C,KALSEN,BREVON-C,BREVON,TMJ)"}, {sample, "LOCAL", "FILE_TYPE"},
        {sample, "LOCAL", "Only2"}, {sample, "LOCAL", "Quoted"}, {sample, "LOCAL", "Single"}, {sample, "LOCAL", "Empty"},
        {sample, "LOCAL", "Eq"}, {sample, "LOCAL", "; comment"}, {sample, "LOCAL", "Missing"},
        {sample, "LOCAL", "Number"}, {sample, "LOCAL", "Negative"}, {sample, "LOCAL", "Hex"}, {sample, "LOCAL", "Words"},
        {sample, "Patient Info = 00", "Name"}, {sample, "patient info = 00", "NAME"}, {sample, "Patient Info", "Name"},
        {sample, "NoSection", "Name"}, {sample, " LOCAL ", " FILE_TYPE "},
        {utf16, "patient info = 00", "name"}, {utf16, "DISPLAY", "Grid Gap"}, {utf16, "DISPLAY", "Grid Thickness"},
        {bom, "S", "k"}, {bom, "s", "N"}, {euc, "setting", "port"}, {euc, "SETTING", "Hospital"},
        {odd, "", "k0"}, {odd, "", "empty"}, {odd, "spaced", "key one"}, {odd, "PATIENT_INFO", "DateTaken=1"},
        {odd, "PATIENT_INFO", "DateTaken"}, {odd, "X", "open"}, {odd, "Y", ""}, {odd, "Y", "noequals"},
        {missing, "LOCAL", "FILE_TYPE"},
    };
    for (const Case& c : cases) {
        const IniFile::Contents all = IniFile::ReadAll(c.path);
        for (const char* def : {"", "d", "7"})
            EXPECT_EQ(all.String(c.section, c.key, def), IniFile::ReadString(c.path, c.section, c.key, def))
                << c.path.toStdString() << " [" << c.section << "] " << c.key;
        for (int def : {-1, 0, 9})
            EXPECT_EQ(all.Int(c.section, c.key, def), IniFile::ReadInt(c.path, c.section, c.key, def))
                << c.path.toStdString() << " [" << c.section << "] " << c.key;
        EXPECT_EQ(all.Contains(c.section, c.key),
                  IniFile::ReadString(c.path, c.section, c.key, "\x01") != QStringLiteral("\x01"));
    }
    // The values themselves, so that agreeing on a wrong answer does not pass.
    EXPECT_EQ(IniFile::ReadAll(sample).String("LOCAL", "FILE_TYPE"), "1");
    EXPECT_EQ(IniFile::ReadAll(utf16).String("Patient Info = 00", "Name"), QStringLiteral("김철수"));
    EXPECT_EQ(IniFile::ReadAll(euc).Int("SETTING", "Port", 0), 104);
    EXPECT_EQ(IniFile::ReadAll(odd).String("PATIENT_INFO", "DateTaken=1", "1"), "1");
    IniFile::Contents none;
    EXPECT_FALSE(none.Load(missing));
    EXPECT_EQ(none.Int("LOCAL", "FILE_TYPE", 5), 5);
}
