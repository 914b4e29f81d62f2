/*
 * Checks the helpers for text, paths, dates, folders and raw image files, mostly by building a
 * small tree in a temporary folder, calling one helper and looking at what is left on disk.
 * MakeFile sets up the input, and ReadAll with Raw16 compares file contents byte for byte. Much of
 * the weight lies on what the deleting and creating helpers must leave alone: link targets, parent
 * folders, and paths that are empty or lead outside the base.
 */
#include "FileUtil.h"

#include "common/TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

// Creates missing parent folders, so one call can build a whole branch. An existing file is
// replaced, not extended.
void MakeFile(const QString& path, const QByteArray& bytes = "x")
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Writes each value as two bytes, low byte first, whatever the byte order of the machine: 4
// becomes 04 00 and 65535 becomes FF FF.
QByteArray Raw16(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values) {
        b.append(char(v & 0xFF));
        b.append(char((v >> 8) & 0xFF));
    }
    return b;
}

} // namespace

TEST(FileUtil, TextAndPathPieces)
{
    // Digits and the asterisk are kept; the hyphen, the space and the letters are dropped.
    EXPECT_EQ(GetDigitString("A-12*3 b4"), "12*34");
    struct PathCase {
        const char* path;
        const char* ext;
        const char* name;
        const char* folderWith;
        const char* folderWithout;
    } cases[] = {
        {"D:\\Data\\2024\\img.dcm", "dcm", "img.dcm", "D:\\Data\\2024\\", "D:\\Data\\2024"},
        {"/srv/data/a.b.jpg", "jpg", "a.b.jpg", "/srv/data/", "/srv/data"},
        {"bare.txt", "txt", "bare.txt", "bare.txt", "bare.txt"},
        {"folder\\noext", "", "noext", "folder\\", "folder"},
        {"mixed/sub\\f.x", "x", "f.x", "mixed/sub\\", "mixed/sub"},
    };
    // Both slash kinds separate, even mixed in one path, and the last one of either kind counts. A
    // path without any separator comes back whole as its own folder, as "bare.txt" shows.
    for (const PathCase& c : cases) {
        EXPECT_EQ(GetFileExt(c.path), c.ext) << c.path;
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << c.path;
        EXPECT_EQ(GetFolderFromPath(c.path, true), c.folderWith) << c.path;
        EXPECT_EQ(GetFolderFromPath(c.path, false), c.folderWithout) << c.path;
    }
    struct TokenCase {
        const char* text;
        int n;
        const char* piece;
        int count;
    } tokens[] = {
        {"a\\\\b", 1, "a", 3}, {"a\\\\b", 2, "", 3}, {"a\\\\b", 3, "b", 3}, {"a\\\\b", 4, "", 3},
        {"a\\\\b", 0, "", 3},  {"", 1, "", 1},       {"x\\", 2, "", 2},     {"one", 1, "one", 1},
    };
    // Pieces are numbered from 1. Two separators in a row enclose an empty piece, so the text a\\b
    // has three. Number 0 and numbers past the end give an empty string, and an empty text still
    // counts as one piece.
    for (const TokenCase& t : tokens) {
        EXPECT_EQ(GetTokenString(t.text, '\\', t.n), t.piece) << t.text << " " << t.n;
        EXPECT_EQ(GetTokenCount(t.text, '\\'), t.count) << t.text;
    }
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // \x80 escape.
    EXPECT_EQ(WideToUtf8(QStringLiteral("가a")), QByteArray("\xEA\xB0\x80" "a"));
}

