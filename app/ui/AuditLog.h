#pragma once
// Audited actions of the logged-in user: one row of table log each, after the idle-logout check.
#include <QString>

class CDBConnection;

// Full form: when the idle logout is on and more than 30 minutes passed since the previous audited action of
// the same day, tells the user and asks for a new login. False when the user cancelled that login: the
// program is asked to exit and the caller must abort its action (no row is written then).
// idleText: the message shown (empty: the translated text (23, 84)).
bool WriteAuditLog(CDBConnection& db, const QString& contents, int actionType, const QString& objectId,
                   const QString& idleText = QString());
// Form without the idle check.
void WriteAuditLogNoIdle(CDBConnection& db, const QString& contents, int actionType, const QString& objectId);

// Minutes of idle time between two fourteen-digit local times of the same day; -1 when the days differ or a
// time is malformed (no logout then).
int AuditIdleMinutes(const QString& lastAction, const QString& now);
// "text" or "text(object_id : id)".
QString AuditContents(const QString& contents, const QString& objectId);

// Database that holds the log table ("virivedoza"; tests use a scratch database).
void SetAuditDatabase(const QString& name);
QString AuditDatabase();

// The idle logout's login; tests replace it. Returns the dialog result (QDialog::Accepted or Rejected).
void SetAuditReloginHook(int (*hook)());

// The Korean idle-logout text of the image import and delete paths.
QString AuditIdleTextImport();
