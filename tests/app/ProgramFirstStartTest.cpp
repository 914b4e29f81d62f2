// The real program started on a fresh program folder, as the run command starts it: what the terminal shows and
// what goes to the day log.
#include "AppConfig.h"
#include "IniFile.h"

#include "common/ChannelPeer.h"
#include "common/DayLog.h"
#include "common/WaitUntil.h"
#include "common/FreePort.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <csignal>

namespace {

// Every day log of the folder, decoded (UTF-16LE with a byte-order mark).
QString DayLogs(const QString& home)
{
    return ReadDayLogs(home);
}

// Ends the local database server the program left running (it outlives the program by design).
void StopServerOf(const QString& home)
{
    QFile pidFile(home + "/LocalDB/mysqld.pid");
    if (!pidFile.open(QIODevice::ReadOnly))
        return;
    const pid_t pid = pid_t(pidFile.readAll().trimmed().toLongLong());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0)
        return;
    testwait::WaitUntil([pid] { return ::kill(pid, 0) != 0; }, 60000);
}

} // namespace

TEST(ProgramFirstStart, TerminalSaysHowToLogInAndDebugLinesGoToTheDayLog)
{
    QTemporaryDir home, runtime;
    ASSERT_TRUE(home.isValid() && runtime.isValid());
    channel_peer::Namespace channels("firststart");
    qputenv("TESK_ZIRURE_HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(tz::IniFile::WriteString(GetMainIniPath(), "SERVER", "DBPORT", QString::number(testnet::FreeLoopbackPort())));
    qunsetenv("TESK_ZIRURE_HOME");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESK_ZIRURE_HOME", home.path());
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("TESK_ZIRURE_REGISTRY", home.filePath("registry.ini"));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("TESK_ZIRURE_ADMIN_PASSWORD");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(TZ_PROGRAM, {});
    ASSERT_TRUE(program.waitForStarted());

    // The login window connects as soon as it opens and notes the server it reached.
    const bool reachedLogin =
        testwait::WaitUntil([&] { return DayLogs(home.path()).contains(QStringLiteral("ServerIP : ")); }, 180000);
    program.kill();
    program.waitForFinished();
    StopServerOf(home.path());
    const QString terminal = QString::fromLocal8Bit(program.readAllStandardError() + program.readAllStandardOutput());
    ASSERT_TRUE(reachedLogin) << "terminal:\n" << terminal.toStdString() << "\nday log:\n"
                              << DayLogs(home.path()).toStdString();

    QFile note(home.filePath("FirstLogin.txt"));
    ASSERT_TRUE(note.open(QIODevice::ReadOnly)) << terminal.toStdString() << "\n" << QDir(home.path()).entryList().join(" ").toStdString();
    const QStringList lines = QString::fromUtf8(note.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);

    // One line names the account and where its password is; the password itself never reaches the terminal.
    const QStringList said = terminal.split('\n').filter(QStringLiteral("administrator"));
    ASSERT_EQ(said.size(), 1) << terminal.toStdString();
    EXPECT_TRUE(said[0].contains(note.fileName())) << said[0].toStdString();
    EXPECT_FALSE(terminal.contains(lines[1])) << terminal.toStdString();

    // The connection chatter is in the day log, not on the terminal.
    for (const char* chatter : {"접속 성공", "ServerIP", "Return Value", "Initdialog"})
        EXPECT_FALSE(terminal.contains(QString::fromUtf8(chatter))) << chatter << "\n" << terminal.toStdString();
    const QString log = DayLogs(home.path());
    EXPECT_TRUE(log.contains(QStringLiteral("ServerIP : 127.0.0.1"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("접속 성공"))) << log.toStdString();
}
