#pragma once
// A named single-instance lock: a per-user lock file held with flock, so the system releases it when its holder
// ends in any way (crash included). The holder writes its process id into the file while it holds the lock.
#include <QString>

#include <sys/types.h>

namespace tz {

class InstanceLock {
public:
    explicit InstanceLock(const QString& name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock when free. True when this object holds it afterwards.
    bool TryAcquire();
    bool IsHeld() const { return m_fd >= 0; }
    void Release();

    // Whether some process holds the lock of that name (used by programs that only look).
    static bool IsLockedByAnyone(const QString& name);
    // The lock file of a name: <per-user runtime folder>/<name with unsafe characters replaced>.lock
    static QString LockFilePath(const QString& name);
    // The process that holds the lock of that name now: the id its holder wrote into the lock file (or, for a
    // holder that wrote none yet, the one the system's lock list names), confirmed by IsHeldBy. 0 when nobody
    // holds it or the holder cannot be confirmed.
    static pid_t HolderPid(const QString& name);
    // Whether process pid has the lock file of that name open with the lock on it, now.
    static bool IsHeldBy(const QString& name, pid_t pid);

private:
    QString m_name;
    int m_fd = -1;
};

} // namespace tz
