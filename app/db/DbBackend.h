#pragma once
// Back-end interfaces behind CDBConnection / CDBQuery. A back end (MySQL here, ODBC later) derives
// from these two classes and registers a factory pair with RegisterDbBackend.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

enum : int { DB_KIND_MYSQL = 1, DB_KIND_MSSQL = 2 };

// Rows of one select held on the client, all values as text (NULL kept apart from empty).
class CDBRowSet {
public:
    void Reset();
    bool MoveNext();                          // first call makes row 0 current
    bool HasCurrent() const;
    int ColumnCount() const { return int(m_columns.size()); }
    quint32 RowCount() const { return quint32(m_rows.size()); }
    QString Value(int column) const;          // NULL or no current row -> empty
    QString Take(int column);                 // Value, handed over: the cell is NULL afterwards
    bool IsNull(int column) const;
    QString ColumnName(int column) const;     // empty outside range
    int FindColumn(const QString& name) const; // exact, case-sensitive; -1 when absent
    int IntValue() const;                     // first column, strtol-like; NULL -> 0

    std::vector<QString> m_columns;
    std::vector<std::vector<std::optional<QString>>> m_rows;
    qsizetype m_current = -1;
};

// A bound value that reaches the server as SQL NULL (an empty text is bound as an empty text).
const QString& DbNull();
bool IsDbNull(const QString& value);

// How a failed attempt of a statement ended, which decides whether it may be sent again.
enum class DbFailure {
    NotSent,    // the link was found closed (or could not be had) before the statement went out
    LostAnswer, // sent, then the link dropped or the answer timed out: the server may have run it
    Final,      // the server answered with an error, or the client refused the statement: the same again
};

// Whether a statement changes nothing on the server (SELECT, SHOW, DESCRIBE, EXPLAIN, WITH ... SELECT, START
// TRANSACTION), so that it may be sent again after its answer was lost. Leading blanks, comments and parentheses
// are skipped. A statement writing into a file, a variable or a table (INTO), one with a versioned comment (code
// the server runs) and one followed by another statement count as changes.
bool StatementChangesNothing(const QString& sql);

// The one reconnect-and-retry path of every statement. Runs attempt once and then once per extra retry,
// reconnecting before each retry. A connection without a live link (an earlier reconnect failed, or the link was
// lost) is reconnected before the first attempt as well. A failed reconnect ends the tries, since no statement
// can reach the server then. An attempt is sent again only where it cannot have run (DbFailure::NotSent), or where
// its answer was lost and sql changes nothing (looked at only then); a server's error is the answer. The error text of
// the last failure (attempt or reconnect) is left in *error.
// Back ends call this with their connection's exchange lock held.
bool RunWithReconnect(int retries, const QString& sql, const std::function<bool()>& linked,
                      const std::function<bool(QString*, DbFailure*)>& attempt,
                      const std::function<bool(QString*)>& reconnect, QString* error);

// Reads leading blanks, an optional sign, then digits up to the first other character.
int ParseLeadingInt(const QString& text);

class CDBBackendConnection {
public:
    virtual ~CDBBackendConnection() = default;
    virtual int Kind() const = 0;
    virtual bool Connect(const QString& host, const QString& database, int port) = 0;
    virtual bool Reconnect() = 0;
    virtual bool IsConnected() const = 0;
    virtual bool Execute(const QString& sql, const QStringList& params) = 0;
    virtual void Close() = 0;
    virtual QString GetErrorText() const = 0;
    // Writes a dump of database into filePath (the exit backup). False with *error when no dump was made.
    virtual bool BackupTo(const QString& filePath, const QString& database, QString* error);
    // The last statement run under m_exchange failed because a row with its unique key exists already (read
    // with m_exchange held, right after the statement).
    bool LastErrorIsDuplicateKeyLocked() const { return m_bLastDuplicateKey; }
    // The last statement was a change that failed after it had been sent (link lost or answer timed out): the
    // server may have run it. False after a server's error, a statement that could not be sent, and a read. Read
    // with m_exchange held, right after the statement.
    bool LastOutcomeUnknownLocked() const { return m_bLastOutcomeUnknown; }
    // After a change whose answer was lost: on a new link, makes sure the server runs nothing more of it (its
    // session is ended and gone), so what a look-up finds next is final. False when the server cannot be reached.
    virtual bool EndLostStatementLocked(QString* error);

