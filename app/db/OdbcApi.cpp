/*
 * Talks to a database through the ODBC driver manager and hands column values back as text. A
 * connection string is built from the settings or a template, OdbcLink::Open connects with it on
 * an environment handle shared by the whole process, and OdbcLink::Run sends one statement and
 * reads its results into client memory. Each run has its own statement handle, so nothing stays
 * open on the server side between runs. When a call fails, its diagnostics are turned into text
 * and into a DbFailure before the handle that holds them is freed.
 */
#include "OdbcApi.h"

#include "DbEnv.h"

#include <QElapsedTimer>
#include <QUdpSocket>

#include <mutex>
#include <vector>

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

// Wide and FromWide only reinterpret pointers between Qt's UTF-16 and SQLWCHAR, so a wider
// SQLWCHAR would make every text garbage without any conversion error.
static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager must use UTF-16 wide characters");

namespace {
// Made on first use and kept until the process ends; the static initialiser runs once even when
// several threads open links together. A failed allocation is kept too, so every later Open then
// fails with the same error.
SQLHENV Environment()
{
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
            return SQLHENV(SQL_NULL_HENV);
        // The version must be set before a connection handle is allocated on the environment; the
        // driver manager refuses the allocation otherwise.
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

// The result points into text's own buffer, so the string must outlive the ODBC call and stay
// unchanged during it. The buffer is zero-terminated, which lets callers pass SQL_NTS as the
// length. The const_cast is there because the ODBC functions take non-const pointers for input
// text.
SQLWCHAR* Wide(const QString& text)
{
    return reinterpret_cast<SQLWCHAR*>(const_cast<ushort*>(text.utf16()));
}

QString FromWide(const SQLWCHAR* text, qsizetype length)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(text), length);
}

// "[SQLSTATE] message" of every diagnostic record of the handle.
QString Diagnostics(SQLSMALLINT type, SQLHANDLE handle, const QString& fallback)
{
    QStringList parts;
    // Diagnostic records are numbered from 1. The loop ends at the first missing record, and the
    // limit of 20 bounds it should a driver never report the end.
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLWCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, message,
                                            SQLSMALLINT(sizeof message / sizeof message[0]), &length);
        if (!SQL_SUCCEEDED(rc))
            break;
        // The driver reports the full message length even when it had to cut the text. A message
        // of 1500 characters leaves 1023 in the buffer plus the terminator, so reading 1500 would
        // run past the array.
        const qsizetype shown = qMin<qsizetype>(length, qsizetype(sizeof message / sizeof message[0]) - 1);
        parts << QStringLiteral("[%1] %2").arg(FromWide(state, 5), FromWide(message, shown));
    }
    return parts.isEmpty() ? fallback : parts.join(QStringLiteral("; "));
}

// SQL Server's unique-key errors (2627 constraint, 2601 index) and MariaDB's (1062, 1586) behind its driver.
bool IsDuplicateKeyDiagnostic(SQLHSTMT st)
{
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // No message buffer is passed because only the native code is compared; running out of
        // records means no duplicate key was found.
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(SQL_HANDLE_STMT, st, i, state, &native, nullptr, 0, &length)))
            return false;
        if (native == 2627 || native == 2601 || native == 1062 || native == 1586)
            return true;
    }
    return false;
}

// How far a failed statement got, from its diagnostics. Not connected (08001 to 08004) or a write that failed
// (MariaDB's CR_SERVER_GONE_ERROR behind its driver): nothing went out. A link failure or a time-out after sending
// (08S01, 08007, HYT00, HYT01): the server may have run it. Anything else is the server's or the driver's answer.
DbFailure FailureOf(SQLSMALLINT type, SQLHANDLE handle)
{
    for (SQLSMALLINT i = 1; i <= 20; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRecW(type, handle, i, state, &native, nullptr, 0, &length)))
            break;
        const QString code = FromWide(state, 5);
        // The first record that fits one of the two groups decides; others are passed over. 08S01
        // is in both groups, so the test with native code 2006 has to come first: 08S01 with 2006
        // gives NotSent, 08S01 with another code gives LostAnswer.
        if (code == QLatin1String("08001") || code == QLatin1String("08002") || code == QLatin1String("08003")
            || code == QLatin1String("08004") || (code == QLatin1String("08S01") && native == 2006))
            return DbFailure::NotSent;
        if (code == QLatin1String("08S01") || code == QLatin1String("08007") || code == QLatin1String("HYT00")
            || code == QLatin1String("HYT01"))
            return DbFailure::LostAnswer;
    }
    return DbFailure::Final;
}

