// The capture folders of an incoming folder: real folder trees as capture programs leave them, scanned for their
// kinds and image files.
#include "CaptureScan.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Makes the entries below root: a path ending in "/" is a folder, any other a small file.
void MakeTree(const QString& root, const std::vector<const char*>& entries)
{
    // The ASSERT macros return without a value, so this has to stay a void function. A failure
    // here leaves the function but does not stop the calling test.
    for (const char* e : entries) {
        const QString path = root + QLatin1Char('/') + QString::fromUtf8(e);
        // The trailing slash is what makes a folder, so a case can hold a folder with a file's
        // name, such as "A/sub.raw/".
        if (path.endsWith(QLatin1Char('/'))) {
            ASSERT_TRUE(QDir().mkpath(path)) << e;
            continue;
        }
        // Parent folders are made on the way, so a case lists only its files and may list them in
        // any order.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath())) << e;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << e;
        // Only the exact name, in any case, gets INI text; "Error_CaptureInfo.ini" gets the filler
        // bytes. The filler is no real picture, which is enough here because the cases tell the
        // kinds apart by file names.
        f.write(QFileInfo(path).fileName().compare(QStringLiteral("CaptureInfo.ini"), Qt::CaseInsensitive) == 0
                    ? QByteArray("[Patient Info]\r\nChartNo=P1\r\n")
                    : QByteArray(16, '\x01'));
    }
}

// "kind image-path info-path index", the paths below root.
QStringList Describe(const std::vector<CAPTURE_ITEM>& items, const QString& root)
{
    QStringList out;
    // A path that is not below root is marked instead of cut, so a wrong folder shows up in the
    // failed comparison.
    const auto rel = [&root](const QString& p) {
        return p.startsWith(root + QLatin1Char('/')) ? p.mid(root.size() + 1) : QStringLiteral("<outside> ") + p;
    };
    // The index restarts in each capture folder. The third image of an intra-oral folder reads
    // "2028 C/intra_oral_0002.raw C/CaptureInfo.ini 2".
    for (const CAPTURE_ITEM& item : items)
        out << QStringLiteral("%1 %2 %3 %4").arg(item.kind).arg(rel(item.imagePath), rel(item.captureInfo)).arg(item.indexInFolder);
    return out;
}

// Scans with a question that always says yes, so nothing is cut short. A null last is handed on as
// it is.
QStringList Scan(const QString& root, QString* last)
{
    const std::vector<CAPTURE_ITEM> items = ScanIncomingFolder(root, [] { return true; }, last);
    // An empty last stays empty, meaning that no folder gave entries. Otherwise it is made
    // relative to root, so that cases can name it without the temporary folder.
    if (last && !last->isEmpty())
        *last = last->startsWith(root + QLatin1Char('/')) ? last->mid(root.size() + 1) : QStringLiteral("<outside> ") + *last;
    return Describe(items, root);
}

// One tree and what its scan must give. The items have the form of Describe, and last is relative
// to the root, with "" when no folder gave an item.
struct ScanCase {
    const char* what;
    std::vector<const char*> tree;
    QStringList items;
    const char* last;
};

// Each case's tree scanned in a folder of its own: the items and the last folder as the case says.
template <size_t N>
void ExpectScans(const ScanCase (&cases)[N])
{
    for (const ScanCase& c : cases) {
        // Made anew for each case and removed at the end of the round, so files of one case cannot
        // turn up in the next.
        QTemporaryDir dir;
        MakeTree(dir.path(), c.tree);
        // Shows that the scan clears the value even when it finds nothing: left alone, it would
        // come back as "<outside> <untouched>" and not match "".
        QString last = QStringLiteral("<untouched>");
        EXPECT_EQ(Scan(dir.path(), &last), c.items) << c.what;
        EXPECT_EQ(last, QString::fromUtf8(c.last)) << c.what;
    }
}

} // namespace