TEST(FileUtil, AgeFromBirthDate)
{
    // A fixed date keeps the ages from changing with the calendar.
    const QDate today(2026, 5, 17);
    struct Case {
        const char* birth;
        const char* age;
    } cases[] = {
        {"20000517", "26"}, // birthday counts the new year
        {"20000518", "25"}, // the day before
        {"20000101", "26"}, {"20001231", "25"}, {"20300101", "0"}, {"", "2026"}, {"abcd0101", "2026"},
    };
    // The age is the difference of the years, less one before the birthday: 2026 - 2000 = 26, but
    // 25 for 18 May. A birth date in the future gives 0, not a negative age. A year that cannot be
    // read counts as 0, which gives 2026.
    for (const Case& c : cases)
        EXPECT_EQ(GetAgeFromBirthDate(c.birth, today), c.age) << c.birth;
}

TEST(FileUtil, DateTimeFormats)
{
    // Single-digit fields and 89 milliseconds make missing zero padding visible: format 7 must
    // give "089" and format 9, seconds with milliseconds, "07089".
    const QDateTime when(QDate(2009, 3, 4), QTime(5, 6, 7, 89));
    const char* expected[] = {"20090304",       "20090304050607", "20090304050607089", "090304", "050607",
                              "0506",           "2009-03-04 05:06:07", "089",          "200903040506", "07089"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(GetDateTimeString(i, when), expected[i]) << i;
    EXPECT_EQ(GetDateTimeString(10, when), "");
    EXPECT_EQ(GetDateTimeString(-1, when), "");
    // The clock cannot be predicted, so only the length of year, month and day is checked.
    EXPECT_EQ(GetCurrentDateTimeString(0).size(), 8);
}

TEST(FileUtil, CreateFolderPathLevelByLevel)
{
    QTemporaryDir dir;
    const QString base = dir.filePath("Data");
    QDir().mkpath(base);
    EXPECT_TRUE(CreateFolderPath(base, "2024/05/17/"));
    EXPECT_TRUE(QDir(base + "/2024/05/17").exists());
    EXPECT_TRUE(CreateFolderPath(base + "/", "a\\b"));
    EXPECT_TRUE(QDir(base + "/a/b").exists());
    // A leading separator, a doubled one, or ".." stop the walk.
    EXPECT_TRUE(CreateFolderPath(base, "\\lead"));
    EXPECT_FALSE(QDir(base + "/lead").exists());
    // True does not mean that the whole path exists: p is created, the empty level after it ends
    // the walk, and q is never made.
    EXPECT_TRUE(CreateFolderPath(base, "p\\\\q"));
    EXPECT_TRUE(QDir(base + "/p").exists());
    EXPECT_FALSE(QDir(base + "/p/q").exists());
    // The walk ends at the first level, so nothing is created beside the base folder.
    EXPECT_TRUE(CreateFolderPath(base, "../escape"));
    EXPECT_FALSE(QDir(dir.filePath("escape")).exists());
}

TEST(FileUtil, FolderTreeDeletionStaysInsideItsRoot)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    MakeFile(outside + "/keep.txt");
    const QString root = dir.filePath("root");
    MakeFile(root + "/a.txt");
    MakeFile(root + "/sub/deep/b.txt");
    MakeFile(root + "/Old3Dproj/p.txt");
    MakeFile(root + "/tmp/t.txt");
    // Write permission is taken away so that the deletion also has to cope with a read-only file
    // deep in the tree.
    QFile(root + "/sub/deep/b.txt").setPermissions(QFileDevice::ReadOwner);
    QFile::link(outside, root + "/link-to-outside");
    QFile::link(outside + "/keep.txt", root + "/sub/filelink");
    // The link target is read-only as well, so that a deletion which changes permissions through
    // the link can be noticed later.
    QFile(outside + "/keep.txt").setPermissions(QFileDevice::ReadOwner);

    // A folder is kept when its name contains the given text anywhere, as "Old3Dproj" does for
    // "3D".
    DeleteFolderTreeExcept(root, "3D");
    EXPECT_TRUE(QFile::exists(root + "/Old3Dproj/p.txt"));
    EXPECT_FALSE(QFile::exists(root + "/tmp"));
    EXPECT_FALSE(QFile::exists(root + "/a.txt"));
    // isSymLink looks at the link itself, while exists would answer for its target.
    EXPECT_FALSE(QFileInfo(root + "/link-to-outside").isSymLink());
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));

    DeleteFolderTree(root);
    // The write bit must still be missing: had the deletion made the file writable through the
    // link, the file would survive but this check would fail.
    EXPECT_EQ(QFile(outside + "/keep.txt").permissions() & QFileDevice::WriteOwner, QFileDevice::Permissions());
    EXPECT_TRUE(QDir(root).exists());
    // Hidden entries are listed too, so nothing can remain unseen. The root folder itself stays,
    // unlike with DeleteFolderByPattern.
    EXPECT_TRUE(QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFile::exists(outside + "/keep.txt"));
    // Empty and root paths are refused.
    DeleteFolderTree("");
    DeleteFolderTree("/");
    EXPECT_FALSE(DeleteFolderByPattern(""));
    // The folder part decides: before the wildcard there is only the file system root, so the call
    // is refused.
    EXPECT_FALSE(DeleteFolderByPattern("/*.*"));
}

