/*
 * Exercises process lookup and killing, version markers in program files, network shares, storage
 * paths and two sorting helpers against real processes and temporary folders. The process tests
 * start copies of /bin/sleep under names made unique by the process id, and a scope guard ends
 * them. The share and storage tests point environment variables into a temporary folder, where
 * creating a directory plays the part of mounting a share. Environment variables and the
 * remembered share belong to the whole process, so tests set them up first and unset the variables
 * at the end. A static object turns a copy of this program into a child that tries to end itself.
 */
#include "AppConfig.h"
#include "SortUtil.h"
#include "SysUtil.h"

#include "MessageBox.h"
#include "Process.h"

#include "common/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <cstdlib>
#include <unistd.h>

namespace {

// The copy gives the process an executable file of its own with the wanted name; through a link,
// /proc would still show the name of the linked program. The returned path is valid only as long
// as dir lives.
QString Sleeper(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile::copy("/bin/sleep", path);
    // Replaces the whole mode of the copy with owner read and execute; without the execute bit it
    // could not be started.
    QFile::setPermissions(path, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    return path;
}

// Started copies of /bin/sleep, ended when the test ends.
struct Children {
    std::vector<pid_t> pids;
    pid_t Start(const QString& path)
    {
        // Sleeping for 60 seconds outlasts the checks of a test, yet the process still ends by
        // itself if it is never terminated.
        const pid_t pid = tz::StartProcess(path, {"60"});
        pids.push_back(pid);
        return pid;
    }
    // Also runs when an ASSERT leaves a test early. Tests declare Children after the
    // QTemporaryDir, so the processes end before the folder with their executables is removed.
    ~Children()
    {
        for (pid_t p : pids)
            tz::TerminateProcess(p, 500);
    }
};

// Child mode: ends itself by its own name, then exits with 42 when still alive.
struct SelfKillMode {
    // Runs during static initialization, before any test starts. In a normal run the variable is
    // not set and the constructor returns at once.
    SelfKillMode()
    {
        if (!std::getenv("TZ_SELF_KILL"))
            return;
        // The name comes from the running executable, so a renamed copy asks for its own unique
        // name and not for that of the test program that started it.
        const bool ok = KillProcessByName(QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName());
        // _Exit leaves without running static destructors or main. 42 means alive with success
        // reported, 1 means alive with failure reported.
        std::_Exit(ok ? 42 : 1);
    }
} g_selfKillMode;

// In process 1234 the stem "TeskPano" gives "TeskPano_1234", and an empty stem gives "_1234". Test
// programs running at the same time therefore do not match each other's children.
QString Unique(const char* stem)
{
    return QStringLiteral("%1_%2").arg(stem).arg(::getpid());
}

} // namespace

// The lookup takes the name with or without ".exe" but respects case. For a running
// "TeskViewer_1234.exe", both "TeskViewer_1234.exe" and "TeskViewer_1234" match, while
// "TESKVIEWER_1234.exe" and the shortened "TeskViewer_123" do not.
TEST(SysUtil, IsProcessRunningMatchesExactNames)
{
    QTemporaryDir dir;
    Children kids;
    const QString name = Unique("TeskViewer");
    ASSERT_GT(kids.Start(Sleeper(dir, name + ".exe")), 0);
    EXPECT_TRUE(IsProcessRunning(name + ".exe"));
    EXPECT_TRUE(IsProcessRunning(name));
    EXPECT_FALSE(IsProcessRunning(name.toUpper() + ".exe"));
    EXPECT_FALSE(IsProcessRunning(name.left(name.size() - 1)));
}

// Two processes share one name and a third has a longer name, so the test can tell apart ending
// one match, ending all matches and ending by substring.
TEST(SysUtil, KillProcessByNameEndsTheFirstExactMatchOnly)
{
    QTemporaryDir dir;
    Children kids;
    const QString name = Unique("TeskPano");
    const QString path = Sleeper(dir, name);
    const pid_t first = kids.Start(path);
    const pid_t second = kids.Start(path);
    const QString longer = name + "Plus";
    const pid_t other = kids.Start(Sleeper(dir, longer));
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);
    // Case and ".exe" do not matter; a longer name holding the text is not a match.
    EXPECT_TRUE(KillProcessByName(name.toLower() + ".EXE"));
    // The process expected to end is the one with the lowest id. Ids can wrap around, so the one
    // started first need not be the lower one.
    const pid_t lower = std::min(first, second), higher = std::max(first, second);
    EXPECT_EQ(tz::WaitForProcess(lower, 5000), tz::WaitResult::Exited);
    EXPECT_TRUE(tz::IsProcessAlive(higher));
    EXPECT_TRUE(tz::IsProcessAlive(other));
    // Finding no process of that name counts as success, so a true result does not prove that
    // something was ended.
    EXPECT_TRUE(KillProcessByName(Unique("NoSuchProgram")));
    // Never the calling process, even under its own name: a uniquely named copy of this program asks to end
    // itself by name and reports back with its exit code.
    const QString copy = dir.filePath(Unique("SelfKiller"));
    ASSERT_TRUE(QFile::copy(QFile::symLinkTarget("/proc/self/exe"), copy));
    QFile::setPermissions(copy, QFileDevice::ExeOwner | QFileDevice::ReadOwner);
    // The child takes the variable from the environment it is started with. Unsetting it right
    // after the start keeps later children out of this mode.
    qputenv("TZ_SELF_KILL", "1");
    // Should the self-kill mode not take effect, the copy only lists its tests and exits with 0
    // instead of running the whole suite again.
    const pid_t self = tz::StartProcess(copy, {"--gtest_list_tests"});
    qunsetenv("TZ_SELF_KILL");
    int code = -1;
    // The output code is meaningful only after the child has exited, so a timeout stops the test
    // here.
    ASSERT_EQ(tz::WaitForProcess(self, 60000, &code), tz::WaitResult::Exited);
    EXPECT_EQ(code, 42);
}