TEST(CaptureScanTest, KindsAndImageFilesOfTheCaptureFolders)
{
    // A folder gives items of one kind only. Where several kinds meet here, panorama wins over
    // cephalogram, cephalogram over TMJ, intra-oral over TMJ and camera, and TMJ over camera.
    // Panorama, cephalogram and TMJ give one item, intra-oral and camera one for each file. The
    // file numbered 0000 decides for those two: folder H has intra_oral_0001.raw and
    // camera_0001.bmp and still gives nothing. Indexes follow the name order without regard to
    // case, so Camera_0003.BMP comes after camera_0001.bmp.
    const ScanCase cases[] = {
        {"panorama and cephalogram: panorama only",
         {"A/CaptureInfo.ini", "A/panorama.raw", "A/cephalo.raw", "A/0001.raw"},
         {"2026 A/panorama.raw A/CaptureInfo.ini 0"},
         "A"},
        {"cephalogram",
         {"A/CaptureInfo.ini", "A/cephalo.raw", "A/0001.raw", "A/cephalo.auto"},
         {"2027 A/cephalo.raw A/CaptureInfo.ini 0"},
         "A"},
        {"intra-oral JPEG files only, without intra_oral_0000.raw",
         {"B/CaptureInfo.ini", "B/intra_oral_0000.jpg", "B/intra_oral_0001.jpg", "B/intra_oral_0001.raw",
          "B/other.raw", "B/camera_0000.bmp"},
         {"2028 B/intra_oral_0000.jpg B/CaptureInfo.ini 0", "2028 B/intra_oral_0001.jpg B/CaptureInfo.ini 1"},
         "B"},
        {"intra-oral raw files before the JPEG ones",
         {"C/CaptureInfo.ini", "C/intra_oral_0000.raw", "C/intra_oral_0001.raw", "C/intra_oral_0000.jpg",
          "C/notes.txt"},
         {"2028 C/intra_oral_0000.raw C/CaptureInfo.ini 0", "2028 C/intra_oral_0001.raw C/CaptureInfo.ini 1"},
         "C"},
        {"intra-oral takes every raw file of its folder",
         {"D/CaptureInfo.ini", "D/intra_oral_0000.raw", "D/tmj.raw"},
         {"2028 D/intra_oral_0000.raw D/CaptureInfo.ini 0", "2028 D/tmj.raw D/CaptureInfo.ini 1"},
         "D"},
        {"cephalogram before TMJ",
         {"E/CaptureInfo.ini", "E/tmj.raw", "E/cephalo.raw"},
         {"2027 E/cephalo.raw E/CaptureInfo.ini 0"},
         "E"},
        {"TMJ before camera",
         {"F/CaptureInfo.ini", "F/tmj.raw", "F/camera_0000.bmp"},
         {"2029 F/tmj.raw F/CaptureInfo.ini 0"},
         "F"},
        {"camera: bitmap files only",
         {"G/CaptureInfo.ini", "G/camera_0000.bmp", "G/camera_0001.bmp", "G/camera_0002.jpg", "G/Camera_0003.BMP"},
         {"2030 G/camera_0000.bmp G/CaptureInfo.ini 0", "2030 G/camera_0001.bmp G/CaptureInfo.ini 1",
          "2030 G/Camera_0003.BMP G/CaptureInfo.ini 2"},
         "G"},
        {"no kind file: nothing",
         {"H/CaptureInfo.ini", "H/image.raw", "H/0000.raw", "H/intra_oral_0001.raw", "H/camera_0001.bmp"},
         {},
         ""},
        {"mixed-case names keep their case",
         {"A/captureinfo.INI", "A/Panorama.RAW", "B/CAPTUREINFO.ini", "B/intra_oral_0002.raw", "B/Intra_Oral_0000.Raw",
          "B/INTRA_ORAL_0001.RAW"},
         {"2026 A/Panorama.RAW A/captureinfo.INI 0", "2028 B/Intra_Oral_0000.Raw B/CAPTUREINFO.ini 0",
          "2028 B/INTRA_ORAL_0001.RAW B/CAPTUREINFO.ini 1", "2028 B/intra_oral_0002.raw B/CAPTUREINFO.ini 2"},
         "B"},
        {"image files in name order",
         {"A/CaptureInfo.ini", "A/intra_oral_0010.raw", "A/intra_oral_0002.raw", "A/intra_oral_0000.raw",
          "A/intra_oral_0009.raw", "A/intra_oral_0001.raw"},
         {"2028 A/intra_oral_0000.raw A/CaptureInfo.ini 0", "2028 A/intra_oral_0001.raw A/CaptureInfo.ini 1",
          "2028 A/intra_oral_0002.raw A/CaptureInfo.ini 2", "2028 A/intra_oral_0009.raw A/CaptureInfo.ini 3",
          "2028 A/intra_oral_0010.raw A/CaptureInfo.ini 4"},
         "A"},
        {"only plain files of the capture folder itself",
         {"A/CaptureInfo.ini", "A/intra_oral_0000.raw", "A/sub.raw/", "A/deeper/intra_oral_0001.raw",
          "A/deeper/CaptureInfo.ini", "A/panorama.raw/"},
         {"2028 A/intra_oral_0000.raw A/CaptureInfo.ini 0"},
         "A"},
        {"a hidden capture folder counts",
         {".A/CaptureInfo.ini", ".A/tmj.raw"},
         {"2029 .A/tmj.raw .A/CaptureInfo.ini 0"},
         ".A"},
    };
    ExpectScans(cases);
}

