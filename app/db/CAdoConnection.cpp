/*
 * Runs statements against SQL Server over one ODBC link and registers its two factories with the
 * back-end facade during static initialization. Execute and the recordsets go through
 * RunWithRetriesLocked, which makes a single attempt inside a transaction and otherwise lets
 * RunWithReconnect repeat RunLocked and reopen the link. The link, the error text and the
 * last-failure flags are shared under the recursive m_exchange, so methods ending in Locked expect
 * the caller to hold it. Connect has to come first, because it builds the connection string that
 * later reopenings use.
 */
#include "CAdoConnection.h"

#include "CAdoRecordset.h"
#include "DbEnv.h"

#include <QDebug>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcOdbc, "tz.db.odbc")

std::unique_ptr<CDBBackendConnection> MakeConnection()
{
    return std::make_unique<CAdoConnection>();
}

std::unique_ptr<CDBBackendResult> MakeResult()
{
    return std::make_unique<CAdoRecordset>();
}

// Makes the back end known to the facade for "DB(MySQL,MSSQL)" = MSSQL. The build pulls this object file into
// every program that links the database layer (see tz_odbc_backend_anchor in app/db/CMakeLists.txt).
const bool kRegistered = [] {
    RegisterDbBackend(DB_KIND_MSSQL, &MakeConnection, &MakeResult);
    return true;
}();
} // namespace

extern "C" {
// Referenced by the linker option of the database library so that the registration above is linked in.
int tz_odbc_backend_anchor = 0;
}

CAdoConnection::~CAdoConnection()
{
    // Waits for a statement another thread still runs on the link. The mutex belongs to the base
    // class, so it still exists when the guard releases it.
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    m_link.Close();
}

void CAdoConnection::Fail(const QString& error)
{
    // No success path in Connect or Execute clears this text, so it has a meaning only after a
    // call that returned false.
    m_strError = error;
    qCWarning(lcOdbc).noquote() << error;
}

bool CAdoConnection::OpenLocked(int tries)
{
    QString error;
    // A setting of zero or less becomes 1. The instance check gets the value times 1000, so 5 is
    // passed to it as 5000.
    const int timeout = qMax(1, m_nConnectTimeout.load());
    const bool named = OdbcSettingsNameTheInstance();
    for (int attempt = 0; attempt < qMax(1, tries); ++attempt) {
        // The driver's own instance look-up ignores the login timeout: an instance nobody answers for fails here.
        if (named && !MssqlInstanceAnswers(m_strServer, QLatin1String(kMssqlInstanceName), timeout * 1000, &error))
            continue;
        if (m_link.Open(m_strConnection, timeout, &error))
            return true;
    }
    Fail(error);
    return false;
}

bool CAdoConnection::Connect(const QString& host, const QString& database, int port)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    m_link.Close();
    // Set before the link is opened, so that after a failed Connect a later statement may still
    // reconnect to the stored target.
    m_bConnectCalled = true;
    m_strServer = host;
    m_strDatabase = database;
    m_nPort = port;
    m_strConnection = OdbcConnectionStringFromSettings(host, port, database, m_strUser, m_strPassword);
    m_link.SetQueryTimeout(m_nStatementTimeout.load());
    // The first try is not a retry: a retry count of 2 gives three attempts.
    if (!OpenLocked(m_nRetryCount.load() + 1))
        return false;
    qDebug().noquote() << QStringLiteral("접속 성공 : 초기화");
    return true;
}

bool CAdoConnection::Reconnect()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    return ReconnectLocked();
}

bool CAdoConnection::ReconnectLocked()
{
    if (!m_bConnectCalled)
        return false;
    // One attempt per call, since RunWithReconnect was given the retry count and does the
    // repeating.
    return OpenLocked(1);
}

bool CAdoConnection::IsConnected() const
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    return m_link.IsOpen();
}

bool CAdoConnection::RunLocked(const QString& sql, const QStringList& params, CDBRowSet* rows, QString* error,
                               DbFailure* failure)
{
    DbFailure how = DbFailure::Final;
    const bool ok = m_link.Run(sql, params, rows, error, &how);
    m_bLastDuplicateKey = !ok && m_link.LastErrorIsDuplicateKey();
    // Set when a change was sent and its answer lost; a statement that StatementChangesNothing
    // accepts leaves it false.
    m_bLastOutcomeUnknown = !ok && how == DbFailure::LostAnswer && !StatementChangesNothing(sql);
    if (failure)
        *failure = how;
    return ok;
}

bool CAdoConnection::RunWithRetriesLocked(int retries, const QString& sql, const QStringList& params, CDBRowSet* rows,
                                          int notConnectedIndex, QString* error)
{
    // Cleared here because the early return below does not reach RunLocked and would otherwise
    // leave the previous statement's flags standing.
    m_bLastDuplicateKey = false;
    m_bLastOutcomeUnknown = false;
    if (rows)
        rows->Reset();
    if (!m_link.IsOpen() && !m_bConnectCalled) {
        *error = DbText(19, notConnectedIndex);
        return false;
    }
    // No reconnect inside a transaction: a new link is a new session without the earlier
    // statements, so a repeated one would run outside the transaction.
    if (m_bInTransaction)
        return RunLocked(sql, params, rows, error);
    return RunWithReconnect(
        retries, sql, [this] { return m_link.IsOpen(); },
        [&](QString* e, DbFailure* f) { return RunLocked(sql, params, rows, e, f); },
        [this](QString* e) {
            if (ReconnectLocked())
                return true;
            *e = m_strError.isEmpty() ? DbText(19, 84) : m_strError;
            return false;
        },
        error);
}

bool CAdoConnection::BeginTransactionLocked(QString* error)
{
    if (m_bInTransaction) {
        *error = QStringLiteral("A transaction is open already on this connection");
        return false;
    }
    if (!m_link.IsOpen() && !(m_bConnectCalled && ReconnectLocked())) {
        *error = m_strError.isEmpty() ? DbText(19, 84) : m_strError;
        return false;
    }
    // Switching autocommit off is what begins the transaction; m_bInTransaction is set only once
    // that has worked.
    if (!m_link.SetAutoCommit(false, error))
        return false;
    m_bInTransaction = true;
    return true;
}

bool CAdoConnection::EndTransactionLocked(bool commit, QString* error)
{
    QString e;
    bool ok = m_bInTransaction && m_link.EndTransaction(commit, &e);
    // Cleared even when the commit failed, so later statements take the reconnecting path again.
    m_bInTransaction = false;
    QString e2;
    if (m_link.IsOpen() && !m_link.SetAutoCommit(true, &e2)) {
        // A link left without autocommit would hold every later statement in an open transaction.
        m_link.Close();
        if (e.isEmpty())
            e = e2;
        ok = false;
    }
    if (!ok && error)
        *error = e.isEmpty() ? QStringLiteral("No transaction is open on this connection") : e;
    return ok;
}

bool CAdoConnection::Execute(const QString& sql, const QStringList& params)
{
    // Done once, here, as the Locked methods take the text as it is. Four backslashes become two;
    // a second pass would leave one.
    const QString text = UndoubleBackslashes(sql);
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    if (!m_link.IsOpen() && !m_bConnectCalled) {
        m_strError = DbText(19, 84);
        return false;
    }
    QString error;
    if (RunWithRetriesLocked(m_nRetryCount.load(), text, params, nullptr, 84, &error))
        return true;
    Fail(error);
    return false;
}

void CAdoConnection::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    m_bConnectCalled = false;
    m_link.Close();
}

QString CAdoConnection::GetErrorText() const
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    return m_strError;
}
