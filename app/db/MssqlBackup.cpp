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
    // A backup takes as long as the database needs: the statement bound does not apply to it.
    const int bound = m_link.QueryTimeout();
    m_link.SetQueryTimeout(0);
    // Sent as built: the path keeps every backslash (a share path starts with two).
    QString failure;
    const bool ok = RunWithRetriesLocked(m_nRetryCount.load(), BuildMssqlBackupStatement(database, filePath), {},
                                         nullptr, 84, &failure);
    m_link.SetQueryTimeout(bound);
    if (ok)
        return true;
    *error = failure;
    Fail(failure);
    return false;
}
