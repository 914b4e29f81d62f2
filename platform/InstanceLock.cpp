#include "InstanceLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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
    return true;
}

void InstanceLock::Release()
{
    if (m_fd < 0)
        return;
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

} // namespace tz
