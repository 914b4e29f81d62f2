#include "JobRunner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tz {

struct CancelToken::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> cancelled{false};
};

CancelToken::CancelToken()
    : m_state(std::make_shared<State>())
{
}

bool CancelToken::IsCancelled() const
{
    return m_state->cancelled.load();
}

void CancelToken::Cancel() const
{
    {
        // Set under the lock, so a sleeper between its check and its wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->cancelled = true;
    }
    m_state->wake.notify_all();
}

bool CancelToken::SleepFor(int ms) const
{
    std::unique_lock<std::mutex> lock(m_state->mutex);
    if (ms > 0)
        m_state->wake.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_state->cancelled.load(); });
    return !m_state->cancelled.load();
}

namespace detail {

// Shared by the runner, the handles and the job's own thread; an abandoned job's thread keeps it alive.
struct Job {
    quint64 id = 0;
    QString name;
    CancelToken token;
    JobRunnerImpl* runner = nullptr;
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // Set on the GUI thread as the result is handed over (also when nobody is left to take it).
    std::atomic<bool> delivered{false};
};

// What reaches the GUI thread. Read and changed under the runner's lock; the callbacks run on the GUI thread.
struct Delivery {
    QPointer<QObject> context;
    bool hasContext = false;
    std::function<void(const QVariant&)> onFinished;
    std::function<void(int, const QString&)> onProgress;
};

// One thing a job sends to the GUI thread.
struct Message {
    enum Kind { Progress, Post, Result } kind = Progress;
    quint64 id = 0;
    int value = 0;
    QString text;
    std::function<void()> call;
    QVariant result;
    std::shared_ptr<Job> job;  // Result only
};

struct JobRunnerImpl;

// Lives on the GUI thread. Each message queued wakes it once, and each wake-up delivers the oldest message, so
// messages keep their order also when a callback runs a nested event loop.
class RunnerObject : public QObject {
    Q_OBJECT
public:
    explicit RunnerObject(JobRunnerImpl* runner)
        : m_runner(runner)
    {
    }
    Q_INVOKABLE void DeliverNext();

private:
    JobRunnerImpl* m_runner;
};

struct JobRunnerImpl {
    RunnerObject* gui = nullptr;
    mutable std::mutex mutex;
    quint64 nextId = 1;
    std::map<quint64, std::shared_ptr<Job>> running;  // work function not returned yet
    std::map<quint64, Delivery> deliveries;           // until the result is delivered, or the job abandoned
    // The messages themselves travel here, under our own lock; the queued call only wakes the GUI thread.
    std::deque<Message> inbox;

    void Queue(const std::shared_ptr<Job>& job, Message message)
    {
        if (job->abandoned)
            return;
        message.id = job->id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            inbox.push_back(std::move(message));
        }
        QMetaObject::invokeMethod(gui, "DeliverNext", Qt::QueuedConnection);
    }

    void DeliverNext()
    {
        Message m;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (inbox.empty())
                return;
            m = std::move(inbox.front());
            inbox.pop_front();
        }
        switch (m.kind) {
        case Message::Progress:
            DeliverProgress(m.id, m.value, m.text);
            break;
        case Message::Post:
            DeliverPost(m.id, m.call);
            break;
        case Message::Result:
            if (m.job)
                m.job->delivered = true;
            DeliverResult(m.id, m.result);
            break;
        }
    }

    // The delivery of a job while its context lives, else null (GUI thread).
    bool Deliverable(quint64 id, Delivery** out)
    {
        auto it = deliveries.find(id);
        if (it == deliveries.end() || (it->second.hasContext && it->second.context.isNull()))
            return false;
        *out = &it->second;
        return true;
    }

    void DeliverProgress(quint64 id, int value, const QString& text)
    {
        std::function<void(int, const QString&)> call;
        {
            std::lock_guard<std::mutex> lock(mutex);
            Delivery* d = nullptr;
            if (!Deliverable(id, &d))
                return;
            call = d->onProgress;
        }
        // Outside the lock: a callback may start jobs or run a nested event loop.
        if (call)
            call(value, text);
    }

    void DeliverPost(quint64 id, const std::function<void()>& call)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            Delivery* d = nullptr;
            if (!Deliverable(id, &d))
                return;
        }
        if (call)
            call();
    }

    void DeliverResult(quint64 id, const QVariant& result)
    {
        Delivery d;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = deliveries.find(id);
            if (it == deliveries.end())
                return;
            d = std::move(it->second);
            deliveries.erase(it);
        }
        if ((!d.hasContext || d.context) && d.onFinished)
            d.onFinished(result);
    }

    void Run(const std::shared_ptr<Job>& job, std::function<QVariant(JobContext&)>& work)
    {
        QVariant result;
        {
            JobContext context(job);
            try {
                result = work(context);
            } catch (const std::exception& e) {
                qWarning("job %s ended with an exception: %s", qPrintable(job->name), e.what());
            } catch (...) {
                qWarning("job %s ended with an exception", qPrintable(job->name));
            }
        }
        // What the work function captured goes before the job counts as finished, so a waiter may free what
        // those captures pointed to.
        work = nullptr;
        Message done;
        done.kind = Message::Result;
        done.result = result;
        done.job = job;
        Queue(job, std::move(done));
        {
            std::lock_guard<std::mutex> lock(mutex);
            running.erase(job->id);
        }
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->finished = true;
        }
        job->done.notify_all();
    }

    static JobHandle MakeHandle(std::shared_ptr<Job> job)
    {
        JobHandle h;
        h.m_job = std::move(job);
        return h;
    }
};