TEST(CaptureScanTest, FoldersWithoutCaptureInfoAndTheIncomingFolderItselfAddNothing)
{
    // The last folder is the last one that gave items, not the last one visited: in the first case
    // C comes after B but has no CaptureInfo.ini, so B is expected.
    const ScanCase cases[] = {
        {"no CaptureInfo.ini",
         {"A/panorama.raw", "B/CaptureInfo.ini", "B/cephalo.raw", "C/intra_oral_0000.raw"},
         {"2027 B/cephalo.raw B/CaptureInfo.ini 0"},
         "B"},
        {"a failed capture's mark is no CaptureInfo.ini",
         {"A/Error_CaptureInfo.ini", "A/panorama.raw", "B/CaptureInfo.ini.bak", "B/cephalo.raw"},
         {},
         ""},
        {"the incoming folder's own files",
         {"CaptureInfo.ini", "panorama.raw", "0000.raw", "intra_oral_0000.raw", "Z/CaptureInfo.ini", "Z/tmj.raw"},
         {"2029 Z/tmj.raw Z/CaptureInfo.ini 0"},
         "Z"},
        {"empty folders", {"A/", "B/"}, {}, ""},
    };
    ExpectScans(cases);
    QTemporaryDir dir;
    // A missing incoming folder must give an empty result and still overwrite this value.
    QString last = QStringLiteral("<untouched>");
    EXPECT_TRUE(Scan(dir.path() + QStringLiteral("/missing"), &last).isEmpty());
    EXPECT_TRUE(last.isEmpty());
}

