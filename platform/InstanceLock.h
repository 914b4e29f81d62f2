#pragma once
// A named single-instance lock: a per-user lock file held with flock, so the system releases it when its holder
// ends in any way (crash included).
#include <QString>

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

private:
    QString m_name;
    int m_fd = -1;
};

} // namespace tz
