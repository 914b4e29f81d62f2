/*
 * Loads the one setting row and the storagemgr table into plain structs, letting helper functions
 * run the SQL and lambdas turn a result row into a struct.
 */
#include "SettingData.h"

#include "CDBQuery.h"

int ReadSettingRow(CDBConnection& db, SETTING_ROW* row, QString* error)
{
    return ReadOneRow(
        db,
        QStringLiteral("select HOSPITAL_NAME,CON_NFS_PATH,CON_NFS_ID,CON_NFS_PASS,IMAGE_PATH from setting where SET_ID=?"),
        {QStringLiteral("0")},
        [row](const CDBQuery& q) {
            // Columns are taken by position, so the select list and the members of SETTING_ROW
            // must keep the same order.
            if (row)
                *row = {q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                        q.GetFieldValue(4)};
        },
        error);
}

bool ReadStorageRows(CDBConnection& db, std::vector<STORAGE_ROW>* rows, QString* error)
{
    // Rows gather here first, so a failed read leaves the caller's vector as it was.
    std::vector<STORAGE_ROW> found;
    if (!ReadRows(db,
                  QStringLiteral("select STORAGE_NO,STORAGE_NICKNAME,STORAGE_PATH,STORAGE_ID,STORAGE_PWD,"
                                 "STORAGE_LOCALPATH from storagemgr order by STORAGE_NO"),
                  {},
                  [&found](const CDBQuery& q) {
                      found.push_back({q.GetFieldValue(0), q.GetFieldValue(1), q.GetFieldValue(2), q.GetFieldValue(3),
                                       q.GetFieldValue(4), q.GetFieldValue(5)});
                  },
                  error))
        return false;
    if (rows)
        *rows = std::move(found);
    return true;
}
