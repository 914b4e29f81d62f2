#include "JobRunner.h"
#include "common/TestApp.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace tz;

namespace {

// Runs the GUI thread's events until cond holds or ms pass.
bool SpinUntil(const std::function<bool()>& cond, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return cond();
}

void RunEventsFor(int ms)
{
    SpinUntil([] { return false; }, ms);
}

JobRunner& Runner()
{
    TestApp();
    return JobRunner::Instance();
}

} // namespace

TEST(JobRunner, ProgressPostsAndResultReachTheGuiThreadInOrder)
{
    JobRunner& runner = Runner();
    QThread* const gui = QCoreApplication::instance()->thread();
    QObject context;
    QStringList events;  // touched on the GUI thread only
    bool allOnGui = true;
    std::atomic<QThread*> workThread {nullptr};
    auto note = [&](const QString& e) {
        allOnGui = allOnGui && QThread::currentThread() == gui;
        events << e;
    };
    const JobHandle job = runner.Start(QStringLiteral("report"), [&](JobContext& ctx) {
        workThread = QThread::currentThread();
        EXPECT_EQ(ctx.Name(), QStringLiteral("report"));
        ctx.Progress(1, QStringLiteral("one"));
        ctx.Post([&] { note(QStringLiteral("post")); });
        ctx.Progress(2);
        return QVariant(42);
    }, &context, [&](const QVariant& r) { note(QStringLiteral("done ") + r.toString()); },
       [&](int v, const QString& text) { note(QStringLiteral("progress %1 %2").arg(v).arg(text)); });
    ASSERT_TRUE(job.IsValid());
    EXPECT_EQ(job.Name(), QStringLiteral("report"));
    ASSERT_TRUE(job.Wait(10000));
    EXPECT_TRUE(job.IsFinished());
    EXPECT_TRUE(events.isEmpty());  // only the event loop delivers
    ASSERT_TRUE(SpinUntil([&] { return events.size() == 4; }));
    EXPECT_EQ(events, (QStringList {"progress 1 one", "post", "progress 2 ", "done 42"}));
    EXPECT_TRUE(allOnGui);
    EXPECT_NE(workThread.load(), nullptr);
    EXPECT_NE(workThread.load(), gui);
    EXPECT_EQ(runner.RunningCount(), 0);
}

TEST(JobRunner, CancelWakesASleepingJobAtOnce)
{
    JobRunner& runner = Runner();
    std::atomic<bool> sleeping {false};
    QVariant result;
    bool delivered = false;
    const JobHandle job = runner.Start(QStringLiteral("sleeper"), [&sleeping](JobContext& ctx) {
        sleeping = true;
        return QVariant(ctx.Token().SleepFor(60000));
    }, nullptr, [&](const QVariant& r) {
        result = r;
        delivered = true;
    });
    for (int i = 0; i < 6000 && !sleeping; ++i)
        QThread::msleep(5);
    ASSERT_TRUE(sleeping);
    QThread::msleep(50);
    EXPECT_FALSE(job.Wait(0));
    EXPECT_FALSE(job.IsFinished());
    EXPECT_EQ(runner.RunningCount(), 1);
    QElapsedTimer t;
    t.start();
    job.Cancel();
    ASSERT_TRUE(job.Wait(10000));
    EXPECT_LT(t.elapsed(), 1000);  // woken, not polled: far less than this
    EXPECT_TRUE(job.Token().IsCancelled());
    ASSERT_TRUE(SpinUntil([&] { return delivered; }));  // a job without a context always delivers
    EXPECT_EQ(result, QVariant(false));

    // Copies share one flag; a cancelled token does not sleep at all.
    CancelToken token;
    const CancelToken copy = token;
    EXPECT_TRUE(token.SleepFor(0));
    EXPECT_TRUE(token.SleepFor(20));
    copy.Cancel();
    EXPECT_TRUE(token.IsCancelled());
    t.restart();
    EXPECT_FALSE(token.SleepFor(60000));
    EXPECT_LT(t.elapsed(), 1000);
    EXPECT_FALSE(CancelToken().IsCancelled());
}

