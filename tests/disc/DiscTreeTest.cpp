// The package tree's sizes and names, and the client-name rule.
#include "DiscRecording.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Makes the parent folders first, so tests can name deep paths directly. A failed ASSERT leaves
// only this function, not the calling test, which carries on with the failure recorded. A size of
// 0 makes an empty file.
void WriteBytes(const QString& path, qint64 n)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(QByteArray(n, 'x')), n);
}

} // namespace

TEST(DiscTree, FileSizeTable)
{
    QTemporaryDir tmp;
    // An empty file takes nothing; any other takes bytes / 2048 rounded down, plus one, in blocks
    // of 2048. So 2047 gives one block, while an exact multiple gets a further one: 2048 gives
    // 4096 and 4096 gives 6144. The rows sit on both sides of the block edge to hold this fixed.
    const struct {
        qint64 bytes;
        std::uint64_t disc;
    } cases[] = {{0, 0}, {1, 2048}, {2047, 2048}, {2048, 4096}, {2049, 4096}, {4096, 6144}};
    for (const auto& c : cases) {
        const QString path = tmp.filePath(QStringLiteral("f%1").arg(c.bytes));
        WriteBytes(path, c.bytes);
        EXPECT_EQ(CFileObject(path).GetDiscSize(), c.disc) << c.bytes << " bytes";
    }
    // A file that does not exist counts as 0 and raises no error, the same answer as for an empty
    // one.
    EXPECT_EQ(CFileObject(tmp.filePath(QStringLiteral("missing"))).GetDiscSize(), 0u);
}

TEST(DiscTree, FolderSumsEveryDepthAndHiddenFiles)
{
    QTemporaryDir tmp;
    WriteBytes(tmp.filePath(QStringLiteral("a/one")), 1);                 // 2048
    WriteBytes(tmp.filePath(QStringLiteral("a/b/c/d/deep")), 4096);       // 6144
    WriteBytes(tmp.filePath(QStringLiteral(".hidden")), 2048);            // 4096
    WriteBytes(tmp.filePath(QStringLiteral("a/.h/empty")), 0);            // 0
    QDir().mkpath(tmp.filePath(QStringLiteral("void")));
    const CDirObject root(tmp.path());
    // The sum is 12288. The empty file and the empty folder add nothing, so folders themselves
    // have no cost in this figure.
    EXPECT_EQ(root.GetDiscSize(), 2048u + 6144u + 4096u);
    // The lists hold direct children only: the folders a and void, and the one hidden file. Deeper
    // entries are reached through the child folders, yet they count in the size.
    EXPECT_EQ(root.Folders().size(), 2u);
    EXPECT_EQ(root.Files().size(), 1u);
    EXPECT_EQ(CDirObject(tmp.filePath(QStringLiteral("void"))).GetDiscSize(), 0u);
    // A missing folder gives 0 just like an empty one, so the size cannot be used to tell whether
    // a folder exists.
    EXPECT_EQ(CDirObject(tmp.filePath(QStringLiteral("nowhere"))).GetDiscSize(), 0u);
}

TEST(DiscTree, NameIsTheLastPart)
{
    // The name is cut from the text of the path, and none of these files needs to exist. Both
    // slash and backslash separate parts, even in a path from the other system, and a path that
    // ends in a separator has an empty name.
    EXPECT_EQ(CFileObject(QStringLiteral("/a/b/QMZTESK")).GetName(), QStringLiteral("QMZTESK"));
    EXPECT_EQ(CFileObject(QStringLiteral("C:\\x\\TempDown\\QMZTESK")).GetName(), QStringLiteral("QMZTESK"));
    EXPECT_EQ(CFileObject(QStringLiteral("plain")).GetName(), QStringLiteral("plain"));
    EXPECT_EQ(CFileObject(QStringLiteral("/a/dir/")).GetName(), QString());
}

