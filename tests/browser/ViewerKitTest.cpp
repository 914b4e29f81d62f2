// The viewer kit for patient media: its list, the refresh of the kit folder, and the settings file that leaves the
// workstation without its server, login and account entries.
#include "ViewerKit.h"

#include "IniFile.h"
#include "common/RunTool.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, so a test can name a path in a folder that does not exist yet,
// and truncates, so nothing of an earlier file remains.
void Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    // ASSERT_TRUE returns from the current function, which must therefore be void. A failed open
    // marks the test as failed but does not stop the caller.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A file that cannot be opened reads as empty, just like an empty one. A check that some text is
// absent therefore needs another check that the file was written.
QByteArray Get(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A settings file as the program writes it: database account, login, shares, a face-upload account, and a later
// repeat of one section that the program never reads but whose bytes would travel.
const char kIni[] =
    "[SERVER]\r\nIP=10.0.0.5\r\nDBPORT=3306\r\nDBUSER=tesk\r\nDBPASSWORD=enc:Zm9vYmFy\r\n"
    "DBADMINUSER=root\r\nDBADMINPASSWORD=rootpw\r\n"
    "[LOCAL]\r\nFILE_TYPE=1\r\nLANGUAGE(KOREA,JAPAN,USA,RUSSIA)=KOREA\r\nShareMountRoot=/mnt/clinic\r\n"
    "[Login]\r\nID=drkim\r\nPassword=enc:c2VjcmV0\r\nSave Password=1\r\nAutoLogin=1\r\n"
    "[SETTING]\r\n3DView=8\r\nAutoInsertID=1\r\nDB(MySQL,MSSQL)=MySQL\r\n"
    "[FaceSendSet]\r\nHospitalID=123456789\r\nTCPServerIP=192.0.2.7\r\nTrdSendPopupMenu=1\r\n"
    "[Dicom_Setting]\r\nSendFlag=1\r\nNodeUser=pacs\r\nNodePwd=pacspw\r\n"
    "[PATIENT_INFO]\r\nshowid=1\r\nHospital=\xed\x95\x9c\xea\xb8\x80 \xec\xb9\x98\xea\xb3\xbc\r\n"
    "[login]\r\nuse_check_pw=1\r\n"
    "[setting]\r\nPassword=late\r\nNewLogo=2\r\n";

}  // namespace

TEST(ViewerKit, ListLinesNeedTwoSingleNames)
{
    // A tab separates names that contain spaces, as in Read Me.txt; without a tab, a run of spaces
    // separates them. The trailing space and carriage return after the first pair are trimmed.
    // Dropped are comments, blank lines, one name alone, three or more words without a tab, and
    // any name that is ".." or contains a slash, on either side.
    const auto list = ParseViewerKitList(QStringLiteral(
        "# comment\n; other comment\n\n tesk-zirure\ttesk-zirure \r\nViriVedoza.ini   ViriVedoza.ini\n"
        "Read Me.txt\tRead Me.txt\n../escape\tx\nx\t..\none\ntwo three four\nsub/dir\tx\n"));
    const std::vector<VIEWER_KIT_FILE> expected{{"tesk-zirure", "tesk-zirure"},
                                                {"ViriVedoza.ini", "ViriVedoza.ini"},
                                                {"Read Me.txt", "Read Me.txt"}};
    EXPECT_EQ(list, expected);
    // The program's own list: our program and its settings file, never the encryption key beside them.
    const auto own = ViewerKitList();
    // Only membership is checked, so the built-in list may grow or be reordered without touching
    // this test.
    EXPECT_NE(std::find(own.begin(), own.end(), VIEWER_KIT_FILE{"tesk-zirure", "tesk-zirure"}), own.end());
    EXPECT_NE(std::find(own.begin(), own.end(), VIEWER_KIT_FILE{"ViriVedoza.ini", "ViriVedoza.ini"}), own.end());
    for (const VIEWER_KIT_FILE& f : own)
        EXPECT_FALSE(f.source.endsWith(".key", Qt::CaseInsensitive)) << f.source.toStdString();
}

TEST(ViewerKit, PrivateNames)
{
    struct Case { const char* name; bool section; bool key; };
    // Each name is tried both as a section and as a key, and the answers are independent: Login is
    // private as both, SERVER only as a section. Case does not matter for sections. A plain "ends
    // in ID" rule would fail here, since STORAGE_ID and HospitalID are private while AutoInsertID
    // and showid are not.
    const Case cases[] = {
        {"SERVER", true, false},   {"server", true, false},      {"Login", true, true},      {"LOGIN", true, true},
        {"Loing", true, false},    {"LOCAL", false, false},      {"ID", false, true},        {"DBUSER", false, true},
        {"DBPASSWORD", false, true}, {"Password", false, true},  {"Save Password", false, true},
        {"NodePwd", false, true},  {"HospitalID", false, true},  {"ShareMountRoot", false, true},
        {"STORAGE_ID", false, true}, {"AutoInsertID", false, false}, {"showid", false, false},
        {"3DView", false, false},  {"TCPServerIP", false, false}, {"SendFlag", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsPrivateIniSection(c.name), c.section);
        EXPECT_EQ(IsPrivateIniKey(c.name), c.key);
    }
}

