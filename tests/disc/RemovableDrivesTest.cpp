// Removable drives: the kernel's mount table read for USB and card partitions, stand-in folders, drive sizes.
#include "RemovableDrives.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(RemovableDrives, ParseMountTable)
{
    const QString mountinfo = QStringLiteral(
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 8:17 / /media/u/MY\\040STICK rw,nosuid shared:20 - vfat /dev/sdb1 rw,uid=1000\n"
        "41 22 179:1 / /media/u/CARD rw - exfat /dev/mmcblk0p1 rw\n"
        "42 22 11:0 / /media/u/CDROM ro - iso9660 /dev/sr0 ro\n"
        "43 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "44 22 8:17 /photos /home/u/photos rw - vfat /dev/sdb1 rw\n"
        "45 22 0:30 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "46 22 8:33 / /media/u/Z rw - vfat /dev/sdc1 rw\n"
        "broken line\n");
    // Says yes to sr0 and loop0 on purpose, so the parser itself must leave those mounts out. The
    // partition sda1 is the one dropped by this answer.
    const auto removable = [](const QString& name) {
        return name == QLatin1String("sdb1") || name == QLatin1String("mmcblk0p1") || name == QLatin1String("sdc1") ||
               name == QLatin1String("sr0") || name == QLatin1String("loop0");
    };
    const auto drives = ParseRemovableMounts(mountinfo, removable);
    // CARD comes first although it was read after the stick, so the result is sorted. \040 is
    // decoded to a space and each root gets a closing slash. sdb1 is mounted twice, but the mount
    // of its subfolder /photos is left out, so the stick is listed once. The line that cannot be
    // parsed is passed over without spoiling the rest.
    const std::vector<REMOVABLE_DRIVE> expected{
        {QStringLiteral("/media/u/CARD/"), QStringLiteral("/dev/mmcblk0p1")},
        {QStringLiteral("/media/u/MY STICK/"), QStringLiteral("/dev/sdb1")},
        {QStringLiteral("/media/u/Z/"), QStringLiteral("/dev/sdc1")},
    };
    EXPECT_EQ(drives, expected);
    EXPECT_TRUE(ParseRemovableMounts(mountinfo, [](const QString&) { return false; }).empty());
    EXPECT_TRUE(ParseRemovableMounts(QString(), removable).empty());
}

TEST(RemovableDrives, KernelAnswerForOddNames)
{
    // Names that are empty, contain path parts or start with a dot get a plain no, as does a
    // well-formed name with no device behind it.
    for (const QString& name : {QString(), QStringLiteral("../sda"), QStringLiteral("sda/.."), QStringLiteral(".x"),
                                QStringLiteral("no_such_device_0")})
        EXPECT_FALSE(IsRemovableBlockDevice(name)) << qPrintable(name);
}

TEST(RemovableDrives, StandInFoldersAndSpace)
{
    QTemporaryDir a, b;
    // One folder is given without a closing slash and one with it. Both must come back with
    // exactly that ending and in order of root, whichever random name sorts first.
    SetRemovableDriveStandIns({b.path(), a.path() + QStringLiteral("/")});
    const auto drives = ListRemovableDrives();
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_LT(drives[0].root, drives[1].root);
    for (const auto& d : drives) {
        EXPECT_TRUE(d.root.endsWith(QLatin1Char('/')));
        EXPECT_TRUE(d.device.isEmpty());
    }
    EXPECT_TRUE(IsRemovableDrive(a.path()));
    EXPECT_TRUE(IsRemovableDrive(b.path() + QStringLiteral("/")));
    EXPECT_FALSE(IsRemovableDrive(QDir::tempPath() + QStringLiteral("/elsewhere")));
    EXPECT_FALSE(IsRemovableDrive(QString()));
    std::uint64_t total = 0, freeBytes = 0;
    // The total starts at 0, so the check below also shows that it was written.
    ASSERT_TRUE(GetDriveSpace(a.path(), &total, &freeBytes));
    EXPECT_GT(total, 0u);
    EXPECT_LE(freeBytes, total);
    EXPECT_FALSE(GetDriveSpace(a.path() + QStringLiteral("/missing"), &total, &freeBytes));
    EXPECT_FALSE(GetDriveSpace(QString(), &total, &freeBytes));
    SetRemovableDriveStandIns({});
    for (const auto& d : ListRemovableDrives())  // the machine's own: never a stand-in folder
        EXPECT_FALSE(d.device.isEmpty());
}
