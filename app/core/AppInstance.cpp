#include "AppInstance.h"

#include "InstanceLock.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {
std::atomic<int> g_langId{0};
std::mutex g_lockMutex;
std::unique_ptr<tz::InstanceLock> g_lock;
} // namespace

int GetAppLangId()
{
    return g_langId.load();
}

void SetAppLangId(int langId)
{
    g_langId.store(langId);
}

bool AcquireDuplicateMutex()
{
    std::lock_guard<std::mutex> g(g_lockMutex);
    if (!g_lock)
        g_lock = std::make_unique<tz::InstanceLock>(QString::fromUtf8(kDuplicateMutexName));
    return !g_lock->TryAcquire();
}

bool IsDuplicateMutexHeld()
{
    std::lock_guard<std::mutex> g(g_lockMutex);
    return g_lock && g_lock->IsHeld();
}

void CloseDuplicateMutex()
{
    std::lock_guard<std::mutex> g(g_lockMutex);
    g_lock.reset();
}

bool IsTeskZirureRunning()
{
    return tz::InstanceLock::IsLockedByAnyone(QString::fromUtf8(kDuplicateMutexName));
}
