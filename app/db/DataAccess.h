#pragma once
// Common parts of the data-access functions (StaffData, AuditData, SettingData, PatientData, ImageData): the
// result of reading one row by its key, the LIKE texts of searches, and the runners the areas build on.
// Every function takes the caller's connection, binds every value and leaves the facade's error text in *error.
#include <QString>
#include <QStringList>

#include <functional>

class CDBConnection;
class CDBQuery;

// Result of reading one row by its key.
enum : int { DB_READ_ERROR = -1, DB_NOT_FOUND = 0, DB_FOUND = 1 };

// How a typed text is compared with a column. The LIKE forms name '!' as their escape character on both servers.
enum class TextMatch {
    Equal,      // the column equals the text
    Contains,   // the text anywhere in the column; its own %, _, [ and ! are plain characters
    StartsWith, // the column begins with the text
    EndsWith,   // the column ends with the text
    Star,       // '*' in the text stands for any run of characters, everything else is a plain character
    Pattern,    // the caller's own LIKE pattern: % and _ are wildcards, '!' takes the next character literally
};

// The text with LIKE's wildcards (%, _, and [ of SQL Server) and the escape character escaped by '!'.
QString EscapeLikeText(const QString& text);
// The value bound for a condition of the given kind (Equal and Pattern: the text as given).
QString LikeValue(const QString& text, TextMatch match);
// " = ?" for Equal, " LIKE ? ESCAPE '!'" for the others.
QString MatchOperator(TextMatch match);

// Runs a select and hands each row to take, which may also take its values out (TakeFieldValue). False, with
// *error, when the statement failed.
bool ReadRows(CDBConnection& db, const QString& sql, const QStringList& params,
              const std::function<void(CDBQuery&)>& take, QString* error);
// Runs a select of one row: DB_FOUND after take saw the first row, DB_NOT_FOUND, or DB_READ_ERROR with *error.
int ReadOneRow(CDBConnection& db, const QString& sql, const QStringList& params,
               const std::function<void(const CDBQuery&)>& take, QString* error);
// The number in the first column of the first row (0 when no row came back); -1 with *error on failure.
int ReadCount(CDBConnection& db, const QString& sql, const QStringList& params, QString* error);
// Runs a statement that returns no rows. False, with *error, when it failed.
bool RunStatement(CDBConnection& db, const QString& sql, const QStringList& params, QString* error);
