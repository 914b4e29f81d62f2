#pragma once
// Copying a CT series from an outside folder into the image store with the patient's identity written into every
// slice, and removing the slices of one import again. No widgets: the caller runs these in a job and reports what
// they return.
#include <QString>
#include <QStringList>

#include <functional>

namespace tz {
class CancelToken;
}

// The chosen slice the series is taken from.
struct CT_SERIES_REFERENCE {
    QString path, patientId, patientName, studyUid, sopUid, modality;
};

// Each chosen file in order, one whose extension contains "trd" (any case) skipped: its header read; the reference
// is the last one that read. failed: names of the files that did not. False when none read.
bool ReadCtReference(const QStringList& chosen, CT_SERIES_REFERENCE* ref, QStringList* failed);

// Files of folder whose name ends in ".dcm" in any case: the progress range of a copy.
int CountDicomEntries(const QString& folder);

struct CT_COPY_REQUEST {
    QString sourceFolder;  // native
    QString studyUid;      // the reference study: only its slices are copied
    QString destFolder;    // native, created (whole path) when missing
    QString stamp;         // 17 digits; slice names "<stamp>_%04d.dcm"
    QString patientId, patientName;
    bool otherPatient = false;  // the name is written too
    // Asked once, before anything is written, with the SOP Instance UID of the first slice to be copied: true when
    // the image table holds it already. Every slice then gets new UIDs (a study from newStudyUid(), its series
    // ChildUid(study, Series Number), each instance ChildUid(series, n + 1) with n the slice number).
    std::function<bool(const QString& sopUid)> alreadyStored;
    std::function<QString()> newStudyUid;  // empty: NewImportStudyUid(stamp)
};

struct CT_COPY_RESULT {
    int examined = 0;        // entries whose header was read (the progress position)
    int written = 0;         // slices saved, numbered 0000.. without gaps
    QStringList notSaved;    // source names of the study whose copy failed (neither counted nor numbered)
    QStringList unreadable;  // source names that could not be read as DICOM (not examined)
    bool renewedUids = false;
    bool cancelled = false;  // the token stopped the walk; the slices written so far stay
    QString error;           // set when nothing could be done (Patient ID refused, folder not made)
};

// Walks the files of sourceFolder sorted by name, copying (as "<stamp>_NNNN.dcm") those whose name ends in "dcm" or
// "DCM" (exactly) and whose Study Instance UID is the reference study. The source files are never changed; each copy is written beside its
// target and renamed, and gets the read-only / hidden marks the settings ask for stored files.
CT_COPY_RESULT CopyCtSeries(const CT_COPY_REQUEST& request, const std::function<void(int examined)>& progress,
                            const tz::CancelToken* token = nullptr);

// New UIDs for the count slices "<stamp>_%04d.dcm" of folder, rewritten in place: study
// studyUid, series ChildUid(study, the slice's Series Number), instance ChildUid(series, n + 1). For a series
// whose first slice turns out to be stored already after the copy. failed: names that could not be rewritten.
// True when every slice was.
bool RenewCtSeriesUids(const QString& folder, const QString& stamp, int count, const QString& studyUid,
                       QStringList* failed = nullptr);

// Removes, below folder (recursing into sub-folders), every file whose name's first 17 characters equal prefix
// (read-only / hidden marks cleared first), then the folder itself; true when the folder is gone. Empty folder text
// or prefix: false, nothing removed. A symbolic link is never followed: one whose name matches is removed itself.
bool DeleteFilesByPrefix(const QString& folder, const QString& prefix);
