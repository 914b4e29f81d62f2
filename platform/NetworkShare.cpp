/*
 * Checks that a storage folder is usable and, for a share path, mounts it below the mount root and
 * unmounts it again. ConnectShare first tests whether the folder is ready and turns to mount.cifs
 * only as root and with that helper installed. Mount points it mounted itself go into g_ourMounts,
 * and DisconnectShare runs umount for those alone. Neither function holds g_mountsLock while a
 * child process runs, so a slow mount does not hold up other callers.
 */
#include "NetworkShare.h"

#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tz {

namespace {
QMutex g_mountsLock;
QSet<QString> g_ourMounts; // mount points this process mounted itself
} // namespace

// A mounted file system has another device number than its parent folder, so a mount point counts
// as ready even when empty. On the same device an entry is required, because an empty folder looks
// just like a mount point with nothing mounted.
bool IsStorageFolderReady(const QString& nativeFolder)
{
    QString folder = nativeFolder;
    // With a trailing "/" QFileInfo would name the folder itself as the parent, and the device
    // numbers below would be equal for a mount point too. A lone "/" is kept.
    while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const QByteArray p = QFile::encodeName(folder);
    struct stat st {}, parent {};
    // The folder must be listable and enterable; write access is not asked for. access() judges by
    // the real user id, not the effective one.
    if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || ::access(p.constData(), R_OK | X_OK) != 0)
        return false;
    const QByteArray up = QFile::encodeName(QFileInfo(folder).absolutePath());
    if (::stat(up.constData(), &parent) == 0 && parent.st_dev != st.st_dev)
        return true;
    return !QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty();
}

static QString FindMountCifs()
{
    for (const char* c : {"/sbin/mount.cifs", "/usr/sbin/mount.cifs"})
        if (QFileInfo(QString::fromLatin1(c)).isExecutable())
            return QString::fromLatin1(c);
    return QString();
}