TEST(FileUtil, DeleteByPattern)
{
    QTemporaryDir dir;
    const QString f = dir.filePath("f");
    MakeFile(f + "/a.jpg");
    MakeFile(f + "/b.JPG");
    MakeFile(f + "/c.dcm");
    MakeFile(f + "/sub.jpg/inner.txt");
    // Letter case is ignored, so b.JPG goes as well.
    DeleteFilesByPattern(f + "/*.jpg");
    EXPECT_FALSE(QFile::exists(f + "/a.jpg"));
    EXPECT_FALSE(QFile::exists(f + "/b.JPG"));
    EXPECT_TRUE(QFile::exists(f + "/c.dcm"));
    EXPECT_TRUE(QFile::exists(f + "/sub.jpg/inner.txt")); // folders are not files

    // No match gives false and leaves the folder, which the next call still needs.
    EXPECT_FALSE(DeleteFolderByPattern(f + "/*.none"));
    // A match removes the folder f itself with its subfolders, not only the matching files. The
    // backslash works as a separator here too.
    EXPECT_TRUE(DeleteFolderByPattern(f + "\\*.*"));
    EXPECT_FALSE(QFile::exists(f));

    // Without a wildcard: that folder only; the parent stays even when it is left empty.
    const QString parent = dir.filePath("parent");
    MakeFile(parent + "/child/x.txt");
    EXPECT_TRUE(DeleteFolderByPattern(parent + "/child"));
    EXPECT_FALSE(QFile::exists(parent + "/child"));
    EXPECT_TRUE(QDir(parent).exists());
}

TEST(FileUtil, RemoveEmptyFolders)
{
    QTemporaryDir dir;
    const QString t = dir.filePath("t");
    QDir().mkpath(t + "/e1/e2");
    MakeFile(t + "/full/f.txt");
    QDir().mkpath(t + "/full/empty");
    // e1 holds nothing but the empty e2, so it can go only after e2 has gone; the deepest folders
    // must be handled first.
    RemoveEmptySubFolders(t);
    EXPECT_FALSE(QFile::exists(t + "/e1"));
    EXPECT_FALSE(QFile::exists(t + "/full/empty"));
    EXPECT_TRUE(QFile::exists(t + "/full/f.txt"));
    // A tree without any file goes entirely, the given folder included.
    const QString hollow = dir.filePath("hollow");
    QDir().mkpath(hollow + "/a/b");
    RemoveEmptySubFolders(hollow);
    EXPECT_FALSE(QFile::exists(hollow));

    const QString base = dir.filePath("base");
    QDir().mkpath(base + "/2024/05/17");
    MakeFile(base + "/2024/keep.txt");
    // Climbs from the deepest level: 17 goes, then 05, which is empty by then, and 2024 stops the
    // climb because it holds keep.txt.
    EXPECT_TRUE(RemoveEmptyParentFolders(base, "2024\\05\\17\\"));
    EXPECT_FALSE(QFile::exists(base + "/2024/05"));
    EXPECT_TRUE(QFile::exists(base + "/2024/keep.txt"));
    EXPECT_TRUE(QDir(base).exists());
}

