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
    if (column < 0 || size_t(column) >= row.size() || !row[size_t(column)])
        return QString();
    return *row[size_t(column)];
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
        if (value > qint64(INT32_MAX) + 1)
            value = qint64(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    return int(qBound(qint64(INT32_MIN), value, qint64(INT32_MAX)));
}

bool RunWithReconnect(int retries, const std::function<bool()>& linked, const std::function<bool(QString*)>& attempt,
                      const std::function<bool(QString*)>& reconnect, QString* error)
{
    for (int tried = 0;; ++tried) {
        if ((tried > 0 || !linked()) && !reconnect(error))
            return false;
        if (attempt(error))
            return true;
        if (tried >= retries)
            return false;
    }
}

const QString& DbNull()
{
    static const QString kNull = QString(QChar(0xFFFF)) + QStringLiteral("<db-null>") + QChar(0xFFFF);
    return kNull;
}

bool IsDbNull(const QString& value)
{
    return value.isSharedWith(DbNull()) || value == DbNull();
}

bool CDBBackendConnection::BackupTo(const QString&, const QString&, QString* error)
{
    if (error)
        *error = QStringLiteral("This database back end makes no backups");
    return false;
}

QString CDBBackendResult::GetCntValue() const
{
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
    static std::mutex m;
    return m;
}

std::map<int, BackendFactories>& Registry()
{
    static std::map<int, BackendFactories> registry;
    return registry;
}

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