void RunnerObject::DeliverNext()
{
    m_runner->DeliverNext();
}

bool WaitFinished(Job& job, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(job.mutex);
    if (timeoutMs < 0) {
        job.done.wait(lock, [&job] { return job.finished; });
        return true;
    }
    return job.done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&job] { return job.finished; });
}

} // namespace detail

JobContext::JobContext(std::shared_ptr<detail::Job> job)
    : m_job(std::move(job))
{
}

const CancelToken& JobContext::Token() const
{
    return m_job->token;
}

QString JobContext::Name() const
{
    return m_job->name;
}

void JobContext::Progress(int value, const QString& text)
{
    detail::Message m;
    m.kind = detail::Message::Progress;
    m.value = value;
    m.text = text;
    m_job->runner->Queue(m_job, std::move(m));
}

void JobContext::Post(std::function<void()> call)
{
    detail::Message m;
    m.kind = detail::Message::Post;
    m.call = std::move(call);
    m_job->runner->Queue(m_job, std::move(m));
}

QString JobHandle::Name() const
{
    return m_job ? m_job->name : QString();
}

CancelToken JobHandle::Token() const
{
    return m_job ? m_job->token : CancelToken();
}

void JobHandle::Cancel() const
{
    if (m_job)
        m_job->token.Cancel();
}

bool JobHandle::IsSettled() const
{
    if (!m_job)
        return true;
    std::lock_guard<std::mutex> lock(m_job->mutex);
    return m_job->finished && (m_job->delivered || m_job->abandoned);
}

bool JobHandle::IsFinished() const
{
    if (!m_job)
        return true;
    std::lock_guard<std::mutex> lock(m_job->mutex);
    return m_job->finished;
}

bool JobHandle::Wait(int timeoutMs) const
{
    return !m_job || detail::WaitFinished(*m_job, timeoutMs);
}

JobRunner::JobRunner()
    : d(new detail::JobRunnerImpl)
{
    d->gui = new detail::RunnerObject(d);
    d->gui->setObjectName(QStringLiteral("tz.JobRunner"));
    if (QCoreApplication* app = QCoreApplication::instance())
        d->gui->moveToThread(app->thread());
}

JobRunner& JobRunner::Instance()
{
    // Never freed: a job abandoned at exit may still post to it while the process ends.
    static JobRunner* runner = new JobRunner;
    return *runner;
}

// Jobs are few, and most are loops that live as long as their window (watchers, receive loops) or wait on a
// server; a pool would need one thread per such loop anyway or let them starve the short jobs, so each job gets
// a thread of its own. The thread is detached at once: the runner tracks it through the job's shared state, and
// a job abandoned at exit can then end on its own without anyone joining it.
JobHandle JobRunner::Start(const QString& name, std::function<QVariant(JobContext&)> work, QObject* context,
                           std::function<void(const QVariant&)> onFinished,
                           std::function<void(int, const QString&)> onProgress)
{
    if (!work)
        return JobHandle();
    auto job = std::make_shared<detail::Job>();
    job->name = name;
    job->runner = d;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        job->id = d->nextId++;
        d->running[job->id] = job;
        detail::Delivery& delivery = d->deliveries[job->id];
        delivery.context = context;
        delivery.hasContext = context != nullptr;
        delivery.onFinished = std::move(onFinished);
        delivery.onProgress = std::move(onProgress);
    }
    try {
        std::thread([impl = d, job, work = std::move(work)]() mutable { impl->Run(job, work); }).detach();
    } catch (const std::system_error& e) {
        qWarning("job %s not started: %s", qPrintable(name), e.what());
        std::lock_guard<std::mutex> lock(d->mutex);
        d->running.erase(job->id);
        d->deliveries.erase(job->id);
        return JobHandle();
    }
    return detail::JobRunnerImpl::MakeHandle(job);
}

QStringList JobRunner::Shutdown(int boundMs)
{
    std::vector<std::shared_ptr<detail::Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (const auto& entry : d->running)
            jobs.push_back(entry.second);
    }
    for (const auto& job : jobs)
        job->token.Cancel();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(qMax(0, boundMs));
    for (const auto& job : jobs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        detail::WaitFinished(*job, int(qMax<qint64>(0, left.count())));
    }
    QStringList stillRunning;
    std::vector<detail::Delivery> dropped;  // their callbacks are freed here, outside the lock
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (const auto& job : jobs) {
            std::lock_guard<std::mutex> jobLock(job->mutex);
            if (job->finished)
                continue;
            stillRunning << job->name;
            job->abandoned = true;
            auto it = d->deliveries.find(job->id);
            if (it != d->deliveries.end()) {
                dropped.push_back(std::move(it->second));
                d->deliveries.erase(it);
            }
        }
    }
    return stillRunning;
}

int JobRunner::RunningCount() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return int(d->running.size());
}

void AutoResetEvent::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_set = true;
    }
    m_changed.notify_one();
}

bool AutoResetEvent::Wait(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    const bool set = m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), [this] { return m_set; });
    m_set = false;
    return set;
}

} // namespace tz

#include "JobRunner.moc"
