/*
 * Holds what the database back ends share: the client-side row set, the retry loop, the test
 * whether a statement may be sent twice, the NULL marker and the registry of back-end factories.
 * RunWithReconnect drives a statement through callbacks given by the back end and, after a lost
 * answer, asks StatementChangesNothing, which scans the SQL into words and judges them. The Create
 * functions look up a factory by kind under a mutex. The base versions of the optional connection
 * methods stand in where a back end does not override them.
 */
#include "DbBackend.h"

#include "CMySQLConnection.h"
#include "CMySQLResult.h"
#include "DbEnv.h"

#include <map>

void CDBRowSet::Reset()
{
    m_columns.clear();
    m_rows.clear();
    m_current = -1;
}

bool CDBRowSet::MoveNext()
{
    // Past the end m_current rests on the row count, so HasCurrent is false and further calls stay
    // there. With two rows it runs through -1, 0, 1 and 2.
    if (m_current + 1 >= qsizetype(m_rows.size())) {
        m_current = qsizetype(m_rows.size());
        return false;
    }
    ++m_current;
    return true;
}

bool CDBRowSet::HasCurrent() const
{
    return m_current >= 0 && m_current < qsizetype(m_rows.size());
}

QString CDBRowSet::Value(int column) const
{
    if (!HasCurrent())
        return QString();
    const auto& row = m_rows[size_t(m_current)];
    // A column out of range, a NULL cell and an empty text all come back empty here; IsNull
    // separates the empty text from the other two.
    if (column < 0 || size_t(column) >= row.size() || !row[size_t(column)])
        return QString();
    return *row[size_t(column)];
}

QString CDBRowSet::Take(int column)
{
    if (!HasCurrent())
        return QString();
    auto& row = m_rows[size_t(m_current)];
    if (column < 0 || size_t(column) >= row.size() || !row[size_t(column)])
        return QString();
    QString value = std::move(*row[size_t(column)]);
    // An optional whose content was moved out still counts as holding a value, so this reset is
    // what makes the cell NULL.
    row[size_t(column)].reset();
    return value;
}

bool CDBRowSet::IsNull(int column) const
{
    if (!HasCurrent())
        return true;
    const auto& row = m_rows[size_t(m_current)];
    return column < 0 || size_t(column) >= row.size() || !row[size_t(column)];
}

QString CDBRowSet::ColumnName(int column) const
{
    if (column < 0 || size_t(column) >= m_columns.size())
        return QString();
    return m_columns[size_t(column)];
}

int CDBRowSet::FindColumn(const QString& name) const
{
    for (size_t i = 0; i < m_columns.size(); ++i)
        if (m_columns[i] == name)
            return int(i);
    return -1;
}

int CDBRowSet::IntValue() const
{
    if (IsNull(0))
        return 0;
    return ParseLeadingInt(Value(0));
}

int ParseLeadingInt(const QString& text)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t') || text[i] == QLatin1Char('\n')
                     || text[i] == QLatin1Char('\r') || text[i] == QLatin1Char('\v') || text[i] == QLatin1Char('\f')))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < n && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        // Clamping at every digit keeps a long number from overflowing qint64. The limit is one
        // above INT32_MAX so that "-2147483648" comes out exact; without a minus sign qBound cuts
        // the same digits to 2147483647.
        if (value > qint64(INT32_MAX) + 1)
            value = qint64(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    return int(qBound(qint64(INT32_MIN), value, qint64(INT32_MAX)));
}

bool RunWithReconnect(int retries, const QString& sql, const std::function<bool()>& linked,
                      const std::function<bool(QString*, DbFailure*)>& attempt,
                      const std::function<bool(QString*)>& reconnect, QString* error)
{
    for (int tried = 0;; ++tried) {
        // The first pass reconnects only when there is no live link, every later pass does so
        // always. With retries at 2 there are at most three attempts.
        if ((tried > 0 || !linked()) && !reconnect(error))
            return false;
        // Final is the starting value, so an attempt that fails without giving a reason is not
        // repeated.
        DbFailure failure = DbFailure::Final;
        if (attempt(error, &failure))
            return true;
        if (tried >= retries)
            return false;
        // A change whose answer was lost may have run: sending it again could apply it twice.
        if (failure == DbFailure::Final || (failure == DbFailure::LostAnswer && !StatementChangesNothing(sql)))
            return false;
    }
}

namespace {
// The bare words of a statement, upper-cased, with every other sign as a word of its own; texts in quotes and
// comments left out.
struct SqlWords {
    QStringList words;
    bool versionedComment = false; // "/*! ... */": the server runs what it holds
};

bool IsWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$');
}

