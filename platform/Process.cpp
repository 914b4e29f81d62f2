/*
 * Starts, waits for, ends and lists processes with POSIX calls and /proc. StartProcess returns a
 * bare pid; a child stays a zombie after its end until WaitForProcess or TerminateProcess reaps
 * it, or until the job of ReleaseProcess does. EndProcessIf is the way to end a process that was
 * found by searching: it pins the process with a pidfd and lets the caller verify it before a
 * signal is sent. ReadEntry parses one process folder for both ListProcesses and ReadProcessEntry,
 * and FindProcessesByName filters that list.
 */
#include "Process.h"

#include "JobRunner.h"
#include "Paths.h"
#include "WindowMessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tz {

namespace {
// How long a released child may stay a zombie after it ended.
constexpr int kReapPollMs = 100;
} // namespace

QString StripExeSuffix(const QString& name)
{
    if (name.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive))
        return name.left(name.size() - 4);
    return name;
}

// The configured file wins when it exists; "tool.exe" falls back to "tool" beside it. If neither
// exists the configured path is returned, not an empty one, so a failure shows up when the program
// is started.
QString ResolveProgramFile(const QString& configured)
{
    const QString given = configured.trimmed();
    if (given.isEmpty())
        return QString();
    const QString path = ToNativePath(given);
    if (QFileInfo(path).isFile())
        return path;
    const QString bare = StripExeSuffix(path);
    return bare != path && QFileInfo(bare).isFile() ? bare : path;
}

// Both forms of the child environment below read this list, so a name added here is withheld from
// both.
const QStringList& WithheldEnvironmentNames()
{
    static const QStringList names{QStringLiteral("TESK_ZIRURE_ADMIN_PASSWORD")};
    return names;
}

QProcessEnvironment ChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& name : WithheldEnvironmentNames())
        env.remove(name);
    return env;
}

// environ without the withheld variables, as the argument vector of a spawn.
static std::vector<char*> ChildEnvironmentVector()
{
    std::vector<QByteArray> prefixes;
    // The "=" belongs to the prefix: a longer variable name that merely begins with a withheld one
    // still goes to the child.
    for (const QString& name : WithheldEnvironmentNames())
        prefixes.push_back(name.toLocal8Bit() + '=');
    std::vector<char*> out;
    for (char** e = environ; e && *e; ++e) {
        bool withheld = false;
        for (const QByteArray& p : prefixes)
            withheld = withheld || std::strncmp(*e, p.constData(), size_t(p.size())) == 0;
        // These are pointers into the environment itself, not copies, so the vector is good only
        // as long as the environment does not change.
        if (!withheld)
            out.push_back(*e);
    }
    out.push_back(nullptr);
    return out;
}

pid_t StartProcess(const QString& program, const QStringList& args, const QString& workDir, QString* error)
{
    if (program.isEmpty()) {
        if (error)
            *error = QStringLiteral("no program given");
        return -1;
    }
    // argv points into these byte arrays. They must outlive the spawn call and stay untouched once
    // the pointers are taken.
    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(program));
    for (const QString& a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& b : storage)
        argv.push_back(b.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray dir = QFile::encodeName(workDir);
    // The change of folder happens in the child, before the program is loaded; this process keeps
    // its own. A relative program path with a "/" is thus looked up from workDir.
    if (!workDir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, dir.constData());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with default signal handling and an empty mask, whatever this process changed.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The two signal sets above take effect only through these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // A name with a "/" is used as a path, one without is searched in PATH.
    const bool hasSlash = program.contains(QLatin1Char('/'));
    std::vector<char*> env = ChildEnvironmentVector();
    const int rc = hasSlash ? posix_spawn(&pid, storage[0].constData(), &actions, &attr, argv.data(), env.data())
                            : posix_spawnp(&pid, storage[0].constData(), &actions, &attr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself instead of setting errno.
    if (rc != 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(rc));
        return -1;
    }
    return pid;
}