TEST(SysUtil, CaptureProgramsAreFoundByUpperCasedSubstring)
{
    EXPECT_EQ(CaptureProgramNames().size(), 19);
    struct Case {
        const char* name;
        const char* channel;  // the child's capture channel; nullptr: this process's
        bool counted;
    } cases[] = {{"TeskCapture", nullptr, true},
                 {"x-tesk-pano_kls.exe", nullptr, true},
                 {"Kalsen-Capture.EXE", nullptr, true},
                 {"TeskPano.exe", "another-channel", false}};
    // A channel of this test's own, so capture programs other tests run meanwhile are on another one.
    const QByteArray own = Unique("capture-check").toUtf8();
    for (const Case& c : cases) {
        QTemporaryDir dir;
        // Declared inside the loop so each child is gone before the next case. A counted program
        // left from an earlier case would make the last case, which expects false, fail.
        Children kids;
        // The child keeps the channel it was started with; setting the variable again below
        // changes only this process. In the last case the child is thus on "another-channel" while
        // this process looks on its own.
        qputenv("TESK_ZIRURE_IPC_NAMESPACE", c.channel ? QByteArray(c.channel) : own);
        // The process id goes behind the whole name, as in "x-tesk-pano_kls.exe_1234", so the
        // match cannot depend on ".exe" being the ending.
        const pid_t pid = kids.Start(Sleeper(dir, QString(c.name) + Unique("")));
        qputenv("TESK_ZIRURE_IPC_NAMESPACE", own);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(IsCaptureProgramRunning(), c.counted) << c.name;
        qunsetenv("TESK_ZIRURE_IPC_NAMESPACE");
    }
}

