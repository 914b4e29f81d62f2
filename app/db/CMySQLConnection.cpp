/*
 * Carries SQL statements to a MySQL or MariaDB server over one client handle and turns the results
 * into row sets of optional strings. A statement enters through the retry path, or goes straight
 * to RunLocked inside a transaction. RunLocked probes the idle link, sends the statement as plain
 * text or as a cached prepared one, and sorts a failure by how far it got. That verdict governs
 * whether the session is remembered as one that may still be running a change. Public entry points
 * take m_exchange, and methods ending in Locked rely on the caller holding it, since the handle,
 * the statement cache and the error text are shared.
 */
#include "CMySQLConnection.h"

#include "DbEnv.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <mysql.h>
#include <errmsg.h>

#include <poll.h>
#include <sys/socket.h>

namespace {
// Initialising the client library is not thread-safe, so the once flag lets connections be
// constructed on several threads at the same time.
void EnsureClientLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// The pointer is valid only while the byte array lives unchanged, so callers pass members rather
// than temporaries.
const char* OrNull(const QByteArray& text)
{
    return text.isEmpty() ? nullptr : text.constData();
}

QByteArray Utf8Capped(const QString& text)
{
    // The cap counts encoded bytes, not characters: 100 Hangul syllables take 300 bytes, and 85 of
    // them remain.
    QByteArray bytes = text.toUtf8();
    if (bytes.size() > 255)
        bytes.truncate(255);
    return bytes;
}

// How far a failed statement got, from the client library's error code (0: refused before it was sent).
DbFailure FailureOf(unsigned code)
{
    // Tested before the range below because it lies inside that range. For example, 2006 gives
    // NotSent, 2013 gives LostAnswer, and a server error such as 1062 gives Final because the
    // server did answer. Code 0, left by failures found on this side, is Final too.
    if (code == CR_SERVER_GONE_ERROR)
        return DbFailure::NotSent; // the write failed, or the link had ended: nothing went out
    if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR)
        return DbFailure::LostAnswer; // CR_SERVER_LOST (also a read time-out) and the other faults of the link
    return DbFailure::Final;
}

