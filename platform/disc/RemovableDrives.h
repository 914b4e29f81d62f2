#pragma once
// Removable drives: the mounted volumes of USB sticks, memory cards and other removable block devices, found in the
// kernel's mount table and the devices' removable flags, with their sizes. Optical drives are recorders, not
// removable drives. Tests name folders that stand as the drives instead.
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

struct REMOVABLE_DRIVE {
    QString root;    // mount point with a trailing '/', as the drive is shown and written to
    QString device;  // "/dev/sdb1"; empty for a stand-in
    bool operator==(const REMOVABLE_DRIVE&) const = default;
};

// The removable drives, sorted by root.
std::vector<REMOVABLE_DRIVE> ListRemovableDrives();
// Whether root (with or without its trailing '/') is one of them.
bool IsRemovableDrive(const QString& root);
// Total and free bytes of the file system at root; false when it cannot be read.
bool GetDriveSpace(const QString& root, std::uint64_t* totalBytes, std::uint64_t* freeBytes);

// One line of a mountinfo text (/proc/self/mountinfo), its escapes (\040 for a blank, ...) undone.
struct MOUNT_ENTRY {
    QString root;        // the folder of the file system mounted ("/" for the whole of it)
    QString mountPoint;
    QString source;      // "/dev/sdb1", "tmpfs", ...
};
// Lines that are not mount entries are left out.
std::vector<MOUNT_ENTRY> ParseMountInfo(const QString& mountinfo);
// The machine's mount table; empty when it cannot be read.
std::vector<MOUNT_ENTRY> ReadMountTable();

// The removable drives among the lines of a mountinfo text (/proc/self/mountinfo). isRemovableDevice gets a kernel
// block device name ("sdb1", "mmcblk0p1") and answers whether it sits on removable hardware.
std::vector<REMOVABLE_DRIVE> ParseRemovableMounts(const QString& mountinfo,
                                                  const std::function<bool(const QString&)>& isRemovableDevice);
// The kernel's answer for a block device name: its own or its parent disk's removable flag, or a USB transport.
bool IsRemovableBlockDevice(const QString& name);

// Tests: these folders are the removable drives and the mount table is not read (an empty list: back to it).
void SetRemovableDriveStandIns(const QStringList& folders);