// Frees the statement on every return path of Run. The owner must read the diagnostics before this
// goes out of scope, as they belong to the handle.
struct StatementHandle {
    SQLHSTMT h = SQL_NULL_HSTMT;
    ~StatementHandle()
    {
        if (h != SQL_NULL_HSTMT) {
            SQLFreeStmt(h, SQL_CLOSE);
            SQLFreeHandle(SQL_HANDLE_STMT, h);
        }
    }
};

// The C type a column is fetched as. It is chosen once per column from its SQL type and then used
// for every row.
enum class Fetch { Integer, Unsigned, Real, Binary, Text };

Fetch FetchKind(SQLSMALLINT sqlType, bool isUnsigned)
{
    switch (sqlType) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_BIT:
        // The sign matters for large values: an unsigned 64-bit number above 9223372036854775807
        // does not fit the signed fetch.
        return isUnsigned ? Fetch::Unsigned : Fetch::Integer;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
        return Fetch::Real;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
        return Fetch::Binary;
    default:
        // Character data, decimals, dates, times and everything else: the driver's own text form, read as
        // UTF-8 (the client character set of the connection); wide reads lose characters on some drivers.
        return Fetch::Text;
    }
}

// Reads a column in pieces until the driver has given all of it.
bool ReadLong(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT cType, std::optional<QString>* value, QString* error)
{
    constexpr SQLLEN kBytes = 8192;
    QByteArray whole;
    std::vector<char> buffer(size_t(kBytes) + 2);
    // For character data the driver ends every piece with a zero byte inside the given length, so
    // one byte less is usable; binary data has no terminator.
    const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : 0;
    bool any = false;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(st, column, cType, buffer.data(), kBytes, &indicator);
        // Comes when an earlier call already delivered everything, or at once for a value with
        // nothing to give; the latter leaves any false and ends as an empty text, not as NULL.
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc)) {
            *error = Diagnostics(SQL_HANDLE_STMT, st, QStringLiteral("cannot read column %1").arg(column));
            return false;
        }
        if (indicator == SQL_NULL_DATA) {
            value->reset();
            return true;
        }
        any = true;
        const SQLLEN room = kBytes - terminator;
        // The indicator holds the bytes that were left before this call, or SQL_NO_TOTAL when the
        // driver cannot tell. A text of 20000 bytes arrives as 8191, 8191 and 3618: the indicators
        // are 20000, 11809 and 3618, and only the last fits the room of 8191.
        const bool partial = indicator == SQL_NO_TOTAL || indicator > room;
        const SQLLEN got = partial ? room : indicator;
        // The pieces are gathered as bytes and decoded only at the end, because a piece may stop
        // in the middle of a UTF-8 character.
        whole.append(buffer.data(), qsizetype(got));
        if (!partial)
            break;
    }
    if (!any) {
        *value = QString();
        return true;
    }
    *value = QString::fromUtf8(whole);
    return true;
}

