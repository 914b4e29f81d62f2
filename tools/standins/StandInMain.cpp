// Stand-in for the outside programs that the capture launch starts, for tests and for trying the launch by hand.
// Copy it into a program folder under the outside program's name; it acts by that name (case and ".exe" aside):
//
//   TeskIntro "/" ARGUMENT_INI   starts the program that NowCalled of [Software Info] of the file names (a name or
//                                relative path below the program folder, found without regard to case and with
//                                ".exe" added when missing, or a Windows path), then ends
//   Temperature                  after DelayMs writes Run of [Temperature] in the program folder's ViriVedoza.ini
//                                with the option WriteRun (when given), then lives LifeMs (default 0)
//   StartService                 lives LifeMs (default 0)
//   any other name               a capture program, or any program the launch looks for. With the option
//                                CaptureFrom or Send it delivers a capture and then lives LifeMs (default 0), else
//                                it lives LifeMs (default 120000).
//
// Delivering a capture, as a capture program does: after DelayMs it copies the contents of the folder ProjFrom into
// ProjTo (when given: the projection frames, in place before their capture is), then those of CaptureFrom into
// CaptureTo (the capture folders into the incoming folder; every CaptureInfo.ini last in its folder, since the
// imports take a folder holding one as complete); a From without its To delivers nothing. Then it sends the text
// Send (when given) on the channel "IPC_TEST_SHARED_MEMORY" ($TESK_ZIRURE_IPC_NAMESPACE as the view has it) and
// listens there for up to AwaitMs (default 30000; 0: not at all) until a text holding "[IPC_TESK_END]" or
// "[IPC_TESK_FAIL]" came. It logs "pid<TAB>name<TAB>sent<TAB>text" once its text is out and
// "pid<TAB>name<TAB>recv<TAB>text" for each text received.
//
// Every start appends one line "pid<TAB>name<TAB>arg..." to $TZ_STANDIN_LOG, else to standins.log beside the
// program. Options come from $TZ_STANDIN_INI, else standin.ini beside the program, in the section of the program's
// name without ".exe". The program folder is $TESK_ZIRURE_HOME, else the folder of the stand-in.
// Exit: 0 done, 2 the program to start was not found or did not start, 3 the capture was not delivered (a tree not
// copied, the channel not opened, the text not sent; the reason is logged), 4 the log could not be written, 5 no end
// of the import was heard within AwaitMs.
#include "IniFile.h"
#include "IpcChannel.h"
#include "Paths.h"
#include "Process.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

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

// Copies the entries of folder from into folder to (made when missing), files replacing files of the same name.
// In every folder the other files come first, then the sub-folders, then CaptureInfo.ini.
bool CopyTree(const QString& from, const QString& to, QString* error)
{
    const QDir source(from);
    if (!source.exists()) {
        *error = QStringLiteral("no folder ") + from;
        return false;
    }
    if (!QDir().mkpath(to)) {
        *error = QStringLiteral("cannot make ") + to;
        return false;
    }
    const auto copyFile = [&](const QString& name) {
        const QString target = QDir(to).filePath(name);
        QFile::remove(target);
        if (QFile::copy(source.filePath(name), target))
            return true;
        *error = QStringLiteral("cannot copy %1 to %2").arg(source.filePath(name), target);
        return false;
    };
    QStringList last;
    for (const QString& name : source.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
        if (name.compare(QLatin1String("CaptureInfo.ini"), Qt::CaseInsensitive) == 0)
            last << name;
        else if (!copyFile(name))
            return false;
    }
    for (const QString& name : source.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name))
        if (!CopyTree(source.filePath(name), QDir(to).filePath(name), error))
            return false;
    for (const QString& name : last)
        if (!copyFile(name))
            return false;
    return true;
}

int NotDelivered(const QString& reason)
{
    Log({QString::number(::getpid()), g_name, QStringLiteral("not delivered: ") + reason});
    return 3;
}

// The trees and the text of a capture, then the answers to it.
int DeliverCapture()
{
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
    QString error;
    for (const auto& [fromKey, toKey] : {std::pair{"ProjFrom", "ProjTo"}, std::pair{"CaptureFrom", "CaptureTo"}}) {
        const QString from = OptionText(QLatin1String(fromKey));
        const QString to = OptionText(QLatin1String(toKey));
        if (from.isEmpty())
            continue;
        if (to.isEmpty())
            return NotDelivered(QStringLiteral("%1 without %2").arg(QLatin1String(fromKey), QLatin1String(toKey)));
        if (!CopyTree(from, to, &error))
            return NotDelivered(error);
    }
    const QString text = OptionText(QStringLiteral("Send"));
    if (text.isEmpty())
        return 0;
    tz::IpcChannel channel;
    if (!channel.Open(QStringLiteral("IPC_TEST_SHARED_MEMORY")))
        return NotDelivered(channel.OpenErrorText());
    // Counted from before the send, so an answer that comes at once is not missed.
    uint64_t generation = channel.Generation();
    if (!channel.Send(text, 2000))
        return NotDelivered(QStringLiteral("the text was not sent: ") + text);
    Log({QString::number(::getpid()), g_name, QStringLiteral("sent"), text});
    const int awaitMs = std::max(0, Option(QStringLiteral("AwaitMs"), 30000));
    if (awaitMs == 0)
        return 0;
    QElapsedTimer waited;
    waited.start();
    for (qint64 left = awaitMs; left > 0; left = awaitMs - waited.elapsed()) {
        QString received;
        if (!channel.Wait(&generation, &received, int(left)))
            continue;
        Log({QString::number(::getpid()), g_name, QStringLiteral("recv"), received});
        if (received.contains(QLatin1String("[IPC_TESK_END]")) || received.contains(QLatin1String("[IPC_TESK_FAIL]")))
            return 0;
    }
    return 5;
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
    int code = 0;
    if (role == QLatin1String("temperature")) {
        QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("DelayMs"), 0))));
        const QString run = OptionText(QStringLiteral("WriteRun"));
        if (!run.isEmpty())
            tz::IniFile::WriteString(tz::JoinPath(ProgramFolder(), QStringLiteral("ViriVedoza.ini")),
                                     QStringLiteral("Temperature"), QStringLiteral("Run"), run);
        lifeMs = 0;
    } else if (role == QLatin1String("startservice")) {
        lifeMs = 0;
    } else if (!OptionText(QStringLiteral("CaptureFrom")).isEmpty() || !OptionText(QStringLiteral("Send")).isEmpty()) {
        code = DeliverCapture();
        lifeMs = 0;
    }
    QThread::msleep(static_cast<unsigned long>(std::max(0, Option(QStringLiteral("LifeMs"), lifeMs))));
    return code;
}