// The server closed an idle link (restart, KILL, idle time-out): its socket reads as ready though no statement
// waits for an answer, at the end of the stream or with the server's parting error packet.
bool ClosedWhileIdle(MYSQL* h)
{
    const my_socket fd = mysql_get_socket(h);
    if (fd == MARIADB_INVALID_SOCKET)
        return true;
    pollfd p{int(fd), POLLIN, 0};
    // A wait of 0 only looks at the socket, so the probe adds no delay to a statement. Nothing to
    // read is the normal state of a healthy idle link.
    if (::poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    char byte = 0;
    // MSG_PEEK leaves the byte in the stream for the client library. A result of 0 is an orderly
    // end of the stream, while EAGAIN or EINTR only means that there was nothing to read after
    // all.
    const ssize_t n = ::recv(int(fd), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0)
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    // Bytes nobody asked for put the exchange out of step, but an encrypted link also carries the server's own
    // records between statements.
    return mysql_get_ssl_cipher(h) == nullptr;
}

void StoreTextResult(MYSQL_RES* res, CDBRowSet* rows)
{
    const unsigned int nf = mysql_num_fields(res);
    MYSQL_FIELD* fields = mysql_fetch_fields(res);
    for (unsigned int i = 0; i < nf; ++i)
        rows->m_columns.push_back(QString::fromUtf8(fields[i].name, qsizetype(fields[i].name_length)));
    // The row count is known here because the caller fetched the result with mysql_store_result,
    // which holds all of it in memory.
    rows->m_rows.reserve(size_t(mysql_num_rows(res)));
    while (MYSQL_ROW row = mysql_fetch_row(res)) {
        // The lengths belong to the row just fetched and must be asked for again after each fetch.
        // With them a value containing zero bytes is kept whole. A NULL column stays an empty
        // optional, distinct from an empty string.
        const unsigned long* lengths = mysql_fetch_lengths(res);
        std::vector<std::optional<QString>> values(nf);
        for (unsigned int i = 0; i < nf; ++i)
            if (row[i])
                values[i] = QString::fromUtf8(row[i], qsizetype(lengths[i]));
        rows->m_rows.push_back(std::move(values));
    }
}

// Every column is fetched as text into a fixed 256-byte buffer, and longer values are fetched a
// second time at full size. The vectors below must not be resized once bound, because the client
// library writes through the addresses held in binds.
bool StoreStatementResult(MYSQL_STMT* st, MYSQL_RES* meta, CDBRowSet* rows, QString* error)
{
    const unsigned int nf = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    for (unsigned int i = 0; i < nf; ++i)
        rows->m_columns.push_back(QString::fromUtf8(fields[i].name, qsizetype(fields[i].name_length)));
    // The rows are read as they arrive rather than stored by the client library first: the copying below then
    // overlaps the server's sending, and each row is copied once.
    constexpr unsigned long kBuffer = 256;
    std::vector<QByteArray> buffers(nf, QByteArray(int(kBuffer), '\0'));
    std::vector<unsigned long> lengths(nf, 0);
    std::vector<my_bool> nulls(nf, 0);
    std::vector<my_bool> truncated(nf, 0);
    std::vector<MYSQL_BIND> binds(nf);
    for (unsigned int i = 0; i < nf; ++i) {
        binds[i] = MYSQL_BIND{};
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        // The vector was filled with copies of one QByteArray that share their storage. The
        // non-const data() detaches each copy, so every column gets a buffer of its own;
        // constData() here would make all columns write into the same block.
        binds[i].buffer = buffers[i].data();
        binds[i].buffer_length = kBuffer;
        binds[i].length = &lengths[i];
        binds[i].is_null = &nulls[i];
        binds[i].error = &truncated[i];
    }
    if (nf > 0 && mysql_stmt_bind_result(st, binds.data()) != 0) {
        *error = QString::fromUtf8(mysql_stmt_error(st));
        return false;
    }
    int rc = 0;
    // Truncation is not an error here: the row has arrived and lengths holds the full size of each
    // value. The loop ends at the end of the data or with 1, which is a real failure.
    while ((rc = mysql_stmt_fetch(st)) == 0 || rc == MYSQL_DATA_TRUNCATED) {
        std::vector<std::optional<QString>> values(nf);
        for (unsigned int i = 0; i < nf; ++i) {
            if (nulls[i])
                continue;
            if (lengths[i] <= kBuffer) {
                values[i] = QString::fromUtf8(buffers[i].constData(), qsizetype(lengths[i]));
                continue;
            }
            // For a value of 1000 bytes the first fetch delivers 256 and reports a length of 1000.
            // This second read of the same column, from offset 0, then fills a buffer of exactly
            // that size.
            QByteArray whole(qsizetype(lengths[i]), '\0');
            unsigned long wholeLength = 0;
            MYSQL_BIND column{};
            column.buffer_type = MYSQL_TYPE_STRING;
            column.buffer = whole.data();
            column.buffer_length = lengths[i];
            column.length = &wholeLength;
            if (mysql_stmt_fetch_column(st, &column, i, 0) != 0) {
                *error = QString::fromUtf8(mysql_stmt_error(st));
                return false;
            }
            values[i] = QString::fromUtf8(whole.constData(), qsizetype(qMin(wholeLength, lengths[i])));
        }
        rows->m_rows.push_back(std::move(values));
    }
    if (rc == 1) {
        *error = QString::fromUtf8(mysql_stmt_error(st));
        return false;
    }
    return true;
}

// Runs a prepared statement with the values bound; with a result, stores it all and frees it on the statement.
bool RunPrepared(MYSQL_STMT* st, const QStringList& params, CDBRowSet* rows, QString* error, unsigned* code)
{
    const unsigned long markers = mysql_stmt_param_count(st);
    // Binding reads one entry per marker, so a differing count is refused before anything is sent.
    // The error code stays 0, which FailureOf treats as final.
    if (markers != (unsigned long)params.size()) {
        *error = QStringLiteral("The statement has %1 parameter markers but %2 values were given")
                     .arg(markers)
                     .arg(params.size());
        return false;
    }
    // The binds point into data and lengths, so both must stay alive and unmoved until the
    // statement has been executed.
    std::vector<QByteArray> data(markers);
    std::vector<unsigned long> lengths(markers);
    std::vector<MYSQL_BIND> binds(markers);
    for (unsigned long i = 0; i < markers; ++i) {
        binds[i] = MYSQL_BIND{};
        if (IsDbNull(params[qsizetype(i)])) {
            binds[i].buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        data[i] = params[qsizetype(i)].toUtf8();
        lengths[i] = (unsigned long)data[i].size();
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = data[i].data();
        binds[i].buffer_length = lengths[i];
        binds[i].length = &lengths[i];
    }
    if (markers > 0 && mysql_stmt_bind_param(st, binds.data()) != 0) {
        *error = QString::fromUtf8(mysql_stmt_error(st));
        return false;
    }
    if (mysql_stmt_execute(st) != 0) {
        *error = QString::fromUtf8(mysql_stmt_error(st));
        *code = mysql_stmt_errno(st);
        return false;
    }
    // No metadata means that the statement yields no result set, as with an UPDATE, and success is
    // already certain.
    MYSQL_RES* meta = mysql_stmt_result_metadata(st);
    if (!meta)
        return true;
    // Rows the caller does not want are still read, because the link cannot carry the next
    // statement until this result is consumed.
    CDBRowSet discard;
    const bool ok = StoreStatementResult(st, meta, rows ? rows : &discard, error);
    // The code is taken before the result is freed, while it still describes the failed fetch.
    if (!ok)
        *code = mysql_stmt_errno(st);
    mysql_free_result(meta);
    mysql_stmt_free_result(st);
    return ok;
}
} // namespace

CMySQLConnection::CMySQLConnection()
{
    EnsureClientLibrary();
}

CMySQLConnection::~CMySQLConnection()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    ReleaseHandleLocked();
}

