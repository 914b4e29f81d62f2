#pragma once
// Rows of table staff (and the count of deletestaff) for the login, the password change and the reports.
// Passwords are hashed and checked in StaffPassword.h.
#include "DataAccess.h"

#include <vector>

// What the login reads of one staff member.
struct STAFF_LOGIN {
    QString staff_pwd;       // stored hash (or a clear password left from older data)
    QString staff_authority; // empty when NULL
};

// What the monthly report reads of every staff member.
struct STAFF_ACTIVITY {
    QString staff_authority;
    QString staff_login_date; // "yyyyMMddHHmmss", or "0" when never logged in
};

// staff_pwd and staff_authority of staffId: DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadStaffLogin(CDBConnection& db, const QString& staffId, STAFF_LOGIN* login, QString* error = nullptr);
// staff_pw_date of staffId: DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadStaffPasswordDate(CDBConnection& db, const QString& staffId, QString* date, QString* error = nullptr);
// Writes staff_pw_date ("yyyyMMdd") of staffId.
bool SetStaffPasswordDate(CDBConnection& db, const QString& staffId, const QString& date, QString* error = nullptr);
// Writes staff_login_date ("yyyyMMddHHmmss") of staffId.
bool SetStaffLoginDate(CDBConnection& db, const QString& staffId, const QString& stamp, QString* error = nullptr);
// Every staff_id, in staff_id order.
bool ReadStaffIds(CDBConnection& db, QStringList* ids, QString* error = nullptr);
// The names of the staff other than the administrator account, in the server's order (the doctors to choose from).
bool ReadStaffNames(CDBConnection& db, QStringList* names, QString* error = nullptr);
// Authority and last login of every staff member.
bool ReadStaffActivity(CDBConnection& db, std::vector<STAFF_ACTIVITY>* rows, QString* error = nullptr);
// Number of rows in deletestaff; -1 on failure.
int CountDeletedStaff(CDBConnection& db, QString* error = nullptr);
