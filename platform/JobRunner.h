#pragma once
// Background jobs: the one place in the program that runs work off the GUI thread. A job is a work function that
// checks its cancel token; its progress, its result and the calls it posts reach the GUI thread as queued calls, and
// only while the context object given at its start still exists. At exit every job is cancelled and waited for with
// a bound; a job that does not stop in time is left to end on its own (never killed), touching only what it shares.
//
// Use:
//   m_job = tz::JobRunner::Instance().Start("scan", [folder](tz::JobContext& job) {
//       while (job.Token().SleepFor(500)) job.Post([] { /* GUI thread */ });
//       return QVariant();
//   }, this, [this](const QVariant& result) { /* GUI thread, while this lives */ });
//   ...
//   m_job.Cancel(); m_job.Wait(1000);
#include <QString>
#include <QStringList>
#include <QVariant>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace tz {

namespace detail {
struct Job;
struct JobRunnerImpl;
} // namespace detail

// A copyable handle on one cancel flag; every copy sees the same flag. A default-made token is a fresh flag
// nobody has cancelled yet.
class CancelToken {
public:
    CancelToken();
    bool IsCancelled() const;
    // Sets the flag and wakes every SleepFor on it at once.
    void Cancel() const;
    // Sleeps ms milliseconds, or less when the token is cancelled meanwhile. True when the whole time passed
    // uncancelled; false when cancelled (before or during the sleep).
    bool SleepFor(int ms) const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// What a work function gets: its token, and the ways back to the GUI thread. Callable from the job's thread only.
class JobContext {
public:
    const CancelToken& Token() const;
    bool IsCancelled() const { return Token().IsCancelled(); }
    QString Name() const;
    // Queued to the onProgress callback given at the start.
    void Progress(int value, const QString& text = {});
    // Runs call on the GUI thread, unless the job's context object is gone by then (the call is then dropped).
    void Post(std::function<void()> call);

private:
    friend struct detail::JobRunnerImpl;
    explicit JobContext(std::shared_ptr<detail::Job> job);
    std::shared_ptr<detail::Job> m_job;
};

// A copyable handle on a started job. A default-made handle names no job: it counts as finished.
class JobHandle {
public:
    JobHandle() = default;
    bool IsValid() const { return m_job != nullptr; }
    QString Name() const;
    CancelToken Token() const;
    void Cancel() const;
    bool IsFinished() const;
    // Finished, and its result handed to the GUI thread (its onFinished has begun) or never to be: until then the
    // job's work is not over for whoever waits on its outcome.
    bool IsSettled() const;
    // Waits at most timeoutMs (negative: no limit) for the work function to return; true when it has.
    // The result is delivered later, through the GUI thread's event loop.
    bool Wait(int timeoutMs) const;

private:
    friend struct detail::JobRunnerImpl;
    std::shared_ptr<detail::Job> m_job;
};

class JobRunner {
public:
    // The program's runner. It lives until the process ends (an abandoned job may still post to it at exit).
    static JobRunner& Instance();

    // Starts work on a thread of its own. onFinished gets work's return value; onProgress the values of
    // JobContext::Progress. Both run on the GUI thread and only while context exists (a null context: always).
    // context must be an object of the GUI thread, alive at this call. Returns an invalid handle when work is
    // empty or no thread could be made.
    JobHandle Start(const QString& name, std::function<QVariant(JobContext&)> work, QObject* context = nullptr,
                    std::function<void(const QVariant&)> onFinished = {},
                    std::function<void(int, const QString&)> onProgress = {});

    // Cancels every running job and waits at most boundMs in all. Returns the names of the jobs still running
    // then: they are abandoned (nothing they post or return is delivered any more) and end on their own.
    QStringList Shutdown(int boundMs);
    // Jobs whose work function has not returned yet.
    int RunningCount() const;

private:
    JobRunner();
    detail::JobRunnerImpl* d;
};

// An event that one thread sets and another waits for; a wait that sees it set clears it again.
class AutoResetEvent {
public:
    void Set();
    // True when the event was set (now or before the call) within timeoutMs; it is clear again afterwards.
    bool Wait(int timeoutMs);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_set = false;
};

} // namespace tz
