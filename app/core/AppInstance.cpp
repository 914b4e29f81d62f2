/*
 * Keeps the interface language identifier and the single-instance lock for the whole process, and
 * can replace a copy that is already running. One lock object is created on demand and shared by
 * the acquiring, querying and releasing functions under a mutex. StartOverRunningCopy repeats a
 * cycle of trying the lock, finding its holder and ending that process after checking it, until
 * the lock is taken or a reason to stop appears. The language identifier is independent of all
 * this and needs no mutex.
 */
#include "AppInstance.h"

#include "InstanceLock.h"
#include "Process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace {
std::atomic<int> g_langId{0};
// Guards the pointer g_lock as well as the calls on the object behind it.
std::mutex g_lockMutex;
// Made at the first attempt and kept even when that attempt fails, so a non-null pointer does not
// mean that the lock is held.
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
    // The sense is inverted: a successful TryAcquire returns false, meaning that there is no
    // duplicate.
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
    // Destroys the object as well; a later attempt makes a new one.
    g_lock.reset();
}

// Asks by the lock's name and leaves g_lock alone, so it works in a process that never tried to
// take the lock.
bool IsTeskZirureRunning()
{
    return tz::InstanceLock::IsLockedByAnyone(QString::fromUtf8(kDuplicateMutexName));
}

const QStringList& ProgramProcessNames()
{
    static const QStringList names{QStringLiteral("ViriVedoza.exe"), QStringLiteral("ViriVedoza1.exe"),
                                   QStringLiteral("ViriVedoza2.exe"), QStringLiteral("Tesk-Zirure.exe"),
                                   QStringLiteral("ViriVedoza_debug.exe")};
    return names;
}

namespace {
// The executable's file name (argv[0] only when the executable cannot be read) is one of the program's names.
bool RunsUnderProgramName(pid_t pid)
{
    // A process whose entry cannot be read counts as a stranger, which keeps it from being
    // signalled.
    tz::ProcessEntry e;
    if (!tz::ReadProcessEntry(pid, &e))
        return false;
    const QString name = tz::StripExeSuffix(e.exePath.isEmpty() ? e.name : QFileInfo(e.exePath).fileName());
    for (const QString& own : ProgramProcessNames())
        if (name.compare(tz::StripExeSuffix(own), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Both identifiers must match: a set-user-ID program started by this user has another effective
// user and is refused.
bool RunsAsThisUser(pid_t pid)
{
    uid_t real = 0, effective = 0;
    return tz::ProcessUserIds(pid, &real, &effective) && real == ::getuid() && effective == ::getuid();
}
} // namespace

// Each round tries the lock before looking for a holder, so a lock released in the meantime is
// taken without signalling anyone. The call blocks its thread while it waits.
bool StartOverRunningCopy(QString* error, int graceMs, int killWaitMs)
{
    QString ignored;
    QString& err = error ? *error : ignored;
    err.clear();
    const QString name = QString::fromUtf8(kDuplicateMutexName);
    // Enough for one copy to end and for the lock to be taken after it; a copy that will not go is not waited for
    // longer.
    const qint64 limitMs = qint64(graceMs) + qint64(std::max(killWaitMs, 0)) + 3000;
    constexpr qint64 kUnseenHolderMs = 1000;
    QElapsedTimer timer, unseenSince;
    timer.start();
    for (;;) {
        {
            // Held for the attempt only, so other threads can query the lock during the long wait
            // below.
            std::lock_guard<std::mutex> g(g_lockMutex);
            if (!g_lock)
                g_lock = std::make_unique<tz::InstanceLock>(name);
            if (g_lock->TryAcquire())
                return true;
        }
        const pid_t holder = tz::InstanceLock::HolderPid(name);
        // Without this test the function would go on to end its own process.
        if (holder == ::getpid()) {
            err = QStringLiteral("this process holds the lock through another handle");
            return false;
        }
        if (holder > 0) {
            // EndProcessIf reports only that the check refused; this variable carries the reason
            // out of the lambda.
            enum class Refusal { None, LockGone, OtherUser, OtherProgram } refusal = Refusal::None;
            // Runs after the process is pinned, so what it finds is what gets the signal.
            const auto verify = [&](pid_t pid) {
                // The first failing test decides. The lock comes first because a process that no
                // longer holds it is no obstacle, whoever owns it.
                refusal = !tz::InstanceLock::IsHeldBy(name, pid) ? Refusal::LockGone
                          : !RunsAsThisUser(pid)                 ? Refusal::OtherUser
                          : !RunsUnderProgramName(pid)           ? Refusal::OtherProgram
                                                                 : Refusal::None;
                return refusal == Refusal::None;
            };
            switch (tz::EndProcessIf(holder, verify, graceMs, killWaitMs)) {
            case tz::EndResult::Ended:
            case tz::EndResult::Gone:
                // Leaves the switch, not the loop: the next round still has to win the lock, which
                // a third copy may have taken.
                break;
            case tz::EndResult::Refused:
                if (refusal == Refusal::OtherUser) {
                    err = QStringLiteral("the process holding the lock (%1) belongs to another user").arg(holder);
                    return false;
                }
                if (refusal == Refusal::OtherProgram) {
                    err = QStringLiteral("the process holding the lock (%1) is not this program").arg(holder);
                    return false;
                }
                break;  // it let the lock go meanwhile: look again
            case tz::EndResult::NotEnded:
                err = QStringLiteral("the running copy (process %1) did not end").arg(holder);
                return false;
            case tz::EndResult::Failed:
                err = QStringLiteral("the running copy (process %1) could not be signalled").arg(holder);
                return false;
            }
        }
        // A holder that cannot be seen (another user's, say) stays unseen: give up soon rather than at the limit.
        if (holder > 0)
            unseenSince.invalidate();
        else if (!unseenSince.isValid())
            unseenSince.start();
        // Any sighting of a holder invalidates the timer, so only an unbroken second without one
        // ends the wait.
        if (unseenSince.isValid() && unseenSince.elapsed() > kUnseenHolderMs) {
            err = QStringLiteral("the process holding the lock cannot be found");
            return false;
        }
        // With the default times the limit is 3000 + 2000 + 3000 = 8000 ms.
        if (timer.elapsed() > limitMs) {
            err = QStringLiteral("the lock was not free after the running copy ended");
            return false;
        }
        QThread::msleep(20);
    }
}
