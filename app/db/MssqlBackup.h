#pragma once
// The SQL Server form of the exit backup: one BACKUP DATABASE statement sent over the program's connection.
#include <QString>

// "BACKUP DATABASE [<database>] TO DISK = N'<path>' WITH INIT": the name bracket-quoted, the path a national
// text with its single quotes doubled. The same day's file is overwritten, as the MySQL dump is.
QString BuildMssqlBackupStatement(const QString& database, const QString& filePath);