// A child ended by a signal gives 128 plus its number, as in a shell: SIGKILL (9) becomes 137. A
// child that exits with 137 by itself cannot be told from that.
static int DecodeStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// State letter of /proc/<pid>/stat ('Z' for a zombie), 0 when the process does not exist.
static char ProcState(pid_t pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    // The line reads "42 (name) S 17 ...". The name may hold blanks and parentheses itself, so the
    // last ")" marks its end, and the state letter stands two characters further on.
    const qsizetype close = s.lastIndexOf(')');
    if (close < 0 || close + 2 >= s.size())
        return 0;
    return s[close + 2];
}

// A zombie has ended and just waits to be reaped, so it does not count as alive.
bool IsProcessAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    const char st = ProcState(pid);
    return st != 0 && st != 'Z' && st != 'X';
}

// Reaps the process when it is a child of ours and stores its exit code. Of any other process just
// the end can be seen, through /proc; the result is then Exited and *exitCode stays -1. A negative
// timeoutMs waits without limit, except on the GUI thread.
WaitResult WaitForProcess(pid_t pid, int timeoutMs, int* exitCode)
{
    if (exitCode)
        *exitCode = -1;
    if (pid <= 0)
        return WaitResult::Failed;
    // The window must keep answering: the GUI thread never waits without a limit.
    if (timeoutMs < 0 && IsGuiThread() && QCoreApplication::instance())
        timeoutMs = kGuiThreadWaitLimitMs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    bool isChild = true;
    for (;;) {
        if (isChild) {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                if (exitCode)
                    *exitCode = DecodeStatus(status);
                return WaitResult::Exited;
            }
            // ECHILD means the process is not our child or was reaped elsewhere. From here on
            // /proc decides, beginning in this same round.
            if (r < 0 && errno == ECHILD)
                isChild = false;
            else if (r < 0 && errno != EINTR)
                return WaitResult::Failed;
        }
        if (!isChild && !IsProcessAlive(pid))
            return WaitResult::Exited;
        // The time is checked after the state, so a timeout of 0 still notices a process that has
        // already ended.
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline)
            return WaitResult::Timeout;
        // waitpid takes no time limit, hence the polling in steps of 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void ReleaseProcess(pid_t pid)
{
    if (pid <= 0)
        return;
    // A job polls rather than blocks in waitpid, so that it ends on its token at exit.
    JobRunner::Instance().Start(QStringLiteral("reap process %1").arg(pid), [pid](JobContext& job) {
        // waitpid gives 0 while the child still runs, and the loop then sleeps and asks again.
        do {
            int status = 0;
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR))
                break;  // reaped, or not (or no longer) a child of ours
        } while (job.Token().SleepFor(kReapPollMs));
        return QVariant();
    });
}

bool TerminateProcess(pid_t pid, int graceMs)
{
    // kill with 0 or a negative id would signal whole process groups, and our own id would end
    // this program.
    if (pid <= 0 || pid == ::getpid())
        return false;
    if (::kill(pid, SIGTERM) != 0)
        return false;
    int code = 0;
    // The wait also reaps a child, so that it leaves no zombie after SIGTERM.
    if (WaitForProcess(pid, graceMs, &code) == WaitResult::Exited)
        return true;
    // SIGKILL can fail because the process ended just now, so its state decides the result.
    if (::kill(pid, SIGKILL) != 0)
        return !IsProcessAlive(pid);
    return WaitForProcess(pid, 2000, &code) == WaitResult::Exited;
}

