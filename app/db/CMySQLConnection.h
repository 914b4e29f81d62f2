#pragma once
// MySQL / MariaDB back end: one client connection (MariaDB Connector/C), UTF-8 (utf8mb4) session.
#include "DbBackend.h"

#include <QByteArray>

#include <vector>

struct st_mysql;
struct st_mysql_stmt;

class CMySQLConnection : public CDBBackendConnection {
public:
    CMySQLConnection();
    ~CMySQLConnection() override;

    int Kind() const override { return DB_KIND_MYSQL; }
    bool Connect(const QString& host, const QString& database, int port) override;
    bool Reconnect() override;
    bool IsConnected() const override;
    bool Execute(const QString& sql, const QStringList& params) override;
    void Close() override;
    QString GetErrorText() const override;
    // Runs mariadb-dump with the administrator account of the settings.
    bool BackupTo(const QString& filePath, const QString& database, QString* error) override;

    // The following run with m_exchange held by the caller.
    bool ReconnectLocked();
    // Runs one statement; with rows, stores its whole result there. On failure *error gets the server's text and
    // *failure how far the statement got.
    bool RunLocked(const QString& sql, const QStringList& params, CDBRowSet* rows, QString* error,
                   DbFailure* failure = nullptr);
    // A statement through the reconnect-and-retry path; false with *error. Without a link that Connect asked for
    // (never connected, or closed) it fails at once with that text of section 19.
    bool RunWithRetriesLocked(int retries, const QString& sql, const QStringList& params, CDBRowSet* rows,
                              int notConnectedIndex, QString* error);
    void SetErrorLocked(const QString& error) { m_strError = error; }
    bool BeginTransactionLocked(QString* error) override;
    bool EndTransactionLocked(bool commit, QString* error) override;
    bool EndLostStatementLocked(QString* error) override;

private:
    bool OpenHandleLocked(int tries);
    void ReleaseHandleLocked();
    void InitSessionLocked();
    // The prepared statement of a text, from the cache or prepared now; null with *error when it cannot be.
    st_mysql_stmt* PreparedLocked(const QByteArray& sql, QString* error, unsigned* code);
    void DropStatementLocked(st_mysql_stmt* statement);

    st_mysql* m_hMySQL = nullptr;
    QByteArray m_host;
    QByteArray m_database;
    QByteArray m_user;
    QByteArray m_password;
    int m_nPort = 3306;
    // Connect was called and Close was not since: a missing handle is then a lost link to be reconnected.
    bool m_bOpenWanted = false;
    QString m_strError;
    // Statements with values are prepared once per link and kept: a repeated statement then costs one exchange
    // with the server instead of three.
    struct CachedStatement {
        QByteArray sql;
        st_mysql_stmt* statement;
    };
    static constexpr size_t kStatementCacheSize = 48;
    std::vector<CachedStatement> m_statements;   // most recently used first
    // Server session of the last change whose answer was lost (0: none to end).
    unsigned long m_nLostSession = 0;
};