TEST(JobRunner, NothingReachesAContextThatIsGone)
{
    JobRunner& runner = Runner();
    auto* context = new QObject;
    CancelToken gate;  // the test cancels it to let the job go on
    int posts = 0;
    int progress = 0;
    int finished = 0;
    const JobHandle job = runner.Start(QStringLiteral("late"), [&posts, gate](JobContext& ctx) {
        ctx.Post([&posts] { ++posts; });
        gate.SleepFor(30000);
        ctx.Progress(1);
        ctx.Post([&posts] { ++posts; });
        return QVariant(1);
    }, context, [&](const QVariant&) { ++finished; }, [&](int, const QString&) { ++progress; });
    ASSERT_TRUE(SpinUntil([&] { return posts == 1; }));  // delivered while the context lives
    delete context;
    gate.Cancel();
    ASSERT_TRUE(job.Wait(10000));
    RunEventsFor(300);
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(progress, 0);
    EXPECT_EQ(finished, 0);
}

TEST(JobRunner, ShutdownAbandonsAJobThatIgnoresItsTokenWithinTheBound)
{
    JobRunner& runner = Runner();
    // What the stuck job works on: shared with it, so the test may let go of it while the job still runs.
    struct Work {
        std::atomic<bool> release {false};
        std::vector<int> rows = std::vector<int>(4096, 0);
    };
    auto work = std::make_shared<Work>();
    const std::weak_ptr<Work> watch = work;
    int delivered = 0;
    const JobHandle stuck = runner.Start(QStringLiteral("stuck"), [work, &delivered](JobContext& ctx) {
        // Deaf to its token, as a call into a server that does not answer.
        while (!work->release)
            QThread::msleep(5);
        for (int& r : work->rows)
            r = 1;
        ctx.Progress(1);
        ctx.Post([&delivered] { ++delivered; });
        return QVariant(7);
    }, nullptr, [&](const QVariant&) { ++delivered; }, [&](int, const QString&) { ++delivered; });
    const JobHandle polite = runner.Start(QStringLiteral("polite"), [](JobContext& ctx) {
        while (ctx.Token().SleepFor(10000)) {
        }
        return QVariant();
    });
    EXPECT_EQ(runner.RunningCount(), 2);

    QElapsedTimer t;
    t.start();
    const QStringList left = runner.Shutdown(300);
    const qint64 took = t.elapsed();
    EXPECT_EQ(left, QStringList {QStringLiteral("stuck")});
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(polite.IsFinished());
    EXPECT_FALSE(stuck.IsFinished());
    EXPECT_TRUE(stuck.Token().IsCancelled());
    EXPECT_EQ(runner.RunningCount(), 1);

    // The abandoned job ends later on its own; what it shares stays alive for it, and its end frees that.
    work->release = true;
    work.reset();
    ASSERT_TRUE(stuck.Wait(10000));
    EXPECT_TRUE(watch.expired());
    RunEventsFor(300);
    EXPECT_EQ(delivered, 0);  // nothing an abandoned job posts or returns is delivered
    EXPECT_EQ(runner.RunningCount(), 0);

    // The runner still takes jobs afterwards.
    bool ran = false;
    runner.Start(QStringLiteral("after"), [](JobContext&) { return QVariant(); }, nullptr,
                 [&ran](const QVariant&) { ran = true; });
    EXPECT_TRUE(SpinUntil([&] { return ran; }));
}