// Quoted text shrinks to its quote sign and comments vanish, so a keyword or semicolon inside them
// is not taken for SQL. "select 'a;b';" gives the words SELECT, ' and ;.
SqlWords ScanSql(const QString& sql, bool backslashEscapes)
{
    SqlWords out;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    // Moves i behind the end mark, or to the end of the text when the mark is missing, so an
    // unclosed comment takes in all that follows.
    auto skipTo = [&](QLatin1StringView end) {
        const qsizetype at = sql.indexOf(end, i);
        i = at < 0 ? n : at + end.size();
    };
    while (i < n) {
        const QChar c = sql[i];
        const QChar next = i + 1 < n ? sql[i + 1] : QChar();
        if (c.isSpace()) {
            ++i;
        } else if (c == QLatin1Char('#')
                   || (c == QLatin1Char('-') && next == QLatin1Char('-')
                       && (i + 2 >= n || sql[i + 2].isSpace() || sql[i + 2].unicode() < 0x20))) {
            // MySQL takes two dashes as a comment only when a blank or control character follows,
            // or the text ends. "5--3" therefore stays as the words 5, -, - and 3.
            skipTo(QLatin1StringView("\n"));
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const QStringView body = QStringView(sql).mid(i + 2);
            // The body is skipped like that of any comment; the flag alone makes the statement
            // count as a change. MariaDB has the additional form that starts with "M!".
            if (body.startsWith(QLatin1Char('!')) || body.startsWith(QLatin1StringView("M!")))
                out.versionedComment = true;
            i += 2;
            skipTo(QLatin1StringView("*/"));
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            ++i;
            while (i < n) {
                // Skipping two characters keeps an escaped quote from ending the text. Names in
                // backquotes know no backslash escapes. After a backslash at the very end i passes
                // n by one, which the tests of i < n allow for.
                if (backslashEscapes && c != QLatin1Char('`') && sql[i] == QLatin1Char('\\')) {
                    i += 2;
                } else if (sql[i] == c) {
                    ++i;
                    if (i < n && sql[i] == c)
                        ++i; // doubled: the quote itself
                    else
                        break;
                } else {
                    ++i;
                }
            }
            out.words << QString(c); // stands for the quoted text or name
        } else if (IsWordChar(c)) {
            const qsizetype start = i;
            while (i < n && IsWordChar(sql[i]))
                ++i;
            out.words << sql.mid(start, i - start).toUpper();
        } else {
            out.words << QString(c);
            ++i;
        }
    }
    return out;
}

// Past a group in parentheses that starts at words[k]; words.size() when it does not end.
qsizetype PastGroup(const QStringList& words, qsizetype k)
{
    // The depth returns to 0 at the partner of the first parenthesis. For the words ( a ( b ) ) ,
    // with k at 0 the result is 6, the comma.
    int depth = 0;
    for (; k < words.size(); ++k) {
        if (words[k] == QLatin1String("("))
            ++depth;
        else if (words[k] == QLatin1String(")") && --depth == 0)
            return k + 1;
    }
    return words.size();
}

bool WordsChangeNothing(const SqlWords& s)
{
    const QStringList& w = s.words;
    // INTO is looked for among all the words, since it may stand far behind SELECT, as in SELECT
    // ... INTO OUTFILE.
    if (s.versionedComment || w.contains(QLatin1String("INTO")))
        return false;
    const qsizetype end = w.indexOf(QLatin1String(";"));
    // Closing semicolons are allowed: "SELECT 1;;" passes, while "SELECT 1; DELETE FROM t" fails
    // at DELETE.
    if (end >= 0)
        for (qsizetype k = end; k < w.size(); ++k)
            if (w[k] != QLatin1String(";"))
                return false; // a second statement
    qsizetype k = 0;
    // Lets "(SELECT ...) UNION (SELECT ...)" be judged by its first keyword. A text with no words
    // besides parentheses counts as a change.
    while (k < w.size() && w[k] == QLatin1String("("))
        ++k;
    if (k >= w.size())
        return false;
    const QString& first = w[k];
    if (first == QLatin1String("SELECT") || first == QLatin1String("SHOW"))
        return true;
    if (first == QLatin1String("EXPLAIN") || first == QLatin1String("DESCRIBE") || first == QLatin1String("DESC"))
        return !w.contains(QLatin1String("ANALYZE")); // that one runs the statement
    // The second word is needed because START also begins commands that do change the server, such
    // as START REPLICA.
    if (first == QLatin1String("START"))
        return k + 1 < w.size() && w[k + 1] == QLatin1String("TRANSACTION");
    if (first != QLatin1String("WITH"))
        return false;
    // WITH [RECURSIVE] name [(columns)] AS (query) [, ...] then the statement itself.
    ++k;
    if (k < w.size() && w[k] == QLatin1String("RECURSIVE"))
        ++k;
    // Each pass takes one named query. "WITH a AS (SELECT 1), b (x) AS (SELECT 2) SELECT * FROM b"
    // needs two, and the word after the last group decides: SELECT passes, UPDATE or DELETE does
    // not. A text that breaks this pattern counts as a change.
    for (;;) {
        // ScanSql has reduced a quoted name to its quote sign, hence the tests for the sign
        // itself. It adds no empty words, so front() has a character to read.
        if (k >= w.size() || !(IsWordChar(w[k].front()) || w[k] == QLatin1String("`") || w[k] == QLatin1String("\"")))
            return false;
        ++k;
        if (k < w.size() && w[k] == QLatin1String("("))
            k = PastGroup(w, k);
        if (k >= w.size() || w[k] != QLatin1String("AS"))
            return false;
        ++k;
        if (k >= w.size() || w[k] != QLatin1String("("))
            return false;
        k = PastGroup(w, k);
        if (k < w.size() && w[k] == QLatin1String(",")) {
            ++k;
            continue;
        }
        break;
    }
    while (k < w.size() && w[k] == QLatin1String("("))
        ++k;
    return k < w.size() && w[k] == QLatin1String("SELECT");
}
} // namespace

