#pragma once
// Runs a command-line tool (DCMTK, dicom3tools, ImageMagick, python3) as an independent peer of a test.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

struct ToolResult {
    int code = -1;  // -1 when the tool did not start or did not end normally
    QString out;    // standard output and error together
};

inline ToolResult RunTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                          int timeoutMs = 120000)
{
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
}

// A python3 script (pydicom, openpyxl as independent readers); it gets the arguments in sys.argv[1:].
inline ToolResult Python(const QString& script, const QStringList& args = {})
{
    return RunTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}