// Reads one column of the current row. NULL resets the optional, so callers can tell it from an
// empty text. The number formats fill text before rc and indicator are checked; on failure or NULL
// that text is dropped.
bool ReadValue(SQLHSTMT st, SQLUSMALLINT column, Fetch kind, std::optional<QString>* value, QString* error)
{
    SQLLEN indicator = 0;
    SQLRETURN rc = SQL_SUCCESS;
    QString text;
    switch (kind) {
    case Fetch::Integer: {
        SQLBIGINT v = 0;
        rc = SQLGetData(st, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
        text = QString::number(qint64(v));
        break;
    }
    case Fetch::Unsigned: {
        SQLUBIGINT v = 0;
        rc = SQLGetData(st, column, SQL_C_UBIGINT, &v, sizeof v, &indicator);
        text = QString::number(quint64(v));
        break;
    }
    case Fetch::Real: {
        double v = 0;
        rc = SQLGetData(st, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
        // Gives six decimals: 1.5 becomes "1.500000".
        text = QString::asprintf("%lf", v);
        break;
    }
    case Fetch::Binary:
        return ReadLong(st, column, SQL_C_BINARY, value, error);
    case Fetch::Text:
        return ReadLong(st, column, SQL_C_CHAR, value, error);
    }
    if (!SQL_SUCCEEDED(rc)) {
        *error = Diagnostics(SQL_HANDLE_STMT, st, QStringLiteral("cannot read column %1").arg(column));
        return false;
    }
    if (indicator == SQL_NULL_DATA)
        value->reset();
    else
        *value = text;
    return true;
}

// Describes all columns first, then fetches row by row, so kinds, m_columns and the values of each
// row share the same order. On failure rows may be partly filled; Run resets it.
bool StoreResult(SQLHSTMT st, SQLSMALLINT columns, CDBRowSet* rows, QString* error)
{
    std::vector<Fetch> kinds;
    for (SQLUSMALLINT i = 1; i <= SQLUSMALLINT(columns); ++i) {
        SQLWCHAR name[256] = {};
        SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(st, i, name, SQLSMALLINT(sizeof name / sizeof name[0]), &nameLength,
                                           &sqlType, &size, &digits, &nullable))) {
            *error = Diagnostics(SQL_HANDLE_STMT, st, QStringLiteral("cannot describe column %1").arg(i));
            return false;
        }
        // Preset to signed and the call's result is not checked: a driver that cannot answer
        // leaves the column treated as signed.
        SQLLEN isUnsigned = SQL_FALSE;
        SQLColAttributeW(st, i, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &isUnsigned);
        // As with messages, the reported length may exceed the buffer, so the name is cut to the
        // 255 characters that fit before the terminator.
        rows->m_columns.push_back(FromWide(name, qMin<qsizetype>(nameLength, 255)));
        kinds.push_back(FetchKind(sqlType, isUnsigned == SQL_TRUE));
    }
    SQLRETURN rc;
    while (SQL_SUCCEEDED(rc = SQLFetch(st))) {
        std::vector<std::optional<QString>> values(kinds.size());
        // Columns are read from left to right, since many drivers let SQLGetData move only forward
        // within a row.
        for (size_t i = 0; i < kinds.size(); ++i)
            if (!ReadValue(st, SQLUSMALLINT(i + 1), kinds[i], &values[i], error))
                return false;
        rows->m_rows.push_back(std::move(values));
    }
    // Only SQL_NO_DATA means that the rows are complete. Any other end is an error, so a result
    // broken off halfway is not passed on as whole.
    if (rc != SQL_NO_DATA) {
        *error = Diagnostics(SQL_HANDLE_STMT, st, QStringLiteral("cannot fetch the rows"));
        return false;
    }
    return true;
}

// Reads every result of the statement; the first one with columns goes into rows when asked for.
bool ConsumeResults(SQLHSTMT st, CDBRowSet* rows, QString* error)
{
    bool stored = false;
    for (;;) {
        SQLSMALLINT columns = 0;
        if (!SQL_SUCCEEDED(SQLNumResultCols(st, &columns))) {
            *error = Diagnostics(SQL_HANDLE_STMT, st, QStringLiteral("cannot read the result"));
            return false;
        }
        // A result without columns is a mere row count. Later sets, and all of them when rows is
        // null, are skipped by SQLMoreResults, which discards unfetched rows.
        if (columns > 0 && rows && !stored) {
            if (!StoreResult(st, columns, rows, error))
                return false;
            stored = true;
        }
        // In a batch, an error of a later statement shows up only here, so stopping after the
        // first result would report success for a batch that failed further on.
        const SQLRETURN rc = SQLMoreResults(st);
        if (rc == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(rc)) {
            *error = Diagnostics(SQL_HANDLE_STMT, st, QStringLiteral("a later part of the statement failed"));
            return false;
        }
    }
}

