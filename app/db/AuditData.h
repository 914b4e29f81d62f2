#pragma once
// Rows of the access log (table log): the audit writer's insert, and the lists and counts of the access-log
// viewer and its reports.
#include "DataAccess.h"

#include <optional>
#include <vector>

struct LOG_ROW {
    QString user_id;
    QString date; // "yyyyMMddHHmmss"
    QString ip;
    QString action_type;
    QString contents;
};

// Which log rows a list or count takes; every part left unset takes all rows.
struct LOG_FILTER {
    enum Order { NoOrder, OldestFirst, NewestFirst };
    std::optional<QString> from, to; // date BETWEEN from AND to when both are set
    QStringList actionTypes;         // action_type one of these when not empty
    std::optional<QString> userId;   // user_id equal to it when set
    Order order = NoOrder;           // by date
};

// The log table of database as the audit writer names it: `database`.log on MySQL, [database].dbo.log on
// SQL Server.
QString AuditLogTable(int kind, const QString& database);
// Inserts one row into the log table of database.
bool InsertLogRow(CDBConnection& db, const QString& database, const LOG_ROW& row, QString* error = nullptr);
// The log rows (of the connection's database) that the filter takes.
bool ReadLogRows(CDBConnection& db, const LOG_FILTER& filter, std::vector<LOG_ROW>* rows, QString* error = nullptr);
// The number of those rows; -1 on failure.
int CountLogRows(CDBConnection& db, const LOG_FILTER& filter, QString* error = nullptr);