// In "SELECT 'a\'; DELETE FROM t; -- '" the first scan sees one quoted text, the second sees a
// DELETE behind the semicolon, so the answer is false.
bool StatementChangesNothing(const QString& sql)
{
    // Whether a backslash escapes a quote depends on the session (and the back end): a read must be one either way.
    return WordsChangeNothing(ScanSql(sql, true)) && WordsChangeNothing(ScanSql(sql, false));
}

const QString& DbNull()
{
    // U+FFFF is a Unicode noncharacter, which sets the marker apart from ordinary text. The one
    // static string lets copies share its data, which IsDbNull makes use of.
    static const QString kNull = QString(QChar(0xFFFF)) + QStringLiteral("<db-null>") + QChar(0xFFFF);
    return kNull;
}

bool IsDbNull(const QString& value)
{
    // Shared data settles a plain copy of DbNull() without comparing characters; the comparison
    // catches equal text held in separate storage.
    return value.isSharedWith(DbNull()) || value == DbNull();
}

bool CDBBackendConnection::EndLostStatementLocked(QString*)
{
    return true;
}

bool CDBBackendConnection::BackupTo(const QString&, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("This database back end makes no backups");
    return false;
}

QString CDBBackendResult::GetCntValue() const
{
    // The select must name its column exactly "cnt", in lower case. Without such a column the
    // result is an empty text and no error.
    const int column = m_rows.FindColumn(QStringLiteral("cnt"));
    return column < 0 ? QString() : m_rows.Value(column);
}

namespace {
struct BackendFactories {
    DbConnectionFactory connection = nullptr;
    DbResultFactory result = nullptr;
};

std::mutex& RegistryMutex()
{
    // Statics inside functions are made at first use, so a back end can register during static
    // initialisation, whatever order the files start in. The registry below relies on the same
    // rule.
    static std::mutex m;
    return m;
}

std::map<int, BackendFactories>& Registry()
{
    static std::map<int, BackendFactories> registry;
    return registry;
}

// Returns a copy of the pair, so the factories run after the mutex is released. A registered pair
// goes before the built-in MySQL one; an unknown kind gives two null pointers, which the Create
// functions turn into a null result.
BackendFactories FactoriesFor(int kind)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    auto it = Registry().find(kind);
    if (it != Registry().end())
        return it->second;
    if (kind == DB_KIND_MYSQL)
        return {[]() -> std::unique_ptr<CDBBackendConnection> { return std::make_unique<CMySQLConnection>(); },
                []() -> std::unique_ptr<CDBBackendResult> { return std::make_unique<CMySQLResult>(); }};
    return {};
}
} // namespace

void RegisterDbBackend(int kind, DbConnectionFactory connectionFactory, DbResultFactory resultFactory)
{
    std::lock_guard<std::mutex> lock(RegistryMutex());
    // A second registration for the same kind replaces the first; objects already made are not
    // touched.
    Registry()[kind] = {connectionFactory, resultFactory};
}

std::unique_ptr<CDBBackendConnection> CreateDbBackendConnection(int kind)
{
    const BackendFactories f = FactoriesFor(kind);
    return f.connection ? f.connection() : nullptr;
}

std::unique_ptr<CDBBackendResult> CreateDbBackendResult(int kind)
{
    const BackendFactories f = FactoriesFor(kind);
    return f.result ? f.result() : nullptr;
}

int DbKindFromText(const QString& text)
{
    return text.toLower() == QLatin1String("mssql") ? DB_KIND_MSSQL : DB_KIND_MYSQL;
}

int ReadDbKindSetting()
{
    return DbKindFromText(DbIniString(QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"), QStringLiteral("MySQL")).left(259));
}

bool WriteDbKindSetting(int kind)
{
    return DbIniWrite(QStringLiteral("SETTING"), QStringLiteral("DB(MySQL,MSSQL)"),
                      kind == DB_KIND_MSSQL ? QStringLiteral("MSSQL") : QStringLiteral("MySQL"));
}

// A back end with transactions overrides both this and EndTransactionLocked. The base pair refuses
// and leaves m_bInTransaction as it is, so a caller must check the result before it counts on a
// rollback.
bool CDBBackendConnection::BeginTransactionLocked(QString* error)
{
    if (error)
        *error = QStringLiteral("This database back end has no transactions");
    return false;
}

bool CDBBackendConnection::EndTransactionLocked(bool, QString* error)
{
    if (error)
        *error = QStringLiteral("This database back end has no transactions");
    return false;
}
