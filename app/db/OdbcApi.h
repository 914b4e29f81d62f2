#pragma once
// Small layer over the ODBC driver manager (unixODBC): one connection handle, statements run with bound
// national-character parameters, whole results fetched into client memory as text.
#include "DbBackend.h"

#include <QString>
#include <QStringList>

// Named SQL Server instance of the program's database.
inline constexpr const char* kMssqlInstanceName = "QMZTESK";

// An ODBC connection-string value, brace-quoted when it could otherwise end or extend the attribute list.
QString OdbcQuoteValue(const QString& value);

// "DRIVER={<driver>};SERVER=<host>\QMZTESK;UID=<user>;PWD=<password>;DATABASE=<database>;ClientCharset=UTF-8;"
QString BuildMssqlConnectionString(const QString& driver, const QString& host, const QString& user,
                                   const QString& password, const QString& database);

// Replaces %HOST%, %PORT%, %DATABASE%, %USER% and %PASSWORD% of a connection-string template with quoted values.
QString ExpandOdbcTemplate(const QString& tmpl, const QString& host, int port, const QString& database,
                           const QString& user, const QString& password);

// The connection string of the settings: [SERVER] ODBCCONNECT as a template when set, else the SQL Server
// string for the driver [SERVER] ODBCDRIVER (default "FreeTDS").
QString OdbcConnectionStringFromSettings(const QString& host, int port, const QString& database,
                                         const QString& user, const QString& password);

// Whether the settings' connection names the program's SQL Server instance (no [SERVER] ODBCCONNECT template).
bool OdbcSettingsNameTheInstance();

// Whether the SQL Server Browser of host answers for the instance within timeoutMs. A named instance's connect
// starts with this look-up, which the driver repeats for 16 seconds whatever its login timeout; false with *error.
bool MssqlInstanceAnswers(const QString& host, const QString& instance, int timeoutMs, QString* error,
                          quint16 browserPort = 1434);

// Statements are written in the MySQL literal form; every doubled backslash becomes one before they run.
QString UndoubleBackslashes(const QString& sql);

// One driver-manager connection. Not thread-safe by itself: the owner serializes the calls.
class OdbcLink {
public:
    OdbcLink() = default;
    ~OdbcLink();
    OdbcLink(const OdbcLink&) = delete;
    OdbcLink& operator=(const OdbcLink&) = delete;

    // Drops any open connection, then connects with the string; false with *error (never the string itself).
    bool Open(const QString& connectionString, int loginTimeoutSeconds, QString* error);
    bool IsOpen() const { return m_hDbc != nullptr; }
    void Close();
    // Seconds each statement run from now on may take before the driver gives up on it (0: no bound); kept across
    // Open and Close.
    void SetQueryTimeout(int seconds) { m_nQueryTimeout = qMax(0, seconds); }
    int QueryTimeout() const { return m_nQueryTimeout; }

    // Runs one statement. Without params it is sent as it is; with params its "?" markers take them in order
    // as national-character values, passed in UTF-8, the connection's client character set (DbNull() -> NULL). With rows, the first result set is stored there whole.
    // Every further result (messages, row counts) is read to its end.
    // On failure *failure tells how far the statement got.
    bool Run(const QString& sql, const QStringList& params, CDBRowSet* rows, QString* error,
             DbFailure* failure = nullptr);
    // The last Run failed because a row with its unique key exists (the server's native error code).
    bool LastErrorIsDuplicateKey() const { return m_bLastDuplicateKey; }
    // Autocommit off opens a transaction that EndTransaction commits or rolls back.
    bool SetAutoCommit(bool on, QString* error);
    bool EndTransaction(bool commit, QString* error);

private:
    void* m_hDbc = nullptr;
    int m_nQueryTimeout = 0;
    bool m_bLastDuplicateKey = false;
};