// Looks the statement up by its exact bytes, so texts that differ only in spacing are prepared
// separately. The cache keeps ownership of the returned pointer; callers do not close it but hand
// it to DropStatementLocked after a failure.
MYSQL_STMT* CMySQLConnection::PreparedLocked(const QByteArray& sql, QString* error, unsigned* code)
{
    for (size_t i = 0; i < m_statements.size(); ++i) {
        if (m_statements[i].sql == sql) {
            // Most recently used first, so that the least used one goes when the cache is full.
            std::rotate(m_statements.begin(), m_statements.begin() + qsizetype(i), m_statements.begin() + qsizetype(i) + 1);
            return m_statements.front().statement;
        }
    }
    MYSQL_STMT* st = mysql_stmt_init(m_hMySQL);
    if (!st) {
        *error = QString::fromUtf8(mysql_error(m_hMySQL));
        return nullptr;
    }
    if (mysql_stmt_prepare(st, sql.constData(), (unsigned long)sql.size()) != 0) {
        *error = QString::fromUtf8(mysql_stmt_error(st));
        *code = mysql_stmt_errno(st);
        mysql_stmt_close(st);
        return nullptr;
    }
    // Room is made only after the new statement was prepared, so a faulty text does not push out a
    // usable one. With 48 entries held, the last is closed and the new one goes in front.
    if (m_statements.size() >= kStatementCacheSize) {
        mysql_stmt_close(m_statements.back().statement);
        m_statements.pop_back();
    }
    m_statements.insert(m_statements.begin(), CachedStatement{sql, st});
    return st;
}

// Closes the statement and removes its entry together, so the cache never returns a closed
// pointer. A pointer that is not cached is left alone.
void CMySQLConnection::DropStatementLocked(MYSQL_STMT* st)
{
    for (auto it = m_statements.begin(); it != m_statements.end(); ++it) {
        if (it->statement == st) {
            mysql_stmt_close(st);
            m_statements.erase(it);
            return;
        }
    }
}

// Can be called when nothing is open. The host, the account and the lost session's number survive
// it, which is what reconnecting and ending that session depend on.
void CMySQLConnection::ReleaseHandleLocked()
{
    // The statements belong to the handle: they go before it.
    for (const CachedStatement& c : m_statements)
        mysql_stmt_close(c.statement);
    m_statements.clear();
    if (m_hMySQL) {
        mysql_close(m_hMySQL);
        m_hMySQL = nullptr;
    }
}