TEST(DiscClientName, Table)
{
    // The longest name allowed: 57 letters plus the first six of the seven listed signs make 63.
    // left(6) drops the underscore, which has its own row below.
    const QString allowed63 = QString(57, QLatin1Char('a')) + QStringLiteral(" .,:;-_").left(6);
    ASSERT_EQ(allowed63.size(), 63);
    // A valid name has 1 to 63 characters, each a letter, a digit, a space or one of . , : ; - _
    // and nothing else. The row with 64 letters fails on length alone, the others marked false on
    // being empty or on a single character.
    const struct {
        QString name;
        bool ok;
    } cases[] = {
        {QStringLiteral("BurnCD"), true},
        {allowed63, true},
        {QString(64, QLatin1Char('a')), false},
        {QString(), false},
        {QStringLiteral("/"), false},
        {QStringLiteral("a/b"), false},
        {QStringLiteral("Burn CD"), true},
        {QStringLiteral("a.b"), true},
        {QStringLiteral("a,b"), true},
        {QStringLiteral("a:b"), true},
        {QStringLiteral("a;b"), true},
        {QStringLiteral("a-b"), true},
        {QStringLiteral("a_b"), true},
        {QStringLiteral("a\\b"), false},
        {QStringLiteral("a\tb"), false},
        {QStringLiteral("a*b"), false},
        {QStringLiteral("0123456789"), true},
        // Letters of any script are letters, whatever the process locale.
        {QStringLiteral("한"), true},
        {QStringLiteral("🙂"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CDiscRecorder::IsValidClientName(c.name), c.ok) << qPrintable(c.name);
}

TEST(DiscProfile, PhysicalTypeTable)
{
    // Several profiles may share one type: 0x13 and 0x14 are both DVD-RW, 0x41 and 0x42 both BD-R.
    // Numbers without a type of their own, such as 0x02, 0x16 or -1, must come out as unknown
    // rather than as a near neighbour.
    const struct {
        int profile;
        IMAPI_MEDIA_PHYSICAL_TYPE type;
    } cases[] = {
        {0x00, IMAPI_MEDIA_TYPE_UNKNOWN}, {0x08, IMAPI_MEDIA_TYPE_CDROM}, {0x09, IMAPI_MEDIA_TYPE_CDR},
        {0x0A, IMAPI_MEDIA_TYPE_CDRW}, {0x10, IMAPI_MEDIA_TYPE_DVDROM}, {0x11, IMAPI_MEDIA_TYPE_DVDDASHR},
        {0x12, IMAPI_MEDIA_TYPE_DVDRAM}, {0x13, IMAPI_MEDIA_TYPE_DVDDASHRW}, {0x14, IMAPI_MEDIA_TYPE_DVDDASHRW},
        {0x15, IMAPI_MEDIA_TYPE_DVDDASHR_DUALLAYER}, {0x1A, IMAPI_MEDIA_TYPE_DVDPLUSRW},
        {0x1B, IMAPI_MEDIA_TYPE_DVDPLUSR}, {0x2B, IMAPI_MEDIA_TYPE_DVDPLUSR_DUALLAYER},
        {0x40, IMAPI_MEDIA_TYPE_BDROM}, {0x41, IMAPI_MEDIA_TYPE_BDR}, {0x42, IMAPI_MEDIA_TYPE_BDR},
        {0x43, IMAPI_MEDIA_TYPE_BDRE}, {0xFFFF, IMAPI_MEDIA_TYPE_DISK}, {0x02, IMAPI_MEDIA_TYPE_UNKNOWN},
        {0x16, IMAPI_MEDIA_TYPE_UNKNOWN}, {-1, IMAPI_MEDIA_TYPE_UNKNOWN},
    };
    // Failures print the profile in hex to match the table, so -1 appears as ffffffff.
    for (const auto& c : cases)
        EXPECT_EQ(PhysicalTypeOfProfile(c.profile), c.type) << std::hex << c.profile;
}

TEST(DiscEvent, RecordForEachAction)
{
    BURN_PROGRESS full;
    // The record is walked as ten 32-bit values starting at elapsedTime. This relies on those
    // fields lying next to each other in that order, so a change to the layout of BURN_PROGRESS
    // must be carried over here. Filling them with 100 to 109 makes a swapped field show up.
    std::int32_t* f = &full.elapsedTime;
    for (int i = 0; i < 10; ++i)
        f[i] = 100 + i;
    for (const int action : {0, 1, 2, 3, 4, 5, 6, 99, -1}) {
        const BURN_PROGRESS r = CDiscFormatDataEvent::RecordFor(action, full);
        const std::int32_t* v = &r.elapsedTime;
        for (int i = 0; i < 10; ++i) {
            // Action 4 passes on all ten fields, action 5 only the first three, and every other
            // action tried, including 99 and -1, none. For action 5, field 2 is 102 and field 3 is
            // 0: what is not supplied is zeroed, not left over from the full record.
            const bool supplied = action == 4 || (action == 5 && i < 3);
            EXPECT_EQ(v[i], supplied ? 100 + i : 0) << "action " << action << " field " << i;
        }
    }
}
