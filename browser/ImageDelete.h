#pragma once
// Deleting images of the selected patient: their rows archived into deleteimage and removed, then their files
// removed (or left for the retention worker when deleted images are kept some days). No widgets, no thread of its
// own: the image list runs it as a job and shows the result.
#include "SharedRecords.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <vector>

class CDBConnection;

// Where a deletion was asked for: its log lines say so. The import dialog also removes a ".trd" beside a stored
// ".dcm" (its 3D viewers' work file).
enum class ImageDeleteSource { ImageList, Thumbnail, ImportDialog };

struct IMAGE_DELETE_REQUEST {
    std::vector<IMAGE_TABLE> records; // copies, in row order
    // [SETTING] deleteday: below 1 the files go at once; 1 or more they stay and DELETE_DATE is stamped.
    int deleteDay = 0;
    STORE_CONTEXT store;
    ImageDeleteSource source = ImageDeleteSource::ImageList;
};

struct IMAGE_DELETE_ROW_FAILURE {
    QString uid;
    QString statement; // what failed, for the message
    QString error;
};

struct IMAGE_DELETE_RESULT {
    // Records whose rows were archived and removed, by SOPINSTANCE_UID.
    QStringList deletedUids;
    // Records whose row was already gone (nothing done to their files).
    QStringList missingUids;
    // Rows that could not be archived and removed; their files stay.
    std::vector<IMAGE_DELETE_ROW_FAILURE> rowFailures;
    // Files removed, and files that existed but could not be removed (native paths).
    QStringList removedFiles;
    QStringList filesLeft;
    // Records whose files were left because their storage is unknown or their row leads outside it.
    QStringList filesNotResolved;
    // The storage-table entry whose share could not be connected (-1: none); the run stopped at record stoppedAt.
    int shareFailedIndex = -1;
    int stoppedAt = -1;
    // The patient of the last record, read back: DB_FOUND (patient filled), DB_NOT_FOUND or DB_READ_ERROR.
    QString patientId;
    int readBack = -1;
    PATIENT_TABLE patient;
    QString readBackError;
};

// The log line of a record's deletion: by FILE_TYPE (0: the machine holding the store) and by where it came from.
QString ImageDeleteLogText(ImageDeleteSource source, int fileType, const QString& storedFile);

// Deletes the request's records one after another on db (each row's archive and removal one transaction, its files
// only after that), then reads back the last record's patient. request.store's connected flags are updated.
IMAGE_DELETE_RESULT RunImageDelete(CDBConnection& db, IMAGE_DELETE_REQUEST& request);
