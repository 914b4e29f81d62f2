#pragma once
// The exit backup: a dated dump file below the image storage folder, dumps older than seven days pruned.
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

// "ViriVedozaDB_YYYYMMDD.sql" (MySQL) or ".bak" (SQL Server).
QString BackupFileName(const QDate& date, int kind);
// <baseFolder>/DB_Backup (baseFolder in either path form), created mode 0700.
QString BackupFolderFor(const QString& baseFolder);
// Deletes files named like a dump whose date lies more than 604800 s before now; returns their names.
QStringList PruneOldBackups(const QString& backupFolder, const QDateTime& now);

// mariadb-dump of one database into filePath: written beside it first and moved into place only when the tool
// ended with status 0 and left a non-empty file; the file is readable by its owner only.
bool RunMariaDbDump(const QString& host, int port, const QString& user, const QString& password,
                    const QString& database, const QString& filePath, QString* error);
// The dump tool: "mariadb-dump" (or "mysqldump") from the program folder, then the search path.
QString FindDumpTool();
