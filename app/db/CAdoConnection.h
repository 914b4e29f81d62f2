#pragma once
// SQL Server back end: one connection through ODBC (unixODBC with the FreeTDS driver) to the named instance
// "<host>\QMZTESK". Statements are the MySQL-form texts with every doubled backslash made single.
#include "DbBackend.h"
#include "OdbcApi.h"

class CAdoConnection : public CDBBackendConnection {
public:
    CAdoConnection() = default;
    ~CAdoConnection() override;

    int Kind() const override { return DB_KIND_MSSQL; }
    // The port is used only by a connection-string template that names it.
    bool Connect(const QString& host, const QString& database, int port) override;
    bool Reconnect() override;
    bool IsConnected() const override;
    bool Execute(const QString& sql, const QStringList& params) override;
    // Ends the server connection; Connect may be called again.
    void Close() override;
    QString GetErrorText() const override;
    // BACKUP DATABASE over this connection into filePath (a path as the server sees it).
    bool BackupTo(const QString& filePath, const QString& database, QString* error) override;

    // The following run with m_exchange held by the caller.
    bool ReconnectLocked();
    bool BeginTransactionLocked(QString* error) override;
    bool EndTransactionLocked(bool commit, QString* error) override;
    // One attempt of a statement text as given (no backslash rule applied here); on failure *failure tells how far
    // it got.
    bool RunLocked(const QString& sql, const QStringList& params, CDBRowSet* rows, QString* error,
                   DbFailure* failure = nullptr);
    // A statement text as given through the reconnect-and-retry path; false with *error. Without a link that
    // Connect asked for (never connected, or closed) it fails at once with that text of section 19.
    bool RunWithRetriesLocked(int retries, const QString& sql, const QStringList& params, CDBRowSet* rows,
                              int notConnectedIndex, QString* error);

private:
    bool OpenLocked(int tries);
    void Fail(const QString& error);

    OdbcLink m_link;
    // Connect was called and Close was not since: a closed link is then a lost one to be reconnected.
    bool m_bConnectCalled = false;
    QString m_strServer;
    QString m_strDatabase;
    int m_nPort = 0;
    QString m_strConnection; // holds the password: never logged or shown
    QString m_strError;
};
