#pragma once
// Processes: start with an argument vector and a working folder (no shell), wait with a timeout, list and find by
// name through /proc, terminate. Names are compared with a trailing ".exe" dropped.
#include <QString>
#include <QStringList>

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

// Starts program (a path, or a name searched in PATH) with args in workDir (empty: current folder).
// Returns the child's pid, or -1 with *error set.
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

// All processes readable in /proc (or another folder of that layout); false when it cannot be read.
bool ListProcesses(std::vector<ProcessEntry>* out, const QString& procRoot = QStringLiteral("/proc"));
// Processes whose name equals name (".exe" dropped on both sides); case-sensitive unless told.
std::vector<ProcessEntry> FindProcessesByName(const QString& name, Qt::CaseSensitivity cs = Qt::CaseSensitive);
// File names of the shared objects and the executable mapped into a process (from /proc/<pid>/maps).
bool ProcessModules(pid_t pid, QStringList* out);

} // namespace tz
