// The outside 3D programs as the launchers see them: started with a command line that names a reading script, they
// tell the log where they run and whether every file the script lists is there; the own viewer also says, as the
// real one does once its window is open, "Tesk3DOpen" to the program's message socket.
#include "StandInRoles.h"

#include "Encoding.h"
#include "Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>
#include <unistd.h>

namespace {

constexpr int kSocketWaitMs = 5000;

bool IsSeparator(const QString& line)
{
    return !line.isEmpty() && std::all_of(line.begin(), line.end(), [](QChar c) { return c == QLatin1Char('#'); });
}

// The lines between "Filepath " and the closing separator of a reading script.
QStringList ListedFiles(const QString& script)
{
    QStringList lines = script.split(QLatin1Char('\n'));
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    QStringList out;
    const qsizetype start = lines.indexOf(QStringLiteral("Filepath "));
    if (start < 0)
        return out;
    for (qsizetype i = start + 1; i < lines.size() && !IsSeparator(lines.at(i)); ++i)
        if (!lines.at(i).isEmpty())
            out << lines.at(i);
    return out;
}

// One registered message to the program's socket, as its message server reads it; false with the reason.
bool SendTesk3DOpen(QString* why)
{
    QString server = qEnvironmentVariable("TESK_ZIRURE_SOCKET");
    if (server.isEmpty())
        server = QStringLiteral("tesk-zirure-%1").arg(uint(::getuid()));
    QLocalSocket socket;
    socket.connectToServer(server);
    if (!socket.waitForConnected(kSocketWaitMs)) {
        *why = QStringLiteral("cannot reach %1: %2").arg(server, socket.errorString());
        return false;
    }
    socket.write("MSG Tesk3DOpen " + QByteArray::number(qlonglong(::getpid())) + " 0\n");
    if (!socket.waitForBytesWritten(kSocketWaitMs)) {
        *why = QStringLiteral("cannot write to %1: %2").arg(server, socket.errorString());
        return false;
    }
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(kSocketWaitMs)) {
            *why = QStringLiteral("no answer from ") + server;
            return false;
        }
    const QByteArray answer = socket.readLine().trimmed();
    if (!answer.startsWith("OK ")) {
        *why = QStringLiteral("%1 answered %2").arg(server, QString::fromUtf8(answer));
        return false;
    }
    return true;
}

} // namespace

bool standin::IsViewer3DName(const QString& name)
{
    static const char* const kNames[] = {"OnDemand3DApp", "Tesk3D", "Xelis", "VURA", "MEGAGEN", "R2Gate",
                                         "InVivoDental"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return name.contains(QLatin1String(n), Qt::CaseInsensitive); });
}

int standin::RunViewer3D(const QString& name, const QStringList& args)
{
    // The socket wants an application object to wait in.
    int argc = 1;
    char arg0[] = "tz-standin";
    char* argv[] = {arg0, nullptr};
    QCoreApplication app(argc, argv);

    const QString pid = QString::number(::getpid());
    Log({pid, name, QStringLiteral("cwd"), QDir::currentPath()});
    int code = 0;
    for (const QString& arg : args) {
        if (!arg.startsWith(QLatin1String("/read:"), Qt::CaseInsensitive))
            continue;
        const QString script = tz::ToNativePath(arg.mid(6));
        QFile file(script);
        if (!file.open(QIODevice::ReadOnly)) {
            Log({pid, name, QStringLiteral("unreadable"), script});
            code = 3;
            continue;
        }
        const QStringList listed = ListedFiles(tz::LocalToUnicode(file.readAll()));
        QStringList missing;
        for (const QString& path : listed)
            if (!QFileInfo(tz::ToNativePath(path)).isFile())
                missing << path;
        Log({pid, name, QStringLiteral("read"), QString::number(listed.size()), QString::number(missing.size())});
        for (const QString& path : missing)
            Log({pid, name, QStringLiteral("missing"), path});
    }
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
    if (name.contains(QLatin1String("Tesk3D"), Qt::CaseInsensitive) && Option(QStringLiteral("Open"), 1) != 0) {
        QString why;
        if (SendTesk3DOpen(&why)) {
            Log({pid, name, QStringLiteral("sent"), QStringLiteral("Tesk3DOpen")});
        } else {
            Log({pid, name, QStringLiteral("not sent: ") + why});
            code = 3;
        }
    }
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("LifeMs"), 0))));
    return code;
}
