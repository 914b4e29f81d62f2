#pragma once
// Statements of the SQL Server back end; the whole result of a select is held in client memory, so the row
// count is known and column names (such as "cnt") can be looked up.
#include "DbBackend.h"

class CAdoConnection;

class CAdoRecordset : public CDBBackendResult {
public:
    int Kind() const override { return DB_KIND_MSSQL; }
    void Bind(CDBBackendConnection* connection) override;
    bool Open(const QString& sql, const QStringList& params) override;
    bool Execute(const QString& sql, const QStringList& params) override;
    bool IsConnected() const override;

private:
    bool Run(const QString& sql, const QStringList& params, CDBRowSet* rows);
    CAdoConnection* m_pConnection = nullptr;
};