// Replaces any present handle, dropping the prepared statements with it. At least one try is made
// even when tries is 0 or negative, and m_strError is written only after the last try failed.
bool CMySQLConnection::OpenHandleLocked(int tries)
{
    ReleaseHandleLocked();
    QString lastError;
    for (int attempt = 0; attempt < qMax(1, tries); ++attempt) {
        // Each try starts from a fresh handle, and the options below must be set on it before
        // connecting, as they take effect while the link is made.
        MYSQL* h = mysql_init(nullptr);
        if (!h) {
            lastError = QStringLiteral("Out of memory for the database client");
            continue;
        }
        const unsigned int protocol = MYSQL_PROTOCOL_TCP;
        const unsigned int timeout = unsigned(qMax(1, m_nConnectTimeout.load()));
        // A stalled server makes a statement fail after this long instead of holding the caller (and the
        // connection's lock) for as long as it stalls. The client library waits once per read or write.
        const unsigned int statementTimeout = unsigned(qMax(1, m_nStatementTimeout.load()));
        mysql_optionsv(h, MYSQL_SET_CHARSET_NAME, "utf8mb4");
        // Without this the client library would use a local socket for the host name "localhost"
        // and ignore the port.
        mysql_optionsv(h, MYSQL_OPT_PROTOCOL, &protocol);
        mysql_optionsv(h, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_optionsv(h, MYSQL_OPT_READ_TIMEOUT, &statementTimeout);
        mysql_optionsv(h, MYSQL_OPT_WRITE_TIMEOUT, &statementTimeout);
        if (mysql_real_connect(h, OrNull(m_host), OrNull(m_user), m_password.constData(), OrNull(m_database),
                               (unsigned int)m_nPort, nullptr, 0)) {
            m_hMySQL = h;
            return true;
        }
        lastError = QString::fromUtf8(mysql_error(h));
        mysql_close(h);
    }
    // No handle is kept after failed tries, so IsConnected reports the truth.
    m_strError = lastError;
    return false;
}

// These settings belong to the server session, so they are repeated after every new link.
// RunLocked is called directly because the retry path could reconnect and come back here. A
// failure does not undo the connection.
void CMySQLConnection::InitSessionLocked()
{
    qDebug().noquote() << QStringLiteral("접속 성공 : 초기화");
    QString ignored;
    RunLocked(QStringLiteral("set session character_set_connection=utf8mb4;"), {}, nullptr, &ignored);
    RunLocked(QStringLiteral("set session character_set_results=utf8mb4;"), {}, nullptr, &ignored);
    RunLocked(QStringLiteral("set session character_set_client=utf8mb4;"), {}, nullptr, &ignored);
}

bool CMySQLConnection::Connect(const QString& host, const QString& database, int port)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    ReleaseHandleLocked();
    // Copies are kept so that a later reconnect uses the values of this call, even if m_strUser or
    // m_strPassword has changed since.
    m_host = Utf8Capped(host);
    m_database = Utf8Capped(database);
    m_user = Utf8Capped(m_strUser);
    m_password = Utf8Capped(m_strPassword);
    m_nPort = port;
    // Set before the first try, so that after a failed Connect later statements may still try to
    // open the link.
    m_bOpenWanted = true;
    // The retry count excludes the first try: a count of 2 gives up to 3 tries.
    if (!OpenHandleLocked(m_nRetryCount.load() + 1))
        return false;
    InitSessionLocked();
    return true;
}

bool CMySQLConnection::Reconnect()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    return ReconnectLocked();
}

// Without a host from an earlier Connect it fails and leaves the present handle untouched.
// Otherwise it makes a single try per call, and repeating is left to the caller.
bool CMySQLConnection::ReconnectLocked()
{
    if (m_host.isEmpty())
        return false;
    if (!OpenHandleLocked(1))
        return false;
    InitSessionLocked();
    return true;
}

// Tells only whether a handle is held and does not ask the server; a link that ended while idle is
// noticed by the next statement. The call waits while another thread runs one.
bool CMySQLConnection::IsConnected() const
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    return m_hMySQL != nullptr;
}

