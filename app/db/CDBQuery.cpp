/*
 * Passes statements to a result object of the configured server kind and hands the rows back as
 * text. The constructor binds it to a connection, Open or Execute runs the statement, and the
 * getters then read what the result holds. When the kind has no back end, calls return false, zero
 * or an empty value.
 */
#include "CDBQuery.h"

#include "CDBConnection.h"
#include "DbEnv.h"

#include <QThread>

CDBQuery::CDBQuery()
    : m_nKind(ReadDbKindSetting())
    , m_pResult(CreateDbBackendResult(m_nKind))
{
}

// The kind comes from the setting as it reads now, not from the connection, which is why the two
// are compared before binding.
CDBQuery::CDBQuery(CDBConnection& connection)
    : CDBQuery()
{
    // A connection of another kind (the setting changed since it was made) leaves the query unbound.
    if (m_pResult && connection.Backend() && connection.Backend()->Kind() == m_nKind) {
        m_pResult->Bind(connection.Backend());
        m_bBound = true;
    }
}

CDBQuery::~CDBQuery() = default;

bool CDBQuery::Open(const QString& sql, const QStringList& params)
{
    if (!m_pResult)
        return false;
    // The busy flag belongs to this query's own result. Statements of other queries on the same
    // SQL Server connection are waited for at the connection's lock instead.
    while (m_pResult->m_bBusy.load())
        QThread::msleep(1000);
    return m_pResult->Open(sql, params);
}

bool CDBQuery::Execute(const QString& sql, const QStringList& params)
{
    if (!m_pResult)
        return false;
    while (m_pResult->m_bBusy.load())
        QThread::msleep(100);
    return m_pResult->Execute(sql, params);
}

bool CDBQuery::MoveNext()
{
    return m_pResult && m_pResult->MoveNext();
}

QString CDBQuery::GetFieldValue(int column) const
{
    return m_pResult ? m_pResult->GetFieldValue(column) : QString();
}

QString CDBQuery::TakeFieldValue(int column)
{
    return m_pResult ? m_pResult->TakeFieldValue(column) : QString();
}

QString CDBQuery::GetFieldName(int column) const
{
    return m_pResult ? m_pResult->GetFieldName(column) : QString();
}

int CDBQuery::GetIntValue() const
{
    return m_pResult ? m_pResult->GetIntValue() : 0;
}

QString CDBQuery::GetCntValue() const
{
    return m_pResult ? m_pResult->GetCntValue() : QString();
}

quint32 CDBQuery::GetRecordCount() const
{
    return m_pResult ? m_pResult->GetRecordCount() : 0;
}

bool CDBQuery::IsConnected() const
{
    return m_pResult && m_pResult->IsConnected();
}

QString CDBQuery::GetErrorMessage() const
{
    return m_pResult ? m_pResult->GetErrorMessage() : DbText(19, 85);
}

bool CDBQuery::IsDuplicateKeyError() const
{
    return m_pResult && m_pResult->IsDuplicateKeyError();
}

void CDBQuery::Close()
{
    if (m_pResult)
        m_pResult->Close();
}