TEST(ViewerKit, MediaIniKeepsSettingsAndDropsAccounts)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("ViriVedoza.ini"), dst = dir.filePath("kit/ViriVedoza.ini");
    Put(src, QByteArray(kIni));
    QDir().mkpath(dir.filePath("kit"));
    // An older copy is already in place, so the test also shows that the result replaces it and is
    // not merged into it.
    Put(dst, "[SERVER]\r\nDBPASSWORD=stale\r\n");
    QString error;
    ASSERT_TRUE(WriteMediaIni(src, dst, &error)) << error.toStdString();
    EXPECT_EQ(Get(src), QByteArray(kIni));  // the workstation's file is untouched

    using tz::IniFile::ReadString;
    auto r = [&](const char* s, const char* k) { return ReadString(dst, s, k, "<none>"); };
    EXPECT_EQ(r("LOCAL", "FILE_TYPE"), "1");
    EXPECT_EQ(r("LOCAL", "LANGUAGE(KOREA,JAPAN,USA,RUSSIA)"), "KOREA");
    EXPECT_EQ(r("SETTING", "3DView"), "8");
    EXPECT_EQ(r("SETTING", "AutoInsertID"), "1");
    EXPECT_EQ(r("SETTING", "NewLogo"), "<none>");  // the repeat was never read, and still is not
    EXPECT_EQ(r("FaceSendSet", "TCPServerIP"), "192.0.2.7");
    EXPECT_EQ(r("Dicom_Setting", "SendFlag"), "1");
    EXPECT_EQ(r("PATIENT_INFO", "Hospital"), QString::fromUtf8("한글 치과"));
    // Only the first entry spells out std::pair; the element type is deduced from it and the bare
    // braces convert to it.
    for (auto [s, k] : {std::pair{"SERVER", "IP"}, {"SERVER", "DBPASSWORD"}, {"Login", "ID"}, {"Login", "Password"},
                        {"LOCAL", "ShareMountRoot"}, {"FaceSendSet", "HospitalID"}, {"Dicom_Setting", "NodeUser"},
                        {"Dicom_Setting", "NodePwd"}, {"login", "use_check_pw"}})
        EXPECT_EQ(r(s, k), "<none>") << s << " " << k;

    // The bytes themselves carry none of it (a repeated section, a stale copy).
    const QByteArray bytes = Get(dst);
    // These are searched as plain substrings, so a setting added to kIni that is meant to be kept
    // must not contain one of them; "template", for example, would trip "late".
    for (const char* secret : {"rootpw", "Zm9vYmFy", "c2VjcmV0", "drkim", "123456789", "pacspw", "late", "stale",
                               "/mnt/clinic", "10.0.0.5"})
        EXPECT_FALSE(bytes.contains(secret)) << secret;

    // An independent reader sees the same sections and no account key.
    const QString script = QStringLiteral(
        "import configparser,sys\n"
        "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
        "c.optionxform=str\n"
        "c.read(sys.argv[1],encoding='utf-8')\n"
        "print(','.join(c.sections()))\n"
        "print(','.join(k for s in c.sections() for k in c[s]))\n");
    // The script reads dst as sys.argv[1]. It accepts repeated sections, leaves percent signs
    // alone and keeps the case of keys, which configparser would otherwise lower.
    const ToolResult py = RunTool("python3", {"-c", script, dst});
    ASSERT_EQ(py.code, 0) << py.out.toStdString();
    const QStringList lines = py.out.trimmed().split('\n');
    // Guards the indexing below. If no key survived, the second line would be blank, trimmed would
    // remove it, and only one line would be left.
    ASSERT_EQ(lines.size(), 2);
    // The order is compared too: SETTING is expected last and once, although kIni has it ahead of
    // FaceSendSet.
    EXPECT_EQ(lines[0].trimmed(), "LOCAL,FaceSendSet,Dicom_Setting,PATIENT_INFO,SETTING");
    // Key names that contain commas are split as well, so LANGUAGE(KOREA,JAPAN,USA,RUSSIA) is
    // tested as four pieces.
    for (const QString& key : lines[1].trimmed().split(','))
        EXPECT_FALSE(IsPrivateIniKey(key)) << key.toStdString();
}

