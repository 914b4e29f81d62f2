#pragma once
// Table capcount: one row per day with that day's count of each capture kind as stored (enciphered) text; and the
// turn of a table of the older layout (one row per day and capture code, plain counts) into the current one, built
// beside it as capcount_new and swapped in only once complete.
// Column names cannot be bound: a column word reaches a statement only through the fixed list of the six count
// columns, and any other word is refused (the function fails without running anything).
#include "DataAccess.h"

#include <vector>

// One day of the table as the conversion fills it: study_date, ct, pano, ceph, ct_fov, ct_stich, pano_tmj.
struct CAPCOUNT_TABLE {
    QString study_date;
    QString ct;
    QString pano;
    QString ceph;
    QString ct_fov;
    QString ct_stich;
    QString pano_tmj;
};

// One row of the older layout, its columns in table order: study_date, ct, pano, ceph, typemode.
struct OLD_CAPCOUNT_ROW {
    QString study_date;
    QString ct;
    QString pano;
    QString ceph;
    QString typemode;
};

// The count column a column word names (ct, pano, ceph, ct_fov, ct_stich, pano_tmj, as written); empty for any other.
QString CapCountColumn(const QString& word);

// True when capcount has the older layout's column typemode; false also when that cannot be read.
bool CapCountHasTypeMode(CDBConnection& db);

// Whether a row of the day exists: DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int FindCapCountDay(CDBConnection& db, const QString& studyDate, QString* error = nullptr);
// Inserts a row of the day with the column of word set to value (the other columns take their default).
bool InsertCapCountDay(CDBConnection& db, const QString& studyDate, const QString& word, const QString& value,
                       QString* error = nullptr);
// The column of word in the (first) row of the day: DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadCapCountValue(CDBConnection& db, const QString& studyDate, const QString& word, QString* value,
                      QString* error = nullptr);
// Sets the column of word in every row of the day.
bool UpdateCapCountValue(CDBConnection& db, const QString& studyDate, const QString& word, const QString& value,
                         QString* error = nullptr);
// Turns off MySQL's safe-update mode for the session, so an update keyed by an unindexed column runs.
bool AllowUnkeyedUpdates(CDBConnection& db, QString* error = nullptr);

// ---- conversion of the older layout ----
// Each function names in *statement the statement it ran last (the one that failed, on failure).
// Every row of the older table, in the table's order.
bool ReadOldCapCountRows(CDBConnection& db, std::vector<OLD_CAPCOUNT_ROW>* rows, QString* statement,
                         QString* error = nullptr);
// An empty capcount_new in the current layout (one left by an earlier attempt is dropped first).
bool CreateConvertedCapCountTable(CDBConnection& db, QString* statement, QString* error = nullptr);
// One row into capcount_new; an empty study_date is written as NULL.
bool InsertConvertedCapCountRow(CDBConnection& db, const CAPCOUNT_TABLE& row, QString* statement,
                                QString* error = nullptr);
// Puts capcount_new in the place of capcount in one step and drops the older table. False (with the older table
// still in place) when the swap failed; a failed drop afterwards is not a failure.
bool SwapInConvertedCapCountTable(CDBConnection& db, QString* statement, QString* error = nullptr);
// Drops capcount_new after a failed conversion.
void DropConvertedCapCountTable(CDBConnection& db);