// The executable itself counts as a loaded module of its process. The id 999999999 is above the
// highest one Linux gives out, so it covers a process that does not exist.
TEST(SysUtil, ModuleLoadedInProcess)
{
    EXPECT_TRUE(IsModuleLoadedInProcess(::getpid(), QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName()));
    EXPECT_FALSE(IsModuleLoadedInProcess(::getpid(), "no-such-module.so"));
    EXPECT_FALSE(IsModuleLoadedInProcess(999999999, "x"));
}

TEST(SysUtil, VersionOfAProgramFile)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("prog");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    // Built at run time, so this test program does not itself carry a marker with these numbers.
    const QByteArray file_ = QByteArray("TZ-FILE") + "VERSION=";
    const QByteArray product = QByteArray("TZ-PRODUCT") + "VERSION=";
    // Filler bytes put the markers well inside the file, so finding them takes a search through
    // the content.
    QByteArray data(1000, '\x7f');
    // The first file marker holds no version. The search has to go on to the next one, which gives
    // 12.0.0.36.
    data += file_ + "garbage" + QByteArray(1, '\0');
    data += file_ + "12.0.0.36" + QByteArray(1, '\0');
    data += product + "3.4.5.6" + QByteArray(1, '\0');
    f.write(data);
    f.close();
    // Starting at 9 shows whether the outputs were written, since 9 occurs in none of the expected
    // versions built here.
    std::uint16_t a = 9, b = 9, c = 9, d = 9;
    EXPECT_EQ(GetModuleVersionString(file, &a, &b, &c, &d), "120036");
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({12, 0, 0, 36}));
    GetModuleVersionString2(file, &a, &b, &c, &d);
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({3, 4, 5, 6}));
    a = b = c = d = 9;
    // A program without a marker gives an empty text and leaves the four outputs as they were.
    EXPECT_EQ(GetModuleVersionString("/bin/sh", &a, &b, &c, &d), "");
    EXPECT_EQ(std::vector<int>({a, b, c, d}), std::vector<int>({9, 9, 9, 9}));
    // The test program carries the program's own version.
    EXPECT_EQ(GetModuleVersionString(QFile::symLinkTarget("/proc/self/exe"), &a, &b, &c, &d),
              ProgramVersionText().remove('.'));
}

// A machine without a usable network address may give an empty text, so only a non-empty result is
// checked.
TEST(SysUtil, LocalAddressIsIPv4OrEmpty)
{
    const QString ip = GetLocalIPAddress();
    if (!ip.isEmpty()) {
        QHostAddress a;
        ASSERT_TRUE(a.setAddress(ip));
        EXPECT_EQ(a.protocol(), QAbstractSocket::IPv4Protocol);
    }
}

