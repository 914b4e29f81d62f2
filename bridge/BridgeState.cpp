/*
 * Builds the bridge's log and settings paths under the program folder and offers small helpers
 * that take such paths; no state is kept here, so BridgeState carries the log path and hands it to
 * each write.
 */
#include "BridgeState.h"

#include "IniFile.h"
#include "LogFile.h"
#include "Paths.h"
#include "Process.h"

#include <QDateTime>
#include <QFileInfo>

QString BridgeLogPath(const QDate& date)
{
    // Two-digit padding keeps the names equal in length: 5 March gives "[03_05]_Bridge.txt".
    return tz::ProgramFolder() + QStringLiteral("/Log/[%1_%2]_Bridge.txt")
                                     .arg(date.month(), 2, 10, QLatin1Char('0'))
                                     .arg(date.day(), 2, 10, QLatin1Char('0'));
}

void WriteBridgeLog(const QString& path, const QString& text)
{
    // A BridgeState whose logPath is not yet set logs nothing.
    if (path.isEmpty())
        return;
    // The log names patients: readable by this account only.
    constexpr int kOwnerOnly = 0600;
    if (text.isEmpty()) {
        AppendLogText(path, QStringLiteral("\r\n"), true, kOwnerOnly);
        return;
    }
    // One clock reading feeds all four fields, so a stamp such as "[09:05:03.007] " cannot mix two
    // moments.
    const QTime t = QTime::currentTime();
    const QString stamp = QStringLiteral("[%1:%2:%3.%4] ")
                              .arg(t.hour(), 2, 10, QLatin1Char('0'))
                              .arg(t.minute(), 2, 10, QLatin1Char('0'))
                              .arg(t.second(), 2, 10, QLatin1Char('0'))
                              .arg(t.msec(), 3, 10, QLatin1Char('0'));
    AppendLogText(path, stamp + text + QStringLiteral("\r\n"), true, kOwnerOnly);
}

QString BridgeIniPath() { return tz::ProgramFolder() + QStringLiteral("/QMZBridge.ini"); }
QString ChartcallIniPath() { return tz::ProgramFolder() + QStringLiteral("/Chartcall.ini"); }
QString BridgeMainIniPath() { return tz::ProgramFolder() + QStringLiteral("/ViriVedoza.ini"); }

QString GetIniString(const QString& section, const QString& key, const QString& file)
{
    // A longer value is cut silently: 300 characters come back as the first 260.
    return tz::IniFile::ReadString(file, section, key).left(260);
}

bool FileExists(const QString& path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

