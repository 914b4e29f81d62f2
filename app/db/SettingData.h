#pragma once
// The program's row of table setting (SET_ID '0') and the rows of table storagemgr.
#include "DataAccess.h"

#include <vector>

struct SETTING_ROW {
    QString HOSPITAL_NAME;
    QString CON_NFS_PATH;
    QString CON_NFS_ID;
    QString CON_NFS_PASS;
    QString IMAGE_PATH;
};

struct STORAGE_ROW {
    QString STORAGE_NO;
    QString STORAGE_NICKNAME;
    QString STORAGE_PATH;
    QString STORAGE_ID;
    QString STORAGE_PWD;
    QString STORAGE_LOCALPATH;
};

// The setting row SET_ID '0': DB_FOUND, DB_NOT_FOUND or DB_READ_ERROR.
int ReadSettingRow(CDBConnection& db, SETTING_ROW* row, QString* error = nullptr);
// Every storagemgr row in STORAGE_NO order.
bool ReadStorageRows(CDBConnection& db, std::vector<STORAGE_ROW>* rows, QString* error = nullptr);
