/*
 * Forwards connection work to the back end made for one server kind and remembers the target, so
 * that Reopen and ConnectLike can use it again. The m_settingsLock guards target and account,
 * while the back end's m_exchange serialises statements and is what CDBTransaction holds for its
 * lifetime. Where both are held together, in Reopen, m_exchange is taken first. Without a back end
 * for the kind, connecting and executing return false.
 */
#include "CDBConnection.h"

#include <mutex>

#include "DbEnv.h"
#include "DbSettings.h"

CDBConnection::CDBConnection()
    : CDBConnection(ReadDbKindSetting())
{
}

CDBConnection::CDBConnection(int kind)
    : m_nKind(kind)
    , m_pBackend(CreateDbBackendConnection(kind))
{
    if (!m_pBackend)
        m_strNoBackendError = QStringLiteral("No database back end is available for kind %1").arg(kind);
}

CDBConnection::~CDBConnection()
{
    if (m_pBackend)
        m_pBackend->Close();
}

bool CDBConnection::Connect(const QString& host, const QString& database, int port)
{
    const DbAccount account = ReadDbAccount();
    return Connect(host, database, port, account.user, account.password);
}

bool CDBConnection::Connect(const QString& host, const QString& database, int port, const QString& user,
                            const QString& password)
{
    if (!m_pBackend)
        return false;
    {
        // Released before the server is contacted below, so another thread's ConnectLike does not
        // wait for a slow connect.
        std::lock_guard<std::mutex> settings(m_settingsLock);
        m_strHost = host;
        m_strDatabase = database;
        m_nPort = port;
        m_pBackend->SetAccount(user, password);
    }
    // Read from the settings at each Connect and handed over before the back end connects. Reopen
    // goes straight to the back end and keeps the values set here.
    m_pBackend->SetStatementTimeout(ReadDbStatementTimeout());
    m_pBackend->SetConnectTimeout(ReadDbConnectTimeout());
    return m_pBackend->Connect(host, database, port);
}

bool CDBConnection::ConnectLike(const CDBConnection& other)
{
    if (!m_pBackend || !other.m_pBackend)
        return false;
    QString host, database, user, password;
    int port = 0;
    {
        // Not the other's statement lock: a transaction holding it must not keep a job from connecting.
        std::lock_guard<std::mutex> settings(other.m_settingsLock);
        host = other.m_strHost;
        database = other.m_strDatabase;
        port = other.m_nPort;
        other.m_pBackend->GetAccount(&user, &password);
    }
    // Has to precede Connect, because the SQL Server back end takes its number of connection
    // attempts from this count.
    SetRetryCount(other.GetRetryCount());
    return Connect(host, database, port, user, password);
}

bool CDBConnection::Reopen(const QString& database)
{
    if (!m_pBackend)
        return false;
    // Recursive, since the back end's own Close and Connect lock it again on this thread.
    std::lock_guard<std::recursive_mutex> lock(m_pBackend->m_exchange);
    m_pBackend->Close();
    if (!database.isEmpty()) {
        std::lock_guard<std::mutex> settings(m_settingsLock);
        m_strDatabase = database;
    }
    return m_pBackend->Connect(m_strHost, m_strDatabase, m_nPort);
}

bool CDBConnection::IsConnected() const
{
    return m_pBackend && m_pBackend->IsConnected();
}

bool CDBConnection::Execute(const QString& sql, const QStringList& params)
{
    if (!m_pBackend) {
        m_strNoBackendError = DbText(19, 84);
        return false;
    }
    return m_pBackend->Execute(sql, params);
}

void CDBConnection::Close()
{
    if (m_pBackend)
        m_pBackend->Close();
}

QString CDBConnection::GetDBErrorText() const
{
    return m_pBackend ? m_pBackend->GetErrorText() : m_strNoBackendError;
}

bool CDBConnection::LastOutcomeUnknown() const
{
    return m_pBackend && m_pBackend->LastOutcomeUnknownLocked();
}

bool CDBConnection::EndLostStatement(QString* error)
{
    if (!m_pBackend)
        return false;
    std::lock_guard<std::recursive_mutex> lock(m_pBackend->m_exchange);
    QString e;
    const bool ended = m_pBackend->EndLostStatementLocked(&e);
    if (!ended && error)
        *error = e;
    return ended;
}

void CDBConnection::SetRetryCount(int count)
{
    if (m_pBackend)
        m_pBackend->m_nRetryCount = count;
}

int CDBConnection::GetRetryCount() const
{
    return m_pBackend ? m_pBackend->m_nRetryCount.load() : 0;
}

CDBTransaction::CDBTransaction(CDBConnection& db)
    : m_pBackend(db.Backend())
{
    if (!m_pBackend) {
        m_strError = db.GetDBErrorText();
        return;
    }
    // Stays locked until this object is destroyed, even when the begin fails or after Commit. The
    // destructor must run on the constructing thread, as a mutex is unlocked by its owner.
    m_lock = std::unique_lock<std::recursive_mutex>(m_pBackend->m_exchange);
    m_bOpen = m_pBackend->BeginTransactionLocked(&m_strError);
}

CDBTransaction::~CDBTransaction()
{
    // Members are destroyed after this body, so the rollback still runs under the lock.
    Rollback();
}

bool CDBTransaction::Commit()
{
    if (!m_bOpen)
        return false;
    // Cleared first, so the destructor does not end the transaction a second time after a failed
    // commit.
    m_bOpen = false;
    return m_pBackend->EndTransactionLocked(true, &m_strError);
}

void CDBTransaction::Rollback()
{
    if (!m_bOpen)
        return;
    m_bOpen = false;
    // Dropped, so Error() keeps the reason of a failed begin or commit.
    QString ignored;
    m_pBackend->EndTransactionLocked(false, &ignored);
}
