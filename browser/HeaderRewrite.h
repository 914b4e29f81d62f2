#pragma once
// Rewriting header texts of stored images (exam name, study date and time, the patient's details): the work of one
// run, without a thread and without widgets, so that the list's job and the tests run the same function. Each file is
// written beside itself and renamed over itself; an image's row follows only when every one of its files took the
// new values.
#include "DicomPatch.h"
#include "ImageInfo.h"
#include "JobRunner.h"
#include "SharedRecords.h"
#include "StoreContext.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class CDBConnection;

enum class HeaderRewriteKind {
    ExamName,    // (0008,1030), then EXAMNAME of the row
    StudyDate,   // (0008,0020) and (0008,0030), then STUDY_DATE and STUDY_TIME of the row
    PatientData, // the patient's non-empty fields; no table
};

struct HEADER_REWRITE_REQUEST {
    HeaderRewriteKind kind = HeaderRewriteKind::ExamName;
    std::vector<IMAGE_TABLE> records; // copies, in row order
    QString examName;                 // may be empty: the files' and rows' exam name is emptied
    QString studyDate;                // YYYYMMDD
    QString studyTime;                // HHMMSS
    IMAGE_INFO patient;               // PatientData: name, ID, sex, age, birth date, referring physician
    STORE_CONTEXT store;              // copied on the GUI thread
    QString progressLabel;

    // Progress units: IMAGE_NUM for a CT volume ("01"), 1 for any other image.
    static int UnitsOf(const IMAGE_TABLE& record);
    int Total() const;
    // The elements every file gets.
    std::vector<DicomPatch::ElementText> Elements() const;
};

// A message for the user (ShareFailed, ReadFailed, WriteFailed, RowKept, StatementFailed).
using HEADER_REWRITE_MESSAGE = STORE_JOB_MESSAGE;

struct HEADER_REWRITE_RESULT : STORE_JOB_TALLY {
    bool reachedEnd = false;  // every record was handled (a share failure or a cancel ends a run early)
    QStringList rewrittenUids; // images whose every file took the new values
    QStringList updatedUids;   // rows that now hold the new values
    QStringList keptUids;      // images with a file that could not be rewritten
};

using HeaderRewriteProgress = StoreJobProgress;
using HeaderRewriteMessage = StoreJobMessageSink;

// Rewrites every file of the request's records and, for the exam name and the study date, their rows on db (db may
// be null for PatientData). progress ("<label> ( done / total )") comes once at the start and once per file; every
// message also lands in the result. A cancelled token stops before the next image.
HEADER_REWRITE_RESULT RunHeaderRewrite(CDBConnection* db, HEADER_REWRITE_REQUEST& request,
                                       const HeaderRewriteProgress& progress = {},
                                       const HeaderRewriteMessage& message = {},
                                       const tz::CancelToken* cancel = nullptr);
