/*
 * Writes audit rows for user actions and, in WriteAuditLog, first enforces the idle logout. The
 * time of the previous action is kept as acttime in the Login section of the main INI; both write
 * functions update it, so an action logged without the idle check still counts as activity. An
 * expired idle time leads to a message and a new login on the GUI thread, and only an accepted
 * login lets the row be written. A failed insert goes to the day log and does not stop the action.
 */
#include "AuditLog.h"
#include "AppMessages.h"
#include "CLoginDlg.h"
#include "CMainFrame.h"
#include "LoginSession.h"
#include "UiClock.h"
#include "AppConfig.h"
#include "SysUtil.h"
#include "AuditData.h"
#include "CDBConnection.h"
#include "IniFile.h"
#include "LogFile.h"
#include "MessageBox.h"
#include "WindowMessage.h"

#include <mutex>

namespace {
// Guards g_auditDatabase only, which is why AuditDatabase returns a copy taken under the lock.
std::mutex g_auditMutex;
QString g_auditDatabase = QStringLiteral("virivedoza");
int (*g_reloginHook)() = nullptr;

int RunRelogin()
{
    if (g_reloginHook)
        return g_reloginHook();
    CLoginDlg dlg;
    return dlg.exec();
}

// The live session decides the user; the ID stored in the main INI serves only while no session is
// valid, with "tesk" if that key is absent.
QString AuditUser()
{
    const LoginSession s = CurrentLoginSession();
    if (s.valid)
        return s.id;
    return GetPrivateProfileString(QStringLiteral("Login"), QStringLiteral("ID"), QStringLiteral("tesk"), GetMainIniPath());
}

// The user is looked up here and not by the callers, so after a new login in WriteAuditLog the row
// is written under the session current at that point.
void InsertRow(CDBConnection& db, const QString& now, const QString& contents, int actionType, const QString& objectId)
{
    const QString user = AuditUser();
    QString error;
    // The action goes on either way; a lost row must at least leave a trace.
    if (!InsertLogRow(db, AuditDatabase(),
                      {user, now, GetLocalIPAddress(), QString::number(actionType), AuditContents(contents, objectId)},
                      &error))
        WriteDayLog(QStringLiteral("audit row not written (user %1, action %2, %3): %4")
                        .arg(user, QString::number(actionType), now, error.simplified()),
                    0);
}
}  // namespace

void SetAuditDatabase(const QString& name)
{
    std::lock_guard<std::mutex> lock(g_auditMutex);
    g_auditDatabase = name;
}

QString AuditDatabase()
{
    std::lock_guard<std::mutex> lock(g_auditMutex);
    return g_auditDatabase;
}

void SetAuditReloginHook(int (*hook)())
{
    g_reloginHook = hook;
}

QString AuditIdleTextImport()
{
    return QStringLiteral("30분간 활동이 없어 로그아웃 합니다.\n다시 로그인해 주시기 바랍니다.");
}

QString AuditContents(const QString& contents, const QString& objectId)
{
    if (objectId.isEmpty())
        return contents;
    // Both values go into one arg() call, so a "%2" inside contents is kept as text and not
    // replaced by the object id.
    return QStringLiteral("%1(object_id : %2)").arg(contents, objectId);
}

// Digits 0-7 hold the date, 8-9 the hour and 10-11 the minute; seconds are ignored. From 10:00:59
// to 10:31:00 therefore counts as 31 minutes.
int AuditIdleMinutes(const QString& last, const QString& now)
{
    if (last.size() < 12 || now.size() < 12)
        return -1;
    bool ok1 = false, ok2 = false;
    const qlonglong d1 = last.left(8).toLongLong(&ok1);
    const qlonglong d2 = now.left(8).toLongLong(&ok2);
    if (!ok1 || !ok2 || d1 != d2)
        return -1;
    const int h1 = last.mid(8, 2).toInt(), m1 = last.mid(10, 2).toInt();
    const int h2 = now.mid(8, 2).toInt(), m2 = now.mid(10, 2).toInt();
    const int hours = (h2 > h1) ? (h2 - h1) : 0;
    // The minute difference may be negative and corrects the full hours: 09:50 to 10:30 gives 1 *
    // 60 + (30 - 50) = 40.
    return hours * 60 + (m2 - m1);
}

bool WriteAuditLog(CDBConnection& db, const QString& contents, int actionType, const QString& objectId,
                   const QString& idleText)
{
    const QString now = UiNow().toString(QStringLiteral("yyyyMMddHHmmss"));
    const QString ini = GetMainIniPath();
    const QString act = GetPrivateProfileString(QStringLiteral("Login"), QStringLiteral("acttime"), QStringLiteral("-1"), ini);
    const int autoLogout = GetPrivateProfileInt(QStringLiteral("Login"), QStringLiteral("use_auto_logout"), 0, ini);
    // A missing acttime reads as "-1", meaning there is no earlier action to measure from, so the
    // check is skipped.
    if (act != QLatin1String("-1") && autoLogout == 1) {
        const int idle = AuditIdleMinutes(act, now);
        // Exactly 30 minutes still passes; 31 is the first value that asks for a login. The -1 for
        // unusable times passes too.
        if (idle > 30) {
            int result = 0;
            // The lambda fills result by reference and the code reads it straight afterwards, so
            // this relies on RunOnGuiThread returning only once the lambda has finished.
            tz::RunOnGuiThread([&] {
                MessageBox(nullptr, idleText.isEmpty() ? GetMultiString(23, 84) : idleText);
                result = RunRelogin();
            });
            if (result != 1 /* QDialog::Accepted */) {
                if (CMainFrame* f = CMainFrame::Instance())
                    tz::PostMessage(f, WM_COMMAND, WPARAM(ID_APP_EXIT_CMD), 0);
                // acttime is left unchanged here, so the cancelled login does not count as
                // activity.
                return false;
            }
        }
    }
    InsertRow(db, now, contents, actionType, objectId);
    WritePrivateProfileString(QStringLiteral("Login"), QStringLiteral("acttime"), now, ini);
    return true;
}

void WriteAuditLogNoIdle(CDBConnection& db, const QString& contents, int actionType, const QString& objectId)
{
    const QString now = UiNow().toString(QStringLiteral("yyyyMMddHHmmss"));
    InsertRow(db, now, contents, actionType, objectId);
    WritePrivateProfileString(QStringLiteral("Login"), QStringLiteral("acttime"), now, GetMainIniPath());
}
