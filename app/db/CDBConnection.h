#pragma once
// One open connection to the database server; hides which server kind is in use.
#include "DbBackend.h"

#include <mutex>

class CDBConnection {
public:
    CDBConnection();                       // kind from the setting
    explicit CDBConnection(int kind);      // kind given (tests, tools)
    ~CDBConnection();
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    // Account from the settings ([SERVER] DBUSER / DBPASSWORD).
    bool Connect(const QString& host, const QString& database, int port);
    // Account given explicitly.
    bool Connect(const QString& host, const QString& database, int port, const QString& user,
                 const QString& password);
    // Connects to the server, port, database and account of another connection, with its retry count: a job's
    // own connection beside the main one.
    bool ConnectLike(const CDBConnection& other);
    bool IsConnected() const;
    // Closes and connects again to the same server, port and account, to database (empty: the same one). Holds
    // the statement lock throughout, so a statement another thread is running ends first and none starts between.
    bool Reopen(const QString& database = QString());
    bool Execute(const QString& sql, const QStringList& params = {});
    void Close();
    QString GetDBErrorText() const;
    // The last failed statement on this connection was a change that was sent and whose answer was lost (link
    // dropped, time-out): the server may have run it, so a caller undoing its own work looks the row up first.
    // Such a change is never sent again by the connection itself.
    bool LastOutcomeUnknown() const;
    // After such a statement: reconnects and ends what the server may still be running of it, so a look-up that
    // follows finds what stays. False when the server cannot be reached.
    bool EndLostStatement(QString* error = nullptr);

    // Dumps database virivedoza into <baseFolder>/DB_Backup and prunes dumps older than seven days;
    // returns the path of the dump asked for (also when the dump failed). The server is reached through the
    // connection first (reconnecting a lost link); when it does not answer, no dump is tried.
    QString BackupDatabase(const QString& baseFolder);
    // The same for another database (tools and tests).
    QString BackupDatabaseOf(const QString& baseFolder, const QString& database);
    // Why the last BackupDatabase made no dump (empty after a good one).
    QString GetBackupErrorText() const { return m_strBackupError; }

    void SetRetryCount(int count);
    int GetRetryCount() const;
    int GetKind() const { return m_nKind; }
    CDBBackendConnection* Backend() const { return m_pBackend.get(); }
    QString GetHost() const { return m_strHost; }
    int GetPort() const { return m_nPort; }
    QString GetDatabase() const { return m_strDatabase; }

private:
    int m_nKind;
    std::unique_ptr<CDBBackendConnection> m_pBackend;
    QString m_strHost;
    QString m_strDatabase;
    int m_nPort = 3306;
    // Guards where the connection goes (server, port, database, account) for ConnectLike of other threads.
    mutable std::mutex m_settingsLock;
    QString m_strNoBackendError;
    QString m_strBackupError;
};

// One transaction on a connection: holds the connection's statement lock from construction to destruction, so
// the statements of other threads wait and none of them joins it. Rolled back unless Commit succeeded.
class CDBTransaction {
public:
    explicit CDBTransaction(CDBConnection& db);
    ~CDBTransaction();
    CDBTransaction(const CDBTransaction&) = delete;
    CDBTransaction& operator=(const CDBTransaction&) = delete;

    // Begun: statements run on the connection belong to it until Commit or Rollback.
    bool IsOpen() const { return m_bOpen; }
    bool Commit();
    void Rollback();
    // Why the begin or the commit failed.
    QString Error() const { return m_strError; }

private:
    CDBBackendConnection* m_pBackend = nullptr;
    std::unique_lock<std::recursive_mutex> m_lock;
    bool m_bOpen = false;
    QString m_strError;
};