bool CMySQLConnection::RunLocked(const QString& sql, const QStringList& params, CDBRowSet* rows, QString* error,
                                 DbFailure* failure)
{
    if (rows)
        rows->Reset();
    m_bLastDuplicateKey = false;
    m_bLastOutcomeUnknown = false;
    DbFailure ignored;
    DbFailure& how = failure ? *failure : ignored;
    // Holds for both early returns below, where nothing has been sent.
    how = DbFailure::NotSent;
    if (!m_hMySQL) {
        *error = m_strError.isEmpty() ? DbText(19, 84) : m_strError;
        return false;
    }
    if (ClosedWhileIdle(m_hMySQL)) {
        // Sent on this link the statement would be lost unseen, or answered by the server's parting error.
        ReleaseHandleLocked();
        *error = QStringLiteral("The database server closed the connection");
        return false;
    }
    // Read before sending, because the number is needed to end this session if the link is lost
    // during the statement.
    const unsigned long session = mysql_thread_id(m_hMySQL);
    const QByteArray text = sql.toUtf8();
    bool ok = false;
    unsigned code = 0;
    // Values take the prepared path; a statement without values goes as plain text and leaves the
    // statement cache alone.
    if (!params.isEmpty()) {
        if (MYSQL_STMT* st = PreparedLocked(text, error, &code)) {
            ok = RunPrepared(st, params, rows, error, &code);
            // A statement that failed is prepared anew next time rather than trusted.
            if (!ok)
                DropStatementLocked(st);
        } else if (FailureOf(code) == DbFailure::LostAnswer) {
            // Replacing the code makes FailureOf report NotSent. Left as it was, a link lost
            // during preparation would count as a change with unknown outcome.
            code = CR_SERVER_GONE_ERROR; // only prepared, never run
        }
    } else if (mysql_real_query(m_hMySQL, text.constData(), (unsigned long)text.size()) != 0) {
        *error = QString::fromUtf8(mysql_error(m_hMySQL));
        code = mysql_errno(m_hMySQL);
    } else if (MYSQL_RES* res = mysql_store_result(m_hMySQL)) {
        if (rows)
            StoreTextResult(res, rows);
        // The result was fetched whole even if the caller passed no rows, so the link is ready for
        // the next statement once this is freed.
        mysql_free_result(res);
        ok = true;
    } else if (mysql_field_count(m_hMySQL) != 0) {
        *error = QString::fromUtf8(mysql_error(m_hMySQL));
        // A missing result is ambiguous: a non-zero field count means that rows were due and could
        // not be read, while zero, in the branch below, means that the statement returns none.
        code = mysql_errno(m_hMySQL);
    } else {
        ok = true;
    }
    if (ok)
        return true;
    // A failure halfway through a result may have stored some rows; the caller must not take them
    // for a complete answer.
    if (rows)
        rows->Reset();
    how = FailureOf(code);
    // ER_DUP_ENTRY and ER_DUP_ENTRY_WITH_KEY_NAME
    m_bLastDuplicateKey = code == 1062 || code == 1586;
    // A lost answer matters only for a statement that may change data. A plain read can be
    // repeated without knowing whether it ran.
    m_bLastOutcomeUnknown = how == DbFailure::LostAnswer && !StatementChangesNothing(sql);
    if (m_bLastOutcomeUnknown)
        m_nLostSession = session;
    return false;
}

// Ends the session whose change went unanswered, so that the change cannot take effect later,
// behind a repeated attempt. It returns true only when there is no such session or the server no
// longer lists it.
bool CMySQLConnection::EndLostStatementLocked(QString* error)
{
    if (m_nLostSession == 0)
        return true;
    // The lost link cannot be trusted; the statement may still be running (waiting on a lock, or on a server
    // that was stalled) in the old session, which a new one ends.
    ReleaseHandleLocked();
    if (!ReconnectLocked()) {
        *error = m_strError.isEmpty() ? DbText(19, 84) : m_strError;
        return false;
    }
    const QString id = QString::number(m_nLostSession);
    QString e;
    RunLocked(QStringLiteral("KILL CONNECTION ") + id, {}, nullptr, &e); // gone already: nothing to end
    QElapsedTimer waited;
    waited.start();
    // The timeout is in seconds and the timer in milliseconds: 30 gives a bound of 30000.
    const qint64 bound = qint64(qMax(1, m_nStatementTimeout.load())) * 1000;
    for (;;) {
        CDBRowSet rows;
        // KILL only requests the end, and the server may need time to roll the statement back, so
        // the process list is polled until the session is gone.
        if (!RunLocked(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE ID = ") + id, {},
                       &rows, error))
            return false;
        if (rows.MoveNext() && rows.IntValue() == 0)
            break;
        if (waited.elapsed() > bound) {
            *error = QStringLiteral("The database server did not end session %1").arg(id);
            return false;
        }
        QThread::msleep(20);
    }
    // Cleared only here. The failure returns above keep the number, so a later call tries again.
    m_nLostSession = 0;
    return true;
}

