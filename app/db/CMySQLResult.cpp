/*
 * Runs MySQL statements for a result object over the connection it was bound to. Open and Execute
 * share one path, Run, which holds the connection's exchange lock, leaves the retries to the
 * connection and keeps the error text and duplicate-key flag. Rows of a select land in the
 * result's own row set.
 */
#include "CMySQLResult.h"

#include "CMySQLConnection.h"
#include "DbEnv.h"

void CMySQLResult::Bind(CDBBackendConnection* connection)
{
    // A connection of another back end gives null here, and Run then fails with the not-connected
    // text.
    m_pConnection = dynamic_cast<CMySQLConnection*>(connection);
    if (m_pConnection)
        m_nRetryCount = m_pConnection->m_nRetryCount.load();
}

bool CMySQLResult::IsConnected() const
{
    return m_pConnection && m_pConnection->IsConnected();
}

bool CMySQLResult::Run(const QString& sql, const QStringList& params, CDBRowSet* rows, int notConnectedText)
{
    if (rows)
        rows->Reset();
    m_bDuplicateKey = false;
    if (!m_pConnection) {
        m_strError = DbText(19, notConnectedText);
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_pConnection->m_exchange);
    m_bBusy = 1;
    QString error;
    const bool ok = m_pConnection->RunWithRetriesLocked(m_nRetryCount.load(), sql, params, rows,
                                                        notConnectedText, &error);
    if (!ok)
        m_strError = error;
    // Read before the lock is released: another thread's statement on the shared connection would
    // overwrite the flag.
    m_bDuplicateKey = !ok && m_pConnection->LastErrorIsDuplicateKeyLocked();
    m_bBusy = 0;
    return ok;
}

bool CMySQLResult::Open(const QString& sql, const QStringList& params)
{
    return Run(sql, params, &m_rows, 85);
}

bool CMySQLResult::Execute(const QString& sql, const QStringList& params)
{
    return Run(sql, params, nullptr, 84);
}
