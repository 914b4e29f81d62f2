#pragma once
// Statements of the MySQL back end; the rows of a select are held in client memory.
#include "DbBackend.h"

class CMySQLConnection;

class CMySQLResult : public CDBBackendResult {
public:
    int Kind() const override { return DB_KIND_MYSQL; }
    void Bind(CDBBackendConnection* connection) override;
    bool Open(const QString& sql, const QStringList& params) override;
    bool Execute(const QString& sql, const QStringList& params) override;
    bool IsConnected() const override;

private:
    bool Run(const QString& sql, const QStringList& params, CDBRowSet* rows, int notConnectedText);
    CMySQLConnection* m_pConnection = nullptr;
};
