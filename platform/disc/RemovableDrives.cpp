#include "RemovableDrives.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <sys/statvfs.h>

namespace {

QMutex g_lock;
QStringList g_standIns;

// Roots are compared as strings, so both sides must end in a slash.
QString WithSlash(QString root)
{
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
    return root;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
QString Unescape(const QString& field)
{
    const QByteArray in = field.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Works on UTF-8 bytes, since an escape stands for one byte. In a\040b the digits 040 give
        // 32, a blank, and i moves on to the b. A backslash without three octal digits behind it
        // is copied as it is.
        if (in[i] == '\\' && i + 3 < in.size()) {
            bool ok = false;
            const int v = in.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// sysfs ends its values with a newline, hence the trim. An unreadable file gives an empty string,
// which callers take as not removable.
QString ReadSysFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.readAll()).trimmed();
}

} // namespace

std::vector<MOUNT_ENTRY> ParseMountInfo(const QString& mountinfo)
{
    std::vector<MOUNT_ENTRY> entries;
    for (const QString& line : mountinfo.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
        const QStringList f = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Six fixed fields come before the optional ones, so a valid dash sits at index 6 or
        // later. In "36 35 8:17 / /media/a rw - ext4 /dev/sdb1 rw" it is at 6 and the source at 8.
        const qsizetype dash = f.indexOf(QStringLiteral("-"));
        if (f.size() < 5 || dash < 6 || dash + 2 >= f.size())
            continue;
        entries.push_back({Unescape(f.at(3)), Unescape(f.at(4)), Unescape(f.at(dash + 2))});
    }
    return entries;
}

std::vector<MOUNT_ENTRY> ReadMountTable()
{
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ParseMountInfo(QString::fromUtf8(f.readAll()));
}

std::vector<REMOVABLE_DRIVE> ParseRemovableMounts(const QString& mountinfo,
                                                  const std::function<bool(const QString&)>& isRemovableDevice)
{
    std::vector<REMOVABLE_DRIVE> drives;
    for (const MOUNT_ENTRY& m : ParseMountInfo(mountinfo)) {
        if (m.root != QLatin1String("/"))
            continue;  // a bind mount of a sub-folder is not the drive
        if (!m.source.startsWith(QLatin1String("/dev/")))
            continue;
        const QString name = m.source.mid(5);
        // A slash means a name such as mapper/x, which is no plain kernel device name; sr devices
        // are optical drives.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1String("sr")) ||
            name.startsWith(QLatin1String("loop")))
            continue;
        // With no test function given, no mount counts as removable.
        if (!isRemovableDevice || !isRemovableDevice(name))
            continue;
        const QString root = WithSlash(m.mountPoint);
        // When a mount point is listed twice, the first line counts.
        if (std::any_of(drives.begin(), drives.end(), [&](const REMOVABLE_DRIVE& d) { return d.root == root; }))
            continue;
        drives.push_back({root, m.source});
    }
    std::sort(drives.begin(), drives.end(),
              [](const REMOVABLE_DRIVE& a, const REMOVABLE_DRIVE& b) { return a.root < b.root; });
    return drives;
}

bool IsRemovableBlockDevice(const QString& name)
{
    // The name becomes part of a sysfs path, so it must be a single plain component.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.startsWith(QLatin1Char('.')))
        return false;
    const QFileInfo link(QStringLiteral("/sys/class/block/") + name);
    if (!link.exists())
        return false;
    // The resolved path shows the disk as the partition's parent folder and the bus among the
    // folders above, which the tests below rely on.
    QString device = link.canonicalFilePath();  // .../block/sdb/sdb1 or .../block/sdb
    if (ReadSysFile(device + QStringLiteral("/removable")) == QLatin1String("1"))
        return true;
    // A partition: its disk is the parent folder.
    if (QFileInfo::exists(device + QStringLiteral("/partition")) &&
        ReadSysFile(QFileInfo(device).path() + QStringLiteral("/removable")) == QLatin1String("1"))
        return true;
    // Many USB disks report themselves fixed; the bus they hang on tells.
    return device.contains(QLatin1String("/usb"));
}

std::vector<REMOVABLE_DRIVE> ListRemovableDrives()
{
    {
        QMutexLocker lock(&g_lock);
        if (!g_standIns.isEmpty()) {
            std::vector<REMOVABLE_DRIVE> drives;
            for (const QString& folder : std::as_const(g_standIns))
                drives.push_back({WithSlash(QDir::cleanPath(folder)), QString()});
            std::sort(drives.begin(), drives.end(),
                      [](const REMOVABLE_DRIVE& a, const REMOVABLE_DRIVE& b) { return a.root < b.root; });
            return drives;
        }
    }
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return ParseRemovableMounts(QString::fromUtf8(f.readAll()), IsRemovableBlockDevice);
}

bool IsRemovableDrive(const QString& root)
{
    if (root.isEmpty())
        return false;
    // "/media/a" and "/media/a/" both become "/media/a/", the form the listed roots have.
    const QString wanted = WithSlash(QDir::cleanPath(root));
    const auto drives = ListRemovableDrives();
    return std::any_of(drives.begin(), drives.end(), [&](const REMOVABLE_DRIVE& d) { return d.root == wanted; });
}

bool GetDriveSpace(const QString& root, std::uint64_t* totalBytes, std::uint64_t* freeBytes)
{
    struct statvfs st {};
    if (root.isEmpty() || ::statvfs(QFile::encodeName(root).constData(), &st) != 0)
        return false;
    if (totalBytes)
        *totalBytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize;
    // f_bavail leaves out the blocks reserved for root, so this is what an ordinary user can fill.
    // Either pointer may be null.
    if (freeBytes)
        *freeBytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    return true;
}

void SetRemovableDriveStandIns(const QStringList& folders)
{
    QMutexLocker lock(&g_lock);
    g_standIns = folders;
}