// Raw calls: the C library's declarations of these lack C linkage in some versions.
static int PidFdOpen(pid_t pid)
{
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

static int PidFdSignal(int fd, int sig)
{
    return int(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

// Waits at most waitMs for the process behind a pidfd to end (the descriptor turns readable then).
static bool PidFdEnded(int fd, int waitMs)
{
    // The end time is fixed once, and a poll broken off by a signal goes on with only the time
    // that is left. A waitMs of 0 or less just looks at the state.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs < 0 ? 0 : waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // This works for processes that are not our children, and it does not reap those that are.
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, int(std::max<qint64>(0, left.count())));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// Without pidfds (an old kernel, a filter on the call): by id, verified again right before each signal.
static EndResult EndProcessByIdIf(pid_t pid, const std::function<bool(pid_t)>& verify, int graceMs, int killWaitMs)
{
    if (!IsProcessAlive(pid))
        return EndResult::Gone;
    // Without a pidfd the id is all there is to go by, so the caller's check comes right before
    // the signal.
    if (!verify(pid))
        return EndResult::Refused;
    if (::kill(pid, SIGTERM) != 0)
        return errno == ESRCH ? EndResult::Gone : EndResult::Failed;
    if (WaitForProcess(pid, graceMs) == WaitResult::Exited)
        return EndResult::Ended;
    // A negative killWaitMs means that SIGKILL is not to be used. Otherwise the check is repeated,
    // because the id may have passed to another process during the grace time.
    if (killWaitMs < 0 || !verify(pid))
        return EndResult::NotEnded;
    // After our SIGTERM a vanished process counts as Ended; before it, the same error means Gone.
    if (::kill(pid, SIGKILL) != 0)
        return errno == ESRCH ? EndResult::Ended : EndResult::Failed;
    return WaitForProcess(pid, killWaitMs) == WaitResult::Exited ? EndResult::Ended : EndResult::NotEnded;
}

// Gone means that the process ended without a signal from here, Refused that the check or the id
// forbids it, NotEnded that it outlived the waits. With graceMs 3000 and killWaitMs 1000 it gets
// SIGTERM, up to 3 seconds, SIGKILL, and up to 1 more second.
EndResult EndProcessIf(pid_t pid, const std::function<bool(pid_t)>& verify, int graceMs, int killWaitMs)
{
    if (pid <= 0 || pid == ::getpid())
        return EndResult::Refused;
    const int fd = PidFdOpen(pid);
    if (fd < 0) {
        // ESRCH says that no such process exists; other errors mean that pidfds cannot be used
        // here, and the way by id takes over.
        if (errno == ESRCH)
            return EndResult::Gone;
        return EndProcessByIdIf(pid, verify, graceMs, killWaitMs);
    }
    // Closes the descriptor on each of the returns below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A zombie can still be opened, but its descriptor is readable at once.
    if (PidFdEnded(fd, 0))
        return EndResult::Gone;
    // The check reads /proc/<pid>. Should the pinned process end and its id be taken by another before that,
    // the signals below fail with ESRCH rather than reach the newcomer.
    if (!verify(pid))
        return EndResult::Refused;
    if (PidFdSignal(fd, SIGTERM) != 0)
        return errno == ESRCH ? EndResult::Gone : EndResult::Failed;
    if (PidFdEnded(fd, graceMs))
        return EndResult::Ended;
    if (killWaitMs < 0)
        return EndResult::NotEnded;
    if (PidFdSignal(fd, SIGKILL) != 0)
        return errno == ESRCH ? EndResult::Ended : EndResult::Failed;
    return PidFdEnded(fd, killWaitMs) ? EndResult::Ended : EndResult::NotEnded;
}

bool ProcessUserIds(pid_t pid, uid_t* real, uid_t* effective)
{
    if (pid <= 0)
        return false;
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        // The fields are separated by tabs, with the real id first and the effective one second:
        // "Uid: 1000 0 0 0" gives real 1000 and effective 0. Both are parsed before either output
        // is written.
        const QList<QByteArray> ids = line.mid(4).simplified().split(' ');
        bool okReal = false, okEffective = false;
        if (ids.size() < 2)
            return false;
        const uint r = ids[0].toUInt(&okReal);
        const uint e = ids[1].toUInt(&okEffective);
        if (!okReal || !okEffective)
            return false;
        if (real)
            *real = uid_t(r);
        if (effective)
            *effective = uid_t(e);
        return true;
    }
    return false;
}

static bool ReadEntry(const QString& procRoot, pid_t pid, ProcessEntry* e)
{
    const QString base = procRoot + QStringLiteral("/%1/").arg(pid);
    QFile stat(base + QStringLiteral("stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray s = stat.readAll();
    const qsizetype open = s.indexOf('(');
    const qsizetype close = s.lastIndexOf(')');
    if (open < 0 || close < open)
        return false;
    // After the name come the state and the parent: "42 (sh) S 17 ..." leaves "S" at index 0 and
    // "17" at index 1.
    const QList<QByteArray> rest = s.mid(close + 2).split(' ');
    e->pid = pid;
    e->parentPid = rest.size() > 1 ? rest[1].toInt() : 0;
    QFileInfo self(base);
    e->uid = self.ownerId();
    // The link cannot be read for processes we have no rights to. exePath is then empty, and the
    // entry is still kept.
    e->exePath = QFileInfo(base + QStringLiteral("exe")).symLinkTarget();
    // The kernel appends this mark, 10 characters long, when the file of a running program was
    // removed or replaced.
    if (e->exePath.endsWith(QLatin1String(" (deleted)")))
        e->exePath.chop(10);
    QFile cmd(base + QStringLiteral("cmdline"));
    QByteArray argv0;
    // The arguments are separated by zero bytes, so the part before the first is argv[0].
    if (cmd.open(QIODevice::ReadOnly))
        argv0 = cmd.read(4096).split('\0').value(0);
    // The name comes from argv[0], else from the executable, else from the parentheses in stat.
    // The last is what kernel threads have, and for ordinary programs the kernel cuts it to 15
    // characters.
    if (!argv0.isEmpty())
        e->name = QFileInfo(QFile::decodeName(argv0)).fileName();
    else if (!e->exePath.isEmpty())
        e->name = QFileInfo(e->exePath).fileName();
    else
        e->name = QString::fromLocal8Bit(s.mid(open + 1, close - open - 1));
    return true;
}

bool ListProcesses(std::vector<ProcessEntry>* out, const QString& procRoot)
{
    out->clear();
    QDir proc(procRoot);
    if (!proc.exists())
        return false;
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (entries.isEmpty())
        return false;
    std::vector<pid_t> pids;
    for (const QString& n : entries) {
        // /proc also holds folders such as "sys"; only names that are positive numbers are
        // processes.
        bool ok = false;
        const int pid = n.toInt(&ok);
        if (ok && pid > 0)
            pids.push_back(pid);
    }
    // The folder list is sorted as text, with "10" before "9"; this puts the ids in numeric order.
    std::sort(pids.begin(), pids.end());
    for (pid_t pid : pids) {
        ProcessEntry e;
        // A process may end between the listing and the reading; it is left out and the rest of
        // the list stands.
        if (ReadEntry(procRoot, pid, &e))
            out->push_back(std::move(e));
    }
    return !out->empty();
}

bool ReadProcessEntry(pid_t pid, ProcessEntry* out)
{
    return pid > 0 && ReadEntry(QStringLiteral("/proc"), pid, out);
}

std::vector<ProcessEntry> FindProcessesByName(const QString& name, Qt::CaseSensitivity cs)
{
    std::vector<ProcessEntry> all, found;
    if (!ListProcesses(&all))
        return found;
    const QString want = StripExeSuffix(name);
    // ".exe" is dropped on both sides, so "Tool.exe" finds a running "Tool". Zombies can still be
    // listed, and the check for life drops them.
    for (ProcessEntry& e : all)
        if (StripExeSuffix(e.name).compare(want, cs) == 0 && IsProcessAlive(e.pid))
            found.push_back(std::move(e));
    return found;
}

bool ProcessModules(pid_t pid, QStringList* out)
{
    out->clear();
    QFile f(QStringLiteral("/proc/%1/maps").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& l : lines) {
        // The columns before the path hold no "/", so the first one starts the path. Lines without
        // one, such as "[heap]", belong to no file.
        const qsizetype slash = l.indexOf('/');
        if (slash < 0)
            continue;
        QString name = QFileInfo(QFile::decodeName(l.mid(slash))).fileName();
        if (name.endsWith(QLatin1String(" (deleted)")))
            name.chop(10);
        // A file is usually mapped in several segments, with a line for each. Just the file name
        // is compared, so equal names from different folders appear once.
        if (!out->contains(name))
            out->append(name);
    }
    return !out->isEmpty();
}

} // namespace tz