bool CMySQLConnection::RunWithRetriesLocked(int retries, const QString& sql, const QStringList& params, CDBRowSet* rows,
                                            int notConnectedIndex, QString* error)
{
    // Reset here as well as in RunLocked, since the early return below would otherwise leave the
    // flags of an earlier statement standing.
    m_bLastDuplicateKey = false;
    m_bLastOutcomeUnknown = false;
    if (rows)
        rows->Reset();
    // A missing handle alone is no reason to give up: if Connect was called and Close was not, the
    // link may be renewed below.
    if (!m_hMySQL && !m_bOpenWanted) {
        *error = DbText(19, notConnectedIndex);
        return false;
    }
    // A new link would be a new session without the transaction's earlier statements, so nothing
    // is reconnected or repeated here and the caller gets the failure.
    if (m_bInTransaction)
        return RunLocked(sql, params, rows, error);
    return RunWithReconnect(
        retries, sql,
        [this] { return m_hMySQL != nullptr; },
        [&](QString* e, DbFailure* f) { return RunLocked(sql, params, rows, e, f); },
        [this](QString* e) {
            if (ReconnectLocked())
                return true;
            *e = m_strError.isEmpty() ? DbText(19, 84) : m_strError;
            return false;
        },
        error);
}

bool CMySQLConnection::BeginTransactionLocked(QString* error)
{
    // The server would silently commit the open transaction on a second START TRANSACTION, so
    // nesting is refused here.
    if (m_bInTransaction) {
        *error = QStringLiteral("A transaction is open already on this connection");
        return false;
    }
    // The link may be renewed here still: nothing of the transaction exists yet.
    if (!RunWithRetriesLocked(m_nRetryCount.load(), QStringLiteral("START TRANSACTION"), {}, nullptr, 84, error))
        return false;
    // Set only after the server accepted the start; from now on RunWithRetriesLocked stops
    // renewing the link.
    m_bInTransaction = true;
    return true;
}

// COMMIT and ROLLBACK go out once, without the retry path, because on a renewed link there would
// be nothing left to end. The flag is cleared whatever the result, so later statements may
// reconnect again. Here error may be null.
bool CMySQLConnection::EndTransactionLocked(bool commit, QString* error)
{
    QString e;
    const bool ok = m_bInTransaction &&
                    RunLocked(commit ? QStringLiteral("COMMIT") : QStringLiteral("ROLLBACK"), {}, nullptr, &e);
    m_bInTransaction = false;
    if (!ok && error)
        *error = e.isEmpty() ? QStringLiteral("No transaction is open on this connection") : e;
    return ok;
}

// Any result rows are read and discarded. The error text changes only on failure, so after a
// success GetErrorText can still return an older message.
bool CMySQLConnection::Execute(const QString& sql, const QStringList& params)
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    QString error;
    if (RunWithRetriesLocked(m_nRetryCount.load(), sql, params, nullptr, 84, &error))
        return true;
    m_strError = error;
    return false;
}

void CMySQLConnection::Close()
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    // From here on statements fail at once instead of reopening the link. The host and account are
    // kept, so an explicit Reconnect can still open it.
    m_bOpenWanted = false;
    ReleaseHandleLocked();
}

QString CMySQLConnection::GetErrorText() const
{
    std::lock_guard<std::recursive_mutex> lock(m_exchange);
    return m_strError;
}
