#include "MssqlBackup.h"

#include "CAdoConnection.h"
#include "DbEnv.h"

QString BuildMssqlBackupStatement(const QString& database, const QString& filePath)
{
    QString name = database;
    name.replace(QLatin1String("]"), QLatin1String("]]"));
    QString path = filePath;
    path.replace(QLatin1String("'"), QLatin1String("''"));
    return QStringLiteral("BACKUP DATABASE [%1] TO DISK = N'%2' WITH INIT").arg(name, path);
}

bool CAdoConnection::BackupTo(const QString& filePath, const QString& database, QString* error)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    if (!m_link.IsOpen()) {
        *error = DbText(19, 84);
        return false;
    }
    // Sent as built: the path keeps every backslash (a share path starts with two).
    QString failure;
    if (RunLocked(BuildMssqlBackupStatement(database, filePath), {}, nullptr, &failure))
        return true;
    *error = failure;
    Fail(failure);
    return false;
}