TEST(SysUtil, ShareIsRememberedOnlyAfterItConnected)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qputenv("TESK_ZIRURE_SHARES", home.filePath("mnt").toUtf8());
    // Clears a share remembered by an earlier test in the same process, which could otherwise
    // decide the first call.
    ForgetLastNetworkShare();
    int error = -1;
    // Not there yet: fails, and fails again on the next call (not remembered).
    EXPECT_FALSE(ConnectNetworkShare("\\\\nas.invalid\\img", "u", "p", &error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(ConnectNetworkShare("\\\\nas.invalid\\img", "u", "p", &error));
    // Mounted (a folder holding the storage): connects, and is remembered.
    QDir().mkpath(home.filePath("mnt/nas.invalid/img/Image"));
    EXPECT_TRUE(ConnectNetworkShare("\\\\nas.invalid\\img", "u", "p", &error));
    EXPECT_EQ(error, 0);
    QDir(home.filePath("mnt/nas.invalid")).removeRecursively();
    // The folder is gone by now, so this success can only come from the remembered share. After
    // forgetting it, the same call fails again.
    EXPECT_TRUE(ConnectNetworkShare("\\\\nas.invalid\\img", "u", "p", &error));
    ForgetLastNetworkShare();
    EXPECT_FALSE(ConnectNetworkShare("\\\\nas.invalid\\img", "u", "p", &error));
    qunsetenv("TESK_ZIRURE_SHARES");
    qunsetenv("TESK_ZIRURE_HOME");
}

namespace {
// Stands in for the configuration with the members the storage functions use. The lists are
// parallel: one index describes one storage in all of them. Number "2" occurs at indexes 1 and 2
// to show which entry wins.
struct FakeConfig {
    QString m_strNfsPath = "\\\\main\\store";
    QString m_strImagePath = "/srv/images";
    int m_nFileType = 0;
    const QString& MainImageRoot() const { return m_nFileType == 1 ? m_strNfsPath : m_strImagePath; }
    QStringList m_arrStorageNo{"1", "2", "2"};
    QStringList m_arrStorageNickname{"First", "Second", "Dup"};
    QStringList m_arrStoragePath{"\\\\s1.invalid\\a", "\\\\s2.invalid\\b", "\\\\dup\\c"};
    QStringList m_arrStorageID{"u1", "u2", "u3"};
    QStringList m_arrStoragePwd{"p1", "p2", "p3"};
    QStringList m_arrStorageLocalPath{"L1", "L2", "L3"};
    QStringList m_arrStorageConnected{"N", "N", "N"};
};
} // namespace

TEST(SysUtil, StoragePathByNumber)
{
    QTemporaryDir home;
    qputenv("TESK_ZIRURE_HOME", home.path().toUtf8());
    qputenv("TESK_ZIRURE_SHARES", home.filePath("mnt").toUtf8());
    ForgetLastNetworkShare();
    InitLangKind(2);
    tz::SetMessageBoxRecording(true);
    tz::ClearRecordedMessageBoxes();
    FakeConfig cfg;
    // Here "0" gives the NFS path although m_nFileType is 0. StorageRootOf, checked further down,
    // follows the file type instead.
    EXPECT_EQ(GetStoragePath(cfg, "0"), "\\\\main\\store");
    // An unknown number gives an empty path without a message, unlike a known storage that cannot
    // be reached.
    EXPECT_EQ(GetStoragePath(cfg, "7"), "");
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    // Storage 1 is not reachable: empty, with the [NFS] message, flag stays "N".
    EXPECT_EQ(GetStoragePath(cfg, "1"), "");
    ASSERT_EQ(tz::RecordedMessageBoxes().size(), 1u);
    const QString msg = tz::RecordedMessageBoxes()[0].text;
    EXPECT_EQ(msg, GetMultiString(20, 97) + "\r\n[NFS] \\\\s1.invalid\\a\r\n" + GetMultiString(20, 98) + " L1\r\n"
                       + GetMultiString(20, 99) + " First\n" + GetMultiString(20, 3));
    EXPECT_EQ(cfg.m_arrStorageConnected[0], "N");
    // Storage 2 is mounted: path with "\", and the first entry of that number is marked.
    QDir().mkpath(home.filePath("mnt/s2.invalid/b/Image"));
    // The number "2" is found at index 1, whose path gets a closing backslash. The duplicate at
    // index 2 is neither used nor marked.
    EXPECT_EQ(GetStoragePath(cfg, "2"), "\\\\s2.invalid\\b\\");
    EXPECT_EQ(cfg.m_arrStorageConnected, (QStringList{"N", "Y", "N"}));
    QDir(home.filePath("mnt/s2.invalid")).removeRecursively();
    EXPECT_EQ(GetStoragePath(cfg, "2"), "\\\\s2.invalid\\b\\"); // marked: no new attempt
    // A record's storage folder: "0" is the main image folder of this machine's kind, never a list position.
    EXPECT_EQ(StorageRootOf(cfg, "0"), "/srv/images");
    cfg.m_nFileType = 1;
    EXPECT_EQ(StorageRootOf(cfg, "0"), "\\\\main\\store");
    // The folder no longer exists, but the entry is still marked "Y" from the earlier
    // GetStoragePath call, so the path is returned.
    EXPECT_EQ(StorageRootOf(cfg, "2"), "\\\\s2.invalid\\b\\");
    // Drops the message recorded for storage 1 above, so the check for an empty list covers just
    // the StorageRootOf calls that follow.
    tz::ClearRecordedMessageBoxes();
    EXPECT_EQ(StorageRootOf(cfg, "7"), "");
    EXPECT_EQ(StorageRootOf(cfg, "1"), "");  // unreachable, and no message unless asked for
    EXPECT_TRUE(tz::RecordedMessageBoxes().empty());
    tz::SetMessageBoxRecording(false);
    qunsetenv("TESK_ZIRURE_SHARES");
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(SortUtil, NumericStringSort)
{
    // Strings sort by their leading number, and text without one counts as 0: "3x" is 3, " 2" is 2
    // and "abc" is 0, which puts "abc" after "-1". Equal values keep their input order, so "b",
    // "a" stays as it is, and so does a saturated value ahead of 9223372036854775807.
    struct Case {
        QStringList in;
        QStringList out;
    } cases[] = {
        {{"10", "9", "100"}, {"9", "10", "100"}},
        {{"b", "a"}, {"b", "a"}},
        {{"3x", "-1", " 2", "abc"}, {"-1", "abc", " 2", "3x"}},
        {{}, {}},
        // Values beyond the integer range saturate: they sort last (or first when negative), in their order.
        {{"99999999999999999999999", "5", "-99999999999999999999999", "7"},
         {"-99999999999999999999999", "5", "7", "99999999999999999999999"}},
        {{"9223372036854775808", "3"}, {"3", "9223372036854775808"}},
        {{"99999999999999999999", "9000000000000000000"}, {"9000000000000000000", "99999999999999999999"}},
        {{"99999999999999999999", "9223372036854775807"}, {"99999999999999999999", "9223372036854775807"}},
    };
    for (const Case& c : cases) {
        CSortStringArray a;
        a.append(c.in);
        a.Sort();
        EXPECT_EQ(QStringList(a), c.out) << c.in.join(",").toStdString();
    }
}

TEST(SortUtil, ColumnSortKeepsEachRowsData)
{
    // A QApplication has to exist before the widget below is created.
    TestApp();
    QTreeWidget list;
    list.setColumnCount(2);
    const char* texts[][2] = {{"1", "banana"}, {"2", "Apple"}, {"3", "apple"}, {"4", "cherry"}};
    for (int i = 0; i < 4; ++i) {
        auto* item = new QTreeWidgetItem(&list, {texts[i][0], texts[i][1]});
        // Ties a number to each row besides its texts, 100 for "1" up to 103 for "4". A sort that
        // moved only the texts would break the pairs.
        item->setData(0, Qt::UserRole, 100 + i);
    }
    auto rows = [&] {
        QStringList r;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            r << list.topLevelItem(i)->text(0) + ":" + list.topLevelItem(i)->data(0, Qt::UserRole).toString();
        return r;
    };
    {
        CSort sort(&list, 1);
        // The constructor's 1 is the column index, so the second column is sorted. The 2 compares
        // text without regard to case, and its sign gives the direction.
        sort.SortItems(2);
    }
    EXPECT_EQ(rows(), (QStringList{"2:101", "3:102", "1:100", "4:103"}));
    {
        CSort sort(&list, 1);
        sort.SortItems(-2);
    }
    // Descending order turns the values round but not the ties: "Apple" of row 2 still stands
    // before "apple" of row 3.
    EXPECT_EQ(rows(), (QStringList{"4:103", "1:100", "2:101", "3:102"}));
    // By character code "B" (66) would come before "a" (97); the negative result shows that case
    // is ignored.
    EXPECT_LT(CSort::CompareProc("a", "B", 2), 0);
    EXPECT_GT(CSort::CompareProc("a", "B", -2), 0);
    EXPECT_EQ(CSort::CompareProc("X", "x", 2), 0);
}
