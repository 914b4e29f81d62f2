#pragma once
// Deleting whole patients: the work of button 1090 once every question has been answered. It runs as one job on
// copies of the records and of the store context; the panel only starts it and applies what it posts back.
#include "JobRunner.h"
#include "SharedRecords.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class CDBConnection;

struct PATIENT_DELETE_REQUEST {
    // In the order they go (the list's lowest selected row first).
    std::vector<PATIENT_TABLE> patients;
    // [SETTING] deleteday: below 1 the files go at once, else they stay for the retention worker.
    int deleteDay = 0;
    STORE_CONTEXT store;
    // Checked between patients; a cancelled run ends before the next one.
    tz::CancelToken token;
    // Called (on the job's thread) right after a patient's rows are gone, before his files are touched.
    std::function<void(const PATIENT_TABLE&)> onPatientDeleted;
};

struct PATIENT_DELETE_RESULT {
    QStringList deletedIds;   // in the order they went
    QString dbError;          // the failure that ended the run; empty when none
    QString failedPatientId;  // whose delete failed
    std::vector<int> shareFailures;  // storage-table entries whose share could not be connected (each once)
    QStringList filesLeft;    // existing files or folders that could not be removed
};

// Deletes the request's patients one after the other: the patient and every image row archived and removed in one
// transaction, then a log line per image, then (deleteDay < 1) the image files at each image's own storage, the
// image folders left empty, and the folder named exactly the patient's ID below that storage. A database failure
// ends the run with the patients before it deleted and the failing one untouched. No widgets, no thread of its own.
PATIENT_DELETE_RESULT RunPatientDelete(CDBConnection& db, PATIENT_DELETE_REQUEST& request);
