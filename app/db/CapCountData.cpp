/*
 * Builds and runs the SQL on table capcount: look-ups, inserts and updates of one count column for
 * a day, and the steps that replace an older table by a converted one. The conversion depends on
 * its order: the old rows are read, capcount_new is created and filled, and only then do the names
 * change places. Where SQL Server and MySQL need different statements, the connection's kind
 * decides. Every statement goes through the runners of DataAccess, which report failures in
 * *error.
 */
#include "CapCountData.h"

#include "CDBConnection.h"
#include "CDBQuery.h"
#include "DbBackend.h"

namespace {
const QString kNewTable = QStringLiteral("capcount_new");
const QString kOldTable = QStringLiteral("capcount_old");

// Returns false so that a caller can report the refusal and fail in one return statement. A null
// error pointer only loses the text.
bool Refuse(const QString& word, QString* error)
{
    if (error)
        *error = QStringLiteral("\"%1\" names no capture count column").arg(word);
    return false;
}

bool IsMssql(const CDBConnection& db)
{
    return db.GetKind() == DB_KIND_MSSQL;
}

// SQL Server is asked through OBJECT_ID for a user table ('U') first, so a missing table is no
// error on either server. The single arg call fills both %1 places of that form.
QString DropIfExists(const CDBConnection& db, const QString& table)
{
    return IsMssql(db) ? QStringLiteral("IF OBJECT_ID('%1', 'U') IS NOT NULL DROP TABLE %1").arg(table)
                       : QStringLiteral("DROP TABLE IF EXISTS %1").arg(table);
}

// Stores the text before running it, so the caller has it after a failure too. In a chain of Run
// calls each one overwrites the last, which leaves the statement that was tried last.
bool Run(CDBConnection& db, const QString& sql, const QStringList& params, QString* statement, QString* error)
{
    if (statement)
        *statement = sql;
    return RunStatement(db, sql, params, error);
}
} // namespace

QString CapCountColumn(const QString& word)
{
    static const QStringList columns = {QStringLiteral("ct"),     QStringLiteral("pano"),
                                        QStringLiteral("ceph"),   QStringLiteral("ct_fov"),
                                        QStringLiteral("ct_stich"), QStringLiteral("pano_tmj")};
    // The match is case-sensitive: "ct_fov" is found, "CT" gives an empty string. The list's own
    // string is returned, so the text that reaches a statement comes from this list and not from
    // the caller.
    for (const QString& column : columns)
        if (column == word)
            return column;
    return QString();
}

bool CapCountHasTypeMode(CDBConnection& db)
{
    // Asked of the catalogue rather than by a select that fails on the current layout: a failed statement makes the
    // connection reconnect, and this runs on the view's shared connection at every count.
    const QString sql = IsMssql(db)
        ? QStringLiteral("SELECT COLUMN_NAME FROM INFORMATION_SCHEMA.COLUMNS WHERE TABLE_NAME = 'capcount' "
                         "AND COLUMN_NAME = 'typemode'")
        : QStringLiteral("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                         "AND TABLE_NAME = 'capcount' AND COLUMN_NAME = 'typemode'");
    // The presence of a row is the whole answer, so nothing is taken from it. A read error differs
    // from DB_FOUND and gives false, with its text dropped.
    return ReadOneRow(db, sql, {}, [](const CDBQuery&) {}, nullptr) == DB_FOUND;
}

int FindCapCountDay(CDBConnection& db, const QString& studyDate, QString* error)
{
    return ReadOneRow(db, QStringLiteral("SELECT study_date FROM capcount WHERE study_date = ?"), {studyDate},
                      [](const CDBQuery&) {}, error);
}

bool InsertCapCountDay(CDBConnection& db, const QString& studyDate, const QString& word, const QString& value,
                       QString* error)
{
    const QString column = CapCountColumn(word);
    if (column.isEmpty())
        return Refuse(word, error);
    // Only the column name goes through arg; the question marks stay in the text and are bound in
    // the order day, value.
    return RunStatement(db, QStringLiteral("INSERT INTO capcount (study_date, %1) VALUES (?, ?)").arg(column),
                        {studyDate, value}, error);
}

int ReadCapCountValue(CDBConnection& db, const QString& studyDate, const QString& word, QString* value, QString* error)
{
    const QString column = CapCountColumn(word);
    if (column.isEmpty()) {
        Refuse(word, error);
        return DB_READ_ERROR;
    }
    // The caller's variable is written only when a row was found. After DB_NOT_FOUND or an error
    // it keeps its old content, so the return value must be looked at first.
    return ReadOneRow(db, QStringLiteral("SELECT %1 FROM capcount WHERE study_date = ?").arg(column), {studyDate},
                      [value](const CDBQuery& q) {
                          if (value)
                              *value = q.GetFieldValue(0);
                      },
                      error);
}

bool UpdateCapCountValue(CDBConnection& db, const QString& studyDate, const QString& word, const QString& value,
                         QString* error)
{
    const QString column = CapCountColumn(word);
    if (column.isEmpty())
        return Refuse(word, error);
    // The bound values follow the question marks: the new value first, then the day, the reverse
    // of the insert.
    return RunStatement(db, QStringLiteral("UPDATE capcount SET %1 = ? WHERE study_date = ?").arg(column),
                        {value, studyDate}, error);
}

bool AllowUnkeyedUpdates(CDBConnection& db, QString* error)
{
    return RunStatement(db, QStringLiteral("SET SQL_SAFE_UPDATES = 0"), {}, error);
}

bool ReadOldCapCountRows(CDBConnection& db, std::vector<OLD_CAPCOUNT_ROW>* rows, QString* statement, QString* error)
{
    const QString sql = QStringLiteral("SELECT study_date, ct, pano, ceph, typemode FROM capcount");
    if (statement)
        *statement = sql;
    // Rows are gathered apart and moved out at the end, so a failed read leaves the caller's
    // vector as it was.
    std::vector<OLD_CAPCOUNT_ROW> found;
    if (!ReadRows(db, sql, {},
                  [&found](const CDBQuery& q) {
                      // The field numbers follow the column order of the select, and the braces
                      // fill OLD_CAPCOUNT_ROW in member order. A change to one of the three needs
                      // the same change in the others.
                      found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                                       q.GetFieldValue(4)});
                  },
                  error))
        return false;
    if (rows)
        *rows = std::move(found);
    return true;
}

