#pragma once
// Runs a command-line tool (DCMTK, dicom3tools, ImageMagick, python3) as an independent peer of a test.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QSet>
#include <QStringList>

struct ToolResult {
    int code = -1;  // -1 when the tool did not start or did not end normally
    QString out;    // standard output and error together
};

#if defined(__SANITIZE_THREAD__)
#include <cerrno>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#endif

inline ToolResult RunTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                          int timeoutMs = 120000)
{
#if defined(__SANITIZE_THREAD__)
    // QProcess starts its child vfork-style, sharing the test's memory until exec, and the child's calls would
    // overwrite the thread checker's records of this process: a plain fork keeps them apart.
    Q_UNUSED(timeoutMs);
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0)
        return {};
    std::vector<QByteArray> argBytes{program.toLocal8Bit()};
    for (const QString& a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.isEmpty())
        (void)!write(in[1], input.constData(), size_t(input.size()));
    close(in[1]);
    QByteArray text;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n > 0)
            text.append(buf, int(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status) && WEXITSTATUS(status) != 127 ? WEXITSTATUS(status) : -1;
    return {code, QString::fromUtf8(text)};
#else
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForStarted(20000))
        return {};
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(5000);
        return {-1, QString::fromUtf8(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
#endif
}

// Waits at most timeoutMs for a started tool to end while this (the GUI) thread serves its events, for tools that
// talk to code which calls back to the GUI thread. True when it ended.
inline bool WaitServingEvents(QProcess& p, int timeoutMs = 60000)
{
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        p.waitForFinished(10);
    }
    return p.state() == QProcess::NotRunning;
}

// A python3 script (pydicom, openpyxl as independent readers); it gets the arguments in sys.argv[1:].
inline ToolResult Python(const QString& script, const QStringList& args = {})
{
    return RunTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}

// dciodvfy's "Error" lines for a DICOM file, trimmed.
inline QSet<QString> DciodvfyErrors(const QString& path)
{
    QSet<QString> out;
    for (const QString& line : RunTool(QStringLiteral("dciodvfy"), {path}).out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Error")))
            out.insert(line.trimmed());
    return out;
}
