// The program's first start on a fresh program folder with no database server set: from launching the real program
// to its login window connected to the local server the start made (the day log's "Return Value : 1"); then a warm
// start of the same folder, its server already running. Beside the floor: mariadb-install-db followed by the
// server's start to its first answer (what a first start did before any of our own work), the server's start on a
// copy of that data folder, and `cp -a` of the data folder alone. Medians of the runs (goal: first start <= 2 s,
// warm start <= 0.3 s).
//   first_start [runs]
#include "ProcessHeap.h"
#include "BenchStats.h"
#include "common/DayLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

bool WaitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QThread::usleep(2000);
    }
    return true;
}

void StopServer(const QString& pidPath)
{
    QFile pidFile(pidPath);
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0)
        return;
    WaitFor([pid] { return ::kill(pid, 0) != 0; }, 60000);
}

// Seconds from launch to the login window's connection; < 0 when it never came.
double StartToLogin(const QString& home, const QString& runtime)
{
    const int before = ReadDayLogs(home).count(QStringLiteral("Return Value : 1"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESK_ZIRURE_HOME", home);
    env.insert("XDG_RUNTIME_DIR", runtime);
    env.insert("TESK_ZIRURE_REGISTRY", home + "/registry.ini");
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TESK_ZIRURE_ADMIN_PASSWORD", "Bench-Start'1");
    QProcess program;
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    program.start(QStringLiteral(TZ_PROGRAM), {});
    const bool reached =
        program.waitForStarted()
        && WaitFor([&] { return ReadDayLogs(home).count(QStringLiteral("Return Value : 1")) > before; }, 180000);
    const double seconds = t.nsecsElapsed() / 1e9;
    program.kill();
    program.waitForFinished();
    return reached ? seconds : -1.0;
}

QString Tool(const QString& name)
{
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty())
        found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
    return found;
}

bool Run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAll().right(2000).constData());
        return false;
    }
    return true;
}

QString OsUser()
{
    return ::geteuid() == 0 ? QStringLiteral("root") : qEnvironmentVariable("USER");
}

// The server on a data folder to its first answer over its socket, then stopped; seconds, < 0 on failure.
double ServerStart(const QString& folder, const QString& data)
{
    const QString socket = folder + "/s.sock";
    QStringList args{"--no-defaults", "--datadir=" + data, "--tmpdir=" + folder + "/tmp", "--socket=" + socket,
                     "--skip-networking", "--pid-file=" + folder + "/s.pid", "--log-error=" + folder + "/s.log"};
    if (::geteuid() == 0)
        args << "--user=root";
    QElapsedTimer t;
    t.start();
    qint64 pid = 0;
    QProcess server;
    server.setProgram(Tool("mariadbd"));
    server.setArguments(args);
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    if (!server.startDetached(&pid))
        return -1.0;
    const QString client = Tool("mariadb");
    const bool up = WaitFor(
        [&] {
            QProcess c;
            c.start(client, {"--no-defaults", "-S", socket, "-u", OsUser(), "-N", "-e", "SELECT 1"});
            return c.waitForFinished(10000) && c.exitCode() == 0;
        },
        60000);
    const double seconds = t.nsecsElapsed() / 1e9;
    StopServer(folder + "/s.pid");
    return up ? seconds : -1.0;
}

} // namespace

int main(int argc, char** argv)
{
    tz::ApplyProgramHeapSettings();  // the heap as the program sets it
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> first, warm, installStart, copyStart, copy;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home, runtime, floor;
        if (!home.isValid() || !runtime.isValid() || !floor.isValid())
            return 1;
        const double f = StartToLogin(home.path(), runtime.path());
        const double w = f >= 0 ? StartToLogin(home.path(), runtime.path()) : -1.0;
        StopServer(home.path() + "/LocalDB/mysqld.pid");
        if (f < 0 || w < 0) {
            std::fprintf(stderr, "run %d: the login window was not reached\n%s\n", run,
                         qPrintable(ReadDayLogs(home.path()).right(3000)));
            return 1;
        }
        first.push_back(f);
        warm.push_back(w);

        QDir().mkpath(floor.filePath("tmp"));
        const QString data = floor.filePath("data");
        QStringList args{"--no-defaults", "--datadir=" + data, "--tmpdir=" + floor.filePath("tmp"),
                         "--auth-root-authentication-method=socket", "--skip-test-db"};
        args << (::geteuid() == 0 ? QStringLiteral("--user=root") : "--auth-root-socket-user=" + OsUser());
        QElapsedTimer t;
        t.start();
        if (!Run(Tool("mariadb-install-db"), args))
            return 1;
        const double install = t.nsecsElapsed() / 1e9;
        const QString copied = floor.filePath("copy");
        t.restart();
        if (!Run("cp", {"-a", data, copied}))
            return 1;
        copy.push_back(t.nsecsElapsed() / 1e9);
        const double s1 = ServerStart(floor.path(), data);
        const double s2 = ServerStart(floor.path(), copied);
        if (s1 < 0 || s2 < 0)
            return 1;
        installStart.push_back(install + s1);
        copyStart.push_back(copy.back() + s2);
        std::printf("run %d: first %.3f s, warm %.3f s, install-db+start %.3f s, cp+start %.3f s, cp %.3f s\n", run, f,
                    w, install + s1, copy.back() + s2, copy.back());
        std::fflush(stdout);
    }
    const double mf = Median(first), mw = Median(warm), mi = Median(installStart), mc = Median(copyStart),
                 mcp = Median(copy);
    std::printf("first start to login     %8.3f s  (goal <= 2 s)\n", mf);
    std::printf("warm start to login      %8.3f s  (goal <= 0.3 s)\n", mw);
    std::printf("floor: install-db+start  %8.3f s  first start / this %.2fx\n", mi, mf / mi);
    std::printf("floor: cp -a data+start  %8.3f s  first start / this %.2fx\n", mc, mf / mc);
    std::printf("floor: cp -a data        %8.3f s\n", mcp);
    return 0;
}
