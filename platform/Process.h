#pragma once
// Processes: start with an argument vector and a working folder (no shell), wait with a timeout, list and find by
// name through /proc, terminate. Names are compared with a trailing ".exe" dropped.
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>
#include <vector>

namespace tz {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    uid_t uid = 0;
    QString name;    // executable name as started (basename of argv[0], else of /proc/<pid>/exe), ".exe" kept
    QString exePath; // /proc/<pid>/exe target, empty when not readable
};

// "Viewer.exe" -> "Viewer"; other names unchanged.
QString StripExeSuffix(const QString& name);
// A configured program path (Windows form allowed, blanks around it ignored) as a native path; a name ending ".exe"
// that is not there is looked up without it. Empty for an empty path.
QString ResolveProgramFile(const QString& configured);

// Variables given to this program alone that no child inherits (the first staff account's password).
const QStringList& WithheldEnvironmentNames();
// This process's environment without the withheld variables: what every child gets. Children started through
// QProcess take it with setProcessEnvironment.
QProcessEnvironment ChildEnvironment();

// Starts program (a path, or a name searched in PATH) with args in workDir (empty: current folder), with the
// children's environment. Returns the child's pid, or -1 with *error set.
pid_t StartProcess(const QString& program, const QStringList& args, const QString& workDir = QString(),
                   QString* error = nullptr);

enum class WaitResult { Exited, Timeout, Failed };
// The longest wait on the GUI thread, also when no limit was asked for.
inline constexpr int kGuiThreadWaitLimitMs = 30000;
// Waits at most timeoutMs (negative: no limit on worker threads; kGuiThreadWaitLimitMs on the GUI thread) for a
// process to end.
// For a child of this process the exit code is reported (128 + signal number when a signal ended it) and the child
// is reaped; for other processes the exit code is unknown (-1).
WaitResult WaitForProcess(pid_t pid, int timeoutMs, int* exitCode = nullptr);
// A child that nobody waits for is reaped by a background job when it ends (at exit the job stops, and the
// system takes the child over).
void ReleaseProcess(pid_t pid);

bool IsProcessAlive(pid_t pid);
// Asks the process to end (SIGTERM), and kills it (SIGKILL) when it is still there after graceMs.
bool TerminateProcess(pid_t pid, int graceMs = 1000);

enum class EndResult {
    Ended,      // it was signalled and is gone
    Gone,       // it had ended before anything was sent
    Refused,    // verify said it is not the process meant: nothing was sent
    NotEnded,   // still there when the waits ran out
    Failed      // it could not be signalled
};
// Ends exactly one process. The process is pinned first (a pidfd), so that neither the check nor a signal can
// reach a later process that reuses the id; then verify(pid) decides whether it is the one meant. SIGTERM, up to
// graceMs for it to go; when still there and killWaitMs >= 0, SIGKILL to that same process and up to killWaitMs
// more. Never this process itself (Refused).
EndResult EndProcessIf(pid_t pid, const std::function<bool(pid_t)>& verify, int graceMs, int killWaitMs);
// Real and effective user of a process (from /proc/<pid>/status); false when it cannot be read.
bool ProcessUserIds(pid_t pid, uid_t* real, uid_t* effective);
// The process list entry of one process; false when it does not exist or cannot be read.
bool ReadProcessEntry(pid_t pid, ProcessEntry* out);

// All processes readable in /proc (or another folder of that layout); false when it cannot be read.
bool ListProcesses(std::vector<ProcessEntry>* out, const QString& procRoot = QStringLiteral("/proc"));
// Processes whose name equals name (".exe" dropped on both sides); case-sensitive unless told.
std::vector<ProcessEntry> FindProcessesByName(const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive);
// File names of the shared objects and the executable mapped into a process (from /proc/<pid>/maps).
bool ProcessModules(pid_t pid, QStringList* out);

} // namespace tz