// Braces are needed when the value holds a character with a meaning in the attribute list, or when
// outer spaces would be trimmed. An empty value is sorted out first because front() and back()
// need at least one character.
bool IsSpecialInConnectionString(const QString& value)
{
    if (value.isEmpty())
        return false;
    if (value.front().isSpace() || value.back().isSpace())
        return true;
    for (const QChar c : value)
        if (c == QLatin1Char(';') || c == QLatin1Char('{') || c == QLatin1Char('}') || c == QLatin1Char('=')
            || c.unicode() < 0x20)
            return true;
    return false;
}
} // namespace

QString OdbcQuoteValue(const QString& value)
{
    if (!IsSpecialInConnectionString(value))
        return value;
    QString quoted = value;
    // Within braces only the closing brace has to be doubled: a;b}c becomes {a;b}}c}.
    quoted.replace(QLatin1String("}"), QLatin1String("}}"));
    return QLatin1Char('{') + quoted + QLatin1Char('}');
}

QString BuildMssqlConnectionString(const QString& driver, const QString& host, const QString& user,
                                   const QString& password, const QString& database)
{
    // The server is addressed by instance name, so no port appears in this string; a port reaches
    // the driver only through a template.
    const QString server = host + QLatin1Char('\\') + QLatin1String(kMssqlInstanceName);
    // All values go into one arg() call, which replaces the markers in a single pass. With chained
    // calls, a password holding "%5" would be taken for a marker.
    return QStringLiteral("DRIVER={%1};SERVER=%2;UID=%3;PWD=%4;DATABASE=%5;ClientCharset=UTF-8;")
        .arg(QString(driver).replace(QLatin1String("}"), QLatin1String("}}")), OdbcQuoteValue(server),
             OdbcQuoteValue(user), OdbcQuoteValue(password), OdbcQuoteValue(database));
}

QString ExpandOdbcTemplate(const QString& tmpl, const QString& host, int port, const QString& database,
                           const QString& user, const QString& password)
{
    const std::pair<const char*, QString> fields[] = {
        {"%HOST%", OdbcQuoteValue(host)},     {"%PORT%", QString::number(port)},
        {"%DATABASE%", OdbcQuoteValue(database)}, {"%USER%", OdbcQuoteValue(user)},
        {"%PASSWORD%", OdbcQuoteValue(password)},
    };
    // One pass from left to right, so a value that itself holds a %NAME% text is never expanded again.
    QString out;
    qsizetype i = 0;
    while (i < tmpl.size()) {
        bool matched = false;
        for (const auto& [name, value] : fields) {
            const QLatin1String token(name);
            // Names match in any letter case, so %host% works too. Near the end mid() returns a
            // shorter piece, which cannot equal the token.
            if (tmpl.mid(i, token.size()).compare(token, Qt::CaseInsensitive) == 0) {
                out += value;
                i += token.size();
                matched = true;
                break;
            }
        }
        // A percent sign that starts no known name is copied as it stands, one character at a
        // time.
        if (!matched)
            out += tmpl[i++];
    }
    return out;
}

