/*
 * Sends statements through the bound CAdoConnection and keeps the rows of a select. Open and
 * Execute share Run and differ in whether a row set is passed; Bind has to come first, and the
 * connection must outlive this object, which holds a plain pointer to it.
 */
#include "CAdoRecordset.h"

#include "CAdoConnection.h"
#include "DbEnv.h"
#include "OdbcApi.h"

void CAdoRecordset::Bind(CDBBackendConnection* connection)
{
    // The cast yields null for another back-end kind, and Run then fails with text 85.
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
    m_bDuplicateKey = false;
    if (!m_pConnection) {
        m_strError = DbText(19, 85);
        return false;
    }
    const QString text = UndoubleBackslashes(sql);
    // Also covers the duplicate-key read below, so no other thread's statement can change that
    // flag first.
    std::lock_guard<std::recursive_mutex> lock(m_pConnection->m_exchange);
    m_bBusy = 1;
    QString error;
    const bool ok = m_pConnection->RunWithRetriesLocked(m_nRetryCount.load(), text, params, rows, 85, &error);
    if (!ok)
        m_strError = error;
    m_bDuplicateKey = !ok && m_pConnection->LastErrorIsDuplicateKeyLocked();
    m_bBusy = 0;
    return ok;
}

bool CAdoRecordset::Open(const QString& sql, const QStringList& params)
{
    return Run(sql, params, &m_rows);
}

bool CAdoRecordset::Execute(const QString& sql, const QStringList& params)
{
    return Run(sql, params, nullptr);
}
