/*
 * Reads and updates columns of table staff, and counts deletestaff, through shared query helpers
 * that take SQL with ? marks and a list of values. Single-row reads return the helper's status
 * code, while list reads return a bool and hand over their result only after the query succeeded.
 * A null pointer for the data is accepted: the query still runs and its status is returned.
 */
#include "StaffData.h"

#include "CDBQuery.h"

int ReadStaffLogin(CDBConnection& db, const QString& staffId, STAFF_LOGIN* login, QString* error)
{
    return ReadOneRow(
        db, QStringLiteral("select staff_pwd, staff_authority from staff where staff_id=?"), {staffId},
        [login](const CDBQuery& q) {
            // With a null login the call still tells whether the staff_id exists.
            if (login)
                *login = {q.GetFieldValue(0), q.GetFieldValue(1)};
        },
        error);
}

int ReadStaffPasswordDate(CDBConnection& db, const QString& staffId, QString* date, QString* error)
{
    return ReadOneRow(
        db, QStringLiteral("select staff_pw_date from staff where staff_id=?"), {staffId},
        [date](const CDBQuery& q) {
            if (date)
                *date = q.GetFieldValue(0);
        },
        error);
}

bool SetStaffPasswordDate(CDBConnection& db, const QString& staffId, const QString& date, QString* error)
{
    // Values bind in the order of the ? marks, date first and staffId second. Swapped, the
    // statement would look for a staff_id equal to the date.
    return RunStatement(db, QStringLiteral("update staff set staff_pw_date=? where staff_id=?"), {date, staffId},
                        error);
}

bool SetStaffLoginDate(CDBConnection& db, const QString& staffId, const QString& stamp, QString* error)
{
    return RunStatement(db, QStringLiteral("update staff set staff_login_date=? where staff_id=?"), {stamp, staffId},
                        error);
}

bool ReadStaffIds(CDBConnection& db, QStringList* ids, QString* error)
{
    QStringList found;
    if (!ReadRows(db, QStringLiteral("select staff_id from staff order by staff_id"), {},
                  [&found](const CDBQuery& q) { found << q.GetFieldValue(0); }, error))
        return false;
    // Assignment replaces what ids held; nothing is appended.
    if (ids)
        *ids = found;
    return true;
}

bool ReadStaffNames(CDBConnection& db, QStringList* names, QString* error)
{
    QStringList found;
    // Without an order by, the sequence of names may differ from call to call.
    if (!ReadRows(db, QStringLiteral("select staff_name from staff where staff_id <> ?"), {QStringLiteral("administrator")},
                  [&found](const CDBQuery& q) { found << q.GetFieldValue(0); }, error))
        return false;
    if (names)
        *names = found;
    return true;
}

bool ReadStaffActivity(CDBConnection& db, std::vector<STAFF_ACTIVITY>* rows, QString* error)
{
    std::vector<STAFF_ACTIVITY> found;
    if (!ReadRows(db, QStringLiteral("select staff_authority, staff_login_date from staff"), {},
                  [&found](const CDBQuery& q) { found.push_back({q.GetFieldValue(0), q.GetFieldValue(1)}); }, error))
        return false;
    if (rows)
        *rows = std::move(found);
    return true;
}

int CountDeletedStaff(CDBConnection& db, QString* error)
{
    return ReadCount(db, QStringLiteral("select count(*) from deletestaff"), {}, error);
}