QString OdbcConnectionStringFromSettings(const QString& host, int port, const QString& database,
                                         const QString& user, const QString& password)
{
    const QString tmpl = DbIniString(QStringLiteral("SERVER"), QStringLiteral("ODBCCONNECT"), QString()).trimmed();
    if (!tmpl.isEmpty())
        return ExpandOdbcTemplate(tmpl, host, port, database, user, password);
    const QString driver = DbIniString(QStringLiteral("SERVER"), QStringLiteral("ODBCDRIVER"), QStringLiteral("FreeTDS"));
    // Without a template the port is not used. An empty driver name falls back to FreeTDS as well.
    return BuildMssqlConnectionString(driver.isEmpty() ? QStringLiteral("FreeTDS") : driver, host, user, password,
                                      database);
}

// Must apply the same test as OdbcConnectionStringFromSettings, including the trimming: a template
// of spaces counts as none in both. If they differed, the instance look-up could be made for a
// connection that does not use it.
bool OdbcSettingsNameTheInstance()
{
    return DbIniString(QStringLiteral("SERVER"), QStringLiteral("ODBCCONNECT"), QString()).trimmed().isEmpty();
}

bool MssqlInstanceAnswers(const QString& host, const QString& instance, int timeoutMs, QString* error,
                          quint16 browserPort)
{
    // A unicast request for one instance: 0x04, the name, a terminating zero; the answer starts with 0x05.
    const QByteArray request = QByteArray(1, '\x04') + instance.toLatin1() + QByteArray(1, '\0');
    // Started before the connect, so the time spent resolving the host name counts towards
    // timeoutMs.
    QElapsedTimer clock;
    clock.start();
    QUdpSocket socket;
    // Connecting a UDP socket sends nothing. It fixes the peer, so only that host's datagrams are
    // received and a refusal by the host can wake the wait.
    socket.connectToHost(host, browserPort);
    if (socket.waitForConnected(qMax(1, timeoutMs))) {
        while (clock.elapsed() < timeoutMs) {
            if (socket.write(request) < 0)
                break;
            // UDP may lose the request or the answer, so the request is repeated after each wait
            // of up to a second. With a timeoutMs of 2500 and no reply, the waits are about 1000,
            // 1000 and 500 ms.
            const qint64 wait = qMax<qint64>(1, qMin<qint64>(1000, timeoutMs - clock.elapsed()));
            const qint64 before = clock.elapsed();
            if (socket.waitForReadyRead(int(wait))) {
                while (socket.hasPendingDatagrams()) {
                    QByteArray answer(qMax<qint64>(0, socket.pendingDatagramSize()), '\0');
                    const qint64 n = socket.readDatagram(answer.data(), answer.size());
                    // The length is tested first because a datagram may be empty, which leaves no
                    // first byte to look at.
                    if (n > 0 && answer.at(0) == '\x05')
                        return true;
                }
            }
            // Woken early without an answer: the host refused the request, nothing listens for it there.
            if (clock.elapsed() - before < wait)
                break;
        }
    }
    if (error)
        *error = QStringLiteral("Unable to connect: no SQL Server instance %1 answers on %2").arg(instance, host);
    return false;
}

QString UndoubleBackslashes(const QString& sql)
{
    return QString(sql).replace(QLatin1String("\\\\"), QLatin1String("\\"));
}

OdbcLink::~OdbcLink()
{
    Close();
}

// May be called at any time and more than once, as the cleared handle makes further calls do
// nothing. The query timeout is a member of the link and is not touched.
void OdbcLink::Close()
{
    if (!m_hDbc)
        return;
    SQLHDBC dbc = static_cast<SQLHDBC>(m_hDbc);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    m_hDbc = nullptr;
}

