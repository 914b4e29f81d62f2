/*
 * Turns search texts into LIKE values and runs statements for the data-access functions. Each
 * runner makes its own CDBQuery on the caller's connection, hands rows to a callback while that
 * query is alive, and copies the query's error text out before the query goes away. A search needs
 * LikeValue and MatchOperator called with the same TextMatch, since the operator names the escape
 * character the value was built with.
 */
#include "DataAccess.h"

#include "CDBConnection.h"
#include "CDBQuery.h"

namespace {
bool Fail(const CDBQuery& query, QString* error)
{
    if (error)
        *error = query.GetErrorMessage();
    return false;
}
} // namespace

QString EscapeLikeText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // The escape character is escaped as well, or a typed '!' would swallow the character
        // after it. For example, "50%_a!" becomes "50!%!_a!!".
        if (c == QLatin1Char('!') || c == QLatin1Char('%') || c == QLatin1Char('_') || c == QLatin1Char('['))
            out += QLatin1Char('!');
        out += c;
    }
    return out;
}

QString LikeValue(const QString& text, TextMatch match)
{
    switch (match) {
    case TextMatch::Equal:
    case TextMatch::Pattern:
        return text;
    case TextMatch::Contains:
        return QLatin1Char('%') + EscapeLikeText(text) + QLatin1Char('%');
    case TextMatch::StartsWith:
        return EscapeLikeText(text) + QLatin1Char('%');
    case TextMatch::EndsWith:
        return QLatin1Char('%') + EscapeLikeText(text);
    case TextMatch::Star: {
        // Escaping comes before the replacement: '*' is not an escaped character, so it survives
        // and becomes a live wildcard. "a*5%" turns into "a*5!%" and then "a%5!%"; in the other
        // order the new '%' would be escaped too.
        QString value = EscapeLikeText(text);
        value.replace(QLatin1Char('*'), QLatin1Char('%'));
        return value;
    }
    }
    return text;
}

QString MatchOperator(TextMatch match)
{
    return match == TextMatch::Equal ? QStringLiteral(" = ?") : QStringLiteral(" LIKE ? ESCAPE '!'");
}

bool ReadRows(CDBConnection& db, const QString& sql, const QStringList& params,
              const std::function<void(CDBQuery&)>& take, QString* error)
{
    CDBQuery query(db);
    if (!query.Open(sql, params))
        return Fail(query, error);
    while (query.MoveNext())
        take(query);
    return true;
}

int ReadOneRow(CDBConnection& db, const QString& sql, const QStringList& params,
               const std::function<void(const CDBQuery&)>& take, QString* error)
{
    CDBQuery query(db);
    if (!query.Open(sql, params)) {
        Fail(query, error);
        return DB_READ_ERROR;
    }
    if (!query.MoveNext())
        return DB_NOT_FOUND;
    // Further rows are not looked at, so a select that can match several needs its own ORDER BY to
    // fix which one is taken.
    take(query);
    return DB_FOUND;
}

int ReadCount(CDBConnection& db, const QString& sql, const QStringList& params, QString* error)
{
    CDBQuery query(db);
    if (!query.Open(sql, params)) {
        Fail(query, error);
        return -1;
    }
    // A value that toInt cannot read counts as 0, the same as no row.
    return query.MoveNext() ? query.GetFieldValue(0).toInt() : 0;
}

bool RunStatement(CDBConnection& db, const QString& sql, const QStringList& params, QString* error)
{
    CDBQuery query(db);
    if (!query.Execute(sql, params))
        return Fail(query, error);
    return true;
}
