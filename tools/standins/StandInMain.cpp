// Stand-in for the outside programs that the capture launch starts, for tests and for trying the launch by hand.
// Copy it into a program folder under the outside program's name; it acts by that name (case and ".exe" aside):
//
//   TeskIntro "/" ARGUMENT_INI   starts the program that NowCalled of [Software Info] of the file names (a name or
//                                relative path below the program folder, found without regard to case and with
//                                ".exe" added when missing, or a Windows path), then ends
//   Temperature                  after DelayMs writes Run of [Temperature] in the program folder's ViriVedoza.ini
//                                with the option WriteRun (when given), then lives LifeMs (default 0)
//   StartService                 lives LifeMs (default 0)
//   any other name               lives LifeMs (default 120000): a capture program, or any program the launch
//                                looks for
//
// Every start appends one line "pid<TAB>name<TAB>arg..." to $TZ_STANDIN_LOG, else to standins.log beside the
// program. Options come from $TZ_STANDIN_INI, else standin.ini beside the program, in the section of the program's
// name without ".exe". The program folder is $TESK_ZIRURE_HOME, else the folder of the stand-in.
// Exit: 0 done, 2 the program to start was not found or did not start, 4 the log could not be written.
#include "IniFile.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString g_self;   // this copy's full path
QString g_name;   // its file name

QString Beside(const char* env, const char* file)
{
    const QByteArray v = qgetenv(env);
    return v.isEmpty() ? QFileInfo(g_self).absoluteDir().filePath(QString::fromLatin1(file)) : QString::fromLocal8Bit(v);
}

void Log(const QStringList& fields)
{
    const QByteArray line = fields.join(QLatin1Char('\t')).toUtf8() + '\n';
    // One write per line, so a reader never takes half a line for a whole one.
    const int fd = ::open(QFile::encodeName(Beside("TZ_STANDIN_LOG", "standins.log")).constData(),
                          O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0 || ::write(fd, line.constData(), size_t(line.size())) != line.size())
        std::_Exit(4);
    ::close(fd);
}

int Option(const QString& key, int def)
{
    return tz::IniFile::ReadInt(Beside("TZ_STANDIN_INI", "standin.ini"), tz::StripExeSuffix(g_name), key, def);
}

QString OptionText(const QString& key)
{
    return tz::IniFile::ReadString(Beside("TZ_STANDIN_INI", "standin.ini"), tz::StripExeSuffix(g_name), key);
}

QString ProgramFolder()
{
    const QByteArray home = qgetenv("TESK_ZIRURE_HOME");
    return home.isEmpty() ? QFileInfo(g_self).absolutePath() : QString::fromLocal8Bit(home);
}

// The entry of folder named name without regard to case; empty when none.
QString FindEntry(const QString& folder, const QString& name)
{
    const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const QString& e : entries)
        if (e.compare(name, Qt::CaseInsensitive) == 0)
            return QDir(folder).filePath(e);
    return QString();
}

// What NowCalled names, as a path of this machine; empty when no such file exists.
QString Resolve(const QString& called)
{
    static const QRegularExpression windows(QStringLiteral("^([A-Za-z]:[\\\\/]|\\\\\\\\)"));
    QString path = windows.match(called).hasMatch()
                       ? tz::ToNativePath(called)
                       : tz::JoinPath(ProgramFolder(), QString(called).replace(QLatin1Char('\\'), QLatin1Char('/')));
    path = QDir::cleanPath(path);
    QString folder = QFileInfo(path).path();
    // Each folder on the way is found without regard to case, as the launch's Windows names expect.
    const QStringList parts = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = folder.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString();
    for (const QString& p : parts) {
        const QString found = QFileInfo::exists(tz::JoinPath(at, p)) ? tz::JoinPath(at, p) : FindEntry(at, p);
        if (found.isEmpty())
            return QString();
        at = found;
    }
    const QString file = QFileInfo(path).fileName();
    for (const QString& candidate : {file, file + QStringLiteral(".exe")}) {
        const QString found = FindEntry(at, candidate);
        if (!found.isEmpty() && QFileInfo(found).isFile())
            return found;
    }
    return QString();
}

int Launcher(const QStringList& args)
{
    if (args.size() < 2 || args.at(0) != QLatin1String("/")) {
        Log({QString::number(::getpid()), g_name, QStringLiteral("bad arguments")});
        return 2;
    }
    const QString called = tz::IniFile::ReadString(args.at(1), QStringLiteral("Software Info"), QStringLiteral("NowCalled"));
    const QString program = Resolve(called);
    if (program.isEmpty()) {
        Log({QString::number(::getpid()), g_name, QStringLiteral("not found: ") + called});
        return 2;
    }
    QString error;
    const pid_t pid = tz::StartProcess(program, {}, QFileInfo(program).absolutePath(), &error);
    if (pid <= 0) {
        Log({QString::number(::getpid()), g_name, QStringLiteral("not started: ") + error});
        return 2;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    g_self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    g_name = QFileInfo(g_self).fileName();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Log(QStringList{QString::number(::getpid()), g_name} + args);

    const QString role = tz::StripExeSuffix(g_name).toLower();
    if (role == QLatin1String("teskintro"))
        return Launcher(args);
    int lifeMs = 120000;
    if (role == QLatin1String("temperature")) {
        QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
        const QString run = OptionText(QStringLiteral("WriteRun"));
        if (!run.isEmpty())
            tz::IniFile::WriteString(tz::JoinPath(ProgramFolder(), QStringLiteral("ViriVedoza.ini")),
                                     QStringLiteral("Temperature"), QStringLiteral("Run"), run);
        lifeMs = 0;
    } else if (role == QLatin1String("startservice")) {
        lifeMs = 0;
    }
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("LifeMs"), lifeMs))));
    return 0;
}