bool OdbcLink::Open(const QString& connectionString, int loginTimeoutSeconds, QString* error)
{
    // The old connection goes first, so a failed Open leaves the link closed and never on its
    // former connection.
    Close();
    SQLHENV env = Environment();
    if (env == SQL_NULL_HENV) {
        *error = QStringLiteral("the ODBC driver manager cannot be initialised");
        return false;
    }
    SQLHDBC dbc = SQL_NULL_HDBC;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        *error = Diagnostics(SQL_HANDLE_ENV, env, QStringLiteral("cannot make an ODBC connection handle"));
        return false;
    }
    // Has to be set before connecting to have an effect. With 0 or less the driver's own default
    // stays in force.
    if (loginTimeoutSeconds > 0)
        SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLLEN(loginTimeoutSeconds)), 0);
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, Wide(connectionString), SQL_NTS, nullptr, 0, &outLength,
                                           SQL_DRIVER_NOPROMPT);
    // The reason is read before the handle is freed, and m_hDbc is set only after success, so
    // IsOpen() is true only for a handle that connected.
    if (!SQL_SUCCEEDED(rc)) {
        *error = Diagnostics(SQL_HANDLE_DBC, dbc, QStringLiteral("the ODBC connection failed"));
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        return false;
    }
    m_hDbc = dbc;
    return true;
}

// Switching autocommit back on commits a transaction that is still open, so a caller wanting a
// rollback must call EndTransaction(false) first.
bool OdbcLink::SetAutoCommit(bool on, QString* error)
{
    if (!m_hDbc) {
        *error = DbText(19, 84);
        return false;
    }
    SQLHDBC dbc = static_cast<SQLHDBC>(m_hDbc);
    const SQLULEN value = on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    if (!SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(value), 0))) {
        *error = Diagnostics(SQL_HANDLE_DBC, dbc, QStringLiteral("cannot switch autocommit"));
        return false;
    }
    return true;
}

// Ends the current transaction but leaves autocommit as it is: while it is off, the next statement
// starts a new transaction.
bool OdbcLink::EndTransaction(bool commit, QString* error)
{
    if (!m_hDbc) {
        *error = DbText(19, 84);
        return false;
    }
    SQLHDBC dbc = static_cast<SQLHDBC>(m_hDbc);
    if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, commit ? SQL_COMMIT : SQL_ROLLBACK))) {
        *error = Diagnostics(SQL_HANDLE_DBC, dbc, commit ? QStringLiteral("the commit failed")
                                                         : QStringLiteral("the rollback failed"));
        return false;
    }
    return true;
}

