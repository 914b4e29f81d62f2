#include "CAdoRecordset.h"

#include "CAdoConnection.h"
#include "DbEnv.h"
#include "OdbcApi.h"

void CAdoRecordset::Bind(CDBBackendConnection* connection)
{
    m_pConnection = dynamic_cast<CAdoConnection*>(connection);
    if (m_pConnection)
        m_nRetryCount = m_pConnection->m_nRetryCount.load();
}

bool CAdoRecordset::IsConnected() const
{
    return m_pConnection && m_pConnection->IsConnected();
}

bool CAdoRecordset::Run(const QString& sql, const QStringList& params, CDBRowSet* rows)
{
    if (rows)
        rows->Reset();
    if (!m_pConnection) {
        m_strError = DbText(19, 85);
        return false;
    }
    const QString text = UndoubleBackslashes(sql);
    std::lock_guard<std::recursive_mutex> lock(m_pConnection->m_exchange);
    if (!m_pConnection->IsOpenLocked()) {
        m_strError = DbText(19, 85);
        return false;
    }
    m_bBusy = 1;
    QString error;
    const int retries = m_nRetryCount.load();
    // One run per attempt with a reconnect in between; the connection does not retry again on its own.
    for (int attempt = 0;; ++attempt) {
        if (m_pConnection->RunLocked(text, params, rows, &error)) {
            m_bBusy = 0;
            return true;
        }
        if (attempt >= retries)
            break;
        m_pConnection->ReconnectLocked();
    }
    m_strError = error;
    m_bBusy = 0;
    return false;
}

bool CAdoRecordset::Open(const QString& sql, const QStringList& params)
{
    return Run(sql, params, &m_rows);
}

bool CAdoRecordset::Execute(const QString& sql, const QStringList& params)
{
    return Run(sql, params, nullptr);
}