TEST(ViewerKit, MediaIniKeepsAUnicodeFileUnicode)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("ViriVedoza.ini"), dst = dir.filePath("out.ini");
    ASSERT_TRUE(tz::IniFile::CreateUnicodeFile(src));
    ASSERT_TRUE(tz::IniFile::WriteString(src, "SERVER", "DBPASSWORD", "pw"));
    ASSERT_TRUE(tz::IniFile::WriteString(src, "LOCAL", "Clinic", QString::fromUtf8("서울 치과")));
    ASSERT_TRUE(tz::IniFile::WriteString(src, "LOCAL", "DBUSER", "tesk"));
    ASSERT_TRUE(WriteMediaIni(src, dst));
    const QByteArray bytes = Get(dst);
    ASSERT_GE(bytes.size(), 2);
    // FF FE is the UTF-16 little-endian byte order mark. The cast matters because a signed char
    // would hold 0xFF as -1 and never compare equal.
    EXPECT_EQ(uchar(bytes[0]), 0xFF);
    EXPECT_EQ(uchar(bytes[1]), 0xFE);
    EXPECT_EQ(tz::IniFile::ReadString(dst, "LOCAL", "Clinic"), QString::fromUtf8("서울 치과"));
    // The private section is gone with its header, not just emptied.
    EXPECT_EQ(tz::IniFile::SectionNames(dst), QStringList{"LOCAL"});
    EXPECT_EQ(tz::IniFile::KeyNames(dst, "LOCAL"), QStringList{"Clinic"});
}

TEST(ViewerKit, SettingsThatCannotBeCleanedLeaveNoCopy)
{
    QTemporaryDir dir;
    const QString src = dir.filePath("ViriVedoza.ini"), dst = dir.filePath("kit.ini");
    // The length 28 is given because the bytes include zeros, and without it the array would end
    // after "[SERVER]". It must follow any change to the text: 8 + 5 + 12 + 3. The literal is
    // split before DBPASSWORD because D and B are hex digits and would be read as part of \x02.
    Put(src, QByteArray("[SERVER]\0\0\0\x01\x02" "DBPASSWORD=x\xff\x00\x00", 28));
    Put(dst, "[SERVER]\r\nDBPASSWORD=old\r\n");
    EXPECT_FALSE(WriteMediaIni(src, dst));
    // On failure the earlier copy goes too, so no old password stays behind.
    EXPECT_FALSE(QFileInfo::exists(dst));
    // Names that begin with a dot are hidden on Unix; without QDir::Hidden this list would be
    // empty even if a partial file remained.
    EXPECT_TRUE(QDir(dir.path()).entryList({".*part"}, QDir::Files | QDir::Hidden).isEmpty());
}

TEST(ViewerKit, RefreshOverwritesCopiesAndSkipsWhatIsMissing)
{
    QTemporaryDir home;
    const QString kit = ViewerKitFolder(home.path());
    EXPECT_EQ(kit, home.path() + "/Tesk-Viewer");
    // The first entry has different names on the two sides, which shows that the copy takes the
    // second name. The second entry has no source file in home.
    const std::vector<VIEWER_KIT_FILE> list{{"prog", "prog-on-media"}, {"absent.bin", "absent.bin"},
                                            {"ViriVedoza.ini", "ViriVedoza.ini"}};
    Put(home.filePath("prog"), "new program bytes");
    Put(home.filePath("ViriVedoza.ini"), "[SERVER]\r\nDBPASSWORD=pw\r\n[LOCAL]\r\nFILE_TYPE=0\r\n");

    // No kit folder: nothing is written and none is made.
    EXPECT_TRUE(RefreshViewerKit(home.path(), list).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(kit));

    QDir().mkpath(kit);
    // The old content is longer than the new, so writing over it without truncating would leave a
    // tail that the comparison below catches.
    Put(kit + "/prog-on-media", "old program bytes that were longer");
    Put(kit + "/absent.bin", "kept");
    // The result holds the names in the kit, in list order, of the files actually refreshed;
    // absent.bin is left out and its old copy stays. The extra parentheses keep the macro from
    // splitting its arguments at the comma inside the braces.
    EXPECT_EQ(RefreshViewerKit(home.path(), list), (QStringList{"prog-on-media", "ViriVedoza.ini"}));
    EXPECT_EQ(Get(kit + "/prog-on-media"), "new program bytes");
    EXPECT_EQ(Get(kit + "/absent.bin"), "kept");
    EXPECT_EQ(tz::IniFile::ReadString(kit + "/ViriVedoza.ini", "LOCAL", "FILE_TYPE"), "0");
    // The settings file goes through the same removal of private entries here and is not copied
    // byte for byte like the program.
    EXPECT_FALSE(Get(kit + "/ViriVedoza.ini").contains("DBPASSWORD"));
    EXPECT_TRUE(QDir(kit).entryList({".*part"}, QDir::Files | QDir::Hidden).isEmpty());
}