    // A transaction, with m_exchange held by the caller from its begin to its end (CDBTransaction). While one is
    // open a failed statement is not retried after a reconnect: the new link would have lost the transaction.
    virtual bool BeginTransactionLocked(QString* error);
    // Commits (or rolls back) and leaves the transaction in either case.
    virtual bool EndTransactionLocked(bool commit, QString* error);
    bool InTransactionLocked() const { return m_bInTransaction; }

    // Account given to every Connect (from the settings).
    void SetAccount(const QString& user, const QString& password)
    {
        m_strUser = user;
        m_strPassword = password;
    }
    void GetAccount(QString* user, QString* password) const
    {
        *user = m_strUser;
        *password = m_strPassword;
    }
    // Seconds a statement may wait on the server (reading its answer, or sending) before it fails; taken by the
    // next Connect and kept for its reconnects.
    void SetStatementTimeout(int seconds) { m_nStatementTimeout = seconds; }
    int GetStatementTimeout() const { return m_nStatementTimeout.load(); }
    // Seconds one connect (or reconnect) may take; taken by the next Connect.
    void SetConnectTimeout(int seconds) { m_nConnectTimeout = seconds; }

    // Extra attempts after a failure; the owner may change it at any time.
    std::atomic<int> m_nRetryCount{1};

    // Held for each statement exchange (send, then store the whole result) and each reconnect,
    // so that threads can share one connection.
    mutable std::recursive_mutex m_exchange;

protected:
    QString m_strUser;
    QString m_strPassword;
    std::atomic<int> m_nStatementTimeout{30};
    std::atomic<int> m_nConnectTimeout{10};
    bool m_bLastDuplicateKey = false; // set by each statement run, under m_exchange
    bool m_bLastOutcomeUnknown = false; // likewise
    bool m_bInTransaction = false;    // under m_exchange
};

class CDBBackendResult {
public:
    virtual ~CDBBackendResult() = default;
    virtual int Kind() const = 0;
    virtual void Bind(CDBBackendConnection* connection) = 0;
    virtual bool Open(const QString& sql, const QStringList& params) = 0;
    virtual bool Execute(const QString& sql, const QStringList& params) = 0;
    virtual bool IsConnected() const = 0;

    virtual bool MoveNext() { return m_rows.MoveNext(); }
    virtual QString GetFieldValue(int column) const { return m_rows.Value(column); }
    virtual QString TakeFieldValue(int column) { return m_rows.Take(column); }
    virtual QString GetFieldName(int column) const { return m_rows.ColumnName(column); }
    virtual QString GetCntValue() const;
    virtual quint32 GetRecordCount() const { return m_rows.RowCount(); }
    virtual int GetIntValue() const { return m_rows.IntValue(); }
    virtual QString GetErrorMessage() const { return m_strError; }
    // The last Open or Execute failed on a duplicate unique key (the server's error code, not its wording).
    bool IsDuplicateKeyError() const { return m_bDuplicateKey; }
    virtual void Close() { m_rows.Reset(); }

    std::atomic<int> m_nRetryCount{1};
    std::atomic<int> m_bBusy{0};

protected:
    CDBRowSet m_rows;
    QString m_strError;
    bool m_bDuplicateKey = false;
};

using DbConnectionFactory = std::unique_ptr<CDBBackendConnection> (*)();
using DbResultFactory = std::unique_ptr<CDBBackendResult> (*)();

// Makes a back end available for a kind (the MySQL back end is built in). Call before connecting.
void RegisterDbBackend(int kind, DbConnectionFactory connectionFactory, DbResultFactory resultFactory);
std::unique_ptr<CDBBackendConnection> CreateDbBackendConnection(int kind);
std::unique_ptr<CDBBackendResult> CreateDbBackendResult(int kind);

// Kind chosen by [SETTING] "DB(MySQL,MSSQL)" of ViriVedoza.ini: "mssql" in any case -> 2, else 1.
int ReadDbKindSetting();
int DbKindFromText(const QString& text);
// Writes the kind in use as "MySQL" or "MSSQL": the chart bridge reads the key with another default.
bool WriteDbKindSetting(int kind);
