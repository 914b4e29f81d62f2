#pragma once
// Deleting rows of the import dialog: a loaded file only leaves the list (the user's own file is never touched; the
// slices a CT load copied into the store go again); a stored image is archived into deleteimage and removed as the
// image list removes it. No widgets: the dialog runs this as a job and applies the result to its list.
#include "ImageDelete.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <vector>

class CDBConnection;

// One selected row of the import list, as its columns read.
struct IMPORT_DELETE_ROW {
    int row = -1;
    QString state;       // "NEW" loaded, otherwise stored
    QString typeCode, typeName;
    QString folder;      // stored: FILE_PATH; loaded: the chosen file's folder (a CT load: relative to the store)
    QString fileName;
    QString uid;
    QString imageNum;
    QString storageNum;
    QString projectIni;
    QString origin;      // "EXIST" was stored when the dialog opened
};

struct IMPORT_DELETE_REQUEST {
    std::vector<IMPORT_DELETE_ROW> rows;  // list order
    int deleteDay = 0;                    // [SETTING] deleteday: 1 or more keeps the files for the retention
    STORE_CONTEXT store;
    QString patientId;
};

struct IMPORT_DELETE_RESULT {
    std::vector<int> removedRows;  // rows that leave the list, list order
    bool storedRowRemoved = false; // an image stored before the dialog opened was deleted
    IMAGE_DELETE_RESULT stored;    // the stored rows' run
    QStringList copiesRemoved;     // folders of loaded CT rows whose copied slices went
    bool reachedEnd = false;       // false: a share could not be connected and the run stopped there
};

// The stored row as an image record for the shared deletion.
IMAGE_TABLE ImportRowRecord(const IMPORT_DELETE_ROW& row, const QString& patientId);

// Runs the deletion on db; then the patient's last study date and time become now (also after a stop at a share,
// since earlier rows are gone by then).
IMPORT_DELETE_RESULT RunImportDelete(CDBConnection& db, IMPORT_DELETE_REQUEST& request);
