#pragma once
// Moving stored images to another patient: the work of one move, without a thread and without widgets, so that the
// list's job and the tests run the same function. Every DICOM file is written to the target's folder with the
// target's identity before anything is removed; the row is re-pointed in one statement once the files are in place;
// only then are the sources removed. An image that cannot be placed whole stays with its patient.
#include "ChartExport.h"
#include "JobRunner.h"
#include "SharedRecords.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class CDBConnection;
struct CONFIG_INFO;

struct IMAGE_MOVE_REQUEST {
    std::vector<IMAGE_TABLE> records; // copies of the selected rows, in row order
    PATIENT_TABLE target;             // a copy: this move's own target
    STORE_CONTEXT store;              // copied on the GUI thread
    CHART_EXPORT_SETTINGS chart;      // read on the GUI thread
    QString progressLabel;            // (18,51)
    // A 2D file under a "mig_" name that cannot be read as DICOM goes across unchanged (its header still names the
    // patient it came from) instead of staying behind.
    bool copyUnreadableMig = false;

    // Everything but the records and the target, read on the GUI thread from the configuration, the main INI and
    // the language pack. logPath: the view's day log (empty: the day log the view writes).
    static IMAGE_MOVE_REQUEST FromConfig(const CONFIG_INFO& cfg, const QString& logPath = QString());

    // Progress units: IMAGE_NUM for a CT volume ("01"), 1 for any other image.
    static int UnitsOf(const IMAGE_TABLE& record);
    int Total() const;
};

// A message for the user (ShareFailed, ReadFailed, WriteFailed, ImageStays, RowFailed, MatchFailed).
using IMAGE_MOVE_MESSAGE = STORE_JOB_MESSAGE;

struct IMAGE_MOVE_RESULT : STORE_JOB_TALLY {
    bool reachedEnd = false;      // every record was handled (a share failure or a cancel ends a move early)
    QStringList movedUids;        // re-pointed rows, in the order they moved
    QStringList keptUids;         // images that stayed with their patient
    QStringList chartFiles;       // JPEG copies made for the chart programs
};

using ImageMoveProgress = StoreJobProgress;
using ImageMoveMessage = StoreJobMessageSink;

// Moves the request's records to its target on db (each statement under the connection's lock). progress and message
// may be empty; every message also lands in the result. A cancelled token stops before the next image.
IMAGE_MOVE_RESULT RunImageMove(CDBConnection& db, IMAGE_MOVE_REQUEST& request, const ImageMoveProgress& progress = {},
                               const ImageMoveMessage& message = {}, const tz::CancelToken* cancel = nullptr);