bool CreateConvertedCapCountTable(CDBConnection& db, QString* statement, QString* error)
{
    // A leftover capcount_new would make the CREATE TABLE below fail.
    if (!Run(db, DropIfExists(db, kNewTable), {}, statement, error))
        return false;
    // The layout the schema upgrade gives capcount.
    return Run(db,
               QStringLiteral("CREATE TABLE %1(study_date nvarchar(25) NULL, ct nvarchar(25) NOT NULL DEFAULT '0', "
                              "pano nvarchar(25) NOT NULL DEFAULT '0', ceph nvarchar(25) NOT NULL DEFAULT '0', "
                              "ct_fov nvarchar(25) NOT NULL DEFAULT '0', ct_stich nvarchar(25) NOT NULL DEFAULT '0', "
                              "pano_tmj nvarchar(25) NOT NULL DEFAULT '0')")
                   .arg(kNewTable),
               {}, statement, error);
}

bool InsertConvertedCapCountRow(CDBConnection& db, const CAPCOUNT_TABLE& row, QString* statement, QString* error)
{
    // The seven values stand in the order of the column list. study_date is the one column that
    // may be NULL, so only it is turned into DbNull; the counts are declared NOT NULL and are
    // bound as given.
    return Run(db,
               QStringLiteral("INSERT INTO %1 (study_date, ct, pano, ceph, ct_fov, ct_stich, pano_tmj) "
                              "VALUES (?, ?, ?, ?, ?, ?, ?)")
                   .arg(kNewTable),
               {row.study_date.isEmpty() ? DbNull() : row.study_date, row.ct, row.pano, row.ceph, row.ct_fov,
                row.ct_stich, row.pano_tmj},
               statement, error);
}

bool SwapInConvertedCapCountTable(CDBConnection& db, QString* statement, QString* error)
{
    // A capcount_old left by an earlier swap whose drop failed would stop the rename.
    if (!Run(db, DropIfExists(db, kOldTable), {}, statement, error))
        return false;
    // MySQL needs no transaction here: a single RENAME TABLE changes both names atomically,
    // capcount to capcount_old and capcount_new to capcount.
    if (IsMssql(db)) {
        // Two renames, one transaction: no moment without a capcount.
        CDBTransaction transaction(db);
        // Nothing has been renamed at this point, so returning leaves capcount in place.
        if (!transaction.IsOpen()) {
            if (error)
                *error = transaction.Error();
            return false;
        }
        // The second rename is not tried when the first failed. The order matters, since the name
        // capcount must be free before capcount_new can take it, and a failure of either leaves
        // the block without Commit.
        if (!Run(db, QStringLiteral("EXEC sp_rename 'capcount', '%1'").arg(kOldTable), {}, statement, error)
            || !Run(db, QStringLiteral("EXEC sp_rename '%1', 'capcount'").arg(kNewTable), {}, statement, error))
            return false;
        if (!transaction.Commit()) {
            if (error)
                *error = transaction.Error();
            return false;
        }
    } else if (!Run(db, QStringLiteral("RENAME TABLE capcount TO %1, %2 TO capcount").arg(kOldTable, kNewTable), {},
                    statement, error)) {
        return false;
    }
    // The converted table is in place: an old table that stays behind only takes room.
    RunStatement(db, QStringLiteral("DROP TABLE %1").arg(kOldTable), {}, nullptr);
    return true;
}

void DropConvertedCapCountTable(CDBConnection& db)
{
    // The outcome is not reported. A table that stays behind is dropped by the next
    // CreateConvertedCapCountTable.
    RunStatement(db, DropIfExists(db, kNewTable), {}, nullptr);
}