int ConnectShare(const QString& sharePath, const QString& user, const QString& password, QString* detail)
{
    QString host, share;
    const QString native = ToNativePath(sharePath);
    // The path comes from the database: a share path must name a host and a share, and neither may step out
    // of the mount root ("." or ".."), or a storage row could point the program at any folder of this machine.
    const bool isShare = IsSharePath(sharePath);
    const bool split = SplitSharePath(sharePath, &host, &share);
    auto dotName = [](const QString& n) { return n == QLatin1String(".") || n == QLatin1String(".."); };
    if (isShare && (!split || dotName(host) || dotName(share))) {
        if (detail)
            *detail = QStringLiteral("not a share path: ") + sharePath;
        return kShareBadNetPath;
    }
    // A plain folder, since share paths that do not split have returned above. Here an empty
    // folder is good enough.
    if (!split) {
        if (IsStorageFolderReady(native) || QFileInfo(native).isDir())
            return kShareOk;
        if (detail)
            *detail = QStringLiteral("folder not found: ") + native;
        return kShareBadNetPath;
    }
    // For "\\srv\data\in" this is <root>/srv/data: the share as a whole is checked and mounted,
    // and the rest of the path is not looked at.
    const QString mountPoint = JoinPath(JoinPath(ShareMountRoot(), host), share);
    if (IsStorageFolderReady(mountPoint))
        return kShareOk;
    // The account goes into a line-based credentials file: a line break would add entries of its own.
    for (const QString& v : {user, password})
        if (v.contains(QLatin1Char('\n')) || v.contains(QLatin1Char('\r'))) {
            if (detail)
                *detail = QStringLiteral("the account of share %1 holds a line break").arg(sharePath);
            return kShareBadNetPath;
        }
    const QString mountCifs = FindMountCifs();
    if (mountCifs.isEmpty() || ::geteuid() != 0) {
        if (detail)
            *detail = QStringLiteral("share %1 is not mounted at %2 and cannot be mounted here").arg(sharePath, mountPoint);
        return kShareNotAllowed;
    }
    QDir().mkpath(mountPoint);
    // The password travels in a 0600 credentials file, never on a command line.
    QByteArray credTemplate = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tz-cred-XXXXXX"));
    // mkstemp creates the file with mode 0600 and writes the final name into credTemplate, which
    // the mount options and the unlink at the end use.
    const int fd = ::mkstemp(credTemplate.data());
    if (fd < 0) {
        if (detail)
            *detail = QStringLiteral("cannot create the credentials file");
        return kShareBadNetPath;
    }
    QString userName = user, domain;
    const qsizetype bs = user.indexOf(QLatin1Char('\\'));
    if (bs > 0) {
        domain = user.left(bs);
        userName = user.mid(bs + 1);
    }
    QByteArray cred = "username=" + userName.toUtf8() + "\npassword=" + password.toUtf8() + "\n";
    if (!domain.isEmpty())
        cred += "domain=" + domain.toUtf8() + "\n";
    // A short write counts as a failure too: the mount is skipped, but the file is still removed
    // below.
    const bool written = ::write(fd, cred.constData(), static_cast<size_t>(cred.size())) == cred.size();
    ::close(fd);
    cred.fill('\0');
    int code = kShareBadNetPath;
    if (written) {
        const QString options = QStringLiteral("credentials=%1,uid=%2,gid=%3,iocharset=utf8,file_mode=0664,dir_mode=0775")
                                    .arg(QFile::decodeName(credTemplate))
                                    .arg(::getuid())
                                    .arg(::getgid());
        QString err;
        const pid_t pid = StartProcess(mountCifs, {QStringLiteral("//%1/%2").arg(host, share), mountPoint, QStringLiteral("-o"), options},
                                       QString(), &err);
        int exitCode = -1;
        if (pid > 0) {
            // Blocks the caller for up to 20 seconds, and on a timeout for at most about 2.5 more
            // (500 ms grace, then 2000 ms after SIGKILL).
            const WaitResult r = WaitForProcess(pid, 20000, &exitCode);
            if (r == WaitResult::Timeout) {
                TerminateProcess(pid, 500);
                exitCode = -1;
            }
        }
        // Exit code 0 alone is not enough, the folder must be ready as well. An empty share passes
        // by its device number.
        if (exitCode == 0 && IsStorageFolderReady(mountPoint)) {
            code = kShareOk;
            QMutexLocker lock(&g_mountsLock);
            g_ourMounts.insert(mountPoint);
        }
        else
            code = kShareBadNetPath;
        if (detail && code != kShareOk)
            *detail = QStringLiteral("mount.cifs //%1/%2 failed (exit %3)").arg(host, share).arg(exitCode);
    }
    ::unlink(credTemplate.constData());
    return code;
}

int DisconnectShare(const QString& sharePath, QString* detail)
{
    QString host, share;
    // What is not a share path was not mounted by us, so there is nothing to undo.
    if (!SplitSharePath(sharePath, &host, &share))
        return kShareOk;
    const QString mountPoint = JoinPath(JoinPath(ShareMountRoot(), host), share);
    {
        QMutexLocker lock(&g_mountsLock);
        // The entry stays in the set until umount has succeeded, so a disconnect that failed on a
        // busy mount can be tried again.
        if (!g_ourMounts.contains(mountPoint))
            return kShareOk;
    }
    QString err;
    int exitCode = -1;
    // Without a "/" in its name the program is searched in PATH.
    const pid_t pid = StartProcess(QStringLiteral("umount"), {mountPoint}, QString(), &err);
    if (pid > 0 && WaitForProcess(pid, 10000, &exitCode) == WaitResult::Timeout) {
        TerminateProcess(pid, 500);
        exitCode = -1;
    }
    if (exitCode != 0) {
        if (detail)
            *detail = QStringLiteral("umount %1 failed (exit %2)").arg(mountPoint).arg(exitCode);
        return kShareBadNetPath;
    }
    QMutexLocker lock(&g_mountsLock);
    g_ourMounts.remove(mountPoint);
    return kShareOk;
}

} // namespace tz