bool OdbcLink::Run(const QString& sql, const QStringList& params, CDBRowSet* rows, QString* error,
                   DbFailure* failure)
{
    // Cleared at the start, so LastErrorIsDuplicateKey() cannot report an earlier run's error
    // after a failure that returns before the statement is sent.
    m_bLastDuplicateKey = false;
    if (rows)
        rows->Reset();
    DbFailure ignored;
    // Lets the code below set the outcome without asking each time whether the caller passed a
    // pointer.
    DbFailure& how = failure ? *failure : ignored;
    how = DbFailure::NotSent;
    if (!m_hDbc) {
        *error = DbText(19, 84);
        return false;
    }
    SQLHDBC dbc = static_cast<SQLHDBC>(m_hDbc);
    // The driver's own look at the link (a ping on some drivers): one the server closed takes no statement.
    SQLUINTEGER dead = SQL_CD_FALSE;
    // A driver that does not know this attribute makes the call fail, and the link is then taken
    // as alive. For a dead link, Close() makes IsOpen() false, while how is still NotSent, which
    // tells the caller that nothing was run.
    if (SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr)) && dead == SQL_CD_TRUE) {
        Close();
        *error = QStringLiteral("The database server closed the connection");
        return false;
    }
    // From here a failure counts as a definite answer unless its diagnostics say otherwise; a
    // return that leaves how alone, such as a wrong number of values, therefore reports Final.
    how = DbFailure::Final;
    StatementHandle st;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st.h))) {
        // Makes sure the destructor does not free a handle that was never allocated.
        st.h = SQL_NULL_HSTMT;
        *error = Diagnostics(SQL_HANDLE_DBC, dbc, QStringLiteral("cannot make an ODBC statement handle"));
        how = FailureOf(SQL_HANDLE_DBC, dbc);
        return false;
    }
    // A driver without query timeouts answers with a warning or an error; the statement runs all the same.
    if (m_nQueryTimeout > 0)
        SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(SQLULEN(m_nQueryTimeout)), 0);
    const QString text = sql;
    SQLRETURN rc;
    // Kept alive until the statement has run: the driver reads the values at execution.
    std::vector<QByteArray> values;
    std::vector<SQLLEN> indicators;
    if (params.isEmpty()) {
        rc = SQLExecDirectW(st.h, Wide(text), SQL_NTS);
    } else {
        if (!SQL_SUCCEEDED(SQLPrepareW(st.h, Wide(text), SQL_NTS))) {
            *error = Diagnostics(SQL_HANDLE_STMT, st.h, QStringLiteral("cannot prepare the statement"));
            // Only prepared, never run.
            if (FailureOf(SQL_HANDLE_STMT, st.h) != DbFailure::Final)
                how = DbFailure::NotSent;
            return false;
        }
        SQLSMALLINT markers = 0;
        // Checked before binding so that a wrong count gets a clear message instead of a driver
        // error. A driver that cannot count the markers skips the check, and the statement goes
        // on.
        if (SQL_SUCCEEDED(SQLNumParams(st.h, &markers)) && markers != params.size()) {
            *error = QStringLiteral("The statement has %1 parameter markers but %2 values were given")
                         .arg(markers)
                         .arg(params.size());
            return false;
        }
        values.reserve(size_t(params.size()));
        // Sized in full before the loop: the driver keeps the address of each element until
        // SQLExecute, and growing the vector would move them.
        indicators.resize(size_t(params.size()));
        static char empty[1] = {0};
        for (qsizetype i = 0; i < params.size(); ++i) {
            const bool isNull = IsDbNull(params[i]);
            values.push_back(isNull ? QByteArray() : params[i].toUtf8());
            QByteArray& v = values.back();
            const SQLULEN chars = SQLULEN(isNull ? 0 : params[i].size());
            // Lengths are in two units: the indicator counts UTF-8 bytes, the column size below
            // counts UTF-16 units. For "é" they are 2 and 1.
            indicators[size_t(i)] = isNull ? SQL_NULL_DATA : SQLLEN(v.size());
            // National text: long values as national long text.
            const SQLSMALLINT sqlType = chars > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR;
            // An empty value still gets a valid address. Only the indicator makes it NULL, so an
            // empty text and NULL stay different in the database.
            SQLPOINTER data = v.isEmpty() ? static_cast<SQLPOINTER>(empty) : static_cast<SQLPOINTER>(v.data());
            if (!SQL_SUCCEEDED(SQLBindParameter(st.h, SQLUSMALLINT(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, sqlType,
                                                qMax<SQLULEN>(chars, 1), 0, data, SQLLEN(v.size() + 1),
                                                &indicators[size_t(i)]))) {
                *error = Diagnostics(SQL_HANDLE_STMT, st.h, QStringLiteral("cannot bind value %1").arg(i + 1));
                return false;
            }
        }
        rc = SQLExecute(st.h);
    }
    if (rc == SQL_NO_DATA)
        return true; // a change that touched no rows
    if (!SQL_SUCCEEDED(rc)) {
        *error = Diagnostics(SQL_HANDLE_STMT, st.h, QStringLiteral("the statement failed"));
        // Asking for diagnostics does not use them up, so the message, the duplicate-key test and
        // the failure kind are all taken from the same records while st is alive.
        m_bLastDuplicateKey = IsDuplicateKeyDiagnostic(st.h);
        how = FailureOf(SQL_HANDLE_STMT, st.h);
        if (rows)
            rows->Reset();
        return false;
    }
    // The statement was accepted, but its rows or a later part may still fail. Rows already stored
    // are then dropped, so the caller gets either the whole result set or none.
    if (!ConsumeResults(st.h, rows, error)) {
        how = FailureOf(SQL_HANDLE_STMT, st.h);
        if (rows)
            rows->Reset();
        return false;
    }
    return true;
}
