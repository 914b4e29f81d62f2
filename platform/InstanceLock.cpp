#include "InstanceLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tz {

// $XDG_RUNTIME_DIR/tesk-zirure when it is ours, else /tmp/tesk-zirure-<uid> made 0700 and checked to be ours.
static QString RuntimeFolder()
{
    const uid_t uid = ::getuid();
    QString base = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString folder = base.isEmpty() ? QStringLiteral("/tmp/tesk-zirure-%1").arg(uid) : base + QStringLiteral("/tesk-zirure");
    const QByteArray path = QFile::encodeName(folder);
    ::mkdir(path.constData(), 0700);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid)
        return QString();
    if ((st.st_mode & 0077) != 0)
        ::chmod(path.constData(), 0700);
    return folder;
}

QString InstanceLock::LockFilePath(const QString& name)
{
    const QString folder = RuntimeFolder();
    if (folder.isEmpty())
        return QString();
    QString safe;
    for (QChar c : name)
        safe += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('_') || c == QLatin1Char('.')) ? c : QLatin1Char('_');
    return folder + QLatin1Char('/') + safe + QStringLiteral(".lock");
}

InstanceLock::InstanceLock(const QString& name) : m_name(name) {}

InstanceLock::~InstanceLock()
{
    Release();
}

static int OpenLockFile(const QString& name)
{
    const QString path = InstanceLock::LockFilePath(name);
    if (path.isEmpty())
        return -1;
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

bool InstanceLock::TryAcquire()
{
    if (m_fd >= 0)
        return true;
    const int fd = OpenLockFile(m_name);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    // Who holds it, for a later start that is told to end this copy.
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
        qWarning("lock file %s: the holder's process id could not be written", qPrintable(LockFilePath(m_name)));
    return true;
}

void InstanceLock::Release()
{
    if (m_fd < 0)
        return;
    if (::ftruncate(m_fd, 0) != 0)
        qWarning("lock file %s could not be emptied", qPrintable(LockFilePath(m_name)));
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

bool InstanceLock::IsLockedByAnyone(const QString& name)
{
    const int fd = OpenLockFile(name);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

// Device and inode of the lock file of a name; false when it does not exist.
static bool LockFileId(const QString& name, dev_t* dev, ino_t* ino)
{
    const QString path = InstanceLock::LockFilePath(name);
    struct stat st {};
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *dev = st.st_dev;
    *ino = st.st_ino;
    return true;
}

// One line of /proc/locks or of a "lock:" line in fdinfo: an exclusive flock that is held (not waited for).
// Gives the process named and the file's device and inode.
static bool ParseHeldFlock(const QByteArray& line, pid_t* pid, dev_t* dev, ino_t* ino)
{
    const QList<QByteArray> f = line.simplified().split(' ');
    // "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"; a waiter has "->" after the number.
    if (f.size() < 6 || f[1] != "FLOCK" || f[3] != "WRITE")
        return false;
    const QList<QByteArray> id = f[5].split(':');
    if (id.size() != 3)
        return false;
    bool ok[4] = {};
    *pid = pid_t(f[4].toInt(&ok[0]));
    const uint major = id[0].toUInt(&ok[1], 16);
    const uint minor = id[1].toUInt(&ok[2], 16);
    *ino = ino_t(id[2].toULongLong(&ok[3]));
    *dev = makedev(major, minor);
    return ok[0] && ok[1] && ok[2] && ok[3];
}

bool InstanceLock::IsHeldBy(const QString& name, pid_t pid)
{
    dev_t dev = 0;
    ino_t ino = 0;
    if (pid <= 0 || !LockFileId(name, &dev, &ino))
        return false;
    // An open descriptor of that process on the lock file whose open file carries the lock: fdinfo lists only
    // the locks of that open file.
    const QString fdFolder = QStringLiteral("/proc/%1/fd").arg(pid);
    const QStringList fds = QDir(fdFolder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& fd : fds) {
        struct stat st {};
        if (::stat(QFile::encodeName(fdFolder + QLatin1Char('/') + fd).constData(), &st) != 0 || st.st_dev != dev
            || st.st_ino != ino)
            continue;
        QFile info(QStringLiteral("/proc/%1/fdinfo/%2").arg(pid).arg(fd));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : info.readAll().split('\n')) {
            pid_t owner = 0;
            dev_t lockDev = 0;
            ino_t lockIno = 0;
            if (line.startsWith("lock:") && ParseHeldFlock(line.mid(5), &owner, &lockDev, &lockIno)
                && lockDev == dev && lockIno == ino)
                return true;
        }
    }
    return false;
}

pid_t InstanceLock::HolderPid(const QString& name)
{
    if (!IsLockedByAnyone(name))
        return 0;
    QFile file(LockFilePath(name));
    if (file.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const pid_t recorded = pid_t(file.read(32).trimmed().toInt(&ok));
        if (ok && IsHeldBy(name, recorded))
            return recorded;
    }
    // A holder that has not written its id (yet): the system's list of locks names the process that took it.
    dev_t dev = 0;
    ino_t ino = 0;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!LockFileId(name, &dev, &ino) || !locks.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : locks.readAll().split('\n')) {
        pid_t owner = 0;
        dev_t lockDev = 0;
        ino_t lockIno = 0;
        if (ParseHeldFlock(line, &owner, &lockDev, &lockIno) && lockDev == dev && lockIno == ino
            && IsHeldBy(name, owner))
            return owner;
    }
    return 0;
}

} // namespace tz