// A panorama and an intra-oral capture of three images: four entries, the intra-oral indexes from 0 in either order.
TEST(CaptureScanTest, TwoCaptureFoldersGiveFourEntries)
{
    // The folder names differ only in their digits, so name order decides which capture comes
    // first. Swapping the contents between the two names tests both orders.
    const ScanCase cases[] = {
        {"panorama first",
         {"P1[20240102101112]/CaptureInfo.ini", "P1[20240102101112]/panorama.raw",
          "P1[20240102101530]/CaptureInfo.ini", "P1[20240102101530]/intra_oral_0000.raw",
          "P1[20240102101530]/intra_oral_0001.raw", "P1[20240102101530]/intra_oral_0002.raw"},
         {"2026 P1[20240102101112]/panorama.raw P1[20240102101112]/CaptureInfo.ini 0",
          "2028 P1[20240102101530]/intra_oral_0000.raw P1[20240102101530]/CaptureInfo.ini 0",
          "2028 P1[20240102101530]/intra_oral_0001.raw P1[20240102101530]/CaptureInfo.ini 1",
          "2028 P1[20240102101530]/intra_oral_0002.raw P1[20240102101530]/CaptureInfo.ini 2"},
         "P1[20240102101530]"},
        {"intra-oral first",
         {"P1[20240102101112]/CaptureInfo.ini", "P1[20240102101112]/intra_oral_0000.raw",
          "P1[20240102101112]/intra_oral_0001.raw", "P1[20240102101112]/intra_oral_0002.raw",
          "P1[20240102101530]/CaptureInfo.ini", "P1[20240102101530]/panorama.raw"},
         {"2028 P1[20240102101112]/intra_oral_0000.raw P1[20240102101112]/CaptureInfo.ini 0",
          "2028 P1[20240102101112]/intra_oral_0001.raw P1[20240102101112]/CaptureInfo.ini 1",
          "2028 P1[20240102101112]/intra_oral_0002.raw P1[20240102101112]/CaptureInfo.ini 2",
          "2026 P1[20240102101530]/panorama.raw P1[20240102101530]/CaptureInfo.ini 0"},
         "P1[20240102101530]"},
    };
    // Not done through ExpectScans, because each tree is also scanned without a last folder and
    // run through the progress texts.
    for (const ScanCase& c : cases) {
        QTemporaryDir dir;
        MakeTree(dir.path(), c.tree);
        QString last;
        EXPECT_EQ(Scan(dir.path(), &last), c.items) << c.what;
        EXPECT_EQ(last, QString::fromUtf8(c.last)) << c.what;
        // Without a place for the last folder the entries are the same.
        EXPECT_EQ(Scan(dir.path(), nullptr), c.items) << c.what;
        // The progress of the run counts the entries, whatever their folders.
        const auto items = ScanIncomingFolder(dir.path(), [] { return true; }, nullptr);
        // The position in the text is counted from 1 over all entries, unlike indexInFolder. With
        // the panorama first, the intra-oral images with indexes 0 to 2 are shown as 2, 3 and 4 of
        // 4.
        QStringList progress;
        for (size_t i = 0; i < items.size(); ++i)
            progress << CaptureProgressText(items[i].kind, int(i) + 1, int(items.size()));
        // Comparing addresses works because c is a reference to the array's element; with a copy
        // this would be false for both cases.
        const bool panoFirst = &c == &cases[0];
        const QString pano = QStringLiteral("Panorama Data Loading ( %1 / 4 )").arg(panoFirst ? 1 : 4);
        // Keeps its %1 open, to be filled below with the position of each image.
        const QString intra = QStringLiteral("Intra-oral Data Loading ( %1 / 4 )");
        const QStringList expect = panoFirst ? QStringList{pano, intra.arg(2), intra.arg(3), intra.arg(4)}
                                             : QStringList{intra.arg(1), intra.arg(2), intra.arg(3), pano};
        EXPECT_EQ(progress, expect) << c.what;
    }
}

TEST(CaptureScanTest, KeepGoingIsAskedBeforeEachEntry)
{
    QTemporaryDir dir;
    // Entries in name order: A, B, C, x.txt.
    MakeTree(dir.path(), {"A/CaptureInfo.ini", "A/panorama.raw", "B/CaptureInfo.ini", "B/camera_0000.bmp",
                          "B/camera_0001.bmp", "C/cephalo.raw", "x.txt"});
    struct Case {
        int answersYes;  // keepGoing says yes this many times, then no
        int asked;
        QStringList items;
        const char* last;
    };
    // The question is asked once for each entry of the incoming folder, not for each image: after
    // two yeses both bitmaps of B are there. The no is counted too, so two yeses mean three
    // questions. With 100 yeses all four entries are asked about, but C has no CaptureInfo.ini and
    // x.txt is a file, so the items stay the same as with two.
    const Case cases[] = {
        {0, 1, {}, ""},
        {1, 2, {"2026 A/panorama.raw A/CaptureInfo.ini 0"}, "A"},
        {2, 3,
         {"2026 A/panorama.raw A/CaptureInfo.ini 0", "2030 B/camera_0000.bmp B/CaptureInfo.ini 0",
          "2030 B/camera_0001.bmp B/CaptureInfo.ini 1"},
         "B"},
        {100, 4,
         {"2026 A/panorama.raw A/CaptureInfo.ini 0", "2030 B/camera_0000.bmp B/CaptureInfo.ini 0",
          "2030 B/camera_0001.bmp B/CaptureInfo.ini 1"},
         "B"},
    };
    for (const Case& c : cases) {
        int asked = 0;
        QString last = QStringLiteral("<untouched>");
        // The count goes up with every question, whatever the answer. With answersYes at 1 the
        // tests are 0 < 1 and 1 < 1, which gives one yes, one no and asked at 2.
        const auto items = ScanIncomingFolder(dir.path(), [&] { return asked++ < c.answersYes; }, &last);
        EXPECT_EQ(asked, c.asked) << c.answersYes;
        EXPECT_EQ(Describe(items, dir.path()), c.items) << c.answersYes;
        // The scan is called directly here, so last is a full path and not the relative one that
        // Scan gives.
        EXPECT_EQ(last, c.last[0] ? dir.path() + QLatin1Char('/') + QLatin1String(c.last) : QString()) << c.answersYes;
    }
    // No question at all: every entry.
    EXPECT_EQ(ScanIncomingFolder(dir.path(), {}, nullptr).size(), 3u);
}