TEST(JobRunner, EmptyHandlesAndFailingWork)
{
    JobRunner& runner = Runner();
    const JobHandle none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_TRUE(none.IsFinished());
    EXPECT_TRUE(none.Wait(0));
    EXPECT_TRUE(none.Name().isEmpty());
    none.Cancel();
    EXPECT_FALSE(none.Token().IsCancelled());
    EXPECT_FALSE(runner.Start(QStringLiteral("nothing"), {}).IsValid());

    // An exception ends the job like a return of nothing; it does not leave the job's thread.
    bool delivered = false;
    QVariant result(5);
    const JobHandle job = runner.Start(QStringLiteral("throws"), [](JobContext&) -> QVariant {
        throw std::runtime_error("no server");
    }, nullptr, [&](const QVariant& r) {
        result = r;
        delivered = true;
    });
    ASSERT_TRUE(job.Wait(10000));
    ASSERT_TRUE(SpinUntil([&] { return delivered; }));
    EXPECT_FALSE(result.isValid());
    EXPECT_EQ(runner.RunningCount(), 0);
}

TEST(JobRunner, PostsWhileTheGuiThreadDeliversArriveAllAndInOrder)
{
    JobRunner& runner = Runner();
    QObject context;
    std::vector<int> seen;  // GUI thread only
    constexpr int kPosts = 2000;
    const JobHandle job = runner.Start(QStringLiteral("stream"), [&](JobContext& ctx) {
        for (int i = 0; i < kPosts; ++i) {
            ctx.Post([&seen, i] { seen.push_back(i); });
            if (i % 100 == 0)
                QThread::usleep(200);  // let the GUI thread deliver in between
        }
        return QVariant();
    }, &context);
    ASSERT_TRUE(job.IsValid());
    ASSERT_TRUE(SpinUntil([&] { return int(seen.size()) == kPosts; }));
    ASSERT_TRUE(job.Wait(10000));
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(seen[size_t(i)], i);
}

TEST(JobRunner, WaitReturnsWhenTheJobEndsDuringTheWait)
{
    JobRunner& runner = Runner();
    QObject context;
    int posted = 0;  // GUI thread only
    std::atomic<bool> running {false};
    const JobHandle job = runner.Start(QStringLiteral("ending"), [&running](JobContext& ctx) {
        for (int i = 0; i < 50 && !ctx.IsCancelled(); ++i) {
            running = true;
            ctx.Post([] {});
            QThread::msleep(2);
        }
        return QVariant();
    }, &context, [&](const QVariant&) { ++posted; });
    ASSERT_TRUE(job.IsValid());
    // Cancelled while it runs.
    for (int i = 0; i < 6000 && !running; ++i)
        QThread::msleep(5);
    ASSERT_TRUE(running);
    job.Cancel();
    EXPECT_TRUE(job.Wait(2000));
    EXPECT_TRUE(job.IsFinished());
    ASSERT_TRUE(SpinUntil([&] { return posted == 1; }));
}

// A job whose work has returned is not settled until its result reaches the GUI thread: whoever waits for the
// outcome (a list's "still moving" state) must not see it over while the finishing call is still queued. The
// finishing call itself already sees it settled.
TEST(JobRunner, SettledOnlyOnceTheResultIsHandedOver)
{
    JobRunner& runner = Runner();
    QObject context;
    bool settledInFinish = false;
    JobHandle job;
    job = runner.Start(QStringLiteral("settle"), [](JobContext&) { return QVariant(1); }, &context,
                       [&](const QVariant&) { settledInFinish = job.IsSettled(); });
    ASSERT_TRUE(job.Wait(10000));
    EXPECT_TRUE(job.IsFinished());
    EXPECT_FALSE(job.IsSettled());
    ASSERT_TRUE(SpinUntil([&] { return job.IsSettled(); }));
    EXPECT_TRUE(settledInFinish);

    // Also when nobody is left to take the result.
    auto gone = std::make_unique<QObject>();
    const JobHandle orphan = runner.Start(QStringLiteral("orphan"), [](JobContext&) { return QVariant(); }, gone.get(),
                                          [](const QVariant&) {});
    ASSERT_TRUE(orphan.Wait(10000));
    gone.reset();
    EXPECT_TRUE(SpinUntil([&] { return orphan.IsSettled(); }));
    EXPECT_TRUE(JobHandle().IsSettled());
}
