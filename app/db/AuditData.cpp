/*
 * Builds and runs the SQL for the log table. Values travel as parameters for the ? marks; only the
 * table name and fixed words go into the statement text. ReadLogRows and CountLogRows both take
 * their conditions from FilterClause, so one filter selects by the same rules in both.
 */
#include "AuditData.h"

#include "CDBConnection.h"
#include "CDBQuery.h"

namespace {
// The WHERE and ORDER BY part of a filter, with its values in params.
QString FilterClause(const LOG_FILTER& filter, QStringList* params)
{
    // Each condition adds its values to params in the order of its ? marks. With both dates, two
    // types and a user the result is " WHERE date BETWEEN ? AND ? AND action_type IN (?, ?) AND
    // user_id = ?" and five values.
    QStringList conditions;
    if (filter.from && filter.to) {
        conditions << QStringLiteral("date BETWEEN ? AND ?");
        *params << *filter.from << *filter.to;
    }
    if (!filter.actionTypes.isEmpty()) {
        QStringList marks;
        for (const QString& type : filter.actionTypes) {
            marks << QStringLiteral("?");
            *params << type;
        }
        conditions << (filter.actionTypes.size() == 1 ? QStringLiteral("action_type = ?")
                                                      : QStringLiteral("action_type IN (%1)").arg(marks.join(QStringLiteral(", "))));
    }
    if (filter.userId) {
        conditions << QStringLiteral("user_id = ?");
        *params << *filter.userId;
    }
    QString clause;
    if (!conditions.isEmpty())
        clause = QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (filter.order == LOG_FILTER::OldestFirst)
        clause += QStringLiteral(" ORDER BY date ASC");
    else if (filter.order == LOG_FILTER::NewestFirst)
        clause += QStringLiteral(" ORDER BY date DESC");
    return clause;
}
} // namespace

// A table name cannot be a parameter, so the database name is quoted with its closing quote
// character doubled: on SQL Server a]b becomes [a]]b].dbo.log. Every other kind gets the backtick
// form.
QString AuditLogTable(int kind, const QString& database)
{
    if (kind == DB_KIND_MSSQL) {
        QString name = database;
        name.replace(QLatin1Char(']'), QStringLiteral("]]"));
        return QLatin1Char('[') + name + QStringLiteral("].dbo.log");
    }
    QString name = database;
    name.replace(QLatin1Char('`'), QStringLiteral("``"));
    return QLatin1Char('`') + name + QStringLiteral("`.log");
}

bool InsertLogRow(CDBConnection& db, const QString& database, const LOG_ROW& row, QString* error)
{
    return RunStatement(db,
                        QStringLiteral("insert into %1 (user_id, date, ip, action_type, contents) values (?, ?, ?, ?, ?)")
                            .arg(AuditLogTable(db.GetKind(), database)),
                        {row.user_id, row.date, row.ip, row.action_type, row.contents}, error);
}

bool ReadLogRows(CDBConnection& db, const LOG_FILTER& filter, std::vector<LOG_ROW>* rows, QString* error)
{
    QStringList params;
    const QString sql = QStringLiteral("SELECT user_id, date, ip, action_type, contents FROM log")
        + FilterClause(filter, &params);
    // Rows gather here first, so a failure half-way leaves the caller's vector untouched; success
    // replaces its contents.
    std::vector<LOG_ROW> found;
    if (!ReadRows(db, sql, params,
                  [&found](const CDBQuery& q) {
                      found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                                       q.GetFieldValue(4)});
                  },
                  error))
        return false;
    if (rows)
        *rows = std::move(found);
    return true;
}

int CountLogRows(CDBConnection& db, const LOG_FILTER& filter, QString* error)
{
    // A count needs no order, and SQL Server rejects ORDER BY date beside a bare COUNT(*).
    LOG_FILTER unordered = filter;
    unordered.order = LOG_FILTER::NoOrder;
    QStringList params;
    return ReadCount(db, QStringLiteral("SELECT COUNT(*) FROM log") + FilterClause(unordered, &params), params, error);
}