TEST(CaptureScanTest, ProgressTextsAndStorageNodesByKind)
{
    struct Case {
        int kind;
        const char* text;  // for 3 of 7
        int node;
    };
    // The nodes do not follow the order of the kinds: TMJ is 5 and camera 4, so a node cannot be
    // computed from the kind by an offset. The last three rows are values outside the known kinds,
    // two of them right next to the range 2026 to 2030; they give an empty text and -1.
    const Case cases[] = {
        {kCapturePano, "Panorama Data Loading ( 3 / 7 )", 1},
        {kCaptureCeph, "Cephalo Data Loading ( 3 / 7 )", 2},
        {kCaptureIntra, "Intra-oral Data Loading ( 3 / 7 )", 3},
        {kCaptureTmj, "TMJ Data Loading ( 3 / 7 )", 5},
        {kCaptureCamera, "Camera Data Loading ( 3 / 7 )", 4},
        {0, "", -1},
        {2025, "", -1},
        {2031, "", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CaptureProgressText(c.kind, 3, 7), QLatin1String(c.text)) << c.kind;
        EXPECT_EQ(CaptureStorageNode(c.kind), c.node) << c.kind;
    }
    // Numbers of more than one digit are written as they are, without padding.
    EXPECT_EQ(CaptureProgressText(kCaptureIntra, 12, 120), QStringLiteral("Intra-oral Data Loading ( 12 / 120 )"));
}

TEST(CaptureScanTest, FilesAreFoundWithoutRegardToCase)
{
    QTemporaryDir dir;
    // Folder A holds two names that differ only in case, so this tree needs a file system that
    // tells them apart. In C the name belongs to a folder, not to a file.
    MakeTree(dir.path(), {"A/CaptureInfo.ini", "A/captureinfo.ini", "B/CAPTUREINFO.INI", "C/CaptureInfo.ini/",
                          "D/0000.Raw"});
    struct Case {
        const char* folder;
        const char* name;
        const char* found;  // empty: none
    };
    // An exact match goes before one that differs in case, as both rows for A show. Otherwise the
    // name comes back as it is spelled on disk: asking B for CaptureInfo.ini gives
    // CAPTUREINFO.INI. A folder with the name, a name that is not there and a missing folder all
    // give an empty string.
    const Case cases[] = {
        {"A", "CaptureInfo.ini", "A/CaptureInfo.ini"},
        {"A", "captureinfo.ini", "A/captureinfo.ini"},
        {"B", "CaptureInfo.ini", "B/CAPTUREINFO.INI"},
        {"C", "CaptureInfo.ini", ""},
        {"D", "0000.raw", "D/0000.Raw"},
        {"D", "0001.raw", ""},
        {"missing", "0000.raw", ""},
    };
    for (const Case& c : cases) {
        const QString found = FindFileNoCase(dir.path() + QLatin1Char('/') + QLatin1String(c.folder), QLatin1String(c.name));
        // An empty expectation must become an empty QString here, or the root path would be put in
        // front of it.
        EXPECT_EQ(found, c.found[0] ? dir.path() + QLatin1Char('/') + QLatin1String(c.found) : QString())
            << c.folder << "/" << c.name;
    }
}
