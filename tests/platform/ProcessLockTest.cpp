#include "InstanceLock.h"
#include "JobRunner.h"
#include "Process.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

using namespace tz;

namespace {

// Child mode of this test program: TZ_LOCK_CHILD=<lock name>, TZ_LOCK_DIR=<folder>. It tries the lock, writes
// "1" or "0" to <folder>/<pid>.result, and while holding waits for <folder>/release (or crashes when
// TZ_LOCK_CRASH is set).
struct LockChildMode {
    LockChildMode()
    {
        const char* name = std::getenv("TZ_LOCK_CHILD");
        if (!name)
            return;
        const QString dir = QString::fromUtf8(std::getenv("TZ_LOCK_DIR"));
        InstanceLock lock(QString::fromUtf8(name));
        // Both children start trying at the same moment.
        while (!QFileInfo::exists(dir + "/go"))
            QThread::msleep(1);
        const bool got = lock.TryAcquire();
        // Written aside and renamed, so that the parent never reads a result file still empty.
        const QString result = dir + QStringLiteral("/%1.result").arg(::getpid());
        QFile out(result + QStringLiteral(".part"));
        out.open(QIODevice::WriteOnly);
        out.write(got ? "1" : "0");
        out.close();
        QFile::rename(out.fileName(), result);
        if (got && std::getenv("TZ_LOCK_CRASH"))
            std::abort();
        for (int i = 0; got && i < 20000 && !QFileInfo::exists(dir + "/release"); ++i)
            QThread::msleep(1);
        std::_Exit(0);
    }
} g_lockChildMode;

QString SelfExe()
{
    return QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
}

QStringList ResultFiles(const QString& dir)
{
    return QDir(dir).entryList({"*.result"}, QDir::Files);
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

bool WaitFor(const std::function<bool()>& cond)
{
    for (int i = 0; i < 3000; ++i) {
        if (cond())
            return true;
        QThread::msleep(10);
    }
    return cond();
}

// A copy of /bin/sleep under another name, so the process list shows that name.
QString NamedSleeper(const QTemporaryDir& dir, const QString& name)
{
    const QString path = dir.filePath(name);
    QFile::copy(QStringLiteral("/bin/sleep"), path);
    QFile::setPermissions(path, QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path;
}

} // namespace

TEST(Process, StartsWithArgumentsAndFolderAndReportsExitCode)
{
    QTemporaryDir dir;
    QString error;
    const pid_t pid = StartProcess("/bin/sh", {"-c", "pwd > out.txt; printf '%s' \"$1\" >> out.txt; exit 3", "sh", "a b;$(x)"},
                                   dir.path(), &error);
    ASSERT_GT(pid, 0) << error.toStdString();
    int code = 0;
    ASSERT_EQ(WaitForProcess(pid, 20000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 3);
    // The argument reached the child untouched: no shell splitting or substitution on our side.
    EXPECT_EQ(ReadFile(dir.filePath("out.txt")), QFile::encodeName(QDir(dir.path()).canonicalPath()) + "\na b;$(x)");
    EXPECT_EQ(StartProcess(dir.filePath("missing-program"), {}, QString(), &error), -1);
    EXPECT_FALSE(error.isEmpty());
}

TEST(Process, WaitTimesOutAndTerminateEndsTheProcess)
{
    const pid_t pid = StartProcess("/bin/sleep", {"30"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(WaitForProcess(pid, 50), WaitResult::Timeout);
    EXPECT_TRUE(IsProcessAlive(pid));
    ASSERT_TRUE(TerminateProcess(pid, 2000));
    EXPECT_FALSE(IsProcessAlive(pid));
    EXPECT_FALSE(TerminateProcess(::getpid()));
}

TEST(Process, ReleasedChildIsReapedAndLeavesNoZombie)
{
    const pid_t quick = StartProcess("/bin/sh", {"-c", "exit 0"});
    ASSERT_GT(quick, 0);
    ReleaseProcess(quick);
    // Gone from the process table, not merely ended: a zombie keeps its /proc entry until reaped.
    EXPECT_TRUE(WaitFor([&] { return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(quick)); }));
    EXPECT_TRUE(WaitFor([] { return JobRunner::Instance().RunningCount() == 0; }));

    // A child still running at exit: its reaper ends on its token at once, and the child runs on.
    const pid_t slow = StartProcess("/bin/sleep", {"30"});
    ASSERT_GT(slow, 0);
    ReleaseProcess(slow);
    EXPECT_EQ(JobRunner::Instance().RunningCount(), 1);
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(JobRunner::Instance().Shutdown(5000).isEmpty());
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(JobRunner::Instance().RunningCount(), 0);
    EXPECT_TRUE(IsProcessAlive(slow));
    EXPECT_TRUE(TerminateProcess(slow, 2000));
}

TEST(Process, ListsAndFindsByNameWithoutExeSuffix)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("TeskCapture_%1.exe").arg(::getpid());
    const pid_t pid = StartProcess(NamedSleeper(dir, name), {"30"});
    ASSERT_GT(pid, 0);
    std::vector<ProcessEntry> all;
    ASSERT_TRUE(ListProcesses(&all));
    bool seen = false;
    for (const ProcessEntry& e : all)
        if (e.pid == pid) {
            seen = true;
            EXPECT_EQ(e.name, name);
            EXPECT_EQ(e.parentPid, ::getpid());
        }
    EXPECT_TRUE(seen);
    const QString bare = StripExeSuffix(name);
    EXPECT_EQ(FindProcessesByName(bare).size(), 1u);
    EXPECT_EQ(FindProcessesByName(name).size(), 1u);
    EXPECT_TRUE(FindProcessesByName(bare.toUpper()).empty());
    EXPECT_EQ(FindProcessesByName(bare.toUpper(), Qt::CaseInsensitive).size(), 1u);
    QStringList modules;
    ASSERT_TRUE(ProcessModules(pid, &modules));
    EXPECT_TRUE(modules.contains(name));
    TerminateProcess(pid);
    EXPECT_TRUE(FindProcessesByName(bare).empty());
}

TEST(Process, UnreadableProcessListIsReportedAsFailure)
{
    QTemporaryDir dir;
    std::vector<ProcessEntry> all{ProcessEntry{}};
    EXPECT_FALSE(ListProcesses(&all, dir.filePath("missing")));
    EXPECT_TRUE(all.empty());
    EXPECT_FALSE(ListProcesses(&all, dir.path()));
    QDir().mkpath(dir.filePath("123"));
    EXPECT_FALSE(ListProcesses(&all, dir.path())); // an entry without its files
}

TEST(Process, StripsExeSuffix)
{
    EXPECT_EQ(StripExeSuffix("Viewer.exe"), "Viewer");
    EXPECT_EQ(StripExeSuffix("Viewer.EXE"), "Viewer");
    EXPECT_EQ(StripExeSuffix("Viewer.exe.bak"), "Viewer.exe.bak");
    EXPECT_EQ(StripExeSuffix("Viewer"), "Viewer");
}

TEST(InstanceLock, TwoProcessesRaceAndExactlyOneWins)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("Race Lock %1").arg(::getpid());
    qputenv("TZ_LOCK_CHILD", name.toUtf8());
    qputenv("TZ_LOCK_DIR", dir.path().toUtf8());
    const pid_t a = StartProcess(SelfExe(), {"--gtest_list_tests"});
    const pid_t b = StartProcess(SelfExe(), {"--gtest_list_tests"});
    qunsetenv("TZ_LOCK_CHILD");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    QFile(dir.filePath("go")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitFor([&] { return ResultFiles(dir.path()).size() == 2; }));
    QByteArray results;
    for (const QString& f : ResultFiles(dir.path()))
        results += ReadFile(dir.filePath(f));
    std::sort(results.begin(), results.end());
    EXPECT_EQ(results, QByteArray("01"));
    // While a child holds it, this process cannot take it and sees it held.
    InstanceLock mine(name);
    EXPECT_FALSE(mine.TryAcquire());
    EXPECT_TRUE(InstanceLock::IsLockedByAnyone(name));
    QFile(dir.filePath("release")).open(QIODevice::WriteOnly);
    EXPECT_EQ(WaitForProcess(a, 30000), WaitResult::Exited);
    EXPECT_EQ(WaitForProcess(b, 30000), WaitResult::Exited);
    EXPECT_FALSE(InstanceLock::IsLockedByAnyone(name));
    EXPECT_TRUE(mine.TryAcquire());
}

TEST(InstanceLock, CrashedHolderDoesNotBlockTheNextStart)
{
    QTemporaryDir dir;
    const QString name = QStringLiteral("Tesk-Zirure Duplicate Cheak %1").arg(::getpid());
    qputenv("TZ_LOCK_CHILD", name.toUtf8());
    qputenv("TZ_LOCK_DIR", dir.path().toUtf8());
    qputenv("TZ_LOCK_CRASH", "1");
    const pid_t child = StartProcess(SelfExe(), {"--gtest_list_tests"});
    qunsetenv("TZ_LOCK_CHILD");
    qunsetenv("TZ_LOCK_CRASH");
    ASSERT_GT(child, 0);
    QFile(dir.filePath("go")).open(QIODevice::WriteOnly);
    int code = 0;
    ASSERT_EQ(WaitForProcess(child, 30000, &code), WaitResult::Exited);
    EXPECT_EQ(code, 128 + SIGABRT);
    ASSERT_EQ(ResultFiles(dir.path()).size(), 1);
    EXPECT_EQ(ReadFile(dir.filePath(ResultFiles(dir.path()).first())), "1");
    InstanceLock next(name);
    EXPECT_TRUE(next.TryAcquire());
    EXPECT_TRUE(next.IsHeld());
    // The lock file is private to this user.
    EXPECT_EQ(QFileInfo(InstanceLock::LockFilePath(name)).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
              QFileDevice::Permissions());
    next.Release();
    EXPECT_FALSE(InstanceLock::IsLockedByAnyone(name));
}

namespace {
// The NUL-separated environment of a running process.
// The environment of a started child, read once it runs its program: between fork and exec /proc shows the
// starter's copy, or nothing while the exec replaces it.
QList<QByteArray> EnvironmentOf(pid_t pid)
{
    const QString exe = QStringLiteral("/proc/%1/exe").arg(pid);
    for (int i = 0; i < 3000 && !QFileInfo(exe).symLinkTarget().endsWith(QLatin1String("sleep")); ++i)
        QThread::msleep(10);
    return ReadFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0');
}

bool HasVariable(const QList<QByteArray>& env, const QByteArray& name)
{
    for (const QByteArray& e : env)
        if (e.startsWith(name + '='))
            return true;
    return false;
}

// Writes the lock file of a name as another program might, behind the holder's back.
void Scribble(const QString& name, const QByteArray& content)
{
    QFile f(InstanceLock::LockFilePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}
} // namespace

TEST(Process, ChildrenDoNotInheritTheWithheldVariables)
{
    qputenv("TESK_ZIRURE_ADMIN_PASSWORD", "Secret-Env'9");
    qputenv("TZ_ENV_MARK", "kept");
    EXPECT_TRUE(WithheldEnvironmentNames().contains("TESK_ZIRURE_ADMIN_PASSWORD"));
    // Started by path, by name through PATH, and through QProcess with the children's environment.
    const pid_t byPath = StartProcess("/bin/sleep", {"30"});
    const pid_t byName = StartProcess("sleep", {"30"});
    QProcess qp;
    qp.setProcessEnvironment(ChildEnvironment());
    qp.start("/bin/sleep", {"30"});
    ASSERT_TRUE(qp.waitForStarted(10000));
    ASSERT_GT(byPath, 0);
    ASSERT_GT(byName, 0);
    for (pid_t pid : {byPath, byName, pid_t(qp.processId())}) {
        const QList<QByteArray> env = EnvironmentOf(pid);
        EXPECT_TRUE(env.contains("TZ_ENV_MARK=kept")) << pid;
        EXPECT_FALSE(HasVariable(env, "TESK_ZIRURE_ADMIN_PASSWORD")) << pid;
        EXPECT_FALSE(ReadFile(QStringLiteral("/proc/%1/environ").arg(pid)).contains("Secret-Env'9")) << pid;
    }
    // This process keeps it: the first start reads it here.
    EXPECT_EQ(qgetenv("TESK_ZIRURE_ADMIN_PASSWORD"), "Secret-Env'9");
    EXPECT_TRUE(ChildEnvironment().contains("TZ_ENV_MARK"));
    EXPECT_FALSE(ChildEnvironment().contains("TESK_ZIRURE_ADMIN_PASSWORD"));
    TerminateProcess(byPath);
    TerminateProcess(byName);
    qp.kill();
    qp.waitForFinished(10000);
    qunsetenv("TESK_ZIRURE_ADMIN_PASSWORD");
    qunsetenv("TZ_ENV_MARK");
}

TEST(Process, EndProcessIfSignalsOnlyAVerifiedProcess)
{
    // A sleep that ignores SIGTERM, and one that does not.
    const auto start = [](bool ignoreTerm) {
        return ignoreTerm ? StartProcess("/bin/sh", {"-c", "trap '' TERM; exec sleep 60"}) : StartProcess("/bin/sleep", {"60"});
    };
    struct Case {
        bool ignoreTerm;
        bool verified;
        int killWaitMs;
        EndResult result;
        int exitCode; // -1: still running afterwards
    } cases[] = {
        {false, false, 2000, EndResult::Refused, -1},
        {false, true, 2000, EndResult::Ended, 128 + SIGTERM},
        {true, true, -1, EndResult::NotEnded, -1},
        {true, true, 2000, EndResult::Ended, 128 + SIGKILL},
    };
    for (const Case& c : cases) {
        const pid_t pid = start(c.ignoreTerm);
        ASSERT_GT(pid, 0);
        // Let the shell set its trap before anything is sent.
        if (c.ignoreTerm) {
            ASSERT_TRUE(WaitFor([&] { return ReadFile(QStringLiteral("/proc/%1/comm").arg(pid)) == "sleep\n"; }));
        }
        pid_t asked = 0;
        const EndResult r = EndProcessIf(
            pid, [&](pid_t p) { asked = p; return c.verified; }, 300, c.killWaitMs);
        EXPECT_EQ(r, c.result) << c.ignoreTerm << c.verified << c.killWaitMs;
        EXPECT_EQ(asked, pid);
        int code = -1;
        if (c.exitCode < 0) {
            EXPECT_TRUE(IsProcessAlive(pid));
            ASSERT_TRUE(TerminateProcess(pid, 300));
        } else {
            ASSERT_EQ(WaitForProcess(pid, 5000, &code), WaitResult::Exited);
            EXPECT_EQ(code, c.exitCode);
        }
    }
    // An ended process and this process itself are never asked about nor signalled.
    const pid_t quick = StartProcess("/bin/sh", {"-c", "exit 0"});
    ASSERT_TRUE(WaitFor([&] { return !IsProcessAlive(quick); }));
    bool asked = false;
    EXPECT_EQ(EndProcessIf(quick, [&](pid_t) { return asked = true; }, 300, 300), EndResult::Gone);
    EXPECT_EQ(EndProcessIf(::getpid(), [&](pid_t) { return asked = true; }, 300, 300), EndResult::Refused);
    EXPECT_FALSE(asked);
    WaitForProcess(quick, 1000);
}

TEST(Process, UserIdsOfAProcess)
{
    uid_t real = 1, effective = 1;
    ASSERT_TRUE(ProcessUserIds(::getpid(), &real, &effective));
    EXPECT_EQ(real, ::getuid());
    EXPECT_EQ(effective, ::geteuid());
    EXPECT_FALSE(ProcessUserIds(-1, &real, &effective));
    ProcessEntry e;
    ASSERT_TRUE(ReadProcessEntry(::getpid(), &e));
    EXPECT_EQ(e.exePath, SelfExe());
}

TEST(InstanceLock, HolderIsRecordedAndConfirmedByTheLockItself)
{
    QTemporaryDir dir;
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString name = QStringLiteral("Holder Lock %1").arg(::getpid());
    EXPECT_EQ(InstanceLock::HolderPid(name), 0);

    // This process: its id is in the file while it holds the lock, and gone afterwards.
    {
        InstanceLock mine(name);
        ASSERT_TRUE(mine.TryAcquire());
        EXPECT_EQ(ReadFile(InstanceLock::LockFilePath(name)), QByteArray::number(::getpid()) + "\n");
        EXPECT_EQ(InstanceLock::HolderPid(name), ::getpid());
        EXPECT_TRUE(InstanceLock::IsHeldBy(name, ::getpid()));
        mine.Release();
        EXPECT_EQ(ReadFile(InstanceLock::LockFilePath(name)), "");
        EXPECT_EQ(InstanceLock::HolderPid(name), 0);
        EXPECT_FALSE(InstanceLock::IsHeldBy(name, ::getpid()));
    }

    // Another process holds it; a process that merely has the lock file open does not.
    qputenv("TZ_LOCK_CHILD", name.toUtf8());
    qputenv("TZ_LOCK_DIR", dir.path().toUtf8());
    const pid_t holder = StartProcess(SelfExe(), {"--gtest_list_tests"});
    qunsetenv("TZ_LOCK_CHILD");
    ASSERT_GT(holder, 0);
    QFile(dir.filePath("go")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitFor([&] { return ResultFiles(dir.path()).size() == 1; }));
    const pid_t reader = StartProcess("/bin/sh", {"-c", "exec 3<\"$1\"; exec sleep 60", "sh", InstanceLock::LockFilePath(name)});
    ASSERT_GT(reader, 0);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(QStringLiteral("/proc/%1/comm").arg(reader)) == "sleep\n"; }));
    EXPECT_EQ(InstanceLock::HolderPid(name), holder);
    EXPECT_TRUE(InstanceLock::IsHeldBy(name, holder));
    EXPECT_FALSE(InstanceLock::IsHeldBy(name, reader));
    EXPECT_FALSE(InstanceLock::IsHeldBy(name, ::getpid()));

    // A wrong or missing id in the file names nobody else: the holder is still found through the system's locks.
    for (const QByteArray& content : {QByteArray::number(reader) + "\n", QByteArray::number(::getpid()), QByteArray("junk"),
                                      QByteArray()}) {
        Scribble(name, content);
        EXPECT_EQ(InstanceLock::HolderPid(name), holder) << content.constData();
    }

    QFile(dir.filePath("release")).open(QIODevice::WriteOnly);
    ASSERT_EQ(WaitForProcess(holder, 30000), WaitResult::Exited);
    Scribble(name, QByteArray::number(reader));
    EXPECT_EQ(InstanceLock::HolderPid(name), 0);
    EXPECT_FALSE(InstanceLock::IsHeldBy(name, holder));
    TerminateProcess(reader);
    qunsetenv("XDG_RUNTIME_DIR");
}