TEST(FileUtil, BomFilesAndRawFiles)
{
    QTemporaryDir dir;
    const QString u8 = dir.filePath("u8.txt");
    MakeFile(u8, "old content");
    CreateUtf8BomFile(u8);
    EXPECT_EQ(ReadAll(u8), QByteArray("\xEF\xBB\xBF"));
    // Returns 0 for success and another value for failure, so it must not be tested like a bool.
    EXPECT_EQ(CreateUnicodeBomFile(dir.filePath("u16.txt")), 0);
    EXPECT_EQ(ReadAll(dir.filePath("u16.txt")), QByteArray("\xFF\xFE"));
    EXPECT_NE(CreateUnicodeBomFile(dir.filePath("no/folder/u16.txt")), 0);

    const QString raw = dir.filePath("r.raw");
    // Six values, read below as two rows of three. The maximum checks come first because the
    // padding rewrites this file.
    MakeFile(raw, Raw16({1, 2, 3, 4, 65535, 6}));
    EXPECT_EQ(GetRawFileMaxValue(3, raw, 2), 65535);
    // Only 2 x 2 = 4 values are read, so 65535 in fifth place is not seen.
    EXPECT_EQ(GetRawFileMaxValue(2, raw, 2), 4);
    EXPECT_EQ(GetRawFileMaxValue(0, raw, 2), 0);
    EXPECT_EQ(GetRawFileMaxValue(3, dir.filePath("missing.raw"), 2), 0);
    // Widens both rows from 3 to 5 values in the same file by adding zeros at the right of each
    // row; the file grows from 12 to 20 bytes.
    ASSERT_TRUE(PadRawFileRows(raw, 5, 2, 3));
    EXPECT_EQ(ReadAll(raw), Raw16({1, 2, 3, 0, 0, 4, 65535, 6, 0, 0}));
    EXPECT_FALSE(PadRawFileRows(raw, 2, 2, 3)); // source wider than target: untouched
    EXPECT_EQ(ReadAll(raw), Raw16({1, 2, 3, 0, 0, 4, 65535, 6, 0, 0}));
    EXPECT_FALSE(PadRawFileRows(dir.filePath("missing.raw"), 5, 2, 3));
}

TEST(FileUtil, FileExistenceAndDiskSpace)
{
    QTemporaryDir dir;
    // A folder counts as existing, too.
    EXPECT_TRUE(IsFileExist(dir.path()));
    EXPECT_FALSE(IsFileExist(dir.filePath("none")));
    EXPECT_FALSE(IsFileExist(""));
    qputenv("TESK_ZIRURE_HOME", dir.path().toUtf8());
    EXPECT_GT(GetDiskFreeSpaceMB("C"), 0u); // mapped below the program folder
    EXPECT_GT(GetDiskFreeSpaceMBForPath(dir.path()), 0u);
    EXPECT_EQ(GetDiskFreeSpaceMB(""), 0u);
    // The folder is removed at the end of the test, so the variable must not keep pointing to it.
    qunsetenv("TESK_ZIRURE_HOME");
}

TEST(FileUtil, ClearComboBoxEmptiesItemsAndEditText)
{
    // Qt needs an application object before the first widget is created.
    TestApp();
    QComboBox box;
    box.setEditable(true);
    box.addItems({"a", "b", "c"});
    // Typed text belongs to none of the items, so it has to be checked apart from the count.
    box.lineEdit()->setText("typed");
    ClearComboBox(&box);
    EXPECT_EQ(box.count(), 0);
    EXPECT_EQ(box.currentText(), "");
    // A null pointer is accepted and does nothing.
    ClearComboBox(nullptr);
}
